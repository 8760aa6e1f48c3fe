#pragma once
// Object numbers of the bank in memory as the memory bridges show and change them: the ID's
// digits, bank and program, the text a user types into the Bank:Prog column, where a renumbered
// object can go, and how a paste makes room for its targets. Pure functions of the numbers; the
// bridges turn their results into commands. User-interface thread.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Valid object numbers run from 0 to kLastObjectNumber.
inline constexpr int kLastObjectNumber = 32766;
inline constexpr int kObjectSlots = 32767;

// Digits of a folder's IDs: 3, and one more for every time the folder's highest object number can
// be divided by 10 while it is 1000 or more.
int ObjectNumberWidth(int highestIndex);
// "P0005" and the like: the prefix and the number zero-padded to `width`.
std::u16string FormatObjectId(char16_t prefix, int number, int width);
// "001:005" for 133.
std::u16string FormatBankProgram(int number);

// Reads a Bank:Prog text ("1:5"): a number, one separator character, a number; the bank 0 to 255
// and the program 0 to 127. The object number, or -1 when the text is not of that form or out of
// range.
int ParseBankProgram(const std::u16string& text);

// A slot is taken when `occupied` says so; slots at or past `count` are free.
using SlotOccupied = std::function<bool(int slot)>;

// Where an object typed to `number` goes: -1 when nothing changes (its own number, or no free
// slot below kObjectSlots); otherwise the first free slot at or after `number` (when the number
// is out of range: from 0, from 1 for samples). `ask` is set when that slot is not the number the
// user typed.
int RenumberTarget(int currentIndex, int number, bool sample, int count, const SlotOccupied& occupied,
                   bool* ask);

// The renumberings (from, to) that free the slots from the smallest to the largest target for a
// paste: the objects in the way move to free slots above, from the top down, so their order is
// kept. Empty when the targets are free already; false when the room would reach past the last
// valid number.
bool MakeRoomMoves(const std::set<int>& targets, int count, const SlotOccupied& occupied,
                   std::vector<std::pair<int, int>>& moves);

// User-interface thread.
#include "browser/TesselObjectNumbers.h"

#include <cstdio>

#include "platform/PlatformText.h"

namespace {

// Turns object numbers into text and back, and works out where objects go when they are renumbered
// or must make room. Occupancy comes from the caller's callback, and slots at or past the count
// are free. Results are only slots or planned moves, which the caller carries out.
std::u16string Ascii(const char* text) { return calder::platform::Utf8ToWide(text); }

int FirstFree(int from, int count, const SlotOccupied& occupied) {
  int slot = from < 0 ? 0 : from;
  while (slot < count && occupied(slot)) ++slot;
  return slot;
}

}  // namespace

int ObjectNumberWidth(int highestIndex) {
  // 999 keeps three digits, 1000 gives four.
  int width = 3;
  for (int n = highestIndex; n >= 1000; n /= 10) ++width;
  return width;
}

std::u16string FormatObjectId(char16_t prefix, int number, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*d", width, number);
  return prefix + Ascii(text);
}

std::u16string FormatBankProgram(int number) {
  char text[32];
  std::snprintf(text, sizeof text, "%03d:%03d", number / 128, number % 128);
  return Ascii(text);
}

int ParseBankProgram(const std::u16string& text) {
  // sscanf's "%d%c%d": blanks before each number, an optional sign, then digits; any one
  // character between.
  size_t i = 0;
  auto number = [&](long& out) {
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    const size_t start = i;
    // Stopping once the value reaches 100000 prevents overflow; such a value fails the range test
    // anyway.
    out = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && out < 100000) out = out * 10 + (text[i++] - u'0');
    if (negative) out = -out;
    return i > start;
  };
  long bank = 0;
  long program = 0;
  if (!number(bank) || i >= text.size()) return -1;
  ++i;  // the separator
  if (!number(program)) return -1;
  // Text after the program number is ignored, so "2:5x" gives 2 * 128 + 5 = 261.
  if (bank < 0 || bank > 255 || program < 0 || program > 127) return -1;
  return static_cast<int>(bank * 128 + program);
}

int RenumberTarget(int currentIndex, int number, bool sample, int count, const SlotOccupied& occupied, bool* ask) {
  if (ask) *ask = false;
  if (number == currentIndex) return -1;
  const bool outOfRange = number >= kObjectSlots || number < 0 || (sample && number == 0);
  const int start = outOfRange ? (sample ? 1 : 0) : number;
  const int slot = FirstFree(start, count, occupied);
  if (slot >= kObjectSlots) return -1;
  // With 7 and 8 occupied, a request for 7 yields 9 and sets ask, since the user gets another
  // number than the one typed.
  if (ask) *ask = outOfRange || slot != number;
  return slot;
}

bool MakeRoomMoves(const std::set<int>& targets, int count, const SlotOccupied& occupied,
                   std::vector<std::pair<int, int>>& moves) {
  moves.clear();
  if (targets.empty()) return true;
  const int lo = *targets.begin();
  const int hi = *targets.rbegin();
  std::set<int> free;
  int e = lo;
  // Collects as many free slots as the span from lowest to highest target has numbers, gaps
  // included.
  for (int n = 0; n < hi - lo + 1; ++n) {
    const int slot = FirstFree(e, count, occupied);
    free.insert(slot);
    e = slot + 1;
  }
  // Going downwards into the highest free slot means each destination is empty when its move runs,
  // provided the order is kept. For targets 2 and 3 with 2, 3 and 5 occupied, the free slots are 4
  // and 6, and the moves are 5 to 6, 3 to 5, 2 to 4.
  for (int i = *free.rbegin() - 1; i >= lo; --i) {
    if (i >= count || !occupied(i)) continue;
    const int to = *free.rbegin();
    if (to > kLastObjectNumber) {
      moves.clear();
      return false;
    }
    moves.emplace_back(i, to);
    free.erase(to);
    free.insert(i);
  }
  return true;
}

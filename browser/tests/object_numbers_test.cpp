// Object numbers as the memory bridges show and change them: ID widths, Bank:Prog texts, where a
// renumbered object goes, and the room a paste makes.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "browser/TesselObjectNumbers.h"

namespace {

SlotOccupied Used(std::set<int> slots) {
  return [slots = std::move(slots)](int slot) { return slots.count(slot) > 0; };
}

TEST(ObjectNumbers, IdWidthFollowsTheHighestNumber) {
  const struct {
    int highest;
    int number;
    const char16_t* id;
  } rows[] = {
      {0, 5, u"P005"},        {999, 0, u"P000"},       {999, 999, u"P999"},    {1000, 7, u"P0007"},
      {9999, 1000, u"P1000"}, {10000, 12, u"P00012"}, {32766, 32766, u"P32766"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(FormatObjectId(u'P', row.number, ObjectNumberWidth(row.highest)), row.id) << row.highest;
  EXPECT_EQ(FormatObjectId(u'M', 3, ObjectNumberWidth(12)), u"M003");
}

TEST(ObjectNumbers, BankAndProgramTexts) {
  EXPECT_EQ(FormatBankProgram(133), u"001:005");
  EXPECT_EQ(FormatBankProgram(127), u"000:127");
  EXPECT_EQ(FormatBankProgram(32767), u"255:127");
  const struct {
    const char16_t* text;
    int number;
  } rows[] = {
      {u"1:5", 133},     {u"001:005", 133}, {u"0:0", 0},     {u"255:127", 32767}, {u"1x5", 133},
      {u"256:0", -1},    {u"1:128", -1},    {u"15", -1},     {u"15:", -1},        {u":5", -1},
      {u"", -1},         {u"1::5", -1},     {u"-1:5", -1},   {u"99999999:1", -1},
  };
  for (const auto& row : rows) EXPECT_EQ(ParseBankProgram(row.text), row.number);
}

TEST(ObjectNumbers, RenumberGoesToTheFirstFreeSlot) {
  const SlotOccupied used = Used({0, 1, 2, 3, 4, 5, 6, 8});
  const struct {
    int current;
    int typed;
    bool sample;
    int target;
    bool ask;
  } rows[] = {
      {2, 2, false, -1, false},      // its own number: nothing
      {2, 9, false, 9, false},       // a free number: no question
      {2, 5, false, 7, true},        // taken: the next free one, asked
      {2, 32767, false, 7, true},    // out of range: the first free slot from 0
      {2, 99999, false, 7, true},
      {2, 0, true, 7, true},         // sample 0 does not exist: from 1
      {2, 40000, true, 7, true},
      {2, 100, false, 100, false},   // past the list's end is free
  };
  for (const auto& row : rows) {
    bool ask = !row.ask;
    EXPECT_EQ(RenumberTarget(row.current, row.typed, row.sample, 10, used, &ask), row.target) << row.typed;
    EXPECT_EQ(ask, row.ask) << row.typed;
  }
  // No free slot below the limit: nothing, and no question.
  bool ask = true;
  EXPECT_EQ(RenumberTarget(0, 5, false, kObjectSlots, [](int) { return true; }, &ask), -1);
  EXPECT_FALSE(ask);
}

TEST(ObjectNumbers, MakeRoomMovesWhatIsInTheWayUpKeepingItsOrder) {
  using Moves = std::vector<std::pair<int, int>>;
  struct Row {
    std::set<int> used;
    std::set<int> targets;
    Moves moves;
  };
  const std::vector<Row> table = {
      {{3, 4, 5}, {3, 4}, {{5, 7}, {4, 6}, {3, 5}}},
      {{0, 1}, {3, 4}, {}},
      {{3, 4, 5}, {6, 7}, {}},
      // Only slot 3 of the two is taken: one slot above is freed and everything from 3 up to it
      // moves one place.
      {{3, 5}, {3, 4}, {{5, 6}, {3, 5}}},
      {{3, 4, 5, 6}, {10}, {}},
      // Targets apart: the whole range between them is freed.
      {{3, 4, 5, 6, 7}, {3, 7}, {{7, 12}, {6, 11}, {5, 10}, {4, 9}, {3, 8}}},
  };
  for (const Row& row : table) {
    Moves moves;
    ASSERT_TRUE(MakeRoomMoves(row.targets, 20, Used(row.used), moves));
    EXPECT_EQ(moves, row.moves) << *row.targets.begin();
  }
  // Room past the last valid number is refused.
  Moves moves;
  std::set<int> full;
  for (int i = 32760; i <= kLastObjectNumber; ++i) full.insert(i);
  EXPECT_FALSE(MakeRoomMoves({32765, 32766}, kObjectSlots, Used(full), moves));
  EXPECT_TRUE(moves.empty());
}

}  // namespace

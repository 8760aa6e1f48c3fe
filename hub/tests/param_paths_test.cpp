/*
 * Checks the mapping between numeric parameter ids and slash-separated paths in both directions,
 * first over the whole row table, then on hand-picked pairs and on inputs that must miss. The
 * misses fix the failure values: -1 for a path that is not found, "unknown" for an id that is not.
 * The last test covers the helpers that cut a path into leaf, parent and parts; these also take
 * text that names no parameter.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hub/TesselParamPaths.h"

TEST(ParamPaths, TableIsABijectionAndEveryRowRoundTrips) {
  int count = 0;
  const TsParamPathRow* rows = TsParamPathRows(&count);
  // Stops the test on a wrong count, because the fixed indexes below reach row 843.
  ASSERT_EQ(count, 853);
  std::set<int32_t> ids;
  std::set<std::string> paths;
  for (int i = 0; i < count; ++i) {
    ids.insert(rows[i].id);
    paths.insert(rows[i].path);
    EXPECT_EQ(ParameterIdToPath(rows[i].id), rows[i].path);
    EXPECT_EQ(ParameterPathToId(rows[i].path), rows[i].id) << rows[i].path;
  }
  // A repeated id or path would collapse in its set and make it smaller than the table.
  EXPECT_EQ(ids.size(), 853u);
  EXPECT_EQ(paths.size(), 853u);
  // Search order: the four parts start with the amp envelope, transpose, aux effect 1, key sweep.
  EXPECT_EQ(rows[0].id, 630);
  // The parts begin at rows 0, 637, 765 and 843, which leaves 10 rows for the last.
  EXPECT_EQ(rows[637].id, 0);
  EXPECT_EQ(rows[637 + 128].id, 9093);
  EXPECT_EQ(rows[637 + 128 + 78].id, 12288);
}

TEST(ParamPaths, SpotValues) {
  struct Case { int32_t id; const char* path; };
  const Case cases[] = {
      {0, "transpose"}, {43, "oscillator/transpose"}, {4997, "effect/2/type"},
      {9325, "function-generator/3/trigger/63"}, {272, "voice-cord/19/source"},
      {590, "voice-cord/36/amount"}, {182, "voice-cord/18/amount"}, {409, "filter/designer-section/6/type"},
      {675, "lfo/1/tempo-sync"}, {114, "lfo/2/key-sync"}, {116, "lag/2/rate"},
      {524, "initial-controller/16/amount"}, {5, "initial-controller/4/amount"},
      {735, "preset-cord/16/amount"}, {926, "effect/1/parameter/24"}, {17310, "aux-effect/3/parameter/24"},
      {13190, "aux-effect/2/wet-dry"}, {12297, "keyroam/key-scale"}, {665, "envelope/aux/release-2-level"},
      {5096, "function-generator/2/bpm"}, {1006, "function-generator/1/value/0"}, {82, "filter/type"},
      {878, "oscillator/loop-start"}, {378, "amplifier/send/3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParameterIdToPath(c.id), c.path) << c.id;
    EXPECT_EQ(ParameterPathToId(c.path), c.id) << c.path;
  }
  EXPECT_EQ(ParameterPathToId("initial-controller/1/label"), -1);
  EXPECT_EQ(ParameterIdToPath(2000), "unknown");
  EXPECT_EQ(ParameterIdToPath(-1), "unknown");
  EXPECT_EQ(ParameterPathToId("unknown"), -1);
  // Matching respects case and needs the whole string, so a trailing slash misses.
  EXPECT_EQ(ParameterPathToId("Transpose"), -1);
  EXPECT_EQ(ParameterPathToId("transpose/"), -1);
  EXPECT_EQ(ParameterPathToId(""), -1);
  EXPECT_EQ(ParameterPathToIdW(u"voice-cord/19/source"), 272);
  EXPECT_EQ(ParameterPathToIdW(u"volume\u00e9"), -1);
  // U+4E00 has a zero low byte: cutting characters to bytes would end the text after "volume".
  EXPECT_EQ(ParameterPathToIdW(u"volume\u4e00"), -1);
}

TEST(ParamPaths, PathOperations) {
  EXPECT_EQ(PathLeaf("lfo/1/frequency"), "frequency");
  EXPECT_EQ(PathParent("function-generator/1/value/5"), "function-generator/1/value");
  EXPECT_EQ(PathLeaf("transpose"), "transpose");
  // Without a slash the parent is the path itself, so climbing by parent never reaches an empty
  // string.
  EXPECT_EQ(PathParent("transpose"), "transpose");
  EXPECT_EQ(PathLeaf("a/"), "");
  std::vector<std::string> parts{"existing"};
  // The result is the size of the vector after appending, here 1 + 3, not the number of parts
  // added.
  EXPECT_EQ(SplitPath("voice-cord/12/amount", parts), 4);
  EXPECT_EQ(parts, (std::vector<std::string>{"existing", "voice-cord", "12", "amount"}));
  parts.clear();
  EXPECT_EQ(SplitPath("a//b/", parts), 4);
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "", "b", ""}));
  parts.clear();
  EXPECT_EQ(SplitPath("", parts), 1);
}

/*
 * Looks up parameter ids and path names in a constant table, in both directions. The rows keep
 * their own order; two index arrays, built once at the first lookup, give the order by id and by
 * path for binary search. The wide lookup narrows its text and goes through the same search. The
 * path helpers work on the text alone.
 */
#include "hub/TesselParamPaths.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/PlatformText.h"

namespace {

constexpr TsParamPathRow kRows[] = {
#include "hub/TesselParamPathTable.inc"
};
constexpr int kRowCount = static_cast<int>(sizeof(kRows) / sizeof(kRows[0]));
static_assert(kRowCount == 853, "the path table has 853 rows");

// Row indexes sorted by id and by path. The table is a bijection (checked by the generator and
// the tests), so a binary search finds the same row as a search in table order.
struct Index {
  // 16 bits are enough for a row index, which goes up to 852.
  std::array<int16_t, kRowCount> byId{};
  std::array<int16_t, kRowCount> byPath{};
  Index() {
    for (int i = 0; i < kRowCount; ++i) byId[i] = byPath[i] = static_cast<int16_t>(i);
    std::sort(byId.begin(), byId.end(), [](int a, int b) { return kRows[a].id < kRows[b].id; });
    // strcmp and the string_view comparison in ParameterPathToId both order by unsigned bytes.
    // They must agree, or the search would miss rows.
    std::sort(byPath.begin(), byPath.end(),
              [](int a, int b) { return std::strcmp(kRows[a].path, kRows[b].path) < 0; });
  }
};

const Index& TheIndex() {
  static const Index index;
  return index;
}

}  // namespace

const TsParamPathRow* TsParamPathRows(int* count) noexcept {
  if (count) *count = kRowCount;
  return kRows;
}

std::string ParameterIdToPath(int32_t id) {
  const auto& ix = TheIndex().byId;
  auto it = std::lower_bound(ix.begin(), ix.end(), id,
                             [](int row, int32_t v) { return kRows[row].id < v; });
  // lower_bound stops at the first id not below the wanted one, so a missing id lands on a
  // neighbour or the end.
  if (it == ix.end() || kRows[*it].id != id) return "unknown";
  return kRows[*it].path;
}

int32_t ParameterPathToId(std::string_view path) noexcept {
  const auto& ix = TheIndex().byPath;
  auto it = std::lower_bound(ix.begin(), ix.end(), path, [](int row, std::string_view v) {
    return std::string_view(kRows[row].path) < v;
  });
  if (it == ix.end() || std::string_view(kRows[*it].path) != path) return -1;
  return kRows[*it].id;
}

int32_t ParameterPathToIdW(std::u16string_view path) {
  std::string narrow;
  narrow.reserve(path.size());
  for (char16_t ch : path) {
    unsigned char byte = 0;
    // A character that cannot be converted becomes '?', and the search goes on with the altered
    // path.
    narrow.push_back(calder::platform::WideToCp1252(ch, byte) ? static_cast<char>(byte) : '?');
  }
  return ParameterPathToId(narrow);
}

// "voice-cord/12/amount" gives "amount"; a path that ends in a slash gives an empty leaf.
std::string PathLeaf(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string PathParent(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(0, slash));
}

// An empty path adds one empty component, so at least one is added.
int32_t SplitPath(std::string_view path, std::vector<std::string>& parts) {
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.emplace_back(path.substr(start));
      break;
    }
    parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return static_cast<int32_t>(parts.size());
}

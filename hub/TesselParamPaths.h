// Parameter ids and their path names: the fixed table that joins the parameter id of a voice,
// preset, master effect slot or key-sweep setting to the path under which parameter templates
// store it ("envelope/amp/attack-1-time", "voice-cord/12/amount"), and the path operations the
// template reader and writer use. The table is generated data (hub/TesselParamPathTable.inc).
// Any thread; the lookups allocate only for the strings they return.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TsParamPathRow {
  int32_t id;
  const char* path;
};

// All rows in search order: 637 voice, 128 preset, 78 master aux-effect, 10 key-sweep rows.
const TsParamPathRow* TsParamPathRows(int* count) noexcept;

// The path of the id, or "unknown" when no row has it.
std::string ParameterIdToPath(int32_t id);
// The id of the path (exact bytes, case counts), or -1 when no row has it.
int32_t ParameterPathToId(std::string_view path) noexcept;
// The wide path converted to the ANSI code page, then ParameterPathToId.
int32_t ParameterPathToIdW(std::u16string_view path);

// The part after the last "/" (the whole path when it has none).
std::string PathLeaf(std::string_view path);
// The part before the last "/" (the whole path when it has none).
std::string PathParent(std::string_view path);
// Appends the components split at every "/" (empty ones included) and returns the vector's size.
int32_t SplitPath(std::string_view path, std::vector<std::string>& parts);

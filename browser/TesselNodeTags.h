#pragma once
// The four-character tags of the browser's nodes. Nodes keep a tag as the hub's hints do (the first
// character in the high byte, HintTag); the data model, the file-type table and the library index
// spell theirs in other orders, and these functions carry them over.

#include <cstdint>

#include "hub/K8Command.h"
#include "model/TesselChunk.h"

// A data model tag (its four characters in order).
constexpr int32_t NodeTagFromChars(const TesselTag& tag) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(tag.c[0])) << 24) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(tag.c[1])) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(tag.c[2])) << 8) |
                              static_cast<uint32_t>(static_cast<uint8_t>(tag.c[3])));
}
// A tag whose first character is the low byte (the file-type table's and the library index's).
constexpr int32_t NodeTagFromLowFirst(uint32_t tag) {
  return static_cast<int32_t>(((tag & 0xFFu) << 24) | ((tag & 0xFF00u) << 8) | ((tag >> 8) & 0xFF00u) | (tag >> 24));
}
constexpr TesselTag TesselTagFromNodeTag(int32_t tag) {
  const auto u = static_cast<uint32_t>(tag);
  TesselTag out;
  out.c[0] = static_cast<char>(u >> 24);
  out.c[1] = static_cast<char>((u >> 16) & 0xFF);
  out.c[2] = static_cast<char>((u >> 8) & 0xFF);
  out.c[3] = static_cast<char>(u & 0xFF);
  return out;
}

inline constexpr int32_t kNodeTagNull = HintTag("null");
inline constexpr int32_t kNodeTagBank = HintTag("BANK");
inline constexpr int32_t kNodeTagPresets = HintTag("PRST");
inline constexpr int32_t kNodeTagSamples = HintTag("SMPL");
inline constexpr int32_t kNodeTagMultisetups = HintTag("MMAP");
inline constexpr int32_t kNodeTagNativeBank = HintTag("K9B0");
inline constexpr int32_t kNodeTagLegacyBank = HintTag("K8B0");
inline constexpr int32_t kNodeTagK7Bank = HintTag("K7B0");
inline constexpr int32_t kNodeTagLegacyRomBank = HintTag("K8Br");
inline constexpr int32_t kNodeTagPreset = HintTag("K8P1");
inline constexpr int32_t kNodeTagSample = HintTag("K7S1");

// The bank file types, by which library rows go to the banks folder and CD-ROM files become banks.
inline constexpr int32_t kBankTags[] = {HintTag("K8B0"), HintTag("K9B0"), HintTag("K7B0"), HintTag("Q2B0"),
                                        HintTag("KjB0"), HintTag("QAB0"), HintTag("A0B0"), HintTag("A3B0"),
                                        HintTag("R0B0"), HintTag("K8Br")};
constexpr bool IsBankTag(int32_t tag) {
  for (int32_t bank : kBankTags)
    if (bank == tag) return true;
  return false;
}

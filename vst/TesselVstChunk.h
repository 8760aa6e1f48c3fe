#pragma once
// The plug-in's state chunk, the bytes a host keeps in its project:
//
//   BankPathLength  2 bytes, big-endian: UTF-16 code units of the bank path with its terminator
//                   (1 for an empty path), at most 260
//   bank path       2 x BankPathLength bytes, UTF-16 little-endian, the last unit 0
//   multisetup      the rest: one chunk tagged "QMSl" (tag, 4-byte big-endian length, the body
//                   CTesselMultiSetup::Write writes); absent when the instance had no engine
//
// Reading checks every length against the bytes given before it reads them; a chunk that fails
// any check is refused whole.
//
// User-interface thread.

#include <cstdint>
#include <memory>
#include <string>

class CTesselMultiSetup;
class CTesselPtrHandle;

inline constexpr int kTesselVstPathUnits = 260;  // the path buffer, terminator included

// Writes the chunk into `buffer` from its start (it grows as needed); returns the bytes written,
// 0 when the buffer could not hold them. A path longer than 259 units is cut there. multisetup
// may be null (no multisetup part).
int64_t WriteTesselVstChunk(CTesselPtrHandle& buffer, const std::u16string& path,
                            CTesselMultiSetup* multisetup);

struct TesselVstChunkContents {
  std::u16string path;                            // empty: no bank
  std::unique_ptr<CTesselMultiSetup> multisetup;  // null: the chunk carries none
};

// False, with `why` saying what is wrong, when the bytes are not a whole, sound chunk.
bool ReadTesselVstChunk(const void* data, int64_t size, TesselVstChunkContents& contents,
                        std::string* why = nullptr);

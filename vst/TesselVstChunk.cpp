// User-interface thread.
#include "vst/TesselVstChunk.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/TesselChunk.h"
#include "model/TesselHandle.h"
#include "model/TesselMultiSetup.h"
#include "model/TesselStream.h"

namespace {

// Turns an instance's saved state into one flat block of bytes for the host, and back. Both
// directions run a big-endian memory stream over a handle for the multisetup part, while the path
// bytes are handled one by one, because their order is the opposite. The writer looks at the
// stream's error once, at the end; the reader stops at the first failed check and gives its
// reason.
constexpr char kMultiSetupTag[] = "QMSl";

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

}  // namespace

int64_t WriteTesselVstChunk(CTesselPtrHandle& buffer, const std::u16string& path,
                            CTesselMultiSetup* multisetup) {
  // Leaves room for the terminator: a path of 300 units is cut to 259, and the length field then
  // says 260, the most the reader accepts.
  const size_t units = std::min<size_t>(path.size(), kTesselVstPathUnits - 1);
  // The stream writes into the instrument's buffer from its start; the buffer stays the caller's.
  buffer.SetSize(0);
  CTesselMemoryStream stream(&buffer, false);
  stream.byteOrder = kTesselBigEndian;
  TsWriteU16(stream, static_cast<uint16_t>(units + 1));
  // Zero-filled and one unit longer than the copied text, so the last two bytes already are the
  // terminator.
  std::vector<uint8_t> raw(2 * (units + 1), 0);
  for (size_t i = 0; i < units; ++i) {
    raw[2 * i] = static_cast<uint8_t>(path[i] & 0xFF);
    raw[2 * i + 1] = static_cast<uint8_t>(path[i] >> 8);
  }
  TsWriteRaw(stream, raw.data(), static_cast<int64_t>(raw.size()));
  if (multisetup) {
    // The tag writer ends with this block, before the error and the length are read below, so what
    // it does on destruction is still counted.
    CTesselTagWriter chunk(stream, kMultiSetupTag);
    multisetup->Write(stream, kMultiSetupTag);
  }
  return stream.error == kTesselOk ? stream.GetLength() : 0;
}

bool ReadTesselVstChunk(const void* data, int64_t size, TesselVstChunkContents& contents,
                        std::string* why) {
  // Emptied before any check, so a refused chunk leaves no path or multisetup from an earlier read
  // behind.
  contents.path.clear();
  contents.multisetup.reset();
  if (!data || size < 2) return Fail(why, "shorter than its path length");
  if (size > 0x7FFFFFFF) return Fail(why, "too large");
  const auto* bytes = static_cast<const uint8_t*>(data);
  // High byte first: the bytes 0x01 0x04 give 260.
  const int units = bytes[0] << 8 | bytes[1];
  if (units < 1) return Fail(why, "the path length is 0 (an empty path has length 1)");
  if (units > kTesselVstPathUnits) return Fail(why, "the path is longer than 260 units");
  if (2 + 2 * static_cast<int64_t>(units) > size) return Fail(why, "the path runs past the end");
  const uint8_t* raw = bytes + 2;
  if (raw[2 * (units - 1)] != 0 || raw[2 * (units - 1) + 1] != 0) return Fail(why, "the path is not terminated");
  std::u16string path;
  for (int i = 0; i + 1 < units; ++i) {
    const auto unit = static_cast<char16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    if (unit == 0) return Fail(why, "the path holds a zero before its end");
    path.push_back(unit);
  }

  const int64_t rest = size - 2 - 2 * static_cast<int64_t>(units);
  if (rest > 0) {
    // The host's bytes stay the host's: a copy the stream reads.
    CTesselPtrHandle handle(CTesselPtrHandle::kDefaultGranularity, static_cast<uint32_t>(rest),
                            raw + 2 * units, true);
    if (!handle.IsValid()) return Fail(why, "no memory for the multisetup");
    CTesselMemoryStream stream(&handle, false);
    stream.byteOrder = kTesselBigEndian;
    std::unique_ptr<CTesselMultiSetup> multisetup;
    {
      CTesselTagReader chunk(stream, kMultiSetupTag);
      if (!chunk.ok) return Fail(why, "the rest is not a whole multisetup chunk");
      multisetup.reset(CTesselMultiSetup::ReadFrom(stream, kMultiSetupTag));
      if (stream.error != kTesselOk || !multisetup) return Fail(why, "the multisetup is damaged");
    }
    // Asked again once the tag reader has gone out of scope, so an error raised while it closes
    // refuses the chunk too.
    if (stream.error != kTesselOk) return Fail(why, "the multisetup is damaged");
    contents.multisetup = std::move(multisetup);
  }
  contents.path = std::move(path);
  return true;
}

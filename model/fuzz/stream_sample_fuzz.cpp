// Arbitrary bytes as the sample chunk body of a streaming bank: the stream sample reads its header,
// sizes its block index and reads each channel's preload from a file, then serves block requests
// at positions taken from the input. Nothing may crash, hang, leak or read outside a buffer,
// whatever the header's offsets, widths and loop points say.
// Byte 0 and 1: play position (a fraction of the frame count) and ratio; the rest is the body. The
// body lies over a fixed pattern of at least 1 MiB, so headers that claim more data than the input
// holds still reach the block mapping. One scratch file serves every run: the body is written over
// its start and the pattern put back afterwards (writing a fresh padded file each run allowed only
// about 15 runs a second).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselStream.h"
#include "model/TesselStreamManager.h"
#include "model/TesselStreamSample.h"

namespace {

const std::string& ScratchPath() {
  static const std::string path = "/tmp/calder-stream-fuzz-" + std::to_string(::getpid()) + ".kbt";
  return path;
}

constexpr size_t kPadding = 1 << 20;

uint8_t Pattern(size_t offset) { return static_cast<uint8_t>(offset * 37 + (offset >> 9)); }

// The scratch file's descriptor; its length is the longest body seen so far plus the padding.
int gScratch = -1;
size_t gLength = 0;

bool WritePattern(size_t from, size_t to) {
  static std::vector<uint8_t> piece;
  while (from < to) {
    const size_t n = std::min<size_t>(to - from, 1 << 16);
    piece.resize(n);
    for (size_t i = 0; i < n; ++i) piece[i] = Pattern(from + i);
    if (::pwrite(gScratch, piece.data(), n, static_cast<off_t>(from)) != static_cast<ssize_t>(n)) return false;
    from += n;
  }
  return true;
}

// Puts `body` over the start of the scratch file.
bool PlaceBody(const uint8_t* body, size_t size) {
  if (gScratch < 0) {
    gScratch = ::open(ScratchPath().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (gScratch < 0) return false;
    std::atexit([] { ::unlink(ScratchPath().c_str()); });
  }
  if (size + kPadding > gLength) {
    if (!WritePattern(gLength, size + kPadding)) return false;
    gLength = size + kPadding;
  }
  return ::pwrite(gScratch, body, size, 0) == static_cast<ssize_t>(size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  static CTsSampleStreamManager* manager = [] {
    auto* m = new CTsSampleStreamManager(CTsSampleStreamManager::kMinPreloadFrames);
    m->SetSampleRate(44100);
    m->SetBudget(8LL * kTesselPlatformBlockSize);
    return m;
  }();
  if (size < 3) return 0;
  if (!PlaceBody(data + 2, size - 2)) return 0;
  CTesselFileStream* stream = new CTesselFileStream(new CTesselPCFile(ScratchPath()), true, kTesselFileRead);
  stream->AddRef();
  if (stream->error == kTesselOk) {
    const uint8_t zero[16] = {};
    CTesselStreamSample sample(*stream, kTesselTagK9S1, manager, 1, zero);
    if (stream->error == kTesselOk && sample.IsFileBacked()) {
      const int frames = sample.GetFrameCount();
      const double position = frames > 0 ? static_cast<double>(frames - 1) * data[0] / 255.0 : 0.0;
      const float ratio = 0.25f + static_cast<float>(data[1]) / 32.0f;
      TsStreamSegment segment;
      int32_t start = 0, end = 0;
      sample.GetLoop(&start, &end);
      segment.start = start;
      segment.end = end > start ? end : frames;
      TsStreamRequest request;
      sample.useCount = 1;
      sample.TouchManager();
      for (int block = 0; block < 4; ++block) {
        double x = position + block * 512.0 * ratio;
        if (x >= segment.end && segment.end > segment.start) x = segment.start;
        sample.RequestBlock(512, x, ratio, segment, &request);
        manager->Service(false);
      }
      void* buffer = nullptr;
      sample.FindBuffer(&buffer, position, 0);
      sample.FindBuffer(&buffer, frames + 10.0, 1);
      sample.useCount = 0;
      sample.LeaveManager();
    }
  }
  stream->Release();
  WritePattern(0, size - 2);
  return 0;
}

// Arbitrary bytes as the sample chunk body of a streaming bank: the stream sample reads its header,
// sizes its block index and reads each channel's preload from a file, then serves block requests
// at positions taken from the input. Nothing may crash, hang, leak or read outside a buffer,
// whatever the header's offsets, widths and loop points say.
// Byte 0 and 1: play position (a fraction of the frame count) and ratio; the rest is the body. The
// file is padded with 1 MiB of a fixed pattern, so headers that claim more data than the input
// holds still reach the block mapping.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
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
  {
    FILE* f = std::fopen(ScratchPath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 2, 1, size - 2, f);
    std::vector<uint8_t> pad(1 << 20);
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = static_cast<uint8_t>(i * 37 + (i >> 9));
    std::fwrite(pad.data(), 1, pad.size(), f);
    std::fclose(f);
  }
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
  return 0;
}

// Arbitrary bytes as a sample chunk body: the reader must refuse or accept them without crashing,
// hanging or leaking, and whatever it accepts must write back (chunk and WAV export) cleanly.
// Byte 0 picks the tag (bit 0: K7S1) and the load kind (bits 1-2), the rest is the body.

#include <cstddef>
#include <cstdint>

#include "model/TesselPlatform.h"
#include "model/TesselSample.h"
#include "model/TesselSampleExport.h"
#include "model/TesselStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  if (size < 1) return 0;
  const TesselTag tag = (data[0] & 1) ? kTesselTagK7S1 : kTesselTagK9S1;
  static const int kKinds[4] = {0, 2, 3, 4};
  const int loadKind = kKinds[(data[0] >> 1) & 3];

  CTesselMemoryStream in;
  in.Write(data + 1, static_cast<int64_t>(size - 1));
  in.Seek(0);
  CTesselSample sample;
  sample.ReadFrom(in, tag, nullptr, -1, loadKind);
  if (in.error != 0 || !sample.HasAudioData()) return 0;

  sample.BuildSlices();
  sample.EstimateTempo();
  CTesselMemoryStream chunk;
  sample.Write(chunk, tag, 0);
  CTesselMemoryStream wav;
  WriteWav(wav, sample.width, &sample);
  CTesselMemoryStream aiff;
  WriteAiff(sample.width, &sample, aiff);
  return 0;
}

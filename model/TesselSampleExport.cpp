// WAV and AIFF export of one sample. Runs on the user-interface thread.

#include "model/TesselSampleExport.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/TesselSample.h"
#include "model/TesselSampleIo.h"

using namespace tessel_sample_io;

namespace {

// Bytes per output sample: 2, or 3 for 24-bit (requested as 3 or 4).
int OutputBytes(int outWidth) { return outWidth == 2 ? 2 : 3; }

struct ExportLoop {
  uint32_t start;  // first frame of the loop
  uint32_t last;   // last frame of the loop (inclusive)
};

// The main loop as frames; the whole sample when there is no loop zone.
ExportLoop MainLoop(const CTesselSample& sample) {
  if (const CTsSampleLoopZone* z = sample.loopZones->At(0)) {
    return {static_cast<uint32_t>(std::max(z->start, 0)), static_cast<uint32_t>(std::max(z->end - 1, 0))};
  }
  return {0, static_cast<uint32_t>(std::max(sample.frameCount - 1, 0))};
}

void WriteTag(CTesselStream& s, TesselTag tag) { s.Write(tag.c, 4); }

// Writes the length of the body that starts at `bodyStart` into `lengthPosition` and returns to the end.
void PatchLengthAt(CTesselStream& s, int64_t bodyStart, int64_t lengthPosition) {
  const int64_t end = s.Tell();
  s.Seek(lengthPosition);
  WriteU32(s, static_cast<uint32_t>(end - bodyStart));
  s.Seek(end);
}

// Opens a chunk whose length is patched when the chunk is closed.
struct OpenChunk {
  int64_t lengthPosition;
  int64_t bodyStart;
};

OpenChunk BeginChunk(CTesselStream& s, TesselTag tag) {
  WriteTag(s, tag);
  const int64_t lengthPosition = s.Tell();
  WriteU32(s, 0);
  return {lengthPosition, s.Tell()};
}

void EndChunk(CTesselStream& s, const OpenChunk& chunk) { PatchLengthAt(s, chunk.bodyStart, chunk.lengthPosition); }

// The sample data and the pad byte that keeps the next chunk at an even offset.
void WriteDataAndPad(CTesselStream& s, CTesselSample* sample, int outWidth, int64_t dataBytes) {
  sample->WriteInterleavedPcm(s, outWidth);
  if (dataBytes & 1) WriteU8(s, 0);
}

}  // namespace

void TsEncodeExtendedRate(uint32_t rate, uint8_t out[10]) {
  std::memset(out, 0, 10);
  if (rate == 0) return;
  int exponent = 31;
  while ((rate & 0x80000000u) == 0) {
    rate <<= 1;
    --exponent;
  }
  const int biased = 16383 + exponent;
  out[0] = static_cast<uint8_t>(biased >> 8);
  out[1] = static_cast<uint8_t>(biased & 0xFF);
  for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<uint8_t>(rate >> (24 - 8 * i));
}

void CTesselSample::WriteInterleavedPcm(CTesselStream& s, int outWidth) {
  if (!HasAudioData() || channelData[0] == nullptr) {
    SetError(s, 4);
    return;
  }
  if (width != 2 && width != 3 && width != 4) return;
  const int b = OutputBytes(outWidth);
  const int channels = ChannelCount();
  const int order = GetByteOrder(s);
  constexpr int kFramesPerPiece = 16384;
  std::vector<uint8_t> piece(static_cast<size_t>(kFramesPerPiece) * channels * b);
  const uint8_t* data[2] = {static_cast<const uint8_t*>(GetChannelData(0)),
                            static_cast<const uint8_t*>(GetChannelData(channels - 1))};
  for (int done = 0; done < frameCount;) {
    const int n = std::min(frameCount - done, kFramesPerPiece);
    uint8_t* out = piece.data();
    for (int f = 0; f < n; ++f) {
      for (int c = 0; c < channels; ++c) {
        const uint8_t* p = data[c] + static_cast<size_t>(done + f) * width;
        int32_t v = 0;  // the value at the output width
        if (width == 2) {
          int16_t x;
          std::memcpy(&x, p, 2);
          v = b == 2 ? x : x * 256;
        } else if (width == 4) {
          float x;
          std::memcpy(&x, p, 4);
          v = b == 2 ? TsFloatToPcm16(x) : TsFloatToPcm24(x);
        } else {
          int32_t x = p[0] | (p[1] << 8) | (p[2] << 16);
          if (x & 0x800000) x -= 0x1000000;
          v = b == 2 ? (x >> 8) : x;
        }
        const uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < b; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
        Platform().ReverseBytes(out, b, order);
        out += b;
      }
    }
    s.Write(piece.data(), static_cast<int>(out - piece.data()));
    done += n;
  }
}

void WriteWav(CTesselStream& s, int outWidth, CTesselSample* sample) {
  const int savedOrder = GetByteOrder(s);
  SetByteOrder(s, 1);
  const uint32_t channels = static_cast<uint32_t>(sample->ChannelCount());
  const uint32_t b = static_cast<uint32_t>(OutputBytes(outWidth));
  const uint32_t rate = sample->sampleRate;

  const OpenChunk riff = BeginChunk(s, "RIFF");
  WriteTag(s, "WAVE");
  {
    const OpenChunk fmt = BeginChunk(s, "fmt ");
    WriteU16(s, 1);
    WriteU16(s, static_cast<uint16_t>(channels));
    WriteU32(s, rate);
    WriteU32(s, channels * b * rate);
    WriteU16(s, static_cast<uint16_t>(channels * b));
    WriteU16(s, static_cast<uint16_t>(b * 8));
    WriteU16(s, 0);
    EndChunk(s, fmt);
  }
  if (sample->loopKind != 0) {
    const OpenChunk smpl = BeginChunk(s, "smpl");
    const ExportLoop loop = MainLoop(*sample);
    // The sample period in nanoseconds, truncated, from the rate as float (none for a rate of 0).
    const float period = rate != 0 ? 1.0f / static_cast<float>(rate) : 0.0f;
    WriteU32(s, kTesselSmplManufacturer);
    WriteU32(s, kTesselSmplProduct);
    WriteU32(s, static_cast<uint32_t>(static_cast<int32_t>(period * 1e9)));
    WriteU32(s, 60);  // MIDI unity note
    WriteU32(s, 0);   // pitch fraction
    WriteU32(s, 0);   // SMPTE format
    WriteU32(s, 0);   // SMPTE offset
    WriteU32(s, 1);   // loops
    WriteU32(s, 0);   // sampler data bytes
    WriteU32(s, 0);   // loop identifier
    WriteU32(s, sample->loopInRelease ? sample->loopKind + 31u : sample->loopKind - 1u);
    WriteU32(s, loop.start);
    WriteU32(s, loop.last);
    WriteU32(s, 0);  // fraction
    WriteU32(s, 0);  // play count: endless
    EndChunk(s, smpl);
  }
  const int64_t dataBytes = static_cast<int64_t>(channels) * static_cast<uint32_t>(sample->frameCount) * b;
  WriteTag(s, "data");
  WriteU32(s, static_cast<uint32_t>(dataBytes));
  WriteDataAndPad(s, sample, outWidth, dataBytes);
  EndChunk(s, riff);
  SetByteOrder(s, savedOrder);
}

void WriteAiff(int outWidth, CTesselSample* sample, CTesselStream& s) {
  const int savedOrder = GetByteOrder(s);
  SetByteOrder(s, 0);
  const uint32_t channels = static_cast<uint32_t>(sample->ChannelCount());
  const uint32_t b = static_cast<uint32_t>(OutputBytes(outWidth));
  const uint32_t frames = static_cast<uint32_t>(sample->frameCount);

  const OpenChunk form = BeginChunk(s, "FORM");
  WriteTag(s, "AIFF");
  {
    const OpenChunk comm = BeginChunk(s, "COMM");
    WriteU16(s, static_cast<uint16_t>(channels));
    WriteU32(s, frames);
    WriteU16(s, static_cast<uint16_t>(b * 8));
    uint8_t rate[10];
    TsEncodeExtendedRate(sample->sampleRate, rate);
    s.Write(rate, 10);
    EndChunk(s, comm);
  }
  if (sample->loopKind != 0) {
    const ExportLoop loop = MainLoop(*sample);
    {
      const OpenChunk inst = BeginChunk(s, "INST");
      const uint8_t notes[6] = {static_cast<uint8_t>(sample->rootKey), 0, 0, 127, 0, 127};
      s.Write(notes, 6);
      WriteU16(s, 0);  // gain
      WriteU16(s, sample->loopKind);
      WriteU16(s, 0);  // begin marker
      WriteU16(s, 1);  // end marker
      WriteU16(s, sample->loopInRelease ? sample->loopKind : 0);
      WriteU16(s, 0);
      WriteU16(s, sample->loopInRelease ? 1 : 0);
      EndChunk(s, inst);
    }
    // Markers sit between frames: the end marker goes after the loop's last frame.
    CTesselTagWriter mark(s, "MARK");
    WriteU16(s, 2);
    WriteU16(s, 0);
    WriteU32(s, loop.start);
    WriteU8(s, 9);
    s.Write("beg loop", 9);
    WriteU16(s, 1);
    WriteU32(s, loop.last + 1);
    WriteU8(s, 9);
    s.Write("end loop", 9);
  }
  const int64_t dataBytes = static_cast<int64_t>(channels) * frames * b;
  WriteTag(s, "SSND");
  WriteU32(s, static_cast<uint32_t>(dataBytes + 8));
  WriteU32(s, 0);  // offset
  WriteU32(s, 0);  // block size
  WriteDataAndPad(s, sample, outWidth, dataBytes);
  EndChunk(s, form);
  SetByteOrder(s, savedOrder);
}

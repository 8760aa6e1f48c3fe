// See the header for the threads of each operation.
#include "vst/TesselMatrixEngine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/TesselExecution.h"

using calder::platform::AudioBufferInfo;
using calder::platform::AudioChannelInfo;
using calder::platform::AudioSampleBytes;

// Turns whole engine blocks into driver buffers of another length and sample format.
// RenderAsioBlock splits the interleaved buses into channelBuffers_ and sets channelUsed_;
// ConvertAsioBuffers then reads both, so it has to run second. consumedFrames_ links one driver
// buffer to the next: it counts the frames already taken from the last engine block, and equal to
// the block size it means nothing is left over. Until SetHostBlockSize has made channel buffers,
// rendering returns early. The sample functions turn NaN into 0 and clip before the cast, because
// casting an out-of-range float to an integer is undefined.
int32_t TesselAsioSample16(float x) noexcept {
  if (x != x) return 0;
  if (x < -1.0f) return -32768;
  if (x >= 1.0f) return 32767;
  return static_cast<int32_t>(x * 32768.0f);
}

int32_t TesselAsioSample24(float x) noexcept {
  if (x != x) return 0;
  if (x < -1.0f) return -8388608;
  // The largest float below 1 scales to 8388607.5 and truncates to 8388607, so the clip value
  // joins on without a step.
  if (x >= 1.0f) return 8388607;
  return static_cast<int32_t>(x * 8388608.0f);
}

// The limits are symmetric here, and 1.0 itself multiplies to exactly 2147418112, hence > instead
// of >=. The product is taken in double because a float holds just 24 significant bits.
int32_t TesselAsioSample32(float x) noexcept {
  if (x != x) return 0;
  if (x < -1.0f) return -2147418112;
  if (x > 1.0f) return 2147418112;
  return static_cast<int32_t>(static_cast<double>(x) * 2147418112.0);
}

namespace {

// Takes the low bytes of v, so a negative sample cast to uint32_t keeps its two's complement form
// at any width: -2 in two bytes becomes FE FF.
inline void PutLE(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBE(uint8_t* p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

}  // namespace

bool TesselConvertAsioSamples(const float* src, int frames, int32_t type, void* dst) noexcept {
  using namespace calder::platform;
  auto* out = static_cast<uint8_t*>(dst);
  switch (type) {
    case kAudioInt16MSB:
      for (int i = 0; i < frames; ++i) PutBE(out + 2 * i, static_cast<uint32_t>(TesselAsioSample16(src[i])), 2);
      return true;
    case kAudioInt16LSB:
      for (int i = 0; i < frames; ++i) PutLE(out + 2 * i, static_cast<uint32_t>(TesselAsioSample16(src[i])), 2);
      return true;
    case kAudioInt24LSB:
      for (int i = 0; i < frames; ++i) PutLE(out + 3 * i, static_cast<uint32_t>(TesselAsioSample24(src[i])), 3);
      return true;
    case kAudioInt32LSB:
      for (int i = 0; i < frames; ++i) PutLE(out + 4 * i, static_cast<uint32_t>(TesselAsioSample32(src[i])), 4);
      return true;
    case kAudioInt32LSB24:
      // A 24-bit value in a four-byte slot: it sits in the low three bytes and the fourth repeats
      // the sign, so -1 is written as FF FF FF FF.
      for (int i = 0; i < frames; ++i) PutLE(out + 4 * i, static_cast<uint32_t>(TesselAsioSample24(src[i])), 4);
      return true;
    case kAudioInt32MSB24:
      for (int i = 0; i < frames; ++i) PutBE(out + 4 * i, static_cast<uint32_t>(TesselAsioSample24(src[i])), 4);
      return true;
    case kAudioFloat32LSB:
      // Floats are copied as they are, without the clip or the NaN test of the integer formats.
      std::memcpy(out, src, sizeof(float) * static_cast<size_t>(frames));
      return true;
    default:
      return false;
  }
}

// Starts with nothing carried, as consumedFrames_ equals the block size. The channel count is
// capped by the fixed arrays: 16 parts give 38 channels, 64 parts give 134.
CTesselMatrixEngine::CTesselMatrixEngine(int sampleRate, int blockSize, int partCount,
                                         const ExecutionMaker& makeExecution)
    : CTesselEngine(sampleRate, blockSize, partCount, makeExecution),
      consumedFrames_(blockSize),
      channelCount_(std::min(2 * partCount + 6, kMaxChannels)) {}

CTesselMatrixEngine::~CTesselMatrixEngine() { FreeChannelBuffers(); }

void CTesselMatrixEngine::FreeChannelBuffers() {
  for (int c = 0; c < kMaxChannels; ++c) {
    // The raw pointer is kept beside the aligned one because free accepts only the address calloc
    // returned.
    std::free(channelAllocations_[c]);
    channelAllocations_[c] = nullptr;
    channelBuffers_[c] = nullptr;
    channelUsed_[c] = 0;
  }
}

void CTesselMatrixEngine::RefreshOutputBusUsage(bool* changed) {
  bool answer = false;
  CTesselEngine::RefreshOutputBusUsage(&answer);
  // A local answer lets callers pass null for changed. With no driver buffers, a change is
  // reported whatever the core found.
  if (asioBufferCount_ == 0) answer = true;
  consumedFrames_ = GetBlockSize();
  if (changed) *changed = answer;
}

void CTesselMatrixEngine::SetHostBlockSize(int frames) {
  FreeChannelBuffers();
  bufferFrames_ = std::max(frames, 0);
  consumedFrames_ = GetBlockSize();
  if (bufferFrames_ == 0) return;
  // Aligning takes up to 15 of the 80 extra bytes, so at least 65 remain behind the last frame.
  const size_t bytes = static_cast<size_t>(bufferFrames_) * 4 + 80;
  for (int c = 0; c < channelCount_; ++c) {
    void* raw = std::calloc(bytes, 1);
    channelAllocations_[c] = raw;
    // A failed allocation leaves this channel null; rendering then skips its bus and conversion
    // writes silence for it.
    if (!raw) continue;
    const auto address = (reinterpret_cast<uintptr_t>(raw) + 15) & ~static_cast<uintptr_t>(15);
    channelBuffers_[c] = reinterpret_cast<float*>(address);
  }
}

void CTesselMatrixEngine::SetAsioBuffers(int count, const AudioBufferInfo* bufferInfos,
                                         const AudioChannelInfo* channelInfos) {
  asioBufferCount_ = bufferInfos && channelInfos ? std::max(count, 0) : 0;
  asioBufferInfos_ = bufferInfos;
  asioChannelInfos_ = channelInfos;
}

bool CTesselMatrixEngine::IsBusActive(int bus) const {
  return execution_ && execution_->IsOutputBusUsed(bus);
}

bool CTesselMatrixEngine::RenderAsioBlock(int) {
  bool restart = false;
  // Must come before the carry is computed: the refresh resets consumedFrames_, which drops frames
  // rendered under the old bus set.
  if (execution_ && execution_->IsBusConfigChanged()) RefreshOutputBusUsage(&restart);
  const int block = GetBlockSize();
  const int frames = bufferFrames_;
  const int buses = channelCount_ / 2;
  if (frames <= 0 || block <= 0 || !execution_) return restart;

  // The rest of the last engine block first.
  const int carry = std::clamp(block - consumedFrames_, 0, frames);
  // The upper clamp covers driver buffers shorter than an engine block: with block 64 and 16
  // frames, one block serves four calls. channelUsed_ is left alone here, so such a call converts
  // with the flags of the last rendered block.
  if (carry > 0) {
    for (int b = 0; b < buses; ++b) {
      const float* bus = execution_->GetBusSamples(b);
      float* left = channelBuffers_[2 * b];
      float* right = channelBuffers_[2 * b + 1];
      if (!bus || !left || !right || !IsBusActive(b)) continue;
      const float* from = bus + 2 * consumedFrames_;
      for (int i = 0; i < carry; ++i) {
        left[i] = from[2 * i];
        right[i] = from[2 * i + 1];
      }
    }
    consumedFrames_ += carry;
  }

  int position = carry;
  // With block 64 and 100 frames, the first call renders two blocks and takes 64 + 36 frames. The
  // next call starts with the 28 left over, then takes 64 + 8 and leaves 56.
  while (position < frames) {
    ProcessBlock();
    consumedFrames_ = 0;
    const int n = std::min(block, frames - position);
    for (int b = 0; b < buses; ++b) {
      const float* bus = execution_->GetBusSamples(b);
      float* left = channelBuffers_[2 * b];
      float* right = channelBuffers_[2 * b + 1];
      const bool active = bus && left && right && IsBusActive(b);
      channelUsed_[2 * b] = channelUsed_[2 * b + 1] = active ? 1 : 0;
      if (!active) continue;
      for (int i = 0; i < n; ++i) {
        left[position + i] = bus[2 * i];
        right[position + i] = bus[2 * i + 1];
      }
    }
    consumedFrames_ += n;
    position += n;
  }
  return restart;
}

void CTesselMatrixEngine::ConvertAsioBuffers(int index) {
  if (!asioBufferInfos_ || !asioChannelInfos_ || index < 0 || index > 1) return;
  const int frames = bufferFrames_;
  for (int j = 0; j < asioBufferCount_; ++j) {
    void* buffer = asioBufferInfos_[j].buffers[index];
    // Entry j of both arrays describes the same driver buffer, while channelNum picks the engine
    // channel, so the two indexes may differ.
    const int c = asioBufferInfos_[j].channelNum;
    const int32_t type = asioChannelInfos_[j].type;
    if (!buffer) continue;
    if (c >= 0 && c < channelCount_ && channelUsed_[c] && channelBuffers_[c]) {
      TesselConvertAsioSamples(channelBuffers_[c], frames, type, buffer);
    } else if (const int bytes = AudioSampleBytes(type)) {
      // All-zero bytes mean silence in the integer formats and in float alike. A type whose sample
      // size is 0 is skipped.
      std::memset(buffer, 0, static_cast<size_t>(bytes) * static_cast<size_t>(frames));
    }
  }
}

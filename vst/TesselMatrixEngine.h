#pragma once
// The engine that serves the audio drivers of the stand-alone program: one float buffer per
// output channel of every stereo bus, sized to the driver's buffer, filled in whole engine blocks
// (the rest of a block is carried into the next driver buffer), then converted into the driver's
// buffers in the driver's sample format.
//
// Threads: construction, SetHostBlockSize, SetAsioBuffers and RefreshOutputBusUsage on the
// user-interface thread while the driver is stopped; RenderAsioBlock and ConvertAsioBuffers on
// the driver's audio thread (they allocate nothing and take no lock).

#include <cstdint>

#include "engine/TesselEngine.h"
#include "platform/audio/AudioDriver.h"

// Float to the driver's integer formats; the products are truncated toward zero and the clips
// are monotonic (a value past full scale never comes out smaller than one just inside it).
int32_t TesselAsioSample16(float x) noexcept;
int32_t TesselAsioSample24(float x) noexcept;
int32_t TesselAsioSample32(float x) noexcept;
// Writes `frames` samples of type `type` (a driver sample type code) from src into dst; returns
// false for a type it does not write (dst is then untouched).
bool TesselConvertAsioSamples(const float* src, int frames, int32_t type, void* dst) noexcept;

class CTesselMatrixEngine : public CTesselEngine {
 public:
  static constexpr int kMaxChannels = 134;

  CTesselMatrixEngine(int sampleRate, int blockSize, int partCount,
                      const ExecutionMaker& makeExecution = nullptr);
  ~CTesselMatrixEngine() override;

  // The core's refresh; the answer is also set while no driver buffers exist.
  void RefreshOutputBusUsage(bool* changed) override;
  void HostSetMaxBlockLength(int frames) override { SetHostBlockSize(frames); }
  // Frees the channel buffers and makes new ones of `frames` floats, 16-byte aligned.
  void SetHostBlockSize(int frames);
  // The driver buffers created by the driver host (count 0: none). The arrays stay the host's.
  void SetAsioBuffers(int count, const calder::platform::AudioBufferInfo* bufferInfos,
                      const calder::platform::AudioChannelInfo* channelInfos);

  // Fills one driver buffer of every channel of the active buses; true when the set of used
  // buses changed and the driver must be restarted.
  bool RenderAsioBlock(int index);
  // Converts the channel buffers into the driver's half `index`; a channel whose bus rendered
  // nothing gets silence, so a bus that goes quiet does not repeat its last buffer.
  void ConvertAsioBuffers(int index);

  int GetChannelCount() const { return channelCount_; }
  int GetBufferFrames() const { return bufferFrames_; }
  int GetAsioBufferCount() const { return asioBufferCount_; }
  const float* ChannelBuffer(int channel) const {
    return channel >= 0 && channel < channelCount_ ? channelBuffers_[channel] : nullptr;
  }
  bool IsChannelUsed(int channel) const {
    return channel >= 0 && channel < channelCount_ && channelUsed_[channel] != 0;
  }

 private:
  void FreeChannelBuffers();
  bool IsBusActive(int bus) const;

  int bufferFrames_ = 0;
  float* channelBuffers_[kMaxChannels] = {};
  void* channelAllocations_[kMaxChannels] = {};
  int consumedFrames_;
  int asioBufferCount_ = 0;
  int channelCount_;
  uint8_t channelUsed_[kMaxChannels] = {};
  const calder::platform::AudioBufferInfo* asioBufferInfos_ = nullptr;
  const calder::platform::AudioChannelInfo* asioChannelInfos_ = nullptr;
};

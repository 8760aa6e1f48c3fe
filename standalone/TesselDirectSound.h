#pragma once
// The stand-alone program's ring output: the engine's first stereo bus played through a looping
// 16-bit stereo ring of 16 blocks, one engine block each, refilled from a 1 ms timer. Only bus 0
// is heard (the other buses are silent on this output).
//
// Threads: construction, Open and destruction on the user-interface thread; OnTimer, FillBlocks
// and RenderBlock on the timer thread (the audio thread: no allocation; the engine's own rules
// apply); the fill thread only waits for the stop event.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/PlatformSync.h"
#include "platform/audio/RingDevice.h"

class CTesselEngine;

// A float sample as the ring's 16-bit value: -32768 below -1.0, 32767 from 1.0, otherwise the
// product with 32767 truncated toward zero.
int16_t TesselDirectSoundSample(float x) noexcept;

class CTesselDirectSound {
 public:
  static constexpr int kBlockCount = 16;

  struct Block {
    uint32_t lastByte;
    uint32_t firstByte;
    uint32_t byteCount;
  };

  // device null: the ALSA "default" device.
  CTesselDirectSound(void* window, CTesselEngine* engine, int sampleRate, int blockFrames,
                     std::unique_ptr<calder::platform::VRingDevice> device = nullptr);
  virtual ~CTesselDirectSound();
  CTesselDirectSound(const CTesselDirectSound&) = delete;
  CTesselDirectSound& operator=(const CTesselDirectSound&) = delete;

  // True when playing.
  bool Open();

  // One timer tick; returns at once while another tick is still running.
  static void OnTimer(CTesselDirectSound* self);
  // Fills the free blocks from nextBlock on (at most 17); returns the blocks filled.
  int FillBlocks();
  void RenderBlock(int block);

  int NextBlock() const { return nextBlock_; }
  const Block& BlockAt(int k) const { return blocks_[k]; }
  uint32_t BufferBytes() const { return static_cast<uint32_t>(kBlockCount) * BlockBytes(); }
  uint32_t BlockBytes() const { return static_cast<uint32_t>(blockFrames_) * 4u; }
  calder::platform::VRingDevice* Device() const { return device_.get(); }
  bool IsTimerRunning() const { return timerThread_.joinable(); }
  int64_t Underruns() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  bool StartTimer();
  void KillTimer();
  void FillThread();

  void* window_;
  CTesselEngine* engine_;
  int sampleRate_;
  int blockFrames_;
  std::unique_ptr<calder::platform::VRingDevice> device_;
  Block blocks_[kBlockCount] = {};
  calder::platform::Event stopEvent_{true, false};
  calder::platform::Event threadEndedEvent_{true, false};
  calder::platform::Thread fillThread_;
  std::thread timerThread_;
  std::atomic<bool> timerQuit_{false};
  int nextBlock_ = 0;
  int blockCount_ = kBlockCount;
  std::atomic<int64_t> underruns_{0};
};

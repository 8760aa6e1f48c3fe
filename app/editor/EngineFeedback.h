#pragma once
// What the engine reports to the mixer page while it plays (program, volume, pan and controller
// changes of a channel arriving by MIDI or from the host, and the tempo) crosses from the audio
// and MIDI threads to the user-interface thread through this table, never through a call into
// the user interface: the engine's listener writes each channel's latest value into an atomic
// slot and marks it changed; the page's timer takes the marks and shows the values. A burst of
// changes to one value between two timer ticks shows as its last value (nothing waits, nothing
// is dropped: the last value always arrives).
//
// Threads: the listener operations run on any thread, without locks or allocation; Drain runs on
// the user-interface thread. Disabled, the listener writes nothing.

#include <atomic>
#include <cstdint>

#include "engine/TesselEngine.h"

class TesselEngineFeedback : public CTesselEngineListener {
 public:
  static constexpr int kChannels = 64;
  static constexpr int kControllers = 16;

  enum Kind { kProgram, kVolume, kPan, kController, kTempo };
  struct Event {
    Kind kind;
    int channel;  // 0 for the tempo
    int index;    // the controller's index, else 0
    int32_t value;
  };

  // The posted forms of the values (the registered messages' parameters).
  // bank x 128 + program, or -1; the bank is taken as unsigned, so no bank gives a negative number
  // other than -1.
  static int32_t ProgramValue(int bank, int program);
  static int32_t UnitTo127(float value);   // half away from zero, 0..127
  static int32_t PanValue(float pan);      // -64..63
  static int32_t TempoValue(float bpm);    // BPM x 1000, truncated

  void SetEnabled(bool on) { enabled_.store(on, std::memory_order_release); }
  bool Enabled() const { return enabled_.load(std::memory_order_acquire); }

  // CTesselEngineListener (any thread).
  void OnPartProgram(int part, int bank, int program) override;
  void OnPartVolume(int part, float volume) override;
  void OnPartPan(int part, float pan) override;
  void OnPartController(int part, int index, float value) override;
  void OnTempo(float bpm) override;

  // Hands every value changed since the last call to `sink` (user-interface thread), channel by
  // channel, then the tempo; the number of events.
  template <typename Sink>
  int Drain(Sink&& sink) {
    int n = 0;
    for (int c = 0; c < kChannels; ++c) {
      uint32_t changed = dirty_[c].exchange(0, std::memory_order_acquire);
      if (changed == 0) continue;
      if (changed & (1u << kProgramBit)) sink(Event{kProgram, c, 0, program_[c].load(std::memory_order_relaxed)}), ++n;
      if (changed & (1u << kVolumeBit)) sink(Event{kVolume, c, 0, volume_[c].load(std::memory_order_relaxed)}), ++n;
      if (changed & (1u << kPanBit)) sink(Event{kPan, c, 0, pan_[c].load(std::memory_order_relaxed)}), ++n;
      for (int i = 0; i < kControllers; ++i)
        if (changed & (1u << (kControllerBit + i)))
          sink(Event{kController, c, i, controller_[c][i].load(std::memory_order_relaxed)}), ++n;
    }
    if (tempoDirty_.exchange(false, std::memory_order_acquire))
      sink(Event{kTempo, 0, 0, tempo_.load(std::memory_order_relaxed)}), ++n;
    return n;
  }
  // Forgets the changes not yet drained.
  void Clear();

 private:
  static constexpr int kProgramBit = 0;
  static constexpr int kVolumeBit = 1;
  static constexpr int kPanBit = 2;
  static constexpr int kControllerBit = 3;
  bool Accepts(int channel) const {
    return channel >= 0 && channel < kChannels && enabled_.load(std::memory_order_acquire);
  }
  void Mark(int channel, int bit) { dirty_[channel].fetch_or(1u << bit, std::memory_order_release); }

  std::atomic<bool> enabled_{false};
  std::atomic<uint32_t> dirty_[kChannels] = {};
  std::atomic<int32_t> program_[kChannels] = {};
  std::atomic<int32_t> volume_[kChannels] = {};
  std::atomic<int32_t> pan_[kChannels] = {};
  std::atomic<int32_t> controller_[kChannels][kControllers] = {};
  std::atomic<int32_t> tempo_{0};
  std::atomic<bool> tempoDirty_{false};
};

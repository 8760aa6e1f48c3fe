#pragma once
// Test stand-ins for what the execution core renders: a voice that mixes a constant, an effect
// slot that generates a constant, and a slot with a queued instance change.

#include <atomic>

#include "dsp/TesselBuffer.h"
#include "engine/TesselExecution.h"

namespace calder::testing {

// A part voice that note handling never starts: every note operation does nothing.
class QuietVoice : public CTesselPartVoice {
 public:
  TesselVoiceBlock RenderInto(const TesselPartMix&) override { return {}; }
  void Start(const CTesselVoiceStart&) override {}
  void Retrigger(int32_t, int32_t, float, int32_t) override {}
  void NoteEvent(int32_t, float) override {}
  void Release(float) override { released = true; }
  void FadeOut() override {}
  void ReleaseZones() override {}
  void ReturnZones() override {}
  bool released = false;
};

// Adds `level` to every sample of the part buffer each block.
class ConstantVoice : public QuietVoice {
 public:
  explicit ConstantVoice(float lvl) : level(lvl) {}
  TesselVoiceBlock RenderInto(const TesselPartMix& mix) override {
    CTesselBuffer* out = mix.partBuffer;
    for (int i = 0; i < out->sampleCount; ++i) out->data[i] += level;
    TesselVoiceBlock block;
    block.channels = 2;
    block.cost = 1.0;
    block.finished = --blocksLeft == 0;
    return block;
  }
  float level;
  int blocksLeft = -1;  // never finishes unless set
};

// An active insert effect that replaces its input with a constant. Checks that the user interface
// never resets it while the audio thread is inside Process.
class GeneratorSlot : public CTesselRTEffectSlot {
 public:
  bool IsActive() const override { return true; }
  void Process(float* samples, int32_t frames) override {
    inside.fetch_add(1);
    for (int i = 0; i < 2 * frames; ++i) samples[i] = 0.5f;
    ++blocks;  // plain field: a race with Reset would show under ThreadSanitizer
    inside.fetch_sub(1);
  }
  void Reset() override {
    if (inside.load() != 0) overlaps.fetch_add(1);
    blocks = 0;
  }
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  long blocks = 0;
};

// A pass-through slot with a queued change: pending until the fade swaps it in.
class QueuedSlot : public CTesselRTEffectSlot {
 public:
  bool HasPending() const override { return pending; }
  void SwapInPending() override {
    pending = false;
    active = true;
    ++swaps;
  }
  bool IsActive() const override { return active; }
  bool pending = true;
  bool active = false;
  int swaps = 0;
};

}  // namespace calder::testing

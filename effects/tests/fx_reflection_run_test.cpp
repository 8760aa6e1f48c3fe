// The block forms of the early-reflection taps and the reverb tail against their frame-by-frame
// forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "effects/kit/TsFxReverb.h"

namespace {

// Longest taps (pre-delay 0.2 s, full room) leave a run limit of a few frames at a low rate, so
// blocks at the limit read samples only one frame short of being overwritten in the same block.
TEST(FxReflectionRun, MatchesTickBitForBitUpToTheRunLimit) {
  struct Case {
    const char* label;
    int32_t rate, mode;
    float preDelay, room;
  };
  const Case cases[] = {{"Hall 2, longest taps, 8 kHz", 8000, 1, 0.2f, 1.0f},
                        {"Hall 1, 44.1 kHz", 44100, 0, 0.05f, 0.7f},
                        {"room 0: one tap at 0", 8000, 4, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TsFxReflectionTaps byFrame, byBlock;
    ASSERT_TRUE(byFrame.Init(c.rate) && byBlock.Init(c.rate));
    for (TsFxReflectionTaps* t : {&byFrame, &byBlock}) {
      t->SetMode(c.mode);
      t->SetPreDelay(c.preDelay);
      t->SetRoomSize(c.room);
    }
    const int32_t limit = byBlock.RunLimit();
    ASSERT_GE(limit, 1);
    const int32_t frames = 3 * byBlock.size + 17;
    std::vector<float> in(2 * static_cast<size_t>(frames));
    uint32_t seed = 1;
    for (float& x : in) {
      seed = seed * 1664525u + 1013904223u;
      x = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
    }
    std::vector<float> want(static_cast<size_t>(frames)), got(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i) want[i] = byFrame.Tick(2.0f * in[2 * i]);
    // Block lengths cycle through 1, the limit and a few in between.
    const int32_t lengths[] = {1, limit, limit > 3 ? limit - 3 : 1, limit > 1 ? limit / 2 : 1};
    for (int32_t start = 0, k = 0; start < frames; ++k) {
      int32_t n = lengths[k % 4];
      if (n > frames - start) n = frames - start;
      byBlock.Run(in.data() + 2 * start, 2, 2.0f, got.data() + start, n);
      start += n;
    }
    EXPECT_EQ(byBlock.writeIndex, byFrame.writeIndex);
    int32_t mismatches = 0;
    for (int32_t i = 0; i < frames; ++i) mismatches += want[i] != got[i] ? 1 : 0;
    EXPECT_EQ(mismatches, 0) << "run limit " << limit;
  }
}

// Process holds the tail's state in locals for a block; it must leave the same state and give the
// same samples as Tick, with the stage taps off and on, across blocks of changing length.
TEST(FxReverbTailProcess, MatchesTickBitForBit) {
  for (const float taps : {0.0f, 0.4f}) {
    SCOPED_TRACE(taps);
    TsFxReverbTail byFrame, byBlock;
    ASSERT_TRUE(byFrame.Init(44100, 0.201) && byBlock.Init(44100, 0.201));
    for (TsFxReverbTail* t : {&byFrame, &byBlock}) {
      t->SetMode(2);
      t->SetDecay(0.9f);
      t->SetDiffusion(0.6f);
      t->SetSize(0.7f);
      t->SetHighDamping(6000.0f);
      t->SetLowDamping(300.0f);
      t->SetStageTaps(taps);
      t->SetLoopDelay(0.02f);
    }
    const int32_t frames = 20000;
    std::vector<float> in(2 * static_cast<size_t>(frames));
    uint32_t seed = 7;
    for (float& x : in) {
      seed = seed * 1664525u + 1013904223u;
      x = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / (1 << 23);
    }
    std::vector<float> want(in.size()), got(in.size());
    for (int32_t i = 0; i < frames; ++i) {
      byFrame.Tick(in[2 * i], in[2 * i + 1], want[2 * i], want[2 * i + 1]);
    }
    std::vector<float> l(256), r(256), oL(256), oR(256);
    for (int32_t start = 0, k = 0; start < frames; ++k) {
      int32_t n = 1 + (k * 37) % 200;
      if (n > frames - start) n = frames - start;
      for (int32_t i = 0; i < n; ++i) {
        l[i] = in[2 * (start + i)];
        r[i] = in[2 * (start + i) + 1];
      }
      byBlock.Process(l.data(), r.data(), oL.data(), oR.data(), n);
      for (int32_t i = 0; i < n; ++i) {
        got[2 * (start + i)] = oL[i];
        got[2 * (start + i) + 1] = oR[i];
      }
      start += n;
    }
    int32_t mismatches = 0;
    for (size_t i = 0; i < want.size(); ++i) mismatches += want[i] != got[i] ? 1 : 0;
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(byBlock.chainL.output, byFrame.chainL.output);
    EXPECT_EQ(byBlock.loopR.writeIndex, byFrame.loopR.writeIndex);
  }
}

}  // namespace

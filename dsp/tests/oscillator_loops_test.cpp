// The SSE oscillator against the plain one, the 8-tap row arithmetic, reverse playback and slice
// playback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselRTOscillator.h"
#include "dsp/TesselRTOscillatorLoops.h"
#include "dsp/TesselRTSSEOscillator.h"
#include "dsp/TesselTableSet.h"
#include "dsp/tests/SoundTestSupport.h"
#include "model/TesselVoiceBlocks.h"
#include "testing/CountingAllocator.h"

namespace {

using sound_test::BeatSample;
using sound_test::MeasureFrequency;
using sound_test::SineSample;

constexpr int32_t kBlock = 64;
constexpr int32_t kRate = 48000;

// One oscillator of either class rendering one zone.
struct Player {
  Player(bool sse, bool highQuality, int32_t rate = kRate)
      : tables(BuildTesselTables(rate, kBlock)), buffer(kBlock, true) {
    creator.SetHighQuality(highQuality);
    if (sse) {
      oscillator = std::make_unique<CTesselRTSSEOscillator>(&creator, tables.get(), rate, kBlock);
    } else {
      oscillator = std::make_unique<CTesselRTOscillator>(&creator, tables.get(), rate, kBlock);
    }
    zone.rootKey = 69;
  }
  void Start(CTesselSample* sample, float key, bool tempoSynced = false) {
    zone.sample = sample;
    oscillator->Setup(&tuning, tempoSynced, &zone, sample, key);
    oscillator->SetStartPosition(0.0f);
  }
  // Renders until `frames` frames are out or the note ends; the frames of channel `channel`.
  std::vector<float> Render(int frames, int channel = 0, int* renderedFrames = nullptr) {
    std::vector<float> out;
    int rendered = 0;
    while (static_cast<int>(out.size()) < frames) {
      bool starved = false;
      const bool sounding = oscillator->RenderBlock(&buffer, &starved);
      const int step = buffer.stereo ? 2 : 1;
      for (int f = 0; f < kBlock; ++f) out.push_back(buffer.data[f * step + (step == 2 ? channel : 0)]);
      rendered += kBlock;
      if (!sounding) break;
    }
    if (renderedFrames) *renderedFrames = rendered;
    return out;
  }

  TesselTableRef tables;
  UTsRTSSEOscillatorCreator creator;
  CTesselBuffer buffer;
  std::unique_ptr<CTesselRTOscillator> oscillator;
  TesselOscillatorTuning tuning;
  CTesselSampleZone zone;
};

// A noise-like stereo or mono sample (16-bit or float), looped over its second half.
std::unique_ptr<CTesselSample> RichSample(int width, bool stereo, int frames = 20000) {
  sound_test::EnsurePlatform();
  auto s = std::make_unique<CTesselSample>();
  s->channelMode = stereo ? 3 : 1;
  s->sampleRate = kRate;
  if (!s->AllocateChannelData(frames, width)) return nullptr;
  uint32_t seed = 12345;
  for (int c = 0; c < (stereo ? 2 : 1); ++c) {
    for (int f = 0; f < frames; ++f) {
      seed = seed * 1664525u + 1013904223u;
      const double v = 0.6 * std::sin(0.031 * f * (c + 1)) + 0.3 * ((seed >> 8) / 16777216.0 - 0.5);
      if (width == 2) {
        static_cast<int16_t*>(s->GetChannelData(c))[f] = static_cast<int16_t>(std::lround(v * 32767.0));
      } else {
        static_cast<float*>(s->GetChannelData(c))[f] = static_cast<float>(v);
      }
    }
  }
  s->loopKind = 1;
  s->loopInRelease = 1;
  s->SetLoop(frames / 2, frames - 1);
  return s;
}

// RichSample recorded at 600 bpm with a beat marker every 4,800 frames and its slices built.
std::unique_ptr<CTesselSample> SlicedRichSample(int width, bool stereo) {
  auto sample = RichSample(width, stereo);
  sample->tempo = 600.0f;
  for (int b = 0; b < 5; ++b) {
    auto* m = new CTsBeatMarker;
    m->position = b * 4800;
    m->barTempo = 600.0;
    m->tempoAnchor = b == 0;
    m->groupStart = b % 4 == 0 ? 1 : 0;
    sample->beats->InsertByPosition(m);
  }
  sample->BuildSlices();
  return sample;
}

// The plain class's second 8-tap row is truncated on its own, trunc(4096 (1 - f)); the SSE class
// takes 4096 - trunc(4096 f). Both read row 4096 (the guard row) for f = 0. A kernel of row
// numbers shows which rows a value read.
TEST(OscillatorLoops, EightTapRowArithmetic) {
  std::vector<float> storage(CTesselBandLimitedTable::kKernelFloats + 4);
  float* kernel = storage.data() + ((16 - (reinterpret_cast<uintptr_t>(storage.data()) & 15)) & 15) / 4;
  for (int row = 0; row <= 4096; ++row) {
    for (int t = 0; t < 4; ++t) kernel[row * 4 + t] = t == 0 ? static_cast<float>(row) : 0.0f;
  }
  // s[0] = 1 picks row A's first tap, s[1] = 1000 row B's first tap: value = A + 1000 B.
  const float frames[] = {0, 0, 0, 1, 1000, 0, 0, 0};
  const float* s = frames + 3;
  struct Case {
    float frac;
    int rowA;
    int plainRowB;
  } cases[] = {{0.0f, 0, 4096}, {0.25f, 1024, 3072}, {0.3f, 1228, 2867}, {1.0f / 8192.0f, 0, 4095}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(TsPlainInterpolator::Sinc(s, kernel, c.frac), c.rowA + 1000.0f * c.plainRowB) << c.frac;
    const int a = static_cast<int>(c.frac * 4096.0f);
    EXPECT_EQ(a, c.rowA);
    EXPECT_EQ(static_cast<int>(4096.0f * (1.0f - c.frac)), c.plainRowB);
  }
}

// The SSE loops compute what the plain loops compute: a grid of ratios (kernels 0..6, a wrap per
// block at the highest) x 16-bit and float x mono, stereo and one channel of a chorus pair x
// forward, reverse and sliced (tempo-synced, the zone looped) loops, with 8 taps and linear. The
// 8-tap values may differ by the one-row step of row B and the order of the sums: at most 2e-3 of
// full scale.
TEST(OscillatorLoops, SseMatchesPlain) {
  const float keys[] = {69.0f, 70.5f, 74.0f, 77.3f, 81.0f, 85.0f, 89.0f};
  for (int width : {2, 4}) {
    for (int layout = 0; layout < 3; ++layout) {  // mono, stereo, chorus pair channel
      for (int playMode : {0, 1, 2}) {
        for (bool hq : {true, false}) {
          auto sample = RichSample(width, layout == 1);
          const bool sliced = playMode == 2;
          if (sliced) {
            // A beat every 4800 frames (600 bpm), played at 700 bpm.
            sample->tempo = 600.0f;
            for (int b = 0; b < 5; ++b) {
              auto* m = new CTsBeatMarker;
              m->position = b * 4800;
              m->barTempo = 600.0;
              m->tempoAnchor = b == 0;
              m->groupStart = b % 4 == 0 ? 1 : 0;
              sample->beats->InsertByPosition(m);
            }
            sample->BuildSlices();
          }
          for (float key : keys) {
            Player plain(false, hq);
            Player sse(true, hq);
            for (Player* p : {&plain, &sse}) {
              p->zone.playMode = playMode;
              p->zone.originalTempo = sliced ? 600.0 : 0.0;
              p->tuning.chorusAmount = layout == 2 ? 0.5f : 0.0f;
              p->Start(sample.get(), key, sliced);
              if (sliced) {
                ASSERT_TRUE(p->oscillator->IsSliceMode());
                p->oscillator->SetTempo(700.0f);
                p->oscillator->InitSegmentFades();
              }
            }
            const std::vector<float> a = plain.Render(6000, layout == 1 ? 1 : 0);
            const std::vector<float> b = sse.Render(6000, layout == 1 ? 1 : 0);
            ASSERT_EQ(a.size(), b.size());
            double worst = 0.0;
            double peak = 0.0;
            for (size_t i = 0; i < a.size(); ++i) {
              worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
              peak = std::max(peak, std::fabs(static_cast<double>(a[i])));
            }
            EXPECT_GT(peak, 0.1);
            EXPECT_LE(worst, hq ? 2e-3 : 1e-6)
                << "width " << width << " layout " << layout << " mode " << playMode << " key " << key;
          }
        }
      }
    }
  }
}

// The loops render a block in groups of four frames where they can (and the slice loops in runs
// between voice events, with their own groups for a lone voice at its steady level and for a
// crossfade); in one-frame blocks every frame goes by the frame-by-frame rules. Both give the same
// bits: forward, reverse and sliced (the clock at the audio's speed, so linear crossfades, and at
// another tempo), both classes, both interpolations, 16-bit and float, mono and stereo.
TEST(OscillatorLoops, GroupsRenderWhatSingleFramesRender) {
  constexpr int kFrames = 188 * kBlock;
  for (bool sse : {false, true}) {
    for (bool hq : {false, true}) {
      for (int width : {2, 4}) {
        for (bool stereo : {false, true}) {
          auto sample = SlicedRichSample(width, stereo);
          // Forward, reverse, sliced at the audio's speed (a semitone up), sliced at 700 bpm.
          for (int mode = 0; mode < 4; ++mode) {
            std::vector<float> renders[2];
            for (int32_t block : {kBlock, 1}) {
              TesselTableRef tables = BuildTesselTables(kRate, block);
              UTsRTSSEOscillatorCreator creator;
              creator.SetHighQuality(hq);
              std::unique_ptr<CTesselRTOscillator> osc;
              if (sse) {
                osc = std::make_unique<CTesselRTSSEOscillator>(&creator, tables.get(), kRate, block);
              } else {
                osc = std::make_unique<CTesselRTOscillator>(&creator, tables.get(), kRate, block);
              }
              CTesselSampleZone zone;
              zone.rootKey = 69;
              zone.sample = sample.get();
              zone.originalTempo = 600.0;
              zone.playMode = mode == 1 ? CTesselRTOscillator::kLoopZoneReverse : CTesselRTOscillator::kLoopZone;
              TesselOscillatorTuning tuning;
              osc->Setup(&tuning, mode >= 2, &zone, sample.get(), 70.0f);
              osc->SetStartPosition(0.0f);
              if (mode >= 2) {
                ASSERT_TRUE(osc->IsSliceMode());
                osc->SetTempo(mode == 2 ? static_cast<float>(600.0 * std::pow(2.0, 1.0 / 12.0)) : 700.0f);
                osc->InitSegmentFades();
              }
              CTesselBuffer buffer(block, true);
              std::vector<float>& out = renders[block == 1];
              bool starved = false;
              for (int f = 0; f < kFrames; f += block) {
                osc->RenderBlock(&buffer, &starved);
                out.insert(out.end(), buffer.data, buffer.data + buffer.sampleCount);
              }
            }
            ASSERT_EQ(renders[0].size(), renders[1].size());
            EXPECT_EQ(std::memcmp(renders[0].data(), renders[1].data(), renders[0].size() * sizeof(float)), 0)
                << "sse " << sse << " hq " << hq << " width " << width << " stereo " << stereo << " mode " << mode;
          }
        }
      }
    }
  }
}

// Slice playback keeps the exact output it has: a 64-bit FNV-1a digest of the bits of 188 blocks
// for each kind (class, interpolation, width, layout) at three clock tempos over a recording at
// 600 bpm: the audio's speed (a semitone up), faster (700) and slower (450). Any change to the
// slice loops' arithmetic (the order of the sums, a level taken at another position, a group
// that renders a frame differently) shows as a changed digest.
TEST(OscillatorLoops, SliceOutputKeepsItsBits) {
  struct Case {
    bool sse;
    bool hq;
    int width;
    bool stereo;
    uint64_t digest[3];
  };
  const Case cases[] = {
      {false, false, 2, false, {0xec0af06214310907ull, 0x71267b94919f1656ull, 0xf9b1cb7a86973d88ull}},
      {false, false, 2, true, {0xb43a76cd58c7cd45ull, 0x7bcd7abac101c00aull, 0x7076fd28ad18ada1ull}},
      {false, false, 4, false, {0xf5adcfd761063877ull, 0xb51b1eb3f5fba5c5ull, 0xaa36e560d39cd8a3ull}},
      {false, false, 4, true, {0x50b8140809708ff8ull, 0x2eb24e8b5cb72aadull, 0xa1b00f60c4e06233ull}},
      {false, true, 2, false, {0x6268f921e8168148ull, 0x5187b72353c7b3ecull, 0x23e0004b6e2cec23ull}},
      {false, true, 2, true, {0x97a7e20083b06290ull, 0x2c776cfbffeb16e7ull, 0x3deed92ecac871aeull}},
      {false, true, 4, false, {0xf5add16f9291f9afull, 0x9e02b9a6adf73d19ull, 0x181287c35eaec335ull}},
      {false, true, 4, true, {0x98e6c86783e887a1ull, 0x5b2977832c6c7a82ull, 0x3e8b6dcef83c1fe6ull}},
      {true, false, 2, false, {0xec0af06214310907ull, 0x71267b94919f1656ull, 0xf9b1cb7a86973d88ull}},
      {true, false, 2, true, {0xb43a76cd58c7cd45ull, 0x7bcd7abac101c00aull, 0x7076fd28ad18ada1ull}},
      {true, false, 4, false, {0xf5adcfd761063877ull, 0xb51b1eb3f5fba5c5ull, 0xaa36e560d39cd8a3ull}},
      {true, false, 4, true, {0x50b8140809708ff8ull, 0x2eb24e8b5cb72aadull, 0xa1b00f60c4e06233ull}},
      {true, true, 2, false, {0xdf01508cb80e296full, 0x7d5fea0596151783ull, 0x6c01cf8106455e32ull}},
      {true, true, 2, true, {0x5fef6e3bc4fba238ull, 0x8d33c9955683e651ull, 0x6b1bb94250f39144ull}},
      {true, true, 4, false, {0x403c501d97a58086ull, 0x66affc03fc82d723ull, 0x7d6a967ffabe2b24ull}},
      {true, true, 4, true, {0x5e28d0d5e2a5617bull, 0xe56da1d0b431cf55ull, 0xb961ea4303d857d3ull}},
  };
  const float tempos[3] = {static_cast<float>(600.0 * std::pow(2.0, 1.0 / 12.0)), 700.0f, 450.0f};
  for (const Case& c : cases) {
    auto sample = SlicedRichSample(c.width, c.stereo);
    for (int t = 0; t < 3; ++t) {
      Player p(c.sse, c.hq);
      p.zone.playMode = CTesselRTOscillator::kLoopZone;
      p.zone.originalTempo = 600.0;
      p.Start(sample.get(), 70.0f, true);
      ASSERT_TRUE(p.oscillator->IsSliceMode());
      p.oscillator->SetTempo(tempos[t]);
      p.oscillator->InitSegmentFades();
      uint64_t digest = 14695981039346656037ull;
      for (int b = 0; b < 188; ++b) {
        bool starved = false;
        p.oscillator->RenderBlock(&p.buffer, &starved);
        const auto* bytes = reinterpret_cast<const unsigned char*>(p.buffer.data);
        for (size_t i = 0; i < (c.stereo ? 2u : 1u) * kBlock * sizeof(float); ++i) {
          digest = (digest ^ bytes[i]) * 1099511628211ull;
        }
      }
      EXPECT_EQ(digest, c.digest[t]) << "sse " << c.sse << " hq " << c.hq << " width " << c.width << " stereo "
                                     << c.stereo << " tempo " << tempos[t] << " digest 0x" << std::hex << digest;
    }
  }
}

// Reverse: at ratio 1.0 the linear loop gives the stored frames in reverse order, each once per
// pass; a 440 Hz sample plays 440 Hz reversed with either interpolator and either class.
TEST(OscillatorLoops, ReversePlaysTheFramesBackwards) {
  auto ramp = RichSample(4, false, 300);
  for (bool sse : {false, true}) {
    Player p(sse, false);
    p.zone.playMode = CTesselRTOscillator::kLoopZoneReverse;
    p.Start(ramp.get(), 69.0f);
    ASSERT_TRUE(p.oscillator->IsReverse());
    const std::vector<float> out = p.Render(640);
    const float* frames = static_cast<const float*>(ramp->GetChannelData(0));
    for (int k = 0; k < 640; ++k) {
      ASSERT_EQ(out[k], frames[299 - k % 300]) << "frame " << k << " sse " << sse;
    }
  }
  for (bool sse : {false, true}) {
    for (bool hq : {false, true}) {
      auto sine = SineSample(440.0, kRate, 3 * kRate);
      Player p(sse, hq);
      p.zone.playMode = CTesselRTOscillator::kLoopReverse;  // no sample loop: a reverse one-shot
      p.Start(sine.get(), 69.0f);
      const std::vector<float> out = p.Render(kRate);
      EXPECT_NEAR(MeasureFrequency(out, kRate), 440.0, 0.5) << "sse " << sse << " hq " << hq;
      // It plays from the end: the first frame is the sample's last.
      EXPECT_NEAR(out[0], static_cast<const int16_t*>(sine->GetChannelData(0))[3 * kRate - 1] / 32768.0f, 1e-3);
    }
  }
}

// Slice playback: at tempo 120 over a recorded 60 a one-shot lasts half as long at the same
// pitch; at 60 it lasts its own length; the seams between slices are crossfades, not clicks: the
// largest step between frames stays within 1.6 times the sine's own, and the peak of the second
// difference (a high-pass that passes the 0.5 sine at 0.5 w^2 and a jump of d at about d) within
// 2 times the sine's own, so no jump above about 0.4 % of full scale hides in a seam.
TEST(OscillatorLoops, SlicesFollowTheTempoNotThePitch) {
  auto sample = BeatSample(440.0, kRate, 60.0, 4);
  ASSERT_GT(sample->slices->Count(), 3);
  const double sineStep = 0.5 * 2.0 * std::numbers::pi * 440.0 / kRate;
  const double sineBend = sineStep * 2.0 * std::numbers::pi * 440.0 / kRate;
  for (bool sse : {false, true}) {
    for (bool hq : {false, true}) {
      for (float tempo : {120.0f, 60.0f, 90.0f}) {
        Player p(sse, hq);
        p.zone.playMode = CTesselRTOscillator::kOneShot;
        p.zone.originalTempo = 60.0;
        p.Start(sample.get(), 69.0f, true);
        ASSERT_TRUE(p.oscillator->IsSliceMode());
        p.oscillator->SetTempo(tempo);
        p.oscillator->InitSegmentFades();
        EXPECT_NEAR(p.oscillator->SliceRatio(), tempo / 60.0, 1e-6);
        // Render block by block, noting the blocks that one slice voice plays alone at full level
        // (no seam in them): the pitch is measured over each run of them.
        std::vector<float> out;
        std::vector<std::pair<size_t, size_t>> runs;
        size_t runStart = 0;
        int lastAlone = -1;
        bool sounding = true;
        while (sounding && out.size() < static_cast<size_t>(10 * kRate)) {
          bool starved = false;
          sounding = p.oscillator->RenderBlock(&p.buffer, &starved);
          out.insert(out.end(), p.buffer.data, p.buffer.data + kBlock);
          int alone = -1;
          for (int i = 0; i < 2; ++i) {
            const TsSliceVoice& v = p.oscillator->SliceVoice(i);
            const TsSliceVoice& w = p.oscillator->SliceVoice(1 - i);
            if (v.active && !w.active && v.position - kBlock > v.start + v.fadeLength &&
                v.position < v.end - v.fadeLength) {
              alone = i;
            }
          }
          if (alone < 0 || alone != lastAlone) {
            if (lastAlone >= 0 && out.size() - kBlock - runStart >= 8 * kBlock) runs.push_back({runStart, out.size() - kBlock});
            runStart = out.size();
          }
          lastAlone = alone;
        }
        const int frames = static_cast<int>(out.size());
        const double expected = 4.0 * kRate * 60.0 / tempo;
        EXPECT_NEAR(frames, expected, 0.03 * expected) << "tempo " << tempo << " sse " << sse << " hq " << hq;
        ASSERT_GT(runs.size(), 3u);
        for (const auto& [from, to] : runs) {
          const std::vector<float> run(out.begin() + static_cast<long>(from), out.begin() + static_cast<long>(to));
          EXPECT_NEAR(MeasureFrequency(run, kRate), 440.0, 1.0) << "tempo " << tempo << " at " << from;
        }
        double step = 0.0;
        for (size_t i = 1; i < out.size(); ++i) step = std::max(step, std::fabs(static_cast<double>(out[i]) - out[i - 1]));
        EXPECT_LT(step, 1.6 * sineStep) << "tempo " << tempo << " sse " << sse << " hq " << hq;
        // Inside the sound: past the onset and before the stop at the data end (the test sine
        // ends on a non-zero frame; that step is the sample's own, not a seam).
        size_t last = out.size() - 1;
        while (last > 0 && out[last] == 0.0f) --last;
        double bend = 0.0;
        for (size_t i = 16; i <= last; ++i) {
          bend = std::max(bend, std::fabs(static_cast<double>(out[i]) - 2.0 * out[i - 1] + out[i - 2]));
        }
        EXPECT_LT(bend, 2.0 * sineBend) << "tempo " << tempo << " sse " << sse << " hq " << hq;
      }
    }
  }
}

// A switch from a long loop to a loop shorter than a frame step: playback runs on into the new
// loop and, each time it passes the loop's end, wraps until it is inside again (one wrap by the
// loop's length could leave it past the end), forward and reverse, in both classes.
TEST(OscillatorLoops, ASwitchToAShortLoopWrapsUntilInsideIt) {
  for (bool sse : {false, true}) {
    for (int mode : {CTesselRTOscillator::kLoopSustain, CTesselRTOscillator::kLoopReverse}) {
      SCOPED_TRACE(testing::Message() << (sse ? "sse" : "plain") << " mode " << mode);
      auto sample = RichSample(2, false);
      ASSERT_NE(sample, nullptr);
      sample->SetLoop(2000, 17999);                                     // loop zone 0: [2000, 18000)
      sample->loopZones->InsertAt(new CTsSampleLoopZone(9000, 9001), 1);  // loop zone 1: one frame
      Player p(sse, false);
      p.zone.playMode = mode;
      p.Start(sample.get(), 86.0f);  // 17 semitones up: 2.67 frames a step
      ASSERT_TRUE(p.oscillator->IsLooping());
      ASSERT_EQ(p.oscillator->LoopEnd(), 18000.0);
      bool switched = false;
      int settled = 0;
      for (int b = 0; b < 400 && settled < 20; ++b) {
        bool starved = false;
        ASSERT_TRUE(p.oscillator->RenderBlock(&p.buffer, &starved));
        if (!switched && p.oscillator->WrapCount() > 0) {
          p.oscillator->SelectLoopZone(0.99f, false, false);
          switched = true;
        }
        if (p.oscillator->LoopEnd() != 9001.0) continue;
        // Switched: playback runs on into the new loop and, once there, stays inside it.
        const double x = p.oscillator->PositionLeft();
        const bool reverse = mode == CTesselRTOscillator::kLoopReverse;
        if (settled == 0 && (reverse ? x >= 9001.0 + 1.0 : x <= 9000.0 - 1.0)) continue;
        EXPECT_GT(x, 9000.0 - 1.0) << b;
        EXPECT_LT(x, 9001.0 + (reverse ? 1.0 : 0.0)) << b;
        ++settled;
      }
      EXPECT_TRUE(switched);
      EXPECT_GE(settled, 20);
    }
  }
}

// The slice plan on its own: an oscillator whose plan state a test places (the slice in play,
// passes, loop, clock position, ratios, carried time) and whose planning steps it calls.
class SlicePlanProbe : public CTesselRTSSEOscillator {
 public:
  using CTesselRTSSEOscillator::CTesselRTSSEOscillator;
  using CTesselRTOscillator::ChooseCrossfadeTable;
  using CTesselRTOscillator::CrossfadeBeforeNext;
  using CTesselRTOscillator::CrossfadeLevel;
  using CTesselRTOscillator::FadeInLength;
  using CTesselRTOscillator::NextSliceStart;
  using CTesselRTOscillator::PlanEnteredSlice;
  using CTesselRTOscillator::PlanFromCarry;
  using CTesselRTOscillator::PlanStretch;
  using CTesselRTOscillator::SliceStart;

  struct Place {
    int32_t inPlay = 0;
    int32_t wraps = 0;
    double loopStart = 0.0;
    double loopEnd = 40000.0;
    double clock = 0.0;  // position left
    double sliceRatio = 1.0;
  };
  void Set(const Place& p) {
    sliceInPlay_ = p.inPlay;
    currentSlice_ = 0;
    wrapCount_ = p.wraps;
    clockWrapCount_ = p.wraps;
    loopStart_ = p.loopStart;
    loopEnd_ = p.loopEnd;
    positionLeft_ = p.clock;
    ratioLeft_ = 1.0f;
    sliceRatio_ = p.sliceRatio;
    carried_ = 0.0;
    clockOffset_ = 0.0;
    currentFade_ = sliceFade_;
    fadeIn_ = FadeInLength();
    latchedOffset_ = 0.0;
  }
  float SliceFade() const { return sliceFade_; }
  float Crossfade() const { return crossfade_; }
  float HalfCrossfade() const { return halfCrossfade_; }
  float CurrentFade() const { return currentFade_; }
  double Carried() const { return carried_; }
  void SetCarried(double frames) { carried_ = frames; }
};

struct PlanRig {
  // A tempo-synced one-shot over a sample recorded at 60 bpm at `sampleRate`, its slices at
  // `starts` (the engine runs at 48 kHz).
  PlanRig(uint32_t sampleRate, std::initializer_list<int32_t> starts)
      : tables(BuildTesselTables(kRate, kBlock)), sample(SineSample(440.0, sampleRate, 2 * static_cast<int>(sampleRate))) {
    sample->tempo = 60.0f;
    for (int32_t s : starts) {
      auto* m = new CTsBeatMarker;
      m->position = s;
      m->barTempo = 60.0;
      sample->slices->InsertByPosition(m);
    }
    oscillator = std::make_unique<SlicePlanProbe>(&creator, tables.get(), kRate, kBlock);
    zone.sample = sample.get();
    zone.rootKey = 69;
    zone.playMode = CTesselRTOscillator::kOneShot;
    zone.originalTempo = 60.0;
    oscillator->Setup(&tuning, true, &zone, sample.get(), 69.0f);
    oscillator->SetStartPosition(0.0f);
    oscillator->SetTempo(60.0f);
    oscillator->InitSegmentFades();
  }
  TesselTableRef tables;
  UTsRTSSEOscillatorCreator creator;
  std::unique_ptr<CTesselSample> sample;
  std::unique_ptr<SlicePlanProbe> oscillator;
  TesselOscillatorTuning tuning;
  CTesselSampleZone zone;
};

// The fades come from the sample's own rate, rounded half up: 40 ms slice fade, 10 ms crossfade.
TEST(SlicePlan, FadesFollowTheSamplesRate) {
  struct Case {
    uint32_t rate;
    float fade, crossfade, half;
  };
  for (const Case& c : {Case{44100, 1764.0f, 441.0f, 220.5f}, Case{48000, 1920.0f, 480.0f, 240.0f},
                        Case{22050, 882.0f, 221.0f, 110.5f}}) {
    PlanRig rig(c.rate, {0, 10000});
    ASSERT_TRUE(rig.oscillator->IsSliceMode());
    EXPECT_EQ(rig.oscillator->SliceFade(), c.fade) << c.rate;
    EXPECT_EQ(rig.oscillator->Crossfade(), c.crossfade) << c.rate;
    EXPECT_EQ(rig.oscillator->HalfCrossfade(), c.half) << c.rate;
    EXPECT_EQ(rig.oscillator->SliceVoice(0).fadeLength, c.fade) << c.rate;
    EXPECT_EQ(rig.oscillator->SliceVoice(1).fadeLength, c.fade) << c.rate;
    EXPECT_TRUE(rig.oscillator->SliceVoice(0).active);
    EXPECT_FALSE(rig.oscillator->SliceVoice(1).active);
  }
}

// The crossfade level is looked up by the distance into the fade: before it the first entry,
// past the table (fades longer than the table, NaN) the end entries, never outside it.
TEST(SlicePlan, CrossfadeLevelStaysInsideItsTable) {
  PlanRig rig(kRate, {0, 10000});
  rig.sample->fadeLinear = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  rig.sample->fadeSine = rig.sample->fadeLinear;
  rig.oscillator->ChooseCrossfadeTable();
  struct Case {
    double distance;
    float level;
  };
  for (const Case& c : {Case{-3.0, 0.0f}, Case{0.0, 0.0f}, Case{1.0, 0.25f}, Case{2.9, 0.5f}, Case{4.0, 1.0f},
                        Case{5.0, 1.0f}, Case{1e12, 1.0f}, Case{std::nan(""), 0.0f}}) {
    EXPECT_EQ(rig.oscillator->CrossfadeLevel(c.distance), c.level) << c.distance;
  }
}

// Where a slice starts and how much crossfade it leaves before the next, at 48 kHz (crossfade
// 480): slices past the loop end count as the loop end; after a pass the current slice starts at
// the loop start and its fade-in shrinks by what the loop start cuts off it.
TEST(SlicePlan, SliceBoundsFadeInAndCrossfadeBeforeNext) {
  struct Case {
    std::initializer_list<int32_t> starts;
    SlicePlanProbe::Place place;
    double start, next, fadeIn, before;
  };
  const Case cases[] = {
      // next slice inside the loop: half the crossfade before it
      {{0, 10000, 20000}, {.inPlay = 1}, 10000, 20000, 480, 240},
      // the last slice: 16 frames
      {{0, 10000, 20000}, {.inPlay = 2}, 20000, 40000, 480, 16},
      // next slice at the loop end, 100 frames past it, 240 past it, far past it
      {{0, 10000, 40000}, {.inPlay = 1}, 10000, 40000, 480, 240},
      {{0, 10000, 40100}, {.inPlay = 1}, 10000, 40000, 480, 140},
      {{0, 10000, 40240}, {.inPlay = 1}, 10000, 40000, 480, 0},
      {{0, 10000, 41000}, {.inPlay = 1}, 10000, 40000, 480, 240},
      // a slice in play that starts past the loop end starts at the loop end
      {{0, 10000, 41000}, {.inPlay = 2}, 40000, 40000, 480, 16},
      // after a pass the current slice starts at the loop start: 480 - 200 of fade-in, or none
      {{0, 10000}, {.inPlay = 0, .wraps = 1, .loopStart = 200}, 200, 10000, 280, 240},
      {{0, 10000}, {.inPlay = 0, .wraps = 1, .loopStart = 5000}, 5000, 10000, 0, 240},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    PlanRig rig(kRate, c.starts);
    rig.oscillator->Set(c.place);
    EXPECT_EQ(rig.oscillator->SliceStart(), c.start) << "case " << i;
    EXPECT_EQ(rig.oscillator->NextSliceStart(), c.next) << "case " << i;
    EXPECT_EQ(rig.oscillator->FadeInLength(), c.fadeIn) << "case " << i;
    EXPECT_EQ(rig.oscillator->CrossfadeBeforeNext(), c.before) << "case " << i;
  }
}

// Planning a voice entering a slice (slices at 0, 10000, 20000; fade-in 480, slice fade 1920,
// 240 before the next slice).
TEST(SlicePlan, EnteredSlicesStretchesAndCarriedTime) {
  // A slice shorter than fade-in + slice fade: the voice stays open into the next slice.
  {
    PlanRig rig(kRate, {0, 1000, 20000});
    rig.oscillator->Set({});
    TsSliceVoice v;
    rig.oscillator->PlanEnteredSlice(&v);
    EXPECT_EQ(v.start, -TsSliceVoice::kOpen);
    EXPECT_EQ(v.end, TsSliceVoice::kOpen);
    EXPECT_EQ(v.trigger, 1000.0);
  }
  // The clock keeps up with the audio: the next slice is due right after the fade-in, and the
  // fade shrinks to what is left before the next slice, never below half the slice fade.
  struct Entered {
    double clock;
    float fade;
  };
  for (const Entered& c : {Entered{7000, 1920}, Entered{8000, 1280}, Entered{9000, 960}, Entered{9900, 960}}) {
    PlanRig rig(kRate, {0, 10000, 20000});
    rig.oscillator->Set({.clock = c.clock});
    TsSliceVoice v;
    v.fadeLength = rig.oscillator->SliceFade();
    rig.oscillator->PlanEnteredSlice(&v);
    EXPECT_EQ(v.trigger, 480.0) << c.clock;
    EXPECT_EQ(v.fadeLength, c.fade) << c.clock;
    EXPECT_EQ(rig.oscillator->CurrentFade(), c.fade) << c.clock;
    EXPECT_EQ(v.end, c.fade + 480.0) << c.clock;
    EXPECT_EQ(v.start, -TsSliceVoice::kOpen) << c.clock;
  }
  // The clock runs slower than the audio: the slice is stretched. Room for it: 10000 - 480 -
  // 1920 - 240 = 7360 frames. At slice ratio 0.8 the slice needs 2500 more frames, which fit;
  // at 0.5 it needs 10000: 2640 go into this slice and 7360 are carried to the next.
  struct Stretched {
    double sliceRatio;
    double trigger, carried;
  };
  for (const Stretched& c : {Stretched{0.8, 2980, 0}, Stretched{0.5, 3120, 7360}}) {
    PlanRig rig(kRate, {0, 10000, 20000});
    rig.oscillator->Set({.sliceRatio = c.sliceRatio});
    TsSliceVoice v;
    v.fadeLength = rig.oscillator->SliceFade();
    rig.oscillator->PlanEnteredSlice(&v);
    EXPECT_NEAR(v.trigger, c.trigger, 1e-9) << c.sliceRatio;
    EXPECT_NEAR(rig.oscillator->Carried(), c.carried, 1e-9) << c.sliceRatio;
    EXPECT_NEAR(v.end, v.trigger + 1920.0, 1e-9) << c.sliceRatio;
  }
  // Carried time goes into the next slice up to its room (7360 again); the rest is carried on.
  struct Carry {
    double carried;
    double trigger, left;
  };
  for (const Carry& c : {Carry{5000, 15480, 0}, Carry{7360, 17840, 0}, Carry{8000, 17840, 640}}) {
    PlanRig rig(kRate, {0, 10000, 20000, 30000});
    rig.oscillator->Set({.inPlay = 1});
    rig.oscillator->SetCarried(c.carried);
    TsSliceVoice w;
    w.fadeLength = rig.oscillator->SliceFade();
    rig.oscillator->PlanFromCarry(&w);
    EXPECT_EQ(w.trigger, c.trigger) << c.carried;
    EXPECT_EQ(rig.oscillator->Carried(), c.left) << c.carried;
    EXPECT_EQ(w.start, 10480.0) << c.carried;
    EXPECT_EQ(w.position, 10480.0) << c.carried;
    EXPECT_EQ(w.end, c.trigger + 1920.0) << c.carried;
  }
}

// The oscillator's parameter edits: 44/308 recompute the ratio, 591/592 re-evaluate the loop.
TEST(OscillatorLoops, ParameterChangesReachTheOscillator) {
  auto sample = SineSample(440.0, kRate, kRate);
  Player p(true, true);
  p.Start(sample.get(), 69.0f);
  EXPECT_FLOAT_EQ(p.oscillator->RatioLeft(), 1.0f);
  p.zone.fine = 12.0f;
  p.oscillator->OnParameterChanged(44);
  EXPECT_NEAR(p.oscillator->RatioLeft(), 2.0f, 1e-4);
  EXPECT_FALSE(p.oscillator->IsReverse());
  p.zone.playMode = CTesselRTOscillator::kLoopZoneReverse;
  p.oscillator->OnParameterChanged(591);
  EXPECT_TRUE(p.oscillator->IsReverse());
}

// Nothing in the render allocates, reverse or tempo-synced straight.
TEST(OscillatorLoops, RenderingAllocatesNothing) {
  UTsRTSSEOscillatorCreator creator;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(creator.GetScratch()) & 15, 0u);
  TesselTableRef tables = BuildTesselTables(kRate, kBlock);
  auto sse = std::make_unique<CTesselRTSSEOscillator>(&creator, tables.get(), kRate, kBlock);

  auto sample = BeatSample(440.0, kRate, 60.0, 2);
  CTesselSampleZone zone;
  zone.sample = sample.get();
  zone.originalTempo = 60.0;
  TesselOscillatorTuning tuning;
  CTesselBuffer buffer(kBlock, true);
  creator.SetHighQuality(true);
  for (int mode : {CTesselRTOscillator::kLoopZoneReverse, CTesselRTOscillator::kLoopSustain}) {
    zone.playMode = mode;
    sse->Setup(&tuning, mode == CTesselRTOscillator::kLoopSustain, &zone, sample.get(), 60.0f);
    sse->SetStartPosition(0.0f);
    sse->SetTempo(133.0f);
    sse->InitSegmentFades();
    bool starved = false;
    calder::testing::AllocationScope counter;
    for (int b = 0; b < 400; ++b) sse->RenderBlock(&buffer, &starved);
    EXPECT_EQ(counter.Count(), 0u);
  }
}

}  // namespace

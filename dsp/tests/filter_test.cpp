#include "dsp/TesselRTFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/TesselBuffer.h"
#include "dsp/TesselFilterTypes.h"
#include "dsp/TesselRTOscillator.h"
#include "model/TesselConfig.h"
#include "model/TesselVoiceBlocks.h"
#include "testing/CountingAllocator.h"

namespace {

constexpr int32_t kBlock = 64;
constexpr int32_t kRate = 44100;

TEST(FilterWords, DecodeKnownWords) {
  struct Case {
    uint16_t word;
    float value;
  } cases[] = {{0xDFFF, 0.25f}, {0xE000, 0.2500610f}, {0xA000, 0.0156288f}, {0x1000, 0.0000305f},
               {0xFFFF, 1.0f},  {0x0000, 0.0f}};
  for (const Case& c : cases) EXPECT_NEAR(DecodeCoefficientWord(c.word), c.value, c.value * 1e-3) << std::hex << c.word;
  EXPECT_EQ(DecodeCoefficientWord(0xFFFF), 1.0f);
  EXPECT_EQ(DecodeCoefficientWord(0), 0.0f);
}

struct Rig {
  explicit Rig(bool sse = false, int32_t rate = kRate)
      : registry(rate),
        filter(sse ? new CTesselRTSSEFilter(rate, nullptr, kBlock, &registry)
                   : new CTesselRTFilter(rate, nullptr, kBlock, &registry)),
        in(kBlock, true),
        out(kBlock, true) {
    state.Clear();
  }
  void Begin(int type, float frequency, float resonance = 0.0f) {
    settings.type = static_cast<uint8_t>(type);
    settings.frequency = frequency;
    settings.gain = resonance;
    filter->Attach(&settings, 0);
    filter->Start();
    state.Clear();
  }
  // One block of input (mono or stereo) through the filter.
  void Block(const float* x, bool stereo) {
    in.SetStereo(stereo);
    std::memcpy(in.data, x, sizeof(float) * kBlock * (stereo ? 2 : 1));
    filter->UpdateCoefficients();
    filter->Process(&state, &out, &in, false);
    filter->CommitTarget();
  }
  // The level of a sine of hz after the filter, in dB, after it has settled.
  double SineGainDb(double hz) {
    std::vector<float> y;
    std::vector<float> x(kBlock);
    int n = 0;
    for (int b = 0; b < 800; ++b) {
      for (int f = 0; f < kBlock; ++f, ++n) x[f] = 0.1f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * n / kRate));
      Block(x.data(), false);
      if (b >= 400) y.insert(y.end(), out.data, out.data + kBlock);
    }
    double sum = 0.0;
    for (float v : y) sum += double(v) * v;
    return 20.0 * std::log10(std::sqrt(2.0 * sum / y.size()) / 0.1);
  }

  CTesselFilterPluginList registry;
  std::unique_ptr<CTesselRTFilter> filter;
  CTesselFilter settings;
  CTesselBuffer in;
  CTesselBuffer out;
  TesselFilterState state;
};

// Every low-pass type at its lowest cutoff takes 10 kHz down by at least 20 dB against 100 Hz; at
// the top of its range the 2-pole one is open.
TEST(VoiceFilter, LowPassAtItsLowestCutoffAttenuatesHighs) {
  for (int type : {0, 1, 2}) {
    Rig rig;
    rig.Begin(type, 0.0f);
    const double low = rig.SineGainDb(100.0);
    const double high = rig.SineGainDb(10000.0);
    EXPECT_GE(low - high, 20.0) << "type " << type;
  }
  Rig open;
  open.Begin(1, 1.0f);
  EXPECT_NEAR(open.SineGainDb(10000.0), open.SineGainDb(100.0), 1.0);
}

// No filter (127), an id without a type and one beyond the registry pass the input bit for bit.
TEST(VoiceFilter, NoTypePassesTheInputUnchanged) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(2 * kBlock);
  for (int type : {127, 50, 200}) {
    for (bool stereo : {false, true}) {
      Rig rig;
      rig.Begin(type, 0.3f);
      EXPECT_EQ(rig.filter->Type(), nullptr);
      for (int b = 0; b < 4; ++b) {
        for (float& v : x) v = dist(rng);
        rig.Block(x.data(), stereo);
        ASSERT_EQ(std::memcmp(rig.out.data, x.data(), sizeof(float) * kBlock * (stereo ? 2 : 1)), 0) << type;
      }
    }
  }
}

// The SSE filter gives what the plain one gives, bit for bit, for every section count, mono and
// stereo, while the frequency and resonance move (ramped runs) and while they stand (static runs).
TEST(VoiceFilter, SseEqualsPlain) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(2 * kBlock);
  for (int type : {1, 0, 2, 64, 72, 131, 145}) {
    for (bool stereo : {false, true}) {
      Rig plain(false);
      Rig sse(true);
      plain.Begin(type, 0.1f, 0.3f);
      sse.Begin(type, 0.1f, 0.3f);
      bool sawStatic = false;
      calder::testing::AllocationScope scope;
      for (int b = 0; b < 60; ++b) {
        const float frequency = b < 40 ? 0.1f + 0.02f * b : 0.9f;
        plain.filter->Frequency().SetBase(frequency);
        sse.filter->Frequency().SetBase(frequency);
        plain.filter->RealtimeResonance().SetBase(b < 20 ? 0.01f * b : 0.2f);
        sse.filter->RealtimeResonance().SetBase(b < 20 ? 0.01f * b : 0.2f);
        for (float& v : x) v = dist(rng);
        plain.Block(x.data(), stereo);
        sse.Block(x.data(), stereo);
        sawStatic = sawStatic || plain.filter->IsStatic();
        ASSERT_EQ(std::memcmp(plain.out.data, sse.out.data, sizeof(float) * kBlock * (stereo ? 2 : 1)), 0)
            << "type " << type << " block " << b;
      }
      EXPECT_EQ(scope.Count(), 0u);
      EXPECT_TRUE(sawStatic) << "the smoother settles and the static runs take over";
      EXPECT_GT(plain.filter->SectionCount(), 0);
    }
  }
}

// The filters of several voices run together give each voice what its own run gives, bit for bit:
// groups of one to four, plain and SSE, a block length that is no multiple of four, and in one
// group coefficients that ramp, stand still and hold their note-start values.
TEST(VoiceFilter, GroupedRunEqualsOneAtATime) {
  constexpr int32_t kFrames = 61;
  struct Voice {
    Voice(bool sse, const CTesselFilterPluginList* registry)
        : filter(sse ? new CTesselRTSSEFilter(kRate, nullptr, kFrames, registry)
                     : new CTesselRTFilter(kRate, nullptr, kFrames, registry)) {}
    std::unique_ptr<CTesselRTFilter> filter;
    CTesselFilter settings;
    CTesselBuffer in{kFrames, false};
    CTesselBuffer out{kFrames, false};
    TesselFilterState state;
  };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  CTesselFilterPluginList registry(kRate);
  for (bool sse : {false, true}) {
    for (int count = 1; count <= kTesselVoiceGroup; ++count) {
      std::vector<std::unique_ptr<Voice>> alone;
      std::vector<std::unique_ptr<Voice>> grouped;
      for (int i = 0; i < count; ++i) {
        for (auto* side : {&alone, &grouped}) {
          auto v = std::make_unique<Voice>(sse, &registry);
          v->settings.type = 1;
          v->settings.frequency = 0.2f + 0.15f * static_cast<float>(i);
          v->settings.gain = 0.1f * static_cast<float>(i);
          v->filter->Attach(&v->settings, 0);
          v->filter->Start();
          v->state.Clear();
          side->push_back(std::move(v));
        }
      }
      bool sawMixed = false;
      calder::testing::AllocationScope scope;
      for (int b = 0; b < 40; ++b) {
        TesselFilterJob jobs[kTesselVoiceGroup];
        bool ramped = false;
        bool still = false;
        for (int i = 0; i < count; ++i) {
          // Voice 0 sweeps its cutoff throughout, voice 1 until block 10, voice 3 fades out from
          // block 20 on (the note-start coefficients).
          const bool moving = i == 0 || (i == 1 && b < 10);
          const bool useStart = i == 3 && b >= 20;
          for (int f = 0; f < kFrames; ++f) alone[i]->in.data[f] = dist(rng);
          std::memcpy(grouped[i]->in.data, alone[i]->in.data, sizeof(float) * kFrames);
          for (auto* side : {&alone, &grouped}) {
            CTesselRTFilter& f = *(*side)[i]->filter;
            if (moving) f.Frequency().SetBase(0.2f + 0.02f * static_cast<float>(b));
            f.UpdateCoefficients();
          }
          Voice& a = *alone[i];
          ASSERT_TRUE(a.filter->CanProcessGrouped(&a.in));
          a.filter->Process(&a.state, &a.out, &a.in, useStart);
          Voice& g = *grouped[i];
          jobs[i] = {g.filter.get(), &g.state, &g.in, &g.out, useStart};
          (g.filter->IsStatic() || useStart ? still : ramped) = true;
        }
        sawMixed = sawMixed || (ramped && still);
        CTesselRTFilter::ProcessGroup(jobs, count);
        for (int i = 0; i < count; ++i) {
          for (auto* side : {&alone, &grouped}) {
            CTesselRTFilter& f = *(*side)[i]->filter;
            if (!f.IsStatic()) f.CommitTarget();
          }
          ASSERT_EQ(std::memcmp(alone[i]->out.data, grouped[i]->out.data, sizeof(float) * kFrames), 0)
              << "sse " << sse << " group of " << count << " voice " << i << " block " << b;
          ASSERT_EQ(std::memcmp(&alone[i]->state, &grouped[i]->state, sizeof(TesselFilterState)), 0);
        }
      }
      EXPECT_EQ(scope.Count(), 0u);
      if (count >= 2) {
        EXPECT_TRUE(sawMixed) << "ramped and still voices share a group";
      }
    }
  }
}

TEST(VoiceFilter, SmoothingFactorAndCoefficientRamp) {
  Rig rig;
  EXPECT_NEAR(rig.filter->SmoothingFactor(), 2.7491f, 1e-3f);
  // With all four corners equal the controls do nothing.
  rig.Begin(1, 0.0f);
  const uint16_t frame[5] = {0xC7FC, 0xFFFD, 0x0BEF, 0x62FC, 0x0BEF};
  rig.filter->SetCornerFrames(0, 0, frame, frame);
  rig.filter->SetCornerFrames(0, 1, frame, frame);
  rig.filter->Frequency().SetBase(1.0f);
  std::vector<float> x(kBlock, 0.0f);
  for (int b = 0; b < 5; ++b) rig.Block(x.data(), false);
  EXPECT_FLOAT_EQ(rig.filter->Target(0)[2], 4.0f * DecodeCoefficientWord(0x0BEF) + DecodeCoefficientWord(0x62FC));
}

// Table types load their rows into the corners; the rate class and tail counts follow the rate.
TEST(FilterTypes, TableRowsRateClassesAndTailCounts) {
  for (int32_t rate : {22050, 44100}) {
    CTesselFilterPluginList list(rate);
    EXPECT_EQ(list.Entry(1)->RateIndex(), 0);
    EXPECT_EQ(list.Entry(0)->GetTailCount(), rate == 44100 ? 64 : 0);
  }
  CTesselFilterPluginList at96(96000);
  EXPECT_EQ(at96.Entry(17)->GetTailCount(), 512);
  EXPECT_EQ(at96.Entry(145)->GetTailCount(), 128);
  EXPECT_EQ(at96.Entry(146)->GetTailCount(), 0);
  EXPECT_EQ(at96.Entry(127), nullptr);

  Rig rig;
  rig.Begin(2, 0.5f);  // 6-pole: three sections, each with the LP row
  EXPECT_EQ(rig.filter->SectionCount(), 3);
  EXPECT_EQ(rig.filter->Corner(2, 2)[0], 0xC7FC);
  EXPECT_EQ(rig.filter->Corner(1, 2)[4], 0xDFFF);
  rig.Begin(65, 0.5f);  // phaser 1: the printed section 1 frame 2
  rig.Begin(64, 0.5f);
  EXPECT_EQ(rig.filter->SectionCount(), 2);
  const uint16_t printed[5] = {0x60FC, 0x40FB, 0x51FC, 0x91FC, 0xD0F0};
  EXPECT_EQ(std::memcmp(rig.filter->Corner(2, 1), printed, sizeof(printed)), 0);
}

// Morph 1 at resonance 0.5 with p5 = p8 = 64: b = -1, so the depths X5 and X8 are -256.
TEST(FilterTypes, ComputedMorphTypes) {
  Rig rig;
  rig.settings.morph[2] = 10;  // p3
  rig.settings.morph[4] = 64;  // p5
  rig.settings.morph[7] = 64;  // p8
  rig.Begin(96, 0.5f, 0.5f);
  ASSERT_EQ(rig.filter->SectionCount(), 3);
  const uint16_t f3 = static_cast<uint16_t>(10 * 442 + 4896);
  const uint16_t g3 = static_cast<uint16_t>((f3 >> 1) + 0x6400);
  EXPECT_EQ(rig.filter->Corner(0, 0)[0], f3);
  EXPECT_EQ(rig.filter->Corner(0, 0)[1], static_cast<uint16_t>(g3 - 256));
  EXPECT_EQ(rig.filter->Corner(0, 1)[3], static_cast<uint16_t>(g3 + 256));
  // The resonance axis is flat: frames 2 and 3 repeat 0 and 1.
  EXPECT_EQ(std::memcmp(rig.filter->Corner(0, 0), rig.filter->Corner(2, 0), 10), 0);

  // Morph 2: the three section gains multiply to 1 (0.0625 x 4 x 4).
  rig.Begin(104, 0.5f, 0.5f);
  EXPECT_NEAR(rig.filter->Target(0)[4] * rig.filter->Target(1)[4] * rig.filter->Target(2)[4], 1.0f, 1e-3f);
}

TEST(FilterTypes, DesignerSectionsAndLimiter) {
  Rig rig;
  rig.settings.sections[0][0] = 1;
  rig.settings.sections[1][0] = 0;
  rig.settings.sections[2][0] = 3;
  rig.settings.sections[2][1] = 40;
  rig.Begin(108, 0.5f);
  EXPECT_EQ(rig.filter->SectionCount(), 2);
  // The second filter section is designer section 3 (a high-pass: its first word is O << 8).
  EXPECT_EQ(rig.filter->Corner(0, 1)[0], 18 << 8);
  for (int i = 0; i < 5; ++i) rig.settings.sections[i][0] = 1;
  rig.Begin(108, 0.5f);
  EXPECT_EQ(rig.filter->SectionCount(), 6);
  EXPECT_EQ(std::memcmp(rig.filter->Corner(3, 5), kTesselPassThroughFrame, 10), 0);

  // The limiter pulls a hot signal below 2.0 at any magnitude (the table
  // index is held at its last step instead of wrapping to the recovery steps).
  for (float level : {3.0f, 16.5f, 1000.0f}) {
    Rig hot;
    hot.Begin(108, 0.5f);
    std::vector<float> x(kBlock, level);
    for (int b = 0; b < 4; ++b) {
      std::fill(x.begin(), x.end(), level);
      hot.filter->Limit(x.data(), kBlock, false);
    }
    EXPECT_LT(level * hot.filter->LimiterGain(), 2.0f) << level;
    EXPECT_LT(std::fabs(x[kBlock - 1]), 2.0f) << level;
  }
}

}  // namespace

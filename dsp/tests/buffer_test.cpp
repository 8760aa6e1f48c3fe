/*
 * Runs the buffer operations on small blocks and checks the samples, the peaks and the cursors
 * they leave behind. The first test gives a plain and an SSE buffer the same random contents,
 * applies one operation to both and compares the results bit for bit. The others use small values
 * whose results can be worked out by hand, covering channel layouts, mixing from an offset or a
 * cursor, and noise. Several steps build on the contents left by the step before, so their order
 * matters.
 */
#include "dsp/TesselBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>

#include "testing/CountingAllocator.h"

namespace {

// The whole capacity is filled, not just the active samples, so SameBits also notices a write to
// samples that the operation should have left alone.
void FillRandom(CTesselBuffer& b, std::mt19937& rng) {
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  for (int i = 0; i < b.Capacity(); ++i) b.data[i] = dist(rng);
}

// Comparing bytes is stricter than ==: it tells 0 from -0 and accepts a NaN that has the same bits
// on both sides. Both buffers need the same capacity, as only that of a is used.
bool SameBits(const CTesselBuffer& a, const CTesselBuffer& b) {
  return std::memcmp(a.data, b.data, sizeof(float) * a.Capacity()) == 0;
}

// Every SSE override gives bit for bit what the plain class gives, on random data, for every
// layout pair and for block lengths that the four-wide loops take and that they hand back.
TEST(Buffer, SseOperationsEqualPlainOnRandomData) {
  float* noise = nullptr;
  void* noiseRaw = nullptr;
  ASSERT_TRUE(CTesselBuffer::CreateNoiseBuffer(64, &noise, &noiseRaw));
  // The last test bounds the noise at 1e-18, which would vanish in rounding when added to samples
  // of up to 2. Scaled by 1e17 it reaches up to about 0.1.
  for (float& v : std::span<float>(noise, 128)) v *= 1e17f;  // big enough to show in a compare

  using Op = std::function<void(CTesselBuffer&, CTesselBuffer&, float*)>;
  // The operations take the base type, so one entry serves both classes. Gains of 0 and 1 and
  // increments of zero have entries of their own besides the general values.
  const std::pair<const char*, Op> ops[] = {
      {"Clear", [](CTesselBuffer& d, CTesselBuffer&, float*) { d.Clear(); }},
      {"CopyFrom", [](CTesselBuffer& d, CTesselBuffer& s, float*) { d.CopyFrom(&s); }},
      {"AddNoise", [](CTesselBuffer& d, CTesselBuffer&, float* n) { d.noiseBlock = n; d.AddNoise(); }},
      {"AddScaled", [](CTesselBuffer& d, CTesselBuffer& s, float*) { d.AddScaled(&s, 0.37f); }},
      {"AddScaled1", [](CTesselBuffer& d, CTesselBuffer& s, float*) { d.AddScaled(&s, 1.0f); }},
      {"AddRamped", [](CTesselBuffer& d, CTesselBuffer& s, float*) { d.AddRamped(&s, 0.9f, -0.0031f); }},
      {"AddRampedFlat", [](CTesselBuffer& d, CTesselBuffer& s, float*) { d.AddRamped(&s, 0.5f, 0.0f); }},
      {"RampGain", [](CTesselBuffer& d, CTesselBuffer&, float*) { d.RampGain(0.1f, 1.3f, 0.0071f, -0.013f); }},
      {"RampGainFlat", [](CTesselBuffer& d, CTesselBuffer&, float*) { d.RampGain(0.7f, 0.7f, 0.0f, 0.0f); }},
      {"Scale", [](CTesselBuffer& d, CTesselBuffer&, float*) { d.Scale(-0.61f); }},
      {"Scale0", [](CTesselBuffer& d, CTesselBuffer&, float*) { d.Scale(0.0f); }},
      {"Add", [](CTesselBuffer& d, CTesselBuffer& s, float*) { d.Add(&s); }},
      {"PeakStereo", [](CTesselBuffer& d, CTesselBuffer&, float*) {
         float l = 0, r = 0;
         // Index 3 is the right sample of frame 1 in stereo but frame 3 in mono, so with three
         // mono frames it lies beyond the active samples.
         d.data[3] = std::numeric_limits<float>::quiet_NaN();  // a NaN sample is skipped alike
         d.PeakStereo(&l, &r);
         // The peaks are locals that SameBits can't see, so they are stored in the cleared buffer
         // to be compared with the rest.
         d.Clear();
         d.data[0] = l;
         d.data[1] = r;
       }},
  };
  std::mt19937 rng(12345);
  // Six frames make 12 samples in stereo, three full groups of four, but only 6 in mono, which
  // leaves two over.
  for (int frames : {64, 6, 3}) {
    for (bool dstStereo : {true, false}) {
      for (bool srcStereo : {true, false}) {
        for (const auto& [name, op] : ops) {
          CTesselBuffer plainDst(frames, dstStereo), plainSrc(frames, srcStereo);
          CTesselSSEBuffer sseDst(frames, dstStereo), sseSrc(frames, srcStereo);
          FillRandom(plainDst, rng);
          FillRandom(plainSrc, rng);
          // The SSE pair gets copies rather than its own random fill, since a second fill would
          // draw different numbers.
          std::memcpy(sseDst.data, plainDst.data, sizeof(float) * plainDst.Capacity());
          std::memcpy(sseSrc.data, plainSrc.data, sizeof(float) * plainSrc.Capacity());
          op(plainDst, plainSrc, noise);
          op(sseDst, sseSrc, noise);
          EXPECT_TRUE(SameBits(plainDst, sseDst))
              << name << " frames " << frames << " dst " << dstStereo << " src " << srcStereo;
        }
      }
    }
  }
  CTesselBuffer::FreeNoiseBuffer(noiseRaw);
}

TEST(Buffer, LayoutRulesAndGainCases) {
  for (bool sse : {false, true}) {
    // The declared return type lets both branches convert to the base pointer; without it the two
    // returns would deduce different types.
    auto make = [sse](int frames, bool stereo) -> std::unique_ptr<CTesselBuffer> {
      if (sse) return std::make_unique<CTesselSSEBuffer>(frames, stereo);
      return std::make_unique<CTesselBuffer>(frames, stereo);
    };
    auto stereo = make(8, true);
    auto mono = make(8, false);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(stereo->data) % 16, 0u);
    for (int i = 0; i < 8; ++i) mono->data[i] = static_cast<float>(i + 1);
    stereo->Add(mono.get());  // each mono sample into both channels of its frame
    // Frame 3 lies at indices 6 and 7 and receives mono sample 3, which is 4. The sum is exact
    // only because a new buffer starts silent.
    EXPECT_EQ(stereo->data[6], 4.0f);
    EXPECT_EQ(stereo->data[7], 4.0f);
    mono->Add(stereo.get());  // a mono destination ignores a stereo source
    EXPECT_EQ(mono->data[3], 4.0f);

    mono->data[0] = std::numeric_limits<float>::infinity();
    stereo->AddScaled(mono.get(), 0.0f);  // gain 0 adds nothing, not even inf x 0
    EXPECT_EQ(stereo->data[0], 1.0f);
    stereo->RampGain(1.0f, 1.0f, 0.0f, 0.0f);
    EXPECT_EQ(stereo->data[15], 8.0f);
    stereo->Scale(0.0f);
    EXPECT_EQ(stereo->Peak(), 0.0f);

    mono->SetStereo(true);  // storage is sized for stereo
    EXPECT_EQ(mono->sampleCount, 16);
    mono->Fill(-0.5f);
    // Index 13 is odd, so it is the right sample of frame 6. Peaks are magnitudes: the left
    // channel gives 0.5 and the right 3.
    mono->data[13] = -3.0f;
    float l = 0, r = 0;
    mono->PeakStereo(&l, &r);
    EXPECT_EQ(l, 0.5f);
    EXPECT_EQ(r, 3.0f);
    EXPECT_EQ(mono->Peak(), 3.0f);
  }
}

TEST(Buffer, MixRampedFromAFrameOffset) {
  CTesselBuffer dst(128, true), src(128, true);
  for (int i = 0; i < 256; ++i) src.data[i] = static_cast<float>(i / 2);  // frame index
  float gain = 1.0f;
  // With offset 5, only 128 - 5 = 123 frames fit, so source frames 0 to 122 land in destination
  // frames 5 to 127 and the read cursor stops after 123 frames.
  dst.MixRamped(&src, &gain, 0.0f, 5);
  EXPECT_EQ(dst.data[2 * 4], 0.0f);
  EXPECT_EQ(dst.data[2 * 5], 0.0f);      // source frame 0
  EXPECT_EQ(dst.data[2 * 127 + 1], 122.0f);  // source frame 122
  EXPECT_EQ(src.readCursor, src.data + 2 * 123);

  CTesselBuffer ramp(4, true), ones(4, true);
  ones.Fill(1.0f);
  gain = 0.5f;
  // The gain is stepped once per frame: 0.5, 0.75, 1.0 and 1.25 are applied, and 1.5 is written
  // back for the next block to continue from.
  ramp.MixRamped(&ones, &gain, 0.25f, 0);
  EXPECT_EQ(gain, 1.5f);
  EXPECT_EQ(ramp.data[0], 0.5f);
  EXPECT_EQ(ramp.data[7], 1.25f);

  CTesselBuffer carry(4, true);
  ones.readCursor = ones.data + 4;  // two frames left
  // Four frames are requested but only two remain, so frames 0 and 1 are mixed and the cursor
  // stops at the source's end.
  carry.MixFromReadCursor(&ones, 2.0f, 0.0f, 4);
  EXPECT_EQ(carry.data[3], 2.0f);
  EXPECT_EQ(carry.data[4], 0.0f);  // nothing read past the source's end
  EXPECT_EQ(ones.readCursor, ones.data + 8);

  carry.Clear();
  carry.writeCursor = carry.data;
  for (int i = 0; i < 6; ++i) carry.AddFrame(1.0f, 2.0f);  // the last two find no room
  EXPECT_EQ(carry.data[7], 2.0f);
  EXPECT_EQ(carry.writeCursor, carry.data + 8);
}

TEST(Buffer, NoiseBlockIsTinyAndRealTimeOperationsDoNotAllocate) {
  float* noise = nullptr;
  void* raw = nullptr;
  ASSERT_TRUE(CTesselBuffer::CreateNoiseBuffer(32, &noise, &raw));
  ASSERT_EQ(reinterpret_cast<uintptr_t>(noise) % 16, 0u);
  float peak = 0.0f;
  for (int i = 0; i < 64; ++i) peak = std::max(peak, std::fabs(noise[i]));
  EXPECT_GT(peak, 0.0f);
  EXPECT_LE(peak, 1e-18f);
  // Both buffers are built before the counting scope opens, so their own storage isn't counted.
  CTesselSSEBuffer a(32, true), b(32, true);
  a.noiseBlock = noise;
  calder::testing::AllocationScope scope;
  a.AddNoise();
  a.AddRamped(&b, 0.5f, 0.01f);
  float g = 1.0f;
  a.MixRamped(&b, &g, 0.001f, 3);
  EXPECT_EQ(scope.Count(), 0u);
  // Source b is silent and the offset mix starts at frame 3, so a nonzero first sample can only
  // come from the noise.
  EXPECT_NE(a.data[0], 0.0f);
  CTesselBuffer::FreeNoiseBuffer(raw);
}

}  // namespace

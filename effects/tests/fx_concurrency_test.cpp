// Parameter changes from the user-interface thread while the audio thread runs Process.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "effects/base/TsFxEffect.h"

namespace {

// A second thread keeps storing gains and announcing parameter changes and resets while the test's
// own thread processes 20000 blocks. The processor derives three fields from one gain and counts
// frames in which they disagree, so a final count of zero means no half-done update was observed.
const TsFxWord kBlock[] = {TsFxWord::Float(1.0f), TsFxWord::Float(100.0f), TsFxWord::Float(1.0f)};
const TsFxParamSpec kParams[] = {
    {u"Wet/Dry Mix", u"%", kTsFxKindLinear, kTsFxDisplayFloatSlider, 0, 100, 1, 0, u"", 1,
     kTsFxValueFloat},
    {u"Gain", u"", kTsFxKindLinear, kTsFxDisplayFloatSlider, 0, 1000, 1, 0, u"", 2, kTsFxValueFloat},
};
const TsFxEffectSpec kSpec{u"Pair", TsFxGuid{}, 1, 0, kBlock, kParams, {}};

// Holds one setting as several fields that must agree whenever a frame is rendered, as filter
// coefficients must.
class PairRT : public TsFxProcessor {
 public:
  PairRT(TsFxData* d, TsFxRTMaster* m, int* status) : TsFxProcessor(d, m, 48000, 32, status) {
    Start(true, status);
  }
  std::atomic<int> torn{0};

 protected:
  void ApplyParameter(int32_t index) override {
    if (index == 0) SetLinearMix(ParamFloat(0));
    if (index != 1) return;
    const float g = TsFxClamp(ParamFloat(1), 0.0f, 1000.0f);
    a_ = g;
    b_ = 2.0f * g;
    c_ = 3.0f * g;
  }
  void Render(float* frames, int32_t n) override {
    for (int32_t i = 0; i < n; ++i) {
      // Exact comparison works because ApplyParameter forms the same float products: gain 7 must
      // appear with 14 and 21.
      if (b_ != 2.0f * a_ || c_ != 3.0f * a_) torn.fetch_add(1, std::memory_order_relaxed);
      frames[2 * i] *= a_;
      frames[2 * i + 1] *= a_;
    }
  }

 private:
  float a_ = 0.0f, b_ = 0.0f, c_ = 0.0f;
};

TEST(FxConcurrency, ChangesFromTheInterfaceThreadNeverTearAProcessorsState) {
  TsFxTableData data(kSpec);
  TsFxRTMaster master;
  int status = 0;
  PairRT rt(&data, &master, &status);
  // Checked before the thread starts, since returning with a joinable std::thread would terminate
  // the program.
  ASSERT_EQ(status, 1);
  std::atomic<bool> stop{false};
  std::thread ui([&] {
    for (int i = 0; !stop.load(std::memory_order_relaxed); i = (i + 1) % 1000) {
      data.SetParamValue(1, TsFxValue{kTsFxValueFloat, TsFxWord::Float(static_cast<float>(i))});
      rt.ParameterChanged(1);
      rt.ParameterChanged(0);
      // Resets come at 0, 97, up to 970, so 11 times per cycle of 1000 gains.
      if (i % 97 == 0) rt.Reset();
    }
  });
  // 64 floats hold 32 stereo frames, the block size given to the constructor.
  std::vector<float> frames(64, 1.0f);
  for (int block = 0; block < 20000; ++block) rt.Process(frames.data());
  stop = true;
  ui.join();
  EXPECT_EQ(rt.torn.load(), 0);
}

}  // namespace

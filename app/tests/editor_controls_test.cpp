// The page control classes: their texts, parsing, tapers and conversions, as a user typing into
// their edits and turning them sees them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "app/editor/MultiPageControls.h"
#include "app/editor/PresetPageControls.h"
#include "controls/DibCache.h"
#include "platform/window/Resources.h"

// Drives single page controls without a window and compares three views of one value: the stored
// one from GetValue, the control's own position in current_[0], and the text from FormatValue.
// Values go in by typing, stepping or a silent set, which converts stored units to a position;
// GetValue converts back. Where the two differ, as in tempo, ramp, master volume and the buttons,
// both sides are checked. The resource module is set in SetUp, before a test body constructs its
// controls. Free taper, list and meter functions are checked directly with numbers.
HINSTANCE CalderResources_kit();

namespace {

class EditorControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaultResourceModule(CalderResources_kit());
    CDibCache::SetResourceModule(CalderResources_kit());
  }
};

// FormatValue expects the control's position, not the stored value: the master slider at position
// -59 gives "-35.0".
std::u16string Text(CDibPotentiometer& c, const TesselValue& value) {
  std::u16string s;
  c.FormatValue(value, s);
  return s;
}

// A value typed into the control's linked edit, as the control stores it.
TesselValue Typed(CDibPotentiometer& c, const std::u16string& text) {
  // No edit exists here, so null stands in for it. The result is read back through GetValue, so it
  // shows parsing, clamping and the conversion to stored units together.
  c.CommitText(nullptr, text);
  return c.GetValue(0);
}

TEST_F(EditorControlsTest, TextsOfThePresetAndMixerControls) {
  CTesselPresetGlobalsCordKnob cord;
  CTesselPresetWetDrySlider wetDry;
  CTesselPresetGlobalsTransposeKnob transpose;
  CTesselPresetGlobalsControllerKnob controller;
  CTesselPresetGlobalsVolumeWheel volume;
  CTesselMultiTuneKnob tune;
  // The rows pin rounding as well as form: the cord knob drops from two decimals to one at 100,
  // the wet/dry slider rounds halves away from zero (49.5 to 50%, -0.5 to -1%), and transpose cuts
  // towards zero (-2.7 to -2).
  struct Case {
    CDibPotentiometer* control;
    TesselValue value;
    const char16_t* text;
  } cases[] = {
      {&cord, TesselValue::Float(100.0f), u"+100.0"},
      {&cord, TesselValue::Float(99.99f), u"+99.99"},
      {&cord, TesselValue::Float(-5.0f), u"-5.00"},
      {&wetDry, TesselValue::Float(49.5f), u"50%"},
      {&wetDry, TesselValue::Float(-0.5f), u"-1%"},
      {&transpose, TesselValue::Float(-2.7f), u"-2"},
      {&transpose, TesselValue::Long(0), u"+0"},
      {&tune, TesselValue::Long(37), u"+37"},
      {&controller, TesselValue::Long(-1), u"Off"},
      {&controller, TesselValue::Long(64), u"64"},
      {&volume, TesselValue::Float(-96.0f), u"-96.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(*c.control, c.value), c.text) << std::u16string(c.text).size();
  // The wheel starts at its default and shows it.
  EXPECT_EQ(Text(volume, volume.current_[0]), u"+0.0");
}

TEST_F(EditorControlsTest, TypedTextIsParsedClampedAndShownAsTheControlReadsIt) {
  CTesselPresetGlobalsControllerKnob controller;
  EXPECT_EQ(Typed(controller, u"oFF").AsLong(), -1);
  EXPECT_EQ(Text(controller, controller.current_[0]), u"Off");
  // Text without digits reads as 0, not as Off; -1 comes from the word, whatever its case.
  EXPECT_EQ(Typed(controller, u"abc").AsLong(), 0);
  // 300 is pulled down to the top of the range, 127, instead of being refused.
  EXPECT_EQ(Typed(controller, u"300").AsLong(), 127);
  EXPECT_EQ(controller.AllowedChars(), u"0123456789ofOF");

  CTesselPresetTempoKnob tempo;
  EXPECT_EQ(tempo.GetValue(0).AsFloat(), 0.0f);  // no tempo: the knob's bottom
  EXPECT_EQ(tempo.current_[0].AsFloat(), 19.0f);
  // 15 lies below the bottom position of 19, so the knob stops at 19, which is stored as 0 and
  // shown as Off.
  EXPECT_EQ(Typed(tempo, u"15").AsFloat(), 0.0f);
  EXPECT_EQ(Text(tempo, tempo.current_[0]), u"Off");
  EXPECT_EQ(tempo.current_[0].AsFloat(), 19.0f);
  EXPECT_EQ(Typed(tempo, u"120").AsFloat(), 120.0f);
  EXPECT_EQ(Text(tempo, tempo.current_[0]), u"120.00");

  CTesselMultiMasterVolumeSlider master;
  // Typed text is in stored units: -35 is kept as position -59, and formatting that position must
  // give -35.0 again.
  EXPECT_NEAR(Typed(master, u"-35").AsFloat(), -35.0f, 1e-4);
  EXPECT_NEAR(master.current_[0].AsFloat(), -59.0f, 1e-4);
  EXPECT_EQ(Text(master, master.current_[0]), u"-35.0");
}

TEST_F(EditorControlsTest, StepsFollowTheClassTable) {
  CTesselPresetGlobalsTransposeKnob transpose;
  EXPECT_EQ(transpose.StepValue(0, 1).AsLong(), 1);
  transpose.Step(nullptr, 1, true);  // Page Up
  EXPECT_EQ(transpose.GetValue(0).AsLong(), 2);
  CTesselMultiChannelVolumeSlider strip;
  EXPECT_EQ(strip.GetValue(0).AsLong(), 100);
  // The third argument selects the page step, which is 16 on this slider: 100 - 16 = 84.
  strip.Step(nullptr, -1, true);
  EXPECT_EQ(strip.GetValue(0).AsLong(), 84);
  CTesselMultiLimitReleaseKnob release;
  EXPECT_EQ(release.GetValue(0).AsLong(), 50);
  CTesselMultiTempoKnob tempo;
  EXPECT_EQ(tempo.GetValue(0).AsFloat(), 120.0f);
}

TEST_F(EditorControlsTest, RampTaperMapsPositionsToSecondsAndBack) {
  EXPECT_FLOAT_EQ(RampSecondsFromPosition(0.0f), 0.0f);
  EXPECT_NEAR(RampSecondsFromPosition(1.0f), 163.6f, 1e-3);
  // The taper is far from linear: half the travel reaches about 3.3 of the 163.6 seconds, leaving
  // fine control for short ramps.
  EXPECT_NEAR(RampSecondsFromPosition(0.5f), 3.315f, 2e-3);
  // The round trip may be off by 1e-4 up to one second and by the same share above it, so 100
  // seconds may miss by 0.01.
  for (float v = 0.0f; v <= 163.6f; v += 0.37f)
    EXPECT_NEAR(RampSecondsFromPosition(RampPositionFromSeconds(v)), v, 1e-4f * std::max(1.0f, v)) << v;
  // Stored values below the floor (a bank can hold them) sit at the bottom, never NaN.
  for (float v : {-0.07f, -1.0f, -1e9f, std::nanf("")}) EXPECT_EQ(RampPositionFromSeconds(v), 0.0f) << v;
  EXPECT_EQ(RampPositionFromSeconds(1e9f), 1.0f);

  CTesselPresetGlobalsRampKnob ramp;
  // The silent set takes seconds, while current_ holds the position from 0 to 1.
  ramp.SetValueSilently(TesselValue::Float(3.315f));
  EXPECT_NEAR(ramp.current_[0].AsFloat(), 0.5f, 1e-3);
  EXPECT_EQ(Text(ramp, ramp.current_[0]), u"3.31");
  EXPECT_NEAR(Typed(ramp, u"10").AsFloat(), 10.0f, 1e-3);
}

TEST_F(EditorControlsTest, MasterVolumeTaperBothWays) {
  // Stored values outside the scale stop at its ends, -100 at -96 and 20 at 10. Positive values
  // within it map to themselves, as 5 does, while -35 and -70 are moved to lower positions.
  const struct {
    float stored, position;
  } table[] = {{-100.0f, -96.0f}, {-70.0f, -92.0f}, {-35.0f, -59.0f}, {5.0f, 5.0f}, {20.0f, 10.0f}, {0.0f, 0.0f}};
  for (const auto& row : table) EXPECT_NEAR(MasterVolumeToPosition(row.stored), row.position, 1e-4) << row.stored;
  EXPECT_NEAR(MasterVolumeFromPosition(-81.0f), -60.0f, 1e-4);
  EXPECT_NEAR(MasterVolumeFromPosition(-92.0f), -70.0f, 1e-4);
  // The way back is clamped too: position -200 gives the floor of -96.
  EXPECT_NEAR(MasterVolumeFromPosition(-200.0f), -96.0f, 1e-4);
}

TEST_F(EditorControlsTest, AuxAndBypassButtonsConvertTheirStoredValues) {
  CTesselMultiAuxButton strip;
  // On is stored as -1 but shown as button state 1, so the conversion has to run both ways.
  strip.SetValueSilently(TesselValue::Long(-1));
  EXPECT_EQ(strip.current_[0].AsLong(), 1);
  strip.SetValueSilently(TesselValue::Long(1));
  EXPECT_EQ(strip.current_[0].AsLong(), 0);  // a stored 1 is not "on"
  // Pressing it stores -1.
  strip.SetValue(0, !strip.current_[0], false, false);
  EXPECT_EQ(strip.GetValue(0).AsLong(), -1);

  CTesselMultiSingleAuxButton single;
  // This button differs from the strip's: a value it does not know leaves it with an empty value
  // of kind 0, which GetValue passes on instead of turning it into off.
  single.SetValueSilently(TesselValue::Long(5));
  EXPECT_EQ(single.current_[0].kind, 0);  // no state
  EXPECT_EQ(single.GetValue(0).kind, 0);
  single.SetValueSilently(TesselValue::Long(-1));
  EXPECT_EQ(single.current_[0].AsLong(), 1);

  CTesselMultiBypassButton bypass;
  // The stored value says that the effect runs, the button that it is bypassed, so the two are
  // inverted; GetValue undoes the inversion.
  bypass.SetValueSilently(TesselValue::Long(1));  // the effect runs: unlit
  EXPECT_EQ(bypass.current_[0].AsLong(), 0);
  EXPECT_EQ(bypass.GetValue(0).AsLong(), 1);
}

TEST_F(EditorControlsTest, ListsOfTheFilterLockTempoAndTuningButtons) {
  CTesselMultiFilterButton filter;
  ASSERT_EQ(filter.Items().size(), 57u);
  const int* codes = MultiFilterCodes();
  const int head[] = {255, 127, 1, 0, 2, 8, 9, 16, 17, 18, 32, 33, 34, 64, 65, 66, 72, 80, 81, 96, 97, 98, 104, 108};
  for (size_t i = 0; i < std::size(head); ++i) EXPECT_EQ(codes[i], head[i]);
  // After the 24 listed codes, the other 33 run without a gap from 131 at index 24 to 163 at index
  // 56.
  for (int i = 24; i < 57; ++i) EXPECT_EQ(codes[i], 131 + i - 24);
  for (int i = 0; i < 57; ++i) {
    // The menu items must keep the order of the code table, index by index.
    EXPECT_EQ(filter.Items()[static_cast<size_t>(i)].item.value.AsLong(), codes[i]);
    EXPECT_FALSE(filter.Items()[static_cast<size_t>(i)].item.text.empty()) << i;
  }
  EXPECT_EQ(filter.Items()[0].item.text, u"- Not Set - ");

  CTesselMultiLockTempoButton lock;
  ASSERT_EQ(lock.Items().size(), 3u);
  EXPECT_EQ(lock.Items()[1].item.text, u"Off");
  EXPECT_EQ(lock.Items()[2].item.value.AsLong(), 1);

  CTesselTuningButton tuning;
  ASSERT_EQ(tuning.Items().size(), 16u);
  EXPECT_EQ(tuning.Items()[0].item.text, u"Equal Temperament");
  EXPECT_EQ(tuning.Items()[15].item.text, u"36-Tone");
}

TEST_F(EditorControlsTest, MeterReadingsAreClampedToTheirScales) {
  // A peak of zero has no finite decibel value, so the floor is returned.
  EXPECT_EQ(PeakToDecibels(0.0f, -96.0f, 0.0f), -96.0f);
  EXPECT_EQ(PeakToDecibels(1.0f, -96.0f, 0.0f), 0.0f);
  // A peak of 4 would be about +12 dB and is held at the upper limit.
  EXPECT_EQ(PeakToDecibels(4.0f, -96.0f, 0.0f), 0.0f);
  EXPECT_NEAR(PeakToDecibels(0.5f, -96.0f, 0.0f), -6.0206f, 1e-3);
  // Reduction is counted as a positive number: a gain of 0.5 is about 6.02 dB, and a gain of 0
  // gives the full 24.
  EXPECT_NEAR(GainReductionDecibels(0.5f, 24.0f), 6.0206f, 1e-3);
  EXPECT_EQ(GainReductionDecibels(1.0f, 24.0f), 0.0f);
  EXPECT_EQ(GainReductionDecibels(0.0f, 24.0f), 24.0f);
  CTesselMultiVuMeter vu(0, nullptr);
  EXPECT_FLOAT_EQ(vu.ScaleFraction(0.5f), 0.0625f);
}

}  // namespace

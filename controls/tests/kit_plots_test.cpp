// The program's display controls: curve graphs drawn from the engine's own tables, the item dialog
// button, the filter plot over a real engine, and the program combo under remote control.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "KitTestSupport.h"
#include "controls/KitSkinIds.h"
#include "controls/TesselCombo.h"
#include "controls/TesselPlots.h"
#include "engine/TesselEngine.h"
#include "engine/TesselMidi.h"
#include "engine/TesselVoiceExecution.h"
#include "model/TesselPlatform.h"

using namespace kittest;

namespace {

class PlotsTest : public KitTest {
 protected:
  Parent parent{500, 300};
};

TEST_F(PlotsTest, CurveControlsShowTheEnginesCurvesClampedToTheirCount) {
  CTesselVelocityCurveControl velocity;
  CTesselVolumeCurveControl volume;
  ASSERT_TRUE(velocity.Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{10, 10, 140, 110}, &parent, 20));
  ASSERT_TRUE(volume.Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{150, 10, 280, 110}, &parent, 21));
  struct Case {
    CTesselCurveControl* control;
    int index;
    const uint8_t* expected;
  };
  const Case cases[] = {
      {&velocity, 30, kTesselVelocityCurves[23]}, {&velocity, -1, kTesselVelocityCurves[0]},
      {&velocity, 13, kTesselVelocityCurves[13]}, {&volume, 5, TesselVolumeCurveBytes(2)},
      {&volume, -4, TesselVolumeCurveBytes(0)},
  };
  for (const Case& c : cases) {
    c.control->SelectCurve(c.index);
    EXPECT_EQ(c.control->Curve(), c.expected) << c.index;  // the engine's table itself, not a copy
  }
  // The volume curves are sampled from the engine's curve function: identity, 1 - (1 - v)^2, and
  // the controller log table.
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(TesselVolumeCurveBytes(0)[i], i);
    EXPECT_EQ(TesselVolumeCurveBytes(1)[i], std::lround(127.0 * TesselVolumeCurve(1, i / 127.0f)));
  }
  EXPECT_EQ(TesselVolumeCurveBytes(1)[127], 127);
  EXPECT_EQ(TesselVolumeCurveBytes(2)[0], 0);
  // Painting draws the selected curve: 128 points inside the client rectangle shrunk by 2.
  velocity.SelectCurve(0);
  velocity.UpdateWindow();
  Pump();
  ASSERT_EQ(velocity.Artist()->PointCount(), 128);
  const Gdiplus::PointF* p = velocity.Artist()->Points();
  EXPECT_GE(p[0].X, 2.0f);
  EXPECT_LE(p[127].X, 128.0f);
  EXPECT_GT(p[0].Y, p[127].Y);  // rising
}

// A dialog button over three items.
class ItemButton : public CTesselDialogButton {
 public:
  ItemButton() : CTesselDialogButton(kitskin::kDialogButton, kitskin::kButtonMask, 1) {
    AddItem(TesselValue::Long(10), u"Ten");
    AddItem(TesselValue::Long(20), u"Twenty");
    AddItem(TesselValue::Long(30), u"Thirty");
  }
  DibValueDialog* MakeDialog() override { return nullptr; }
};

TEST_F(PlotsTest, DialogButtonShowsAndStepsThroughItsItems) {
  ItemButton button;
  CDibButtonTextDisplay display(kitskin::kTextDisplay, 0xFFDCE0E8u);
  ASSERT_TRUE(button.Create(WS_VISIBLE | WS_TABSTOP, POINT{130, 10}, &parent, 30));
  ASSERT_TRUE(display.Create(WS_VISIBLE, POINT{10, 10}, &parent, 31));
  button.SetValueSilently(TesselValue::Long(25));  // matches no item
  PairButtonDisplay(&button, &display);
  EXPECT_EQ(display.GetWindowText(), u"");
  // Keys: {key, value after}. With no current item Right picks the first and Left the last.
  struct Step {
    int key;
    int32_t value;
  };
  const Step steps[] = {{VK_RIGHT, 10}, {VK_LEFT, 10}, {VK_DOWN, 20}, {VK_END, 30}, {VK_RIGHT, 30},
                        {VK_HOME, 10},  {VK_NEXT, 30}, {VK_UP, 20},   {'A', 20}};
  for (const Step& s : steps) {
    button.SendMessage(WM_KEYDOWN, static_cast<WPARAM>(s.key), 0);
    EXPECT_EQ(button.GetValue(0).AsLong(), s.value) << s.key;
  }
  EXPECT_EQ(display.GetWindowText(), u"Twenty");
  button.SetValueSilently(TesselValue::Long(99));
  button.SendMessage(WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(button.GetValue(0).AsLong(), 30);
  EXPECT_EQ(button.SendMessage(WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);

  // An external list replaces the own one for display, keys and the focus default.
  TesselDialogItemList other{{TesselValue::Long(7), u"Seven"}, {TesselValue::Long(8), u"Eight"}};
  button.UseItemList(&other);
  button.SetValueSilently(TesselValue::Long(30));
  EXPECT_EQ(display.GetWindowText(), u"");
  button.SendMessage(WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(button.GetValue(0).AsLong(), 7);
  EXPECT_EQ(display.GetWindowText(), u"Seven");
  button.SetFocus();
  EXPECT_EQ(button.default_[0].AsLong(), 7);

  // Alt+click on the display resets to the default; a plain click runs no dialog and keeps it.
  button.SetValueSilently(TesselValue::Long(8));
  Click(display.m_hWnd);
  EXPECT_EQ(button.GetValue(0).AsLong(), 8);
  AltClick(display.m_hWnd, 60, 12);  // away from the first click (no double click)
  EXPECT_EQ(button.GetValue(0).AsLong(), 7);
  // The forced state shows no text.
  button.force_ = true;
  button.ShowSelection();
  EXPECT_EQ(display.GetWindowText(), u"");
}

// The current engine of a test instrument.
class EngineSource : public FilterResponseSource {
 public:
  explicit EngineSource(CTesselEngine* engine) : engine_(engine) {}
  const CTesselExecution* CurrentExecution() const override { return engine_ ? engine_->GetExecution() : nullptr; }
  CTesselEngine* engine_;
};

TEST_F(PlotsTest, FilterPlotDrawsTheEnginesResponseOfItsOwnSettings) {
  if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
  CTesselEngine engine(48000, 64, 16, &MakeTesselVoiceExecution);
  CTesselFilterPlot plot(kitskin::kPlotPanel);
  ASSERT_TRUE(plot.Create(WS_VISIBLE, POINT{10, 150}, &parent, 40));
  const ValueLinkKey keys[3] = {{553, 0}, {83, 0}, {-1, -1}};
  for (int i = 0; i < 3; ++i) plot.keys_[i] = keys[i];

  // Without an engine the response is flat and stays due.
  plot.UpdateResponse();
  for (int i = 0; i < CTesselFilterPlot::kTableSize; i += 97) EXPECT_EQ(plot.Table()[i], 0.0f);
  EXPECT_TRUE(plot.Dirty());

  // Values reach the filter under their keys' ids; an unbound value under 0xFFFF, which changes
  // nothing.
  plot.SetValue(0, TesselValue::Long(1), true, false);  // a 2-pole low-pass
  plot.SetValue(1, TesselValue::Float(0.3f), true, false);
  const CTesselFilter before = *plot.Filter();
  plot.SetValue(2, TesselValue::Long(5), true, false);
  plot.SetValue(77, TesselValue::Long(5), true, false);
  EXPECT_EQ(plot.Filter()->type, 1);
  EXPECT_FLOAT_EQ(plot.Filter()->frequency, 0.3f);
  EXPECT_EQ(std::memcmp(&before.morph, &plot.Filter()->morph, sizeof before.morph), 0);
  EXPECT_EQ(plot.GetValue(0).AsLong(), 1);

  EngineSource source(&engine);
  plot.SetSource(&source);
  plot.UpdateResponse();
  EXPECT_FALSE(plot.Dirty());
  // Each entry is the largest of four points of the engine's response, sign kept.
  std::vector<float> hz(8000), db(8000);
  engine.GetExecution()->ComputeFilterResponse(-1, *plot.Filter(), 8000, hz.data(), db.data());
  for (int i : {0, 1, 1000, 1999}) {
    float best = db[4 * i];
    for (int k = 1; k < 4; ++k)
      if (std::fabs(db[4 * i + k]) > std::fabs(best)) best = db[4 * i + k];
    EXPECT_EQ(plot.Table()[i], best) << i;
  }
  EXPECT_NEAR(plot.Table()[0], 0.0f, 1.0f);
  EXPECT_LT(plot.Table()[1999], -20.0f);  // a low-pass cuts the highs

  // A change makes it due again; painting recomputes it.
  plot.SetValue(1, TesselValue::Float(0.6f), true, false);
  EXPECT_TRUE(plot.Dirty());
  plot.UpdateWindow();
  Pump();
  EXPECT_FALSE(plot.Dirty());
  EXPECT_EQ(plot.Artist()->PointCount(), CTesselFilterPlot::kTableSize);
  // Without settings nothing reaches a filter and the plot still repaints.
  plot.SetFilter(nullptr);
  plot.SetValue(1, TesselValue::Float(0.1f), true, false);
  plot.UpdateResponse();
  EXPECT_EQ(plot.Table()[1999], 0.0f);
}

TEST(FilterSettings, ParameterIdsSetTheirFields) {
  CTesselFilter f;
  f.SetParameter(83, TesselValue::Float(0.25f));
  f.SetParameter(84, TesselValue::Float(3.0f));  // gain clamps to 1
  f.SetParameter(85, TesselValue::Long(-5));
  f.SetParameter(92, TesselValue::Long(64));
  f.SetParameter(553, TesselValue::Long(104));
  // Section 2 (ids 390..394): low gain, low frequency, high gain, high frequency, type.
  f.SetParameter(390, TesselValue::Long(11));
  f.SetParameter(391, TesselValue::Long(22));
  f.SetParameter(392, TesselValue::Long(33));
  f.SetParameter(393, TesselValue::Long(44));
  f.SetParameter(394, TesselValue::Long(9));  // type above 4 -> 4
  f.SetParameter(409, TesselValue::Long(-3));  // section 6 type below 0 -> 0
  f.SetParameter(0xFFFF, TesselValue::Long(1));
  EXPECT_FLOAT_EQ(f.frequency, 0.25f);
  EXPECT_FLOAT_EQ(f.gain, 1.0f);
  EXPECT_EQ(static_cast<int8_t>(f.morph[0]), -5);
  EXPECT_EQ(f.morph[7], 64);
  EXPECT_EQ(f.type, 104);
  const uint8_t section[6] = {4, 22, 11, 44, 33, 0};
  EXPECT_EQ(std::memcmp(f.sections[2], section, 6), 0);
  EXPECT_EQ(f.sections[5][0], 0);
}

TEST_F(PlotsTest, ProgramComboPicksItemsByDataEntry) {
  DibComboSkin skin;
  skin.comboBitmap = kitskin::kComboFace;
  skin.listBitmap = kitskin::kComboList;
  skin.buttonBitmap = kitskin::kComboButton;
  CTesselCombo combo(skin);
  ASSERT_TRUE(combo.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 220}, &parent, 50));
  for (int i = 0; i < 5; ++i) combo.AddItem(u"Item", TesselValue::Long(100 + i));
  MidiInterface& remote = combo;
  struct Case {
    uint8_t data;
    int item;
  };
  for (const Case c : {Case{0, 0}, Case{32, 1}, Case{127, 4}, Case{79, 2}}) {
    parent.notes.clear();
    EXPECT_FALSE(remote.HandleMidi(MidiShortMessage{0xB3, 6, c.data}));
    EXPECT_EQ(combo.GetCurSel(), c.item) << int(c.data);
    EXPECT_EQ(combo.GetValue(0).AsLong(), 100 + c.item);
  }
  // The same item again sends nothing; a new one its selection change.
  parent.notes.clear();
  remote.HandleMidi(MidiShortMessage{0xB0, 6, 79});
  EXPECT_TRUE(parent.notes.empty());
  remote.HandleMidi(MidiShortMessage{0xB0, 6, 0});
  EXPECT_EQ(parent.Codes(false), (std::vector<WORD>{NotifySelChange}));
  // Increment and decrement are consumed; other messages are not.
  EXPECT_TRUE(remote.HandleMidi(MidiShortMessage{0xB0, 96, 0}));
  EXPECT_FALSE(remote.HandleMidi(MidiShortMessage{0x90, 60, 100}));
  remote.BeginEdit();
  remote.EndEdit();
}

}  // namespace

// The effect parameter panel: scrolling and painting rows, the slider's text and logarithmic
// taper, the trigger's timing, and a panel for every effect library (loaded as the host loads it)
// laid out and bound to the effect's parameters.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KitTestSupport.h"
#include "controls/EffectPanelBinding.h"
#include "controls/MidiRemote.h"
#include "controls/TesselTvControl.h"
#include "controls/TvSkinIds.h"
#include "model/TesselEffect.h"

using namespace kittest;

namespace {

// A parent that hands the panel's value notifications to the binding, as an editor page does.
class Page : public Parent {
 public:
  Page() : Parent(600, 400) {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == RWM_VALUE_NOTIFY) {
      notes.push_back({true, LOWORD(wParam), HIWORD(wParam)});
      return binding.OnValueNotify(wParam, lParam) ? 1 : 0;
    }
    return Parent::WindowProc(message, wParam, lParam);
  }
  TesselEffectPanelBinding binding;
};

class EffectPanelTest : public KitTest {
 protected:
  Page page;
};

TvSliderParameter Slider(float minimum, float maximum, int logarithmic = 0) {
  return TvSliderParameter{u"Level", u"dB", u"How loud", minimum, maximum, minimum, 0.5f, logarithmic};
}

RECT ChildRect(CWnd* parent, CWnd* child) {
  RECT r;
  child->GetWindowRect(&r);
  parent->ScreenToClient(&r);
  return r;
}

TEST_F(EffectPanelTest, RowsScrollInPagesOfWhatFits) {
  CTesselMultiTv panel;
  ASSERT_TRUE(panel.Create(WS_VISIBLE, POINT{10, 10}, &page, 60));
  ASSERT_EQ(panel.RowHeight(), tvskin::kRowHeight);
  const int visible = (tvskin::kPanelHeight - 2) / tvskin::kRowHeight;  // 6
  ASSERT_EQ(panel.VisibleRows(), visible);
  for (int i = 0; i < 10; ++i) {
    if (i % 3 == 1) panel.AddListParameter(TvListParameter{u"Mode", u"", 1, {0, 1, 2}, {u"A", u"B", u"C"}});
    else if (i % 3 == 2) panel.AddTriggerParameter(TvTriggerParameter{u"Tap", u"Sets the tempo"});
    else panel.AddSliderParameter(Slider(0.0f, 10.0f));
  }
  CDibScrollbar& bar = panel.ScrollBar();
  EXPECT_EQ(TesselValueToInt(bar.maximum_[0]), 10 - visible);
  EXPECT_EQ(bar.Page(), visible);
  EXPECT_EQ(bar.Value(), 0);
  // The scroll bar runs down the right edge.
  const RECT barRect = ChildRect(&panel, &bar);
  EXPECT_EQ(barRect.right, tvskin::kMasterRowWidth + 2 + tvskin::kScrollWidth);
  EXPECT_EQ(barRect.bottom, tvskin::kPanelHeight);

  // Scrolling to 3 shows rows 3 to 8 at offsets 0 to 150; the others hide.
  bar.SetValue(0, TesselValue::Long(3), true, false);
  EXPECT_EQ(panel.FirstRow(), 3);
  for (int i = 0; i < 10; ++i) {
    TvParameterRow& row = panel.Row(i);
    const bool shown = i >= 3 && i < 3 + visible;
    EXPECT_EQ(row.name->IsWindowVisible() != FALSE, shown) << i;
    if (!shown) continue;
    const RECT name = ChildRect(&panel, row.name.get());
    EXPECT_EQ(name.left, 4 + 1);
    EXPECT_EQ(name.top, 2 + 1 + (i - 3) * tvskin::kRowHeight);
  }
  // Hit rows and the tooltip text of the hovered one; nothing below the last row.
  EXPECT_EQ(panel.HitRow(POINT{20, 1 + 2 * tvskin::kRowHeight}), 5);
  panel.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(20, 1 + 2 * tvskin::kRowHeight + 5));
  EXPECT_EQ(panel.HoverRow(), 5);
  EXPECT_EQ(panel.HoverText(), u"Sets the tempo");
  NMTTDISPINFOW info{};
  info.hdr.code = TTN_NEEDTEXTW;
  panel.SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(std::u16string(info.lpszText), u"Sets the tempo");
  bar.SetValue(0, TesselValue::Long(4), true, false);
  panel.SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(20, tvskin::kPanelHeight - 1));
  EXPECT_EQ(panel.HitRow(POINT{20, tvskin::kPanelHeight - 1}), -1);  // below row 9
  panel.SendMessage(WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(std::u16string(info.lpszText), u"");

  // Rows paint their skin third by kind: a pixel of the list row's amber mark, the trigger row's
  // violet one (rows 4 and 5 at the top after scrolling to 4).
  panel.UpdateWindow();
  Pump();
  const COLORREF listMark = PixelOf(panel.m_hWnd, 1 + 1, 1 + 6);
  const COLORREF triggerMark = PixelOf(panel.m_hWnd, 1 + 1, 1 + tvskin::kRowHeight + 6);
  EXPECT_GT(GetRValue(listMark), GetBValue(listMark) + 60);
  EXPECT_GT(GetBValue(triggerMark), GetGValue(triggerMark) + 60);

  // Adding a row returns to the top; removing all empties the range.
  panel.AddSliderParameter(Slider(0.0f, 1.0f));
  EXPECT_EQ(panel.FirstRow(), 0);
  EXPECT_EQ(bar.Value(), 0);
  panel.RemoveAllParameters();
  EXPECT_EQ(panel.RowCount(), 0);
  EXPECT_EQ(TesselValueToInt(bar.maximum_[0]), 0);
  EXPECT_EQ(panel.HoverRow(), -1);
}

TEST_F(EffectPanelTest, SliderTextFitsSixCharacters) {
  CTesselPresetTv panel;
  ASSERT_TRUE(panel.Create(WS_VISIBLE, POINT{10, 10}, &page, 61));
  panel.AddSliderParameter(Slider(-12.0f, 12.0f));
  panel.AddSliderParameter(Slider(0.0f, 2000.0f));
  panel.AddSliderParameter(Slider(0.0f, 20000.0f));
  CTesselTvSlider& bipolar = *panel.Row(0).slider;
  CTesselTvSlider& wide = *panel.Row(1).slider;
  struct Case {
    CTesselTvSlider* slider;
    float value;
    std::u16string text;
  };
  const Case cases[] = {{&bipolar, 3.5f, u"+3.50"},   {&bipolar, -12.0f, u"-12.00"}, {&wide, 99.999f, u"100.00"},
                        {&wide, 1234.5f, u"1234.5"},  {&wide, 0.0f, u"0.00"},
                        {panel.Row(2).slider.get(), 12345.6f, u"12345"}};
  for (const Case& c : cases) {
    std::u16string text;
    c.slider->FormatValue(TesselValue::Float(c.value), text);
    EXPECT_EQ(text, c.text) << c.value;
  }
  EXPECT_EQ(bipolar.AllowedChars(), u"+-.0123456789");
  EXPECT_EQ(wide.AllowedChars(), u".0123456789");
  // The linked edit shows the value and commits typed text.
  CDibLinkedEdit& edit = *panel.Row(0).edit;
  bipolar.SetValueSilently(TesselValue::Float(3.5f));
  EXPECT_EQ(edit.GetWindowText(), u"+3.50");
  bipolar.CommitText(&edit, u"-4.25");
  EXPECT_FLOAT_EQ(bipolar.GetValue(0).AsFloat(), -4.25f);
  // The row's controls sit at the preset layout's places.
  EXPECT_EQ(ChildRect(&panel, &edit).left, 149 + 1);
  EXPECT_EQ(ChildRect(&panel, panel.Row(0).units.get()).left, 177 + 1);
}

TEST_F(EffectPanelTest, LogarithmicSliderTapersItsTravel) {
  CTesselMultiTv panel;
  ASSERT_TRUE(panel.Create(WS_VISIBLE, POINT{10, 10}, &page, 62));
  panel.AddSliderParameter(Slider(0.0f, 10.0f, 1));
  CTesselTvSlider& s = *panel.Row(0).slider;
  EXPECT_FALSE(s.Linear());
  EXPECT_FLOAT_EQ(s.LogLow(), 0.05f);
  EXPECT_FLOAT_EQ(s.LogHigh(), 10.05f);
  EXPECT_FLOAT_EQ(s.stepSize_, 0.01f);
  struct Case {
    float position;
    float value;
  };
  for (const Case c : {Case{0.0f, 0.0f}, Case{1.0f, 10.0f}, Case{0.5f, 0.05f * std::sqrt(201.0f) - 0.05f}}) {
    s.SetValue(0, TesselValue::Float(c.position), false, false);
    EXPECT_NEAR(s.GetValue(0).AsFloat(), c.value, 1e-4f) << c.position;
    // And back: a value stored from the model lands at its position.
    s.SetValueSilently(TesselValue::Float(c.value));
    EXPECT_NEAR(s.current_[0].AsFloat(), c.position, 1e-4f);
  }
  // A range ending at or below 0 has no taper: it stays linear.
  panel.AddSliderParameter(Slider(-10.0f, 0.0f, 1));
  EXPECT_TRUE(panel.Row(1).slider->Linear());
  // The default is the middle of the travel.
  EXPECT_FLOAT_EQ(s.default_[0].AsFloat(), 0.5f);
  // Data Entry moves across the travel, the top reaching the maximum (not the taper of 1.0).
  s.HandleMidi(MidiShortMessage{0xB0, 6, 127});
  EXPECT_NEAR(s.GetValue(0).AsFloat(), 10.0f, 1e-4f);
  s.HandleMidi(MidiShortMessage{0xB0, 6, 0});
  EXPECT_NEAR(s.GetValue(0).AsFloat(), 0.0f, 1e-4f);
  // Increment steps the position by 0.01 and is consumed; the text shows the value.
  EXPECT_TRUE(s.HandleMidi(MidiShortMessage{0xB0, 96, 0}));
  EXPECT_NEAR(s.current_[0].AsFloat(), 0.01f, 1e-6f);
  std::u16string text;
  s.FormatValue(TesselValue::Float(1.0f), text);
  EXPECT_EQ(text, u"10.00");
  // Remote editing brackets its changes in one begin and one end, forwarded by the panel.
  s.keys_[0] = ValueLinkKey{902, 0};
  page.notes.clear();
  s.BeginEdit();
  s.HandleMidi(MidiShortMessage{0xB0, 6, 64});
  s.EndEdit();
  s.EndEdit();
  std::vector<WORD> codes = page.Codes(true);
  EXPECT_EQ(codes, (std::vector<WORD>{NotifyBeginEdit, NotifyChanged, NotifyEndEdit}));
}

TEST_F(EffectPanelTest, TriggerReturnsToZeroOnReleaseOrAfterItsTime) {
  ManualWindowClock clock;
  SetWindowClock(&clock);
  clock.Set(1000);
  auto run = [&](int ms) {
    for (int i = 0; i < ms; ++i) {
      clock.Advance(1);
      Pump();
    }
  };
  CTesselMultiTv panel;
  ASSERT_TRUE(panel.Create(WS_VISIBLE, POINT{10, 10}, &page, 63));
  panel.AddTriggerParameter(TvTriggerParameter{u"Tap", u""});
  CTvTriggerButton& trigger = *panel.Row(0).trigger;
  const RECT r = ChildRect(&panel, &trigger);
  EXPECT_EQ(r.left, 1 + 1);
  EXPECT_EQ(r.top, 13 + 1);
  // Released early: 1, then 0 at the release.
  Press(trigger.m_hWnd, 5, 5);
  EXPECT_EQ(trigger.GetValue(0).AsLong(), 1);
  EXPECT_TRUE(trigger.IsPressed());
  run(50);
  EXPECT_EQ(trigger.GetValue(0).AsLong(), 1);
  Release(trigger.m_hWnd, 5, 5);
  EXPECT_EQ(trigger.GetValue(0).AsLong(), 0);
  EXPECT_FALSE(trigger.IsPressed());
  // Held: back to 0 after 100 ms while the button is still down; the release changes nothing.
  Press(trigger.m_hWnd, 5, 5);
  run(99);
  EXPECT_EQ(trigger.GetValue(0).AsLong(), 1);
  run(1);
  EXPECT_EQ(trigger.GetValue(0).AsLong(), 0);
  EXPECT_NE(::GetCapture(), trigger.m_hWnd);
  Release(trigger.m_hWnd, 5, 5);
  EXPECT_EQ(trigger.GetValue(0).AsLong(), 0);
  SetWindowClock(nullptr);
}

// ---- every effect library ----

std::vector<std::string> LibraryNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(CALDER_KIT_FX_DIR, ec))
    if (e.path().extension() == ".so") names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(EffectPanelTest, EveryLibraryGetsAPanelBoundToItsParameters) {
  const std::vector<std::string> libraries = LibraryNames();
  ASSERT_EQ(libraries.size(), 23u);
  const int firstId = 902;  // preset effect A: parameter 0 (wet/dry) is id 902
  for (const std::string& path : libraries) {
    SCOPED_TRACE(path);
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto factory = reinterpret_cast<TsFxDataFactoryFn>(dlsym(handle, "DataFactory"));
    ASSERT_NE(factory, nullptr);
    {
      CTesselEffect effect(factory());
      ASSERT_NE(effect.Data(), nullptr);
      int32_t count = 0;
      effect.Data()->GetParamCount(&count);
      ASSERT_GT(count, 0);
      for (int layout = 0; layout < 2; ++layout) {
        std::unique_ptr<CTesselTvControl> panel;
        if (layout == 0) panel = std::make_unique<CTesselMultiTv>();
        else panel = std::make_unique<CTesselPresetTv>();
        ASSERT_TRUE(panel->Create(WS_VISIBLE, POINT{10, 10}, &page, 70));
        const TvPanelLayout& l = panel->Layout();
        page.binding.Attach(panel.get(), &effect, firstId, 0);
        ASSERT_EQ(panel->RowCount(), count);
        RECT client;
        panel->GetClientRect(&client);
        const int rowsRight = client.right - panel->ScrollBar().GetFrameSize().cx;
        for (int i = 0; i < count; ++i) {
          SCOPED_TRACE(i);
          TvParameterRow& row = panel->Row(i);
          const TvRowDescription d = DescribeEffectParameter(effect.Data(), i);
          // The row's controls follow the parameter's kind.
          EXPECT_EQ(row.slider != nullptr, d.kind == 2);
          EXPECT_EQ(row.edit != nullptr, d.kind == 2);
          EXPECT_EQ(row.units != nullptr, d.kind == 2);
          EXPECT_EQ(row.list != nullptr, d.kind == 1);
          EXPECT_EQ(row.trigger != nullptr, d.kind == 0);
          ASSERT_NE(row.name, nullptr);
          EXPECT_EQ(row.name->GetWindowText(), d.kind == 2 ? d.slider.name : (d.kind == 1 ? d.list.name : d.trigger.name));
          if (d.kind == 1) {
            EXPECT_EQ(row.list->GetItemCount(), static_cast<int>(d.list.itemNames.size()));
          }
          // Every control of a shown row lies at its place inside the row, left of the scroll bar.
          const bool shown = i < panel->VisibleRows();
          const int top = 1 + i * panel->RowHeight();
          for (CWnd* c : {static_cast<CWnd*>(row.name.get()), static_cast<CWnd*>(row.slider.get()),
                          static_cast<CWnd*>(row.edit.get()), static_cast<CWnd*>(row.units.get()),
                          static_cast<CWnd*>(row.list.get()), static_cast<CWnd*>(row.trigger.get())}) {
            if (!c) continue;
            EXPECT_EQ(c->IsWindowVisible() != FALSE, shown);
            if (!shown) continue;
            const RECT r = ChildRect(panel.get(), c);
            EXPECT_GE(r.left, 1);
            EXPECT_LE(r.right, rowsRight);
            EXPECT_GE(r.top, top);
            EXPECT_LE(r.bottom, top + panel->RowHeight());
          }
          if (shown && row.slider) {
            const RECT r = ChildRect(panel.get(), row.slider.get());
            EXPECT_EQ(r.left, l.sliderPos.x + 1);
            EXPECT_EQ(r.top, top + l.sliderPos.y);
          }
          // Bound to the parameter's id, showing the effect's value.
          ValuedControl* control = page.binding.ControlOf(i);
          ASSERT_NE(control, nullptr);
          EXPECT_EQ(control->keys_[0].parameter, firstId + i);
          TesselValue stored;
          effect.AccessParameter(0, i, stored);
          EXPECT_NEAR(control->GetValue(0).AsDouble(), stored.AsDouble(), 1e-3 * (1.0 + std::fabs(stored.AsDouble())));
        }
        // The first slider moved to the top of its travel writes its maximum into the effect; the
        // first list's last item likewise.
        for (int i = 0; i < count; ++i) {
          TvParameterRow& row = panel->Row(i);
          if (row.slider) {
            row.slider->SetValue(0, row.slider->maximum_[0], true, true);
            TesselValue stored;
            effect.AccessParameter(0, i, stored);
            const TvRowDescription d = DescribeEffectParameter(effect.Data(), i);
            EXPECT_NEAR(stored.AsDouble(), d.slider.maximum, 1e-3 * (1.0 + std::fabs(d.slider.maximum)));
            break;
          }
        }
        for (int i = 0; i < count; ++i) {
          TvParameterRow& row = panel->Row(i);
          if (row.list && row.list->GetItemCount() > 1) {
            const int last = row.list->GetItemCount() - 1;
            row.list->SetCurSel(last, true);
            TesselValue stored;
            effect.AccessParameter(0, i, stored);
            EXPECT_EQ(stored.AsLong(), last);
            break;
          }
        }
        page.binding.Detach();
        EXPECT_EQ(panel->RowCount(), 0);
      }
    }
    dlclose(handle);
  }
}

}  // namespace

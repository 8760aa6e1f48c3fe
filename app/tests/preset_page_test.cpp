// The preset page on a real instrument's preset: section names and the cord pages of templates,
// the effect columns built from the effects' descriptors, the cord destinations of the effects,
// Capture MIDI Controllers, controller labels and the key window.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EditorTestSupport.h"
#include "app/editor/TesselPresetGlobalsView.h"
#include "browser/EditorViewStates.h"
#include "browser/TesselMemoryBridges.h"
#include "controls/RegisteredMessages.h"
#include "engine/TesselMidi.h"
#include "hub/K8ParameterCommands.h"
#include "hub/TesselNode.h"
#include "hub/TesselParamTemplate.h"
#include "hub/TesselTemplateStore.h"
#include "model/TesselEffect.h"
#include "model/TesselEffectCreator.h"
#include "model/TesselPreset.h"

using namespace edtest;

namespace {

// Fixture with a renderer in every test, so effects put on a preset can come in. The page is
// created without a preset, and a test chooses one by its index in the demo bank through
// AttachPreset().
class PresetPageTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    effects_ = std::make_unique<Effects>();
    instrument_ = std::make_unique<Instrument>(folder_);
    ASSERT_TRUE(instrument_->loaded);
    renderer_ = std::make_unique<Renderer>(Hub().GetEngine());
    page_ = std::make_unique<CTesselPresetGlobalsView>();
    page_->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 694, 572}, &host_, 1);
  }
  // The page and the renderer go before the instrument whose nodes and engine they use, in the
  // reverse order of SetUp.
  void TearDown() override {
    page_.reset();
    renderer_.reset();
    instrument_.reset();
    effects_.reset();
    EditorTest::TearDown();
  }
  TesselNexus& Hub() { return *instrument_->hub; }
  CTesselPresetGlobalsView& Page() { return *page_; }
  TesselNode* PresetNode(int index) {
    TesselNode* folder = instrument_->InstrumentNode()->FindChildByKind(TesselNode::kKindMemoryPresets);
    // The folder creates its children on demand, so it is populated before the search. Without
    // this a preset's node might not be found yet.
    folder->EnsurePopulated();
    return folder->FindChildByIndex(static_cast<uint16_t>(index));
  }
  // The ASSERT leaves this helper only, not the calling test, which would carry on with a page
  // that has no new preset. Without a state the page opens on its defaults.
  void AttachPreset(int index, PresetViewState* state = nullptr) {
    TesselNode* node = PresetNode(index);
    ASSERT_NE(node, nullptr);
    page_->AttachPreset(nullptr, node, state);
  }
  // Takes the preset's index as it is, with no offset, and reads the value back from the hub and
  // not from a control.
  TesselValue Read(int preset, int id) {
    TesselParameterRecord r;
    r.id = id;
    Hub().Submit(new K8GetPresetParametersCommand(&Hub(), preset, 1, &r), false);
    return r.value;
  }

  Host host_;
  std::unique_ptr<Effects> effects_;
  std::unique_ptr<Instrument> instrument_;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<CTesselPresetGlobalsView> page_;
};

TEST_F(PresetPageTest, SectionNamesAndCordTemplatesLandOnTheShownPage) {
  AttachPreset(0);
  CTesselPresetGlobalsView& page = Page();
  std::u16string name;
  // Section 6 is the cords, 7 the effects and -1 the whole preset. The names of 6 and 7 depend on
  // the page or tab being shown, so they are asked for again after each switch.
  page.GetSectionName(6, name);
  EXPECT_EQ(name, u"Preset Cords 01 - 01");
  page.ShowCordPage(1);
  page.GetSectionName(6, name);
  EXPECT_EQ(name, u"Preset Cords 09 - 09");
  EXPECT_EQ(page.CordNumbers().GetState(), 1);
  // A page holds eight cords, so page 1 starts at control 8 and control 0 is hidden.
  EXPECT_FALSE(page.CordControls(0).amount->IsWindowVisible());
  EXPECT_TRUE(page.CordControls(8).amount->IsWindowVisible());
  page.ShowEffectTab(1);
  page.GetSectionName(7, name);
  EXPECT_EQ(name, u"Effects B") << "with the space the template store expects";
  page.GetSectionName(-1, name);
  EXPECT_EQ(name, u"Preset");

  // A cords template saved on the second page (cords 9-16) and applied on the first lands on
  // cords 1-8.
  const ValueLinkKey key = MakeParameterKey(690 + 3 * 8, 0, 0);  // cord 9's amount
  const TesselValue amount = TesselValue::Float(37.5f);
  page.ApplyValues(&key, &amount, 1, NotifyClicked, nullptr);
  ASSERT_TRUE(page.SaveSectionTemplateAs(6, u"Cord nine"));
  page.ShowCordPage(0);
  EditorTemplateNames().clear();
  ListTemplates(u"Preset Cords", EditorTemplateNames());
  page.ApplySectionTemplate(0, 6);
  EXPECT_FLOAT_EQ(Read(0, 690).AsFloat(), 37.5f) << "cord 1's amount";
}

TEST_F(PresetPageTest, EffectColumnsFollowTheEffectsDescriptors) {
  AttachPreset(3);  // Pluck Echo: a delay on slot A
  CTesselPresetGlobalsView& page = Page();
  CTesselPreset* preset = Hub().GetBank()->presets->At(3);
  TsFxData* data = preset->effects[0]->Data();
  TsFxInfo info{};
  data->GetInfo(&info);
  int32_t count = 0;
  data->GetParamCount(&count);
  CTesselPresetGlobalsView::EffectColumn& a = page.Column(0);
  ASSERT_TRUE(info.hasKnobParam);
  EXPECT_EQ(a.wetDryIndex, info.knobParamIndex);
  // Slot A's parameters start at id 902, so the wet/dry slider is found at 902 plus its index in
  // the descriptor.
  EXPECT_EQ(KeyParameterId(a.wetDry->keys_[0]), 902 + info.knobParamIndex);
  EXPECT_NEAR(a.wetDry->GetValue(0).AsFloat(), 35.0f, 1e-3);
  EXPECT_EQ(a.panel->RowCount(), count - 1);
  for (int r = 0; r < a.panel->RowCount(); ++r) {
    // Row and parameter numbers drift apart because the wet/dry has no row: if it is parameter 0,
    // row 0 shows parameter 1. The column keeps the mapping in rowParameters.
    const int p = a.rowParameters[static_cast<size_t>(r)];
    EXPECT_NE(p, info.knobParamIndex);
    TsFxParamInfo d{};
    data->GetParamInfo(p, &d);
    TvParameterRow& row = a.panel->Row(r);
    if (d.display == kTsFxDisplayFloatSlider) {
      ASSERT_TRUE(row.slider) << p;
      EXPECT_EQ(row.slider->minimum_[0].AsFloat(), d.minimum.AsFloat()) << p;
      EXPECT_EQ(row.slider->maximum_[0].AsFloat(), d.maximum.AsFloat()) << p;
    } else if (d.display == kTsFxDisplayIntSlider) {
      ASSERT_TRUE(row.slider) << p;
      // Sliders hold their limits as floats, so an integer parameter's maximum is converted before
      // the comparison.
      EXPECT_EQ(row.slider->maximum_[0].AsFloat(), static_cast<float>(d.maximum.AsInt())) << p;
    }
  }
  // Column B is empty: no rows, the wet/dry slider unbound and disabled.
  EXPECT_EQ(page.Column(1).panel->RowCount(), 0);
  EXPECT_FALSE(page.Column(1).wetDry->keys_[0].IsBound());
  EXPECT_FALSE(page.Column(1).wetDry->IsWindowEnabled());
}

TEST_F(PresetPageTest, CordDestinationsNameTheEffectsModulatableParameters) {
  AttachPreset(0);
  CTesselPresetGlobalsView& page = Page();
  UTsEffectCreator* creator = gTsEffectCreator;
  ASSERT_NE(creator, nullptr);
  // An effect with two modulatable parameters, put on slot B.
  int chosen = -1;
  std::u16string names[2];
  // Searches the creator for an effect with exactly two destinations instead of naming one, so
  // that two of the four entries are used and two stay free. An index that yields no data counts
  // as having none.
  for (int i = 0; i < creator->Count() && chosen < 0; ++i) {
    std::unique_ptr<TsFxData> data(creator->NewData(i));
    int32_t dests = 0;
    if (data) data->GetModDestCount(&dests);
    if (dests != 2) continue;
    chosen = i;
    for (int k = 0; k < 2; ++k) {
      char16_t name[kTsFxNameChars] = {};
      data->GetModDestName(k, name);
      names[k] = name;
    }
  }
  ASSERT_GE(chosen, 0) << "no effect with two modulation destinations";
  const ValueLinkKey type = MakeParameterKey(4997, 0, 0);
  const TesselValue value = TesselValue::Float(creator->TypeIdOfGuid(creator->Guid(chosen)));
  page.ApplyValues(&type, &value, 1, NotifySelChange, nullptr);
  // Rebuilds right away, so the destination names are up to date without waiting for the page to
  // do it.
  page.RebuildEffectColumn(1);
  // Finds an entry by its value. A missing one gives an empty string, which makes the comparison
  // fail with a readable message.
  auto text = [&](int v) {
    for (const TesselMenuItem& item : page.DestinationItems())
      if (item.item.value.AsLong() == v) return item.item.text;
    return std::u16string();
  };
  ASSERT_EQ(page.DestinationItems().size(), 18u);
  // Slot B's four destinations have the values 156 to 159, and slot A's start at 140. Entries
  // beyond the effect's own destinations keep a numbered name marked as unused.
  EXPECT_EQ(text(156), u"FX B " + names[0]);
  EXPECT_EQ(text(157), u"FX B " + names[1]);
  EXPECT_EQ(text(158), u"FX B Mod 3 (unused)");
  EXPECT_EQ(text(159), u"FX B Mod 4 (unused)");
  EXPECT_EQ(text(140), u"FX A Mod 1 (unused)");
  EXPECT_EQ(page.SourceItems().size(), 34u);
  // "<None>": every B entry is unused again.
  const TesselValue none = TesselValue::Float(-1.0f);
  page.ApplyValues(&type, &none, 1, NotifySelChange, nullptr);
  page.RebuildEffectColumn(1);
  EXPECT_EQ(text(156), u"FX B Mod 1 (unused)");
  EXPECT_EQ(page.Column(1).panel->RowCount(), 0);
}

TEST_F(PresetPageTest, CaptureMidiControllersIsOneUndoStepOfTheRoundedAmounts) {
  AttachPreset(1);
  CTesselPresetGlobalsView& page = Page();
  CTesselMidi* midi = Hub().GetMidi();
  // The amounts are scaled by 127 and rounded: 0.5 gives 63.5 and so 64, while 0 and 1 give the
  // ends 0 and 127. Controllers 0 to 2 are stored in the preset's parameters 2 to 4.
  midi->controller[0][0] = 0.5f;
  midi->controller[0][1] = 0.0f;
  midi->controller[0][2] = 1.0f;
  const int before = Hub().HistoryCount();
  ASSERT_TRUE(page.CaptureMidiControllers());
  // Several amounts change, but they are captured as one step, so a single undo brings the old
  // ones back.
  EXPECT_EQ(Hub().HistoryCount(), before + 1);
  std::u16string undo;
  Hub().UndoCommand()->GetName(undo);
  EXPECT_EQ(undo, u"Edit Preset");
  EXPECT_EQ(Read(1, 2).AsLong(), 64);
  EXPECT_EQ(Read(1, 3).AsLong(), 0);
  EXPECT_EQ(Read(1, 4).AsLong(), 127);
  EXPECT_EQ(page.ControllerKnob(0).GetValue(0).AsLong(), 64);
  Hub().Undo();
  EXPECT_NE(Read(1, 2).AsLong(), 64);
}

TEST_F(PresetPageTest, LabelsCommitOnlyWhenChangedAndKeyWindowRangesFollowEachOther) {
  AttachPreset(2);
  CTesselPresetGlobalsView& page = Page();
  const int before = Hub().HistoryCount();
  page.CommitLabel(3);  // unchanged: no undo step, the bank stays unmodified
  EXPECT_EQ(Hub().HistoryCount(), before);
  page.LabelEdit(3).SetWindowText(u"Cutoff");
  page.CommitLabel(3);
  EXPECT_EQ(Hub().HistoryCount(), before + 1);
  std::u16string label;
  Hub().Submit(new K8GetPresetControllerLabelCommand(&Hub(), 2, 3, &label), false);
  EXPECT_EQ(label, u"Cutoff");
  // The edit field limits a label to 8 characters, and "Cutoff" with its 6 fits.
  EXPECT_EQ(page.LabelEdit(3).SendMessage(EM_GETLIMITTEXT), 8);

  // The key window: low 40 and high 60 bound each other.
  const ValueLinkKey keys[] = {MakeParameterKey(780, 0, 0), MakeParameterKey(781, 0, 0), MakeParameterKey(782, 0, 0)};
  // Switches the window off and sets its keys to 40 and 60. Each key then limits the other: the
  // low one can go up to 60 and the high one down to 40, so the range cannot turn over.
  const TesselValue values[] = {TesselValue::Long(0), TesselValue::Long(40), TesselValue::Long(60)};
  page.ApplyValues(keys, values, 3, NotifyClicked, nullptr);
  page.RereadAll();
  EXPECT_EQ(page.LowKey().maximum_[0].AsLong(), 60);
  EXPECT_EQ(page.HighKey().minimum_[0].AsLong(), 40);
  page.UpdateEnabling();
  EXPECT_FALSE(page.LowKey().IsWindowEnabled()) << "the window is off";
  // Pressing the button enables the keys without another UpdateEnabling(), and the value reaches
  // the preset as well.
  page.KeyWindowButton().SetValue(0, TesselValue::Long(1), true, false);
  EXPECT_TRUE(page.LowKey().IsWindowEnabled());
  EXPECT_EQ(Read(2, 780).AsLong(), 1);
}

TEST_F(PresetPageTest, ReturningToAPresetShowsItsCordPageAndEffectsTab) {
  // Opens on the second cord page and the second effects tab, both different from the defaults, so
  // a page that ignored the state would be noticed.
  PresetViewState first{1, 1};
  AttachPreset(0, &first);
  EXPECT_EQ(Page().CordPage(), 1);
  EXPECT_EQ(Page().EffectsTab(), 1);
  Page().ShowCordPage(0);
  // Writes the page's current cord page and tab back to first, which is why its cordPage is now 0.
  Page().Detach();
  EXPECT_EQ(first.cordPage, 0);
  PresetViewState second;
  AttachPreset(1, &second);
  EXPECT_EQ(Page().CordPage(), 0);
  // The tab was 1 on the preset before, so 0 shows that the new preset's own state was used and
  // nothing was carried over.
  EXPECT_EQ(Page().EffectsTab(), 0);
  EXPECT_EQ(Page().PresetIndex(), 1);
  Page().Detach();
  // Through the preset's bridge, as the frame shows it.
  CTesselUiBridgeMap map;
  CMemoryPresetUiBridge bridge(PresetNode(0), nullptr, &map);
  Page().SendMessage(RWM_ATTACH_BRIDGE, reinterpret_cast<WPARAM>(&bridge));
  Page().ShowCordPage(1);
  Page().SendMessage(RWM_DETACH_BRIDGE);
  EXPECT_EQ(bridge.presetViewState.cordPage, 1);
  // Visits another preset without a state in between. Its cord page 0 proves that the 1 seen after
  // returning comes from the bridge.
  AttachPreset(1);
  EXPECT_EQ(Page().CordPage(), 0);
  Page().SendMessage(RWM_ATTACH_BRIDGE, reinterpret_cast<WPARAM>(&bridge));
  EXPECT_EQ(Page().CordPage(), 1);
  EXPECT_EQ(Page().PresetIndex(), 0);
}

}  // namespace

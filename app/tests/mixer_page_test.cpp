// The mixer page on a real instrument (document, hub, started engine, the demo bank): program
// fields and stepping, routing of each scope to its command, MIDI-mode enabling, the master
// effect slots built from the effects' descriptors, and the live feedback from the engine.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EditorTestSupport.h"
#include "app/editor/TesselMultisetupView.h"
#include "browser/EditorViewStates.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "controls/DibKeyboard.h"
#include "controls/KitSkinIds2.h"
#include "controls/RegisteredMessages.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "hub/K8ParameterCommands.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselSettings.h"
#include "hub/TesselTemplateStore.h"
#include "model/TesselEffect.h"
#include "model/TesselPreset.h"

using namespace edtest;

namespace {

// Fixture that builds a page but leaves it unattached, so a test can fill state_ before Attach()
// and thereby choose the tabs the page opens with. Rendering is optional too: without Render() no
// renderer exists, and some tests depend on that to hold a new effect pending.
class MixerPageTest : public EditorTest {
 protected:
  // A failed ASSERT here ends SetUp and makes gtest skip the test body, but TearDown still runs.
  // It then finds page_ null, which reset() accepts.
  void SetUp() override {
    EditorTest::SetUp();
    effects_ = std::make_unique<Effects>();
    instrument_ = std::make_unique<Instrument>(folder_);
    ASSERT_TRUE(instrument_->started);
    ASSERT_TRUE(instrument_->loaded);
    page_ = std::make_unique<CTesselMultisetupView>();
    page_->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 700, 572}, &host_, 1);
  }
  // Tears down in dependency order: the page refers to the instrument's node and hub, and the
  // renderer to the hub's engine, so both go before the instrument. The base class comes last,
  // mirroring SetUp.
  void TearDown() override {
    page_.reset();
    renderer_.reset();
    instrument_.reset();
    effects_.reset();
    EditorTest::TearDown();
  }
  TesselNexus& Hub() { return *instrument_->hub; }
  CTesselMultisetupView& Page() { return *page_; }
  // Hands the page a pointer to state_, not a copy the test would lose sight of. The page takes
  // its opening tabs from it, and tests read it again after Detach().
  void Attach() { page_->AttachInstrument(nullptr, instrument_->InstrumentNode(), &state_); }
  // Binds to the engine the hub has at the time of the call, so a renderer made before an engine
  // restart would still refer to the old engine.
  void Render() { renderer_ = std::make_unique<Renderer>(Hub().GetEngine()); }
  // A multisetup value of a channel (-1: the multisetup) as the hub reads it.
  TesselValue Read(int id, int channel) {
    TesselParameterRecord r;
    r.id = id;
    Hub().Submit(new K8GetMultisetupParametersCommand(&Hub(), channel + 1, 1, &r), false);
    return r.value;
  }
  std::u16string Text(CWnd& w) { return w.GetWindowText(); }

  Host host_;
  std::unique_ptr<Effects> effects_;
  std::unique_ptr<Instrument> instrument_;
  std::unique_ptr<Renderer> renderer_;
  std::unique_ptr<CTesselMultisetupView> page_;
  MultisetupViewState state_;
};

TEST_F(MixerPageTest, ProgramFieldsShowNumbersNamesAndTheNoPresetForms) {
  Attach();
  CTesselMultisetupView& page = Page();
  EXPECT_EQ(page.CurrentChannel(), 0);
  EXPECT_EQ(Text(page.ProgramEdit()), u"P0000");
  EXPECT_EQ(Text(page.SinglePresetDisplay()), u"Sine Pad");
  struct Row {
    int program;
    const char16_t* edit;
    const char16_t* bankProgram;
    const char16_t* name;
  } rows[] = {
      {2, u"P0002", u"000:002", u"Pluck"},
      {300, u"P0300", u"002:044", u"<None>"},
      {-1, u"P\u2212\u2212\u2212\u2212", u"\u2212\u2212\u2212:\u2212\u2212\u2212", u"<None>"},
  };
  for (const Row& r : rows) {
    page.SetChannelProgram(r.program);
    EXPECT_EQ(Text(page.ProgramEdit()), r.edit) << r.program;
    EXPECT_EQ(Text(page.BankProgramDisplay()), r.bankProgram) << r.program;
    EXPECT_EQ(Text(page.SinglePresetDisplay()), r.name) << r.program;
    EXPECT_EQ(Read(321, 0).AsLong(), r.program);
  }
  EXPECT_EQ(Text(page.CategoryDisplay()), u"");
  // Each program change was one undo step; undo gives the channel its old program back.
  ASSERT_TRUE(Hub().Undo());
  EXPECT_EQ(Read(321, 0).AsLong(), 300);
  // Controller labels without a preset: "-".
  EXPECT_EQ(Text(page.ControllerLabel(0)), u"-");
}

TEST_F(MixerPageTest, ProgramStepsAndTypingClampAndFollowTheCategoryFilter) {
  CTesselData& bank = *Hub().GetBank();
  const char16_t* categories[] = {u"Bass", u"Pad", u"Bass", u"Keys", u"Keys", u"Bass"};
  // "Bass" ends up on presets 0, 2 and 5. The steps below rely on these gaps: from 2 the next
  // match upwards is 5, past the two "Keys", and the next one downwards is 0, past the "Pad".
  for (int i = 0; i < 6; ++i) bank.presets->At(i)->SetCategory(3 + (i == 1 ? 0 : 1), categories[i]);
  Attach();
  CTesselMultisetupView& page = Page();
  page.SetChannelProgram(2);
  page.SetCategoryFilter(0, true);
  page.SetCategoryFilterText(u"Bass");
  page.StepProgram(1);
  EXPECT_EQ(Read(321, 0).AsLong(), 5);
  // The unchanged program alone would not show that no command was sent, since setting 5 again
  // reads the same. The history count tells the two apart.
  const int steps = Hub().HistoryCount();
  page.StepProgram(1);  // no Bass above 5: the program stays, no command
  EXPECT_EQ(Read(321, 0).AsLong(), 5);
  EXPECT_EQ(Hub().HistoryCount(), steps);
  page.StepProgram(-1);
  EXPECT_EQ(Read(321, 0).AsLong(), 2);
  page.StepProgram(-1);
  EXPECT_EQ(Read(321, 0).AsLong(), 0);
  // With the filter off, the ends of the number range stop the steps instead. -1, no program, is
  // the lower end, so a step down from it stays there.
  page.SetCategoryFilter(0, false);
  page.SetChannelProgram(-1);
  page.StepProgram(-1);
  EXPECT_EQ(Read(321, 0).AsLong(), -1);
  // Typed text may carry the leading P. Text without a number leaves the program alone, and a
  // number that is too large is clamped: 99999 becomes 32767, from where a further step up changes
  // nothing.
  page.TypeProgram(u"P0042");
  EXPECT_EQ(Read(321, 0).AsLong(), 42);
  page.TypeProgram(u"abc");
  EXPECT_EQ(Read(321, 0).AsLong(), 42);
  page.TypeProgram(u"99999");
  EXPECT_EQ(Read(321, 0).AsLong(), 32767);
  page.StepProgram(1);
  EXPECT_EQ(Read(321, 0).AsLong(), 32767);
  // The switch is kept per channel, for channels beyond the first 16 as well.
  page.SetCategoryFilter(40, true);
  EXPECT_TRUE(page.CategoryFilter(40));
  EXPECT_FALSE(page.CategoryFilter(8));
  // Detaching writes the page's switches back to the view state, so state_ is examined after it.
  page.Detach();
  EXPECT_EQ(state_.categoryFilter[40], 1);
}

TEST_F(MixerPageTest, EachScopeGoesToItsOwnCommand) {
  Attach();
  CTesselMultisetupView& page = Page();
  // Three scopes in one call: channel 5, the system and the multisetup. The page has to split them
  // over different commands and still leave a single undo step, which the history count of 1
  // checks.
  const ValueLinkKey keys[] = {MakeParameterKey(323, 5, 0xFFFF), MakeParameterKey(681, kScopeSystem, 0xFFFF),
                               MakeParameterKey(319, kScopeMultisetup, 0xFFFF)};
  const TesselValue values[] = {TesselValue::Long(33), TesselValue::Float(-12.0f), TesselValue::Float(97.0f)};
  page.ApplyValues(keys, values, 3, NotifyClicked, nullptr);
  EXPECT_EQ(Read(323, 5).AsLong(), 33);
  EXPECT_EQ(Read(319, -1).AsFloat(), 97.0f);
  TesselParameterRecord master{681, {}};
  Hub().Submit(new K8GetSystemParametersCommand(&Hub(), 1, &master), false);
  EXPECT_FLOAT_EQ(master.value.AsFloat(), -12.0f);
  EXPECT_EQ(Hub().HistoryCount(), 1);
  // Master tune goes to the engine and reads back.
  const ValueLinkKey tune = MakeParameterKey(183, kScopeSystem, 0xFFFF);
  const TesselValue cents = TesselValue::Long(25);
  page.ApplyValues(&tune, &cents, 1, NotifyClicked, nullptr);
  TesselParameterRecord tuned{183, {}};
  Hub().Submit(new K8GetSystemParametersCommand(&Hub(), 1, &tuned), false);
  EXPECT_EQ(tuned.value.AsLong(), 25);
  // The tune went in through ApplyValues and not through its knob, so the page rereads the engine
  // before the knob is compared.
  page.RereadAll();
  EXPECT_EQ(page.TuneKnob().GetValue(0).AsLong(), 25);
  // Takes back the tune, which was a step of its own. The master volume is still at -12 for the
  // slider check, and the undo after that one reverts the edit of the three scopes.
  Hub().Undo();
  // The master volume slider shows it through its taper.
  EXPECT_NEAR(page.MasterVolume().current_[0].AsFloat(), MasterVolumeToPosition(-12.0f), 1e-4);
  ASSERT_TRUE(Hub().Undo());
  // Compared as "not 33" because the value the channel had before the edit was not saved.
  EXPECT_NE(Read(323, 5).AsLong(), 33);
}

TEST_F(MixerPageTest, StripViewStartsAtChannelOneAndOtherModesEnableOnlyTheCurrentStrip) {
  // Set before Attach(), as the page picks its first view from it: channel tab 1 with effects tab
  // 0 gives mode 1, the strips with their right-hand columns.
  state_.channelTab = 1;
  state_.effectsTab = 0;
  Attach();
  CTesselMultisetupView& page = Page();
  EXPECT_EQ(page.Mode(), 1);
  EXPECT_EQ(page.FirstChannel(), 0);
  EXPECT_TRUE(page.StripControls(3).volume->IsWindowVisible());
  EXPECT_TRUE(page.StripControls(3).aux->IsWindowVisible());
  EXPECT_FALSE(page.SingleVolume().IsWindowVisible());
  // A click on strip 3's row makes channel 4 current.
  page.ChooseChannelAt(POINT{100, 36 + 17 * 3 + 5});
  EXPECT_EQ(page.CurrentChannel(), 3);
  // The number's state combines the strip index with 64 for the current strip, here 3 + 64 = 67.
  EXPECT_EQ(page.StripControls(3).number->GetState(), 3 + 64);
  // Poly mode: only the current strip is enabled and clicks choose nothing.
  CTesselMidi* midi = Hub().GetMidi();
  midi->SetMidiMode(1);
  // The mode was changed on the engine's MIDI object directly, behind the page's back, so the page
  // is told to look at it again.
  page.UpdateEnabling();
  EXPECT_TRUE(page.StripControls(3).volume->IsWindowEnabled());
  EXPECT_FALSE(page.StripControls(4).volume->IsWindowEnabled());
  page.ChooseChannelAt(POINT{100, 36 + 17 * 6 + 5});
  EXPECT_EQ(page.CurrentChannel(), 3);
  // Back to mode 0 before the tempo check, so that the poly restriction cannot influence it.
  midi->SetMidiMode(0);
  // The tempo is editable only while the engine keeps its own ("External Tempo" off).
  for (const bool own : {true, false}) {
    midi->ignoreExternalTempo = own;
    page.UpdateEnabling();
    // IsWindowEnabled returns a BOOL, and the comparison with FALSE turns it into a bool that can
    // be compared with own.
    EXPECT_EQ(page.TempoKnob().IsWindowEnabled() != FALSE, own);
  }
  // An effect tab shows one slot and hides the strips' right-hand columns.
  page.SelectEffectsTab(2);
  EXPECT_EQ(page.Mode(), 2);
  EXPECT_FALSE(page.StripControls(0).aux->IsWindowVisible());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(page.Slot(k).panel->IsWindowVisible() != FALSE, k == 1) << k;
  // The single-channel view never shows "no effect".
  page.SelectChannelTab(0);
  // Asks for tab 0 while in the single-channel view, and the page moves on to tab 1, the first
  // slot.
  page.SelectEffectsTab(0);
  EXPECT_EQ(page.EffectsTab(), 1);
  page.Detach();
  EXPECT_EQ(state_.channelTab, 0);
}

// The instrument's bridge keeps the tabs and the category switches between the page's visits.
TEST_F(MixerPageTest, TheInstrumentsBridgeKeepsThePagesStateBetweenVisits) {
  CTesselUiBridgeMap map;
  CTesselInstrumentUiBridge bridge(instrument_->InstrumentNode(), nullptr, &map);
  Page().SendMessage(RWM_ATTACH_BRIDGE, reinterpret_cast<WPARAM>(&bridge));
  EXPECT_EQ(Page().ChannelTab(), 0);
  Page().SelectChannelTab(1);
  Page().SelectEffectsTab(3);
  Page().SetCategoryFilter(40, true);
  // The bridge's stored state is compared after the detach message, when the page has handed over
  // its tabs and switches.
  Page().SendMessage(RWM_DETACH_BRIDGE);
  EXPECT_EQ(bridge.multisetupViewState.channelTab, 1);
  EXPECT_EQ(bridge.multisetupViewState.effectsTab, 3);
  EXPECT_EQ(bridge.multisetupViewState.categoryFilter[40], 1);
  // A fresh page on the same bridge opens as the last one was left.
  page_ = std::make_unique<CTesselMultisetupView>();
  page_->Create(nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 700, 572}, &host_, 1);
  Page().SendMessage(RWM_ATTACH_BRIDGE, reinterpret_cast<WPARAM>(&bridge));
  EXPECT_EQ(Page().ChannelTab(), 1);
  EXPECT_EQ(Page().EffectsTab(), 3);
  EXPECT_TRUE(Page().CategoryFilter(40));
  // Channel 41 was not switched on. Without this check a page that turned on the filter everywhere
  // would pass.
  EXPECT_FALSE(Page().CategoryFilter(41));
  // The bridge is a local and the page lives until TearDown, so the page lets go of it here.
  Page().SendMessage(RWM_DETACH_BRIDGE);
}

TEST_F(MixerPageTest, EffectSlotRowsFollowTheDescriptorsAndRebindsKeepTheReferenceCount) {
  Render();
  Attach();
  CTesselMultisetupView& page = Page();
  CTesselExecution* execution = Hub().GetExecution();
  CTesselEffect* effect = nullptr;
  ASSERT_TRUE(execution->GetMasterEffect(0, &effect));  // the demo's reverb
  ASSERT_NE(effect, nullptr);
  // Includes the reference GetMasterEffect gave to this test, which Release() returns further
  // down. Taking the count after that call makes it the right base for the comparison.
  const int32_t references = effect->RefCount();
  int32_t count = 0;
  effect->Data()->GetParamCount(&count);
  TsFxInfo info{};
  effect->Data()->GetInfo(&info);
  ASSERT_TRUE(info.hasKnobParam);
  // Repeated so that a reference leaked or dropped per rebuild adds up to a difference of ten.
  for (int i = 0; i < 10; ++i) page.RebuildEffectSlot(0);
  EXPECT_EQ(effect->RefCount(), references) << "ten rebinds leave the count where it was";
  CTesselMultisetupView::EffectSlot& slot = page.Slot(0);
  // The panel covers at most 25 parameters, and the wet/dry is taken off afterwards: an effect
  // with 8 parameters gets 7 rows, one with 30 gets 24.
  EXPECT_EQ(slot.panel->RowCount(), std::min<int32_t>(count, 25) - 1) << "the wet/dry parameter has no row";
  EXPECT_EQ(slot.wetDryIndex, info.knobParamIndex);
  // Slot A keeps its effect type at id 9093 and its parameters from 9094 on, so the slider's id is
  // 9094 plus the wet/dry index.
  EXPECT_EQ(slot.wetDry->keys_[0].parameter, MakeParameterKey(9094 + info.knobParamIndex, kScopeMultisetup, 0).parameter);
  EXPECT_TRUE(slot.wetDry->IsWindowEnabled());
  EXPECT_NEAR(slot.wetDry->GetValue(0).AsFloat(), 100.0f, 1e-3);
  // Row r stands for parameter r + 1 (the wet/dry is parameter 0).
  TvParameterRow& row = slot.panel->Row(0);
  // A row holds either a slider or a list, depending on the parameter. The casts bring both to the
  // common base so that the key can be read the same way.
  ValuedControl* control = row.slider ? static_cast<ValuedControl*>(row.slider.get())
                                      : static_cast<ValuedControl*>(row.list.get());
  EXPECT_EQ(KeyParameterId(control->keys_[0]), 9095);
  effect->Release();

  // Choosing "<None>": the panel empties, the slider and bypass are disabled.
  slot.type->SetValue(0, TesselValue::Float(-1.0f), true, false);
  EXPECT_EQ(slot.panel->RowCount(), 0);
  EXPECT_FALSE(slot.wetDry->IsWindowEnabled());
  EXPECT_FALSE(slot.bypass->IsWindowEnabled());
  EXPECT_EQ(Read(9093, -1).AsFloat(), -1.0f);
  // Undo brings the reverb back; the page rebuilds the slot from the hint.
  ASSERT_TRUE(Hub().Undo());
  // The type id is back as soon as the undo is done, but the effect instance is not: blocks have
  // to run before a rebuild can find its descriptors.
  EXPECT_GE(Read(9093, -1).AsFloat(), 0.0f);
  renderer_->Advance(8);  // the new instance swaps in at a block
  page.RebuildEffectSlot(0);
  EXPECT_GT(slot.panel->RowCount(), 0);
}

TEST_F(MixerPageTest, EffectsTemplateSavedFromOneSlotAppliesToAnother) {
  Render();
  state_.channelTab = 1;
  state_.effectsTab = 1;
  Attach();
  CTesselMultisetupView& page = Page();
  std::u16string name;
  // Section 0 means the slot on the current effects tab, so its name changes with the tab: tab 1
  // gives "Effects 2" and tab 3 gives "Effects 4".
  page.GetSectionName(0, name);
  EXPECT_EQ(name, u"Effects 2") << "slot A: the store's aux-effect/1";
  ASSERT_TRUE(page.SaveSectionTemplateAs(0, u"Hall"));
  page.SelectEffectsTab(3);
  page.GetSectionName(0, name);
  EXPECT_EQ(name, u"Effects 4");
  // The name list is shared, so it is emptied first and the size check counts just the template
  // saved here.
  EditorTemplateNames().clear();
  ListTemplates(u"Effects", EditorTemplateNames());
  ASSERT_EQ(EditorTemplateNames().size(), 1u);
  page.SetCurrentSection(0);
  ASSERT_LT(Read(17285, -1).AsFloat(), 0.0f) << "slot C starts empty";
  // The first argument is the position in the template name list, the second is the section. The
  // type ids of slots A, B and C lie 4096 apart (9093, 13189, 17285), so the values saved from
  // slot A have to be moved by 8192 to reach slot C.
  page.ApplySectionTemplate(0, 0);
  // The command waits for the new effect before it sets the values that follow the type.
  EXPECT_EQ(Read(17285, -1).AsFloat(), Read(9093, -1).AsFloat()) << "slot C took slot A's effect";
  for (int rel = 1; rel <= 3; ++rel)
    EXPECT_NEAR(Read(17285 + rel, -1).AsFloat(), Read(9093 + rel, -1).AsFloat(), 1e-4) << "value " << rel;
  // Saving the template and changing tabs leave no undo step, and applying the type together with
  // its values makes one.
  EXPECT_EQ(Hub().HistoryCount(), 1);
}

TEST_F(MixerPageTest, EffectThatNeverLoadsIsRetriedAFewTimesFromTheTimerNotForever) {
  // No rendering: a new effect type stays pending in the loader.
  Attach();
  CTesselMultisetupView& page = Page();
  UTsEffectCreator* creator = gTsEffectCreator;
  ASSERT_NE(creator, nullptr);
  // The test takes the effect at index 1, so the creator must know at least two.
  ASSERT_GT(creator->Count(), 1);
  const float type = creator->TypeIdOfGuid(creator->Guid(1));
  // Set on the engine directly and not through the hub: 13189 is slot B's type and -1 addresses
  // the multisetup. The page learns of it from the explicit rebuild that follows.
  Hub().GetEngine()->SetParameter(13189, -1, TesselValue::Float(type));
  page.RebuildEffectSlot(1);
  EXPECT_EQ(page.Slot(1).panel->RowCount(), 0);
  EXPECT_GT(page.EffectRetriesLeft(), 0);
  EXPECT_EQ(KeyParameterId(page.Slot(1).type->keys_[0]), 13189) << "the type stays bound";
  // Five ticks more than there are retries, to show that the counter stops at zero instead of
  // running below it or starting over.
  for (int i = 0; i < CTesselMultisetupView::kEffectRetries + 5; ++i) page.FeedbackTick();
  EXPECT_EQ(page.EffectRetriesLeft(), 0);
  // Once blocks run, the effect comes in and the next rebuild fills the panel.
  Render();
  renderer_->Advance(8);
  // Used-up retries only end the attempts made by the timer. An explicit rebuild still works.
  page.RebuildEffectSlot(1);
  EXPECT_GT(page.Slot(1).panel->RowCount(), 0);
}

TEST_F(MixerPageTest, EngineChangesReachTheControlsOfTheirChannelOnly) {
  Attach();
  CTesselMultisetupView& page = Page();
  page.SelectChannelTab(1);
  TesselEngineFeedback& feedback = page.Feedback();
  ASSERT_TRUE(feedback.Enabled());
  // These calls stand in for the engine. They only queue events, and the controls change when
  // FeedbackTick() drains the queue.
  feedback.OnPartVolume(2, 0.5f);
  feedback.OnPartPan(2, 0.0f);
  feedback.OnPartController(0, 3, 0.25f);
  feedback.OnPartController(5, 3, 1.0f);  // not the current channel: no knob
  feedback.OnTempo(120.5f);
  feedback.OnPartProgram(20, 0, 1);  // outside the strips
  page.FeedbackTick();
  // Feedback arrives as 0 to 1 and is scaled to MIDI steps: 0.5 * 127 = 63.5 rounds to 64, and
  // 0.25 * 127 = 31.75 rounds to 32. Pan is centred on zero, so 0.0 becomes -64.
  EXPECT_EQ(page.StripControls(2).volume->GetValue(0).AsLong(), 64);
  EXPECT_EQ(page.StripControls(2).pan->GetValue(0).AsLong(), -64);
  EXPECT_EQ(page.ControllerKnob(3).GetValue(0).AsLong(), 32);
  EXPECT_EQ(page.TempoKnob().GetValue(0).AsFloat(), 120.5f);
  EXPECT_EQ(Hub().HistoryCount(), 0) << "feedback records no undo step";
  // The engine reports its MIDI through the page's table once the page is its listener.
  CTesselMidi* midi = Hub().GetMidi();
  ASSERT_NE(midi, nullptr);
  EXPECT_EQ(midi->GetListener(), &feedback);
  // Stopped, the page takes nothing more and the engine forgets it.
  page.StopFeedback();
  EXPECT_EQ(midi->GetListener(), nullptr);
  feedback.OnPartVolume(2, 1.0f);
  // Drain returns the number of events it handled. Zero shows that the volume reported after the
  // stop was not even queued.
  EXPECT_EQ(feedback.Drain([](const TesselEngineFeedback::Event&) {}), 0);
}

TEST_F(MixerPageTest, LightStaysLitForFivePollsAfterTheLastMessage) {
  Attach();
  CTesselMultisetupView& page = Page();
  page.SelectChannelTab(1);
  int channel = 3;
  // Marks one message on channel 3, and no further one follows. The light therefore has to hold
  // for five polls on its own and go out at the sixth.
  page.Activity().Update(nullptr, &channel);
  for (int poll = 1; poll <= 5; ++poll) {
    page.PollLights();
    EXPECT_TRUE(page.LightLit(3)) << poll;
    EXPECT_EQ(page.StripControls(3).light->GetState(), 1);
  }
  page.PollLights();
  EXPECT_FALSE(page.LightLit(3));
  EXPECT_EQ(page.StripControls(3).light->GetState(), 0);
  // Switching to the strip view clears the counters and the flags.
  page.Activity().Update(nullptr, &channel);
  // Lights channel 3 again first, since otherwise the check after the switch would pass without
  // anything having been cleared. The strip tab is already the current one, and choosing it again
  // still resets the lights.
  page.PollLights();
  page.SelectChannelTab(1);
  EXPECT_FALSE(page.LightLit(3));
}

TEST_F(MixerPageTest, HidingTheFramePausesTheEnginesMetering) {
  Attach();
  CTesselMultisetupView& page = Page();
  CTesselExecution* execution = Hub().GetExecution();
  page.SendMessage(RWM_FRAME_VISIBLE, 0, 0);
  EXPECT_FALSE(execution->MetersEnabled());
  page.SendMessage(RWM_FRAME_VISIBLE, 1, 0);
  EXPECT_TRUE(execution->MetersEnabled());
}

TEST_F(MixerPageTest, MasterVolumeDragWritesTheEngineSettingsOnceAtItsEnd) {
  // Registers the page as a view of the document. The test removes it again at its end, because
  // the document outlives the page in TearDown.
  instrument_->doc.AddView(&Page());
  Attach();
  CTesselMultisetupView& page = Page();
  TesselSettings& settings = instrument_->doc.Settings();
  CTesselMultiMasterVolumeSlider& slider = page.MasterVolume();
  // Plays the slider's part by sending its notifications by hand. The pointer is cast to
  // ValuedControl first because it travels as a plain integer, and the receiver has to turn it
  // back into the same type.
  const auto notify = [&](WORD code) {
    page.SendMessage(RWM_VALUE_NOTIFY, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(static_cast<ValuedControl*>(&slider)));
  };
  const int32_t before = settings.GetInt(u"Master Volume");
  notify(NotifyBeginEdit);
  for (float position : {-40.0f, -48.0f, -59.0f}) {
    // Sets the stored position directly, as no mouse is involved. The page reads it from the
    // slider when the notification arrives.
    slider.current_[0] = TesselValue::Float(position);
    notify(NotifyChanged);
    EXPECT_EQ(settings.GetInt(u"Master Volume"), before) << "not during the drag";
  }
  notify(NotifyEndEdit);
  EXPECT_EQ(settings.GetInt(u"Master Volume"), -35);  // position -59 is -35 dB
  // Begin, three changes and end add up to a single undo step.
  EXPECT_EQ(Hub().HistoryCount(), 1);
  instrument_->doc.RemoveView(&Page());
}

TEST_F(MixerPageTest, StripVolumeDragIsUndoneInOneStepAndTheSliderFollows) {
  instrument_->doc.AddView(&Page());
  state_.channelTab = 1;
  Attach();
  CTesselMultisetupView& page = Page();
  CTesselMultiChannelVolumeSlider& slider = *page.StripControls(1).volume;
  const auto notify = [&](WORD code) {
    page.SendMessage(RWM_VALUE_NOTIFY, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(static_cast<ValuedControl*>(&slider)));
  };
  const long before = slider.GetValue(0).AsLong();
  notify(NotifyBeginEdit);
  // Eleven changes, from 120 down to 20. Undo has to skip the ten values in between and return to
  // the one before the drag, and redo has to arrive at the last one.
  for (int v = 120; v >= 20; v -= 10) {
    slider.current_[0] = TesselValue::Long(v);
    notify(NotifyChanged);
  }
  notify(NotifyEndEdit);
  ASSERT_EQ(Hub().HistoryCount(), 1);
  ASSERT_TRUE(Hub().Undo());
  // The slider follows the hub later, not inside Undo(). Pending messages are delivered first, and
  // the idle update then refreshes the controls.
  Pump();
  page.SendMessage(RWM_IDLE_UPDATE);
  EXPECT_EQ(slider.GetValue(0).AsLong(), before);
  ASSERT_TRUE(Hub().Redo());
  Pump();
  page.SendMessage(RWM_IDLE_UPDATE);
  EXPECT_EQ(slider.GetValue(0).AsLong(), 20);
  instrument_->doc.RemoveView(&Page());
}

TEST_F(MixerPageTest, EngineRestartStopsTheFeedbackAndStartsItOnTheNewEngine) {
  instrument_->doc.AddView(&Page());
  Attach();
  CTesselMultisetupView& page = Page();
  CTesselEngine* first = Hub().GetEngine();
  ASSERT_EQ(first->GetMidi()->GetListener(), &page.Feedback());
  TesselEngineStartParams params;
  params.sampleRate = 48000;
  params.bufferSize = 480;
  // The test does not attach the page again, so stopping and restarting the feedback is up to the
  // page. The first engine's pointer is not used after this call.
  ASSERT_TRUE(RestartEngine(instrument_->doc, params));
  CTesselEngine* second = Hub().GetEngine();
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(page.FeedbackRunning());
  EXPECT_EQ(second->GetMidi()->GetListener(), &page.Feedback());
  // The page shows the new engine's values (the multisetup kept over the restart).
  EXPECT_EQ(Text(page.ProgramEdit()), u"P0000");
  instrument_->doc.RemoveView(&Page());
}

TEST_F(MixerPageTest, OnScreenKeyboardPlaysOnTheCurrentChannel) {
  Attach();
  CTesselMultisetupView& page = Page();
  CDibStateKeyboard keyboard(kitskin::kKeyboardLast, kitskin::kKeyboardFirst, kitskin::kKeyboard,
                             kitskin::kKeyboardWhite, kitskin::kKeyboardBlack, kitskin::kKeyboardBlackHeight,
                             kitskin::kKeyboardOffsets);
  keyboard.Create(WS_VISIBLE, POINT{320, 0}, &page, kKeyboardControlId);
  page.EnableKeyboardNotes(&keyboard);
  CTesselEngine* engine = Hub().GetEngine();
  // No renderer runs in this test. The blocks are processed by hand further down, after the mouse
  // press has been delivered.
  engine->SetRealTime(false);
  const RECT key = keyboard.GetKeyRect(60);
  // The middle of key 60, 4 pixels above its lower edge. The rectangle is in the keyboard's client
  // coordinates while injected mouse input uses screen coordinates, hence the conversion.
  POINT at{(key.left + key.right) / 2, key.bottom - 4};
  keyboard.ClientToScreen(&at);
  InjectMouseInput(WM_MOUSEMOVE, at);
  InjectMouseInput(WM_LBUTTONDOWN, at);
  Pump();
  EXPECT_EQ(page.PlayingNote(), 60);
  for (int b = 0; b < 4; ++b) engine->ProcessBlock();
  EXPECT_GT(Hub().GetExecution()->GetVoiceCount(), 0) << "the note sounds on the current channel's preset";
  InjectMouseInput(WM_LBUTTONUP, at);
  Pump();
  // -1 means that no note is held.
  EXPECT_EQ(page.PlayingNote(), -1);
}

TEST_F(MixerPageTest, RunningPreviewBlinksInTheProgramFieldsAndTheProgramComesBack) {
  Attach();
  CTesselMultisetupView& page = Page();
  const std::string path = folder_ + "/Demo.kvb";
  Hub().PreviewPresetFromPath(calder::platform::Utf8ToWide(path), 2);
  page.BlinkTick();
  EXPECT_TRUE(page.BlinkMark());
  EXPECT_EQ(Text(page.ProgramEdit()), u"");
  // Which half of the blink comes first is left open: the text is saved and just has to differ
  // after the next tick.
  const std::u16string first = Text(page.SinglePresetDisplay());
  page.BlinkTick();
  EXPECT_NE(Text(page.SinglePresetDisplay()), first) << "the name and nothing, in turn";
  Hub().EndPreview(false);
  // Ending the preview does not restore the fields by itself here. The next tick notices that it
  // is over, clears the mark and shows the channel's program again.
  page.BlinkTick();
  EXPECT_FALSE(page.BlinkMark());
  EXPECT_EQ(Text(page.ProgramEdit()), u"P0000");
  EXPECT_EQ(Text(page.SinglePresetDisplay()), u"Sine Pad");
}

}  // namespace

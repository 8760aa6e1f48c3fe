#pragma once
// The mixer page: the instrument's current multisetup as 16 channel strips or as one channel in
// large controls (the current channel, which is the engine's basic MIDI channel), a lower band with
// the current channel's 16 controller knobs, its filter and tempo lock, and the master section
// (tune, transpose, tempo, aux outputs, master volume, level meters, output limiter), and the three
// master effect slots, one shown at a time by the effects tabs. Every value it changes goes
// through an undoable command of the hub (the base's change pipeline). While it is bound it
// follows the engine: program, volume, pan, controller and tempo changes that arrive by MIDI, the
// MIDI activity of each strip's channel, the output levels, the limiter's gain reduction and a
// running preset preview.
//
// Threads: user-interface thread, except the engine's listener (EngineFeedback: the audio and MIDI
// threads write it, a timer of the page drains it) and the meters' reads (the meter thread).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/EngineFeedback.h"
#include "app/editor/MultiPageControls.h"
#include "app/editor/TesselEditorView.h"
#include "controls/DibScrollbar.h"
#include "controls/DibTextDisplay.h"
#include "controls/EffectPanelBinding.h"
#include "hub/TesselMidiSink.h"
#include "hub/TesselNexusFilterSource.h"

class CTesselEffect;

// The mixer page's state that the instrument's bridge keeps between two visits: the view tab, the
// effects tab and one category filter switch per MIDI channel.
struct MultisetupViewState;

// A clickable indicator that tells its parent (NotifyClicked).
class CTesselClickIndicator : public CDibIndicator {
 public:
  using CDibIndicator::CDibIndicator;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// A text display that tells its parent about a double click (NotifyDoubleClicked) and otherwise
// stands for its button.
class CTesselOpeningDisplay : public CTesselButtonTextDisplay {
 public:
  using CTesselButtonTextDisplay::CTesselButtonTextDisplay;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void SetDim(bool dim);
};

// A plain text display (no button).
class CTesselLabelDisplay : public CDibTextDisplay {
 public:
  explicit CTesselLabelDisplay(uint32_t bitmapId) : CDibTextDisplay(bitmapId, kEditorTextArgb, false) {}
};

class CTesselMultisetupView : public CTesselEditorView {
 public:
  static constexpr int kStrips = 16;
  static constexpr int kControllers = 16;
  static constexpr int kAuxBuses = 3;
  static constexpr int kEffectSlots = 3;
  static constexpr int kMaxEffectRows = 25;
  // The page's width (its background's).
  static constexpr int kPageWidth = 700;

  // Control ids.
  static constexpr UINT kChannelTabsId = 100;
  static constexpr UINT kEffectsTabsId = 101;
  static constexpr UINT kProgramEditId = 102;
  static constexpr UINT kChannelEditId = 103;
  static constexpr UINT kProgramDownId = 104;
  static constexpr UINT kProgramUpId = 105;
  static constexpr UINT kCategoryButtonId = 106;
  static constexpr UINT kCategoryIndicatorId = 107;
  static constexpr UINT kChannelDownId = 108;
  static constexpr UINT kChannelUpId = 109;
  static constexpr UINT kSinglePresetDisplayId = 110;
  static constexpr UINT kPresetDisplayFirstId = 112;
  static constexpr UINT kChannelNumberFirstId = 128;
  static constexpr UINT kOutputDisplayFirstId = 144;
  static constexpr UINT kAuxOutputDisplayFirstId = 160;
  static constexpr UINT kWetDrySliderFirstId = 163;

  // Timers: the live feedback (20 per second) and the preview blink.
  static constexpr UINT_PTR kFeedbackTimer = 7301;
  static constexpr UINT kFeedbackMs = 50;
  static constexpr UINT_PTR kBlinkTimer = 7302;
  static constexpr UINT kBlinkMs = 500;
  // A light stays lit for this many polls after the last message on its channel.
  static constexpr int kLightHold = 5;
  // Retries of an effect slot whose effect is not loaded yet (from the feedback timer).
  static constexpr int kEffectRetries = 100;
  // Deferred bit of the page: rebuild the effect slots.
  static constexpr uint32_t kDeferEffects = 0x40;

  CTesselMultisetupView();
  ~CTesselMultisetupView() override;
  static CObject* CreateObject();

  // ---- the base's hooks ----
  void CreateControls() override;
  void LinkEdits() override;
  void BindControls() override;
  void UpdateEnabling() override;
  uint16_t GetModuleNameId() override { return 339; }
  bool ReadParameters(const ValueLinkKey* keys, TesselValue* values, int count) override;
  Command* BuildSetCommand(int count, const TesselParameterRecord* records, int scope, int object) override;
  bool RebuildObjectControls() override;
  void AfterValueChange(ValuedControl* control, WORD code, int index) override;
  void RefreshLists(int32_t tag) override;
  void ReadLabels() override;
  void AfterCreate() override;
  void BeforeDestroyControls() override;
  void FocusChanged() override;
  void EngineStopping() override;
  void EngineStarted() override;
  void AfterSectionTemplateApplied(int section) override;
  void RefreshObjectPanels() override;
  void AdjustFonts() override;
  bool ApproveValueChange(const ValueLinkKey* keys, const TesselValue* values, int count, WORD code) override;
  void GetSectionName(int section, std::u16string& text) override;

  // ---- binding ----
  // Binds the page to the instrument of `bridge` (its node): the view state comes from `state`
  // (null: the defaults), kept and written back on Detach.
  void AttachInstrument(CTesselUiBridge* bridge, TesselNode* node, MultisetupViewState* state);
  void Detach();

  // ---- the page's operations ----
  void SetCurrentChannel(int channel);
  int CurrentChannel() const { return current_; }
  int FirstChannel() const { return first_; }
  // The view: 0 the single-channel view, 1 the strips; the effects tab 0 none, 1..3 slots A..C.
  int ChannelTab() const { return channelTab_; }
  int EffectsTab() const { return effectsTab_; }
  void SelectChannelTab(int tab);
  void SelectEffectsTab(int tab);
  // 0 single channel, 1 strips, 2 strips with an effect slot.
  int Mode() const;
  // The frame of the strip area's background shown (the mode it was last drawn for).
  int StripFrame() const { return stripFrame_; }
  void StepProgram(int direction);
  void TypeProgram(const std::u16string& text);
  void TypeChannel(const std::u16string& text);
  void SetChannelProgram(int program);
  int ChannelProgram(int channel) const;
  // The category filter switch of a channel (one per MIDI channel 0..63).
  bool CategoryFilter(int channel) const;
  void SetCategoryFilter(int channel, bool on);
  const std::u16string& CategoryFilterText() const { return filterText_; }
  void SetCategoryFilterText(const std::u16string& text) { filterText_ = text; }
  // The category filter dialog's answer, as the category button applies it.
  void ApplyCategoryChoice(const std::u16string& chosen);
  // A click at a client point: the strip under it becomes the current channel.
  void ChooseChannelAt(POINT clientPoint);
  // The strip row (0..15) at a client point, -1 for none; `forDrop` in any MIDI mode.
  int StripAt(POINT clientPoint, bool forDrop) const;
  // A preset dropped on the strip row: instrument presets by number; other presets are merged
  // (through `merge`, which answers whether it did) and then shown.
  void DropPresetOnStrip(int strip, int presetNumber);
  // The frame shows the instrument preset's page (selects its node).
  void OpenPresetPage(int program);

  // ---- live feedback ----
  void StartFeedback();
  void StopFeedback();
  bool FeedbackRunning() const { return feedbackRunning_; }
  TesselEngineFeedback& Feedback() { return feedback_; }
  // One timer tick: the engine's changes are shown, the lights polled, unloaded effects retried.
  void FeedbackTick();
  void ShowFeedback(const TesselEngineFeedback::Event& event);
  void PollLights();
  bool LightLit(int strip) const { return lightHold_[static_cast<size_t>(strip)] > 0; }
  TesselMidiActivityObserver& Activity() { return activity_; }
  void BlinkTick();
  bool BlinkMark() const { return blinkMark_; }
  void SetFrameVisible(bool shown);
  CDibMeterUpdater& MeterUpdater() { return meterUpdater_; }

  // ---- master effect slots ----
  void FillEffectTypeLists();
  // False while the slot's effect is not loaded yet (a retry is scheduled).
  bool FillEffectPanel(int slot);
  void BindEffectSlot(int slot, ValueBindingMap& map);
  void UnbindEffectSlot(int slot);
  void RebuildEffectSlot(int slot);
  int EffectRetriesLeft() const { return effectRetries_; }

  // ---- controls (for tests and the page's own use) ----
  struct Strip {
    std::unique_ptr<CTesselClickIndicator> light;
    std::unique_ptr<CTesselClickIndicator> number;
    std::unique_ptr<CTesselMultiPresetButton> presetButton;
    std::unique_ptr<CTesselOpeningDisplay> presetDisplay;
    std::unique_ptr<CTesselDropdownMenuButton> outputButton;
    std::unique_ptr<CTesselOpeningDisplay> outputDisplay;
    std::unique_ptr<CTesselMultiChannelVolumeSlider> volume;
    std::unique_ptr<CTesselSkinnedEdit> volumeEdit;
    std::unique_ptr<CTesselMultiChannelPanSlider> pan;
    std::unique_ptr<CTesselSkinnedEdit> panEdit;
    std::unique_ptr<CTesselPlainButton> effectA;
    std::unique_ptr<CTesselPlainButton> effectB;
    std::unique_ptr<CTesselMultiAuxButton> aux;
  };
  struct EffectSlot {
    std::unique_ptr<CTesselMultiFxDropdown> type;
    std::unique_ptr<CDibIndicator> wetDryLabel;
    std::unique_ptr<CTesselMultiWetDrySlider> wetDry;
    std::unique_ptr<CTesselMultiBypassButton> bypass;
    std::unique_ptr<CTesselMultiTv> panel;
    int wetDryIndex = -1;              // the effect's wet/dry parameter, -1 none
    std::vector<int> rowParameters;    // the parameter each row stands for
  };
  Strip& StripControls(int i) { return strips_[static_cast<size_t>(i)]; }
  EffectSlot& Slot(int k) { return slots_[static_cast<size_t>(k)]; }
  CTesselMultiOffsetKnob& ControllerKnob(int k) { return *controllerKnobs_[static_cast<size_t>(k)]; }
  CTesselLabelDisplay& ControllerLabel(int k) { return *controllerLabels_[static_cast<size_t>(k)]; }
  CTesselMultiEdit& ProgramEdit() { return *programEdit_; }
  CTesselMultiEdit& ChannelEdit() { return *channelEdit_; }
  CTesselLabelDisplay& BankProgramDisplay() { return *bankProgram_; }
  CTesselOpeningDisplay& SinglePresetDisplay() { return *singlePresetDisplay_; }
  CTesselLabelDisplay& CategoryDisplay() { return *categoryDisplay_; }
  CTesselMultiSingleVolumeWheel& SingleVolume() { return *singleVolume_; }
  CTesselMultiSinglePanWheel& SinglePan() { return *singlePan_; }
  CTesselMultiTempoKnob& TempoKnob() { return *tempoKnob_; }
  CTesselMultiTuneKnob& TuneKnob() { return *tuneKnob_; }
  CTesselMultiMasterVolumeSlider& MasterVolume() { return *masterVolume_; }
  CTesselMultiVuMeter& Meter(int channel) { return *meters_[static_cast<size_t>(channel)]; }
  CTesselMultiLimitMeter& LimitMeter() { return *limitMeter_; }
  CDibTabControl& ChannelTabs() { return *channelTabs_; }
  CDibTabControl& EffectsTabs() { return *effectsTabs_; }
  const std::vector<TesselMenuItem>& OutputItems() const { return outputItems_; }
  const TesselDialogItemList& PresetItems() const { return presetItems_; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;
  void DrawPage(HDC dc) override;

 private:
  void BindStrips();
  void DrawStripArea(HDC dc);
  void BindSingleChannel();
  void ShowProgram(int program);
  void ClearProgramFields();
  void UpdatePresetCategoryText();
  bool PreviewActive() const;
  void RestartFeedbackAfterEngineStart();
  std::u16string PresetName(int program) const;
  std::u16string PresetCategory(int program) const;
  int PresetCount() const;
  void SaveEngineSettingsNow();
  // The "Auto-clear Clip Indicators" setting of the document.
  bool ClipIndicatorsRelease();
  int FilterSwitchIndex(int channel) const;
  RECT EffectPanelArea() const;

  // Controls.
  // The strip area's background (one frame per view mode), drawn with the page's own background so
  // that no window has to paint around the controls on it.
  DibBitmap stripPage_;
  int stripFrame_ = 0;
  std::unique_ptr<CDibTabControl> channelTabs_;
  std::unique_ptr<CDibTabControl> effectsTabs_;
  std::array<Strip, kStrips> strips_;
  std::array<EffectSlot, kEffectSlots> slots_;
  std::array<std::unique_ptr<CTesselSkinnedEdit>, kControllers> controllerEdits_;
  std::array<std::unique_ptr<CTesselMultiOffsetKnob>, kControllers> controllerKnobs_;
  std::array<std::unique_ptr<CTesselLabelDisplay>, kControllers> controllerLabels_;
  std::unique_ptr<CTesselMultiFilterButton> filterButton_;
  std::unique_ptr<CTesselOpeningDisplay> filterDisplay_;
  // What the plot reads the hub's filter responses through: the page's own (each instance's page
  // has its hub), declared before the plot so it outlives it.
  std::unique_ptr<TesselNexusFilterSource> filterSource_;
  std::unique_ptr<CTesselFilterPlot> filterGraphic_;
  std::unique_ptr<CTesselMultiLockTempoButton> lockTempoButton_;
  std::unique_ptr<CTesselOpeningDisplay> lockTempoDisplay_;
  std::unique_ptr<CTesselMultiTempoKnob> tempoKnob_;
  std::unique_ptr<CTesselSkinnedEdit> tempoEdit_;
  std::array<std::unique_ptr<CTesselDropdownMenuButton>, kAuxBuses> auxOutputButtons_;
  std::array<std::unique_ptr<CTesselOpeningDisplay>, kAuxBuses> auxOutputDisplays_;
  std::unique_ptr<CTesselMultiLimitReleaseKnob> limitRelease_;
  std::unique_ptr<CTesselSkinnedEdit> limitReleaseEdit_;
  std::unique_ptr<CTesselPlainButton> limitSwitch_;
  std::unique_ptr<CTesselMultiLimitMeter> limitMeter_;
  std::unique_ptr<CTesselMultiMasterVolumeSlider> masterVolume_;
  std::unique_ptr<CTesselSkinnedEdit> masterVolumeEdit_;
  std::array<std::unique_ptr<CTesselMultiVuMeter>, 2> meters_;
  std::unique_ptr<CTesselMultiTuneKnob> tuneKnob_;
  std::unique_ptr<CTesselSkinnedEdit> tuneEdit_;
  std::unique_ptr<CTesselMultiTransposeKnob> transposeKnob_;
  std::unique_ptr<CTesselSkinnedEdit> transposeEdit_;
  // Single-channel view.
  std::unique_ptr<CTesselMultiSingleVolumeWheel> singleVolume_;
  std::unique_ptr<CTesselSkinnedEdit> singleVolumeEdit_;
  std::unique_ptr<CTesselMultiSinglePanWheel> singlePan_;
  std::unique_ptr<CTesselSkinnedEdit> singlePanEdit_;
  std::unique_ptr<CTesselBigPlainButton> singleEffectA_;
  std::unique_ptr<CTesselBigPlainButton> singleEffectB_;
  std::unique_ptr<CTesselMultiSingleAuxButton> singleAux_;
  std::unique_ptr<CTesselDropdownMenuButton> singleOutputButton_;
  std::unique_ptr<CTesselOpeningDisplay> singleOutputDisplay_;
  std::unique_ptr<CTesselMultiEdit> channelEdit_;
  std::unique_ptr<CTesselMultiEdit> programEdit_;
  std::unique_ptr<CTesselOpeningDisplay> singlePresetDisplay_;
  std::unique_ptr<CTesselLabelDisplay> bankProgram_;
  std::array<std::unique_ptr<CDibRepeatButton>, 4> steppers_;  // program -, +, channel -, +
  std::unique_ptr<CTesselLabelDisplay> categoryDisplay_;
  std::unique_ptr<CTesselMultiSingleCategoryButton> categoryButton_;
  std::unique_ptr<CTesselClickIndicator> categoryIndicator_;

  // Lists.
  std::vector<TesselMenuItem> outputItems_;
  TesselDialogItemList presetItems_;

  // State.
  int current_ = 0;
  int first_ = 0;
  int channelTab_ = 0;
  int effectsTab_ = 1;
  int mode_ = -1;
  uint8_t categoryFilter_[TesselEngineFeedback::kChannels] = {};
  std::u16string filterText_;
  MultisetupViewState* state_ = nullptr;
  std::array<int, kStrips> lightHold_{};
  bool blinkMark_ = false;
  bool feedbackRunning_ = false;
  bool frameVisible_ = true;
  bool metersAdded_ = false;
  int effectRetries_ = 0;
  bool retrying_ = false;
  HFONT categoryFont_ = nullptr;
  TesselEngineFeedback feedback_;
  TesselMidiActivityObserver activity_;
  TesselMidiSink* observedSink_ = nullptr;
  TesselMeterSource meterSource_;
  CDibMeterUpdater meterUpdater_{100};
};

#pragma once
// The preset page: the global parameters of one preset of the loaded instrument (not its voices):
// volume, transpose and tuning, the key and controller window, the initial tempo and its lock, the
// two channel lags, the channel ramp and the poly-key timer, 16 initial controller amounts with
// their labels, 16 preset cords over two pages, the preset's two effects with all their
// parameters, and the four post-effect sends. Every value is one of the bound preset's, read and
// written with the hub's preset parameter commands by the preset's number, so a renumbered or
// deleted preset is picked up at the next refresh. User-interface thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/editor/PresetPageControls.h"
#include "app/editor/TesselEditorView.h"
#include "controls/DibButton.h"
#include "controls/EffectPanelBinding.h"
#include "controls/TesselPlots.h"
#include "controls/TesselSpinners.h"

struct PresetViewState;
class CTesselPreset;

class CTesselPresetGlobalsView : public CTesselEditorView {
 public:
  static constexpr int kControllers = 16;
  static constexpr int kCords = 16;
  static constexpr int kCordsPerPage = 8;
  static constexpr int kSends = 4;
  static constexpr int kMaxEffectRows = 25;

  // Control ids.
  static constexpr UINT kLabelEditFirstId = 100;
  static constexpr UINT kCordTabsId = 116;
  static constexpr UINT kEffectTabsId = 117;
  static constexpr UINT kSourceDisplayFirstId = 118;
  static constexpr UINT kDestinationDisplayFirstId = 182;

  // Commands.
  static constexpr UINT kCmdSwapEffects = 32910;
  static constexpr UINT kCmdCaptureControllers = 32977;

  CTesselPresetGlobalsView();
  ~CTesselPresetGlobalsView() override;
  static CObject* CreateObject();

  // ---- the base's hooks ----
  void CreateControls() override;
  void LinkEdits() override;
  void BindControls() override;
  void UpdateEnabling() override;
  uint16_t GetModuleNameId() override { return 346; }
  bool ReadParameters(const ValueLinkKey* keys, TesselValue* values, int count) override;
  Command* BuildSetCommand(int count, const TesselParameterRecord* records, int scope, int object) override;
  bool RebuildObjectControls() override;
  void AfterValueChange(ValuedControl* control, WORD code, int index) override;
  void RefreshLists(int32_t tag) override;
  void ReadLabels() override;
  bool ApplyTemplateExtra(int section, const std::vector<std::u16string>& strings) override;
  bool SaveTemplateExtra(int section, std::vector<std::u16string>& strings) override;
  void AfterSectionTemplateApplied(int section) override;
  void RefreshObjectPanels() override;
  void GetSectionName(int section, std::u16string& text) override;
  void UpdateRanges() override;

  // ---- binding ----
  // Binds the page to a memory preset (its node and its bridge's view state; null: the defaults).
  void AttachPreset(CTesselUiBridge* bridge, TesselNode* presetNode, PresetViewState* state);
  void Detach();
  // The bound preset's number, -1 when none.
  int PresetIndex() const;

  // ---- the page's operations ----
  int CordPage() const { return cordPage_; }
  int EffectsTab() const { return effectsTab_; }
  void ShowCordPage(int page);
  void ShowEffectTab(int tab);
  void FillSourceList();
  void FillDestinationList();
  void FillEffectTypes();
  void FillEffectPanel(int column);
  void BindEffectColumn(int column);
  void UnbindEffectColumn(int column);
  void RebuildEffectColumn(int column);
  // Commits a controller label edit (0..15) when its text changed.
  void CommitLabel(int controller);
  bool SwapEffects();
  bool CaptureMidiControllers();

  // ---- controls ----
  struct Cord {
    std::unique_ptr<CTesselButtonTextDisplay> sourceDisplay;
    std::unique_ptr<CTesselDropdownMenuButton> source;
    std::unique_ptr<CTesselPresetGlobalsCordKnob> amount;
    std::unique_ptr<CTesselSkinnedEdit> amountEdit;
    std::unique_ptr<CTesselButtonTextDisplay> destinationDisplay;
    std::unique_ptr<CTesselDropdownMenuButton> destination;
  };
  struct EffectColumn {
    std::unique_ptr<CTesselPresetFxDropdown> type;
    std::unique_ptr<CTesselSectionLabel> wetDryLabel;
    std::unique_ptr<CTesselPresetWetDrySlider> wetDry;
    std::unique_ptr<CTesselPresetTv> panel;
    int wetDryIndex = -1;
    std::vector<int> rowParameters;
  };
  Cord& CordControls(int n) { return cords_[static_cast<size_t>(n)]; }
  EffectColumn& Column(int c) { return columns_[static_cast<size_t>(c)]; }
  CTesselPresetGlobalsControllerKnob& ControllerKnob(int k) { return *controllerKnobs_[static_cast<size_t>(k)]; }
  CTesselSkinnedEdit& LabelEdit(int k) { return *labelEdits_[static_cast<size_t>(k)]; }
  CTesselKeySpinner& LowKey() { return *lowKey_; }
  CTesselKeySpinner& HighKey() { return *highKey_; }
  CTesselPlainButton& KeyWindowButton() { return *keyWindow_; }
  CTesselPresetGlobalsVolumeWheel& Volume() { return *volume_; }
  CTesselSectionLabel& CordNumbers() { return *cordNumbers_; }
  const std::vector<TesselMenuItem>& SourceItems() const { return sourceItems_; }
  const std::vector<TesselMenuItem>& DestinationItems() const { return destinationItems_; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;

 private:
  CTesselPreset* Preset() const;
  std::u16string ReadLabel(int controller);

  // Controls.
  std::unique_ptr<CTesselSectionLabel> globalsLabel_, keyWindowLabel_, loopLabel_, tempoLabel_, modulatorsLabel_,
      controllersLabel_, cordsLabel_, effectsLabel_, cordNumbers_;
  std::unique_ptr<CTesselPresetGlobalsVolumeWheel> volume_;
  std::unique_ptr<CTesselSkinnedEdit> volumeEdit_;
  std::unique_ptr<CTesselPresetGlobalsTransposeKnob> transpose_;
  std::unique_ptr<CTesselSkinnedEdit> transposeEdit_;
  std::unique_ptr<CTesselTuningButton> tuning_;
  std::unique_ptr<CTesselButtonTextDisplay> tuningDisplay_;
  std::unique_ptr<CTesselPlainButton> keyWindow_;
  std::unique_ptr<CTesselSkinnedEdit> lowKeyEdit_, highKeyEdit_;
  std::unique_ptr<CTesselKeySpinner> lowKey_, highKey_;
  std::unique_ptr<CTesselSkinnedEdit> tempoEdit_;
  std::unique_ptr<CTesselPlainButton> lockTempo_;
  std::unique_ptr<CTesselPresetTempoKnob> tempo_;
  std::array<std::unique_ptr<CTesselPresetGlobalsLagKnob>, 2> lags_;
  std::array<std::unique_ptr<CTesselSkinnedEdit>, 2> lagEdits_;
  std::unique_ptr<CTesselPresetGlobalsRampKnob> rampTime_, polyKeyTimer_;
  std::unique_ptr<CTesselSkinnedEdit> rampTimeEdit_, polyKeyTimerEdit_;
  std::array<std::unique_ptr<CTesselPresetGlobalsControllerKnob>, kControllers> controllerKnobs_;
  std::array<std::unique_ptr<CTesselSkinnedEdit>, kControllers> controllerEdits_;
  std::array<std::unique_ptr<CTesselSkinnedEdit>, kControllers> labelEdits_;
  std::array<std::u16string, kControllers> labels_;  // as last read
  std::unique_ptr<CTesselTwoTabs> cordTabs_, effectTabs_;
  std::array<Cord, kCords> cords_;
  std::array<EffectColumn, 2> columns_;
  std::array<std::unique_ptr<CTesselPresetPostFxSendKnob>, kSends> sends_;
  std::array<std::unique_ptr<CTesselSkinnedEdit>, kSends> sendEdits_;

  // Lists.
  std::vector<TesselMenuItem> sourceItems_;
  std::vector<TesselMenuItem> destinationItems_;

  // State.
  PresetViewState* state_ = nullptr;
  int cordPage_ = 0;
  int effectsTab_ = 0;
};

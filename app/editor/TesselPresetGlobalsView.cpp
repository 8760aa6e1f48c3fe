// User-interface thread.
#include "app/editor/TesselPresetGlobalsView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/editor/EditorSkinIds.h"
#include "app/editor/EditorStrings.h"
#include "browser/EditorViewStates.h"
#include "browser/TesselMemoryBridges.h"
#include "browser/TesselUiBridge.h"
#include "controls/RegisteredMessages.h"
#include "engine/TesselEngine.h"
#include "engine/TesselMidi.h"
#include "hub/K8Command.h"
#include "hub/K8ParameterCommands.h"
#include "hub/TesselNexus.h"
#include "hub/TesselNode.h"
#include "model/TesselData.h"
#include "model/TesselEffect.h"
#include "model/TesselEffectCreator.h"
#include "model/TesselPreset.h"
#include "platform/PlatformText.h"
#include "platform/window/Controls.h"

namespace {

constexpr uint32_t kNoneStringId = 413;
constexpr uint32_t kPresetStringId = 346;
// Indexed by section number, the same index as the areas below and the label array in
// CreateControls. Other methods test the numbers directly (5 for the controllers, 6 for the cords,
// 7 for the effects), so reordering one table means changing all of these places together.
constexpr uint16_t kSectionNames[8] = {389, 401, 400, 398, 393, 391, 395, 397};
// Client coordinates of the page, as left, top, right, bottom. Besides marking out the sections
// they serve as repaint areas: the tab handlers in WindowProc invalidate entries 6 and 7, so these
// two must cover every control that a tab change shows or hides.
constexpr RECT kSectionAreas[8] = {{6, 6, 186, 142},   {188, 3, 283, 100},  {285, 7, 392, 97},
                                   {4, 145, 186, 236}, {188, 97, 393, 237}, {8, 237, 393, 566},
                                   {395, 292, 688, 566}, {396, 6, 685, 291}};

// Parameter ids.
constexpr int kIdVolume = 1;
constexpr int kIdTranspose = 0;
constexpr int kIdTuning = 668;
constexpr int kIdKeyWindow = 780;
constexpr int kIdLowKey = 781;
constexpr int kIdHighKey = 782;
constexpr int kIdTempo = 750;
constexpr int kIdLockTempo = 751;
constexpr int kIdLag[2] = {684, 685};
constexpr int kIdRampTime = 686;
constexpr int kIdPolyKeyTimer = 687;
constexpr int kIdSendFirst = 896;
// Indexed by effect column. An effect's own parameters follow its type id without a gap, so
// parameter i of column c has the id kIdEffectFirst[c] + i; parameter 2 of the second column is
// 5000.
constexpr int kIdEffectType[2] = {901, 4997};
constexpr int kIdEffectFirst[2] = {902, 4998};

// Controller ids lie in two separate runs: 0 to 3 give 2 to 5, and from 4 on they continue at 513,
// so controller 5 is 514. Code that needs a controller's id has to come through here and not add
// to a first id.
int ControllerId(int k) { return k < 4 ? 2 + k : 513 + (k - 4); }
// A cord takes three consecutive ids in the order source, destination, amount. Cord 2 has 694, 695
// and 696.
int CordSourceId(int n) { return 688 + 3 * n; }
int CordDestinationId(int n) { return 689 + 3 * n; }
int CordAmountId(int n) { return 690 + 3 * n; }

// The order is that of the menu, not of the values: entry i is shown with the string
// kSourceFirstString + i. Entry 30, for example, is the value 160 with string 17030. A value
// inserted here shifts the strings of all entries after it.
constexpr int kSourceValues[34] = {0,  16, 17, 18, 19, 26, 27, 28, 20, 21, 32, 33, 34, 35, 36, 37, 40,
                                   41, 42, 43, 44, 45, 46, 47, 22, 23, 24, 25, 38, 39, 160, 128, 129, 130};
constexpr int kDestinationValues[10] = {0, 128, 129, 133, 134, 131, 68, 69, 70, 71};
// Indexed by effect column, then by the effect's own destination number. The two string ids below
// are likewise the first of a pair, the column being added to them.
constexpr int kEffectDestinationValues[2][4] = {{140, 141, 142, 143}, {156, 157, 158, 159}};
constexpr uint32_t kSourceFirstString = 17000;
constexpr uint32_t kDestinationFirstString = 17040;
constexpr uint32_t kEffectDestinationString = 17060;
constexpr uint32_t kUnusedDestinationString = 17062;

ValueLinkKey Key(int id) { return MakeParameterKey(id, 0, 0); }

// Drops the control's old binding before making the new one, so a control can be bound again, also
// to another id, without first being unbound by the caller. A null control is skipped.
void Bind(ValueBindingMap& map, ValuedControl* control, int id) {
  if (!control) return;
  UnbindValuedControl(control, map);
  const ValueLinkKey key = Key(id);
  BindValuedControl(map, control, &key);
}

// The slot takes ownership before the window is created, and a control it held before is deleted.
// The default style makes the control a tab stop; section labels pass a style without it, so the
// Tab key passes them by.
template <typename T>
T* Place(std::unique_ptr<T>& slot, T* control, CWnd* parent, int x, int y, UINT id,
         DWORD style = WS_VISIBLE | WS_TABSTOP) {
  slot.reset(control);
  control->Create(style, POINT{x, y}, parent, id);
  return control;
}

// Shows without activating, so changing a tab does not move the activation to the controls that
// appear. Controls that have no window yet are skipped.
void Show(CWnd* window, bool shown) {
  if (window && window->m_hWnd) ::ShowWindow(window->m_hWnd, shown ? SW_SHOWNA : SW_HIDE);
}

// Calls EnableWindow just when the state really changes. UpdateEnabling runs often, and this
// spares the controls needless enable messages and repaints.
void Enable(CWnd* window, bool enabled) {
  if (window && window->m_hWnd && (::IsWindowEnabled(window->m_hWnd) != FALSE) != enabled)
    ::EnableWindow(window->m_hWnd, enabled);
}

// The format must take exactly two ints. The result is cut at 63 bytes, which is ample for the
// short number suffixes built here.
std::u16string Format2(const char* format, int a, int b) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return calder::platform::Utf8ToWide(buffer);
}

// Replaces the first %s and no later one; a text without the mark comes back unchanged, so a
// string resource that lacks it still gives a usable entry.
std::u16string Replace(std::u16string text, const std::u16string& with) {
  const size_t at = text.find(u"%s");
  if (at != std::u16string::npos) text.replace(at, 2, with);
  return text;
}

std::u16string EffectName(UTsEffectCreator* creator, int index) {
  std::u16string name;
  creator->Name(index, name);
  return name;
}

}  // namespace

CTesselPresetGlobalsView::CTesselPresetGlobalsView() : CTesselEditorView(edskin::kPresetPage) {}

// The window is destroyed here, while the controls and this class's overrides still exist. Left to
// the base destructor, the messages sent during destruction would arrive after the members were
// gone.
CTesselPresetGlobalsView::~CTesselPresetGlobalsView() {
  if (m_hWnd) DestroyWindow();
}

CObject* CTesselPresetGlobalsView::CreateObject() { return new CTesselPresetGlobalsView; }

// Gives -1 while no node is bound. The methods that build commands test for a negative index
// first, so an unbound page sends nothing to the hub.
int CTesselPresetGlobalsView::PresetIndex() const { return node_ ? node_->ObjectIndex() : -1; }

// Looks the preset up in the bank on each call instead of keeping a pointer, because presets can
// be removed or replaced between calls. Null when there is no hub or bank, or when the index is
// outside the bank's present count; callers have to check.
CTesselPreset* CTesselPresetGlobalsView::Preset() const {
  CTesselData* bank = hub_ ? hub_->GetBank() : nullptr;
  const int index = PresetIndex();
  if (!bank || !bank->presets || index < 0 || index >= bank->presets->Count()) return nullptr;
  return bank->presets->At(index);
}

// ---- controls ----

void CTesselPresetGlobalsView::CreateControls() {
  using namespace edskin;
  CWnd* p = this;
  const DWORD label = WS_VISIBLE;
  // Section 0.
  Place(globalsLabel_, new CTesselSectionLabel(kGlobalsLabel), p, 11, 12, 0, label);
  Place(volume_, new CTesselPresetGlobalsVolumeWheel, p, 22, 42, 0);
  Place(volumeEdit_, new CTesselSkinnedEdit(kGlobalsEdit), p, 23, 68, 0);
  Place(transpose_, new CTesselPresetGlobalsTransposeKnob, p, 133, 37, 0);
  Place(transposeEdit_, new CTesselSkinnedEdit(kGlobalsEdit), p, 131, 68, 0);
  Place(tuningDisplay_, new CTesselButtonTextDisplay(kTuningDisplay), p, 21, 103, 0);
  Place(tuning_, new CTesselTuningButton, p, 151, 102, 0);
  // Section 3.
  Place(keyWindowLabel_, new CTesselSectionLabel(kKeyWindowLabel), p, 11, 151, 0, label);
  Place(keyWindow_, new CTesselPlainButton, p, 25, 182, 0);
  Place(lowKeyEdit_, new CTesselSkinnedEdit(kKeyEdit), p, 81, 183, 0);
  Place(lowKey_, new CTesselKeySpinner, p, 107, 182, 0);
  Place(highKeyEdit_, new CTesselSkinnedEdit(kKeyEdit), p, 129, 183, 0);
  Place(highKey_, new CTesselKeySpinner, p, 155, 182, 0);
  // Sections 1 and 2.
  Place(loopLabel_, new CTesselSectionLabel(kLoopLabel), p, 195, 12, 0, label);
  Place(lockTempo_, new CTesselPlainButton, p, 223, 51, 0);
  Place(tempoLabel_, new CTesselSectionLabel(kTempoLabel), p, 292, 12, 0, label);
  Place(tempo_, new CTesselPresetTempoKnob, p, 325, 37, 0);
  Place(tempoEdit_, new CTesselSkinnedEdit(kGlobalsEdit), p, 323, 68, 0);
  // Section 4.
  Place(modulatorsLabel_, new CTesselSectionLabel(kModulatorsLabel), p, 195, 105, 0, label);
  Place(lags_[0], new CTesselPresetGlobalsLagKnob, p, 213, 134, 0);
  Place(lagEdits_[0], new CTesselSkinnedEdit(kGlobalsEdit), p, 247, 142, 0);
  Place(lags_[1], new CTesselPresetGlobalsLagKnob, p, 303, 134, 0);
  Place(lagEdits_[1], new CTesselSkinnedEdit(kGlobalsEdit), p, 337, 142, 0);
  Place(polyKeyTimer_, new CTesselPresetGlobalsRampKnob, p, 213, 184, 0);
  Place(polyKeyTimerEdit_, new CTesselSkinnedEdit(kGlobalsEdit), p, 247, 192, 0);
  Place(rampTime_, new CTesselPresetGlobalsRampKnob, p, 303, 184, 0);
  Place(rampTimeEdit_, new CTesselSkinnedEdit(kGlobalsEdit), p, 337, 192, 0);
  // Section 7.
  Place(effectsLabel_, new CTesselSectionLabel(kEffectsLabel), p, 403, 12, 0, label);
  Place(effectTabs_, new CTesselTwoTabs(kPresetFxTabs), p, 526, 16, kEffectTabsId);
  // Both columns are created at the same coordinates and lie on top of each other. ShowEffectTab
  // decides which one is visible, so a control added to a column must be added to its list too, or
  // it shows through on the other tab.
  for (EffectColumn& c : columns_) {
    Place(c.type, new CTesselPresetFxDropdown, p, 410, 36, 0);
    Place(c.wetDryLabel, new CTesselSectionLabel(kPresetWetDryLabel), p, 411, 56, 0, label);
    Place(c.wetDry, new CTesselPresetWetDrySlider, p, 430, 57, 0);
    Place(c.panel, new CTesselPresetTv, p, 409, 72, 0);
  }
  for (int k = 0; k < kSends; ++k) {
    auto* knob = Place(sends_[static_cast<size_t>(k)], new CTesselPresetPostFxSendKnob, p, 647, 44 + 60 * k, 0);
    // The first send gets its own default of 100; the others keep the one their control class
    // sets.
    if (k == 0) knob->SetDefault(0, TesselValue::Long(100));
    Place(sendEdits_[static_cast<size_t>(k)], new CTesselSkinnedEdit(kGlobalsEdit), p, 645, 75 + 60 * k, 0);
  }
  // Section 5.
  Place(controllersLabel_, new CTesselSectionLabel(kControllersLabel), p, 10, 243, 0, label);
  // The controllers stand in two columns of eight rows: the ninth and later ones move 187 pixels
  // right and start again at the top. Controller 9 gets x0 = 187 and y = 37, the second row of the
  // right column.
  for (int i = 0; i < kControllers; ++i) {
    const int x0 = i < 8 ? 0 : 187;
    const int y = 37 * (i % 8);
    Place(controllerEdits_[static_cast<size_t>(i)], new CTesselSkinnedEdit(kGlobalsEdit), p, x0 + 35, 280 + y, 0);
    Place(controllerKnobs_[static_cast<size_t>(i)], new CTesselPresetGlobalsControllerKnob, p, x0 + 72, 270 + y, 0);
    Place(labelEdits_[static_cast<size_t>(i)], new CTesselSkinnedEdit(kLabelEdit), p, x0 + 110, 280 + y,
          kLabelEditFirstId + static_cast<UINT>(i));
  }
  // Section 6.
  Place(cordsLabel_, new CTesselSectionLabel(kCordsLabel), p, 405, 300, 0, label);
  Place(cordTabs_, new CTesselTwoTabs(kCordTabs), p, 572, 301, kCordTabsId);
  Place(cordNumbers_, new CTesselSectionLabel(kCordNumbers), p, 403, 341, 0, label);
  // Row positions repeat for each page, so cords of different pages share the same places.
  // ShowCordPage hides those not on the current page.
  for (int n = 0; n < kCords; ++n) {
    Cord& c = cords_[static_cast<size_t>(n)];
    const int y = 28 * (n % kCordsPerPage);
    Place(c.sourceDisplay, new CTesselButtonTextDisplay(kCordSourceDisplay), p, 424, 342 + y,
          kSourceDisplayFirstId + static_cast<UINT>(n));
    Place(c.source, new CTesselDropdownMenuButton, p, 489, 341 + y, 0);
    Place(c.amount, new CTesselPresetGlobalsCordKnob, p, 506, 338 + y, 0);
    Place(c.amountEdit, new CTesselSkinnedEdit(kCordEdit), p, 530, 342 + y, 0);
    Place(c.destinationDisplay, new CTesselButtonTextDisplay(kCordDestinationDisplay), p, 572, 342 + y,
          kDestinationDisplayFirstId + static_cast<UINT>(n));
    Place(c.destination, new CTesselDropdownMenuButton, p, 666, 341 + y, 0);
  }
  // The order must follow the section numbers of the two tables at the top, which is not the order
  // in which the labels were created above.
  CTesselSectionLabel* labels[8] = {globalsLabel_.get(),    loopLabel_.get(),        tempoLabel_.get(),
                                    keyWindowLabel_.get(),  modulatorsLabel_.get(),  controllersLabel_.get(),
                                    cordsLabel_.get(),      effectsLabel_.get()};
  for (int s = 0; s < 8; ++s) AddSection(kSectionAreas[s], kSectionNames[s], labels[s]);
  for (int c = 0; c < 2; ++c) FillEffectPanel(c);
}

void CTesselPresetGlobalsView::LinkEdits() {
  // Connects an edit to the control whose value it shows and changes. The client is a raw pointer
  // to a control owned by this page, so a control that is replaced needs its edit linked again.
  auto link = [](CTesselSkinnedEdit* edit, DibLinkedEditClient* client) {
    if (edit && edit->m_hWnd) edit->SetClient(client);
  };
  link(volumeEdit_.get(), volume_.get());
  link(transposeEdit_.get(), transpose_.get());
  link(lowKeyEdit_.get(), lowKey_.get());
  link(highKeyEdit_.get(), highKey_.get());
  link(tempoEdit_.get(), tempo_.get());
  link(lagEdits_[0].get(), lags_[0].get());
  link(lagEdits_[1].get(), lags_[1].get());
  link(rampTimeEdit_.get(), rampTime_.get());
  link(polyKeyTimerEdit_.get(), polyKeyTimer_.get());
  for (int k = 0; k < kSends; ++k) link(sendEdits_[static_cast<size_t>(k)].get(), sends_[static_cast<size_t>(k)].get());
  for (int i = 0; i < kControllers; ++i) {
    link(controllerEdits_[static_cast<size_t>(i)].get(), controllerKnobs_[static_cast<size_t>(i)].get());
    CTesselSkinnedEdit& label = *labelEdits_[static_cast<size_t>(i)];
    // A label edit has no client control. Its text reaches the preset through CommitLabel when the
    // edit loses the focus, and typing is limited to eight characters.
    label.SendMessage(EM_LIMITTEXT, 8);
    label.SetValidChars(u"");
  }
  for (Cord& c : cords_) {
    link(c.amountEdit.get(), c.amount.get());
    // All cords point to the same two lists held by the page. Refilling a list therefore changes
    // every cord's menu at once, but the texts already on screen stay old until UpdateDisplay is
    // called, which the list methods below do.
    c.source->SetSharedItems(&sourceItems_);
    c.destination->SetSharedItems(&destinationItems_);
    PairButtonDisplay(c.source.get(), c.sourceDisplay.get());
    PairButtonDisplay(c.destination.get(), c.destinationDisplay.get());
  }
  PairButtonDisplay(tuning_.get(), tuningDisplay_.get());
  for (EffectColumn& c : columns_) {
    if (!c.wetDry || !c.wetDry->m_hWnd) continue;
    c.wetDry->SetToolTipCtrl(&ToolTip());
  }
  FillEffectTypes();
}

// ---- lists ----

void CTesselPresetGlobalsView::FillSourceList() {
  sourceItems_.clear();
  for (int i = 0; i < 34; ++i)
    sourceItems_.push_back({{TesselValue::Long(kSourceValues[i]), EditorString(kSourceFirstString + static_cast<uint32_t>(i))}, false});
}

void CTesselPresetGlobalsView::FillDestinationList() {
  // Builds 18 entries in all: ten fixed ones, then four for each of the two effects. The texts of
  // the last eight depend on the loaded effects, so this has to run again whenever an effect
  // changes.
  destinationItems_.clear();
  for (int i = 0; i < 10; ++i)
    destinationItems_.push_back(
        {{TesselValue::Long(kDestinationValues[i]), EditorString(kDestinationFirstString + static_cast<uint32_t>(i))}, false});
  CTesselPreset* preset = Preset();
  for (int e = 0; e < 2; ++e) {
    // Without a preset or an effect the data is null and the count stays 0, so all four entries of
    // that effect fall through to the numbered placeholder text.
    TsFxData* data = preset && preset->effects[e] ? preset->effects[e]->Data() : nullptr;
    int32_t count = 0;
    if (data) data->GetModDestCount(&count);
    // Four entries are added whatever the effect offers, so a cord whose stored destination the
    // present effect does not use still finds its value in the list. With two destinations in the
    // second effect, 156 and 157 carry its names while 158 and 159 get the placeholder with the
    // numbers 3 and 4.
    for (int k = 0; k < 4; ++k) {
      std::u16string text;
      if (data && k < count) {
        char16_t name[kTsFxNameChars] = {};
        data->GetModDestName(k, name);
        text = Replace(EditorString(kEffectDestinationString + static_cast<uint32_t>(e)), std::u16string(name));
      } else {
        text = Replace(EditorString(kUnusedDestinationString + static_cast<uint32_t>(e)),
                       calder::platform::Utf8ToWide(std::to_string(k + 1)));
      }
      destinationItems_.push_back({{TesselValue::Long(kEffectDestinationValues[e][k]), text}, false});
    }
  }
  // The cords' values have not changed, but the text belonging to a value may have, so the
  // displays must fetch it again.
  for (Cord& c : cords_)
    if (c.destination && c.destination->m_hWnd) {
      c.destination->UpdateDisplay();
      c.destination->Invalidate(FALSE);
    }
}

void CTesselPresetGlobalsView::RefreshLists(int32_t tag) {
  if (tag != 0) return;
  FillSourceList();
  FillDestinationList();
  for (Cord& c : cords_)
    if (c.source && c.source->m_hWnd) {
      c.source->UpdateDisplay();
      c.source->Invalidate(FALSE);
    }
}

// The values are floats to match the type parameter the list is bound to: -1 for no effect,
// otherwise the type id the creator gives for the effect's GUID. Without a creator the list holds
// just the entry for no effect.
void CTesselPresetGlobalsView::FillEffectTypes() {
  for (EffectColumn& c : columns_) {
    if (!c.type) continue;
    c.type->ResetContent();
    c.type->AddItem(EditorString(kNoneStringId), TesselValue::Float(-1.0f));
    if (UTsEffectCreator* creator = gTsEffectCreator)
      for (int i = 0; i < creator->Count(); ++i)
        c.type->AddItem(EffectName(creator, i), TesselValue::Float(creator->TypeIdOfGuid(creator->Guid(i))));
  }
}

// ---- effect columns ----

void CTesselPresetGlobalsView::FillEffectPanel(int column) {
  // Builds the panel's rows and records in rowParameters which parameter each row stands for. It
  // neither binds nor reads: the bindings of the old rows must be removed before this call, since
  // the rows go away here, and the new rows have to be bound after it.
  EffectColumn& c = columns_[static_cast<size_t>(column)];
  // The column is emptied before the preset is looked up, so the early return for a missing preset
  // or effect leaves an empty panel and no wet/dry parameter instead of those of the previous
  // effect.
  c.wetDryIndex = -1;
  c.rowParameters.clear();
  if (c.panel) c.panel->RemoveAllParameters();
  CTesselPreset* preset = Preset();
  CTesselEffect* effect = preset ? preset->effects[column] : nullptr;
  TsFxData* data = effect ? effect->Data() : nullptr;
  if (!data || !c.panel) return;
  TsFxInfo info{};
  data->GetInfo(&info);
  int32_t count = 0;
  data->GetParamCount(&count);
  count = std::min<int32_t>(count, kMaxEffectRows);
  // This parameter is shown by the slider above the panel and gets no row, so row and parameter
  // numbers part ways. With four parameters of which number 1 is wet/dry, rows 0, 1 and 2 stand
  // for parameters 0, 2 and 3.
  const int wetDry = info.hasKnobParam ? info.knobParamIndex : -1;
  for (int32_t i = 0; i < count; ++i) {
    const TvRowDescription d = DescribeEffectParameter(data, i);
    if (i == wetDry) {
      c.wetDryIndex = i;
      c.wetDry->SetRange(TesselValue::Float(d.slider.minimum), TesselValue::Float(d.slider.maximum));
      continue;
    }
    const int before = c.panel->RowCount();
    switch (d.kind) {
      case 0: c.panel->AddTriggerParameter(d.trigger); break;
      case 1: c.panel->AddListParameter(d.list); break;
      case 2: c.panel->AddSliderParameter(d.slider); break;
      default: break;
    }
    // Comparing the row count shows whether a row was really added. A parameter of another kind
    // adds none, and recording it anyway would bind all later rows to the wrong parameter.
    if (c.panel->RowCount() > before) c.rowParameters.push_back(i);
  }
}

// Relies on FillEffectPanel having run for the same effect, since it takes the rows and
// wetDryIndex from there. An effect without a wet/dry parameter leaves that slider unbound, and
// UpdateEnabling then disables it.
void CTesselPresetGlobalsView::BindEffectColumn(int column) {
  EffectColumn& c = columns_[static_cast<size_t>(column)];
  ValueBindingMap& map = Bindings();
  Bind(map, c.type.get(), kIdEffectType[column]);
  if (c.wetDryIndex >= 0) Bind(map, c.wetDry.get(), kIdEffectFirst[column] + c.wetDryIndex);
  if (!c.panel) return;
  for (int r = 0; r < c.panel->RowCount() && r < static_cast<int>(c.rowParameters.size()); ++r) {
    TvParameterRow& row = c.panel->Row(r);
    // A row holds one of three controls, and the first one present is bound. If the second row of
    // the first column stands for parameter 2, it is bound to 902 + 2 = 904.
    ValuedControl* control = row.slider ? static_cast<ValuedControl*>(row.slider.get())
                                        : row.list ? static_cast<ValuedControl*>(row.list.get())
                                                   : static_cast<ValuedControl*>(row.trigger.get());
    if (control) Bind(map, control, kIdEffectFirst[column] + c.rowParameters[static_cast<size_t>(r)]);
  }
}

void CTesselPresetGlobalsView::UnbindEffectColumn(int column) {
  EffectColumn& c = columns_[static_cast<size_t>(column)];
  ValueBindingMap& map = Bindings();
  if (c.type) UnbindValuedControl(c.type.get(), map);
  if (c.wetDry) UnbindValuedControl(c.wetDry.get(), map);
  if (!c.panel) return;
  for (int r = 0; r < c.panel->RowCount(); ++r) {
    TvParameterRow& row = c.panel->Row(r);
    if (row.slider) UnbindValuedControl(row.slider.get(), map);
    if (row.list) UnbindValuedControl(row.list.get(), map);
    if (row.trigger) UnbindValuedControl(row.trigger.get(), map);
  }
}

// The order matters. The old rows are unbound while they still exist, then replaced, bound and
// read; filling first would leave the binding map with pointers to deleted controls.
void CTesselPresetGlobalsView::RebuildEffectColumn(int column) {
  if (!Built()) return;
  UnbindEffectColumn(column);
  FillEffectPanel(column);
  BindEffectColumn(column);
  // One read for exactly the column's bindings.
  ValueBindingMap columnMap;
  for (const auto& [key, entry] : Bindings()) {
    const int id = KeyParameterId(key);
    // The type id and the 25 ids after it belong to a column: 901 to 926 for the first, 4997 to
    // 5022 for the second. If a panel may ever hold more parameters, this limit has to grow with
    // it, or the extra rows are bound but not read here.
    const bool mine = id == kIdEffectType[column] || (id >= kIdEffectFirst[column] && id < kIdEffectFirst[column] + 25);
    if (mine) columnMap.emplace(key, entry);
  }
  ReadBoundValues(columnMap);
  // The names of the effect's cord destinations and the state of the wet/dry slider both follow
  // from the new effect, so they are renewed last.
  FillDestinationList();
  UpdateEnabling();
}

// ---- binding and reading ----

void CTesselPresetGlobalsView::BindControls() {
  ValueBindingMap& map = Bindings();
  // Starts from an empty map, so no key of an earlier binding survives. When the controls have not
  // been created yet, the map simply stays empty.
  map.clear();
  if (!volume_) return;
  Bind(map, volume_.get(), kIdVolume);
  Bind(map, transpose_.get(), kIdTranspose);
  Bind(map, tuning_.get(), kIdTuning);
  Bind(map, keyWindow_.get(), kIdKeyWindow);
  Bind(map, lowKey_.get(), kIdLowKey);
  Bind(map, highKey_.get(), kIdHighKey);
  Bind(map, tempo_.get(), kIdTempo);
  Bind(map, lockTempo_.get(), kIdLockTempo);
  Bind(map, lags_[0].get(), kIdLag[0]);
  Bind(map, lags_[1].get(), kIdLag[1]);
  Bind(map, rampTime_.get(), kIdRampTime);
  Bind(map, polyKeyTimer_.get(), kIdPolyKeyTimer);
  for (int k = 0; k < kControllers; ++k) Bind(map, controllerKnobs_[static_cast<size_t>(k)].get(), ControllerId(k));
  for (int n = 0; n < kCords; ++n) {
    Cord& c = cords_[static_cast<size_t>(n)];
    Bind(map, c.source.get(), CordSourceId(n));
    Bind(map, c.destination.get(), CordDestinationId(n));
    Bind(map, c.amount.get(), CordAmountId(n));
  }
  for (int k = 0; k < kSends; ++k) Bind(map, sends_[static_cast<size_t>(k)].get(), kIdSendFirst + k);
  BindEffectColumn(0);
  BindEffectColumn(1);
}

bool CTesselPresetGlobalsView::ReadParameters(const ValueLinkKey* keys, TesselValue* values, int count) {
  const int preset = PresetIndex();
  if (!hub_ || preset < 0 || count <= 0) return false;
  std::vector<TesselParameterRecord> records(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) records[static_cast<size_t>(i)].id = KeyParameterId(keys[i]);
  // All values come in one command. It is submitted with false, as the other reads of this page
  // are, while changes to the preset are submitted with true.
  if (!hub_->Submit(new K8GetPresetParametersCommand(hub_, preset, count, records.data()), false)) {
    // A parameter the preset does not have (an empty effect's): the others are still shown.
    bool any = false;
    // A record that still has kind 0 was not filled in. One filled record is enough to go on, and
    // the unfilled ones are passed to the caller as they are; if none was filled, the read fails
    // as a whole.
    for (const auto& r : records) any = any || r.value.kind != 0;
    if (!any) return false;
  }
  for (int i = 0; i < count; ++i) values[i] = records[static_cast<size_t>(i)].value;
  return true;
}

// The scope and object arguments are ignored because everything on this page belongs to the preset
// itself. Null means that no preset is bound, and callers have to test for it before submitting.
Command* CTesselPresetGlobalsView::BuildSetCommand(int count, const TesselParameterRecord* records, int, int) {
  const int preset = PresetIndex();
  if (!hub_ || preset < 0) return nullptr;
  return new K8SetPresetParametersCommand(hub_, preset, count, nullptr, records);
}

bool CTesselPresetGlobalsView::RebuildObjectControls() {
  FillEffectPanel(0);
  FillEffectPanel(1);
  return true;
}

// ---- labels ----

std::u16string CTesselPresetGlobalsView::ReadLabel(int controller) {
  // An empty label is also the answer for an unbound page or a failed read, so callers cannot tell
  // these cases apart.
  std::u16string label;
  const int preset = PresetIndex();
  if (!hub_ || preset < 0) return label;
  if (!hub_->Submit(new K8GetPresetControllerLabelCommand(hub_, preset, controller, &label), false)) label.clear();
  return label;
}

void CTesselPresetGlobalsView::ReadLabels() {
  if (PresetIndex() < 0 || !labelEdits_[0]) return;
  for (int i = 0; i < kControllers; ++i) {
    labels_[static_cast<size_t>(i)] = ReadLabel(i);
    CTesselSkinnedEdit& edit = *labelEdits_[static_cast<size_t>(i)];
    // Text is written just where it differs, so a refresh does not disturb the caret and selection
    // of an edit whose label is unchanged.
    if (edit.GetWindowText() != labels_[static_cast<size_t>(i)]) edit.SetWindowText(labels_[static_cast<size_t>(i)].c_str());
  }
}

void CTesselPresetGlobalsView::CommitLabel(int controller) {
  const int preset = PresetIndex();
  if (!hub_ || preset < 0 || controller < 0 || controller >= kControllers) return;
  const std::u16string text = labelEdits_[static_cast<size_t>(controller)]->GetWindowText();
  // Leaving a label unchanged records nothing (and leaves the bank unmodified).
  if (text == ReadLabel(controller)) return;
  if (hub_->Submit(new K8SetPresetControllerLabelCommand(hub_, preset, controller, text), true))
    labels_[static_cast<size_t>(controller)] = text;
}

bool CTesselPresetGlobalsView::ApplyTemplateExtra(int section, const std::vector<std::u16string>& strings) {
  // Section 5 is the controllers and -1 the whole preset, the two templates that contain labels.
  // False tells the caller that the section has no extra data.
  if (section != 5 && section != -1) return false;
  const int preset = PresetIndex();
  // A template with fewer strings than controllers leaves the remaining labels as they are.
  for (int i = 0; i < kControllers && i < static_cast<int>(strings.size()); ++i) {
    labelEdits_[static_cast<size_t>(i)]->SetWindowText(strings[static_cast<size_t>(i)].c_str());
    // The commands are queued and not submitted here, so the caller can send them together with
    // the template's parameter values. The edits already show the new text at this point.
    if (hub_ && preset >= 0)
      PendingCommands().push_back(
          new K8SetPresetControllerLabelCommand(hub_, preset, i, strings[static_cast<size_t>(i)]));
  }
  return true;
}

bool CTesselPresetGlobalsView::SaveTemplateExtra(int section, std::vector<std::u16string>& strings) {
  if (section != 5 && section != -1) return false;
  strings.clear();
  for (int i = 0; i < kControllers; ++i) strings.push_back(labelEdits_[static_cast<size_t>(i)]->GetWindowText());
  return true;
}

// ---- enabling and pages ----

void CTesselPresetGlobalsView::ShowCordPage(int page) {
  cordPage_ = std::clamp(page, 0, 1);
  // This is also called after a click on the tabs, when the tab is already right; the test avoids
  // setting it a second time.
  if (cordTabs_ && cordTabs_->GetCurTab() != cordPage_) cordTabs_->SetCurTab(cordPage_);
  if (cordNumbers_) cordNumbers_->SetState(cordPage_);
  for (int n = 0; n < kCords; ++n) {
    Cord& c = cords_[static_cast<size_t>(n)];
    const bool shown = n / kCordsPerPage == cordPage_;
    for (CWnd* w : std::initializer_list<CWnd*>{c.sourceDisplay.get(), c.source.get(), c.amount.get(), c.amountEdit.get(),
                                                 c.destinationDisplay.get(), c.destination.get()})
      Show(w, shown);
  }
}

void CTesselPresetGlobalsView::ShowEffectTab(int tab) {
  effectsTab_ = std::clamp(tab, 0, 1);
  if (effectTabs_ && effectTabs_->GetCurTab() != effectsTab_) effectTabs_->SetCurTab(effectsTab_);
  // The first pass hides the other column and the second shows the current one. As the two
  // overlap, showing first would have both on screen for a moment.
  for (int pass = 0; pass < 2; ++pass) {
    const int column = pass == 0 ? 1 - effectsTab_ : effectsTab_;
    EffectColumn& c = columns_[static_cast<size_t>(column)];
    for (CWnd* w : std::initializer_list<CWnd*>{c.type.get(), c.wetDryLabel.get(), c.wetDry.get(), c.panel.get()})
      Show(w, pass == 1);
  }
}

void CTesselPresetGlobalsView::UpdateEnabling() {
  if (!volume_ || !volume_->m_hWnd) return;
  // The tabs are applied again because a rebuilt effect panel or newly created controls may be
  // visible on a tab that is not the current one.
  ShowEffectTab(effectsTab_);
  ShowCordPage(cordPage_);
  for (EffectColumn& c : columns_) {
    // The slider is bound exactly when the column's effect has a wet/dry parameter. Otherwise it
    // is disabled and put at its minimum, so that no value of the previous effect remains on
    // display.
    const bool bound = c.wetDry && c.wetDry->keys_[0].IsBound();
    const bool was = c.wetDry->IsWindowEnabled() != FALSE;
    Enable(c.wetDry.get(), bound);
    if (!bound) c.wetDry->SetValue(0, c.wetDry->minimum_[0], false, false);
    if (was != bound) c.wetDry->Invalidate(FALSE);
    c.wetDryLabel->SetState(bound ? 1 : 0);
  }
  // The key range can be edited while the key window is on. AfterValueChange comes back here when
  // that switch is clicked.
  const bool keys = TesselValueToInt(keyWindow_->current_[0]) != 0;
  for (CWnd* w : std::initializer_list<CWnd*>{lowKeyEdit_.get(), lowKey_.get(), highKeyEdit_.get(), highKey_.get()})
    Enable(w, keys);
}

// Keeps the two keys from crossing by making each one the other's limit. With low 36 and high 84,
// the low key may go from 0 to 84 and the high key from 36 to 127. The clamps hold the limits
// within the MIDI key numbers even if a stored value lies outside.
void CTesselPresetGlobalsView::UpdateRanges() {
  if (!lowKey_ || !highKey_) return;
  const int low = TesselValueToInt(lowKey_->current_[0]);
  const int high = TesselValueToInt(highKey_->current_[0]);
  lowKey_->SetRange(TesselValue::Long(0), TesselValue::Long(std::clamp(high, 0, 127)));
  highKey_->SetRange(TesselValue::Long(std::clamp(low, 0, 127)), TesselValue::Long(127));
}

void CTesselPresetGlobalsView::AfterValueChange(ValuedControl* control, WORD code, int) {
  // The limits are renewed before an edit, so that it starts from the other key's present value,
  // and after it, so that the other key gets the new limit.
  if ((code == NotifyBeginEdit || code == NotifyEndEdit) && (control == lowKey_.get() || control == highKey_.get()))
    UpdateRanges();
  if (code == NotifySelChange) {
    for (int c = 0; c < 2; ++c) {
      EffectColumn& col = columns_[static_cast<size_t>(c)];
      // The type list stands outside the panel, so it survives the rebuild and the column can be
      // replaced at once. The lists inside the panel take the posted way below.
      if (control == col.type.get()) {
        RebuildEffectColumn(c);
        return;
      }
      if (!col.panel) continue;
      for (int r = 0; r < col.panel->RowCount(); ++r)
        if (col.panel->Row(r).list && control == col.panel->Row(r).list.get()) {
          // A list may change the effect's other parameters; the panel that sent this must not go
          // away inside its own handler.
          PostMessage(RWM_REBUILD_PRESET_SECTION, static_cast<WPARAM>(c), 0);
          return;
        }
    }
  }
  if (code == NotifyClicked && control == keyWindow_.get()) UpdateEnabling();
}

// The section's template covers the visible column, so the other one needs no rebuild.
void CTesselPresetGlobalsView::AfterSectionTemplateApplied(int section) {
  if (section == 7) RebuildEffectColumn(effectsTab_);
}

void CTesselPresetGlobalsView::RefreshObjectPanels() {
  RebuildEffectColumn(0);
  RebuildEffectColumn(1);
}

void CTesselPresetGlobalsView::GetSectionName(int section, std::u16string& text) {
  // A negative section means the whole preset. A number past the last section leaves the caller's
  // text untouched.
  if (section < 0) {
    text = EditorString(kPresetStringId);
    return;
  }
  if (section >= 8) return;
  text = EditorString(kSectionNames[section]);
  if (section == 6) {
    // Both numbers are the page's first cord: the template store reads its cord offset from it.
    const int first = cordPage_ * kCordsPerPage + 1;
    text += Format2(" %02d - %02d", first, first);
  } else if (section == 7) {
    text += u' ';
    // The suffix names the visible column, A for tab 0 and B for tab 1, so the section's name
    // changes with the tab.
    text += static_cast<char16_t>(u'A' + effectsTab_);
  }
}

// ---- attach and detach ----

void CTesselPresetGlobalsView::AttachPreset(CTesselUiBridge* bridge, TesselNode* presetNode, PresetViewState* state) {
  // The state belongs to the caller and is kept as a raw pointer until Detach writes the tabs
  // back. Without one the page starts from the defaults and saves nothing.
  state_ = state;
  const PresetViewState defaults;
  const PresetViewState& s = state ? *state : defaults;
  // Both values are used as indices later, so a stored number outside 0 to 1 is brought into range
  // before anything else sees it.
  cordPage_ = std::clamp<int>(s.cordPage, 0, 1);
  effectsTab_ = std::clamp<int>(s.effectsTab, 0, 1);
  // When the same preset is attached again the controls stay and their values are read anew, which
  // avoids rebuilding the page.
  if (presetNode == BoundNode() && bridge == Bridge() && Built()) {
    FullRefresh();
    return;
  }
  node_ = nullptr;
  Attach(bridge, presetNode);
}

void CTesselPresetGlobalsView::Detach() {
  // The pointer is cleared after saving, so a second call does nothing and the tabs are written
  // back once for each attach.
  if (!state_) return;
  state_->cordPage = cordPage_;
  state_->effectsTab = effectsTab_;
  state_ = nullptr;  // the bridge holding it may go once it is detached
}

// ---- commands ----

bool CTesselPresetGlobalsView::SwapEffects() {
  const int preset = PresetIndex();
  if (!hub_ || preset < 0) return false;
  if (!hub_->Submit(new K8SwapPresetEffectsCommand(hub_, preset), true)) return false;
  // After the swap each column shows the other effect, so both panels are rebuilt. The cords'
  // destinations are read again because their values are tied to a column, 140 to 143 for the
  // first and 156 to 159 for the second.
  RebuildEffectColumn(0);
  RebuildEffectColumn(1);
  for (Cord& c : cords_) RereadControl(c.destination.get(), false);
  return true;
}

bool CTesselPresetGlobalsView::CaptureMidiControllers() {
  // Copies the current MIDI controller positions of the basic channel into the preset as its
  // controller values. With an engine but no MIDI object, all of them become 0.
  const int preset = PresetIndex();
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  if (!engine || preset < 0) return false;
  CTesselMidi* midi = engine->GetMidi();
  const int channel = midi ? BasicChannelOf(midi) : 0;
  TesselParameterRecord records[kControllers];
  for (int i = 0; i < kControllers; ++i) {
    // The mask keeps the channel inside the table of 64. The values are atomics that another
    // thread may be writing, so each is loaded once and used from the local copy.
    const float v = midi ? midi->controller[channel & 63][i].load() : 0.0f;
    records[i].id = ControllerId(i);
    // The engine holds 0 to 1 and the preset parameter 0 to 127, rounded to the nearest: 0.5 gives
    // 63.5 and is stored as 64.
    records[i].value = TesselValue::Long(static_cast<int32_t>(std::lround(v * 127.0f)));
  }
  // One command carries all controllers, so a single undo takes the whole capture back.
  Command* set = BuildSetCommand(kControllers, records, 0, 0);
  if (!set || !hub_->Submit(set, true)) return false;
  for (int i = 0; i < kControllers; ++i) {
    // The preset already holds these values, so the knobs just have to show them; going through
    // the normal change path would set each one a second time.
    controllerKnobs_[static_cast<size_t>(i)]->SetValueSilently(records[i].value);
    controllerKnobs_[static_cast<size_t>(i)]->UpdateLinkedText();
    controllerKnobs_[static_cast<size_t>(i)]->Invalidate(FALSE);
  }
  return true;
}

BOOL CTesselPresetGlobalsView::OnCmdMsg(UINT id, int code, void* extra) {
  // The framework asks here whether a menu item or button is available. Returning TRUE ends the
  // routing; ids not handled here, and requests without a CCmdUI, go on to the base class.
  if (code == CN_UPDATE_COMMAND_UI) {
    auto* ui = static_cast<CCmdUI*>(extra);
    if (id == kCmdEditCopy && ui) {
      ui->Enable(CurrentSection() >= 0);
      return TRUE;
    }
    if (id == kCmdEditPaste && ui) {
      ui->Enable(CanPaste());
      return TRUE;
    }
    if ((id == kCmdSwapEffects || id == kCmdCaptureControllers) && ui) {
      ui->Enable(PresetIndex() >= 0);
      return TRUE;
    }
  } else if (code == CN_COMMAND) {
    switch (id) {
      case kCmdEditCopy: CopySectionValues(); return TRUE;
      case kCmdEditPaste: PasteSectionValues(); return TRUE;
      case kCmdSwapEffects: SwapEffects(); return TRUE;
      case kCmdCaptureControllers: CaptureMidiControllers(); return TRUE;
      default: break;
    }
  }
  return CTesselEditorView::OnCmdMsg(id, code, extra);
}

LRESULT CTesselPresetGlobalsView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == RWM_ATTACH_BRIDGE) {
    auto* bridge = reinterpret_cast<CTesselUiBridge*>(wParam);
    TesselNode* node = bridge ? bridge->GetNode() : nullptr;
    if (node && node->GetKind() == TesselNode::kKindMemoryPreset) {
      // The preset's bridge keeps the cord page and the effects tab between visits.
      auto* preset = dynamic_cast<CMemoryPresetUiBridge*>(bridge);
      // The cast gives null if the bridge is of another type than its node suggests. The page then
      // still attaches, with default tabs that are not kept.
      AttachPreset(bridge, node, preset ? &preset->presetViewState : nullptr);
    } else if (bridge) {
      Attach(bridge, node);
    }
    return 0;
  }
  if (message == RWM_DETACH_BRIDGE) {
    Detach();
    return 0;
  }
  if (message == RWM_REBUILD_PRESET_SECTION) {
    // Posted by AfterValueChange and handled once the sending list has finished its own
    // notification. The mask keeps the column within the two that exist.
    const int column = static_cast<int>(wParam) & 1;
    EffectColumn& c = columns_[static_cast<size_t>(column)];
    // The focus comes back to the child at the same place of the panel.
    int focused = -1, i = 0;
    if (c.panel && c.panel->m_hWnd)
      for (HWND w = ::GetWindow(c.panel->m_hWnd, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT), ++i)
        if (w == ::GetFocus()) focused = i;
    RebuildEffectColumn(column);
    if (focused >= 0 && c.panel && c.panel->m_hWnd) {
      i = 0;
      for (HWND w = ::GetWindow(c.panel->m_hWnd, GW_CHILD); w; w = ::GetWindow(w, GW_HWNDNEXT), ++i)
        if (i == focused) {
          ::SetFocus(w);
          break;
        }
    }
    return 0;
  }
  if (message == WM_COMMAND) {
    const WORD code = HIWORD(wParam);
    const WORD id = LOWORD(wParam);
    // A nonzero lParam means that the message comes from a control and not from a menu or
    // accelerator. The label is stored when its edit loses the focus, and the message then goes on
    // to the base class, unlike the tab clicks below, which end here.
    if (lParam && id >= kLabelEditFirstId && id < kLabelEditFirstId + kControllers && code == EN_KILLFOCUS)
      CommitLabel(id - static_cast<int>(kLabelEditFirstId));
    if (lParam && id == kCordTabsId && code == NotifyClicked) {
      // Painting is off while the controls of two pages are hidden and shown, so they change in
      // one step instead of one after another. Nothing done in between is drawn, which is why the
      // section's area has to be invalidated once painting is on again.
      SendMessage(WM_SETREDRAW, FALSE);
      ShowCordPage(cordTabs_->GetCurTab());
      SendMessage(WM_SETREDRAW, TRUE);
      InvalidateArea(kSectionAreas[6], true);
      return 0;
    }
    if (lParam && id == kEffectTabsId && code == NotifyClicked) {
      ShowEffectTab(effectTabs_->GetCurTab());
      InvalidateArea(kSectionAreas[7], true);
      return 0;
    }
  }
  return CTesselEditorView::WindowProc(message, wParam, lParam);
}

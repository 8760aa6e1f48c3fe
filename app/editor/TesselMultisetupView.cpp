// User-interface thread (see the header for the feedback's and meters' threads).
#include "app/editor/TesselMultisetupView.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "app/editor/EditorSkinIds.h"
#include "app/editor/EditorStrings.h"
#include "app/dialogs/OtherDialogs.h"
#include "browser/EditorViewStates.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "browser/TesselCdNodes.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselLibraryNodes.h"
#include "browser/TesselSystemNodes.h"
#include "browser/TesselUiBridge.h"
#include "controls/KitSkinIds2.h"
#include "controls/RegisteredMessages.h"
#include "controls/TvSkinIds.h"
#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "hub/K8ParameterCommands.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselNexus.h"
#include "hub/TesselNexusFilterSource.h"
#include "model/TesselData.h"
#include "model/TesselDataManager.h"
#include "model/TesselEffect.h"
#include "model/TesselEffectCreator.h"
#include "model/TesselPreset.h"
#include "model/TesselVoice.h"
#include "platform/PlatformText.h"
#include "platform/window/Controls.h"
#include "platform/window/Gdi.h"

namespace {

constexpr uint32_t kNoneStringId = 413;
constexpr uint32_t kOffStringId = 538;
constexpr uint32_t kEffectsStringId = 397;
constexpr uint32_t kMultisetupStringId = 339;
// The upper bound for a stepped or typed program number. It is independent of how many presets the
// bank holds, so a channel can be given a number with no preset behind it; ShowProgram then prints
// the number with the "none" text instead of a name.
constexpr int kProgramMax = 32767;

// Parameter ids.
constexpr int kIdProgram = 321;
constexpr int kIdAux = 322;
constexpr int kIdVolume = 323;
constexpr int kIdPan = 324;
constexpr int kIdFilter = 551;
constexpr int kIdOutput = 628;
constexpr int kIdAuxOutput = 629;
constexpr int kIdEffectA = 800;
constexpr int kIdEffectB = 801;
constexpr int kIdLockTempo = 820;
constexpr int kIdTempo = 319;
constexpr int kIdMasterVolume = 681;
constexpr int kIdLimiter = 682;
constexpr int kIdLimiterRelease = 683;
constexpr int kIdTune = 183;
constexpr int kIdTranspose = 184;
// The type id of each master effect slot also anchors that slot's parameters: parameter n has the
// id type + 1 + n. The three ids lie 4096 apart, so the slots' parameter ranges do not meet. For
// slot 0 the type is 9093 and the first parameter is 9094.
constexpr int kEffectTypeIds[3] = {9093, 13189, 17285};
constexpr int kEffectRunIds[3] = {864, 865, 866};
constexpr uint32_t kObject = 0xFFFF;

// The controller ids come in two runs: k = 0 to 11 gives 327 to 338, and k = 12 continues at 677.
// k = 15 gives 680; the next id, 681, already belongs to the master volume.
int ControllerId(int k) { return k < 12 ? 327 + k : 677 + (k - 12); }

// The scope is a zero-based channel, kScopeMultisetup or kScopeSystem. The aux outputs pass their
// bus number in the same place.
ValueLinkKey Key(int id, int scope) { return MakeParameterKey(id, scope, kObject); }

// The control is unbound first, so that after a change of channel it does not stay listed under
// the previous channel's key as well. A control that has not been created is ignored.
void Bind(ValueBindingMap& map, ValuedControl* control, const ValueLinkKey& key) {
  if (!control) return;
  UnbindValuedControl(control, map);
  BindValuedControl(map, control, &key);
}

// Output beyond 63 characters is cut off by snprintf. A format with one placeholder may be used as
// well, since printf ignores surplus arguments: "P%04d" with 7 gives "P0007".
std::u16string Printf(const char* format, int a, int b = 0) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return calder::platform::Utf8ToWide(buffer);
}

// Equal text is left alone, so the timers and the repeated refreshes that end here do not repaint
// a field whose content has not changed.
void SetText(CWnd* window, const std::u16string& text) {
  if (!window || !window->m_hWnd) return;
  if (window->GetWindowText() == text) return;
  window->SetWindowText(text.c_str());
  window->Invalidate(FALSE);
}

// SW_SHOWNA shows the window without activating it, so switching views does not pull the
// activation to a control.
void Show(CWnd* window, bool shown) {
  if (window && window->m_hWnd) ::ShowWindow(window->m_hWnd, shown ? SW_SHOWNA : SW_HIDE);
}

// EnableWindow is called just when the state differs, which matters because UpdateEnabling runs
// after nearly every change on the page. The comparison with FALSE turns the BOOL into a bool
// before the two are compared.
void Enable(CWnd* window, bool enabled) {
  if (window && window->m_hWnd && (::IsWindowEnabled(window->m_hWnd) != FALSE) != enabled)
    ::EnableWindow(window->m_hWnd, enabled);
}

// Creates a child window and gives its ownership to the slot. Whatever the slot held before is
// deleted, and the returned raw pointer is for further setup while the slot keeps the control.
template <typename T>
T* Place(std::unique_ptr<T>& slot, T* control, CWnd* parent, int x, int y, UINT id,
         DWORD style = WS_VISIBLE | WS_TABSTOP) {
  // The slot owns the object before the window is created, so the object is not lost if Create
  // fails.
  slot.reset(control);
  control->Create(style, POINT{x, y}, parent, id);
  return control;
}

// The preset page's single instrument preset: "P" and the number, or the U+2212 forms.
const char16_t kNoProgram[] = u"P\u2212\u2212\u2212\u2212";
const char16_t kNoBankProgram[] = u"\u2212\u2212\u2212:\u2212\u2212\u2212";

std::u16string EffectName(UTsEffectCreator* creator, int index) {
  std::u16string name;
  creator->Name(index, name);
  return name;
}

}  // namespace

// ---- small controls ----

LRESULT CTesselClickIndicator::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The message ends here and the base class does not see the press. The page receives the
  // notification in WM_COMMAND and tells the indicators apart by their control id.
  if (message == WM_LBUTTONDOWN) {
    NotifyParent(NotifyClicked);
    return 0;
  }
  return CDibIndicator::WindowProc(message, wParam, lParam);
}

// A double click is turned into a notification for the page, which opens the preset shown there.
// Other messages, single clicks included, keep the base class's handling.
LRESULT CTesselOpeningDisplay::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDBLCLK) {
    NotifyParent(NotifyDoubleClicked);
    return 0;
  }
  return CTesselButtonTextDisplay::WindowProc(message, wParam, lParam);
}

// Dimming changes the text colour and leaves the window enabled, so a dimmed strip's display still
// reports double clicks.
void CTesselOpeningDisplay::SetDim(bool dim) {
  const uint32_t colour = dim ? kEditorDimTextArgb : kEditorTextArgb;
  if (textColour_ == colour) return;
  textColour_ = colour;
  if (m_hWnd) Invalidate(FALSE);
}

// ---- construction ----

CTesselMultisetupView::CTesselMultisetupView() : CTesselEditorView(edskin::kMixerPage) {
  // The page owns this font. WM_SETFONT does not hand ownership to the control, so the destructor
  // deletes it, after the window that uses it is gone.
  categoryFont_ = CreateFontW(14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, kDefaultCharset, 0, 0, kClearTypeQuality, 0,
                              u"Tahoma");
}

// The order matters: the feedback and the meter updater stop while the controls still exist,
// because the updater holds plain pointers to the meters. Then the window goes, and last the
// bitmap and the font it was drawn with.
CTesselMultisetupView::~CTesselMultisetupView() {
  StopFeedback();
  meterUpdater_.Stop();
  if (m_hWnd) DestroyWindow();
  stripPage_.Free();
  if (categoryFont_) DeleteObject(categoryFont_);
}

CObject* CTesselMultisetupView::CreateObject() { return new CTesselMultisetupView; }

// ---- controls ----

void CTesselMultisetupView::CreateControls() {
  using namespace edskin;
  CWnd* p = this;
  Place(channelTabs_, new CDibTabControl(kChannelTabs, 0, 2, false, true), p, 4, 6, kChannelTabsId);
  Place(effectsTabs_, new CDibTabControl(kEffectsTabs, 0, 4, true, true), p, 493, 6, kEffectsTabsId);
  // The picture is kept when the controls are created again, and loaded just when there is none
  // yet.
  if (!stripPage_.bitmap)
    stripPage_.Load(CDibCache::ResourceModule(), MAKEINTRESOURCEW(kStripPage), LR_CREATEDIBSECTION);
  for (int i = 0; i < kStrips; ++i) {
    Strip& s = strips_[static_cast<size_t>(i)];
    // Strips are 17 pixels apart; StripAt uses the same spacing to turn a point back into a strip,
    // so the two must change together.
    const int y = 17 * i;
    // The light is created disabled, so Windows passes a mouse press on it to the page, where
    // WM_LBUTTONDOWN selects the strip's channel.
    Place(s.light, new CTesselClickIndicator(kLight, kLightMask, 0, 2, 1), p, 2, 36 + y, 0, WS_VISIBLE | WS_DISABLED);
    // The picture has 128 states: 64 channel numbers, followed by the same 64 as the current
    // channel. UpdateEnabling picks the state.
    Place(s.number, new CTesselClickIndicator(kChannelNumber, kChannelNumberMask, i, 128, 1), p, 12, 33 + y,
          kChannelNumberFirstId + static_cast<UINT>(i));
    Place(s.presetDisplay, new CTesselOpeningDisplay(kStripPresetDisplay), p, 35, 35 + y,
          kPresetDisplayFirstId + static_cast<UINT>(i));
    Place(s.presetButton, new CTesselMultiPresetButton, p, 180, 35 + y, 0);
    Place(s.volume, new CTesselMultiChannelVolumeSlider, p, 198, 34 + y, 0);
    Place(s.volumeEdit, new CTesselSkinnedEdit(kVolumeEdit), p, 304, 35 + y, 0);
    Place(s.pan, new CTesselMultiChannelPanSlider, p, 341, 34 + y, 0);
    Place(s.panEdit, new CTesselSkinnedEdit(kPanEdit), p, 447, 35 + y, 0);
    Place(s.effectA, new CTesselPlainButton(kStripFxA, kPlainButtonMask), p, 484, 34 + y, 0);
    Place(s.effectB, new CTesselPlainButton(kStripFxB, kPlainButtonMask), p, 514, 34 + y, 0);
    Place(s.outputDisplay, new CTesselOpeningDisplay(kStripOutputDisplay), p, 548, 35 + y,
          kOutputDisplayFirstId + static_cast<UINT>(i));
    Place(s.outputButton, new CTesselDropdownMenuButton, p, 632, 35 + y, 0);
    Place(s.aux, new CTesselMultiAuxButton(kStripAux, kPlainButtonMask), p, 648, 34 + y, 0);
  }
  // The single-channel view.
  Place(steppers_[0], new CDibRepeatButton(kDecrement, kStepperMask, 3), p, 87, 47, kProgramDownId);
  Place(steppers_[1], new CDibRepeatButton(kIncrement, kStepperMask, 3), p, 104, 47, kProgramUpId);
  Place(categoryButton_, new CTesselMultiSingleCategoryButton, p, 191, 48, kCategoryButtonId);
  Place(categoryIndicator_, new CTesselClickIndicator(kCategoryIndicator, 0, 0, 2, 1), p, 162, 72,
        kCategoryIndicatorId);
  Place(steppers_[2], new CDibRepeatButton(kDecrement, kStepperMask, 3), p, 301, 47, kChannelDownId);
  Place(steppers_[3], new CDibRepeatButton(kIncrement, kStepperMask, 3), p, 318, 47, kChannelUpId);
  Place(programEdit_, new CTesselMultiEdit(kSinglePresetEdit), p, 36, 70, kProgramEditId);
  Place(channelEdit_, new CTesselMultiEdit(kSingleChannelEdit), p, 254, 70, kChannelEditId);
  Place(bankProgram_, new CTesselLabelDisplay(kBankProgramDisplay), p, 335, 70, 0, WS_VISIBLE);
  Place(singlePresetDisplay_, new CTesselOpeningDisplay(kSinglePresetDisplay), p, 44, 100, kSinglePresetDisplayId);
  Place(categoryDisplay_, new CTesselLabelDisplay(kCategoryDisplay), p, 202, 143, 0, WS_VISIBLE);
  Place(singleVolumeEdit_, new CTesselSkinnedEdit(kVolumeEdit), p, 98, 215, 0);
  Place(singleVolume_, new CTesselMultiSingleVolumeWheel, p, 138, 213, 0);
  Place(singlePan_, new CTesselMultiSinglePanWheel, p, 266, 213, 0);
  Place(singlePanEdit_, new CTesselSkinnedEdit(kVolumeEdit), p, 360, 215, 0);
  Place(singleOutputDisplay_, new CTesselOpeningDisplay(kSingleOutputDisplay), p, 117, 270, 0);
  Place(singleOutputButton_, new CTesselDropdownMenuButton, p, 226, 270, 0);
  Place(singleEffectA_, new CTesselBigPlainButton, p, 255, 268, 0);
  Place(singleEffectB_, new CTesselBigPlainButton, p, 296, 268, 0);
  Place(singleAux_, new CTesselMultiSingleAuxButton, p, 337, 268, 0);
  // The controllers of the current channel.
  for (int k = 0; k < kControllers; ++k) {
    // Four controllers stand in a row, 76 pixels apart, with 57 pixels between rows. For k = 5
    // that is row 1, column 1: the edit is at 93, 411 and the knob at 126, 399.
    const int r = k / 4, c = k % 4;
    Place(controllerEdits_[static_cast<size_t>(k)], new CTesselSkinnedEdit(kControllerEdit), p, 17 + 76 * c,
          354 + 57 * r, 0);
    auto* knob = Place(controllerKnobs_[static_cast<size_t>(k)], new CTesselMultiOffsetKnob, p, 50 + 76 * c,
                       342 + 57 * r, 0);
    // The knobs cover the range of a MIDI controller value, 0 to 127. A page step of 16 crosses it
    // in eight steps.
    knob->SetRange(TesselValue::Long(0), TesselValue::Long(127));
    knob->SetDefault(0, TesselValue::Long(0));
    knob->stepSize_ = 1.0f;
    knob->pageStep_ = 16;
    Place(controllerLabels_[static_cast<size_t>(k)], new CTesselLabelDisplay(kControllerLabel), p, 17 + 76 * c,
          374 + 57 * r, 0, WS_VISIBLE);
  }
  // The master section.
  Place(filterGraphic_, new CTesselFilterPlot(kFilterGraphic), p, 323, 413, 0, WS_VISIBLE);
  Place(filterDisplay_, new CTesselOpeningDisplay(kFilterDisplay), p, 324, 488, 0);
  Place(filterButton_, new CTesselMultiFilterButton, p, 444, 488, 0);
  Place(lockTempoDisplay_, new CTesselOpeningDisplay(kTempoLockDisplay), p, 372, 534, 0);
  Place(lockTempoButton_, new CTesselMultiLockTempoButton, p, 444, 534, 0);
  Place(tuneKnob_, new CTesselMultiTuneKnob, p, 340, 342, 0);
  Place(tuneEdit_, new CTesselSkinnedEdit(kKnobEdit), p, 371, 349, 0);
  Place(transposeKnob_, new CTesselMultiTransposeKnob, p, 425, 342, 0);
  Place(transposeEdit_, new CTesselSkinnedEdit(kKnobEdit), p, 456, 349, 0);
  Place(tempoKnob_, new CTesselMultiTempoKnob, p, 509, 342, 0);
  Place(tempoEdit_, new CTesselSkinnedEdit(kKnobEdit), p, 541, 349, 0);
  for (int j = 0; j < kAuxBuses; ++j) {
    Place(auxOutputDisplays_[static_cast<size_t>(j)], new CTesselOpeningDisplay(kAuxOutputDisplay), p, 486,
          417 + 19 * j, kAuxOutputDisplayFirstId + static_cast<UINT>(j));
    Place(auxOutputButtons_[static_cast<size_t>(j)], new CTesselDropdownMenuButton, p, 570, 417 + 19 * j, 0);
  }
  Place(masterVolume_, new CTesselMultiMasterVolumeSlider, p, 660, 340, 0);
  Place(masterVolumeEdit_, new CTesselSkinnedEdit(kMasterEdit), p, 651, 511, 0);
  meters_[0] = std::make_unique<CTesselMultiVuMeter>(0, &meterSource_);
  meters_[0]->Create(WS_VISIBLE, POINT{606, 330}, this, 0);
  meters_[1] = std::make_unique<CTesselMultiVuMeter>(1, &meterSource_);
  meters_[1]->Create(WS_VISIBLE, POINT{624, 330}, this, 0);
  // Each meter needs a pointer to the other, so the pairing has to wait until both objects exist.
  meters_[0]->SetPartner(meters_[1].get());
  meters_[1]->SetPartner(meters_[0].get());
  Place(limitSwitch_, new CTesselPlainButton, p, 482, 532, 0);
  Place(limitRelease_, new CTesselMultiLimitReleaseKnob, p, 519, 526, 0);
  Place(limitReleaseEdit_, new CTesselSkinnedEdit(kMasterEdit), p, 552, 534, 0);
  limitMeter_ = std::make_unique<CTesselMultiLimitMeter>(&meterSource_);
  limitMeter_->Create(WS_VISIBLE, POINT{601, 533}, this, 0);
  // The master effect slots, all three at the same place.
  for (int k = 0; k < kEffectSlots; ++k) {
    EffectSlot& s = slots_[static_cast<size_t>(k)];
    Place(s.type, new CTesselMultiFxDropdown, p, 491, 44, 0);
    Place(s.wetDryLabel, new CDibIndicator(kWetDryLabel, 0, 0, 2, 1), p, 492, 67, 0, WS_VISIBLE);
    Place(s.wetDry, new CTesselMultiWetDrySlider, p, 511, 68, kWetDrySliderFirstId + static_cast<UINT>(k));
    Place(s.bypass, new CTesselMultiBypassButton, p, 636, 66, 0);
    Place(s.panel, new CTesselMultiTv, p, 490, 85, 0);
    ExcludedControls().insert(s.bypass.get());
  }
  // The panels get their rows here, before binding: BindEffectSlot can bind just the rows that are
  // present.
  for (int k = 0; k < kEffectSlots; ++k) FillEffectPanel(k);
  // This is the page's section 0, the one that the template commands, GetSectionName and
  // AfterSectionTemplateApplied refer to. Its rectangle covers the place shared by the three
  // effect slots.
  AddSection(RECT{483, 27, 682, 304}, static_cast<uint16_t>(kEffectsStringId), nullptr);
}

void CTesselMultisetupView::AdjustFonts() {
  if (categoryDisplay_ && categoryDisplay_->m_hWnd)
    categoryDisplay_->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(categoryFont_), FALSE);
}

// Connects controls that have to know each other: an edit with the slider or knob whose value it
// shows, and a dropdown button with its display. It dereferences most of the controls directly, so
// it must run after CreateControls. It ends by starting the feedback and setting the limits of the
// two number edits.
void CTesselMultisetupView::LinkEdits() {
  auto link = [](CTesselSkinnedEdit* edit, DibLinkedEditClient* client) {
    if (edit && edit->m_hWnd) edit->SetClient(client);
  };
  for (Strip& s : strips_) {
    link(s.volumeEdit.get(), s.volume.get());
    link(s.panEdit.get(), s.pan.get());
    // The strips are handed the address of one common list. RefreshLists refills that vector in
    // place, so the list has to live as long as the buttons. The output lists work the same way.
    s.presetButton->UseItemList(&presetItems_);
    PairButtonDisplay(s.presetButton.get(), s.presetDisplay.get());
    s.outputButton->SetSharedItems(&outputItems_);
    PairButtonDisplay(s.outputButton.get(), s.outputDisplay.get());
  }
  link(singleVolumeEdit_.get(), singleVolume_.get());
  link(singlePanEdit_.get(), singlePan_.get());
  singleOutputButton_->SetSharedItems(&outputItems_);
  PairButtonDisplay(singleOutputButton_.get(), singleOutputDisplay_.get());
  for (int j = 0; j < kAuxBuses; ++j) {
    auxOutputButtons_[static_cast<size_t>(j)]->SetSharedItems(&outputItems_);
    PairButtonDisplay(auxOutputButtons_[static_cast<size_t>(j)].get(), auxOutputDisplays_[static_cast<size_t>(j)].get());
  }
  for (int k = 0; k < kControllers; ++k)
    link(controllerEdits_[static_cast<size_t>(k)].get(), controllerKnobs_[static_cast<size_t>(k)].get());
  PairButtonDisplay(filterButton_.get(), filterDisplay_.get());
  PairButtonDisplay(lockTempoButton_.get(), lockTempoDisplay_.get());
  link(tuneEdit_.get(), tuneKnob_.get());
  link(transposeEdit_.get(), transposeKnob_.get());
  link(tempoEdit_.get(), tempoKnob_.get());
  link(masterVolumeEdit_.get(), masterVolume_.get());
  link(limitReleaseEdit_.get(), limitRelease_.get());
  FillEffectTypeLists();
  for (EffectSlot& s : slots_)
    if (s.panel && s.panel->m_hWnd) {
      // TTF_IDISHWND makes uId a window handle, and TTF_SUBCLASS lets the tooltip watch the
      // panel's mouse messages itself. With the callback text, Windows asks the page for the words
      // each time the tip is about to appear.
      TOOLINFOW tool{};
      tool.cbSize = sizeof tool;
      tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tool.hwnd = m_hWnd;
      tool.uId = reinterpret_cast<UINT_PTR>(s.panel->m_hWnd);
      tool.lpszText = LPSTR_TEXTCALLBACKW;
      ToolTip().SendMessage(TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
  // The meters: left first, it latches both peaks.
  if (!metersAdded_) {
    // The flag keeps the meters from being added twice if the edits are linked again.
    // StartFeedback runs the updater just when the flag is set, so the meters are added before
    // that call.
    meterUpdater_.Add(meters_[0].get());
    meterUpdater_.Add(meters_[1].get());
    meterUpdater_.Add(limitMeter_.get());
    metersAdded_ = true;
  }
  StartFeedback();
  // Five characters hold the "P" and four digits. Without the "P" five digits fit, so 99999 can be
  // entered; TypeProgram then brings it down to 32767.
  programEdit_->SendMessage(EM_LIMITTEXT, 5);
  channelEdit_->SendMessage(EM_LIMITTEXT, 2);
  programEdit_->SetValidChars(u"Pp0123456789");
  channelEdit_->SetValidChars(u"0123456789");
}

// ---- binding ----

void CTesselMultisetupView::BindStrips() {
  // The keys follow first_, the channel of the top strip. After first_ has moved, the strips keep
  // addressing the old channels until this runs again, which is why SelectChannelTab calls it.
  ValueBindingMap& map = Bindings();
  for (int i = 0; i < kStrips; ++i) {
    Strip& s = strips_[static_cast<size_t>(i)];
    const int c = first_ + i;
    Bind(map, s.presetButton.get(), Key(kIdProgram, c));
    Bind(map, s.aux.get(), Key(kIdAux, c));
    Bind(map, s.volume.get(), Key(kIdVolume, c));
    Bind(map, s.pan.get(), Key(kIdPan, c));
    Bind(map, s.outputButton.get(), Key(kIdOutput, c));
    Bind(map, s.effectA.get(), Key(kIdEffectA, c));
    Bind(map, s.effectB.get(), Key(kIdEffectB, c));
  }
}

// Points the single-channel controls, the controller knobs, the filter and the tempo lock at
// current_. Binding does not fetch values, so callers follow it with ReadBoundValues. The program
// and channel edits are not bound; ShowProgram and UpdateEnabling write their text.
void CTesselMultisetupView::BindSingleChannel() {
  ValueBindingMap& map = Bindings();
  const int c = current_;
  Bind(map, singleVolume_.get(), Key(kIdVolume, c));
  Bind(map, singlePan_.get(), Key(kIdPan, c));
  Bind(map, singleAux_.get(), Key(kIdAux, c));
  Bind(map, singleOutputButton_.get(), Key(kIdOutput, c));
  Bind(map, singleEffectA_.get(), Key(kIdEffectA, c));
  Bind(map, singleEffectB_.get(), Key(kIdEffectB, c));
  for (int k = 0; k < kControllers; ++k)
    Bind(map, controllerKnobs_[static_cast<size_t>(k)].get(), Key(ControllerId(k), c));
  Bind(map, filterButton_.get(), Key(kIdFilter, c));
  Bind(map, lockTempoButton_.get(), Key(kIdLockTempo, c));
}

// Rebuilds the whole map from nothing. Before the controls exist it leaves the map empty.
void CTesselMultisetupView::BindControls() {
  Bindings().clear();
  if (!channelTabs_) return;
  BindStrips();
  BindSingleChannel();
  ValueBindingMap& map = Bindings();
  Bind(map, tempoKnob_.get(), Key(kIdTempo, kScopeMultisetup));
  // The bus number takes the place of the channel in these keys, so bus 0 and channel 0 share a
  // scope and are told apart by the parameter id.
  for (int j = 0; j < kAuxBuses; ++j) Bind(map, auxOutputButtons_[static_cast<size_t>(j)].get(), Key(kIdAuxOutput, j));
  Bind(map, masterVolume_.get(), Key(kIdMasterVolume, kScopeSystem));
  Bind(map, limitSwitch_.get(), Key(kIdLimiter, kScopeSystem));
  Bind(map, limitRelease_.get(), Key(kIdLimiterRelease, kScopeSystem));
  Bind(map, tuneKnob_.get(), Key(kIdTune, kScopeSystem));
  Bind(map, transposeKnob_.get(), Key(kIdTranspose, kScopeSystem));
  for (int k = 0; k < kEffectSlots; ++k) BindEffectSlot(k, map);
}

// Reads a batch of parameters with one command. All keys of a batch must have the same scope,
// because the last key's scope decides where the whole batch is read. On failure the values are
// left untouched and false is returned.
bool CTesselMultisetupView::ReadParameters(const ValueLinkKey* keys, TesselValue* values, int count) {
  if (!hub_ || count <= 0) return false;
  std::vector<TesselParameterRecord> records(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) records[static_cast<size_t>(i)].id = KeyParameterId(keys[i]);
  const int scope = KeyScope(keys[count - 1]);
  Command* get = nullptr;
  if (scope == kScopeSystem) {
    get = new K8GetSystemParametersCommand(hub_, count, records.data());
  } else {
    // The command counts channels from 1 and uses 0 for the multisetup itself. Channel 0 is
    // therefore sent as 1 and channel 15 as 16.
    get = new K8GetMultisetupParametersCommand(hub_, scope == kScopeMultisetup ? 0 : scope + 1, count, records.data());
  }
  if (!hub_->Submit(get, false)) return false;
  for (int i = 0; i < count; ++i) values[i] = records[static_cast<size_t>(i)].value;
  return true;
}

// The counterpart of ReadParameters for writing, with the same translation of scopes. It builds
// the command without submitting it, and returns null when there is no hub.
Command* CTesselMultisetupView::BuildSetCommand(int count, const TesselParameterRecord* records, int scope, int) {
  if (!hub_) return nullptr;
  if (scope == kScopeSystem) return new K8SetSystemParametersCommand(hub_, count, nullptr, records);
  return new K8SetMultisetupParametersCommand(hub_, scope == kScopeMultisetup ? 0 : scope + 1, count, nullptr, records);
}

bool CTesselMultisetupView::RebuildObjectControls() {
  for (int k = 0; k < kEffectSlots; ++k) FillEffectPanel(k);
  return true;
}

// ---- view modes and enabling ----

int CTesselMultisetupView::Mode() const {
  // 0 is the single-channel view, 1 the strips at full width with outputs, effect sends and aux,
  // and 2 the strips with an effect panel covering those right-hand columns. In the single-channel
  // view the effects tab does not alter the mode.
  if (channelTab_ == 0) return 0;
  return effectsTab_ == 0 ? 1 : 2;
}

RECT CTesselMultisetupView::EffectPanelArea() const { return RECT{490 - 12, 0, kPageWidth, 312}; }

// Brings the page's visible state in line with the tabs, the current channel, the bindings and the
// engine's mode. It can be called at any time and sets every state anew, so code that changes one
// of those inputs calls it afterwards instead of adjusting controls itself.
void CTesselMultisetupView::UpdateEnabling() {
  if (!channelTabs_ || !channelTabs_->m_hWnd) return;
  const int mode = Mode();
  // The first effects tab stands for "no effect panel" and makes sense just beside the strips, so
  // it is disabled in the single-channel view.
  effectsTabs_->EnableTab(channelTab_ == 1, 0);
  // The previous mode is kept because the repaint decisions further down compare it with the new
  // one.
  const int oldMode = mode_;
  stripFrame_ = mode;
  mode_ = mode;
  // Drawing is held back while dozens of windows are shown and hidden, which would otherwise
  // flicker. Switching it on again does not repaint by itself, hence the explicit invalidation
  // below.
  if (m_hWnd) SendMessage(WM_SETREDRAW, FALSE);
  bool slotVisibilityChanged = false;
  for (Strip& s : strips_) {
    const bool strips = mode >= 1;
    for (CWnd* w : std::initializer_list<CWnd*>{s.light.get(), s.number.get(), s.presetButton.get(),
                                                 s.presetDisplay.get(), s.volume.get(), s.volumeEdit.get(),
                                                 s.pan.get(), s.panEdit.get()})
      Show(w, strips);
    for (CWnd* w : std::initializer_list<CWnd*>{s.outputButton.get(), s.outputDisplay.get(), s.effectA.get(),
                                                 s.effectB.get(), s.aux.get()})
      Show(w, mode == 1);
  }
  // At most one effect slot shows: the others are hidden first.
  for (int pass = 0; pass < 2; ++pass) {
    for (int k = 0; k < kEffectSlots; ++k) {
      const bool shown = effectsTab_ == k + 1;
      // Pass 0 handles the slots to hide and pass 1 the slot to show. With effectsTab_ at 2, slots
      // 0 and 2 are hidden first, then slot 1 is shown; with 0, all three are hidden.
      if (shown != (pass == 1)) continue;
      EffectSlot& s = slots_[static_cast<size_t>(k)];
      if (s.panel && (s.panel->IsWindowVisible() != FALSE) != shown) slotVisibilityChanged = true;
      for (CWnd* w : std::initializer_list<CWnd*>{s.type.get(), s.wetDryLabel.get(), s.wetDry.get(), s.bypass.get(),
                                                   s.panel.get()})
        Show(w, shown);
    }
  }
  for (CWnd* w : std::initializer_list<CWnd*>{
           steppers_[0].get(), steppers_[1].get(), steppers_[2].get(), steppers_[3].get(), singleVolume_.get(),
           singleVolumeEdit_.get(), singlePan_.get(), singlePanEdit_.get(), singleEffectA_.get(), singleEffectB_.get(),
           singleAux_.get(), singleOutputButton_.get(), singleOutputDisplay_.get(), channelEdit_.get(),
           programEdit_.get(), singlePresetDisplay_.get(), categoryDisplay_.get(), bankProgram_.get(),
           categoryButton_.get(), categoryIndicator_.get()})
    Show(w, mode == 0);
  if (m_hWnd) SendMessage(WM_SETREDRAW, TRUE);
  // The left area changes its content when the single-channel view is entered or left. The effect
  // area changes when mode 1 is entered or left, or when another slot comes to the front without a
  // change of mode.
  if (oldMode != mode && (oldMode == 0 || mode == 0)) InvalidateArea(RECT{0, 25, kPageWidth, 312}, true);
  if ((oldMode != mode && (oldMode == 1 || mode == 1)) || slotVisibilityChanged) InvalidateArea(EffectPanelArea(), true);
  if (oldMode != mode) Invalidate(TRUE);

  // The effect slots' enabling.
  for (EffectSlot& s : slots_) {
    // An unbound slider means that the slot's effect has no wet/dry parameter or is not loaded.
    // The slider is then disabled and put at its minimum, so it does not show the previous
    // effect's setting.
    const bool wetDry = s.wetDry && s.wetDry->Count() > 0 && s.wetDry->keys_[0].IsBound();
    Enable(s.wetDry.get(), wetDry);
    if (!wetDry && s.wetDry) s.wetDry->SetValue(0, s.wetDry->minimum_[0], false, false);
    if (s.wetDryLabel) s.wetDryLabel->SetState(wetDry ? 1 : 0);
    // A panel without rows means there is no effect with parameters to bypass.
    Enable(s.bypass.get(), s.panel && s.panel->RowCount() > 0);
  }
  // Each strip shows its channel.
  for (int i = 0; i < kStrips; ++i) {
    Strip& s = strips_[static_cast<size_t>(i)];
    const int c = first_ + i;
    // The second half of the picture's 128 states marks the current channel. Channel index 2 gives
    // state 2, or 66 when it is the current one.
    s.number->SetState((c % 64) + (c == current_ ? 64 : 0));
    s.presetButton->SetChannel(c);
  }
  // The tempo is the page's to set only while the engine keeps its own (it ignores the tempo of
  // external MIDI clock: "External Tempo" off).
  CTesselMidi* midi = hub_ && hub_->GetEngine() ? hub_->GetMidi() : nullptr;
  const bool ownTempo = midi && midi->ignoreExternalTempo.load();
  Enable(tempoKnob_.get(), ownTempo);
  Enable(tempoEdit_.get(), ownTempo);
  // Outside the multi mode only the current channel's strip plays.
  const bool multi = !midi || MidiModeOf(midi) == 0;
  for (int i = 0; i < kStrips; ++i) {
    Strip& s = strips_[static_cast<size_t>(i)];
    // In the multi mode all strips are usable. Otherwise one strip stays enabled, and none does
    // when the current channel lies outside the strips shown.
    const bool on = multi || first_ + i == current_;
    for (CWnd* w : std::initializer_list<CWnd*>{s.presetButton.get(), s.volume.get(), s.volumeEdit.get(), s.pan.get(),
                                                 s.panEdit.get(), s.outputButton.get(), s.effectA.get(),
                                                 s.effectB.get(), s.aux.get()})
      Enable(w, on);
    s.presetDisplay->SetDim(!on);
    s.outputDisplay->SetDim(!on);
  }
  // Channels count from 0 in the code and from 1 on the page, so index 0 reads "01".
  SetText(channelEdit_.get(), Printf("%02d", current_ + 1));
  categoryIndicator_->SetState(CategoryFilter(current_) ? 1 : 0);
}

// ---- lists, labels and the current program ----

void CTesselMultisetupView::RefreshLists(int32_t tag) {
  // Tag 0 rebuilds both the preset and the output list, kTagPreset the preset list alone. Other
  // tags do not concern these lists.
  if (tag != 0 && tag != kTagPreset) return;
  presetItems_.clear();
  // An item's value is the preset's index in the bank, or -1 for none, and not its position in the
  // list. The two differ by this first entry and by each empty place skipped below.
  presetItems_.push_back({TesselValue::Long(-1), EditorString(kNoneStringId)});
  if (CTesselData* bank = hub_ ? hub_->GetBank() : nullptr; bank && bank->presets) {
    for (int i = 0; i < bank->presets->Count(); ++i) {
      const CTesselPreset* preset = bank->presets->At(i);
      if (!preset) continue;
      // The label splits the number into banks of 128: preset 130 becomes "001:002 " followed by
      // its name.
      presetItems_.push_back({TesselValue::Long(i), Printf("%03d:%03d ", i / 128, i % 128) + preset->GetName()});
    }
  }
  for (Strip& s : strips_)
    if (s.presetButton && s.presetButton->m_hWnd) {
      // The buttons share the list but do not notice that it was refilled, so each has to look up
      // its text again.
      s.presetButton->UpdateDisplay();
      s.presetButton->Invalidate(FALSE);
    }
  if (tag == 0) {
    outputItems_.clear();
    outputItems_.push_back({{TesselValue::Long(-1), EditorString(kOffStringId)}, false});
    CTesselExecution* execution = hub_ ? hub_->GetExecution() : nullptr;
    // Without a running execution one bus is still offered. Without a hub the count is 0, which
    // also keeps the loop from using the null hub.
    const int buses = execution ? execution->GetBusCount() : (hub_ ? 1 : 0);
    for (int b = 0; b < buses; ++b) {
      std::u16string name;
      bool active = false;
      if (hub_->GetOutputBusName(b, name, active)) outputItems_.push_back({{TesselValue::Long(b), name}, false});
    }
    auto refresh = [](CTesselDropdownMenuButton* button) {
      if (button && button->m_hWnd) {
        button->UpdateDisplay();
        button->Invalidate(FALSE);
      }
    };
    for (Strip& s : strips_) refresh(s.outputButton.get());
    for (auto& b : auxOutputButtons_) refresh(b.get());
    refresh(singleOutputButton_.get());
  }
  // The current preset may have been renamed or removed along with the list, so its fields are
  // written again.
  if (Built()) ShowProgram(ChannelProgram(current_));
}

int CTesselMultisetupView::ChannelProgram(int channel) const { return hub_ ? hub_->GetPartProgram(channel) : -1; }

int CTesselMultisetupView::PresetCount() const {
  CTesselData* bank = hub_ ? hub_->GetBank() : nullptr;
  return bank && bank->presets ? bank->presets->Count() : 0;
}

// Returns an empty string for a missing bank, a number out of range or an empty place. StepProgram
// and ApplyCategoryChoice rely on this and pass over presets whose name is empty.
std::u16string CTesselMultisetupView::PresetName(int program) const {
  CTesselData* bank = hub_ ? hub_->GetBank() : nullptr;
  if (!bank || !bank->presets || program < 0 || program > kProgramMax || program >= bank->presets->Count()) return {};
  const CTesselPreset* preset = bank->presets->At(program);
  return preset ? preset->GetName() : std::u16string();
}

std::u16string CTesselMultisetupView::PresetCategory(int program) const {
  CTesselData* bank = hub_ ? hub_->GetBank() : nullptr;
  if (!bank || !bank->presets || program < 0 || program > kProgramMax || program >= bank->presets->Count()) return {};
  const CTesselPreset* preset = bank->presets->At(program);
  return preset ? preset->GetCategory() : std::u16string();
}

// Writes the number, the bank form, the name and the category of a program. For 200 the fields
// read "P0200" and "001:072". A negative number gives the dashes, and a number without a preset
// keeps its digits but shows the "none" text and no category.
void CTesselMultisetupView::ShowProgram(int p) {
  if (!programEdit_ || !programEdit_->m_hWnd) return;
  // PresetCount is 0 without a hub or bank, so the test against it fails before hub_ is used in
  // the last term.
  const bool exists = p >= 0 && p <= kProgramMax && p < PresetCount() && hub_->GetBank()->presets->At(p);
  if (p >= 0) {
    SetText(programEdit_.get(), Printf("P%04d", p));
    SetText(bankProgram_.get(), Printf("%03d:%03d", p / 128, p % 128));
  } else {
    SetText(programEdit_.get(), kNoProgram);
    SetText(bankProgram_.get(), kNoBankProgram);
  }
  SetText(singlePresetDisplay_.get(), exists ? PresetName(p) : EditorString(kNoneStringId));
  SetText(categoryDisplay_.get(), exists ? PresetCategory(p) : std::u16string());
}

void CTesselMultisetupView::ClearProgramFields() {
  SetText(programEdit_.get(), u"");
  SetText(bankProgram_.get(), u"");
}

// Refreshes everything that depends on which preset the current channel plays: the controller
// names, the filter plot and, through ShowProgram, the program fields. It has to follow each
// change of the channel or its program.
void CTesselMultisetupView::ReadLabels() {
  if (!controllerLabels_[0]) return;
  const int p = ChannelProgram(current_);
  for (int k = 0; k < kControllers; ++k) {
    std::u16string label;
    if (p >= 0 && hub_) {
      // The command writes the name into the local string through its address. A failed read
      // clears the string again, and an empty name is shown as "-".
      auto* get = new K8GetPresetControllerLabelCommand(hub_, p, k, &label);
      if (!hub_->Submit(get, false)) label.clear();
    }
    SetText(controllerLabels_[static_cast<size_t>(k)].get(), label.empty() ? std::u16string(u"-") : label);
  }
  // The response of the current preset's first voice's filter.
  std::unique_ptr<CTesselFilter> filter;
  CTesselData* bank = hub_ ? hub_->GetBank() : nullptr;
  if (bank && bank->presets && p >= 0 && p < bank->presets->Count()) {
    const CTesselPreset* preset = bank->presets->At(p);
    // The plot is given a filter object of its own, made from the voice's. If any link from preset
    // to voice is missing, the pointer stays null and the plot is given no filter.
    if (preset && preset->voices && preset->voices->Count() > 0 && preset->voices->At(0))
      filter = std::make_unique<CTesselFilter>(preset->voices->At(0)->filter);
  }
  if (filterGraphic_) {
    // The plot lets go of the old source before it goes.
    filterGraphic_->SetSource(nullptr);
    filterSource_ = hub_ ? std::make_unique<TesselNexusFilterSource>(hub_) : nullptr;
    filterGraphic_->SetSource(filterSource_.get());
    filterGraphic_->SetFilter(std::move(filter));
    filterGraphic_->UpdateResponse();
    filterGraphic_->Invalidate(FALSE);
  }
  ShowProgram(p);
}

// Makes the current preset's category the one that StepProgram stays within. Without a preset the
// text is empty, which StepProgram treats as no restriction.
void CTesselMultisetupView::UpdatePresetCategoryText() { filterText_ = PresetCategory(ChannelProgram(current_)); }

// ---- the current channel ----

int CTesselMultisetupView::FilterSwitchIndex(int channel) const { return std::clamp(channel, 0, 63); }

bool CTesselMultisetupView::CategoryFilter(int channel) const { return categoryFilter_[FilterSwitchIndex(channel)] != 0; }

void CTesselMultisetupView::SetCategoryFilter(int channel, bool on) {
  categoryFilter_[FilterSwitchIndex(channel)] = on ? 1 : 0;
}

// The single route for changing the current channel. It ends a running preview, moves the engine's
// basic channel along and then brings the page up to date. The controls are rebound before the
// values are read; in the other order they would show the old channel.
void CTesselMultisetupView::SetCurrentChannel(int channel) {
  channel = std::clamp(channel, 0, TesselEngineFeedback::kChannels - 1);
  current_ = channel;
  // first_ is the start of the block of strips that holds the channel: with 16 strips, channel
  // index 20 gives 16. The strip view overrides this and stays at 0.
  first_ = channel - channel % kStrips;
  if (channelTab_ == 1) first_ = 0;
  if (hub_) hub_->EndPreview(false);
  CTesselMidi* midi = hub_ && hub_->GetEngine() ? hub_->GetMidi() : nullptr;
  // The engine's basic channel follows; a change releases every part outside the multi mode.
  if (midi && BasicChannelOf(midi) != channel) midi->SetBasicChannel(channel);
  UpdatePresetCategoryText();
  UpdateEnabling();
  BindSingleChannel();
  ReadBoundValues(Bindings());
  ReadLabels();
}

// Selects the channel of the strip under a point, for mouse presses and for focus changes. Outside
// the multi mode it does nothing, so a stray press on a disabled strip does not move the basic
// channel that the engine is playing.
void CTesselMultisetupView::ChooseChannelAt(POINT clientPoint) {
  if (channelTab_ != 1) return;
  CTesselMidi* midi = hub_ && hub_->GetEngine() ? hub_->GetMidi() : nullptr;
  if (midi && MidiModeOf(midi) != 0) return;
  const int strip = StripAt(clientPoint, false);
  if (strip < 0) return;
  const int channel = first_ + strip;
  if (channel != current_) SetCurrentChannel(channel);
}

int CTesselMultisetupView::StripAt(POINT clientPoint, bool forDrop) const {
  // The strips are laid out in page coordinates, so the scroll offset is added to the window's
  // client point.
  const POINT scroll = GetScrollPosition();
  const POINT p{clientPoint.x + scroll.x, clientPoint.y + scroll.y};
  if (channelTab_ == 0) {
    // The single-channel view has no strips to click, but its whole left area accepts a drop for
    // the current channel. The result is relative to first_, as callers add first_ again.
    if (!forDrop) return -1;
    const RECT row{1, 25, 490 - 4, 311};
    return PtInRect(&row, p) ? current_ - first_ : -1;
  }
  // When an effect panel is open it covers the right part of the strips, so points from 478 on no
  // longer belong to a strip.
  const int right = effectsTab_ != 0 ? 490 - 12 : kPageWidth;
  if (p.x < 0 || p.x >= right) return -1;
  for (int i = 0; i < kStrips; ++i)
    if (p.y >= 36 + 17 * i && p.y < 53 + 17 * i) return i;
  return -1;
}

// Changes between the single-channel view and the strips. The top strip's channel is settled
// first, then the controls are bound to it and read, and the visibility comes last.
void CTesselMultisetupView::SelectChannelTab(int tab) {
  channelTab_ = std::clamp(tab, 0, 1);
  if (channelTabs_ && channelTabs_->GetCurTab() != channelTab_) channelTabs_->SetCurTab(channelTab_);
  // The single-channel view needs an effect slot beside it, so the "no effect" tab is replaced by
  // the first slot. SelectEffectsTab applies the same rule for the opposite order of clicks.
  if (channelTab_ == 0 && effectsTab_ == 0) SelectEffectsTab(1);
  // In the strip view the strips show channels 1-16.
  if (channelTab_ == 1) {
    first_ = 0;
    // The lights start dark. Taking the activity and discarding it drops what gathered while the
    // strips were hidden, which would otherwise flash on the next tick.
    lightHold_.fill(0);
    for (int i = 0; i < kStrips; ++i) activity_.TakeActivity(i);
  } else {
    first_ = current_ - current_ % kStrips;
  }
  BindStrips();
  BindSingleChannel();
  ReadBoundValues(Bindings());
  UpdateEnabling();
}

void CTesselMultisetupView::SelectEffectsTab(int tab) {
  effectsTab_ = std::clamp(tab, 0, 3);
  if (effectsTab_ == 0 && channelTab_ == 0) effectsTab_ = 1;
  if (effectsTabs_ && effectsTabs_->GetCurTab() != effectsTab_) effectsTabs_->SetCurTab(effectsTab_);
  UpdateEnabling();
}

// ---- programs ----

void CTesselMultisetupView::SetChannelProgram(int program) {
  // Writes the program as a control would, through ApplyValues, and then selects the preset for
  // the part. All bound values are read again because another preset brings other controller
  // settings. The last step overwrites filterText_ with the new preset's category, which callers
  // using a chosen category must allow for.
  const ValueLinkKey key = Key(kIdProgram, current_);
  const TesselValue value = TesselValue::Long(program);
  ApplyValues(&key, &value, 1, NotifyClicked, nullptr);
  if (hub_) hub_->SelectPartPreset(false, current_, program);
  ReadBoundValues(Bindings());
  ReadLabels();
  UpdatePresetCategoryText();
}

// Moves one program up or down. With the category filter on, it searches for the next named preset
// of that category; without it, it steps by one and may reach -1, which is no program.
void CTesselMultisetupView::StepProgram(int direction) {
  const int b = ChannelProgram(current_);
  int next = b;
  if (CategoryFilter(current_) && !filterText_.empty()) {
    const int count = PresetCount();
    int p = b + direction;
    for (; p >= 0 && p < count; p += direction) {
      if (PresetCategory(p) == filterText_ && !PresetName(p).empty()) break;
    }
    // If the search runs off either end, the program stays as it was. There is no wrap from the
    // last match to the first.
    if (p >= 0 && p < count) next = p;
  } else {
    next = std::clamp(b + direction, -1, kProgramMax);
  }
  if (next != b) SetChannelProgram(next);
}

void CTesselMultisetupView::TypeProgram(const std::u16string& text) {
  // Leading characters that are not digits are skipped and reading stops at the next one that is
  // not: "P0123" gives 123 and "12P3" gives 12. Text without a digit restores the field from the
  // current program.
  size_t i = 0;
  while (i < text.size() && !(text[i] >= u'0' && text[i] <= u'9')) ++i;
  if (i == text.size()) {
    ShowProgram(ChannelProgram(current_));
    return;
  }
  long v = 0;
  // The cap keeps the sum from overflowing on a long run of digits. It lies above kProgramMax, so
  // it does not affect the final result.
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) v = std::min<long>(v * 10 + (text[i] - u'0'), 1000000);
  SetChannelProgram(static_cast<int>(std::clamp<long>(v, 0, kProgramMax)));
}

// The field counts from 1. "5" selects index 4; an empty field or "0" falls on the first channel,
// and "20" on index 15.
void CTesselMultisetupView::TypeChannel(const std::u16string& text) {
  long n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    n = std::min<long>(n * 10 + (c - u'0'), 1000);
  }
  SetCurrentChannel(static_cast<int>(std::clamp<long>(n - 1, 0, 15)));
}

// Switches the filter on for a category or off for an empty choice. When the category differs from
// the one in use, it also moves the channel to the first named preset in it. If no preset matches,
// the program stays and the category is still remembered.
void CTesselMultisetupView::ApplyCategoryChoice(const std::u16string& chosen) {
  SetCategoryFilter(current_, !chosen.empty());
  if (chosen != filterText_) {
    filterText_ = chosen;
    if (!chosen.empty()) {
      const int count = PresetCount();
      for (int p = 0; p < count; ++p)
        if (PresetCategory(p) == chosen && !PresetName(p).empty()) {
          SetChannelProgram(p);
          // SetChannelProgram has just replaced filterText_ with the category it read from the
          // preset, so the choice is set again.
          filterText_ = chosen;
          break;
        }
    }
  }
  UpdateEnabling();
}

// Does not veto anything. It uses the moment before a program change of the current channel to end
// the preview.
bool CTesselMultisetupView::ApproveValueChange(const ValueLinkKey* keys, const TesselValue*, int count, WORD) {
  for (int i = 0; i < count; ++i)
    if (KeyParameterId(keys[i]) == kIdProgram && KeyScope(keys[i]) == current_ && hub_) hub_->EndPreview(false);
  return true;
}

// SetChannelProgram acts on current_, so the strip's channel has to become current first.
void CTesselMultisetupView::DropPresetOnStrip(int strip, int presetNumber) {
  if (strip < 0 || strip >= kStrips) return;
  const int channel = first_ + strip;
  if (channel != current_) SetCurrentChannel(channel);
  SetChannelProgram(presetNumber);
}

// ---- reactions ----

void CTesselMultisetupView::SaveEngineSettingsNow() {
  if (auto* doc = dynamic_cast<CTesselDoc*>(GetDocument())) SaveEngineSettings(*doc);
}

// Without a document the answer is false, and the clip indicators keep their state.
bool CTesselMultisetupView::ClipIndicatorsRelease() {
  auto* doc = dynamic_cast<CTesselDoc*>(GetDocument());
  return doc && doc->Settings().GetBool(u"Auto-clear Clip Indicators");
}

// Handles what a change in one control means for the others, after the value has been applied. A
// new program affects the values of the channel's other controls and the labels, a new filter
// affects the plot, and a new effect type affects the slot's parameter panel.
void CTesselMultisetupView::AfterValueChange(ValuedControl* control, WORD code, int) {
  for (Strip& s : strips_)
    if (control == s.presetButton.get()) {
      ReadBoundValues(Bindings());
      ReadLabels();
      return;
    }
  if (control == filterButton_.get()) {
    ReadLabels();
    return;
  }
  const bool master = control == transposeKnob_.get() || control == tuneKnob_.get() ||
                      control == limitRelease_.get() || control == masterVolume_.get();
  // The settings are saved when a drag ends and not at each step on the way. The limiter switch
  // has no drag, so its click counts as the end.
  if ((master && code == NotifyEndEdit) || (control == limitSwitch_.get() && code == NotifyClicked))
    SaveEngineSettingsNow();
  if (code == NotifySelChange) {
    bool output = control == singleOutputButton_.get();
    for (Strip& s : strips_) output = output || control == s.outputButton.get();
    for (auto& b : auxOutputButtons_) output = output || control == b.get();
    TesselNexusDriver* driver = hub_ ? hub_->GetDriver() : nullptr;
    // The message is posted, so it appears after this notification has been dealt with and not in
    // the middle of it.
    if (output && driver && driver->ConditionChanged()) PostMessage(RWM_SHOW_MESSAGE, 291, 32515);
    for (int k = 0; k < kEffectSlots; ++k)
      if (control == slots_[static_cast<size_t>(k)].type.get()) RebuildEffectSlot(k);
  }
}

// Moving the keyboard focus into a strip selects that strip's channel, as a mouse press would.
void CTesselMultisetupView::FocusChanged() {
  CWnd* focused = FocusedControl();
  if (!focused || !focused->m_hWnd || channelTab_ != 1) return;
  RECT r;
  focused->GetWindowRect(&r);
  // The lower right corner is used because the sliders begin at 34 + 17 * i, two pixels above
  // their strip's band, so the top corner would count as the strip before. Right and bottom lie
  // just outside a RECT, hence the 1.
  POINT corner{r.right - 1, r.bottom - 1};
  ScreenToClient(&corner);
  ChooseChannelAt(corner);
}

void CTesselMultisetupView::AfterCreate() {
  // An instrument preset dropped on a strip becomes its channel's program.
  PageDropHandler presets;
  presets.query = [this](HGLOBAL data, POINT client) -> DROPEFFECT {
    if (StripAt(client, true) < 0) return DROPEFFECT_NONE;
    const std::vector<CTesselUiBridge*> dragged = CTesselUiBridgeDataSource::DraggedBridges(data);
    if (dragged.size() != 1) return DROPEFFECT_NONE;
    TesselNode* node = dragged[0]->GetNode();
    if (!node || node->GetKind() != TesselNode::kKindMemoryPreset) return DROPEFFECT_NONE;
    // The dragged preset must belong to the instrument this page shows, since its number has a
    // meaning within that instrument alone.
    if (CTesselUiBridge::FindInstrumentNode(node) != CTesselUiBridge::FindInstrumentNode(BoundNode()))
      return DROPEFFECT_NONE;
    return DROPEFFECT_COPY;
  };
  // The strip is worked out again from the point where the drop happens, and the number of dragged
  // items is checked again.
  presets.drop = [this](HGLOBAL data, POINT client, bool) -> int {
    const std::vector<CTesselUiBridge*> dragged = CTesselUiBridgeDataSource::DraggedBridges(data);
    const int strip = StripAt(client, true);
    if (dragged.size() != 1 || strip < 0) return 0;
    DropPresetOnStrip(strip, dragged[0]->GetNode()->ObjectIndex());
    return 1;
  };
  AddPageDropHandler(CTesselUiBridge::FormatOfClass<TesselMemoryPresetNode>(), std::move(presets));

  // A preset of a bank file, a CD-ROM bank or the library dropped on a strip is merged into the
  // instrument by its bridge; the strip's channel becomes current and shows what it then plays.
  const auto outside = [this](HGLOBAL data, POINT client) -> DROPEFFECT {
    if (StripAt(client, true) < 0 || !dynamic_cast<CTesselInstrumentUiBridge*>(Bridge())) return DROPEFFECT_NONE;
    return CTesselUiBridgeDataSource::DraggedBridges(data).size() == 1 ? DROPEFFECT_COPY : DROPEFFECT_NONE;
  };
  const auto merge = [this](HGLOBAL data, POINT client, bool) -> int {
    const std::vector<CTesselUiBridge*> dragged = CTesselUiBridgeDataSource::DraggedBridges(data);
    const int strip = StripAt(client, true);
    auto* instrument = dynamic_cast<CTesselInstrumentUiBridge*>(Bridge());
    if (dragged.size() != 1 || strip < 0 || !instrument || !dragged[0]->GetNode()) return 0;
    const int channel = first_ + strip;
    if (channel != current_) SetCurrentChannel(channel);
    // The flag on the dragged node decides which of the bridge's two merge routes is taken.
    const bool onCd = (dragged[0]->GetNode()->GetFlags() & TesselNode::kOnCdRom) != 0;
    if (!(onCd ? instrument->MergeCdObjects(dragged) : instrument->MergeDroppedObjects(dragged))) return 0;
    ReadBoundValues(Bindings());
    ReadLabels();
    return 1;
  };
  for (UINT format : {CTesselUiBridge::FormatOfClass<TesselK8CdBankPresetNode>(),
                      CTesselUiBridge::FormatOfClass<TesselSystemBankPresetNode>(),
                      CTesselUiBridge::FormatOfClass<TesselLibraryPresetNode>()})
    AddPageDropHandler(format, PageDropHandler{outside, merge});
}

// Goes to the preset's page by selecting its node in the tree of the same instrument. It does
// nothing if the frame, the instrument or its preset folder cannot be found. The limit of 0xFFFF
// comes from the 16-bit index used for the search.
void CTesselMultisetupView::OpenPresetPage(int program) {
  CTesselUiBridge* bridge = Bridge();
  TesselBridgeFrame* frame = bridge ? bridge->GetFrame() : nullptr;
  TesselNode* instrument = BoundNode() ? CTesselUiBridge::FindInstrumentNode(BoundNode()) : nullptr;
  TesselNode* folder = instrument ? instrument->FindChildByKind(TesselNode::kKindMemoryPresets) : nullptr;
  if (!frame || !folder || program < 0 || program > 0xFFFF) return;
  // The folder's children have to be present before one of them can be found by its index.
  folder->EnsurePopulated();
  if (TesselNode* preset = folder->FindChildByIndex(static_cast<uint16_t>(program))) frame->SelectNode(preset, true);
}

// The controls are about to go, and the meter updater holds pointers to some of them.
void CTesselMultisetupView::BeforeDestroyControls() { StopFeedback(); }
void CTesselMultisetupView::EngineStopping() { StopFeedback(); }
void CTesselMultisetupView::EngineStarted() { RestartFeedbackAfterEngineStart(); }

void CTesselMultisetupView::AfterSectionTemplateApplied(int section) {
  // The effects tab counts from 1 for the slots, with 0 for none, so tab 2 is slot 1.
  if (section == 0 && effectsTab_ > 0) RebuildEffectSlot(effectsTab_ - 1);
}

void CTesselMultisetupView::RefreshObjectPanels() {
  for (int k = 0; k < kEffectSlots; ++k) RebuildEffectSlot(k);
}

void CTesselMultisetupView::GetSectionName(int section, std::u16string& text) {
  if (section == 0) {
    text = EditorString(kEffectsStringId) + Printf(" %d", effectsTab_ + 1);
  } else if (section < 0) {
    text = EditorString(kMultisetupStringId);
  }
}

// ---- attach and detach ----

void CTesselMultisetupView::AttachInstrument(CTesselUiBridge* bridge, TesselNode* node, MultisetupViewState* state) {
  // The state object belongs to the bridge. The page reads it here and writes it back in Detach.
  // With no state the defaults are used, and nothing is kept for the next visit.
  state_ = state;
  const MultisetupViewState defaults;
  const MultisetupViewState& s = state ? *state : defaults;
  channelTab_ = std::clamp<int>(s.channelTab, 0, 1);
  effectsTab_ = std::clamp<int>(s.effectsTab, 0, 3);
  if (channelTab_ == 0 && effectsTab_ == 0) effectsTab_ = 1;
  std::memcpy(categoryFilter_, s.categoryFilter, sizeof categoryFilter_);
  // The hub is the node's instrument's; the page starts from the engine's basic channel.
  TesselNexus* hub = nullptr;
  {
    // The search goes upwards from the given node to its instrument, and the hub is then taken
    // from that tree's root. A node outside any instrument leaves the hub null.
    for (TesselNode* n = node; n; n = n->GetParent())
      if (n->GetKind() == TesselNode::kKindInstrument) {
        if (auto* root = dynamic_cast<TesselRootNode*>(n->GetRoot())) hub = root->nexus;
        break;
      }
  }
  CTesselMidi* midi = hub && hub->GetEngine() ? hub->GetMidi() : nullptr;
  current_ = midi ? BasicChannelOf(midi) : 0;
  first_ = channelTab_ == 1 ? 0 : current_ - current_ % kStrips;
  // Set for a moment so that UpdatePresetCategoryText can read the current program; it is cleared
  // again before Attach.
  hub_ = hub;
  UpdatePresetCategoryText();
  // The activity observer is registered with one sink at a time. When the sink is another one, the
  // observer leaves the old sink before it joins the new one.
  if (hub && hub->GetMidiSink() && observedSink_ != hub->GetMidiSink()) {
    if (observedSink_) observedSink_->Detach(&activity_);
    observedSink_ = hub->GetMidiSink();
    observedSink_->Attach(&activity_);
  }
  blinkMark_ = false;
  if (m_hWnd) SetTimer(kBlinkTimer, kBlinkMs);
  hub_ = nullptr;  // the base's attach binds it
  Attach(bridge, node);
  if (channelTabs_) {
    channelTabs_->SetCurTab(channelTab_);
    effectsTabs_->SetCurTab(effectsTab_);
  }
  if (!FeedbackRunning()) StartFeedback();
  // The slots are filled again now that the hub is bound; without an execution FillEffectPanel
  // leaves them empty.
  for (int k = 0; k < kEffectSlots; ++k) RebuildEffectSlot(k);
  UpdateEnabling();
}

// Ends the page's link with its instrument: the blink timer and preview stop, the tabs and
// category switches go back to the bridge, and the observer leaves the MIDI sink so that the sink
// keeps no pointer to this page.
void CTesselMultisetupView::Detach() {
  if (m_hWnd) KillTimer(kBlinkTimer);
  if (hub_) hub_->EndPreview(false);
  if (state_) {
    state_->channelTab = channelTab_;
    state_->effectsTab = effectsTab_;
    std::memcpy(state_->categoryFilter, categoryFilter_, sizeof categoryFilter_);
    state_ = nullptr;  // the bridge holding it may go once it is detached
  }
  if (observedSink_) {
    observedSink_->Detach(&activity_);
    observedSink_ = nullptr;
  }
}

// ---- live feedback ----

void CTesselMultisetupView::StartFeedback() {
  // Connects the page to the engine's live events, the note activity and the meters. It can be
  // called again while running: the timer is reset, and the observer is attached again just if the
  // sink has changed. Without an engine the timer still runs, so the lights keep being polled.
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  if (hub_ && hub_->GetMidiSink() && observedSink_ != hub_->GetMidiSink()) {
    if (observedSink_) observedSink_->Detach(&activity_);
    observedSink_ = hub_->GetMidiSink();
    observedSink_->Attach(&activity_);
  }
  // Events left from an earlier run are dropped before new ones are let in, so old values do not
  // appear on the controls.
  feedback_.Clear();
  feedback_.SetEnabled(true);
  if (engine) {
    engine->SetMidiListener(&feedback_);
    // The engine measures levels just while the frame is visible. SetFrameVisible changes this
    // later.
    if (CTesselExecution* execution = engine->GetExecution()) execution->SetMetersEnabled(frameVisible_);
  }
  meterSource_.SetEngine(engine);
  if (metersAdded_) meterUpdater_.Run(frameVisible_);
  if (m_hWnd) SetTimer(kFeedbackTimer, kFeedbackMs);
  feedbackRunning_ = true;
}

void CTesselMultisetupView::StopFeedback() {
  // Nothing here waits for a thread that could wait for the page: the listener only writes
  // atomics, the meter thread only posts.
  feedback_.SetEnabled(false);
  if (CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr) engine->SetMidiListener(nullptr);
  if (observedSink_) {
    observedSink_->Detach(&activity_);
    observedSink_ = nullptr;
  }
  // The updater stops before its source loses the engine, so that the meters are no longer being
  // run when the engine is taken away.
  meterUpdater_.Stop();
  meterSource_.SetEngine(nullptr);
  if (m_hWnd) KillTimer(kFeedbackTimer);
  feedbackRunning_ = false;
}

// A restarted engine may have other output buses and has to load its effects again, so lists,
// values, ranges, labels and effect panels are all fetched anew. Tag 0 is what includes the output
// list.
void CTesselMultisetupView::RestartFeedbackAfterEngineStart() {
  StartFeedback();
  RefreshLists(0);
  ReadBoundValues(Bindings());
  UpdateRanges();
  AfterRefresh();
  ReadLabels();
  RefreshObjectPanels();
}

void CTesselMultisetupView::SetFrameVisible(bool shown) {
  // The state is remembered even when nothing is running, because StartFeedback uses it for the
  // meters later.
  frameVisible_ = shown;
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  if (CTesselExecution* execution = engine ? engine->GetExecution() : nullptr) execution->SetMetersEnabled(shown);
  if (feedbackRunning_ && metersAdded_) meterUpdater_.Run(shown);
}

// Shows one change reported by the engine. A channel can have both a strip and the single-channel
// controls, so both are updated; whichever is hidden is then right when the view changes.
void CTesselMultisetupView::ShowFeedback(const TesselEngineFeedback::Event& e) {
  const bool inStrips = e.channel >= first_ && e.channel < first_ + kStrips;
  Strip* strip = inStrips ? &strips_[static_cast<size_t>(e.channel - first_)] : nullptr;
  switch (e.kind) {
    case TesselEngineFeedback::kProgram:
      if (strip) strip->presetButton->SetValueSilently(TesselValue::Long(e.value));
      if (e.channel == current_) {
        ReadLabels();
        // A new program comes with its own controller values, and the event carries just the
        // program number, so the knobs are read again.
        for (auto& knob : controllerKnobs_) RereadControl(knob.get(), false);
      }
      break;
    case TesselEngineFeedback::kVolume:
      if (strip) strip->volume->SetValueSilently(TesselValue::Long(e.value));
      if (e.channel == current_) singleVolume_->SetValueSilently(TesselValue::Long(e.value));
      break;
    case TesselEngineFeedback::kPan:
      if (strip) strip->pan->SetValueSilently(TesselValue::Long(e.value));
      if (e.channel == current_) singlePan_->SetValueSilently(TesselValue::Long(e.value));
      break;
    case TesselEngineFeedback::kController:
      if (e.channel == current_ && e.index >= 0 && e.index < kControllers)
        controllerKnobs_[static_cast<size_t>(e.index)]->SetValueSilently(TesselValue::Long(e.value));
      break;
    case TesselEngineFeedback::kTempo:
      // The event carries whole numbers, so the tempo arrives in thousandths: 120500 stands for
      // 120.5.
      tempoKnob_->SetValueSilently(TesselValue::Float(static_cast<float>(e.value) / 1000.0f));
      break;
  }
}

// Runs on the feedback timer. The listener stores events from its own thread, and draining them
// here keeps all work on windows in the user-interface thread. The same timer drives the lights
// and the retries for effects that were not ready.
void CTesselMultisetupView::FeedbackTick() {
  if (Built()) feedback_.Drain([this](const TesselEngineFeedback::Event& e) { ShowFeedback(e); });
  PollLights();
  if (effectRetries_ > 0) {
    // A retry does not start a new series of retries: after the last one the slot waits for the
    // next change or hint.
    --effectRetries_;
    // While the flag is set, FillEffectPanel does not refill the retry counter; otherwise an
    // effect that does not load would be retried without end.
    retrying_ = true;
    for (int k = 0; k < kEffectSlots; ++k) RebuildEffectSlot(k);
    retrying_ = false;
  }
}

// A light goes on with channel activity and stays on for kLightHold ticks after the last of it, so
// even a very short note can be seen. Strip i is polled as channel i, which fits because the strip
// view starts at channel 0.
void CTesselMultisetupView::PollLights() {
  for (int i = 0; i < kStrips; ++i) {
    int& hold = lightHold_[static_cast<size_t>(i)];
    const bool was = hold > 0;
    if (hub_ && activity_.TakeActivity(i)) {
      hold = kLightHold;
    } else if (hold > 0) {
      --hold;
    }
    const bool lit = hold > 0;
    CTesselClickIndicator* light = strips_[static_cast<size_t>(i)].light.get();
    if (light && lit != was) light->SetState(lit ? 1 : 0);
  }
}

// A preview counts as active when a preview program is set and the preview preset really exists in
// the bank. BlinkTick depends on this before it asks for the name.
bool CTesselMultisetupView::PreviewActive() const {
  CTesselDataManager* data = hub_ ? hub_->GetDataManager() : nullptr;
  if (!data || hub_->GetPreviewProgram() == -1) return false;
  const int index = data->GetPreviewPresetIndex();
  CTesselData* bank = hub_->GetBank();
  return index >= 0 && bank && bank->presets && index < bank->presets->Count() && bank->presets->At(index);
}

// While a preview runs, the current channel's preset display blinks with the preview's name and
// the program fields stay empty. The first tick after the preview restores the real program.
void CTesselMultisetupView::BlinkTick() {
  if (!Built()) return;
  CWnd* display = nullptr;
  if (channelTab_ == 0) {
    display = singlePresetDisplay_.get();
  } else if (current_ >= first_ && current_ < first_ + kStrips) {
    display = strips_[static_cast<size_t>(current_ - first_)].presetDisplay.get();
  }
  if (PreviewActive()) {
    blinkMark_ = true;
    ClearProgramFields();
    if (display) {
      std::u16string name;
      // The display's own text is the blink state: an empty display gets the name, and one with
      // text gets the empty string.
      if (display->GetWindowText().empty()) hub_->GetPreviewName(name);
      SetText(display, name);
    }
  } else if (blinkMark_) {
    // The mark is cleared so that the restoring happens once and not on each later tick.
    blinkMark_ = false;
    if (current_ >= first_ && current_ < first_ + kStrips)
      RereadControl(strips_[static_cast<size_t>(current_ - first_)].presetButton.get(), false);
    ShowProgram(ChannelProgram(current_));
  }
}

// ---- master effect slots ----

void CTesselMultisetupView::FillEffectTypeLists() {
  for (EffectSlot& s : slots_) {
    if (!s.type) continue;
    s.type->ResetContent();
    // A negative type means an empty slot; FillEffectPanel tests for the same sign. Types are
    // floats here because the slot's type is read as a float parameter.
    s.type->AddItem(EditorString(kNoneStringId), TesselValue::Float(-1.0f));
    if (UTsEffectCreator* creator = gTsEffectCreator) {
      for (int i = 0; i < creator->Count(); ++i)
        s.type->AddItem(EffectName(creator, i), TesselValue::Float(creator->TypeIdOfGuid(creator->Guid(i))));
    }
  }
}

// Rebuilds a slot's rows from the loaded effect. True means the panel now matches the slot, which
// includes an empty slot; false means the effect could not be obtained yet. The old rows are
// removed in either case, so their bindings must be gone before the call.
bool CTesselMultisetupView::FillEffectPanel(int slot) {
  EffectSlot& s = slots_[static_cast<size_t>(slot)];
  s.wetDryIndex = -1;
  s.rowParameters.clear();
  if (s.panel) s.panel->RemoveAllParameters();
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  if (!execution) return false;
  // Whether the slot holds an effect at all: its type.
  ValueLinkKey typeKey = Key(kEffectTypeIds[slot], kScopeMultisetup);
  TesselValue type;
  // The type is checked first because an empty slot has nothing to wait for. Without this check it
  // could be taken for an effect still loading and start the retries.
  if (ReadParameters(&typeKey, &type, 1) && type.kind != 0 && type.AsFloat() < 0.0f) return true;
  CTesselEffect* effect = nullptr;
  if (!execution->GetMasterEffect(slot, &effect)) {
    // Not loaded yet, or a change still pending: tried again from the feedback timer, a limited
    // number of times.
    if (!retrying_ && effectRetries_ == 0) effectRetries_ = kEffectRetries;
    return false;
  }
  if (!effect) return true;
  TsFxData* data = effect->Data();
  if (data) {
    TsFxInfo info{};
    data->GetInfo(&info);
    int32_t count = 0;
    data->GetParamCount(&count);
    count = std::min<int32_t>(count, kMaxEffectRows);  // the slot has ids for 25 parameters
    // One parameter may be marked as the wet/dry control. It goes to the slider above the panel
    // and gets no row of its own.
    const int wetDry = info.hasKnobParam ? info.knobParamIndex : -1;
    for (int32_t i = 0; i < count; ++i) {
      const TvRowDescription d = DescribeEffectParameter(data, i);
      if (i == wetDry) {
        s.wetDryIndex = i;
        if (s.wetDry) s.wetDry->SetRange(TesselValue::Float(d.slider.minimum), TesselValue::Float(d.slider.maximum));
        continue;
      }
      const int before = s.panel ? s.panel->RowCount() : 0;
      if (!s.panel) continue;
      switch (d.kind) {
        case 0: s.panel->AddTriggerParameter(d.trigger); break;
        case 1: s.panel->AddListParameter(d.list); break;
        case 2: s.panel->AddSliderParameter(d.slider); break;
        default: break;
      }
      // rowParameters maps each row back to its parameter, so an entry is added just when a row
      // really appeared. With four parameters and wet/dry at 1, the rows stand for 0, 2 and 3.
      // BindEffectSlot would address the wrong parameters if the two went out of step.
      if (s.panel->RowCount() > before) s.rowParameters.push_back(i);
    }
  }
  // Gives back the reference obtained from GetMasterEffect; the rows were built from descriptions
  // and do not need the effect itself.
  effect->Release();
  return true;
}

// Adds a slot's controls to the given map, which may be the page's or a temporary one. The wet/dry
// slider is skipped when the effect has no such parameter, and UpdateEnabling then finds it
// unbound and disables it.
void CTesselMultisetupView::BindEffectSlot(int slot, ValueBindingMap& map) {
  EffectSlot& s = slots_[static_cast<size_t>(slot)];
  Bind(map, s.type.get(), Key(kEffectTypeIds[slot], kScopeMultisetup));
  Bind(map, s.bypass.get(), Key(kEffectRunIds[slot], kScopeMultisetup));
  // For slot 1 the base is 13190, so its parameter 2 has the id 13192.
  const int base = kEffectTypeIds[slot] + 1;
  if (s.wetDryIndex >= 0) Bind(map, s.wetDry.get(), Key(base + s.wetDryIndex, kScopeMultisetup));
  if (!s.panel) return;
  for (int r = 0; r < s.panel->RowCount() && r < static_cast<int>(s.rowParameters.size()); ++r) {
    TvParameterRow& row = s.panel->Row(r);
    // The first control present in the row is bound, in the order slider, list, trigger; a row
    // with none of them is passed over.
    ValuedControl* control = row.slider ? static_cast<ValuedControl*>(row.slider.get())
                                        : row.list ? static_cast<ValuedControl*>(row.list.get())
                                                   : static_cast<ValuedControl*>(row.trigger.get());
    if (control) Bind(map, control, Key(base + s.rowParameters[static_cast<size_t>(r)], kScopeMultisetup));
  }
}

// Must run before FillEffectPanel, which removes the rows. Afterwards the map would still point at
// controls that no longer exist, and their rows could not be reached to unbind them.
void CTesselMultisetupView::UnbindEffectSlot(int slot) {
  EffectSlot& s = slots_[static_cast<size_t>(slot)];
  ValueBindingMap& map = Bindings();
  if (s.type) UnbindValuedControl(s.type.get(), map);
  if (s.bypass) UnbindValuedControl(s.bypass.get(), map);
  if (s.wetDry) UnbindValuedControl(s.wetDry.get(), map);
  if (!s.panel) return;
  for (int r = 0; r < s.panel->RowCount(); ++r) {
    TvParameterRow& row = s.panel->Row(r);
    if (row.slider) UnbindValuedControl(row.slider.get(), map);
    if (row.list) UnbindValuedControl(row.list.get(), map);
    if (row.trigger) UnbindValuedControl(row.trigger.get(), map);
  }
}

// The full cycle for one slot: unbind, refill, bind, read and adjust the enabling. The steps
// depend on each other in this order.
void CTesselMultisetupView::RebuildEffectSlot(int slot) {
  if (!Built()) return;
  UnbindEffectSlot(slot);
  const bool filled = FillEffectPanel(slot);
  // The type and the bypass stay usable while the effect loads.
  ValueBindingMap one;
  BindEffectSlot(slot, Bindings());
  // The temporary map holds this slot's controls alone, so reading through it fetches one slot's
  // values and not the whole page's.
  BindEffectSlot(slot, one);
  ReadBoundValues(one);
  if (filled && effectRetries_ > 0) {
    // The retry counter is common to all slots. One slot being ready must not cancel the retries
    // another still needs, so they end here just when no slot is waiting.
    bool waiting = false;
    for (int k = 0; k < kEffectSlots && !waiting; ++k) {
      CTesselExecution* execution = hub_ && hub_->GetEngine() ? hub_->GetExecution() : nullptr;
      CTesselEffect* e = nullptr;
      if (execution && !execution->GetMasterEffect(k, &e)) {
        ValueLinkKey typeKey = Key(kEffectTypeIds[k], kScopeMultisetup);
        TesselValue type;
        // A slot without an effect object is still waiting unless its type can be read and is
        // negative, which marks it as empty.
        waiting = !(ReadParameters(&typeKey, &type, 1) && type.kind != 0 && type.AsFloat() < 0.0f);
      }
      if (e) e->Release();
    }
    if (!waiting) effectRetries_ = 0;
  }
  UpdateEnabling();
}

// ---- messages ----

void CTesselMultisetupView::DrawStripArea(HDC dc) {
  if (!stripPage_.bitmap || stripPage_.height < 3) return;
  // The bitmap holds three frames of equal height, one below the other, one for each value of
  // Mode. UpdateEnabling chooses the frame; frame 2 begins two thirds of the way down.
  const int frameHeight = stripPage_.height / 3;
  const POINT scroll = GetScrollPosition();
  const RECT target{1 - scroll.x, 25 - scroll.y, 1 - scroll.x + stripPage_.width, 25 - scroll.y + frameHeight};
  const RECT source{0, frameHeight * stripFrame_, stripPage_.width, frameHeight * (stripFrame_ + 1)};
  BlitDib(target, dc, &stripPage_, source, false);
}

// The strip picture is drawn while the background is erased, so no drawing is left for this step.
void CTesselMultisetupView::DrawPage(HDC) {}

BOOL CTesselMultisetupView::OnCmdMsg(UINT id, int code, void* extra) {
  // The template commands work on section 0 only; the page offers no copy and paste.
  if (id == kCmdEditCopy || id == kCmdEditPaste) return FALSE;
  if (code == CN_UPDATE_COMMAND_UI && id == kCmdSaveTemplate) {
    if (auto* ui = static_cast<CCmdUI*>(extra)) {
      ui->Enable(TRUE);
      std::u16string name;
      ui->SetText(EditorFormat(695, EditorString(kEffectsStringId)).c_str());
    }
    return TRUE;
  }
  // Section 0 is made current before the base class carries out the command, so that templates
  // apply to the effects wherever the focus happens to be.
  if (code == CN_COMMAND && (id == kCmdSaveTemplate || id == kCmdMoreTemplates || id == kCmdOrganizeTemplates ||
                             (id >= kCmdSectionTemplateFirst && id < kCmdSectionTemplateFirst + kTemplateMenuItems)))
    SetCurrentSection(0);
  if (code == CN_UPDATE_COMMAND_UI && id == kCmdSectionTemplateFirst) SetCurrentSection(0);
  return CTesselEditorView::OnCmdMsg(id, code, extra);
}

LRESULT CTesselMultisetupView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == RWM_ATTACH_BRIDGE) {
    auto* bridge = reinterpret_cast<CTesselUiBridge*>(wParam);
    // A message naming the bridge already attached is ignored; attaching again would put the tabs
    // back to their saved state.
    if (bridge && bridge != Bridge()) {
      // The instrument's bridge keeps the page's tabs and category switches between visits.
      auto* instrument = dynamic_cast<CTesselInstrumentUiBridge*>(bridge);
      AttachInstrument(bridge, bridge->GetNode(), instrument ? &instrument->multisetupViewState : nullptr);
    }
    return 0;
  }
  if (message == RWM_DETACH_BRIDGE) {
    Detach();
    return 0;
  }
  if (message == RWM_IDLE_UPDATE) {
    RunDeferredWork();
    if (TakeDeferred(kDeferEffects))
      for (int k = 0; k < kEffectSlots; ++k) RebuildEffectSlot(k);
    // The setting is read at each idle update, so a change in the options reaches the meters
    // without the page being told.
    const bool release = ClipIndicatorsRelease();
    for (auto& m : meters_)
      if (m) m->SetAutoRelease(release);
    return 0;
  }
  if (message == RWM_FRAME_VISIBLE) {
    SetFrameVisible(wParam != 0);
    return 0;
  }
  switch (message) {
    case WM_ERASEBKGND: {
      // The base class erases first and the strip picture goes on top; the other way round it
      // would be wiped out.
      const LRESULT r = CTesselEditorView::WindowProc(message, wParam, lParam);
      DrawStripArea(reinterpret_cast<HDC>(wParam));
      return r;
    }
    case WM_TIMER:
      if (wParam == kFeedbackTimer) {
        FeedbackTick();
        return 0;
      }
      if (wParam == kBlinkTimer) {
        BlinkTick();
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
      // The press goes on to the base class after the channel has been chosen.
      ChooseChannelAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      break;
    case WM_CONTEXTMENU:
      // Without an open effect slot there is no section to offer a menu for, so the message stops
      // here.
      if (effectsTab_ == 0) return 0;
      break;
    case WM_COMMAND: {
      const WORD code = HIWORD(wParam);
      const WORD id = LOWORD(wParam);
      const HWND child = reinterpret_cast<HWND>(lParam);
      // Windows sends a null handle for commands from menus and accelerators. Those go to the base
      // class, as their ids could otherwise be mistaken for control ids.
      if (!child) break;
      if (id == kChannelTabsId && code == NotifyClicked) {
        // The tab control has already changed when it notifies the page, so its current tab is the
        // new choice. channelTab_ still has the old value at this point.
        if (channelTabs_->GetCurTab() == 0 && effectsTab_ == 0) SelectEffectsTab(1);
        SelectChannelTab(channelTabs_->GetCurTab());
        return 0;
      }
      if (id == kEffectsTabsId && code == NotifyClicked) {
        SelectEffectsTab(effectsTabs_->GetCurTab());
        if (effectsTab_ == 0) SelectChannelTab(channelTab_);
        return 0;
      }
      if ((id == kProgramDownId || id == kProgramUpId) && code == NotifyClicked) {
        StepProgram(id == kProgramUpId ? 1 : -1);
        return 0;
      }
      if ((id == kChannelDownId || id == kChannelUpId) && code == NotifyClicked) {
        if (id == kChannelDownId && current_ > 0) SetCurrentChannel(current_ - 1);
        if (id == kChannelUpId && current_ < 15) SetCurrentChannel(current_ + 1);
        return 0;
      }
      if (id == kProgramEditId) {
        if (code == CTesselMultiEdit::kCommitted) TypeProgram(programEdit_->GetWindowText());
        if (code == CTesselMultiEdit::kStepUp) StepProgram(1);
        if (code == CTesselMultiEdit::kStepDown) StepProgram(-1);
        // Codes from kCommitted upwards are the edit's own and are finished here. Lower codes
        // continue to the base class.
        if (code >= CTesselMultiEdit::kCommitted) return 0;
      }
      if (id == kChannelEditId) {
        if (code == CTesselMultiEdit::kCommitted) TypeChannel(channelEdit_->GetWindowText());
        if (code == CTesselMultiEdit::kStepUp && current_ < 63) SetCurrentChannel(current_ + 1);
        if (code == CTesselMultiEdit::kStepDown && current_ > 0) SetCurrentChannel(current_ - 1);
        if (code >= CTesselMultiEdit::kCommitted) return 0;
      }
      if (id == kCategoryButtonId && code == NotifyClicked) {
        // The set removes duplicates and keeps the categories in sorted order for the dialog.
        std::set<std::u16string> categories;
        for (int p = 0; p < PresetCount(); ++p)
          if (!PresetCategory(p).empty()) categories.insert(PresetCategory(p));
        CCategoryFilterDialog dialog(this, categories);
        dialog.filter = filterText_;
        if (dialog.DoModal() == IDOK) ApplyCategoryChoice(dialog.filter);
        return 0;
      }
      if (id == kCategoryIndicatorId && code == NotifyClicked) {
        const bool on = !CategoryFilter(current_);
        SetCategoryFilter(current_, on);
        // Switching the filter on takes the category of the preset playing now. Switching it off
        // leaves the text alone, since StepProgram looks at the switch first.
        if (on) UpdatePresetCategoryText();
        UpdateEnabling();
        return 0;
      }
      if (id >= kPresetDisplayFirstId && id < kPresetDisplayFirstId + kStrips && code == NotifyDoubleClicked) {
        // The display ids follow one another, so the distance from the first id is the strip, and
        // first_ turns it into the channel.
        const int program = ChannelProgram(first_ + (id - kPresetDisplayFirstId));
        if (program >= 0) OpenPresetPage(program);
        return 0;
      }
      if (id == kSinglePresetDisplayId && code == NotifyDoubleClicked) {
        const int program = ChannelProgram(current_);
        if (program >= 0) OpenPresetPage(program);
        return 0;
      }
      if (id >= kChannelNumberFirstId && id < kChannelNumberFirstId + kStrips && code == NotifyClicked) {
        const int channel = first_ + (id - kChannelNumberFirstId);
        if (channel != current_) SetCurrentChannel(channel);
        return 0;
      }
      break;
    }
    default: break;
  }
  return CTesselEditorView::WindowProc(message, wParam, lParam);
}

// User-interface thread.
#include "app/dialogs/SettingsSheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <unistd.h>

#include "app/TesselExplorerApp.h"
#include "app/dialogs/DialogsModule.h"
#include "app/dialogs/LibraryDialogs.h"
#include "controls/BusyCursor.h"
#include "controls/DibKnob.h"
#include "controls/FolderDialog.h"
#include "controls/KitHelpers.h"
#include "engine/TesselEngine.h"
#include "engine/TesselMidi.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineLink.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselSettings.h"
#include "model/TesselDataManager.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"
#include "platform/audio/AudioDriver.h"
#include "platform/window/AfxDialogs.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Dialog.h"
#include "platform/window/Menus.h"

using calder::platform::Utf8ToWide;

namespace {

// ---- small control helpers

HWND Item(HWND dialog, int id) { return ::GetDlgItem(dialog, id); }
void Enable(HWND dialog, int id, bool on) { ::EnableWindow(Item(dialog, id), on ? TRUE : FALSE); }
void Check(HWND dialog, int id, bool on) { ::CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }
// A box in the indeterminate state counts as not checked.
bool Checked(HWND dialog, int id) { return ::IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void SpinRange(HWND dialog, int id, int lower, int upper) {
  ::SendMessageW(Item(dialog, id), UDM_SETRANGE32, static_cast<WPARAM>(lower), upper);
}
void SpinPos(HWND dialog, int id, int position) { ::SendMessageW(Item(dialog, id), UDM_SETPOS32, 0, position); }
int SpinPosOf(HWND dialog, int id) { return static_cast<int>(::SendMessageW(Item(dialog, id), UDM_GETPOS32, 0, 0)); }
// The number is attached at the index that CB_ADDSTRING returns, because a sorted combo may place
// the entry somewhere other than at the end. Code that reads a combo through SelectedData
// therefore works with this number and not with the entry's position.
int AddEntry(HWND combo, const std::u16string& text, LPARAM data) {
  const auto index = static_cast<int>(::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
  ::SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
  return index;
}
// The fallback is returned when nothing is selected. Callers that pass the field's present value
// thereby keep it when the combo is blank.
LPARAM SelectedData(HWND combo, LPARAM fallback) {
  const auto index = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
  return index == CB_ERR ? fallback : ::SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
}
// An integer edit's value; false (and the edit focused) when it holds none.
bool ReadInt(HWND dialog, int id, int* value) {
  // The flag tells a typed 0 from text that is no integer, since GetDlgItemInt returns 0 for both.
  // The last argument asks for a signed reading, so "-6" gives -6. On failure *value stays
  // untouched.
  BOOL ok = FALSE;
  const int v = static_cast<int>(::GetDlgItemInt(dialog, id, &ok, TRUE));
  if (!ok) {
    AfxMessageBox(u"Please enter an integer.", MB_OK | MB_ICONWARNING);
    ::SetFocus(Item(dialog, id));
    return false;
  }
  *value = v;
  return true;
}
// The pattern must take exactly one double. Text longer than 31 characters is cut to fit the
// buffer.
std::u16string Format1(const char* pattern, double value) {
  char text[32];
  std::snprintf(text, sizeof text, pattern, value);
  return Utf8ToWide(text);
}
// The edits whose text is clamped when they lose the focus.
struct IntClamp {
  int id;
  int minimum;
  int maximum;
};

// The registry's driver list: every subkey with a class id, by its index in the list.
std::vector<std::pair<int, std::u16string>> RegistryDrivers() {
  using namespace calder::platform;
  // The number kept with a name is its registry index, not its place in the result. With subkeys
  // 0, 1 and 2 where 1 has no class id, the result holds 0 and 2. The Audio page uses this number
  // as driverIndex and passes it to the engine starter, so renumbering the list would select a
  // different device.
  std::vector<std::pair<int, std::u16string>> drivers;
  std::u16string name;
  for (uint32_t i = 0; RegistryEnumKey(RegistryRoot::LocalMachine, kAudioDriverListKey, i, &name) == kRegistryOk; ++i) {
    std::u16string clsid;
    if (RegistryGetString(RegistryRoot::LocalMachine, std::u16string(kAudioDriverListKey) + u"\\" + name, u"CLSID", &clsid))
      drivers.emplace_back(static_cast<int>(i), name);
  }
  return drivers;
}

}  // namespace

// ================================================================ the pickers of the Other page

CRecordingDirectoryDialog::CRecordingDirectoryDialog(CWnd* owner)
    : CFolderDialog(CSIDL_DESKTOP, kTitle, BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE, owner, DialogsModule()) {}

// The starting folder gets the same test as later selections, since OK must be right before the
// user has selected anything.
void CRecordingDirectoryDialog::OnInitialized() { EnableOK(IsLocalFolder(GetFolderPath(), ReadMountTable())); }

void CRecordingDirectoryDialog::OnSelChanged(const ItemIdList& item) {
  std::u16string path;
  // An item without a display name disables OK without the mount table being read. The table is
  // read again for each selection that gets this far, so a volume mounted while the dialog is open
  // is taken into account.
  EnableOK(item.GetDisplayName(&path) && IsLocalFolder(path, ReadMountTable()));
}

CProgramFileDialog::CProgramFileDialog(LPCWSTR path, LPCWSTR filter, CWnd* parent)
    : CFileDialog(TRUE, nullptr, path, OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, filter, parent) {
  m_title = DialogsString(kTitle);
}

// FALSE accepts the file and lets the dialog close; TRUE keeps it open for another choice, after
// the message.
BOOL CProgramFileDialog::OnFileNameOK() {
  // Only a program the user may run.
  const std::string path = calder::platform::WideToUtf8(GetPathName());
  // A directory also passes the X_OK test when the user may enter it, so directories are excluded
  // separately.
  if (::access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path)) return FALSE;
  AfxMessageBox(GetFileName() + u"\nThis file is not a program.", MB_OK | MB_ICONWARNING);
  return TRUE;
}

// ================================================================ Audio

CTesselAudioPropertiesPage::CTesselAudioPropertiesPage(CTesselSettingsPropertySheet* sheet)
    : CPropertyPage(kTemplateId, u"Audio"), sheet_(sheet) {
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) SetTemplate(t);
}

CTesselAudioPropertiesPage::~CTesselAudioPropertiesPage() {
  // WindowProc detaches and clears subscribed_ on WM_DESTROY, so this acts when the page goes away
  // while still attached. Without it the hub would keep a pointer to a destroyed observer.
  if (subscribed_) subscribed_->Detach(this);
}

TesselNexus* CTesselAudioPropertiesPage::Hub() const { return sheet_->Hub(); }
bool CTesselAudioPropertiesPage::Standalone() const { return sheet_->Context().standalone; }

// Works out the optimal buffer size for the rate in sampleRate, so a new rate must be stored in
// that field before the call. The plug-in starts from the engine's block and the stand-alone
// program from the driver's preferred buffer. Without an engine, or without a driver that states a
// positive size, the result is 128.
int CTesselAudioPropertiesPage::CurrentBufferSize() {
  TesselNexus* hub = Hub();
  CTesselEngine* engine = hub ? hub->GetEngine() : nullptr;
  if (!Standalone()) {
    // The plug-in's engine block was computed from the host's block at the host's rate.
    return engine ? ComputeEngineBlockSize(engine->GetBlockSize(), sampleRate) : 128;
  }
  TesselNexusDriver* driver = hub ? hub->GetDriver() : nullptr;
  return driver && driver->PreferredBufferSize() > 0 ? ComputeEngineBlockSize(driver->PreferredBufferSize(), sampleRate) : 128;
}

// Rebuilds the buffer list for a rate and may change bufferSize as it does so. The plug-in gets a
// single entry, the size in use, because the host decides it. The stand-alone program gets a
// choice of sizes with the optimal one marked in its text. If the combo does not exist, bufferSize
// is left alone.
void CTesselAudioPropertiesPage::FillBufferSizeList(int rate) {
  HWND combo = Item(m_hWnd, kIdBufferSize);
  if (!combo) return;
  ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  if (!Standalone()) {
    bufferSize = CurrentBufferSize();
    ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(AddEntry(combo, BufferSizeText(bufferSize, rate, false), bufferSize)), 0);
    return;
  }
  const int optimal = CurrentBufferSize();
  for (int size : StandaloneBufferSizes(rate, optimal, filledBufferSize)) AddEntry(combo, BufferSizeText(size, rate, size == optimal), size);
  // A size that the new list does not offer gives way to the optimal one, so that the field and
  // the visible selection agree.
  if (SelectComboByItemData(combo, static_cast<UINT_PTR>(bufferSize)) < 0) {
    bufferSize = optimal;
    SelectComboByItemData(combo, static_cast<UINT_PTR>(bufferSize));
  }
}

BOOL CTesselAudioPropertiesPage::OnInitDialog() {
  const HWND h = m_hWnd;
  // Subclassing, ranges and combo entries are set up once per page object; a repeated call would
  // otherwise add the entries a second time. The steps after this block run on each call. The
  // buffer list must be filled before ToControls, which selects bufferSize in it, and
  // UpdateControlStates comes last because it reads the check box and the type combo.
  if (!filled_) {
    filled_ = true;
    prerollEdit_.SubclassDlgItem(kIdPreroll, this);
    prerollEdit_.SetValidChars(u"0123456789.");
    buffersEdit_.SubclassDlgItem(kIdSampleBuffers, this);
    buffersEdit_.SetValidChars(u"0123456789");
    cpuEdit_.SubclassDlgItem(kIdCpuCap, this);
    cpuEdit_.SetValidChars(u"0123456789");
    busesEdit_.SubclassDlgItem(kIdOutputBuses, this);
    busesEdit_.SetValidChars(u"0123456789");
    headroomEdit_.SubclassDlgItem(kIdHeadroom, this);
    headroomEdit_.SetValidChars(u"0123456789-+");
    SpinRange(h, kIdSampleBuffersSpin, AudioRanges::kSampleBuffersMin, AudioRanges::kSampleBuffersMax);
    // The pre-roll spin counts half seconds, so 1 to 120 stands for 0.5 to 60 seconds. ToControls,
    // OnCommand and OnNotify convert with the same factor of 2 and must change together with this
    // range.
    SpinRange(h, kIdPrerollSpin, 1, 120);
    SpinRange(h, kIdCpuCapSpin, AudioRanges::kCpuCapMin, AudioRanges::kCpuCapMax);
    SpinRange(h, kIdHeadroomSpin, AudioRanges::kHeadroomMin, AudioRanges::kHeadroomMax);
    SpinRange(h, kIdOutputBusesSpin, AudioRanges::kOutputBusesMin, AudioRanges::kOutputBusesMax);
    HWND rates = Item(h, kIdSampleRate);
    for (int rate : kSampleRates) AddEntry(rates, SampleRateText(rate), rate);
    if (Standalone()) {
      HWND types = Item(h, kIdType);
      // The default output carries -1, which cannot clash with a driver because registry indexes
      // start at 0. FromControls and UpdateControlStates tell the two kinds of entry apart by this
      // sign.
      AddEntry(types, DialogsString(kStringDefaultOutput), -1);
      // A driver list supplied by the context takes the place of the registry's.
      const auto drivers = sheet_->Context().listDrivers ? sheet_->Context().listDrivers() : RegistryDrivers();
      for (const auto& [index, name] : drivers) AddEntry(types, name, index);
      SelectComboByItemData(types, static_cast<UINT_PTR>(driverType == 1 ? driverIndex : -1));
    }
    if (TesselNexus* hub = Hub()) {
      // From here the hub can report engine starts to Update. The hub is remembered in subscribed_
      // so that the later Detach goes to the very object that was attached to.
      hub->Attach(this);
      subscribed_ = hub;
    }
  }
  FillBufferSizeList(sampleRate);
  ToControls();
  UpdateControlStates();
  return TRUE;
}

// Copies the fields to the controls, setting each number in both the edit and its spin. The driver
// type is not among them: its combo is selected once, when OnInitDialog fills it.
void CTesselAudioPropertiesPage::ToControls() {
  const HWND h = m_hWnd;
  ::SetDlgItemInt(h, kIdSampleBuffers, static_cast<UINT>(sampleBuffers), TRUE);
  SpinPos(h, kIdSampleBuffersSpin, sampleBuffers);
  ::SetDlgItemTextW(h, kIdPreroll, Format1("%0.1f", preroll).c_str());
  // The position is twice the seconds: 2.5 shows as "2.5" in the edit and puts the spin at 5.
  SpinPos(h, kIdPrerollSpin, static_cast<int>(std::lround(preroll * 2)));
  ::SetDlgItemInt(h, kIdCpuCap, static_cast<UINT>(cpuCap), TRUE);
  SpinPos(h, kIdCpuCapSpin, cpuCap);
  ::SetDlgItemInt(h, kIdHeadroom, static_cast<UINT>(headroom), TRUE);
  SpinPos(h, kIdHeadroomSpin, headroom);
  ::SetDlgItemInt(h, kIdOutputBuses, static_cast<UINT>(outputBuses), TRUE);
  SpinPos(h, kIdOutputBusesSpin, outputBuses);
  Check(h, kIdInterpolation, interpolation);
  Check(h, kIdStreaming, streaming);
  Check(h, kIdUseOptimal, useOptimalBufferSize);
  SelectComboByItemData(Item(h, kIdSampleRate), static_cast<UINT_PTR>(sampleRate));
  SelectComboByItemData(Item(h, kIdBufferSize), static_cast<UINT_PTR>(bufferSize));
}

// Reads the page back into its fields and returns false after telling the user which kind of input
// is wrong. The four integers are read into locals first, so a bad one among them changes no
// field.
bool CTesselAudioPropertiesPage::FromControls() {
  const HWND h = m_hWnd;
  int buffers = 0, cap = 0, room = 0, buses = 0;
  if (!ReadInt(h, kIdSampleBuffers, &buffers) || !ReadInt(h, kIdCpuCap, &cap) || !ReadInt(h, kIdHeadroom, &room) ||
      !ReadInt(h, kIdOutputBuses, &buses))
    return false;
  sampleBuffers = buffers;
  cpuCap = cap;
  headroom = room;
  outputBuses = buses;
  const std::string text = calder::platform::WideToUtf8(GetWindowString(Item(h, kIdPreroll)));
  char* end = nullptr;
  const double seconds = std::strtod(text.c_str(), &end);
  // The whole text must be used up by strtod. "1.5.2" consists of permitted characters but parsing
  // stops at the second point, so it is refused. Empty text needs its own test, because there the
  // end pointer already stands on the terminator.
  if (text.empty() || !end || *end != '\0') {
    AfxMessageBox(u"Please enter a number.", MB_OK | MB_ICONWARNING);
    ::SetFocus(Item(h, kIdPreroll));
    return false;
  }
  preroll = seconds;
  interpolation = Checked(h, kIdInterpolation);
  streaming = Checked(h, kIdStreaming);
  useOptimalBufferSize = Checked(h, kIdUseOptimal);
  // A rate or buffer combo without a selection leaves its field as it was.
  sampleRate = static_cast<int>(SelectedData(Item(h, kIdSampleRate), sampleRate));
  bufferSize = static_cast<int>(SelectedData(Item(h, kIdBufferSize), bufferSize));
  if (Standalone()) {
    const auto type = static_cast<int>(SelectedData(Item(h, kIdType), -1));
    // The driver type is 0 for the default output and 1 for a listed driver, whose index goes with
    // it; the plug-in uses 2 below. The index is 0 wherever it has no meaning, so that comparing
    // two choices is not disturbed by a leftover value.
    driverType = type < 0 ? 0 : 1;
    driverIndex = type < 0 ? 0 : type;
  } else {
    driverType = 2;
    driverIndex = 0;
  }
  return true;
}

// Enables controls from what they show at the moment, not from the fields, so it must run again
// after any change to the type combo or the optimal box. In the plug-in the device controls are
// disabled and the output buses enabled; in the stand-alone program it is the reverse.
void CTesselAudioPropertiesPage::UpdateControlStates() {
  const HWND h = m_hWnd;
  // The streaming values take effect at the next start: the data manager is made with them.
  for (int id : {kIdStreaming, kIdSampleBuffersLabel, kIdSampleBuffers, kIdSampleBuffersSpin, kIdPrerollLabel, kIdPreroll,
                 kIdPrerollSpin})
    Enable(h, id, false);
  if (!Standalone()) {
    for (int id : {kIdTypeLabel, kIdType, kIdControlPanel, kIdRateLabel, kIdSampleRate, kIdBufferLabel, kIdBufferSize})
      Enable(h, id, false);
    for (int id : {kIdVstGroup, kIdBusesLabel, kIdOutputBuses, kIdOutputBusesSpin}) Enable(h, id, true);
    // The host sets the block size, so the box is shown checked and fixed. FromControls then reads
    // useOptimalBufferSize as true.
    Check(h, kIdUseOptimal, true);
    Enable(h, kIdUseOptimal, false);
    return;
  }
  TesselNexus* hub = Hub();
  TesselNexusDriver* driver = hub ? hub->GetDriver() : nullptr;
  const auto selected = static_cast<int>(SelectedData(Item(h, kIdType), -1));
  const bool driverEntry = selected >= 0;
  // The control panel belongs to the driver that is running. It is offered while that driver is
  // also the one selected, not for another entry that has been picked but not yet applied.
  Enable(h, kIdControlPanel, driver && driverEntry && selected == driver->DeviceIndex());
  for (int id : {kIdVstGroup, kIdBusesLabel, kIdOutputBuses, kIdOutputBusesSpin}) Enable(h, id, false);
  Enable(h, kIdUseOptimal, driverEntry);
  // The size can be chosen unless the optimal box is checked for a listed driver. With the default
  // output selected the box is disabled and its check mark does not lock the size.
  const bool free = !(Checked(h, kIdUseOptimal) && driverEntry);
  Enable(h, kIdBufferLabel, free);
  Enable(h, kIdBufferSize, free);
  for (int id : {kIdTypeLabel, kIdType, kIdRateLabel, kIdSampleRate}) Enable(h, id, true);
}

BOOL CTesselAudioPropertiesPage::OnSetActive() {
  UpdateControlStates();
  return TRUE;
}

BOOL CTesselAudioPropertiesPage::OnKillActive() {
  // A pending focus-loss clamp runs first.
  if (HWND focus = ::GetFocus(); focus && ::IsChild(m_hWnd, focus)) ::SetFocus(m_hWnd);
  // FALSE keeps the page active, so the user can correct the entry that FromControls complained
  // about.
  return FromControls() ? TRUE : FALSE;
}

// Follows an engine start while the sheet exists, and ignores other events. The fields are updated
// even without a window; the controls follow when there is one. A rate or buffer size chosen on
// the page but not yet applied is replaced by the running values.
void CTesselAudioPropertiesPage::Update(TesselNexus* hub, TesselNexusEvent* event) {
  if (!event || *event != kNexusEngineStarted || !hub || !hub->GetEngine()) return;
  sampleRate = hub->GetEngine()->GetSampleRate();
  // The driver's own buffer size is preferred, because that is what the stand-alone list offers.
  // The engine block stands in when the starter reports no positive size.
  if (TesselNexusEngineStarter* starter = hub->GetEngineStarter(); starter && starter->DriverBufferSize() > 0) {
    bufferSize = starter->DriverBufferSize();
  } else {
    bufferSize = hub->GetEngine()->GetBlockSize();
  }
  if (!m_hWnd) return;
  FillBufferSizeList(sampleRate);
  SelectComboByItemData(Item(m_hWnd, kIdSampleRate), static_cast<UINT_PTR>(sampleRate));
}

BOOL CTesselAudioPropertiesPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  const HWND h = m_hWnd;
  // The limits applied when one of these edits loses the focus. The pre-roll is handled apart from
  // them because it is a decimal number and its spin counts in another unit.
  static const IntClamp kClamps[] = {{kIdSampleBuffers, AudioRanges::kSampleBuffersMin, AudioRanges::kSampleBuffersMax},
                                     {kIdCpuCap, AudioRanges::kCpuCapMin, AudioRanges::kCpuCapMax},
                                     {kIdHeadroom, AudioRanges::kHeadroomMin, AudioRanges::kHeadroomMax},
                                     {kIdOutputBuses, AudioRanges::kOutputBusesMin, AudioRanges::kOutputBusesMax}};
  if (code == EN_KILLFOCUS) {
    if (id == kIdPreroll) {
      const double seconds = ClampEditDouble(Item(h, id), AudioRanges::kPrerollMin, AudioRanges::kPrerollMax, 1);
      // The spin is brought into line with the clamped text, or the next arrow click would step
      // from an old value: after 3 seconds is typed it must stand at 6.
      SpinPos(h, kIdPrerollSpin, static_cast<int>(std::lround(seconds * 2)));
    }
    for (const IntClamp& c : kClamps)
      if (c.id == id) ClampEditInteger(Item(h, id), c.minimum, c.maximum);
  } else if (id == kIdSampleRate && code == CBN_SELCHANGE) {
    // The new rate is stored first, since CurrentBufferSize calculates from this field. The list
    // is rebuilt last, with texts for the new rate and the size just found.
    sampleRate = static_cast<int>(SelectedData(Item(h, kIdSampleRate), sampleRate));
    if (Checked(h, kIdUseOptimal)) bufferSize = CurrentBufferSize();
    FillBufferSizeList(sampleRate);
  } else if (id == kIdType && code == CBN_SELCHANGE) {
    UpdateControlStates();
  } else if (id == kIdUseOptimal && code == BN_CLICKED) {
    // The list is rebuilt before the selection below, because the rebuild empties the combo and
    // would discard a selection made earlier. Clearing the box keeps the current size if the list
    // has it, and only makes the combo available again.
    FillBufferSizeList(sampleRate);
    if (Checked(h, kIdUseOptimal)) {
      bufferSize = CurrentBufferSize();
      SelectComboByItemData(Item(h, kIdBufferSize), static_cast<UINT_PTR>(bufferSize));
    }
    UpdateControlStates();
  } else if (id == kIdStreaming && code == BN_CLICKED) {
    UpdateControlStates();
  } else if (id == kIdControlPanel && code == BN_CLICKED) {
    TesselNexus* hub = Hub();
    if (TesselNexusDriver* driver = hub ? hub->GetDriver() : nullptr) driver->ControlPanel();
    return TRUE;
  }
  return CPropertyPage::OnCommand(wParam, lParam);
}

BOOL CTesselAudioPropertiesPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header && header->code == UDN_DELTAPOS && static_cast<int>(header->idFrom) == kIdPrerollSpin) {
    // The spin counts half seconds; the edit shows seconds.
    const auto* change = reinterpret_cast<const NMUPDOWN*>(lParam);
    // Works out the position that the arrow click would lead to. From 5, a step of +1 gives 6 and
    // the text "3.0". At 120 a further step is clamped back to 120, equals the present position
    // and is refused with result 1; result 0 lets the spin move. The text is written here because
    // the spin's own count would appear as 6.
    const int next = std::clamp(change->iPos + change->iDelta, 1, 120);
    if (next != change->iPos) {
      ::SetDlgItemTextW(m_hWnd, kIdPreroll, Format1("%0.1f", next / 2.0).c_str());
      *result = 0;
    } else {
      *result = 1;
    }
    return TRUE;
  }
  return CPropertyPage::OnNotify(wParam, lParam, result);
}

LRESULT CTesselAudioPropertiesPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Detaching while the window is being destroyed stops further Update calls to this page.
  // Clearing the pointer keeps the destructor from detaching a second time.
  if (message == WM_DESTROY && subscribed_) {
    subscribed_->Detach(this);
    subscribed_ = nullptr;
  }
  return CPropertyPage::WindowProc(message, wParam, lParam);
}

// Applies what can change while the engine runs. Does nothing without a hub.
void CTesselAudioPropertiesPage::ApplyDirect() {
  TesselNexus* hub = Hub();
  if (!hub) return;
  CTesselEngine* engine = hub->GetEngine();
  // Streaming mode, streamed samples and preload are not changed under a running bank (a sample
  // held only as its pre-roll would be read as if it were whole): they stay disabled here and
  // take effect when the next data manager is made from the settings.
  if (engine && hub->GetExecution()) {
    // Converts decibels to a linear gain: 0 gives 1.0, -6 gives about 0.5 and 20 gives 10.
    TesselEngineLink::SetHeadroomGain(engine, std::pow(10.0f, static_cast<float>(headroom) / 20.0f));
    TesselEngineLink::SetHighQuality(engine, interpolation);
  }
  // The CPU limit needs just an engine, not the execution object that the two settings above are
  // tied to.
  if (engine) engine->SetCpuLimit(cpuCap);
}

// Compares the running audio setup with the page's choice and restarts the engine if
// EngineRestartNeeded says so; otherwise the values go to the running engine through ApplyDirect.
// It needs both a hub and a document, and does nothing if either is absent.
void CTesselAudioPropertiesPage::ApplyStandalone() {
  TesselNexus* hub = Hub();
  CTesselDoc* document = sheet_->Context().document;
  CTesselEngine* engine = hub ? hub->GetEngine() : nullptr;
  if (!hub || !document) return;
  AudioChoice running;
  // The running driver is taken from the values noted when the page was filled or after its last
  // restart. The rate, the optimal flag and the buffer come from the live objects, with the page's
  // own values standing in for the rate and buffer if there is no engine.
  running.driverType = filledDriverType;
  running.driverIndex = filledDriverIndex;
  running.sampleRate = engine ? engine->GetSampleRate() : sampleRate;
  running.useOptimal = hub->UsesOptimalBlockSize();
  TesselNexusEngineStarter* starter = hub->GetEngineStarter();
  running.driverBuffer = starter && starter->DriverBufferSize() > 0 ? starter->DriverBufferSize()
                         : engine                                     ? engine->GetBlockSize()
                                                                      : bufferSize;
  AudioChoice chosen{driverType, driverIndex, sampleRate, bufferSize, useOptimalBufferSize};
  restarted_ = EngineRestartNeeded(running, chosen);
  if (!restarted_) {
    ApplyDirect();
    return;
  }
  // Shows the busy cursor until the function returns, which covers the whole restart.
  BusyCursorScope busy(0);
  TesselEngineStartParams params;
  params.engineKind = driverType;
  params.streaming = streaming;
  // The page holds seconds and the start parameters take milliseconds: 2.5 becomes 2500.
  params.prerollMs = static_cast<int>(std::lround(preroll * 1000));
  params.streamedSampleLimit = sampleBuffers;
  // The start parameter has the opposite sign to the page's value, so -6 on the page is passed as
  // 6. ApplyDirect uses the page's sign unchanged.
  params.headroomDb = -headroom;
  params.highQuality = interpolation ? 1 : 0;
  params.sampleRate = sampleRate;
  params.bufferSize = bufferSize;
  params.useOptimalBlockSize = useOptimalBufferSize;
  // Passes the port now in use, so the restart keeps it. A different port chosen on the MIDI page
  // is connected by that page's own OnOK.
  params.midiInputPort = hub->GetMidiSink() ? hub->GetMidiSink()->GetPort() : 0;
  if (CWnd* main = AfxGetMainWnd()) params.mainWindow = main->m_hWnd;
  // The starter must know the device before RestartEngine runs, because the parameters carry the
  // driver type but no device index.
  if (starter && driverType == 1) starter->SetDeviceIndex(driverIndex);
  // The engine pointer fetched at the top is not used after this call; the hub is asked again for
  // the engine that now exists.
  RestartEngine(*document, params);
  // The new engine gets the CPU cap (its own clamp and thresholds).
  if (CTesselEngine* after = hub->GetEngine()) after->SetCpuLimit(cpuCap);
  // The applied choice becomes the new point of comparison. Without this, a second Apply with
  // nothing changed would still differ from the old driver values and could restart the engine
  // again.
  filledDriverType = driverType;
  filledDriverIndex = driverIndex;
  if (starter && starter->DriverBufferSize() > 0) filledBufferSize = starter->DriverBufferSize();
}

void CTesselAudioPropertiesPage::OnOK() {
  restarted_ = false;
  if (Standalone()) {
    ApplyStandalone();
  } else {
    ApplyDirect();
  }
  // After a restart the sheet is told not to send its settings hint to the views; a direct change
  // does send it.
  sheet_->AfterPageApplied(!restarted_);
}

// ================================================================ MIDI

CTesselMidiPropertiesPage::CTesselMidiPropertiesPage(CTesselSettingsPropertySheet* sheet)
    : CPropertyPage(kTemplateId, u"MIDI"), sheet_(sheet) {
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) SetTemplate(t);
}

// Zero or less shows the "off" text in place of a number, which is why FromControls reads the
// channel from the spin and not from this edit.
void CTesselMidiPropertiesPage::ShowTempoChannel(int value) {
  if (value <= 0) {
    ::SetDlgItemTextW(m_hWnd, kIdTempoChannel, DialogsString(kStringOff).c_str());
  } else {
    ::SetDlgItemInt(m_hWnd, kIdTempoChannel, static_cast<UINT>(value), FALSE);
  }
}

BOOL CTesselMidiPropertiesPage::OnInitDialog() {
  const HWND h = m_hWnd;
  if (!filled_) {
    filled_ = true;
    port1_.SubclassDlgItem(kIdPort1, this);
    knobsync_.SubclassDlgItem(kIdKnobsync, this);
    for (CMidiInputComboBox* combo : {&port1_, &knobsync_}) {
      // The shared entries are removed before "none" is inserted at the top with data 0. A port
      // value of 0 therefore means no input throughout this page.
      combo->RemoveDevicePorts(kMidiPortKindShared);
      combo->SendMessage(CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(DialogsString(kStringNone).c_str()));
      combo->SendMessage(CB_SETITEMDATA, 0, 0);
    }
    velocityDisplay_.SubclassDlgItem(kIdVelocityDisplay, this);
    volumeDisplay_.SubclassDlgItem(kIdVolumeDisplay, this);
    HWND velocity = Item(h, kIdVelocityCurve);
    // The string ids run in step with the curve numbers, and the number is kept as item data.
    // Curve 2 takes string 2742.
    for (int i = 0; i < kTesselVelocityCurveCount; ++i) AddEntry(velocity, DialogsString(2740 + static_cast<uint32_t>(i)), i);
    HWND volume = Item(h, kIdVolumeCurve);
    for (int i = 0; i < 3; ++i) AddEntry(volume, DialogsString(2764 + static_cast<uint32_t>(i)), i);
    ::SendMessageW(Item(h, kIdSensitivity), TBM_SETRANGE, TRUE, MAKELPARAM(0, 31));
    ::SendMessageW(Item(h, kIdSensitivity), TBM_SETTICFREQ, 4, 0);
    sensitivityEdit_.SubclassDlgItem(kIdSensitivityEdit, this);
    sensitivityEdit_.SetValidChars(u"0123456789");
    SpinRange(h, kIdTempoSpin, 0, 16);
    // A single acceleration step with an increment of 1 makes the channel advance one at a time,
    // however long the arrow is held.
    UDACCEL single;
    single.nSec = 0;
    single.nInc = 1;
    ::SendMessageW(Item(h, kIdTempoSpin), UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&single));
  }
  ToControls();
  UpdateControlStates();
  return TRUE;
}

// Copies the fields to the controls. The sensitivity slider runs backwards, its position being 31
// minus the value: 31 puts it at 0 and 20 puts it at 11. FromControls, OnCommand and WindowProc
// apply the same reversal, so the four must agree.
void CTesselMidiPropertiesPage::ToControls() {
  const HWND h = m_hWnd;
  Check(h, kIdReceivePrograms, receiveProgramChanges);
  Check(h, kIdExternalTempo, externalTempoSource);
  SelectComboByItemData(Item(h, kIdPort1), midiInputPort);
  // A stored port that is not in the list, such as a device since unplugged, leaves the combo
  // blank and does not show another port as chosen.
  if (SelectComboByItemData(Item(h, kIdPort1), midiInputPort) < 0) ::SendDlgItemMessageW(h, kIdPort1, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  if (SelectComboByItemData(Item(h, kIdKnobsync), knobsyncPort) < 0) ::SendDlgItemMessageW(h, kIdKnobsync, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  if (!sheet_->Context().standalone) {
    // The plug-in has no MIDI input of its own and no Knobsync port.
    ::SendDlgItemMessageW(h, kIdPort1, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    ::SendDlgItemMessageW(h, kIdKnobsync, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  }
  SelectComboByItemData(Item(h, kIdVelocityCurve), static_cast<UINT_PTR>(velocityCurve));
  SelectComboByItemData(Item(h, kIdVolumeCurve), static_cast<UINT_PTR>(volumeCurve));
  velocityDisplay_.SelectCurve(velocityCurve);
  volumeDisplay_.SelectCurve(volumeCurve);
  ::SendMessageW(Item(h, kIdSensitivity), TBM_SETPOS, TRUE, 31 - volumeSensitivity);
  ::SetDlgItemInt(h, kIdSensitivityEdit, static_cast<UINT>(volumeSensitivity), FALSE);
  SpinPos(h, kIdTempoSpin, presetTempoChannel);
  ShowTempoChannel(presetTempoChannel);
}

// Reads the controls back; nothing here can be invalid, so it returns true. A blank port combo
// reads as 0, no input, while a blank curve combo keeps the curve already stored.
bool CTesselMidiPropertiesPage::FromControls() {
  const HWND h = m_hWnd;
  receiveProgramChanges = Checked(h, kIdReceivePrograms);
  externalTempoSource = Checked(h, kIdExternalTempo);
  presetTempoChannel = SpinPosOf(h, kIdTempoSpin);
  midiInputPort = static_cast<uintptr_t>(SelectedData(Item(h, kIdPort1), 0));
  knobsyncPort = static_cast<uintptr_t>(SelectedData(Item(h, kIdKnobsync), 0));
  velocityCurve = static_cast<int>(SelectedData(Item(h, kIdVelocityCurve), velocityCurve));
  volumeCurve = static_cast<int>(SelectedData(Item(h, kIdVolumeCurve), volumeCurve));
  volumeSensitivity = 31 - static_cast<int>(::SendMessageW(Item(h, kIdSensitivity), TBM_GETPOS, 0, 0));
  return true;
}

void CTesselMidiPropertiesPage::UpdateControlStates() {
  const HWND h = m_hWnd;
  const bool standalone = sheet_->Context().standalone;
  Enable(h, kIdPortLabel1, standalone);
  Enable(h, kIdPort1, standalone);
  for (int id : {kIdPortLabel2, kIdPort2, kIdPortLabel3, kIdPort3, kIdPortLabel4, kIdPort4}) Enable(h, id, false);
  Enable(h, kIdKnobsyncLabel, standalone);
  Enable(h, kIdKnobsync, standalone);
  // The channel controls are available while the external tempo box is cleared. OnCommand calls
  // this method on each click of that box.
  const bool internal = !Checked(h, kIdExternalTempo);
  for (int id : {kIdTempoLabel, kIdTempoChannel, kIdTempoSpin}) Enable(h, id, internal);
}

BOOL CTesselMidiPropertiesPage::OnSetActive() {
  UpdateControlStates();
  return TRUE;
}

BOOL CTesselMidiPropertiesPage::OnKillActive() {
  // Moving the focus to the page makes an edit still being typed in send its focus-loss message
  // first. The handler in OnCommand then passes a typed channel to the spin and a typed
  // sensitivity to the slider, which is where FromControls looks for them.
  if (HWND focus = ::GetFocus(); focus && ::IsChild(m_hWnd, focus)) ::SetFocus(m_hWnd);
  return FromControls() ? TRUE : FALSE;
}

BOOL CTesselMidiPropertiesPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const WORD code = HIWORD(wParam);
  const HWND h = m_hWnd;
  if (id == kIdVelocityCurve && code == CBN_SELCHANGE) {
    velocityDisplay_.SelectCurve(static_cast<int>(SelectedData(Item(h, id), 0)));
  } else if (id == kIdVolumeCurve && code == CBN_SELCHANGE) {
    volumeDisplay_.SelectCurve(static_cast<int>(SelectedData(Item(h, id), 0)));
  } else if (id == kIdSensitivityEdit && code == EN_KILLFOCUS) {
    // The typed value is limited to 0 to 31 and the slider follows: 40 becomes 31 and puts it at
    // position 0.
    const int value = ClampEditInteger(Item(h, id), 0, 31);
    ::SendMessageW(Item(h, kIdSensitivity), TBM_SETPOS, TRUE, 31 - value);
  } else if (id == kIdTempoChannel && code == EN_KILLFOCUS) {
    BOOL ok = FALSE;
    const int typed = static_cast<int>(::GetDlgItemInt(h, id, &ok, TRUE));
    // The "off" text is not a number and so counts as 0, which shows it again. A typed 20 becomes
    // 16 and -3 becomes 0, also shown as off.
    const int value = std::clamp(ok ? typed : 0, 0, 16);
    ShowTempoChannel(value);
    SpinPos(h, kIdTempoSpin, value);
  } else if (id == kIdExternalTempo && code == BN_CLICKED) {
    UpdateControlStates();
  }
  return CPropertyPage::OnCommand(wParam, lParam);
}

BOOL CTesselMidiPropertiesPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header && header->code == UDN_DELTAPOS && static_cast<int>(header->idFrom) == kIdTempoSpin) {
    const auto* change = reinterpret_cast<const NMUPDOWN*>(lParam);
    // A step that would leave 0 to 16 is refused with result 1, so at 16 a further +1 changes
    // neither the spin nor the text. An accepted step writes the text here, because 0 has to
    // appear as the "off" text.
    const int next = change->iPos + change->iDelta;
    if (next >= 0 && next <= 16) {
      ShowTempoChannel(next);
      *result = 0;
    } else {
      *result = 1;
    }
    return TRUE;
  }
  return CPropertyPage::OnNotify(wParam, lParam, result);
}

LRESULT CTesselMidiPropertiesPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // The slider reports movement to its parent by scroll messages that carry its handle, so other
  // scrolling passes on to the base class. Both directions are accepted, whichever way the slider
  // is laid out. Position 11 shows as 20.
  if ((message == WM_VSCROLL || message == WM_HSCROLL) && reinterpret_cast<HWND>(lParam) == Item(m_hWnd, kIdSensitivity)) {
    const auto position = static_cast<int>(::SendMessageW(reinterpret_cast<HWND>(lParam), TBM_GETPOS, 0, 0));
    ::SetDlgItemInt(m_hWnd, kIdSensitivityEdit, static_cast<UINT>(31 - position), FALSE);
    return 0;
  }
  return CPropertyPage::WindowProc(message, wParam, lParam);
}

// Applies the page to the live MIDI objects. The input port is connected in the stand-alone
// program alone, and the remaining values need the hub's MIDI object.
void CTesselMidiPropertiesPage::OnOK() {
  TesselNexus* hub = sheet_->Hub();
  const TesselPreferencesContext& context = sheet_->Context();
  if (context.standalone) {
    if (hub && hub->GetMidiSink()) hub->GetMidiSink()->Connect(midiInputPort);
  }
  // The plug-in has no Knobsync input: its combo never holds a choice, so port 0 is applied.
  if (context.setKnobsyncInput) context.setKnobsyncInput(context.standalone ? knobsyncPort : 0);
  if (CTesselMidi* midi = hub ? hub->GetMidi() : nullptr) {
    // The page asks what to receive while the MIDI object stores what to ignore, so both flags are
    // inverted here and again in FillFromInstrument.
    midi->ignoreProgramChanges = !receiveProgramChanges;
    midi->ignoreExternalTempo = !externalTempoSource;
    // A number outside the known curves selects curve 0.
    midi->SetVelocityCurve(velocityCurve >= 0 && velocityCurve < kTesselVelocityCurveCount ? velocityCurve : 0);
    midi->SetVolumeCurve(volumeCurve);
    // Scales 0 to 31 to the range 0.0 to 1.0; FillFromInstrument multiplies by 31 to return.
    midi->SetVelocitySensitivity(std::clamp(static_cast<float>(volumeSensitivity) / 31.0f, 0.0f, 1.0f));
    // The MIDI object counts channels from 0 and has -1 for off: the page's 0 becomes -1, 1
    // becomes 0 and 16 becomes 15.
    midi->presetTempoChannel = presetTempoChannel - 1;
  }
  sheet_->AfterPageApplied(true);
}

// ================================================================ Controllers

const std::array<int, kControllerSlotCount>& CTesselControllerPropertiesPage::ComboIds() {
  // The combo for a slot is found by position, so the order here must match the slot numbers used
  // in sources and by the hub. The ids skip 568 and 570, which is why they cannot be calculated
  // from the first one.
  static const std::array<int, kControllerSlotCount> ids = {567, 569, 571, 572, 573, 574, 575, 576, 577, 578, 579, 580,
                                                           581, 582, 583, 584, 585, 586, 587, 588, 589, 590, 591};
  return ids;
}

CTesselControllerPropertiesPage::CTesselControllerPropertiesPage(CTesselSettingsPropertySheet* sheet)
    : CPropertyPage(kTemplateId, u"Controllers"), sheet_(sheet) {
  // Every slot starts as off, so the page has defined values before FillFromInstrument supplies
  // the hub's.
  sources.fill(kControllerSourceOff);
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) SetTemplate(t);
}

BOOL CTesselControllerPropertiesPage::OnInitDialog() {
  if (!filled_) {
    filled_ = true;
    const auto& table = ControllerSourceTable();
    for (int slot = 0; slot < kControllerSlotCount; ++slot) {
      HWND combo = Item(m_hWnd, ComboIds()[static_cast<size_t>(slot)]);
      // A switch slot is offered just the sources marked as switches; other slots get the whole
      // table. The source number is stored as item data, since the same source can stand at
      // different positions in two combos.
      for (const ControllerSource& row : table)
        if (!IsSwitchSlot(slot) || row.isSwitch) AddEntry(combo, ControllerSourceText(row), row.number);
    }
  }
  ToControls();
  return TRUE;
}

void CTesselControllerPropertiesPage::ToControls() {
  for (int slot = 0; slot < kControllerSlotCount; ++slot) {
    HWND combo = Item(m_hWnd, ComboIds()[static_cast<size_t>(slot)]);
    // A source that the combo does not offer leaves it blank. FromControls then falls back to the
    // stored number, so an unusual assignment survives opening and applying the page untouched.
    if (SelectComboByItemData(combo, static_cast<UINT_PTR>(sources[static_cast<size_t>(slot)])) < 0)
      ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  }
}

void CTesselControllerPropertiesPage::FromControls() {
  for (int slot = 0; slot < kControllerSlotCount; ++slot) {
    HWND combo = Item(m_hWnd, ComboIds()[static_cast<size_t>(slot)]);
    sources[static_cast<size_t>(slot)] = static_cast<int>(SelectedData(combo, sources[static_cast<size_t>(slot)]));
  }
}

// Changes the combos alone. The sources array follows when FromControls next runs, and the hub
// receives the defaults in OnOK.
void CTesselControllerPropertiesPage::UseDefaults() {
  const auto& defaults = DefaultControllerSources();
  for (int slot = 0; slot < kControllerSlotCount; ++slot)
    SelectComboByItemData(Item(m_hWnd, ComboIds()[static_cast<size_t>(slot)]), static_cast<UINT_PTR>(defaults[static_cast<size_t>(slot)]));
}

BOOL CTesselControllerPropertiesPage::OnSetActive() { return TRUE; }

BOOL CTesselControllerPropertiesPage::OnKillActive() {
  FromControls();
  return TRUE;
}

BOOL CTesselControllerPropertiesPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == kIdUseDefaults && HIWORD(wParam) == BN_CLICKED) {
    UseDefaults();
    return TRUE;
  }
  return CPropertyPage::OnCommand(wParam, lParam);
}

// Reads the combos once more and sends all slots to the hub, changed or not.
void CTesselControllerPropertiesPage::OnOK() {
  FromControls();
  if (TesselNexus* hub = sheet_->Hub())
    for (int slot = 0; slot < kControllerSlotCount; ++slot) hub->SetControllerAssignment(slot, sources[static_cast<size_t>(slot)]);
  sheet_->AfterPageApplied(true);
}

// ================================================================ Other

CTesselOtherPropertiesPage::CTesselOtherPropertiesPage(CTesselSettingsPropertySheet* sheet)
    : CPropertyPage(kTemplateId, u"Other Settings"), sheet_(sheet) {
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) SetTemplate(t);
}

BOOL CTesselOtherPropertiesPage::OnInitDialog() {
  if (!filled_) {
    filled_ = true;
    SpinRange(m_hWnd, kIdHistorySpin, AudioRanges::kHistoryMin, AudioRanges::kHistoryMax);
    HWND tracking = Item(m_hWnd, kIdKnobTracking);
    // The string ids follow the mode numbers from 2767. The entry's position serves as the mode,
    // as ToControls and FromControls select and read this combo by index.
    for (int i = 0; i < 3; ++i) AddEntry(tracking, DialogsString(2767 + static_cast<uint32_t>(i)), i);
  }
  ToControls();
  // Must follow ToControls, because in the plug-in it clears a check mark that ToControls may have
  // set.
  DisableControls();
  return TRUE;
}

void CTesselOtherPropertiesPage::ToControls() {
  const HWND h = m_hWnd;
  Check(h, kIdLoadLastBank, loadLastBank);
  Check(h, kIdClearClips, clearClipIndicators);
  Check(h, kIdExpandTree, expandTreeItems);
  Check(h, kIdSelectPreset, selectPresetInMultiMode);
  Check(h, kIdClearHistoryWhenSaving, clearHistoryWhenSaving);
  ::SetDlgItemInt(h, kIdHistorySize, static_cast<UINT>(historySize), TRUE);
  SpinPos(h, kIdHistorySpin, historySize);
  ::SetDlgItemTextW(h, kIdRecording, recordingDirectory.c_str());
  ::SetDlgItemTextW(h, kIdAudioEditor, audioEditor.c_str());
  ::SendDlgItemMessageW(h, kIdKnobTracking, CB_SETCURSEL, static_cast<WPARAM>(knobTracking), 0);
}

// Reads the page back. The history size is checked before any field is stored, so a refused entry
// changes nothing.
bool CTesselOtherPropertiesPage::FromControls() {
  const HWND h = m_hWnd;
  int history = 0;
  if (!ReadInt(h, kIdHistorySize, &history)) return false;
  // The range is tested here although OnCommand clamps the edit on focus loss: OnKillActive on
  // this page does not move the focus, so a number still being typed can arrive unclamped.
  if (history < AudioRanges::kHistoryMin || history > AudioRanges::kHistoryMax) {
    AfxMessageBox(u"Please enter an integer between 1 and 500.", MB_OK | MB_ICONWARNING);
    ::SetFocus(Item(h, kIdHistorySize));
    return false;
  }
  historySize = history;
  loadLastBank = Checked(h, kIdLoadLastBank);
  clearClipIndicators = Checked(h, kIdClearClips);
  expandTreeItems = Checked(h, kIdExpandTree);
  selectPresetInMultiMode = Checked(h, kIdSelectPreset);
  clearHistoryWhenSaving = Checked(h, kIdClearHistoryWhenSaving);
  recordingDirectory = GetWindowString(Item(h, kIdRecording));
  audioEditor = GetWindowString(Item(h, kIdAudioEditor));
  const auto tracking = ::SendDlgItemMessageW(h, kIdKnobTracking, CB_GETCURSEL, 0, 0);
  // Without a selection the earlier tracking mode is kept.
  if (tracking != CB_ERR) knobTracking = static_cast<int>(tracking);
  return true;
}

void CTesselOtherPropertiesPage::DisableControls() {
  const HWND h = m_hWnd;
  // The folders are the stand-alone program's own business and not taken from here.
  for (int id : {kIdPathsGroup, kIdRecordingLabel, kIdRecording, kIdRecordingBrowse, kIdAudioEditorLabel, kIdAudioEditor,
                 kIdAudioEditorBrowse})
    Enable(h, id, false);
  // The plug-in shows the start-up option cleared and fixed, and FromControls reads it as false.
  // SaveToSettings writes that option for the stand-alone program alone, so the stored choice is
  // not overwritten.
  if (!sheet_->Context().standalone) {
    Check(h, kIdLoadLastBank, false);
    Enable(h, kIdLoadLastBank, false);
  }
}

// Takes effect at the click, independently of OK, Apply or Cancel.
void CTesselOtherPropertiesPage::ClearNow() {
  if (TesselNexus* hub = sheet_->Hub()) hub->Clear();
}

BOOL CTesselOtherPropertiesPage::OnSetActive() {
  DisableControls();
  return TRUE;
}

BOOL CTesselOtherPropertiesPage::OnKillActive() { return FromControls() ? TRUE : FALSE; }

BOOL CTesselOtherPropertiesPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  if (HIWORD(wParam) == BN_CLICKED) {
    if (id == kIdClearNow) {
      ClearNow();
      return TRUE;
    }
    if (id == kIdRecordingBrowse) {
      // If the folder dialog throws its exception, the browse command ends quietly and the text
      // stays as it was.
      try {
        CRecordingDirectoryDialog folder(this);
        if (folder.DoModal() == IDOK) ::SetDlgItemTextW(m_hWnd, kIdRecording, folder.GetFolderPath().c_str());
      } catch (const CFolderDialogException&) {
      }
      return TRUE;
    }
    if (id == kIdAudioEditorBrowse) {
      const std::u16string filter = DialogsString(238);
      CProgramFileDialog open(GetWindowString(Item(m_hWnd, kIdAudioEditor)).c_str(), filter.c_str(), this);
      // Replaces the title that the dialog's constructor set, so it has to come before DoModal.
      open.m_title = DialogsString(253);
      if (open.DoModal() == IDOK) ::SetDlgItemTextW(m_hWnd, kIdAudioEditor, open.GetPathName().c_str());
      return TRUE;
    }
  }
  if (id == kIdHistorySize && HIWORD(wParam) == EN_KILLFOCUS)
    ClampEditInteger(Item(m_hWnd, id), AudioRanges::kHistoryMin, AudioRanges::kHistoryMax);
  return CPropertyPage::OnCommand(wParam, lParam);
}

// Passes the view options to the application object, if there is one, and the history options to
// the hub, if there is one. The knob tracking mode is set in either case. The start-up option is
// not applied here; it is stored by SaveToSettings when the sheet has closed.
void CTesselOtherPropertiesPage::OnOK() {
  if (CTesselExplorerApp* app = TesselApp()) {
    app->SetAutoClearClipIndicators(clearClipIndicators);
    app->SetExpandTreeItems(expandTreeItems);
    app->SetSelectPresetInMultiMode(selectPresetInMultiMode);
  }
  SetKnobTrackingMode(knobTracking);
  if (TesselNexus* hub = sheet_->Hub()) {
    hub->SetDepth(historySize);
    hub->SetAutoclear(clearHistoryWhenSaving);
  }
  sheet_->AfterPageApplied(true);
}

// ================================================================ the sheet

CTesselSettingsPropertySheet::CTesselSettingsPropertySheet(TesselPreferencesContext context, CWnd* parent)
    : CPropertySheet(DialogsString(kStringTitle), parent), audio(this), midi(this), controllers(this), other(this),
      context_(std::move(context)) {
  // The order of these calls is the order of the tabs. The pages were constructed with a pointer
  // to a sheet still under construction, so their constructors may keep it but must not call Hub
  // or Context.
  AddPage(&audio);
  AddPage(&midi);
  AddPage(&controllers);
  AddPage(&other);
}

CTesselSettingsPropertySheet::~CTesselSettingsPropertySheet() = default;

// Null without a document, so the pages test the result before using it.
TesselNexus* CTesselSettingsPropertySheet::Hub() const { return context_.document ? context_.document->GetNexus() : nullptr; }

// Called at the end of each page's OnOK. The hint lives on the stack and points the views at the
// instrument node; it must not be kept beyond UpdateAllViews.
void CTesselSettingsPropertySheet::AfterPageApplied(bool notifyViews) {
  if (notifyViews && context_.document) {
    CTesselHint hint(context_.document->rootNode.FindChildByKind(TesselNode::kKindInstrument), 0);
    context_.document->UpdateAllViews(nullptr, kHintSettingsChanged, &hint);
  }
  // What has been applied is already in effect and Cancel could not take it back, so Cancel and
  // the system menu's Close command are both disabled from then on.
  if (m_hWnd) {
    ::EnableWindow(::GetDlgItem(m_hWnd, IDCANCEL), FALSE);
    if (HMENU system = GetSystemMenu(m_hWnd, FALSE)) EnableMenuItem(system, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
}

// Loads the page fields from the live instrument before the sheet opens, using stored settings for
// some values when the live object is absent. It must run before DoModal, since the pages copy
// these fields to their controls as they are created. Without a hub or document the fields keep
// their initial values.
void CTesselSettingsPropertySheet::FillFromInstrument() {
  TesselNexus* hub = Hub();
  CTesselDoc* document = context_.document;
  if (!hub || !document) return;
  TesselSettings& settings = document->Settings();
  CTesselEngine* engine = hub->GetEngine();
  CTesselMidi* midiInput = hub->GetMidi();
  CTesselDataManager* data = hub->GetDataManager();

  // Audio.
  if (data) {
    audio.sampleBuffers = std::clamp(data->GetMaxStreamedSamples(), AudioRanges::kSampleBuffersMin, AudioRanges::kSampleBuffersMax);
    audio.streaming = data->GetLoadMode() == 1;
  }
  const int rate = engine ? engine->GetSampleRate() : settings.GetInt(u"Sample Rate");
  audio.sampleRate = rate;
  // The running pre-roll is a frame count: 88200 frames at 44100 give 2.0 seconds. The stored
  // setting is in milliseconds and is used when the rate or the frame count is not positive, which
  // also avoids dividing by zero.
  audio.preroll = rate > 0 && hub->GetPrerollFrames() > 0 ? static_cast<double>(hub->GetPrerollFrames()) / rate
                                                          : settings.GetInt(u"Streaming Preroll") / 1000.0;
  // Rounds to the half-second steps of the spin before clamping: 1.3 doubles to 2.6, rounds to 3
  // and gives 1.5.
  audio.preroll = std::clamp(std::round(audio.preroll * 2) / 2, AudioRanges::kPrerollMin, AudioRanges::kPrerollMax);
  if (engine) {
    audio.interpolation = TesselEngineLink::GetHighQuality(engine);
    audio.cpuCap = engine->GetCpuLimit();
    audio.headroom = std::clamp(BoostFromGain(TesselEngineLink::GetHeadroomGain(engine)), AudioRanges::kHeadroomMin,
                                AudioRanges::kHeadroomMax);
  }
  audio.outputBuses = std::clamp(settings.GetInt(u"Output Buses"), AudioRanges::kOutputBusesMin, AudioRanges::kOutputBusesMax);
  if (context_.standalone) {
    TesselNexusDriver* driver = hub->GetDriver();
    audio.driverType = driver ? 1 : 0;
    audio.driverIndex = driver ? driver->DeviceIndex() : 0;
    TesselNexusEngineStarter* starter = hub->GetEngineStarter();
    // The driver's buffer, which the list offers (not the engine block made from it).
    audio.bufferSize = starter && starter->DriverBufferSize() > 0 ? starter->DriverBufferSize()
                       : engine                                     ? engine->GetBlockSize()
                                                                    : settings.GetInt(u"Buffer Size");
    audio.useOptimalBufferSize = hub->UsesOptimalBlockSize();
    // The stand-alone program shows a single output bus, replacing the stored number read above.
    audio.outputBuses = 1;
  } else {
    audio.driverType = 2;
    audio.driverIndex = 0;
    audio.bufferSize = engine ? engine->GetBlockSize() : 128;
    audio.useOptimalBufferSize = true;
  }
  // Records the starting point that ApplyStandalone compares with to decide on a restart. The
  // buffer size is also handed to the list of sizes; the plug-in has no such list and stores 0.
  audio.filledDriverType = audio.driverType;
  audio.filledDriverIndex = audio.driverIndex;
  audio.filledBufferSize = context_.standalone ? audio.bufferSize : 0;

  // MIDI.
  if (midiInput) {
    midi.receiveProgramChanges = !midiInput->ignoreProgramChanges;
    midi.externalTempoSource = !midiInput->ignoreExternalTempo;
    midi.velocityCurve = midiInput->GetVelocityCurve();
    midi.volumeCurve = midiInput->volumeCurve;
    // Converts the 0.0 to 1.0 value to the slider's steps, rounding to the nearest: 0.5 gives 15.5
    // and so 16.
    midi.volumeSensitivity = static_cast<int>(std::lround(midiInput->volumeSensitivity * 31.0f));
    // Turns the stored channel into the displayed one: -1 becomes 0, shown as off, and 15 becomes
    // 16.
    midi.presetTempoChannel = std::clamp(static_cast<int>(midiInput->presetTempoChannel) + 1, 0, 16);
  } else {
    midi.volumeSensitivity = 31;
  }
  midi.midiInputPort = context_.standalone && hub->GetMidiSink() ? hub->GetMidiSink()->GetPort() : 0;

  // Controllers.
  for (int slot = 0; slot < kControllerSlotCount; ++slot)
    controllers.sources[static_cast<size_t>(slot)] = hub->GetControllerAssignment(slot);

  // Other.
  if (CTesselExplorerApp* app = TesselApp()) {
    // Without an application object these three options keep the page's own initial values.
    other.clearClipIndicators = app->GetAutoClearClipIndicators();
    other.expandTreeItems = app->GetExpandTreeItems();
    other.selectPresetInMultiMode = app->GetSelectPresetInMultiMode();
  }
  other.loadLastBank = settings.GetInt(u"Load Last File on Startup") != 0;
  other.clearHistoryWhenSaving = hub->GetAutoclear();
  other.historySize = hub->GetDepth();
  other.recordingDirectory = settings.GetString(u"Recording Directory");
  other.audioEditor = settings.GetString(u"Audio Editor");
  other.knobTracking = GetKnobTrackingMode();
}

void CTesselSettingsPropertySheet::SaveToSettings() {
  CTesselDoc* document = context_.document;
  if (!document) return;
  // The running instrument's values (each written only when it changed), the driver and port
  // included; then what the application keeps.
  SaveEngineSettings(*document);
  TesselSettings& settings = document->Settings();
  if (context_.standalone) settings.SetInt(u"Load Last File on Startup", other.loadLastBank ? 1 : 0);
  // Stores the mode in force, not the page's field, so a choice that was cancelled before being
  // applied is not saved.
  settings.SetInt(u"Knob Tracking", GetKnobTrackingMode());
  if (CTesselExplorerApp* app = TesselApp()) app->SaveAppSettings();
}

INT_PTR CTesselSettingsPropertySheet::DoModal() { return CPropertySheet::DoModal(); }

INT_PTR RunPreferences(const TesselPreferencesContext& context, CWnd* parent) {
  TesselNexus* hub = context.document ? context.document->GetNexus() : nullptr;
  // Without an engine, a bank and a factory there is nothing to set.
  if (!hub || !hub->GetEngine() || !hub->GetDataManager()) return IDCANCEL;
  // The sheet lives on this stack frame and its pages are members, so everything must be read from
  // them before the function returns.
  CTesselSettingsPropertySheet sheet(context, parent);
  sheet.FillFromInstrument();
  const INT_PTR result = sheet.DoModal();
  // Runs after Cancel too, because pages may have been applied earlier. SaveEngineSettings works
  // from the document's running instrument.
  sheet.SaveToSettings();
  // A reset the driver asked for while the sheet was up is answered now, never dropped.
  context.document->PollDriver();
  return result;
}

// User-interface thread.
#include "app/dialogs/TesselPasteDialog.h"

#include <algorithm>
#include <string>

#include "app/dialogs/DialogsModule.h"
#include "controls/RvxMsgBox.h"
#include "hub/K8Command.h"
#include "model/TesselClipboard.h"
#include "model/TesselData.h"
#include "model/TesselDataManager.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Dialog.h"

namespace {

// Works out which list indices the clipboard's objects take in a destination list, and changes
// neither list itself. The constructor derives a default start number from the destination,
// OnInitDialog turns the public option fields into control states, and OnOK reads them back,
// settles a start index and hands it with the clipboard's used slots to PasteTargets. ClampEdit
// brings an edit and its spin control into agreement when the focus leaves the edit, and OnOK
// relies on that. Voices, zones and links are shown as list index plus one, so OnOK converts back
// before it fills targets.
struct Kind {
  int32_t tag;
  const char16_t* one;
  const char16_t* many;
};
// In the order in which the clipboard is searched for what it holds.
constexpr Kind kKinds[] = {
    {kTagPreset, u"Preset", u"Presets"},      {kTagSample, u"Sample", u"Samples"},
    {kTagMultiSetup, u"Multisetup", u"Multisetups"}, {kPasteVoices, u"Voice", u"Voices"},
    {kPasteZones, u"Sample Zone", u"Sample Zones"},  {kPasteLinks, u"Link", u"Links"},
};

// Null without a clipboard or for an unknown tag; UsedSlots turns that null into an empty result,
// so callers need no test of their own.
const CTesselList* ClipboardListOf(int32_t tag) {
  const CTesselClipboard* c = gTesselClipboard;
  if (!c) return nullptr;
  switch (tag) {
    case kTagPreset: return c->presets;
    case kTagSample: return c->samples;
    case kTagMultiSetup: return c->multisetups;
    case kPasteVoices: return c->voices;
    case kPasteZones: return c->zones;
    case kPasteLinks: return c->secondVoices;
    default: return nullptr;
  }
}

// The number goes in before the text, so a "%d" inside the text is left alone. With a negative
// number, the default, a "%d" in the pattern stays as it is. Example: "%d %s" with 3 and "Voices"
// gives "3 Voices".
std::u16string Format(const std::u16string& pattern, const std::u16string& text, int number = -1) {
  // "%d" takes the number, "%s" the text, each once.
  std::u16string out = pattern;
  if (const size_t d = out.find(u"%d"); d != std::u16string::npos && number >= 0) {
    const std::string digits = std::to_string(number);
    out.replace(d, 2, std::u16string(digits.begin(), digits.end()));
  }
  if (const size_t s = out.find(u"%s"); s != std::u16string::npos) out.replace(s, 2, text);
  return out;
}

void Show(HWND dialog, int id, bool show) { ::ShowWindow(::GetDlgItem(dialog, id), show ? SW_SHOW : SW_HIDE); }
void Enable(HWND dialog, int id, bool enable) { ::EnableWindow(::GetDlgItem(dialog, id), enable ? TRUE : FALSE); }

}  // namespace

// A list may have empty slots below Count(), so the result can skip numbers: objects at 2, 3 and 6
// give {2, 3, 6}.
std::vector<int> UsedSlots(const CTesselList* list) {
  std::vector<int> used;
  if (!list) return used;
  for (int i = 0; i < list->Count(); ++i)
    if (list->GetAt(i)) used.push_back(i);
  return used;
}

// Example with used {2, 3, 6} and start 10: closing gaps gives 10, 11, 12; keeping them gives 10,
// 11, 14, each slot's distance from the first being added to start. An empty `used` gives no
// targets, as front() is read only inside the loop.
std::vector<int> PasteTargets(const std::vector<int>& used, int start, bool closeGaps) {
  std::vector<int> targets;
  targets.reserve(used.size());
  for (size_t k = 0; k < used.size(); ++k)
    targets.push_back(closeGaps ? start + static_cast<int>(k) : start + (used[k] - used.front()));
  return targets;
}

CTesselPasteDialog::CTesselPasteDialog(CWnd* parent, CTesselDataManager* dataManager, int32_t objectTag,
                                       std::vector<uint16_t> selectionIn, int presetIndex, int voiceIndex)
    : CDialog(0, parent),
      selection(std::move(selectionIn)),
      dataManager_(dataManager),
      tag_(objectTag),
      presetIndex_(presetIndex),
      voiceIndex_(voiceIndex) {
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) SetTemplate(t);
  // Tests the member, since the parameter has been moved from. Without a selection only the start
  // number can place the objects.
  positionMode = selection.empty() ? 2 : 0;
  // The default start is the first free slot as the user sees it: free index 4 is shown as 5 for
  // voices, links and zones, and as 4 for the other kinds. Destination() reads the tag and both
  // indices, so they must be set by now.
  if (CTesselList* destination = Destination()) startNumber = destination->FirstFreeIndex() + (NumberedFromOne() ? 1 : 0);
}

bool CTesselPasteDialog::IsVoiceKind() const { return tag_ == kPasteVoices || tag_ == kPasteZones || tag_ == kPasteLinks; }
bool CTesselPasteDialog::NumberedFromOne() const { return IsVoiceKind(); }

const CTesselList* CTesselPasteDialog::ClipboardList() const { return ClipboardListOf(tag_); }

// Presets, samples and multisetups go into the bank's own lists. Voices and links need the preset
// at presetIndex_, zones also the voice at voiceIndex_ inside it. A missing step on the way gives
// null, which callers must expect.
CTesselList* CTesselPasteDialog::Destination() const {
  CTesselData* bank = dataManager_ ? dataManager_->GetBank() : nullptr;
  if (!bank) return nullptr;
  switch (tag_) {
    case kTagPreset: return bank->presets;
    case kTagSample: return bank->samples;
    case kTagMultiSetup: return bank->multisetups;
    default: break;
  }
  CTesselPreset* preset = bank->presets ? bank->presets->At(presetIndex_) : nullptr;
  if (!preset) return nullptr;
  if (tag_ == kPasteVoices) return preset->voices;
  if (tag_ == kPasteLinks) return preset->extraVoices;
  if (tag_ == kPasteZones && preset->voices) {
    CTesselVoice* voice = preset->voices->At(voiceIndex_);
    return voice ? voice->zones : nullptr;
  }
  return nullptr;
}

int CTesselPasteDialog::SpinLower() const { return tag_ == kTagPreset || tag_ == kTagMultiSetup ? 0 : 1; }

// In displayed numbers, the highest start for voices, links and zones is the slot right after the
// run of used ones: first free index 4 gives 5, which is list index 4 again. Without a destination
// the range shrinks to 1..1.
int CTesselPasteDialog::SpinUpper() const {
  if (!IsVoiceKind()) return kUpperLimit;
  const CTesselList* destination = Destination();
  return (destination ? destination->FirstFreeIndex() : 0) + 1;
}

BOOL CTesselPasteDialog::OnInitDialog() {
  const HWND h = m_hWnd;
  const CTesselList* clip = ClipboardList();
  const std::vector<int> used = UsedSlots(clip);
  const Kind* kind = &kKinds[0];
  for (const Kind& k : kKinds)
    if (k.tag == tag_) kind = &k;
  // Counts objects, not slots, so empty clipboard slots affect neither the text nor the low key's
  // range.
  const int n = static_cast<int>(used.size());
  ::SetDlgItemTextW(h, kIdPasting, Format(GetWindowString(::GetDlgItem(h, kIdPasting)), n == 1 ? kind->one : kind->many, n).c_str());
  ::SetDlgItemTextW(h, kIdStartAt, Format(GetWindowString(::GetDlgItem(h, kIdStartAt)), kind->one).c_str());

  lowKeyEdit_.SubclassDlgItem(kIdLowKeyEdit, this);
  const bool voiceKind = IsVoiceKind();
  // Hidden boxes keep their check state and OnOK still reads them, so for voices, links and zones
  // moveExisting ends with the value it had on entry.
  for (int id : {kIdMoveExisting, kIdCloseGaps}) Show(h, id, !voiceKind);
  for (int id : {kIdLowKeyLabel, kIdLowKeyEdit, kIdLowKeySpin, kIdNewGroup}) Show(h, id, voiceKind);
  Enable(h, kIdNewGroup, tag_ == kPasteVoices);
  bool gap = false;
  // A gap is a step larger than one between neighbours: in {2, 3, 6}, 6 is not 3 + 1. Without one,
  // closing gaps would change nothing, so the option is cleared and disabled.
  for (size_t i = 1; i < used.size(); ++i) gap = gap || used[i] != used[i - 1] + 1;
  if (!gap) closeGaps = false;
  Enable(h, kIdCloseGaps, gap);
  ::CheckDlgButton(h, kIdCloseGaps, closeGaps ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(h, kIdMoveExisting, moveExisting ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(h, kIdNewGroup, makeNewGroup ? BST_CHECKED : BST_UNCHECKED);

  const bool haveSelection = !selection.empty();
  Enable(h, kIdAtBeginning, haveSelection);
  Enable(h, kIdAfterEnd, haveSelection);
  // Repeated from the constructor because selection and positionMode are public and may have been
  // changed before the dialog opens.
  if (!haveSelection) positionMode = 2;
  ::CheckRadioButton(h, kIdAtBeginning, kIdAfterEnd, 0);
  ::CheckDlgButton(h, kIdAtBeginning, positionMode == 0 ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(h, kIdAfterEnd, positionMode == 1 ? BST_CHECKED : BST_UNCHECKED);
  ::CheckDlgButton(h, kIdStartAt, positionMode == 2 ? BST_CHECKED : BST_UNCHECKED);

  ::SendDlgItemMessageW(h, kIdStartSpin, UDM_SETRANGE32, static_cast<WPARAM>(SpinLower()), SpinUpper());
  ::SendDlgItemMessageW(h, kIdStartSpin, UDM_SETPOS32, 0, std::clamp(startNumber, SpinLower(), SpinUpper()));
  ::SetDlgItemInt(h, kIdStartEdit, static_cast<UINT>(std::clamp(startNumber, SpinLower(), SpinUpper())), TRUE);
  // The low key keeps every pasted key inside 0..127.
  ::SendDlgItemMessageW(h, kIdLowKeySpin, UDM_SETRANGE32, 0, std::max(0, 128 - std::max(1, n)));
  ::SendDlgItemMessageW(h, kIdLowKeySpin, UDM_SETPOS32, 0, lowKey);
  ::SetDlgItemInt(h, kIdLowKeyEdit, static_cast<UINT>(lowKey), TRUE);
  return TRUE;
}

// Takes the limits from the spin control, so the range set in OnInitDialog holds for typed numbers
// too. Unreadable or empty text becomes the lower limit, and the edit is rewritten only when its
// value changes.
void CTesselPasteDialog::ClampEdit(int editId, int spinId) {
  int lower = 0, upper = 0;
  ::SendDlgItemMessageW(m_hWnd, spinId, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
  BOOL ok = FALSE;
  const int typed = static_cast<int>(::GetDlgItemInt(m_hWnd, editId, &ok, TRUE));
  const int value = std::clamp(ok ? typed : lower, lower, upper);
  if (!ok || value != typed) ::SetDlgItemInt(m_hWnd, editId, static_cast<UINT>(value), TRUE);
  ::SendDlgItemMessageW(m_hWnd, spinId, UDM_SETPOS32, 0, value);
}

BOOL CTesselPasteDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  // Entering the number edit selects the start-at option. The three buttons are set one by one
  // because kIdStartAt lies outside the id range of the other two.
  if (id == kIdStartEdit && code == EN_SETFOCUS) {
    ::CheckDlgButton(m_hWnd, kIdAtBeginning, BST_UNCHECKED);
    ::CheckDlgButton(m_hWnd, kIdAfterEnd, BST_UNCHECKED);
    ::CheckDlgButton(m_hWnd, kIdStartAt, BST_CHECKED);
  } else if (id == kIdStartEdit && code == EN_KILLFOCUS) {
    ClampEdit(kIdStartEdit, kIdStartSpin);
  } else if (id == kIdLowKeyEdit && code == EN_KILLFOCUS) {
    ClampEdit(kIdLowKeyEdit, kIdLowKeySpin);
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CTesselPasteDialog::OnOK() {
  const HWND h = m_hWnd;
  // The focus leaves the edits first, so a typed number is clamped and committed.
  ::SetFocus(::GetDlgItem(h, kIdOk));
  BOOL ok = FALSE;
  const int typed = static_cast<int>(::GetDlgItemInt(h, kIdStartEdit, &ok, TRUE));
  if (!ok) {
    MessageBeep(0);
    ::SetFocus(::GetDlgItem(h, kIdStartEdit));
    return;
  }
  startNumber = typed;
  closeGaps = ::IsDlgButtonChecked(h, kIdCloseGaps) == BST_CHECKED;
  moveExisting = ::IsDlgButtonChecked(h, kIdMoveExisting) == BST_CHECKED;
  makeNewGroup = ::IsDlgButtonChecked(h, kIdNewGroup) == BST_CHECKED;
  // The spin control's position is current here, because ClampEdit has copied a typed low key into
  // it on the loss of focus.
  lowKey = static_cast<int>(::SendDlgItemMessageW(h, kIdLowKeySpin, UDM_GETPOS32, 0, 0));
  positionMode = ::IsDlgButtonChecked(h, kIdAtBeginning) == BST_CHECKED ? 0
                 : ::IsDlgButtonChecked(h, kIdAfterEnd) == BST_CHECKED  ? 1
                                                                         : 2;
  // Must come before the start is computed: the minimum and maximum below are dereferenced and
  // need a selection that is not empty.
  if (selection.empty()) positionMode = 2;

  // Everything below is in list indices (voices, links and zones are shown from 1).
  const int shift = NumberedFromOne() ? 1 : 0;
  int start = 0;
  if (positionMode == 0) {
    start = *std::min_element(selection.begin(), selection.end());
  } else if (positionMode == 1) {
    start = *std::max_element(selection.begin(), selection.end()) + 1;
  } else {
    start = startNumber - shift;
  }
  // The limits are displayed numbers, so they are shifted to list indices as well. For voices with
  // first free index 4 the range 1..5 becomes 0..4, and a start after a selected voice 3 gives 4.
  start = std::clamp(start, SpinLower() - shift, SpinUpper() - shift);

  const std::vector<int> placed = PasteTargets(UsedSlots(ClipboardList()), start, closeGaps);
  std::sort(selection.begin(), selection.end());
  for (int target : placed) {
    // Only the start has been clamped, and later objects can still pass the limit: three objects
    // from 32766 would reach 32768. The test comes before the narrowing to 16 bits, and the dialog
    // stays open.
    if (target > kUpperLimit) {
      std::u16string text;
      LoadProgramMessageText(kMessageBeyondLimit, text);
      RvxMsgBox(FormatMessageText(text, {u"32767"}), 0, kIconWarning, {kButtonOk | kButtonIsCancel});
      return;
    }
  }
  std::vector<uint16_t> result(placed.begin(), placed.end());
  std::sort(result.begin(), result.end());
  // With moving off, one occupied target is enough to refuse the paste. The dialog stays open and
  // targets keeps its former content, being assigned only once all tests have passed.
  if (!moveExisting) {
    const CTesselList* destination = Destination();
    for (uint16_t target : result) {
      if (destination && destination->GetAt(target)) {
        ShowRtfMessageOneButton(kButtonOk, kMessageTargetsInUse, kIconWarning);
        return;
      }
    }
  }
  targets = std::move(result);
  EndDialog(IDOK);
}

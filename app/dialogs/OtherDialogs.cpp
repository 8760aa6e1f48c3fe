// User-interface thread.
#include "app/dialogs/OtherDialogs.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <filesystem>

#include "app/dialogs/DialogsModule.h"
#include "app/dialogs/PersistentDialog.h"
#include "controls/RvxMsgBox.h"
#include "controls/VersionInfo.h"
#include "hub/TesselSettings.h"
#include "platform/PlatformText.h"
#include "platform/window/CommonControls.h"
#include "platform/window/Dialog.h"
#include "platform/window/ListView.h"
#include "platform/window/RichText.h"

namespace {

// Compares one UTF-16 unit at a time through towlower. The length test keeps the loop inside the
// text; an empty prefix matches everything, which is why PreselectIndex turns an empty string away
// first.
bool BeginsIgnoringCase(const std::u16string& text, const std::u16string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::towlower(static_cast<wint_t>(text[i])) != std::towlower(static_cast<wint_t>(prefix[i]))) return false;
  return true;
}

// Replaces the first occurrence only, and returns the text unchanged when the placeholder is
// absent.
std::u16string Replace(std::u16string text, const std::u16string& placeholder, const std::u16string& value) {
  if (const size_t at = text.find(placeholder); at != std::u16string::npos) text.replace(at, placeholder.size(), value);
  return text;
}

// The high bit of the key state says that the key is down; the low bit is only its toggle state.
bool CtrlHeld() { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; }

}  // namespace

std::u16string ShortVersion(const std::u16string& version) {
  const size_t first = version.find(u'.');
  if (first == std::u16string::npos) return version;
  const size_t second = version.find(u'.', first + 1);
  return second == std::u16string::npos ? version : version.substr(0, second);
}

// An exact match anywhere wins over an earlier entry that merely begins with the text. With "BASS
// Deep" and "Bass" in the list, "Bass" gives 1, although entry 0 also begins with it when case is
// ignored. An empty text or no match gives -1.
int PreselectIndex(const std::vector<std::u16string>& entries, const std::u16string& current) {
  if (current.empty()) return -1;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i] == current) return static_cast<int>(i);
  for (size_t i = 0; i < entries.size(); ++i)
    if (BeginsIgnoringCase(entries[i], current)) return static_cast<int>(i);
  return -1;
}

// ================================================================ About

DialogTemplate CAboutBox::Template() {
  DialogTemplate t;
  LoadDialogsTemplate(kTemplateId, &t);
  return t;
}

// The position table is static because only its address leaves the lambda; it must outlive the
// call. The entry with id -1 ends it, as no count is passed along.
CAboutBox::CAboutBox() : CDibDialog(kBackground, Template(), [] {
    static const DibItemPosition items[] = {{kIdBuild, 105, 343}, {kIdOk, 422, 346}, {kIdCredits, 190, 170}, {-1, 0, 0}};
    return items;
  }()) {}

BOOL CAboutBox::OnInitDialog() {
  CDibDialog::OnInitDialog();
  const HWND h = Window();
  const std::u16string title = DialogsString(kStringTitle);
  ::SetWindowTextW(h, Replace(GetWindowString(h), u"%s", title).c_str());
  VersionInfo info;
  // The version comes from the module's own resource, and from the stamped block only when that
  // cannot be loaded. If both fail, version_ keeps its earlier value and the texts below are still
  // built.
  if (info.Load(VersionInfo::ModulePath()) || info.LoadBlock(VersionInfo::StampedBlock())) version_ = info.GetValue(u"FileVersion");
  // The compiler's date text: "Mmm dd yyyy".
  const std::string built = __DATE__;
  std::u16string text;
  // The values are inserted into rich text, so they pass through RtfEscape; a backslash or brace
  // in them would otherwise be read as RTF control.
  LoadProgramMessageText(kMessageBuild, text);
  ::SetDlgItemTextW(h, kIdBuild, FormatMessageText(text, {RtfEscape(version_), RtfEscape(calder::platform::Utf8ToWide(built))}).c_str());
  // The same string serves both messages and is emptied in between, so that nothing of the build
  // text can remain in the credits.
  text.clear();
  LoadProgramMessageText(kMessageCredits, text);
  ::SetDlgItemTextW(h, kIdCredits, FormatMessageText(text, {RtfEscape(title), RtfEscape(ShortVersion(version_))}).c_str());
  return TRUE;
}

// Moves the credits on by ten lines, or ends the roll. It runs once from Ctrl+OK and then on each
// timer tick.
void CAboutBox::ScrollStep() {
  const HWND credits = ::GetDlgItem(Window(), kIdCredits);
  const auto lines = static_cast<int>(::SendMessageW(credits, EM_GETLINECOUNT, 0, 0));
  const auto first = static_cast<int>(::SendMessageW(credits, EM_GETFIRSTVISIBLELINE, 0, 0));
  if (lines - first > 9) {
    ::SendMessageW(credits, EM_LINESCROLL, 0, 10);
  } else {
    if (scrollTimer_) ::KillTimer(Window(), scrollTimer_);
    scrollTimer_ = 0;
    ::SendMessageW(credits, EM_LINESCROLL, 0, -first);
  }
  // The dialog's own area behind the credits is redrawn, background included, after each step.
  // GetWindowRect gives screen coordinates and InvalidateRect wants client ones, so both corners
  // are converted.
  RECT r;
  ::GetWindowRect(credits, &r);
  ::ScreenToClient(Window(), reinterpret_cast<POINT*>(&r.left));
  ::ScreenToClient(Window(), reinterpret_cast<POINT*>(&r.right));
  ::InvalidateRect(Window(), &r, TRUE);
}

// Takes the OK button and the credits timer; FALSE leaves other messages to the normal handling.
// While the credits roll, another Ctrl+OK does nothing, but a plain OK still closes the box.
BOOL CAboutBox::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
  if (message == WM_COMMAND && LOWORD(wParam) == kIdOk) {
    if (!CtrlHeld()) {
      if (scrollTimer_) ::KillTimer(Window(), scrollTimer_);
      scrollTimer_ = 0;
      ::EndDialog(Window(), IDOK);
    } else if (!scrollTimer_) {
      // Ctrl+OK rolls the credits.
      scrollTimer_ = ::SetTimer(Window(), kScrollTimer, 3000, nullptr);
      // The first step comes at once instead of after three seconds. The timer must already be set
      // here, because ScrollStep is what stops it when the credits are too short to roll.
      ScrollStep();
    }
    *result = 0;
    return TRUE;
  }
  if (message == WM_TIMER && wParam == kScrollTimer) {
    ScrollStep();
    *result = 0;
    return TRUE;
  }
  return FALSE;
}

// ================================================================ open with audition

CAudioFileDialog::CAudioFileDialog(BOOL open, LPCWSTR defExt, LPCWSTR fileName, DWORD flags, LPCWSTR filter, CWnd* parent,
                                   std::unique_ptr<MciAudioPlayer> player)
    : CFileDialog(open, defExt, fileName, flags, filter, parent),
      player_(player ? std::move(player) : std::make_unique<MciAudioPlayer>()) {
  DialogTemplate extra;
  if (LoadDialogsTemplate(kExtraTemplateId, &extra)) SetExtraTemplate(extra);
}

INT_PTR CAudioFileDialog::DoModal() {
  const INT_PTR result = CFileDialog::DoModal();
  // The audition ends with the dialog, whichever way it was closed.
  player_->Close();
  return result;
}

// The base class runs first and its focus result is passed on. Play and Stop take their first
// state from the player, which normally has no file open yet.
BOOL CAudioFileDialog::OnInitDialog() {
  const BOOL focus = CFileDialog::OnInitDialog();
  TesselSettings settings(PersistentDialog::SettingsKey());
  ::CheckDlgButton(m_hWnd, kIdAutoplay, settings.GetInt(u"Autoplay") ? BST_CHECKED : BST_UNCHECKED);
  UpdateButtons();
  return focus;
}

void CAudioFileDialog::UpdateButtons() {
  // Both buttons follow the open file, not whether it is playing, so Stop stays enabled after the
  // sound has ended.
  const BOOL open = player_->IsOpen() ? TRUE : FALSE;
  ::EnableWindow(::GetDlgItem(m_hWnd, kIdPlay), open);
  ::EnableWindow(::GetDlgItem(m_hWnd, kIdStop), open);
}

// Follows the file name field as it changes. A name that is empty, does not exist or names a
// folder closes the player, so a half-typed name silences the previous file.
void CAudioFileDialog::OnFileNameChange() {
  // The name can change before the window exists; there are no controls to read or update then.
  if (!m_hWnd) return;
  const std::u16string typed = GetFileNameText();
  const std::u16string path = typed.empty() ? std::u16string() : ResolveTypedPath(GetFolderPath(), typed, u"");
  std::error_code ec;
  const std::filesystem::path p(calder::platform::WideToUtf8(path));
  if (path.empty() || !std::filesystem::exists(p, ec) || std::filesystem::is_directory(p, ec)) {
    player_->Close();
  } else if (player_->Path() != path || !player_->IsOpen()) {
    // Reached only for another path or when nothing is open, so a repeated notification for the
    // same file does not restart its sound. A file the player cannot open leaves the buttons
    // disabled.
    player_->Open(path);
    if (player_->IsOpen() && ::IsDlgButtonChecked(m_hWnd, kIdAutoplay) == BST_CHECKED) player_->Play();
  }
  UpdateButtons();
}

BOOL CAudioFileDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    case kIdPlay:
      player_->Play();
      return TRUE;
    case kIdStop:
      player_->Stop();
      return TRUE;
    case kIdAutoplay: {
      // Kept at once, whatever the dialog's outcome.
      TesselSettings settings(PersistentDialog::SettingsKey());
      settings.SetInt(u"Autoplay", ::IsDlgButtonChecked(m_hWnd, kIdAutoplay) == BST_CHECKED ? 1 : 0);
      return TRUE;
    }
    default: break;
  }
  return CFileDialog::OnCommand(wParam, lParam);
}

// ================================================================ category filter

CCategoryFilterDialog::CCategoryFilterDialog(CWnd* parent, std::set<std::u16string> categories)
    : CDialog(0, parent), categories_(std::move(categories)) {
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) SetTemplate(t);
}

BOOL CCategoryFilterDialog::OnInitDialog() {
  // The incoming filter is kept so that OnOK can give it back unchanged when the user picks
  // nothing.
  original_ = filter;
  HWND list = ::GetDlgItem(m_hWnd, kIdList);
  std::vector<std::u16string> entries(categories_.begin(), categories_.end());
  for (const std::u16string& c : entries) ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c.c_str()));
  ::SendMessageW(list, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(DialogsString(kStringAll).c_str()));
  // The inserted "all" row shifts the categories down by one: category 2 is row 3, and an empty
  // filter selects row 0. A filter without a match sends -1, which clears the selection. This
  // relies on the list box keeping the order in which the strings were added.
  const int index = filter.empty() ? 0 : PreselectIndex(entries, filter);
  ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(filter.empty() ? 0 : index < 0 ? -1 : index + 1), 0);
  return TRUE;
}

// The list box reports a selection change for the user's choice but not for LB_SETCURSEL, so the
// preselection leaves touched_ alone. A double click counts as a choice and confirms at once, even
// on the row already selected.
BOOL CCategoryFilterDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == kIdList) {
    if (HIWORD(wParam) == LBN_SELCHANGE) touched_ = true;
    if (HIWORD(wParam) == LBN_DBLCLK) {
      touched_ = true;
      OnOK();
      return TRUE;
    }
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CCategoryFilterDialog::OnOK() {
  HWND list = ::GetDlgItem(m_hWnd, kIdList);
  const auto index = ::SendMessageW(list, LB_GETCURSEL, 0, 0);
  // Left as it came, the filter stays as it was (a filter that begins no entry, or one matched only
  // by its beginning, is not replaced by that entry).
  if (!touched_ || index == LB_ERR) {
    // LB_ERR means that no row is selected.
    filter = original_;
  } else if (index == 0) {
    // Row 0 stands for all categories, which the filter expresses as an empty string.
    filter.clear();
  } else {
    const auto length = ::SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    // LB_GETTEXTLEN does not count the terminating null that LB_GETTEXT writes, hence the extra
    // unit here and the resize that drops it again. A failed length of -1 is taken as 0.
    std::u16string text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, u'\0');
    ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
    filter = text;
  }
  EndDialog(IDOK);
}

// ================================================================ category edit

CEditCategoriesDialog::CEditCategoriesDialog(CWnd* parent, std::set<std::u16string> categories)
    : CDialog(0, parent), categories_(std::move(categories)) {
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) SetTemplate(t);
}

BOOL CEditCategoriesDialog::OnInitDialog() {
  original_ = category;
  HWND combo = ::GetDlgItem(m_hWnd, kIdCombo);
  std::vector<std::u16string> entries(categories_.begin(), categories_.end());
  for (const std::u16string& c : entries) ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(c.c_str()));
  ::SendMessageW(combo, CB_LIMITTEXT, kMaxLength, 0);
  // The entry is only marked in the list; the field's own text is set separately below.
  const int index = PreselectIndex(entries, category);
  if (index >= 0) ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // The field shows the category itself, also when only an entry beginning with it is marked.
  ::SetWindowTextW(combo, category.c_str());
  // Cleared last, because filling the field may itself be reported as an edit. Only what the user
  // does from here on counts.
  touched_ = false;
  return TRUE;
}

// Picking from the list and typing both mark the category as touched. The message still goes on to
// the base class, which handles the buttons.
BOOL CEditCategoriesDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == kIdCombo) {
    const WORD code = HIWORD(wParam);
    if (code == CBN_SELCHANGE || code == CBN_EDITCHANGE || code == CBN_EDITUPDATE) touched_ = true;
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CEditCategoriesDialog::OnOK() {
  // Untouched, the category goes back as it came and not as the entry that was marked for it.
  category = touched_ ? GetWindowString(::GetDlgItem(m_hWnd, kIdCombo)) : original_;
  // CB_LIMITTEXT restrains typing only. A longer text picked from the list, or handed in by the
  // caller, is cut here.
  if (category.size() > static_cast<size_t>(kMaxLength)) category.resize(kMaxLength);
  EndDialog(IDOK);
}

// ================================================================ Store Multisetup

CSaveMultisetupDialog::CSaveMultisetupDialog(CWnd* parent, std::vector<MultisetupListEntry> multisetups)
    : CDialog(0, parent), multisetups_(std::move(multisetups)) {
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) SetTemplate(t);
}

CSaveMultisetupDialog::~CSaveMultisetupDialog() {
  if (images_) ImageList_Destroy(images_);
}

BOOL CSaveMultisetupDialog::OnInitDialog() {
  const HWND h = m_hWnd;
  ::SendDlgItemMessageW(h, kIdSpin, UDM_SETRANGE32, 0, 32767);
  numberEdit_.SubclassDlgItem(kIdNumber, this);
  // Only digits can be typed, five at most, which still lets 99999 through; OnOK checks the range.
  numberEdit_.SetValidChars(u"0123456789");
  numberEdit_.SendMessage(EM_LIMITTEXT, 5);
  ::SendDlgItemMessageW(h, kIdName, EM_LIMITTEXT, 16, 0);
  // A negative number means that none was given, and the field is then not filled from it.
  if (number >= 0) ::SetDlgItemInt(h, kIdNumber, static_cast<UINT>(number), FALSE);
  ::SetDlgItemTextW(h, kIdName, name.c_str());
  list_.SubclassDlgItem(kIdList, this);
  list_.DeleteAllItems();
  list_.SetExtendedStyle(LVS_EX_FULLROWSELECT);
  RECT client;
  list_.GetClientRect(&client);
  list_.InsertColumn(0, u"", LVCFMT_LEFT, std::max<int>(60, client.right - 4));
  // Without the bitmap the list simply has no images. ImageList_Add copies the picture, so the
  // bitmap can be deleted right after it.
  if (HBITMAP icon = static_cast<HBITMAP>(LoadImageW(CDibCache::ResourceModule(), MAKEINTRESOURCEW(kIcon), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION))) {
    images_ = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
    ImageList_Add(images_, icon, nullptr);
    DeleteObject(icon);
    list_.SetImageList(images_, LVSIL_SMALL);
  }
  for (size_t i = 0; i < multisetups_.size(); ++i) {
    char digits[16];
    // Numbers are padded to three digits: 7 becomes "007 " and 1234 stays "1234 ". Sixteen bytes
    // hold any int with its sign, the space and the final null.
    std::snprintf(digits, sizeof digits, "%03d ", multisetups_[i].number);
    const std::u16string label = calder::platform::Utf8ToWide(digits) + multisetups_[i].name;
    // The item data carries the index into multisetups_, so OnNotify finds the entry through the
    // item and not through its row.
    list_.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, static_cast<int>(i), label.c_str(), 0, 0, 0, static_cast<LPARAM>(i));
  }
  return TRUE;
}

BOOL CSaveMultisetupDialog::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header && static_cast<int>(header->idFrom) == kIdList) {
    if (header->code == LVN_ITEMCHANGED) {
      const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
      // Going from row 2 to row 5 reports both rows. Only the one that gains the selection passes
      // this test, so the fields are filled once and the row losing it is ignored.
      if ((change->uNewState & LVIS_SELECTED) && !(change->uOldState & LVIS_SELECTED) && change->iItem >= 0) {
        const auto index = static_cast<size_t>(list_.GetItemData(change->iItem));
        // Guards the lookup against item data that names no entry.
        if (index < multisetups_.size()) {
          ::SendDlgItemMessageW(m_hWnd, kIdSpin, UDM_SETPOS32, 0, multisetups_[index].number);
          ::SetDlgItemInt(m_hWnd, kIdNumber, static_cast<UINT>(multisetups_[index].number), FALSE);
          ::SetDlgItemTextW(m_hWnd, kIdName, multisetups_[index].name.c_str());
        }
      }
    } else if (header->code == NM_DBLCLK) {
      // The first click of the pair has already selected the row and filled the fields, so OnOK
      // reads the number and name of that entry.
      OnOK();
      *result = 0;
      return TRUE;
    }
  }
  return CDialog::OnNotify(wParam, lParam, result);
}

// The fields are checked before number and name are written, so a refused entry leaves both as
// they were and the dialog open.
void CSaveMultisetupDialog::OnOK() {
  BOOL ok = FALSE;
  const std::u16string digits = GetWindowString(::GetDlgItem(m_hWnd, kIdNumber));
  // An empty field gives -1 without asking the control. For text that is not a number
  // GetDlgItemInt returns 0, so only `ok` tells that from a real 0.
  const int value = digits.empty() ? -1 : static_cast<int>(::GetDlgItemInt(m_hWnd, kIdNumber, &ok, TRUE));
  // 32767 is accepted and is also the upper end of the spin range; 40000 fits the five digits of
  // the field but is refused here.
  if (digits.empty() || !ok || value < 0 || value > 32767) {
    AfxMessageBox(u"Please enter an integer between 0 and 32767.", MB_OK | MB_ICONWARNING);
    ::SetFocus(::GetDlgItem(m_hWnd, kIdNumber));
    ::SendDlgItemMessageW(m_hWnd, kIdNumber, EM_SETSEL, 0, -1);
    return;
  }
  number = value;
  // The name is taken as it stands and may be empty; its length was limited to 16 characters in
  // the field.
  name = GetWindowString(::GetDlgItem(m_hWnd, kIdName));
  EndDialog(IDOK);
}

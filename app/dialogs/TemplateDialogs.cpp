// User-interface thread.
#include "app/dialogs/TemplateDialogs.h"

#include <algorithm>
#include <cwctype>

#include "app/dialogs/DialogsModule.h"
#include "app/dialogs/PersistentDialog.h"
#include "controls/RvxMsgBox.h"
#include "hub/TesselTemplateStore.h"
#include "platform/RegistryStore.h"
#include "platform/window/AfxDialogs.h"
#include "platform/window/Dialog.h"
#include "platform/window/Menus.h"

namespace {

// Replaces only the first "%s" and does not scan the inserted name, so a "%s" inside the name
// stays as text. A pattern without the mark comes back unchanged.
std::u16string FormatName(const std::u16string& pattern, const std::u16string& name) {
  std::u16string out = pattern;
  if (const size_t at = out.find(u"%s"); at != std::u16string::npos) out.replace(at, 2, name);
  return out;
}

}  // namespace

// Compares one UTF-16 unit at a time, so strings of different length never match. The overwrite
// check of the save dialog and the duplicate check of a rename both use this rule, which keeps
// names that differ only in case from counting as two templates.
bool EqualIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  }
  return true;
}

// ================================================================ Save Template

CSaveTemplateDialog::CSaveTemplateDialog(CWnd* parent, std::u16string module)
    : CDialog(0, parent), module_(std::move(module)) {
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) SetTemplate(t);
}

std::u16string CSaveTemplateDialog::Typed() const { return GetWindowString(::GetDlgItem(m_hWnd, kIdNames)); }

BOOL CSaveTemplateDialog::OnInitDialog() {
  // The caption in the dialog template is a pattern; the module's name takes the place of its
  // "%s".
  SetWindowText(FormatName(GetWindowText(), module_).c_str());
  HWND combo = ::GetDlgItem(m_hWnd, kIdNames);
  // The text is typed into the combo box's inner edit window, so the filter for characters a file
  // name cannot hold has to be attached there, not to the combo box itself.
  if (HWND edit = ::GetDlgItem(combo, kComboEditId)) {
    edit_.SubclassWindow(edit);
    edit_.SetInvalidChars(kFileNameInvalidChars);
  }
  Fill();
  return TRUE;
}

// Rebuilds the list from the stored templates while keeping what the user has typed. It runs at
// the start and again on every activation, and also sets the first state of the OK button.
void CSaveTemplateDialog::Fill() {
  HWND combo = ::GetDlgItem(m_hWnd, kIdNames);
  // Read before the reset, because CB_RESETCONTENT empties the edit field along with the list.
  const std::u16string typed = Typed();
  ::SendMessageW(combo, CB_RESETCONTENT, 0, 0);
  std::vector<std::u16string> names;
  ListTemplates(module_, names);
  for (const std::u16string& n : names) ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
  ::SetWindowTextW(combo, typed.c_str());
  UpdateOk();
}

void CSaveTemplateDialog::UpdateOk() { ::EnableWindow(::GetDlgItem(m_hWnd, kIdOk), Typed().empty() ? FALSE : TRUE); }

BOOL CSaveTemplateDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == kIdNames) {
    const WORD code = HIWORD(wParam);
    HWND combo = ::GetDlgItem(m_hWnd, kIdNames);
    // When this notification arrives the edit field still holds the old text. The chosen entry is
    // copied into it here so that Typed(), and with it the OK button, already sees the new name.
    if (code == CBN_SELCHANGE) {
      const auto index = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
      if (index != CB_ERR) {
        const auto length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
        // The length excludes the terminating null that CB_GETLBTEXT writes, hence one unit more:
        // "Bright" needs 7 and is cut back to 6 afterwards. A CB_ERR of -1 counts as length 0.
        std::u16string text(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, u'\0');
        ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
        ::SetWindowTextW(combo, text.c_str());
      }
      UpdateOk();
    } else if (code == CBN_EDITCHANGE || code == CBN_EDITUPDATE) {
      UpdateOk();
    }
  }
  return CDialog::OnCommand(wParam, lParam);
}

LRESULT CSaveTemplateDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Templates may have been saved elsewhere meanwhile.
  if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE && m_hWnd) Fill();
  return CDialog::WindowProc(message, wParam, lParam);
}

// Settles `name` and closes, but writes no file. Empty text or a refused overwrite returns early
// and leaves the dialog open for another try.
void CSaveTemplateDialog::OnOK() {
  const std::u16string typed = Typed();
  if (typed.empty()) {
    MessageBeep(0);
    return;
  }
  HWND combo = ::GetDlgItem(m_hWnd, kIdNames);
  std::u16string existing;
  const auto count = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
  // Looks through the entries of the combo box, as Fill last loaded them, and stops at the first
  // match because `existing` is then no longer empty.
  for (LRESULT i = 0; i < count && existing.empty(); ++i) {
    const auto length = ::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    std::u16string entry(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, u'\0');
    ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(entry.data()));
    entry.resize(static_cast<size_t>(std::max<LRESULT>(length, 0)));
    if (EqualIgnoringCase(entry, typed)) existing = entry;
  }
  if (!existing.empty()) {
    std::u16string text;
    LoadProgramMessageText(kMessageExists, text);
    // The default and cancel roles both lie on the new-name button, so Enter or Esc does not
    // overwrite. Any answer but Overwrite puts the focus back on the name.
    const int answer = RvxMsgBox(FormatMessageText(text, {RtfEscape(typed)}), 0, kIconQuestion,
                                 {kButtonOverwrite, kButtonNewName | kButtonDefault | kButtonIsCancel});
    if (answer != static_cast<int>(kButtonOverwrite)) {
      ::SetFocus(combo);
      return;
    }
    // The template's file keeps its spelling: "bright" replaces Bright, it does not add a file.
    name = existing;
  } else {
    name = typed;
  }
  EndDialog(IDOK);
}

// ================================================================ Template Management

CTemplateManagementDialog::CTemplateManagementDialog(CWnd* parent, std::u16string module, bool selectMode)
    : CDialog(0, parent), module_(std::move(module)), selectMode_(selectMode) {
  DialogTemplate t;
  if (LoadDialogsTemplate(kTemplateId, &t)) SetTemplate(t);
}

std::u16string CTemplateManagementDialog::SizeKey() const {
  // The mode's string is part of the key, so selecting and organizing each remember their own
  // size.
  return PersistentDialog::SettingsKey() + u"\\" + DialogsString(selectMode_ ? kStringSelect : kStringOrganize);
}

// The order matters: the list is attached and the gaps are measured while the controls still stand
// where the template put them, and only then is the window resized. Layout works from these gaps,
// so measuring after a resize would fix wrong distances.
BOOL CTemplateManagementDialog::OnInitDialog() {
  title_ = DialogsString(selectMode_ ? kStringSelect : kStringOrganize);
  SetWindowText(title_.c_str());
  list_.SubclassDlgItem(kIdList, this);
  RECT window, listRect, ok;
  GetWindowRect(&window);
  // The template's size is also the smallest the user can drag to, through WM_GETMINMAXINFO.
  minSize_ = SIZE{RectWidth(window), RectHeight(window)};
  ::GetWindowRect(list_.m_hWnd, &listRect);
  ::GetWindowRect(::GetDlgItem(m_hWnd, kIdOk), &ok);
  buttonMargin_ = window.right - ok.right;
  buttonsLeftGap_ = ok.left - listRect.right;
  listBottomMargin_ = window.bottom - listRect.bottom;
  // The size the dialog had when it was last closed, never smaller than its template's.
  using namespace calder::platform;
  const auto width = static_cast<int>(RegistryGetDword(RegistryRoot::CurrentUser, SizeKey(), u"Width", 0));
  const auto height = static_cast<int>(RegistryGetDword(RegistryRoot::CurrentUser, SizeKey(), u"Height", 0));
  // An absent or smaller stored value gives way to the template's: 0 or 300 against a template
  // width of 420 both give 420.
  const int w = std::max<int>(width, minSize_.cx);
  const int h = std::max<int>(height, minSize_.cy);
  SetWindowPos(nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Centred after the resize, so that the final size is what gets centred.
  CenterWindow();
  if (selectMode_) {
    // Selecting allows one row and no renaming; the buttons that change templates are hidden with
    // it.
    list_.ModifyStyle(LVS_EDITLABELS, LVS_SINGLESEL);
    for (int id : {kIdDelete, kIdRename, kIdExplore, kIdMoveUp, kIdMoveDown}) ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_HIDE);
  }
  list_.SetExtendedStyle(LVS_EX_FULLROWSELECT);
  list_.InsertColumn(0, u"", LVCFMT_LEFT, 100);
  RECT client;
  GetClientRect(&client);
  // Called directly because a window restored at its present size gets no WM_SIZE, and because an
  // earlier call would have run before the column existed to be widened.
  Layout(client.right, client.bottom);
  Fill();
  return TRUE;
}

void CTemplateManagementDialog::Fill() {
  // With a sort style left on, the control would place the rows itself. They must keep the order
  // of ListTemplates, since OnOK writes the order shown.
  list_.ModifyStyle(LVS_SORTASCENDING | 0x0020 /* descending */, 0);
  list_.DeleteAllItems();
  std::vector<std::u16string> names;
  ListTemplates(module_, names);
  for (size_t i = 0; i < names.size(); ++i) {
    const int row = list_.InsertItem(static_cast<int>(i), names[i].c_str());
    list_.SetItemData(row, i);
  }
  // Emptying the list also dropped the selection, and -1 stands for no row.
  selectedIndex = -1;
  UpdateButtons();
}

// The search starts before row 0 and goes down, so the result is ascending: front() is the topmost
// selected row and back() the lowest. The move, delete and button rules depend on that.
std::vector<int> CTemplateManagementDialog::SelectedRows() const {
  std::vector<int> rows;
  for (int i = list_.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = list_.GetNextItem(i, LVNI_SELECTED)) rows.push_back(i);
  return rows;
}

std::vector<std::u16string> CTemplateManagementDialog::RowNames() const {
  std::vector<std::u16string> names;
  for (int i = 0; i < list_.GetItemCount(); ++i) names.push_back(list_.GetItemText(i, 0));
  return names;
}

// Derives every button from the list and `changed_`, so it can be called after any change. In
// select mode only OK depends on the selection.
void CTemplateManagementDialog::UpdateButtons() {
  const std::vector<int> rows = SelectedRows();
  auto enable = [&](int id, bool on) { ::EnableWindow(::GetDlgItem(m_hWnd, id), on ? TRUE : FALSE); };
  if (selectMode_) {
    enable(kIdOk, rows.size() == 1);
    return;
  }
  const int count = list_.GetItemCount();
  enable(kIdDelete, !rows.empty());
  enable(kIdRename, rows.size() == 1);
  // The selection can move only while there is a row beyond its edge. With 5 rows and rows 3 and 4
  // selected, up is on and down is off, as 4 is not below 4.
  enable(kIdMoveUp, !rows.empty() && rows.front() > 0);
  enable(kIdMoveDown, !rows.empty() && rows.back() < count - 1);
  // Deleting and renaming act on the files at once, so after a change there is nothing left to
  // cancel; the close box is greyed for the same reason.
  enable(kIdCancel, !changed_);
  if (HMENU system = GetSystemMenu(m_hWnd, FALSE)) EnableMenuItem(system, SC_CLOSE, MF_BYCOMMAND | (changed_ ? MF_GRAYED : MF_ENABLED));
}

// Marks the point of no return: nothing here clears the flag again. It is set before
// UpdateButtons, which reads it, and OK becomes the default button because Cancel is about to be
// disabled.
void CTemplateManagementDialog::SetChanged() {
  changed_ = true;
  ::SendMessageW(m_hWnd, DM_SETDEFID, kIdOk, 0);
  UpdateButtons();
}

void CTemplateManagementDialog::Delete() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) return;
  std::u16string text;
  if (rows.size() == 1) {
    LoadProgramMessageText(kMessageDeleteOne, text);
    text = FormatMessageText(text, {RtfEscape(list_.GetItemText(rows.front(), 0))});
  } else {
    LoadProgramMessageText(kMessageDeleteSeveral, text);
  }
  if (RvxMsgBox(text, 0, kIconQuestion, {kButtonYes, kButtonNo | kButtonDefault | kButtonIsCancel}) !=
      static_cast<int>(kButtonYes))
    return;
  // From the last row up, so the rows above keep their positions.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    // A row goes only when its file did, so a failed deletion stays visible in the list.
    if (DeleteTemplate(module_, list_.GetItemText(*it, 0))) list_.DeleteItem(*it);
  }
  SetChanged();
}

void CTemplateManagementDialog::Rename() {
  const std::vector<int> rows = SelectedRows();
  if (rows.size() != 1) return;
  // A list view opens a label for editing only while it has the focus. The rest of the rename
  // comes back through the label notifications in OnNotify.
  list_.SetFocus();
  list_.EditLabel(rows.front());
}

// Returns TRUE to let the list take the new text and FALSE to have it keep the old one. The file
// is renamed first and the row follows only on success.
BOOL CTemplateManagementDialog::EndLabelEdit(int row, const char16_t* text) {
  // The list destroys its edit box after each edit, so the filter lets go of it here whatever the
  // outcome.
  if (labelEdit_.m_hWnd) labelEdit_.UnsubclassWindow();
  if (!text || row < 0) return FALSE;  // the edit was cancelled
  const std::u16string newName = text;
  const std::u16string oldName = list_.GetItemText(row, 0);
  if (newName == oldName) return FALSE;
  // An empty name is refused like one already in use.
  bool taken = newName.empty();
  // The edited row is left out of the comparison, so a template can change just its case, as from
  // "bright" to "Bright".
  for (int i = 0; i < list_.GetItemCount() && !taken; ++i) taken = i != row && EqualIgnoringCase(list_.GetItemText(i, 0), newName);
  if (taken) {
    MessageBeep(MB_ICONERROR);
    return FALSE;
  }
  if (!RenameTemplate(module_, oldName, newName)) {
    // The file keeps its name, so the row does too: the order written on OK names only files that
    // exist.
    std::u16string message;
    LoadProgramMessageText(kMessageRenameFailed, message);
    RvxMsgBox(FormatMessageText(message, {RtfEscape(oldName)}), 0, kIconWarning, {kButtonOk | kButtonIsCancel});
    return FALSE;
  }
  list_.SetItemText(row, 0, newName.c_str());
  SetChanged();
  return TRUE;
}

// Exchanges text, selection, focus and item data, so the highlight travels with the template. Both
// rows are read in full before the first write, which would otherwise destroy what the second
// needs. Each state change also sends LVN_ITEMCHANGED, so selectedIndex and the buttons are
// refreshed along the way.
void CTemplateManagementDialog::SwapRows(int a, int b) {
  const std::u16string textA = list_.GetItemText(a, 0), textB = list_.GetItemText(b, 0);
  const UINT stateA = list_.GetItemState(a, LVIS_SELECTED | LVIS_FOCUSED);
  const UINT stateB = list_.GetItemState(b, LVIS_SELECTED | LVIS_FOCUSED);
  const DWORD_PTR dataA = list_.GetItemData(a), dataB = list_.GetItemData(b);
  list_.SetItemText(a, 0, textB.c_str());
  list_.SetItemText(b, 0, textA.c_str());
  list_.SetItemState(a, stateB, LVIS_SELECTED | LVIS_FOCUSED);
  list_.SetItemState(b, stateA, LVIS_SELECTED | LVIS_FOCUSED);
  list_.SetItemData(a, dataB);
  list_.SetItemData(b, dataA);
}

void CTemplateManagementDialog::MoveUp() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty() || rows.front() == 0) return;
  // The row above the first selected one moves to just below the last.
  for (int i = rows.front() - 1; i < rows.back(); ++i) SwapRows(i, i + 1);
  list_.EnsureVisible(rows.front() - 1, FALSE);
  SetChanged();
}

void CTemplateManagementDialog::MoveDown() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty() || rows.back() >= list_.GetItemCount() - 1) return;
  // The mirror of MoveUp, run from the bottom: with rows 1 and 2 selected, the swaps 3-2 and 2-1
  // bring old row 3 up to row 1.
  for (int i = rows.back() + 1; i > rows.front(); --i) SwapRows(i, i - 1);
  list_.EnsureVisible(rows.back() + 1, FALSE);
  SetChanged();
}

// Files changed in that folder appear when this dialog is activated again, provided nothing was
// changed in the dialog itself.
void CTemplateManagementDialog::Explore() { ShellOpen(TemplateModuleFolder(module_)); }

BOOL CTemplateManagementDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    case kIdDelete: Delete(); return TRUE;
    case kIdRename: Rename(); return TRUE;
    case kIdMoveUp: MoveUp(); return TRUE;
    case kIdMoveDown: MoveDown(); return TRUE;
    case kIdExplore: Explore(); return TRUE;
    default: break;
  }
  return CDialog::OnCommand(wParam, lParam);
}

BOOL CTemplateManagementDialog::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header && static_cast<int>(header->idFrom) == kIdList) {
    switch (header->code) {
      case LVN_ITEMCHANGED: {
        // Moving the selection sends separate notices for the row that loses it and the row that
        // gains it, so the state is read from the list instead of from one notice.
        const std::vector<int> rows = SelectedRows();
        selectedIndex = rows.empty() ? -1 : rows.front();
        UpdateButtons();
        break;
      }
      case NM_DBLCLK:
        // A double click on the empty area leaves no row selected, hence the count.
        if (selectMode_ && SelectedRows().size() == 1) OnOK();
        break;
      case LVN_BEGINLABELEDIT:
        // TRUE in the result forbids the edit.
        if (selectMode_) {
          *result = TRUE;
          return TRUE;
        }
        // Each edit gets a new edit box from the list, so the filter is moved to it, after
        // releasing any it still holds.
        if (CWnd* edit = list_.GetEditControl()) {
          if (labelEdit_.m_hWnd) labelEdit_.UnsubclassWindow();
          labelEdit_.SubclassWindow(edit->m_hWnd);
          labelEdit_.SetInvalidChars(kFileNameInvalidChars);
        }
        *result = FALSE;
        return TRUE;
      case LVN_ENDLABELEDIT: {
        // The text pointer is null when the edit was cancelled; EndLabelEdit tests for that.
        const auto* info = reinterpret_cast<const NMLVDISPINFOW*>(lParam);
        *result = EndLabelEdit(info->item.iItem, info->item.pszText);
        return TRUE;
      }
      default: break;
    }
  }
  return CDialog::OnNotify(wParam, lParam, result);
}

void CTemplateManagementDialog::OnOK() {
  if (selectMode_) {
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1) return;
    // Rows cannot be moved in this mode, so the row number is also the position in the order
    // ListTemplates gave.
    selectedIndex = rows.front();
  } else {
    // The order is stored only here. Moves change nothing but the list until the dialog closes
    // through this method.
    WriteTemplateToc(module_, RowNames());
  }
  SaveSize();
  EndDialog(IDOK);
}

void CTemplateManagementDialog::OnCancel() {
  // Files deleted or renamed cannot be put back: once anything changed, Esc and the close box
  // keep the order file in step with the files, as OK does.
  if (changed_) {
    OnOK();
    return;
  }
  // The size is remembered even when the dialog is cancelled.
  SaveSize();
  EndDialog(IDCANCEL);
}

BOOL CTemplateManagementDialog::PreTranslateMessage(MSG* msg) {
  // Cancel is disabled once a file changed; Esc then closes the dialog as OK does (the order file
  // must follow the files), unless it ends a label edit.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && changed_ &&
      (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd)) && !list_.GetEditControl()) {
    OnOK();
    return TRUE;
  }
  return CDialog::PreTranslateMessage(msg);
}

void CTemplateManagementDialog::SaveSize() {
  if (!m_hWnd) return;
  RECT client;
  GetClientRect(&client);
  using namespace calder::platform;
  // If the key cannot be created the size is simply not remembered; closing goes on.
  if (RegistryCreateKey(RegistryRoot::CurrentUser, SizeKey()) != kRegistryOk) return;
  RegistrySetDword(RegistryRoot::CurrentUser, SizeKey(), u"Width", static_cast<uint32_t>(client.right));
  RegistrySetDword(RegistryRoot::CurrentUser, SizeKey(), u"Height", static_cast<uint32_t>(client.bottom));
}

// Fits the controls to a client area of the given size: the buttons move sideways only, the list
// takes up the remaining width and height, and the grip goes to the lower right corner.
void CTemplateManagementDialog::Layout(int width, int height) {
  // WM_SIZE can arrive before OnInitDialog has attached the list and measured the gaps.
  if (!list_.m_hWnd) return;
  RECT listRect, okRect;
  ::GetWindowRect(list_.m_hWnd, &listRect);
  ScreenToClient(&listRect);
  ::GetWindowRect(::GetDlgItem(m_hWnd, kIdOk), &okRect);
  ScreenToClient(&okRect);
  // One left edge, worked out from the OK button's width, serves all seven buttons.
  const int buttonLeft = width - buttonMargin_ - RectWidth(okRect);
  // The 10 is room reserved for the nine windows moved together: seven buttons, the list and the
  // grip.
  HDWP batch = BeginDeferWindowPos(10);
  for (int id : {kIdOk, kIdCancel, kIdDelete, kIdRename, kIdMoveUp, kIdMoveDown, kIdExplore}) {
    HWND button = ::GetDlgItem(m_hWnd, id);
    RECT r;
    ::GetWindowRect(button, &r);
    ScreenToClient(&r);
    // The call may return a different handle, so the batch has to be taken over from it each time.
    batch = DeferWindowPos(batch, button, nullptr, buttonLeft, r.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  const int listRight = buttonLeft - buttonsLeftGap_;
  batch = DeferWindowPos(batch, list_.m_hWnd, nullptr, listRect.left, listRect.top, listRight - listRect.left,
                         height - listBottomMargin_ - listRect.top, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT grip;
  ::GetWindowRect(::GetDlgItem(m_hWnd, kIdGrip), &grip);
  batch = DeferWindowPos(batch, ::GetDlgItem(m_hWnd, kIdGrip), nullptr, width - RectWidth(grip), height - RectHeight(grip), 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EndDeferWindowPos(batch);
  // The single column follows the list's width: a list 300 wide gets a column of 294, and a very
  // narrow one still gets 40.
  list_.SetColumnWidth(0, std::max(40, listRight - listRect.left - 6));
}

LRESULT CTemplateManagementDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETMINMAXINFO:
      // Windows asks for the limits already while creating the window, before the minimum has been
      // measured; until then the base class answers.
      if (minSize_.cx > 0) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = POINT{minSize_.cx, minSize_.cy};
        return 0;
      }
      break;
    case WM_SIZE:
      Layout(LOWORD(lParam), HIWORD(lParam));
      break;
    case WM_ACTIVATE:
      // Templates may have been saved meanwhile; a list the user changed is kept.
      if (LOWORD(wParam) != WA_INACTIVE && !changed_ && list_.m_hWnd) {
        // For an activation this is the window losing it, or null if it belongs to another
        // program. Fill drops the selection, so coming back from one of the dialog's own child
        // windows does not trigger it.
        const auto other = reinterpret_cast<HWND>(lParam);
        if (!other || !::IsChild(m_hWnd, other)) Fill();
      }
      break;
    default: break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

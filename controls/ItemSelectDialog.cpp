// User-interface thread.
#include "controls/ItemSelectDialog.h"

#include <algorithm>
#include <utility>

#include "controls/DibCache.h"
#include "platform/window/AfxApp.h"
#include "platform/window/AfxDoc.h"
#include "platform/window/AfxFrame.h"
#include "platform/window/Controls.h"
#include "platform/window/Gdi.h"
#include "platform/window/ListView.h"
#include "platform/window/Resources.h"
#include "platform/window/WindowHelpers.h"

namespace {

constexpr UINT kToolbarId = 0xE800;
constexpr UINT kToolbarButtons[] = {ID_VIEW_LARGEICON, ID_VIEW_SMALLICON, ID_VIEW_LIST, ID_VIEW_DETAILS};

// The list view mode of each view command (LVS_TYPEMASK values); -1 for commands without one.
int ModeOfCommand(UINT id) {
  // The ids need not follow the order of the list view's mode values, so each one is mapped by
  // name.
  switch (id) {
    case ID_VIEW_SMALLICON: return static_cast<int>(LVS_SMALLICON);
    case ID_VIEW_LARGEICON: return static_cast<int>(LVS_ICON);
    case ID_VIEW_LIST: return static_cast<int>(LVS_LIST);
    case ID_VIEW_DETAILS: return static_cast<int>(LVS_REPORT);
    default: return -1;
  }
}

std::u16string KitString(UINT id) { return LoadResourceString(CDibCache::ResourceModule(), id); }

int ListCount(HWND list) { return static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

// Starting after item -1 makes the search begin at the first row; the answer is -1 when nothing is
// selected.
int SelectedItem(HWND list) {
  return static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

}  // namespace

// ---- toolbar ----

void CObjectToolbar::UpdateButtons(CCmdTarget* target) {
  // One update object is reused for the whole bar: index, id and style are set anew for each
  // button before the target's update handlers run.
  CToolCmdUI ui;
  ui.m_pOther = this;
  ui.m_nIndexMax = static_cast<UINT>(GetCount());
  for (int i = 0; i < GetCount(); ++i) {
    const UINT style = GetButtonStyle(i);
    if (style & TBBS_SEPARATOR) continue;
    ui.m_nIndex = static_cast<UINT>(i);
    ui.m_nID = GetItemID(i);
    // The handlers work on a style without the pressed bit, and the bit is put back from the
    // earlier style afterwards. An update during a mouse press therefore does not release the
    // button being held.
    ui.style = style & ~TBBS_PRESSED;
    ui.DoUpdate(target, FALSE);
    SetButtonStyle(i, ui.style | (style & TBBS_PRESSED));
  }
}

LRESULT CObjectToolbar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Handled here without the base class: the parent window is the target, so its update handlers
  // set the buttons. A hidden bar skips the work.
  if (message == WM_IDLEUPDATECMDUI) {
    if (IsWindowVisible())
      if (CWnd* parent = GetParent()) UpdateButtons(parent);
    return 0;
  }
  return CToolBar::WindowProc(message, wParam, lParam);
}

// ---- dialog ----

CItemSelectDialog::CItemSelectDialog(CWnd* parent, UINT captionId, UINT labelId)
    : CDialog(kItemSelectTemplate, parent), captionId_(captionId), labelId_(labelId) {
  // The range also takes in commands that have no view mode; SetViewMode ignores those because
  // ModeOfCommand gives -1.
  MapCommandRange(ID_VIEW_SMALLICON, ID_VIEW_BYNAME, [this](UINT id) { SetViewMode(id); });
  MapUpdateRange(ID_VIEW_SMALLICON, ID_VIEW_BYNAME, [this](CCmdUI* ui) {
    const int mode = ModeOfCommand(ui->m_nID);
    // Without a list the current mode is -2, which matches neither a real mode nor the -1 of a
    // command without one.
    const int current = list_ ? static_cast<int>(::GetWindowLongW(list_, GWL_STYLE) & LVS_TYPEMASK) : -2;
    ui->SetRadio(mode >= 0 && mode == current);
  });
}

// The zero ids tell OnInitDialog to use the two texts instead of resource strings.
CItemSelectDialog::CItemSelectDialog(CWnd* parent, std::u16string caption, std::u16string label)
    : CItemSelectDialog(parent, 0u, 0u) {
  captionText_ = std::move(caption);
  labelText_ = std::move(label);
}

CItemSelectDialog::~CItemSelectDialog() {
  // The window goes while this object is still whole, because WM_DESTROY runs SaveGeometry, which
  // needs the members. The grip bitmap is deleted after the window that shows it.
  if (m_hWnd) DestroyWindow();
  if (grip_) DeleteObject(grip_);
}

INT_PTR CItemSelectDialog::DoModal() {
  const INT_PTR result = CDialog::DoModal();
  // Repaints at once the part of the main window that the dialog covered.
  if (CWnd* main = AfxGetMainWnd()) main->UpdateWindow();
  return result;
}

// The caption is part of the section name, so dialogs with different captions keep separate
// settings: "Colors" gives "Settings\Colors\". caption_ must be set before any setting is read.
std::u16string CItemSelectDialog::SettingsSection() const { return u"Settings\\" + caption_ + u"\\"; }

UINT CItemSelectDialog::ReadSetting(const std::u16string& entry, UINT fallback) const {
  CWinApp* app = AfxGetApp();
  return app ? app->GetProfileInt(SettingsSection(), entry, fallback) : fallback;
}

void CItemSelectDialog::WriteSetting(const std::u16string& entry, UINT v) const {
  if (CWinApp* app = AfxGetApp()) app->WriteProfileInt(SettingsSection(), entry, v);
}

// The caller owns the returned bitmap and must delete it; it may be null.
HBITMAP CItemSelectDialog::MakeGrip() const {
  // The size grip in the current system colours: three diagonal ridges in the corner.
  constexpr int kSize = 13;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, kSize, kSize);
  if (!dc || !bitmap) {
    if (dc) DeleteDC(dc);
    return bitmap;
  }
  HGDIOBJ old = SelectObject(dc, bitmap);
  const RECT all{0, 0, kSize, kSize};
  FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
  HPEN shadow = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
  HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  HGDIOBJ oldPen = SelectObject(dc, light);
  for (int k = 0; k < 3; ++k) {
    // The ridges start at 2, 6 and 10. For 2, the light line runs from (1, 13) to (13, 1) and the
    // two shadow lines start at 2 and 3, which leaves one pixel of background before the next
    // ridge.
    const int at = 2 + 4 * k;
    SelectObject(dc, light);
    MoveToEx(dc, at - 1, kSize, nullptr);
    LineTo(dc, kSize, at - 1);
    SelectObject(dc, shadow);
    MoveToEx(dc, at, kSize, nullptr);
    LineTo(dc, kSize, at);
    MoveToEx(dc, at + 1, kSize, nullptr);
    LineTo(dc, kSize, at + 1);
  }
  // The old pen and bitmap are selected back before the clean-up, since GDI objects should not be
  // deleted while selected, and the grip control needs a bitmap that no other device context
  // holds.
  SelectObject(dc, oldPen);
  SelectObject(dc, old);
  DeleteObject(shadow);
  DeleteObject(light);
  DeleteDC(dc);
  return bitmap;
}

BOOL CItemSelectDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  // Kept for OnOK and OnCancel, which both apply the value the dialog was opened with.
  startValue_ = value;
  // While this is false, selection changes in the list do not call ApplyValue, so selecting the
  // starting item below applies nothing.
  ready_ = false;
  list_ = ::GetDlgItem(m_hWnd, kItemSelectList);
  // 1. Label, caption, grip.
  caption_ = captionId_ ? KitString(captionId_) : captionText_;
  SetWindowText(caption_.c_str());
  // The ampersand makes the first letter the access key: "Color" becomes "&Color:".
  const std::u16string label = u"&" + (labelId_ ? KitString(labelId_) : labelText_) + u":";
  ::SetDlgItemTextW(m_hWnd, kItemSelectLabel, label.c_str());
  grip_ = MakeGrip();
  const HWND gripWindow = ::GetDlgItem(m_hWnd, kItemSelectGrip);
  if (gripWindow && grip_) ::SendMessageW(gripWindow, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(grip_));

  // 2. The toolbar of the view modes.
  if (toolbar_.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP | CBRS_TOOLTIPS | CBRS_FLYBY,
                        kToolbarId)) {
    toolbar_.LoadBitmap(kItemSelectToolbar);
    toolbar_.SetSizes(SIZE{23, 22}, SIZE{16, 15});
    toolbar_.SetButtons(kToolbarButtons, static_cast<int>(std::size(kToolbarButtons)));
    for (UINT id : kToolbarButtons) {
      const std::u16string text = KitString(id);
      // Only the part after the line break is the tip; a string without one gives the button no
      // tip.
      const size_t newline = text.find(u'\n');
      if (newline != std::u16string::npos) toolbar_.SetButtonTip(id, text.substr(newline + 1));
    }
  }

  // 3. The geometry of the template.
  RECT window;
  // Measured before any resizing: the template's window size becomes the smallest size the user
  // can drag to, and the margins below are taken from the same untouched layout.
  GetWindowRect(&window);
  minimum_ = SIZE{window.right - window.left, window.bottom - window.top};
  RECT client;
  GetClientRect(&client);
  RECT ok{};
  if (HWND okButton = ::GetDlgItem(m_hWnd, IDOK)) {
    ::GetWindowRect(okButton, &ok);
    ScreenToClient(&ok);
  }
  RECT listRect{};
  if (list_) {
    ::GetWindowRect(list_, &listRect);
    ScreenToClient(&listRect);
  }
  // These two gaps are what Layout keeps constant. With a client width of 400 and an OK button
  // ending at 390, the right margin is 10.
  rightMargin_ = client.right - ok.right;
  bottomMargin_ = client.bottom - listRect.bottom;
  BITMAP info{};
  if (grip_ && GetObjectW(grip_, sizeof info, &info)) gripSize_ = SIZE{info.bmWidth, info.bmHeight};

  // 4. The stored size (never below the first).
  const int width = std::max<int>(static_cast<int>(ReadSetting(u"Width", static_cast<UINT>(minimum_.cx))), minimum_.cx);
  const int height =
      std::max<int>(static_cast<int>(ReadSetting(u"Height", static_cast<UINT>(minimum_.cy))), minimum_.cy);
  // SaveGeometry stores client sizes, so the frame is added to get the window size that
  // SetWindowPos expects.
  RECT wanted{0, 0, width, height};
  ::AdjustWindowRectEx(&wanted, GetStyle(), FALSE, GetExStyle());
  SetWindowPos(nullptr, 0, 0, wanted.right - wanted.left, wanted.bottom - wanted.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetClientRect(&client);
  // Called directly because SetWindowPos sends no WM_SIZE when the size stays the same.
  Layout(client.right, client.bottom);

  // (The window layer's windows carry no icons: the main window's small icon is not taken.)

  // 6. The list: its items, columns, sorting, widths and view mode.
  if (list_) {
    ::SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    ::SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
    FillList();
    ::SetWindowLongW(list_, GWL_STYLE, (::GetWindowLongW(list_, GWL_STYLE) & ~LVS_TYPEMASK) | LVS_REPORT);
    // The list is put into report view first because a list view creates its header for that view.
    // The stored view mode is set only after the header has been subclassed and the widths
    // applied.
    if (const auto header = reinterpret_cast<HWND>(::SendMessageW(list_, LVM_GETHEADER, 0, 0)))
      header_.SubclassWindow(header);
    SortByColumn(static_cast<int>(ReadSetting(u"Sort Column", 1)), true);
    if (header_.m_hWnd) {
      const int columns = static_cast<int>(header_.SendMessage(HDM_GETITEMCOUNT, 0, 0));
      for (int i = 0; i < columns; ++i) {
        // The entries are named "Column 0 Width", "Column 1 Width" and so on. A missing entry
        // reads as 0 and leaves the column as it is.
        const UINT w = ReadSetting(u"Column " + Utf8ToWide(std::to_string(i)) + u" Width", 0);
        if (static_cast<int>(w) > 0)
          ::SendMessageW(list_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(i), static_cast<LPARAM>(w & 0xFFFF));
      }
    }
    // The mask keeps a stored number from changing any style bits other than the view mode.
    const UINT style = ReadSetting(u"Style", static_cast<UINT>(LVS_REPORT)) & LVS_TYPEMASK;
    ::SetWindowLongW(list_, GWL_STYLE, (::GetWindowLongW(list_, GWL_STYLE) & ~LVS_TYPEMASK) | style);

    // 7. The starting item.
    int start = -1;
    // Searched after sorting, because sorting changes the row indexes. The first match wins, and
    // without a match no row is selected.
    for (int i = 0, n = ListCount(list_); i < n && start < 0; ++i)
      if (GetItemValue(i) == value) start = i;
    if (start >= 0) {
      // LVM_SETITEMSTATE reads only the state and its mask, so the other fields are not needed.
      LVITEMW item;
      item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      item.state = LVIS_SELECTED | LVIS_FOCUSED;
      ::SendMessageW(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(&item));
    }
    ::SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list_, nullptr, TRUE);
    if (start >= 0) ::SendMessageW(list_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(start), FALSE);
  }
  ready_ = true;
  return TRUE;
}

// Places everything from the client size and the measured margins: the grip follows the corner,
// the buttons follow the right edge, and the list takes up the remaining space.
void CItemSelectDialog::Layout(int cx, int cy) {
  const HWND ok = ::GetDlgItem(m_hWnd, IDOK);
  const HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL);
  const HWND grip = ::GetDlgItem(m_hWnd, kItemSelectGrip);
  auto rectOf = [this](HWND h) {
    RECT r{};
    if (h) {
      ::GetWindowRect(h, &r);
      ScreenToClient(&r);
    }
    return r;
  };
  const RECT okRect = rectOf(ok);
  const int okWidth = okRect.right - okRect.left;
  // Room for the grip, two buttons, the toolbar and the list, which are then moved together at the
  // end.
  HDWP batch = BeginDeferWindowPos(5);
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (grip) batch = DeferWindowPos(batch, grip, nullptr, cx - gripSize_.cx, cy - gripSize_.cy, 0, 0, flags | SWP_NOSIZE);
  for (HWND button : {ok, cancel}) {
    if (!button) continue;
    const RECT r = rectOf(button);
    batch = DeferWindowPos(batch, button, nullptr, cx - rightMargin_ - (r.right - r.left), r.top, 0, 0, flags | SWP_NOSIZE);
  }
  // Leaves three margins and the button's width: with cx 400, a margin of 10 and a button of 75,
  // the list is 295 wide. If it starts at 10 it ends at 305, and the button spans 315 to 390.
  const int listWidth = cx - 3 * rightMargin_ - okWidth;
  if (toolbar_.m_hWnd) {
    // The bar's full size: as high as the layout makes it, as wide as its buttons reach.
    SIZE bar = toolbar_.CalcFixedLayout(0, TRUE);
    RECT last{};
    if (toolbar_.GetCount() > 0) toolbar_.GetItemRect(toolbar_.GetCount() - 1, &last);
    // The width comes from the right edge of the last button plus 2 pixels; an empty bar is 2
    // wide.
    bar.cx = last.right + 2;
    batch = DeferWindowPos(batch, toolbar_.m_hWnd, nullptr, cx - 3 * rightMargin_ - okWidth - bar.cx, bottomMargin_,
                           bar.cx, bar.cy, flags);
  }
  if (list_) {
    const RECT r = rectOf(list_);
    // The list keeps its top left corner; only its right and bottom edges follow the window.
    batch = DeferWindowPos(batch, list_, nullptr, r.left, r.top, listWidth, cy - r.top - bottomMargin_, flags);
  }
  EndDeferWindowPos(batch);
}

void CItemSelectDialog::SaveSelection() {
  if (!list_) return;
  const int selected = SelectedItem(list_);
  // Without a selection, value keeps what it had.
  if (selected >= 0) value = GetItemValue(selected);
}

void CItemSelectDialog::OnOK() {
  // ApplyValue has run for each item selected while the dialog was open, so the starting value is
  // applied again first; the choice is then handed over in value.
  ApplyValue(startValue_);
  SaveSelection();
  EndDialog(IDOK);
}

void CItemSelectDialog::OnCancel() {
  // Storing the selection first lets the next line tell whether it differs from the start. If they
  // are equal, there is nothing to apply again.
  SaveSelection();
  if (!(value == startValue_)) ApplyValue(startValue_);
  EndDialog(IDCANCEL);
}

void CItemSelectDialog::SaveGeometry() {
  // Without a caption the settings would have no section of their own. This also covers a window
  // destroyed before OnInitDialog set the caption.
  if (caption_.empty()) return;
  RECT client;
  GetClientRect(&client);
  WriteSetting(u"Width", static_cast<UINT>(client.right));
  WriteSetting(u"Height", static_cast<UINT>(client.bottom));
  // A negative sort column is stored as 0, since the entry is unsigned.
  WriteSetting(u"Sort Column", static_cast<UINT>(std::max(header_.SortColumn(), 0)));
  if (header_.m_hWnd) {
    const int columns = static_cast<int>(header_.SendMessage(HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < columns; ++i)
      WriteSetting(u"Column " + Utf8ToWide(std::to_string(i)) + u" Width",
                   static_cast<UINT>(::SendMessageW(list_, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0)));
  }
  if (list_) WriteSetting(u"Style", static_cast<UINT>(::GetWindowLongW(list_, GWL_STYLE) & 3));
}

void CItemSelectDialog::SetViewMode(UINT command) {
  const int mode = ModeOfCommand(command);
  // Changes only the mode bits of the list's style, so its other options survive a switch of view.
  if (mode < 0 || !list_) return;
  ::SetWindowLongW(list_, GWL_STYLE, (::GetWindowLongW(list_, GWL_STYLE) & ~LVS_TYPEMASK) | static_cast<DWORD>(mode));
  ::InvalidateRect(list_, nullptr, TRUE);
}

LRESULT CItemSelectDialog::HandleNotify(NMHDR* h) {
  if (h->idFrom == kItemSelectList) {
    if (h->code == NM_DBLCLK) {
      OnOK();
      return 0;
    }
    if (h->code == LVN_ITEMCHANGED) {
      const auto* change = reinterpret_cast<NMLISTVIEW*>(h);
      // Only a row that has just become both selected and focused is applied; the change reported
      // for the row losing the selection is passed over.
      if (ready_ && change->iItem >= 0 && change->uNewState == (LVIS_SELECTED | LVIS_FOCUSED))
        ApplyValue(GetItemValue(change->iItem));
      return 0;
    }
    if (h->code == LVN_COLUMNCLICK) {
      const auto* click = reinterpret_cast<NMLISTVIEW*>(h);
      // A new column starts ascending, and a click on the current sort column reverses it:
      // clicking column 2 three times gives ascending, descending, ascending if another column was
      // sorted before.
      const bool ascending = click->iSubItem != header_.SortColumn() || !header_.Ascending();
      SortByColumn(click->iSubItem, ascending);
      return 0;
    }
  }
  if (h->code == TTN_NEEDTEXTW) {
    auto* tip = reinterpret_cast<NMTTDISPINFOW*>(h);
    UINT id = static_cast<UINT>(h->idFrom);
    // With this flag idFrom carries a window handle instead of an id, so the id is taken from that
    // window.
    if (tip->uFlags & TTF_IDISHWND) id = static_cast<UINT>(::GetDlgCtrlID(reinterpret_cast<HWND>(h->idFrom)));
    const std::u16string text = KitString(id);
    const size_t newline = text.find(u'\n');
    tip->szText[0] = 0;
    if (newline != std::u16string::npos) {
      // szText holds 80 characters, so at most 79 are copied to leave room for the terminator.
      const std::u16string shown = text.substr(newline + 1, 79);
      std::copy(shown.begin(), shown.end(), tip->szText);
      tip->szText[shown.size()] = 0;
    }
    // The buffer belongs to the notification itself, so the text outlives the local strings.
    tip->lpszText = tip->szText;
    return 0;
  }
  // Goes to the base class directly; this class's own WindowProc would send the message back here.
  return CDialog::WindowProc(WM_NOTIFY, static_cast<WPARAM>(h->idFrom), reinterpret_cast<LPARAM>(h));
}

LRESULT CItemSelectDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize = POINT{minimum_.cx, minimum_.cy};
      return 0;
    }
    case WM_SIZE:
      // list_ is null until OnInitDialog, so sizes reported before the dialog is set up are not
      // laid out.
      if (list_) Layout(LOWORD(lParam), HIWORD(lParam));
      return CDialog::WindowProc(message, wParam, lParam);
    case WM_DESTROY:
      // Saved before the base class handles the message: a parent gets WM_DESTROY before its
      // children are destroyed, so the list and header can still be asked for their widths.
      SaveGeometry();
      return CDialog::WindowProc(message, wParam, lParam);
    case WM_SYSCOLORCHANGE:
      if (grip_) DeleteObject(grip_);
      // The system colours are drawn into the bitmap, so a colour change needs a new one.
      grip_ = MakeGrip();
      if (HWND grip = ::GetDlgItem(m_hWnd, kItemSelectGrip))
        ::SendMessageW(grip, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(grip_));
      return 0;
    case WM_KICKIDLE:
      // The view-mode buttons follow the list at every idle turn of the modal loop.
      if (toolbar_.m_hWnd) toolbar_.SendMessage(WM_IDLEUPDATECMDUI, TRUE, 0);
      return CDialog::WindowProc(message, wParam, lParam);
    case WM_NOTIFY:
      if (lParam) return HandleNotify(reinterpret_cast<NMHDR*>(lParam));
      return 0;
    default: return CDialog::WindowProc(message, wParam, lParam);
  }
}

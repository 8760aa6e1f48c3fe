// User-interface thread.
#include "controls/DibButton.h"

#include <memory>

#include "controls/KitHelpers.h"
#include "controls/MemDC.h"
#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"
#include "platform/window/Menus.h"

namespace {
// Implements image-sheet buttons: a push or toggle button, one that opens a menu, one that runs a
// dialog, and a text field that can be paired with a button. Mouse and keyboard messages set
// pressed_ and lead to SetValue or Notify, and Paint picks the frame from pressed_, the enabled
// state and the value. The menu and dialog buttons replace the click handling but share the
// painting. Holding Alt skips the popup or dialog and takes the first menu item or the default
// value. A click on a paired text field goes to its button's Activate.
bool AltDown() { return GetKeyState(VK_MENU) < 0; }

// The coordinates are read as signed, since a captured mouse can be left of or above the window.
// The right and bottom edges count as outside: in a client area 40 wide, x = 39 is inside and x =
// 40 is not.
bool PointInClient(HWND h, LPARAM lParam) {
  RECT r;
  GetClientRect(h, &r);
  const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  return PtInRect(&r, p);
}

// Rows and columns are set by the subclass before the frame size is computed.
template <typename T>
void SetGrid(T* c, int columns, int rows) {
  c->columns_ = columns;
  c->rows_ = rows;
  c->RecomputeFrameSize();
}
}  // namespace

// Links both directions before the display is updated, so the update finds its partner. Either
// side may be null, which clears the other's pointer.
void PairButtonDisplay(DibDisplayableButton* button, DibButtonDisplay* display) {
  if (button) button->display_ = display;
  if (display) display->button_ = button;
  if (button) button->UpdateDisplay();
}

// ---- CDibButton ----

CDibButton::CDibButton(uint32_t bitmapId, uint32_t maskId, int count, int focusInset, int toggle, int columns, int rows)
    : CDibValuedControl(bitmapId, maskId, count), focusInset_(focusInset), toggle_(toggle) {
  SetGrid(this, columns, rows);
}

// Converts the value to the control's current kind, stores it and repaints. An equal value is
// ignored unless force_ is set.
void CDibButton::SetValue(int, const TesselValue& incoming, bool notify, bool) {
  if (count_ == 0) return;
  TesselValue value = ConvertTesselKind(incoming, current_[0].kind);
  // A range that was never set gets a default for the value's kind, such as 0 to 2 for a long.
  if (minimum_[0].kind == 0) {
    switch (value.kind) {
      case kTesselValueFloat: minimum_[0] = TesselValue::Float(0.0f); maximum_[0] = TesselValue::Float(2.0f); break;
      case kTesselValueLong: minimum_[0] = TesselValue::Long(0); maximum_[0] = TesselValue::Long(2); break;
      case kTesselValueBool: minimum_[0] = TesselValue::Bool(false); maximum_[0] = TesselValue::Bool(true); break;
      case kTesselValueDouble: minimum_[0] = TesselValue::Double(0.0); maximum_[0] = TesselValue::Double(2.0); break;
      default: break;
    }
  }
  // Only notifying changes are clamped. With a range of 0 to 2, a notifying 5 becomes 2, while a
  // silent 5 is stored as given and limited to the last row in CurrentFrame.
  if (notify) value = ClampValue(value, minimum_[0], maximum_[0]);
  if (value == current_[0] && !force_) return;
  current_[0] = value;
  if (notify) Notify(NotifyClicked, 0);
  if (m_hWnd) Invalidate(FALSE);
}

// Chooses the cell of the image sheet: column 0 is normal, 1 pressed and 2 disabled, with disabled
// taking precedence. The row follows the value, limited to the rows there are; force_ asks for row
// 2, which in a two-row sheet becomes row 1.
POINT CDibButton::CurrentFrame() const {
  int column = pressed_ ? 1 : 0;
  if (m_hWnd && !IsWindowEnabled()) column = 2;
  int row = 0;
  if (rows_ >= 2) {
    row = force_ ? 2 : TesselValueToInt(current_[0]);
    if (row < 0) row = 0;
    if (row >= rows_) row = rows_ - 1;
  }
  return POINT{column, row};
}

void CDibButton::SetPressed(bool pressed) {
  // Mouse moves arrive constantly during a drag, so the button repaints only when the state
  // changes.
  if (pressed_ == pressed) return;
  pressed_ = pressed;
  Invalidate(FALSE);
}

void CDibButton::Paint() {
  PAINTSTRUCT ps;
  // BeginPaint and EndPaint run even without a sheet; otherwise the window would stay invalid and
  // WM_PAINT would keep coming.
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  if (HasSheet()) {
    RECT client;
    GetClientRect(&client);
    {
      CMemDC memory(dc, client);
      if (MaskRegion()) PaintParentBackground(m_hWnd, memory, client);
      const POINT frame = CurrentFrame();
      DrawFrame(memory, frame.x, frame.y);
    }
    // An inset of -1 turns the focus mark off. The mark is drawn straight on dc after the memory
    // context has gone out of scope, and moves by one pixel with a pressed button unless the inset
    // is 0.
    if (::GetFocus() == m_hWnd && focusInset_ != -1) {
      RECT r = client;
      InflateRect(&r, -focusInset_, -focusInset_);
      if (pressed_ && focusInset_ != 0) OffsetRect(&r, 1, 1);
      DrawFocusOverlay(this, dc, r);
    }
  }
  ::EndPaint(m_hWnd, &ps);
}

LRESULT CDibButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_GETDLGCODE:
      return DLGC_BUTTON;
    case WM_PAINT:
      Paint();
      return 0;
    case WM_LBUTTONDOWN:
      if (GetStyle() & WS_TABSTOP) SetFocus();
      // Capture keeps mouse messages coming when the pointer leaves the button, and it also marks
      // a press that began here for the move and release cases.
      SetCapture();
      pressed_ = true;
      Invalidate(FALSE);
      return 0;
    case WM_MOUSEMOVE:
      if (::GetCapture() == m_hWnd) SetPressed(PointInClient(m_hWnd, lParam));
      return 0;
    case WM_LBUTTONUP: {
      if (::GetCapture() != m_hWnd) return 0;
      ReleaseCapture();
      pressed_ = false;
      Invalidate(FALSE);
      if (toggle_) {
        if (PointInClient(m_hWnd, lParam)) SetValue(0, !current_[0], true, false);
      } else {
        // Shows the button released before the handler runs, as the handler may take a while.
        UpdateWindow();
        Notify(NotifyClicked, 0);
      }
      return 0;
    }
    case WM_KEYDOWN:
      // Holding the space bar repeats this message; the press is shown once and acted on when the
      // key is released.
      if (wParam == VK_SPACE && !pressed_) SetPressed(true);
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE) {
        pressed_ = false;
        if (toggle_) {
          SetValue(0, !current_[0], true, false);
        } else {
          Notify(NotifyClicked, 0);
        }
        Invalidate(FALSE);
      }
      return 0;
    default:
      return CDibValuedControl::WindowProc(message, wParam, lParam);
  }
}

// ---- CDibMenuButton ----

CDibMenuButton::CDibMenuButton(uint32_t bitmapId, uint32_t maskId, int focusInset)
    : CDibButton(bitmapId, maskId, 1, focusInset, 3, 3, 1) {}

// The window goes first, while this class's members still exist for messages sent during its
// destruction. A menu_ that was set is owned by the button and is destroyed here.
CDibMenuButton::~CDibMenuButton() {
  if (m_hWnd) DestroyWindow();
  if (menu_) DestroyMenu(menu_);
}

HMENU CDibMenuButton::BuildMenu() { return LoadMenuW(CDibCache::ResourceModule(), MAKEINTRESOURCEW(menuId_)); }

// Notifies only when the value changes, but refreshes a paired display even when it does not. No
// range is applied.
void CDibMenuButton::SetValue(int, const TesselValue& incoming, bool notify, bool) {
  const TesselValue value = ConvertTesselKind(incoming, current_[0].kind);
  if (!(value == current_[0])) {
    current_[0] = value;
    if (notify) Notify(NotifySelChange, 0);
  }
  if (display_) ShowSelection();
}

// Returns the popup to show, and in menu the handle that owns it. When built is set, the caller
// must destroy that owner, even if the popup is null, and not the popup itself, which may be a
// submenu. Position -1 means the menu itself is the popup.
HMENU CDibMenuButton::PopupFor(HMENU* menu, bool* built) {
  *built = menu_ == nullptr;
  *menu = menu_ ? menu_ : BuildMenu();
  if (!*menu) return nullptr;
  return submenuPosition_ == -1 ? *menu : GetSubMenu(*menu, submenuPosition_);
}

void CDibMenuButton::TrackMenu() {
  HMENU menu = nullptr;
  bool built = false;
  HMENU popup = PopupFor(&menu, &built);
  if (popup) {
    pressed_ = true;
    Invalidate(FALSE);
    // TrackPopupMenu does not return until the menu closes, so the pressed look is painted before
    // it starts.
    UpdateWindow();
    RECT r;
    GetWindowRect(&r);
    TrackPopupMenu(popup, TPM_LEFTBUTTON, r.left, r.bottom, 0, m_hWnd, nullptr);
    pressed_ = false;
    Invalidate(FALSE);
  }
  // The chosen command travels as an identifier in WM_COMMAND, so a menu built for this call is no
  // longer needed.
  if (built && menu) DestroyMenu(menu);
}

void CDibMenuButton::QuickSelect() {
  HMENU menu = nullptr;
  bool built = false;
  HMENU popup = PopupFor(&menu, &built);
  if (popup) {
    const UINT id = GetMenuItemID(popup, 0);
    // GetMenuItemID gives 0 for a separator and -1 for a submenu or an empty popup; neither is a
    // command. The message has the same form as a real menu choice, so both end in OnMenuCommand.
    if (id != 0 && id != static_cast<UINT>(-1)) SendMessage(WM_COMMAND, id, 0);
  }
  if (built && menu) DestroyMenu(menu);
}

bool CDibMenuButton::OnMenuCommand(WPARAM wParam) {
  pressed_ = false;
  Invalidate(FALSE);
  if (!commandTarget_) return false;
  return ::SendMessageW(commandTarget_, WM_COMMAND, wParam, 0) != 0;
}

void CDibMenuButton::Activate() {
  SetFocus();
  if (AltDown()) {
    QuickSelect();
  } else {
    TrackMenu();
  }
}

LRESULT CDibMenuButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const LRESULT r = CDibButton::WindowProc(message, wParam, lParam);
      // Menu commands go to the window that is the parent at creation; until then OnMenuCommand
      // returns false.
      commandTarget_ = ::GetParent(m_hWnd);
      return r;
    }
    case WM_LBUTTONDOWN:
      SetFocus();
      if (AltDown()) {
        QuickSelect();
      } else {
        pressed_ = true;
        Invalidate(FALSE);
        TrackMenu();
      }
      return 0;
    // The press has already done the work, so the release is kept from the base class.
    case WM_LBUTTONUP:
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE) TrackMenu();
      return 0;
    case WM_INITMENUPOPUP: {
      // The application's command-state updating sees the popup's items.
      const HWND main = GetAncestor(m_hWnd, GA_ROOT);
      // A button that is its own root window must not send the message to itself, which would
      // recurse without end.
      if (main && main != m_hWnd) return ::SendMessageW(main, message, wParam, lParam);
      return 0;
    }
    case WM_COMMAND:
      // A zero lParam marks a command from a menu; a control would pass its window handle.
      if (lParam == 0) {
        OnMenuCommand(wParam);
        return 0;
      }
      return CDibButton::WindowProc(message, wParam, lParam);
    default:
      return CDibButton::WindowProc(message, wParam, lParam);
  }
}

// ---- CDibDialogButton ----

CDibDialogButton::CDibDialogButton(uint32_t bitmapId, uint32_t maskId, int focusInset)
    : CDibButton(bitmapId, maskId, 1, focusInset, 3, 3, 1) {}

void CDibDialogButton::SetValue(int, const TesselValue& incoming, bool notify, bool) {
  const TesselValue value = ConvertTesselKind(incoming, current_[0].kind);
  if (!(value == current_[0])) {
    current_[0] = value;
    if (notify) Notify(NotifySelChange, 0);
  }
  if (display_) ShowSelection();
}

// Runs the dialog on the current value and returns true only if it was accepted. Without a dialog
// to show, nothing changes.
bool CDibDialogButton::RunDialog() {
  std::unique_ptr<DibValueDialog> dialog(MakeDialog());
  if (!dialog) return false;
  const TesselValue before = GetValue(0);
  dialog->value = before;
  bool accepted = false;
  if (dialog->DoModal(m_hWnd) == IDOK) {
    // The value may have changed while the dialog was open. Putting the old one back makes
    // SetValue compare with the value before the dialog: if that was 5 and the result is 8, the
    // change is notified even if current_ already held 8.
    current_[0] = before;
    SetValue(0, dialog->value, true, true);
    accepted = true;
  }
  // The button's window may have been destroyed while the dialog was running.
  if (m_hWnd) SetFocus();
  return accepted;
}

void CDibDialogButton::Activate() {
  SetFocus();
  if (AltDown()) {
    SetValue(0, ConvertValue(0, default_[0], false), true, true);
  } else {
    RunDialog();
  }
}

LRESULT CDibDialogButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      if (GetStyle() & WS_TABSTOP) SetFocus();
      if (AltDown()) {
        SetValue(0, ConvertValue(0, default_[0], false), true, false);
      } else {
        // Capture is taken only without Alt, and the release opens the dialog only if it finds the
        // capture. An Alt click therefore sets the default value and opens nothing.
        SetCapture();
      }
      pressed_ = true;
      Invalidate(FALSE);
      return 0;
    case WM_LBUTTONUP:
      pressed_ = false;
      if (::GetCapture() == m_hWnd) {
        // Released before the dialog starts, so that this button does not hold on to the dialog's
        // mouse input.
        ReleaseCapture();
        RunDialog();
      }
      Invalidate(FALSE);
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE) {
        pressed_ = false;
        Invalidate(FALSE);
        RunDialog();
      }
      return 0;
    default:
      return CDibButton::WindowProc(message, wParam, lParam);
  }
}

// ---- CDibButtonTextDisplay ----

CDibButtonTextDisplay::CDibButtonTextDisplay(uint32_t bitmapId, uint32_t argbTextColour)
    : CDibControl(bitmapId, 0), textColour_(argbTextColour) {}

void CDibButtonTextDisplay::ShowText(const std::u16string& text, const TesselValue&, bool blank) {
  const std::u16string shown = blank ? std::u16string() : text;
  // Skips an unchanged text to avoid a needless repaint; without a window there is nothing to set.
  if (!m_hWnd || GetWindowText() == shown) return;
  SetWindowText(shown.c_str());
  Invalidate(FALSE);
}

LRESULT CDibButtonTextDisplay::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      CPaintDC dc(this);
      RECT client;
      GetClientRect(&client);
      CMemDC memory(dc, client);
      DrawFrame(memory, 0, 0);
      // The fallback is a stock font, which needs no deleting.
      HFONT font = font_ ? font_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
      HGDIOBJ old = SelectObject(memory, font);
      SetBkMode(memory, TRANSPARENT);
      // The colour has red in its high bytes and COLORREF has it in the lowest, so the channels
      // are taken apart: 0xFF204060 gives red 0x20, green 0x40 and blue 0x60, and the top byte is
      // ignored.
      SetTextColor(memory, RGB((textColour_ >> 16) & 0xFF, (textColour_ >> 8) & 0xFF, textColour_ & 0xFF));
      RECT text = client;
      InflateRect(&text, -6, 0);
      const std::u16string s = GetWindowText();
      DrawTextW(memory, s.c_str(), static_cast<int>(s.size()), &text,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
      SelectObject(memory, old);
      DibDrawVeil(memory, client, this);
      return 0;
    }
    case WM_LBUTTONDOWN:
      // The field acts as part of its button; unpaired, it reports the click to its parent.
      if (button_) {
        button_->Activate();
      } else {
        NotifyParent(NotifyClicked);
      }
      return 0;
    case WM_SETTEXT: {
      // The base class handles the new text first, so the repaint reads it through GetWindowText.
      const LRESULT r = CDibControl::WindowProc(message, wParam, lParam);
      Invalidate(FALSE);
      return r;
    }
    default:
      return CDibControl::WindowProc(message, wParam, lParam);
  }
}

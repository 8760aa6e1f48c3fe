// User-interface thread.
#include "controls/DibDisplay.h"

#include "controls/KitHelpers.h"
#include "controls/MemDC.h"
#include "platform/window/Dialog.h"

// ---- display ----

LRESULT CDibDisplay::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    CPaintDC dc(this);
    // With the default grid of one row and one column, frame (0, 0) is the whole sheet.
    DrawFrame(dc, 0, 0);
    return 0;
  }
  return CDibControl::WindowProc(message, wParam, lParam);
}

// ---- indicator ----

CDibIndicator::CDibIndicator(uint32_t bitmapId, uint32_t maskId, int state, int columns, int rows)
    : CDibControl(bitmapId, maskId), state_(state) {
  columns_ = columns;
  rows_ = rows;
  // The base constructor measured the sheet with a 1 x 1 grid, so the frame size is worked out
  // again. An 80 x 20 sheet with 4 columns goes from one frame of 80 x 20 to frames of 20 x 20.
  RecomputeFrameSize();
}

void CDibIndicator::PreSubclassWindow() {
  CDibControl::PreSubclassWindow();
  // Takes the indicator out of the tab order. On a static control SS_NOTIFY is what lets mouse
  // clicks arrive instead of passing through to the parent.
  ModifyStyle(WS_TABSTOP, SS_NOTIFY);
}

void CDibIndicator::SetState(int state) {
  // An unchanged state causes no repaint, so callers may set it repeatedly at little cost.
  if (state == state_) return;
  state_ = state;
  if (m_hWnd) Invalidate(FALSE);
}

void CDibIndicator::DrawState(HDC dc) {
  if (state_ < 0) {
    RECT client;
    GetClientRect(&client);
    PaintParentBackground(m_hWnd, dc, client);
  } else if (rows_ == 1) {
    // The state is the frame index itself, so it must be below columns_ here and below rows_ in
    // the other branch.
    DrawFrame(dc, state_, 0);
  } else {
    DrawFrame(dc, 0, state_);
  }
}

LRESULT CDibIndicator::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      CPaintDC dc(this);
      DrawState(dc);
      return 0;
    }
    case WM_LBUTTONDOWN:
      // Reported on the press, with no capture and no wait for the release.
      NotifyParent(NotifyClicked);
      return 0;
    case WM_LBUTTONDBLCLK:
      NotifyParent(NotifyDoubleClicked);
      return 0;
    default:
      return CDibControl::WindowProc(message, wParam, lParam);
  }
}

// ---- page ----

LRESULT CDibPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // The page draws here and not in WM_PAINT. It first cuts the visible siblings out of the clip
    // region, then draws its state into what is left.
    case WM_ERASEBKGND: {
      auto dc = reinterpret_cast<HDC>(wParam);
      // The saved state lets RestoreDC undo the clipping, which matters when the context belongs
      // to another control's painting.
      const int saved = SaveDC(dc);
      RECT mine;
      GetClientRect(&mine);
      POINT origin{};
      GetWindowOrgEx(dc, &origin);
      const HWND parent = ::GetParent(m_hWnd);
      for (HWND s = parent ? GetWindow(parent, GW_CHILD) : nullptr; s; s = GetWindow(s, GW_HWNDNEXT)) {
        // The control painting its background through the page keeps what the page draws.
        if (s == m_hWnd || s == PaintingBackgroundFor() || !::IsWindowVisible(s)) continue;
        RECT r;
        ::GetClientRect(s, &r);
        // Converts both corners of the sibling's client rectangle into the page's coordinates.
        MapWindowPoints(s, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        RECT overlap;
        if (!IntersectRect(&overlap, &r, &mine)) continue;
        HRGN shape = CreateRectRgn(0, 0, 0, 0);
        // ERROR means the sibling has no window region, and its plain rectangle is excluded
        // instead. Otherwise shape receives a copy, so deleting it below leaves the sibling's
        // region alone.
        if (GetWindowRgn(s, shape) != ERROR) {
          // Device coordinates: the sibling's place less the context's origin.
          OffsetRgn(shape, r.left - origin.x, r.top - origin.y);
          // Clip regions are in device units, so the origin was subtracted: a sibling at (30, 40)
          // with origin (10, 10) is cut at (20, 30). ExcludeClipRect takes logical coordinates and
          // needs no such step.
          ExtSelectClipRgn(dc, shape, RGN_DIFF);
        } else {
          ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
        }
        DeleteObject(shape);
      }
      DrawState(dc);
      RestoreDC(dc, saved);
      return 1;
    }
    case WM_PAINT: {
      // BeginPaint sends WM_ERASEBKGND when an erase is pending, and that draws the page. The pair
      // also validates the window, without which WM_PAINT would keep coming.
      PAINTSTRUCT ps;
      ::BeginPaint(m_hWnd, &ps);
      ::EndPaint(m_hWnd, &ps);
      return 0;
    }
    default:
      return CDibIndicator::WindowProc(message, wParam, lParam);
  }
}

// ---- skinned edit ----

CDibEdit::CDibEdit(uint32_t bitmapId, uint32_t maskId, COLORREF textColour) : DibWindow(this), textColour_(textColour) {
  SetBitmap(bitmapId, maskId);
}

BOOL CDibEdit::Create(DWORD style, POINT point, CWnd* parent, UINT id) {
  if (!CreateEdit(style | ES_MULTILINE | ES_WANTRETURN, RECT{point.x, point.y, point.x + 1, point.y + 1}, parent, id))
    return FALSE;
  RecomputeFrameSize();
  ResizeToFrame();
  return TRUE;
}

BOOL CDibEdit::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // The parent's colour messages are handled by the edit itself. WM_CTLCOLORSTATIC arrives in
  // place of WM_CTLCOLOREDIT when the edit is disabled or read-only.
  if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORSTATIC) {
    auto dc = reinterpret_cast<HDC>(wParam);
    // Transparent text and the null brush let the skin drawn in WM_ERASEBKGND show behind the
    // characters.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, textColour_);
    *result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    return TRUE;
  }
  // With no opaque background, old characters would stay under the new ones, so each text change
  // erases and redraws the whole edit.
  if (message == WM_COMMAND && HIWORD(wParam) == EN_UPDATE) Invalidate(TRUE);
  return CRestrictedEdit::OnChildNotify(message, wParam, lParam, result);
}

LRESULT CDibEdit::EditChar(WPARAM wParam, LPARAM lParam) {
  // Enter commits and selects the whole text, ready to be typed over. Returning here keeps a line
  // break out of the multi-line edit.
  if (wParam == VK_RETURN) {
    CommitText();
    SendMessage(EM_SETSEL, 0, static_cast<LPARAM>(-1));
    return 0;
  }
  return FilterChar(wParam, lParam);
}

LRESULT CDibEdit::EditKeyDown(WPARAM wParam, LPARAM lParam) {
  // A multi-line edit could take Tab as text, so the focus is moved by hand, backwards while Shift
  // is down.
  if (wParam == VK_TAB) {
    const HWND parent = ::GetParent(m_hWnd);
    if (const HWND next = GetNextDlgTabItem(parent, m_hWnd, GetKeyState(VK_SHIFT) < 0)) ::SetFocus(next);
    return 0;
  }
  // Swallowed because a multi-line edit's own Escape handling can close the dialog around it.
  if (wParam == VK_ESCAPE) return 0;
  return CRestrictedEdit::WindowProc(WM_KEYDOWN, wParam, lParam);
}

LRESULT CDibEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: {
      if (!IsWindowVisible()) return 1;
      auto dc = reinterpret_cast<HDC>(wParam);
      RECT client;
      GetClientRect(&client);
      // The client rectangle is also the source, so the skin is copied unscaled from its top left
      // corner.
      BlitDib(client, dc, Entry(), client, false);
      DibDrawVeil(dc, client, this);
      return 1;
    }
    case WM_CHAR:
      return EditChar(wParam, lParam);
    case WM_KEYDOWN:
      return EditKeyDown(wParam, lParam);
    case WM_SETFOCUS: {
      const LRESULT r = CRestrictedEdit::WindowProc(message, wParam, lParam);
      // Selected after the base handling, so that handling cannot undo the selection.
      SendMessage(EM_SETSEL, 0, static_cast<LPARAM>(-1));
      return r;
    }
    case WM_KILLFOCUS: {
      // Text typed without Enter is committed when the focus leaves.
      CommitText();
      const LRESULT r = CRestrictedEdit::WindowProc(message, wParam, lParam);
      Invalidate(TRUE);
      return r;
    }
    case WM_LBUTTONDBLCLK:
      ::SendMessageW(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID()), NotifyDoubleClicked),
                     reinterpret_cast<LPARAM>(m_hWnd));
      return 0;
    case WM_CONTEXTMENU:
      return 0;
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<LPCWSTR>(lParam);
      // Setting the text it already shows is reported as done without reaching the edit, which
      // spares a repaint and keeps the caret and selection. A null text counts as empty.
      if (GetWindowText() == std::u16string(text ? text : u"")) return 1;
      return CRestrictedEdit::WindowProc(message, wParam, lParam);
    }
    default:
      return CRestrictedEdit::WindowProc(message, wParam, lParam);
  }
}

// ---- linked edit ----

void CDibLinkedEdit::SetClient(DibLinkedEditClient* client) {
  // The client is not owned and must stay alive while it is set. Null only clears this side of the
  // link.
  client_ = client;
  if (!client) return;
  client->SetLinkedEdit(this);
  // The limit is sent to the window, so the edit must have been created before a client is set.
  SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(client->MaxTextLength(this)));
  SetValidChars(client->AllowedChars(this));
}

void CDibLinkedEdit::CommitText() {
  if (client_) client_->CommitText(this, GetWindowText());
}

LRESULT CDibLinkedEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETFOCUS:
      // Asked for again at each focus, so a client whose allowed characters have changed is
      // followed.
      if (client_) SetValidChars(client_->AllowedChars(this));
      return CDibEdit::WindowProc(message, wParam, lParam);
    case WM_LBUTTONDOWN: {
      const LRESULT r = CDibEdit::WindowProc(message, wParam, lParam);
      // Alt with a click resets the value, after the edit has handled the click itself.
      if (GetKeyState(VK_MENU) < 0 && client_) client_->ResetToDefault(this);
      return r;
    }
    case WM_KEYDOWN: {
      // The low word of lParam is the repeat count. Page Down with a count of 3 becomes Step(-3,
      // pages = true), and a count of 0 is taken as 1.
      const int repeat = std::max(1, static_cast<int>(lParam & 0xFFFF));
      int n = 0;
      bool pages = false;
      switch (wParam) {
        case VK_PRIOR: n = repeat; pages = true; break;
        case VK_NEXT: n = -repeat; pages = true; break;
        case VK_UP: n = repeat; break;
        case VK_DOWN: n = -repeat; break;
        default: break;
      }
      if (n != 0 && client_) {
        // The first key press opens the edit and its auto-repeats only step, so holding a key is
        // one gesture that the key's release closes.
        if (!stepping_) {
          stepping_ = true;
          client_->BeginEdit(this);
        }
        client_->Step(this, n, pages);
        return 0;
      }
      return CDibEdit::WindowProc(message, wParam, lParam);
    }
    case WM_KEYUP:
      if (wParam == VK_PRIOR || wParam == VK_NEXT || wParam == VK_UP || wParam == VK_DOWN) {
        // A release without a matching press here, for example when the key went down in another
        // window, must not send EndEdit.
        if (client_ && stepping_) {
          stepping_ = false;
          client_->EndEdit(this);
          SendMessage(EM_SETSEL, 0, static_cast<LPARAM>(-1));
        }
        return 0;
      }
      return CDibEdit::WindowProc(message, wParam, lParam);
    default:
      return CDibEdit::WindowProc(message, wParam, lParam);
  }
}

// What the list and tree views share.
#include "platform/window/detail/ItemViews.h"

#include <utility>

#include "platform/window/CommonControls.h"
#include "platform/window/detail/ControlsInternal.h"

namespace controls {

namespace {

// Gives item views an in-place label editor, a tracking tooltip, a check box painter and case
// folding. The editor is a plain edit control whose window procedure is replaced; the original is
// kept in a window property, and the end of editing reaches the owner as kLabelEditEnd. ItemTip
// makes its window on the first Show and reuses it until Destroy.
constexpr const char16_t* kSuperProp = u"CalderLabelEditSuper";

LRESULT LabelEditProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto super = reinterpret_cast<WNDPROC>(GetPropW(h, kSuperProp));
  if (!super) return DefWindowProcW(h, m, w, l);
  switch (m) {
    // Asks for all keys so that a dialog does not take Enter and Escape for its buttons.
    case WM_GETDLGCODE: return CallWindowProcW(super, h, m, w, l) | DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
      if (w == VK_RETURN || w == VK_ESCAPE) {
        SendMessageW(GetParent(h), kLabelEditEnd, w == VK_RETURN ? TRUE : FALSE, reinterpret_cast<LPARAM>(h));
        return 0;
      }
      break;
    case WM_CHAR:
      // The key press was handled already; its character would still reach the edit control.
      if (w == u'\r' || w == 27 || w == u'\t') return 0;
      break;
    case WM_KILLFOCUS: {
      const LRESULT r = CallWindowProcW(super, h, m, w, l);
      // Posted, so the owner ends the edit after the focus change is over. Losing focus accepts
      // the text.
      PostMessageW(GetParent(h), kLabelEditEnd, TRUE, reinterpret_cast<LPARAM>(h));
      return r;
    }
    case WM_NCDESTROY: {
      SetPropW(h, kSuperProp, nullptr);
      return CallWindowProcW(super, h, m, w, l);
    }
    default: break;
  }
  return CallWindowProcW(super, h, m, w, l);
}

}  // namespace

HWND CreateLabelEdit(HWND owner, const RECT& r, const std::u16string& text, HFONT font) {
  HWND e = CreateWindowExW(0, WC_EDITW, text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, r.left,
                           r.top, RectWidth(r), RectHeight(r), owner, nullptr, nullptr, nullptr);
  if (!e) return nullptr;
  SendMessageW(e, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  const auto super = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(e, GWLP_WNDPROC));
  // Must be set before the procedure is swapped, since LabelEditProc sends everything to the
  // default without it.
  SetPropW(e, kSuperProp, reinterpret_cast<HANDLE>(super));
  SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LabelEditProc));
  SendMessageW(e, EM_SETSEL, 0, -1);
  return e;
}

namespace {
constexpr UINT_PTR kTipId = 1;
}  // namespace

void ItemTip::Show(HWND owner, POINT screen, const char16_t* text) {
  TOOLINFOW ti;
  ti.uFlags = TTF_TRACK | TTF_ABSOLUTE;
  ti.hwnd = owner;
  ti.uId = kTipId;
  ti.lpszText = const_cast<LPWSTR>(text);
  if (!tip_) {
    tip_ = CreateWindowExW(0, TOOLTIPS_CLASSW, u"", WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0, owner, nullptr,
                           nullptr, nullptr);
    if (!tip_) return;
    SendMessageW(tip_, TTM_SETMAXTIPWIDTH, 0, 360);
    // Registered once; the owner and kTipId identify the tool, so later calls must pass the same
    // owner.
    SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }
  SendMessageW(tip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageW(tip_, TTM_TRACKPOSITION, 0, MAKELPARAM(screen.x, screen.y));
  SendMessageW(tip_, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
}

void ItemTip::Hide(HWND owner) {
  if (!tip_) return;
  TOOLINFOW ti;
  ti.hwnd = owner;
  ti.uId = kTipId;
  SendMessageW(tip_, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
}

void ItemTip::Destroy() {
  // The member is cleared first, so a later Show makes a new window.
  if (tip_) DestroyWindow(std::exchange(tip_, nullptr));
}

void PaintItemCheck(HDC dc, const RECT& r, bool checked) {
  theme::Round(dc, r, 3, checked ? theme::kAccent : theme::kField, checked ? theme::kAccent : theme::kBorderStrong);
  if (checked) theme::CheckMark(dc, r, RGB(255, 255, 255));
}

// Folds A to Z only (65 + 32 = 97); other letters, such as accented ones, stay as they are.
std::u16string FoldCase(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return text;
}

}  // namespace controls

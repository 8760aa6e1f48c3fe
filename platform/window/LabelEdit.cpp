// The in-place label edit of the list and tree views.
#include "platform/window/detail/LabelEdit.h"

#include "platform/window/detail/ControlsInternal.h"

namespace controls {

namespace {

// Creates an edit control over an item's label and routes its messages through a replacement
// procedure, which finds the original one in a window property. Enter and loss of focus ask the
// owner to accept, Escape to cancel, with kLabelEditEnd carrying the answer and the edit's handle.
constexpr const char16_t* kSuperProp = u"CalderLabelEditSuper";

LRESULT LabelEditProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto super = reinterpret_cast<WNDPROC>(GetPropW(h, kSuperProp));
  if (!super) return DefWindowProcW(h, m, w, l);
  switch (m) {
    case WM_GETDLGCODE: return CallWindowProcW(super, h, m, w, l) | DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
      if (w == VK_RETURN || w == VK_ESCAPE) {
        // Sent, not posted, so the owner may have destroyed the edit on return; nothing touches it
        // afterwards.
        SendMessageW(GetParent(h), kLabelEditEnd, w == VK_RETURN ? TRUE : FALSE, reinterpret_cast<LPARAM>(h));
        return 0;
      }
      break;
    case WM_CHAR:
      if (w == u'\r' || w == 27 || w == u'\t') return 0;
      break;
    case WM_KILLFOCUS: {
      const LRESULT r = CallWindowProcW(super, h, m, w, l);
      PostMessageW(GetParent(h), kLabelEditEnd, TRUE, reinterpret_cast<LPARAM>(h));
      return r;
    }
    case WM_NCDESTROY: {
      // The original procedure is already in a local, so the last message still reaches it.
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
  SetPropW(e, kSuperProp, reinterpret_cast<HANDLE>(super));
  // Swapped only after the property is set, as the new procedure depends on it.
  SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LabelEditProc));
  SendMessageW(e, EM_SETSEL, 0, -1);
  return e;
}

}  // namespace controls

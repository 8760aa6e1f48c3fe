// The dialog manager: creation from templates, the default dialog procedure, keyboard
// navigation, default buttons, the size grip, modal loops and the item helpers.
#include "platform/window/Dialog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/window/detail/ControlsInternal.h"

using namespace controls;

namespace {

// Eight bytes from offset 24 hold the state pointer and end at 32, which is DLGWINDOWEXTRA, so a
// new slot needs a larger DLGWINDOWEXTRA too.
constexpr int kStateSlot = 24;  // past DWLP_MSGRESULT, DWLP_DLGPROC and DWLP_USER
constexpr int kGrip = 14;

// Per-dialog data, allocated in WM_NCCREATE and deleted in WM_NCDESTROY by DefDlgProcW. A pointer
// to it dies with the window, so code that runs foreign handlers checks IsWindow before using it
// again.
struct DialogState {
  HFONT font = nullptr;
  // True when the font was created for this dialog and must be deleted with it; a font received
  // through WM_SETFONT stays the sender's.
  bool ownFont = false;
  // What Enter presses when the focus is not on a push button. It starts as IDOK, and a template's
  // default push button or DM_SETDEFID replaces it.
  int defId = IDOK;
  // Set by EndDialog and polled by ModalDone; the window itself lives on until the modal call has
  // read the result.
  bool ended = false;
  INT_PTR result = 0;
  // The control that gets the focus back when the dialog window itself receives WM_SETFOCUS. It
  // may have been destroyed, hidden or disabled since, so it is checked before use.
  HWND lastFocus = nullptr;
  bool resizing = false;
  // Cursor position in screen coordinates when the grip was pressed; it means something while
  // resizing is true.
  POINT dragStart;
  SIZE startSize;
  // The size the template gave, used as the default lower limit for grip resizing.
  SIZE minSize{0, 0};
};

// Null before WM_NCCREATE and after WM_NCDESTROY, which is why the handlers test the result.
DialogState* DlgState(HWND h) { return reinterpret_cast<DialogState*>(GetWindowLongPtrW(h, kStateSlot)); }

// The dialog's controls in creation order, descending into WS_EX_CONTROLPARENT children.
void CollectItems(HWND parent, std::vector<HWND>* out) {
  std::vector<HWND> children;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  std::reverse(children.begin(), children.end());
  for (HWND c : children) {
    if (ExStyle(c) & WS_EX_CONTROLPARENT) {
      // A hidden or disabled container drops its whole subtree, so navigation cannot land on a
      // control inside an inactive page. The container itself is not listed, while plain controls
      // are listed whatever their state and callers filter them with Usable.
      if ((Style(c) & WS_VISIBLE) && !(Style(c) & WS_DISABLED)) CollectItems(c, out);
    } else {
      out->push_back(c);
    }
  }
}

// The control's own state: a dialog being built is not visible yet.
bool Usable(HWND h) { return (Style(h) & WS_VISIBLE) && !(Style(h) & WS_DISABLED); }
// Asks a control which keys it wants and what kind it is. Passing the message lets the control
// answer for that particular key; without one the answer is general.
LRESULT DlgCode(HWND h, MSG* m = nullptr) {
  return SendMessageW(h, WM_GETDLGCODE, m ? m->wParam : 0, reinterpret_cast<LPARAM>(m));
}

// The group a control is in: from the nearest WS_GROUP item at or before it to the next one.
std::vector<HWND> GroupOf(const std::vector<HWND>& items, HWND h) {
  auto it = std::find(items.begin(), items.end(), h);
  if (it == items.end()) return {};
  // Walks back until a WS_GROUP item or the first item, so controls before the first WS_GROUP form
  // a group of their own. With WS_GROUP on items 0 and 3 of five, item 4 gives the group 3, 4 and
  // item 1 gives 0, 1, 2.
  auto first = it;
  while (first != items.begin() && !(Style(*first) & WS_GROUP)) --first;
  std::vector<HWND> group;
  for (auto c = first; c != items.end(); ++c) {
    if (c != first && (Style(*c) & WS_GROUP)) break;
    group.push_back(*c);
  }
  return group;
}

// Relies on the button reporting itself as default or non-default push button; check boxes and
// radio buttons report neither, so Enter on them goes to the default id.
bool IsPushButton(HWND h) {
  const LRESULT code = DlgCode(h);
  return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// The default button shows as such: the focused push button, else the dialog's default id.
void UpdateDefaultButton(HWND dlg) {
  DialogState* s = DlgState(dlg);
  if (!s) return;
  HWND focus = GetFocus();
  // With the focus in another window the buttons keep their present look. No focus at all falls
  // through to the default id.
  if (focus && !IsChild(dlg, focus)) return;
  HWND def = focus && IsPushButton(focus) ? focus : GetDlgItem(dlg, s->defId);
  std::vector<HWND> items;
  CollectItems(dlg, &items);
  for (HWND c : items) {
    const LRESULT code = DlgCode(c);
    // Demote and promote happen in the same pass, so at most the one button in def keeps the
    // default look. The type test in the next condition limits promotion to plain push buttons,
    // leaving other button types their style.
    if (code & DLGC_DEFPUSHBUTTON && c != def) SendMessageW(c, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    if (code & DLGC_UNDEFPUSHBUTTON && c == def && (Style(c) & BS_TYPEMASK) == BS_PUSHBUTTON) {
      SendMessageW(c, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    }
  }
}

// The common way to move the focus for navigation: it selects the whole text of an edit-like
// control, remembers the control for a later WM_SETFOCUS and refreshes the default button. A null
// control is ignored, so callers can pass a failed search straight in.
void FocusItem(HWND dlg, HWND ctl) {
  if (!ctl) return;
  SetFocus(ctl);
  if (DlgCode(ctl) & DLGC_HASSETSEL) SendMessageW(ctl, EM_SETSEL, 0, -1);
  if (DialogState* s = DlgState(dlg)) s->lastFocus = ctl;
  UpdateDefaultButton(dlg);
}

HWND FirstTabStop(HWND dlg) {
  std::vector<HWND> items;
  CollectItems(dlg, &items);
  for (HWND c : items) {
    if (Usable(c) && (Style(c) & WS_TABSTOP)) return c;
  }
  return nullptr;
}

// The checked radio button of the group, else the control itself.
HWND CheckedInGroup(const std::vector<HWND>& items, HWND h) {
  if (!(DlgCode(h) & DLGC_RADIOBUTTON)) return h;
  for (HWND c : GroupOf(items, h)) {
    if ((DlgCode(c) & DLGC_RADIOBUTTON) && SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED && Usable(c)) return c;
  }
  return h;
}

// The control whose caption holds "&<ch>" (or the control after a static label that does).
HWND FindMnemonic(HWND dlg, char16_t ch) {
  // Folds ASCII letters alone; other characters must match exactly.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  ch = lower(ch);
  std::vector<HWND> items;
  CollectItems(dlg, &items);
  for (size_t i = 0; i < items.size(); ++i) {
    const std::u16string text = GetWindowString(items[i]);
    for (size_t k = 0; k + 1 < text.size(); ++k) {
      if (text[k] != u'&') continue;
      // A doubled ampersand is a literal one, so both are skipped. In "Save && E&xit" the first
      // pair is passed over and the mnemonic found is x.
      if (text[k + 1] == u'&') {
        ++k;
        continue;
      }
      // The first real mnemonic of a caption decides, so the rest of this caption is not searched.
      if (lower(text[k + 1]) != ch) break;
      HWND target = items[i];
      if (DlgCode(target) & DLGC_STATIC) {
        // A label names the next control that takes the focus.
        for (size_t j = i + 1; j < items.size(); ++j) {
          if (Usable(items[j]) && !(DlgCode(items[j]) & DLGC_STATIC)) return items[j];
        }
        return nullptr;
      }
      return Usable(target) ? target : nullptr;
    }
  }
  return nullptr;
}

// Sends the command to the dialog instead of clicking the button. A missing button still produces
// the command with a null control, so Esc reports IDCANCEL in a dialog without a Cancel button; a
// disabled one just beeps.
void PressButton(HWND dlg, int id) {
  HWND b = GetDlgItem(dlg, id);
  if (b && !IsWindowEnabled(b)) {
    MessageBeep(0);
    return;
  }
  SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(b));
}

// Pixels of a rectangle given in the font's dialog units.
RECT ToPixels(HFONT font, const RECT& du) {
  const SIZE b = GetFontDialogBaseUnits(font);
  auto sx = [&](LONG v) { return static_cast<LONG>(std::lround(v * b.cx / 4.0)); };
  auto sy = [&](LONG v) { return static_cast<LONG>(std::lround(v * b.cy / 8.0)); };
  return RECT{sx(du.left), sy(du.top), sx(du.right), sy(du.bottom)};
}

RECT GripRect(HWND dlg) {
  const RECT c = Client(dlg);
  return RECT{c.right - kGrip, c.bottom - kGrip, c.right, c.bottom};
}
// Child dialogs are excluded even with a thick frame, since their size belongs to the parent.
bool Resizable(HWND dlg) { return (Style(dlg) & WS_THICKFRAME) && !(Style(dlg) & WS_CHILD); }

// Seeds the limits with the template size and lets the dialog procedure change them through
// WM_GETMINMAXINFO. DefDlgProcW leaves the structure untouched, so without an answer the template
// size stands. The result is at least 1 by 1.
SIZE MinTrackSize(HWND dlg, DialogState* s) {
  MINMAXINFO mmi;
  mmi.ptMinTrackSize = POINT{s->minSize.cx, s->minSize.cy};
  mmi.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SendMessageW(dlg, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  return SIZE{std::max<LONG>(1, mmi.ptMinTrackSize.x), std::max<LONG>(1, mmi.ptMinTrackSize.y)};
}

LRESULT DialogClassProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefDlgProcW(h, message, wParam, lParam);
}

// What a dialog procedure's answer means for messages whose result is the answer itself.
bool ReturnsDirectly(UINT message) {
  switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_INITDIALOG: return true;
    default: return false;
  }
}

}  // namespace

LRESULT DefDlgProcW(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(h, DWLP_DLGPROC));
  // WM_NCDESTROY is kept out of this path because a nonzero answer would return early and leak the
  // state and its font; its own case below calls the procedure and ignores the answer.
  if (proc && message != WM_NCDESTROY) {
    // Cleared before the call so that a procedure which returns TRUE without setting a result
    // yields 0 and not the value left by an earlier message.
    SetWindowLongPtrW(h, DWLP_MSGRESULT, 0);
    const INT_PTR r = proc(h, message, wParam, lParam);
    if (r) return ReturnsDirectly(message) ? r : GetWindowLongPtrW(h, DWLP_MSGRESULT);
    if (message == WM_INITDIALOG) return 0;
  }
  // Fetched after the procedure has run, because the procedure may have changed the window
  // meanwhile.
  DialogState* s = DlgState(h);
  switch (message) {
    case WM_NCCREATE: {
      // The state exists from here on, but the dialog procedure is stored after CreateWindowExW
      // returns, so it does not see the creation messages.
      auto* st = new DialogState;
      SetWindowLongPtrW(h, kStateSlot, reinterpret_cast<LONG_PTR>(st));
      return DefWindowProcW(h, message, wParam, lParam);
    }
    case WM_NCDESTROY:
      if (proc) proc(h, message, wParam, lParam);
      if (s) {
        if (s->ownFont) DeleteObject(s->font);
        delete s;
        SetWindowLongPtrW(h, kStateSlot, 0);
      }
      return 0;
    case WM_ERASEBKGND: {
      RECT c = Client(h);
      // Goes through the dialog's own message path so that its procedure can supply the background
      // brush; a null answer selects the button face colour.
      auto brush = reinterpret_cast<HBRUSH>(SendMessageW(h, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(h)));
      if (brush) {
        FillRect(reinterpret_cast<HDC>(wParam), &c, brush);
      } else {
        theme::Fill(reinterpret_cast<HDC>(wParam), c, GetSysColor(COLOR_BTNFACE));
      }
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      if (Resizable(h)) theme::SizeGrip(dc, GripRect(h));
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SETFONT:
      if (s) {
        // The dialog's own font is released when another replaces it. Ownership then passes to the
        // sender, even if the same handle was set again.
        if (s->ownFont && s->font != reinterpret_cast<HFONT>(wParam)) DeleteObject(s->font);
        s->font = reinterpret_cast<HFONT>(wParam);
        s->ownFont = false;
      }
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s ? s->font : nullptr);
    case DM_GETDEFID: return s ? MAKELONG(static_cast<WORD>(s->defId), DC_HASDEFID) : 0;
    case DM_SETDEFID:
      if (s) {
        s->defId = static_cast<int>(wParam);
        UpdateDefaultButton(h);
      }
      return TRUE;
    case WM_NEXTDLGCTL: {
      HWND target = nullptr;
      // A nonzero low word of lParam means wParam is the control itself; otherwise wParam is a
      // direction, nonzero for backwards.
      if (LOWORD(lParam)) {
        target = reinterpret_cast<HWND>(wParam);
      } else {
        HWND focus = GetFocus();
        target = GetNextDlgTabItem(h, focus && IsChild(h, focus) ? focus : nullptr, wParam ? TRUE : FALSE);
      }
      FocusItem(h, target);
      return 0;
    }
    case WM_SETFOCUS: {
      HWND target = s && s->lastFocus && IsWindow(s->lastFocus) && Usable(s->lastFocus) ? s->lastFocus : FirstTabStop(h);
      if (target) FocusItem(h, target);
      return 0;
    }
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(h, IDCANCEL);
      // Closing is turned into a Cancel command, so the dialog procedure has one place to handle
      // both. It is posted and therefore runs after WM_CLOSE has returned. A disabled Cancel
      // button also blocks closing, while a missing one does not.
      if (!cancel || IsWindowEnabled(cancel)) PostMessageW(h, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return 0;
    }
    case WM_SETCURSOR:
      if (Resizable(h) && reinterpret_cast<HWND>(wParam) == h) {
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(h, &p);
        const RECT g = GripRect(h);
        if (PtInRect(&g, p)) {
          SetCursor(LoadCursorW(nullptr, IDC_SIZENWSE));
          return TRUE;
        }
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        return TRUE;
      }
      return DefWindowProcW(h, message, wParam, lParam);
    case WM_LBUTTONDOWN:
      if (s && Resizable(h)) {
        const RECT g = GripRect(h);
        if (PtInRect(&g, PointOf(lParam))) {
          s->resizing = true;
          GetCursorPos(&s->dragStart);
          RECT w;
          GetWindowRect(h, &w);
          s->startSize = SIZE{RectWidth(w), RectHeight(w)};
          SetCapture(h);
        }
      }
      return 0;
    case WM_MOUSEMOVE:
      // The capture test guards against moves that arrive after the mouse has gone to another
      // window.
      if (s && s->resizing && GetCapture() == h) {
        POINT p;
        GetCursorPos(&p);
        const SIZE min = MinTrackSize(h, s);
        // The size is computed from the start of the drag, not from the previous move, so clamping
        // does not accumulate an offset. From a width of 300, moving 40 right gives 340; moving
        // 100 left with a minimum of 250 gives 250.
        const int cx = std::max<int>(min.cx, s->startSize.cx + p.x - s->dragStart.x);
        const int cy = std::max<int>(min.cy, s->startSize.cy + p.y - s->dragStart.y);
        SetWindowPos(h, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_LBUTTONUP:
      if (s && s->resizing) {
        // Cleared before ReleaseCapture, which itself causes WM_CAPTURECHANGED.
        s->resizing = false;
        ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED:
      if (s) s->resizing = false;
      return 0;
    case WM_SIZE:
      // The grip sits in the corner, so the whole client area is repainted or the old grip would
      // remain where the corner used to be.
      if (Resizable(h)) InvalidateRect(h, nullptr, TRUE);
      return 0;
    // Answered here, not by DefWindowProcW, so the limits seeded by MinTrackSize survive.
    case WM_GETMINMAXINFO: return 0;
    default: return DefWindowProcW(h, message, wParam, lParam);
  }
}

void RegisterDialogClass() {
  WNDCLASSW wc;
  wc.style = CS_DBLCLKS | CS_SAVEBITS;
  wc.lpfnWndProc = DialogClassProc;
  wc.cbWndExtra = DLGWINDOWEXTRA;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = WC_DIALOGW;
  RegisterClassW(&wc);
}

// Builds the window hidden, then its controls, then sends WM_INITDIALOG, and shows it last, so the
// user does not see a half-built dialog. Returns null if the window cannot be created or is
// destroyed on the way.
HWND CreateDialogIndirectParamW(HINSTANCE instance, const DialogTemplate* t, HWND owner, DLGPROC proc, LPARAM param) {
  if (!t) return nullptr;
  InitCommonControls();
  // The dialog's font gives its units.
  HFONT font = nullptr;
  bool ownFont = false;
  if (t->pointSize > 0) {
    // Points become pixels at 96 per inch: 9 points give 12 and 8 points give 11 after rounding.
    // The negative height passed below asks for character height, not cell height.
    const int px = static_cast<int>(std::lround(t->pointSize * 96.0 / 72.0));
    font = CreateFontW(-px, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, t->fontFace.empty() ? u"MS Shell Dlg" : t->fontFace.c_str());
    ownFont = true;
  }
  const RECT px = ToPixels(font, t->rect);
  const bool child = (t->style & WS_CHILD) != 0;
  // Visibility is withheld until the controls exist and WM_INITDIALOG has run; the template's own
  // flag is consulted again at the end.
  DWORD style = t->style & ~WS_VISIBLE;
  int x = px.left;
  int y = px.top;
  if (!child && owner) {
    // A pop-up's position is relative to its owner's client area.
    POINT o{0, 0};
    ClientToScreen(owner, &o);
    x += o.x;
    y += o.y;
  }
  HWND h = CreateWindowExW(t->exStyle | (child ? WS_EX_CONTROLPARENT : 0), WC_DIALOGW, t->caption.c_str(), style, x, y,
                           RectWidth(px), RectHeight(px), owner, nullptr, instance, nullptr);
  if (!h) {
    if (ownFont) DeleteObject(font);
    return nullptr;
  }
  DialogState* s = DlgState(h);
  // From here the state owns the font, and WM_NCDESTROY frees it; before this point a failure has
  // to delete it by hand.
  s->font = font;
  s->ownFont = ownFont;
  s->minSize = SIZE{RectWidth(px), RectHeight(px)};
  SetWindowLongPtrW(h, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  // A template position of 0, 0 is treated as no position given, so such a dialog is centred just
  // like one with DS_CENTER.
  if (!child && ((t->style & DS_CENTER) || (t->rect.left == 0 && t->rect.top == 0))) CenterWindowOver(h, owner);
  for (const DialogItemTemplate& item : t->items) {
    const RECT r = ToPixels(font, item.rect);
    HWND c = CreateWindowExW(item.exStyle, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD, r.left,
                             r.top, RectWidth(r), RectHeight(r), h,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(item.id)), instance, nullptr);
    if (!c) continue;  // an unknown class leaves its place empty, as the platform does with DS_NOFAILCREATE
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(s->font), FALSE);
    // Messages sent while a control is set up can lead to the dialog's destruction, after which
    // the state pointer would be dangling.
    if (!IsWindow(h)) return nullptr;
  }
  // Default push buttons in the template set the default id.
  for (const DialogItemTemplate& item : t->items) {
    // The last default push button in the template wins. This must precede WM_INITDIALOG, so that
    // a DM_SETDEFID sent there is not overwritten.
    if (item.className == u"Button" && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) s->defId = item.id;
  }
  HWND first = FirstTabStop(h);
  // A nonzero answer asks for the default focus; zero means the procedure has placed the focus
  // itself.
  if (SendMessageW(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && IsWindow(h)) {
    // Searched again because WM_INITDIALOG may have hidden, disabled or added controls.
    first = FirstTabStop(h);
    if (first) FocusItem(h, first);
  }
  if (!IsWindow(h)) return nullptr;
  if (t->style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
  return h;
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  DialogTemplate t;
  if (!LoadDialogTemplate(instance, name, &t)) return nullptr;
  return CreateDialogIndirectParamW(instance, &t, owner, proc, param);
}

bool RunModalLoop(bool (*done)(void*), void* context, bool (*filter)(MSG*, void*)) {
  while (!done(context)) {
    MSG m;
    if (!GetMessageW(&m, nullptr, 0, 0)) {
      // The quit message has been taken from the queue, so it is posted again; otherwise the outer
      // loop would wait on without learning of it.
      PostQuitMessage(static_cast<int>(m.wParam));
      return false;
    }
    if (filter && filter(&m, context)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return true;
}

// Returns as soon as the queue is empty, unlike RunModalLoop, which waits. Handlers run inside
// this call, so the caller's work must tolerate being re-entered.
bool PumpWaitingMessages() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      return false;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return true;
}

namespace {
struct ModalContext {
  HWND dlg;
};
bool ModalDone(void* c) {
  HWND dlg = static_cast<ModalContext*>(c)->dlg;
  DialogState* s = IsWindow(dlg) ? DlgState(dlg) : nullptr;
  // A destroyed dialog counts as finished, so the loop also ends when a handler destroys the
  // window without calling EndDialog.
  return !s || s->ended;
}
bool ModalFilter(MSG* m, void* c) { return IsDialogMessageW(static_cast<ModalContext*>(c)->dlg, m) != FALSE; }
}  // namespace

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const DialogTemplate* t, HWND owner, DLGPROC proc, LPARAM param) {
  if (!t) return -1;
  // The owner is the top-level window of the one given.
  if (owner) owner = GetAncestor(owner, GA_ROOT);
  // Recorded beforehand so that an owner which was already disabled, for example by an outer modal
  // dialog, is not enabled when this one closes.
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  HWND dlg = CreateDialogIndirectParamW(instance, t, owner, proc, param);
  if (!dlg) return -1;
  DialogState* s = DlgState(dlg);
  // EndDialog may already have been called in WM_INITDIALOG; then the loop is skipped and the
  // stored result returned.
  if (!s->ended) {
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    ShowWindow(dlg, SW_SHOW);
    SetActiveWindow(dlg);
    if (!GetFocus() || !IsChild(dlg, GetFocus())) FocusItem(dlg, FirstTabStop(dlg));
    ModalContext context{dlg};
    RunModalLoop(ModalDone, &context, ModalFilter);
  }
  // Stays -1 if the dialog was destroyed during the loop, since its stored result went with it. If
  // WM_QUIT ended the loop, the stored result is used, which is 0 unless EndDialog set another.
  INT_PTR result = -1;
  if (IsWindow(dlg)) {
    result = DlgState(dlg)->result;
    // The owner is enabled before the dialog is destroyed, because a disabled window cannot take
    // the activation and it could pass to another application.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    DestroyWindow(dlg);
  } else if (ownerWasEnabled) {
    EnableWindow(owner, TRUE);
  }
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  return result;
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND owner, DLGPROC proc, LPARAM param) {
  DialogTemplate t;
  if (!LoadDialogTemplate(instance, name, &t)) return -1;
  return DialogBoxIndirectParamW(instance, &t, owner, proc, param);
}

// Marks the dialog as ended and hides it but does not destroy it; DialogBoxIndirectParamW does
// that once its loop has seen the flag. A modeless dialog therefore stays hidden until its owner
// calls DestroyWindow. A second call replaces the result.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  DialogState* s = IsWindow(dialog) ? DlgState(dialog) : nullptr;
  if (!s) return FALSE;
  s->ended = true;
  s->result = result;
  ShowWindow(dialog, SW_HIDE);
  // A modal loop waiting in GetMessage wakes.
  PostMessageW(dialog, WM_NULL, 0, 0);
  return TRUE;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> items;
  CollectItems(dialog, &items);
  if (items.empty()) return nullptr;
  const auto n = static_cast<ptrdiff_t>(items.size());
  auto it = std::find(items.begin(), items.end(), control);
  // Without a current control the search starts just outside the list: with five items, forwards
  // starts at 4 so the first step reaches 0, and backwards starts at 0 so the first step reaches
  // 4.
  ptrdiff_t start = it == items.end() ? (previous ? 0 : n - 1) : it - items.begin();
  // The group of the current control counts as one stop.
  const std::vector<HWND> group = it == items.end() ? std::vector<HWND>{} : GroupOf(items, control);
  for (ptrdiff_t k = 1; k <= n; ++k) {
    // The second addition of n is needed because % keeps the sign in C++: from 0 back by one among
    // five, -1 % 5 is -1 and becomes 4.
    const ptrdiff_t i = ((start + (previous ? -k : k)) % n + n) % n;
    HWND c = items[static_cast<size_t>(i)];
    if (!Usable(c) || !(Style(c) & WS_TABSTOP)) continue;
    // Other radio buttons of the same group are passed over, so Tab leaves the group while the
    // arrows move inside it. Other kinds of control in the group remain separate stops.
    if (c != control && std::find(group.begin(), group.end(), c) != group.end() && (DlgCode(c) & DLGC_RADIOBUTTON)) continue;
    return CheckedInGroup(items, c);
  }
  return control;
}

// Steps through the control's group and wraps at its ends, skipping labels and unusable items. A
// control that is not in the dialog's list is returned as it is.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> items;
  CollectItems(dialog, &items);
  std::vector<HWND> group = GroupOf(items, control);
  if (group.empty()) return control;
  const auto n = static_cast<ptrdiff_t>(group.size());
  const ptrdiff_t at = std::find(group.begin(), group.end(), control) - group.begin();
  for (ptrdiff_t k = 1; k <= n; ++k) {
    HWND c = group[static_cast<size_t>(((at + (previous ? -k : k)) % n + n) % n)];
    if (Usable(c) && !(DlgCode(c) & DLGC_STATIC)) return c;
  }
  return control;
}

BOOL IsDialogMessageW(HWND dlg, MSG* m) {
  if (!m || !dlg || !IsWindow(dlg) || !m->hwnd) return FALSE;
  // Tested against the dialog as passed, before the walk below may widen it to an outer dialog.
  if (m->hwnd != dlg && !IsChild(dlg, m->hwnd)) return FALSE;
  // A dialog inside another (a property page in its sheet) is part of the outer one's keyboard
  // interface: Enter presses the outer dialog's default button, Tab walks all their controls.
  for (HWND inner = dlg; (Style(inner) & WS_CHILD) && (ExStyle(inner) & WS_EX_CONTROLPARENT);) {
    inner = GetParent(inner);
    if (!inner) break;
    if (DlgState(inner)) dlg = inner;
  }
  DialogState* s = DlgState(dlg);
  bool handled = false;
  HWND focus = GetFocus();
  // A focus outside the dialog counts as none, and a focus on the dialog window itself is not a
  // control; in both cases no control's key wishes apply.
  if (focus && focus != dlg && !IsChild(dlg, focus)) focus = nullptr;
  const bool control = focus && focus != dlg;
  if (m->message == WM_KEYDOWN) {
    // The control's wishes come first: DLGC_WANTALLKEYS disables the whole switch, and the tab and
    // arrow flags keep just those keys for the control.
    const LRESULT code = control ? DlgCode(focus, m) : 0;
    if (!(code & DLGC_WANTALLKEYS)) {
      switch (m->wParam) {
        case VK_TAB:
          if (!(code & DLGC_WANTTAB) && !KeyHeld(VK_CONTROL)) {
            FocusItem(dlg, GetNextDlgTabItem(dlg, control ? focus : nullptr, KeyHeld(VK_SHIFT) ? TRUE : FALSE));
            handled = true;
          }
          break;
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
          if (control && !(code & DLGC_WANTARROWS)) {
            const bool back = m->wParam == VK_LEFT || m->wParam == VK_UP;
            HWND next = GetNextDlgGroupItem(dlg, focus, back ? TRUE : FALSE);
            if (next && next != focus) {
              FocusItem(dlg, next);
              // An automatic radio button is chosen by moving to it.
              if ((DlgCode(next) & DLGC_RADIOBUTTON) && (Style(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
                SendMessageW(next, BM_CLICK, 0, 0);
              }
            }
            handled = true;
          }
          break;
        case VK_RETURN: {
          int id = s ? s->defId : IDOK;
          // A focused push button takes precedence over the default id, matching the look
          // UpdateDefaultButton gives it.
          if (control && IsPushButton(focus)) id = GetDlgCtrlID(focus);
          PressButton(dlg, id);
          handled = true;
          break;
        }
        case VK_ESCAPE:
          PressButton(dlg, IDCANCEL);
          handled = true;
          break;
        default: break;
      }
    }
  } else if (m->message == WM_CHAR) {
    const LRESULT code = control ? DlgCode(focus, m) : 0;
    const auto ch = static_cast<char16_t>(m->wParam);
    if (ch == u'\t' || ch == u'\r' || ch == 27) {
      // Swallows the characters belonging to the navigation keys, which the control would
      // otherwise receive as text; a control that asked for the key still gets its character.
      handled = !(code & DLGC_WANTALLKEYS) && !((code & DLGC_WANTTAB) && ch == u'\t');
    } else if (!(code & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) && ch > u' ') {
      if (HWND target = FindMnemonic(dlg, ch)) {
        FocusItem(dlg, target);
        if (DlgCode(target) & DLGC_BUTTON) SendMessageW(target, BM_CLICK, 0, 0);
      }
      handled = true;
    }
  } else if (m->message == WM_SYSCHAR) {
    if (HWND target = FindMnemonic(dlg, static_cast<char16_t>(m->wParam))) {
      FocusItem(dlg, target);
      if (DlgCode(target) & DLGC_BUTTON) SendMessageW(target, BM_CLICK, 0, 0);
      handled = true;
    }
  }
  if (!handled) {
    TranslateMessage(m);
    DispatchMessageW(m);
  }
  // The handlers above may have destroyed the dialog. If it is alive, this catches focus changes
  // made outside FocusItem, such as a mouse click, and brings the default button up to date.
  if (IsWindow(dlg)) {
    if (DialogState* st = DlgState(dlg)) {
      HWND now = GetFocus();
      if (now && IsChild(dlg, now) && now != st->lastFocus) {
        st->lastFocus = now;
        UpdateDefaultButton(dlg);
      }
    }
  }
  return TRUE;
}

// ---- items ----

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SendMessageW(c, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND c = GetDlgItem(dialog, id);
  return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) {
    // Leaves an empty string when the control is missing, so the caller does not read an
    // uninitialised buffer.
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(c, buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The same bits read two ways: 0xFFFFFFFF is written as "-1" when signed and as "4294967295"
  // when not.
  const std::string s = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  return SetDlgItemTextW(dialog, id, Utf8ToWide(s).c_str());
}

// Accepts spaces, an optional sign when signed, digits, and spaces again; anything else fails.
// Failure returns 0, which is also a valid value, so translated is what tells them apart.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  if (translated) *translated = FALSE;
  HWND c = GetDlgItem(dialog, id);
  if (!c) return 0;
  const std::u16string text = GetWindowString(c);
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (isSigned && i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i >= text.size() || text[i] < u'0' || text[i] > u'9') return 0;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(text[i] - u'0');
    // The signed limit is one above the largest positive value so that "-2147483648" passes; the
    // later check rejects "2147483648" without the minus. Testing after each digit also keeps v
    // far from overflowing 64 bits.
    if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;  // out of range: not translated
  }
  while (i < text.size() && text[i] == u' ') ++i;
  if (i != text.size()) return 0;
  if (isSigned && !negative && v > 0x7FFFFFFFull) return 0;
  if (translated) *translated = TRUE;
  // Negated in 64 bits, where even 2147483648 has a valid negative, then cut to 32: "-5" gives
  // 0xFFFFFFFB.
  return negative ? static_cast<UINT>(-static_cast<int64_t>(v)) : static_cast<UINT>(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  SendMessageW(c, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  // A missing control gives 0, the same as an unchecked one.
  return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

// Treats the ids from first to last as one group and skips gaps. A check id outside the range
// clears the whole group.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  for (int id = first; id <= last; ++id) {
    if (HWND c = GetDlgItem(dialog, id)) SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return TRUE;
}

// ---- binary extended templates ----

bool ParseDialogTemplateEx(const void* data, size_t size, DialogTemplate* out) {
  const auto* b = static_cast<const unsigned char*>(data);
  size_t pos = 0;
  auto word = [&](WORD* v) {
    if (pos + 2 > size) return false;
    *v = static_cast<WORD>(b[pos] | (b[pos + 1] << 8));
    pos += 2;
    return true;
  };
  auto dword = [&](DWORD* v) {
    WORD lo = 0;
    WORD hi = 0;
    if (!word(&lo) || !word(&hi)) return false;
    *v = MAKELONG(lo, hi);
    return true;
  };
  auto shortv = [&](LONG* v) {
    WORD w = 0;
    if (!word(&w)) return false;
    *v = static_cast<int16_t>(w);
    return true;
  };
  auto text = [&](std::u16string* s) {
    s->clear();
    for (;;) {
      WORD c = 0;
      if (!word(&c)) return false;
      if (c == 0) return true;
      s->push_back(static_cast<char16_t>(c));
    }
  };
  // A name or an ordinal (0xFFFF then the number).
  auto sz_or_ord = [&](std::u16string* s, WORD* ordinal) {
    WORD first = 0;
    // Peeks at the first word without advancing, because for a string that word is already its
    // first character, or its terminator when empty.
    if (pos + 2 > size) return false;
    first = static_cast<WORD>(b[pos] | (b[pos + 1] << 8));
    if (first == 0xFFFF) {
      pos += 2;
      return word(ordinal);
    }
    *ordinal = 0;
    return text(s);
  };
  // Rounds up relative to the start of the data, not to the memory address: 30 becomes 32 and 32
  // stays. The position may pass the end here; the next read then fails its bounds check.
  auto align = [&](size_t to) { pos = (pos + to - 1) / to * to; };
  WORD version = 0;
  WORD signature = 0;
  if (!word(&version) || !word(&signature) || version != 1 || signature != 0xFFFF) return false;
  DialogTemplate d;
  DWORD help = 0;
  WORD count = 0;
  LONG x = 0, y = 0, cx = 0, cy = 0;
  if (!dword(&help) || !dword(&d.exStyle) || !dword(&d.style) || !word(&count) || !shortv(&x) || !shortv(&y) ||
      !shortv(&cx) || !shortv(&cy)) {
    return false;
  }
  // The template stores width and height, while the rectangle holds edges: x 10 with cx 50 gives a
  // right edge of 60.
  d.rect = RECT{x, y, x + cx, y + cy};
  std::u16string menu;
  std::u16string cls;
  WORD ord = 0;
  if (!sz_or_ord(&menu, &ord) || !sz_or_ord(&cls, &ord) || !text(&d.caption)) return false;
  // The font fields are present in the data when one of these styles is set, so reading them
  // otherwise would shift the items that follow.
  if (d.style & (DS_SETFONT | DS_FIXEDSYS)) {
    WORD pt = 0;
    WORD weight = 0;
    if (!word(&pt) || !word(&weight) || pos + 2 > size) return false;
    pos += 2;  // italic, charset
    if (!text(&d.fontFace)) return false;
    d.pointSize = pt;
  }
  for (WORD i = 0; i < count; ++i) {
    align(4);
    DialogItemTemplate item;
    DWORD itemHelp = 0;
    DWORD id = 0;
    if (!dword(&itemHelp) || !dword(&item.exStyle) || !dword(&item.style) || !shortv(&x) || !shortv(&y) ||
        !shortv(&cx) || !shortv(&cy) || !dword(&id)) {
      return false;
    }
    item.id = static_cast<int>(id);
    item.rect = RECT{x, y, x + cx, y + cy};
    WORD classOrd = 0;
    if (!sz_or_ord(&item.className, &classOrd)) return false;
    // Zero means the class was given by name and is already in className; the others are the
    // predefined control ordinals. An unknown ordinal rejects the whole template.
    switch (classOrd) {
      case 0: break;
      case 0x80: item.className = u"Button"; break;
      case 0x81: item.className = u"Edit"; break;
      case 0x82: item.className = u"Static"; break;
      case 0x83: item.className = u"ListBox"; break;
      case 0x84: item.className = u"ScrollBar"; break;
      case 0x85: item.className = u"ComboBox"; break;
      default: return false;
    }
    WORD textOrd = 0;
    if (!sz_or_ord(&item.text, &textOrd)) return false;
    WORD extra = 0;
    if (!word(&extra) || pos + extra > size) return false;
    // Creation data is skipped, not kept, but its length must be honoured for the next item to be
    // found.
    pos += extra;
    d.items.push_back(std::move(item));
  }
  *out = std::move(d);
  return true;
}

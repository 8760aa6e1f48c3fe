// User-interface thread.
#include "controls/RvxMsgBoxDialog.h"

#include <algorithm>
#include <cstring>

#include "platform/PlatformText.h"
#include "platform/window/Dialog.h"
#include "platform/window/Menus.h"
#include "platform/window/RichText.h"

namespace {

// Shows a message as a modal dialog that is built in memory and sized to its text.
// ShowRvxMessageBox fills a CRvxMsgBox on the stack and calls DoModal; WM_INITDIALOG then runs
// OnInitDialog, which creates and measures the text, creates the buttons and calls Layout. The
// measured size comes back through DialogProc, which stores it in textSize_ while CreateText is
// still running. A button, Enter, Esc or the close box ends the dialog with an id, which DoModal
// returns.
void (*gShownHook)(CRvxMsgBox*) = nullptr;

// a * b / c rounded to the nearest integer.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const long long p = static_cast<long long>(a) * b;
  // Half the divisor is added away from zero before the truncating division: 7 * 1500 / 1000 =
  // 10.5 gives 11, and -10.5 gives -11. c must be positive.
  return static_cast<int>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}
// Shared by the text and the icon; DialogProc ignores commands with this id, so no button may use
// it.
constexpr int kTextId = 0xFFFF;

// Reading position in a string it does not own; the string must outlive the streaming call.
struct StreamCursor {
  const std::string* bytes;
  size_t at = 0;
};

// Hands over the whole text, as much as the display asks for in each call.
DWORD StreamCallback(DWORD_PTR cookie, BYTE* buffer, LONG size, LONG* done) {
  auto* cursor = reinterpret_cast<StreamCursor*>(cookie);
  // Never more than what is left. At the end n is 0, and a count of 0 tells the control that the
  // text is complete.
  const size_t n = std::min(static_cast<size_t>(std::max<LONG>(size, 0)), cursor->bytes->size() - cursor->at);
  std::memcpy(buffer, cursor->bytes->data() + cursor->at, n);
  cursor->at += n;
  *done = static_cast<LONG>(n);
  return 0;
}

// The display control: the text can be neither clicked into nor selected.
LRESULT RtfDisplayProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK) return 0;
  // The control's own procedure, stored as a window property by CreateText; until the property is
  // set, messages get default handling.
  const auto base = reinterpret_cast<WNDPROC>(GetPropW(h, u"CalderRtfBase"));
  return base ? CallWindowProcW(base, h, m, w, l) : DefWindowProcW(h, m, w, l);
}

}  // namespace

std::string RtfStreamBytes(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    unsigned char b = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (calder::platform::WideToCp1252(c, b)) {
      out += static_cast<char>(b);
    } else {
      out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
    }
  }
  return out;
}

CRvxMsgBox::CRvxMsgBox(HWND parent) : parent_(parent), title_(u"Calder Nova") {}

CRvxMsgBox::~CRvxMsgBox() {
  // DoModal clears hwnd_ when it returns, so this acts only on a window that still exists.
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

void CRvxMsgBox::SetShownHook(void (*hook)(CRvxMsgBox*)) { gShownHook = hook; }

void CRvxMsgBox::SetText(const std::u16string& text) {
  message_ = text;
  rich_ = text.rfind(u"{\\rtf", 0) == 0;
}

void CRvxMsgBox::AddButton(const std::u16string& label, int id, bool isDefault, bool isCancel) {
  buttons_.push_back({id, label});
  // With several flagged buttons the last one added wins; -1 stands for none.
  if (isDefault) defaultId_ = id;
  if (isCancel) cancelId_ = id;
}

void CRvxMsgBox::AddButtonFromResource(int stringId, int id, bool isDefault, bool isCancel) {
  // With -1 the button's id is also the string id of its label, as the button words of RvxMessage
  // have it.
  const UINT sid = static_cast<UINT>(stringId == -1 ? id : stringId);
  AddButton(LoadProgramString(sid), id, isDefault, isCancel);
}

void CRvxMsgBox::SetIcon(HICON icon) {
  iconHandle_ = icon;
  // Layout reserves this size; without an icon it is zero and the text starts at the left margin.
  iconSize_ = icon ? SIZE{32, 32} : SIZE{0, 0};
}

void CRvxMsgBox::SetStandardIcon(int systemIconId) {
  SetIcon(systemIconId ? LoadIconW(nullptr, static_cast<uintptr_t>(systemIconId)) : nullptr);
  // beep_ is handed to MessageBeep in DoModal, so the sound follows the icon; 0 is the standard
  // beep.
  switch (systemIconId) {
    case kIconError: beep_ = 16; break;
    case kIconQuestion: beep_ = 32; break;
    case kIconWarning: beep_ = 48; break;
    case kIconInformation: beep_ = 64; break;
    default: beep_ = 0; break;
  }
}

bool CRvxMsgBox::IsButtonId(int id) const {
  return std::any_of(buttons_.begin(), buttons_.end(), [id](const BUTTON_DATA& b) { return b.id == id; });
}

// The size and caption in the template are provisional: OnInitDialog sets the title and Layout the
// size. The font matters, because dialog units are derived from it.
INT_PTR CRvxMsgBox::DoModal() {
  DialogTemplate t;
  t.exStyle = WS_EX_APPWINDOW;
  t.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
  t.rect = RECT{0, 0, 185, 92};
  t.caption = u".";
  t.fontFace = u"MS Sans Serif";
  t.pointSize = 8;
  if (beep_ != -1) MessageBeep(static_cast<UINT>(beep_));
  const INT_PTR result =
      DialogBoxIndirectParamW(nullptr, &t, parent_, &CRvxMsgBox::DialogProc, reinterpret_cast<LPARAM>(this));
  // The window is gone once the modal call returns, so the handle must not be used again.
  hwnd_ = nullptr;
  if (parent_ && IsWindow(parent_)) UpdateWindow(parent_);
  return result;
}

void CRvxMsgBox::CreateText() {
  text_ = CreateWindowExW(0, RICHEDIT_CLASSW, u"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 1, 1, hwnd_,
                          reinterpret_cast<HMENU>(static_cast<uintptr_t>(kTextId)), nullptr, nullptr);
  // The new procedure finds the old one through the property set next, so the two steps belong
  // together.
  const auto base = SetWindowLongPtrW(text_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RtfDisplayProc));
  SetPropW(text_, u"CalderRtfBase", reinterpret_cast<HANDLE>(base));
  SendMessageW(text_, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
  SendMessageW(text_, WM_SETFONT, static_cast<WPARAM>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)), FALSE);
  if (rich_) {
    // bytes and cursor may be locals because EM_STREAMIN calls StreamCallback until it is done,
    // before SendMessageW returns.
    const std::string bytes = RtfStreamBytes(message_);
    StreamCursor cursor{&bytes};
    EDITSTREAM stream;
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&cursor);
    stream.pfnCallback = &StreamCallback;
    SendMessageW(text_, EM_STREAMIN, SF_RTF, reinterpret_cast<LPARAM>(&stream));
  } else {
    SetWindowTextW(text_, message_.c_str());
  }
  // Needed before the search: only with this mask does EM_REQUESTRESIZE send the parent the
  // EN_REQUESTRESIZE that updates textSize_.
  SendMessageW(text_, EM_SETEVENTMASK, 0, ENM_REQUESTRESIZE);
  // The narrowest width that needs no more lines than about half the screen's width.
  int lo = 0;
  int hi = GetSystemMetrics(SM_CXFULLSCREEN);
  int reference = 0;
  // Binary search over the width. With a screen width of 1920 the first probe is 960 and its
  // height becomes the reference; a taller result moves lo up, any other moves hi down. Each probe
  // overwrites textSize_, and Layout uses what the last one left.
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    MoveWindow(text_, 0, 0, mid, 1, FALSE);
    RECT r{0, 0, mid, 1};
    SendMessageW(text_, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&r));
    SendMessageW(text_, EM_REQUESTRESIZE, 0, 0);
    if (reference == 0) reference = textSize_.cy;
    if (textSize_.cy > reference) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
}

BOOL CRvxMsgBox::OnInitDialog() {
  SetWindowTextW(hwnd_, title_.c_str());
  // Mapping 1000 units at once keeps the fraction of a pixel per unit; later each measure is
  // scaled with MulDiv(m, scale, 1000) and rounded once.
  RECT units{0, 0, 1000, 1000};
  MapDialogRect(hwnd_, &units);
  scale_ = SIZE{RectWidth(units), RectHeight(units)};
  CreateText();
  if (iconHandle_) {
    icon_ = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE | WS_DISABLED | SS_ICON, 0, 0, 1, 1, hwnd_,
                            reinterpret_cast<HMENU>(static_cast<uintptr_t>(kTextId)), nullptr, nullptr);
    SendMessageW(icon_, STM_SETICON, reinterpret_cast<WPARAM>(iconHandle_), 0);
  }
  const auto font = reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0));
  HDC dc = GetDC(hwnd_);
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  // All buttons share one size: the widest and tallest label, but at least the minimum width. The
  // padding is added after the loop, once for each side.
  buttonSize_ = SIZE{MulDiv(kMinLabelWidth, scale_.cx, 1000), 0};
  for (const BUTTON_DATA& b : buttons_) {
    SIZE extent{};
    GetTextExtentPoint32W(dc, b.label.c_str(), static_cast<int>(b.label.size()), &extent);
    buttonSize_.cx = std::max(buttonSize_.cx, extent.cx);
    buttonSize_.cy = std::max(buttonSize_.cy, extent.cy);
    HWND w = CreateWindowExW(0, WC_BUTTONW, b.label.c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0,
                             1, 1, hwnd_, reinterpret_cast<HMENU>(static_cast<uintptr_t>(b.id & 0xFFFF)), nullptr,
                             nullptr);
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    buttonWindows_.push_back(w);
  }
  // The old font goes back into the device context before it is released.
  SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  buttonSize_.cx += 2 * MulDiv(kButtonPadX, scale_.cx, 1000);
  buttonSize_.cy += 2 * MulDiv(kButtonPadY, scale_.cy, 1000);
  // Needs textSize_ from CreateText and the final buttonSize_, so it comes after both.
  Layout();
  // Without a cancel button WM_CLOSE does nothing, so the close command is greyed as well.
  if (cancelId_ == -1) EnableMenuItem(GetSystemMenu(hwnd_, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  SetWindowLongW(hwnd_, GWL_EXSTYLE, GetWindowLongW(hwnd_, GWL_EXSTYLE) & ~static_cast<LONG>(WS_EX_APPWINDOW));
  if (defaultId_ != -1) {
    if (HWND d = GetDlgItem(hwnd_, defaultId_ & 0xFFFF)) SendMessageW(hwnd_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(d), TRUE);
    SendMessageW(hwnd_, DM_SETDEFID, static_cast<WPARAM>(defaultId_), 0);
    // FALSE keeps the focus just given to the default button; TRUE below lets the dialog manager
    // choose the first control.
    return FALSE;
  }
  return TRUE;
}

void CRvxMsgBox::Layout() {
  const auto px = [this](int m) { return MulDiv(m, scale_.cx, 1000); };
  const auto py = [this](int m) { return MulDiv(m, scale_.cy, 1000); };
  const int left = px(kLeftMargin), right = px(kRightMargin), top = py(kTopMargin), bottom = py(kBottomMargin);
  int textX = left;
  int blockWidth = textSize_.cx;
  int blockHeight = textSize_.cy;
  if (iconHandle_) {
    textX += iconSize_.cx + px(kIconGap);
    blockWidth += iconSize_.cx + px(kIconGap);
    blockHeight = std::max(textSize_.cy, static_cast<LONG>(iconSize_.cy));
  }
  const int n = static_cast<int>(buttons_.size());
  // n buttons have n - 1 gaps: two of 80 pixels with a gap of 6 take 166.
  const int buttonsWidth = n > 0 ? n * buttonSize_.cx + (n - 1) * px(kButtonGap) : 0;
  const int W = std::max(blockWidth, buttonsWidth) + left + right;
  const int H = blockHeight + py(kTextGap) + buttonSize_.cy + bottom + top;
  // W and H are client sizes; the frame and caption are added here. Centering follows the resize
  // because it depends on the final size.
  RECT window{0, 0, W, H};
  AdjustWindowRectEx(&window, static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(hwnd_, GWL_EXSTYLE)));
  SetWindowPos(hwnd_, nullptr, 0, 0, RectWidth(window), RectHeight(window), SWP_NOMOVE | SWP_NOZORDER);
  CenterWindowOver(hwnd_, nullptr);
  if (icon_) MoveWindow(icon_, left, top, iconSize_.cx, iconSize_.cy, FALSE);
  const int textWidth = textSize_.cx + 2;
  // Centers the text between textX and the right margin: with W 400, right 10, textX 60 and width
  // 200, x is 125, the middle of 60..390.
  MoveWindow(text_, (W - textWidth - right + textX) / 2, top, textWidth, textSize_.cy, FALSE);
  RECT r{0, 0, textWidth, textSize_.cy};
  SendMessageW(text_, EM_SETRECT, 0, reinterpret_cast<LPARAM>(&r));
  int x = (W - buttonsWidth) / 2;
  const int y = H - buttonSize_.cy - bottom;
  for (HWND b : buttonWindows_) {
    MoveWindow(b, x, y, buttonSize_.cx, buttonSize_.cy, FALSE);
    x += buttonSize_.cx + px(kButtonGap);
  }
}

INT_PTR CRvxMsgBox::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the object, and some messages arrive before that; hence
  // the tests of box below.
  auto* box = reinterpret_cast<CRvxMsgBox*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      box = reinterpret_cast<CRvxMsgBox*>(lParam);
      SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
      // Must be set before OnInitDialog, which creates the child windows under hwnd_.
      box->hwnd_ = hwnd;
      const BOOL r = box->OnInitDialog();
      // Posted rather than called, so the hook runs from the message loop after initialization has
      // finished.
      if (gShownHook) PostMessageW(hwnd, WM_APP + 0x26, 0, 0);
      return r;
    }
    case WM_APP + 0x26:
      if (box && gShownHook) gShownHook(box);
      return TRUE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (box && header && header->code == EN_REQUESTRESIZE) {
        const auto* request = reinterpret_cast<const REQRESIZE*>(lParam);
        box->textSize_ = SIZE{RectWidth(request->rc), RectHeight(request->rc)};
        // A dialog procedure returns the result of a notification through this slot; TRUE only
        // says that it was handled.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
        return TRUE;
      }
      return FALSE;
    }
    case WM_COMMAND: {
      if (!box) return FALSE;
      const int id = LOWORD(wParam);
      if (HIWORD(wParam) != 0 || id == kTextId) return FALSE;
      // Tested first, so a button whose own id is IDOK or IDCANCEL ends the box with that id.
      if (box->IsButtonId(id)) {
        EndDialog(hwnd, id);
      } else if (id == IDOK) {  // Enter with no button focused and no default
        // With no default button this ends the box with -1, the answer for no button.
        EndDialog(hwnd, box->defaultId_);
      } else if (id == IDCANCEL) {  // Esc
        if (box->cancelId_ != -1) EndDialog(hwnd, box->cancelId_);
      }
      return TRUE;
    }
    case WM_CLOSE:
      if (box && box->cancelId_ != -1) EndDialog(hwnd, box->cancelId_);
      return TRUE;
    case WM_DESTROY:
      GetSystemMenu(hwnd, TRUE);  // the system menu goes with the box
      return FALSE;
    default:
      return FALSE;
  }
}

int ShowRvxMessageBox(const RvxMessage& message) {
  HWND owner = GetActiveWindow();
  // Takes the popup last active under the root window, so the box is owned by an open dialog
  // rather than by the window behind it.
  if (owner) owner = GetLastActivePopup(GetAncestor(owner, GA_ROOT));
  CRvxMsgBox box(owner);
  box.SetText(message.text);
  if (message.iconResource != 0) {
    // Must come before SetIcon, because SetStandardIcon(0) also clears the icon.
    box.SetStandardIcon(0);  // a resource icon beeps plainly
    box.SetIcon(LoadIconW(GetMessageModule(), static_cast<uintptr_t>(message.iconResource)));
  } else {
    box.SetStandardIcon(message.systemIcon);
  }
  for (uint32_t word : message.buttons)
    box.AddButtonFromResource(-1, static_cast<int>(word & 0xFFFF), (word & kButtonDefault) != 0,
                              (word & kButtonIsCancel) != 0);
  return static_cast<int>(box.DoModal());
}

// Until this is called, RvxMsgBox gives its answer without showing a window.
void UseRvxMessageBoxDialog() { SetRvxMessagePresenter(&ShowRvxMessageBox); }

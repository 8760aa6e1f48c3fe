// The button, static and edit controls: notifications and values for scripted input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/Controls.h"
#include "platform/window/Dialog.h"

namespace {

// Scripted mouse and keyboard input drives real button, static and edit controls, and the tests
// check their values and the notifications they send. A control reports to its parent by
// WM_COMMAND; ParentProc appends the report to the vector behind gNotes, which the fixture owns
// and Codes filters by control id. Injected input waits in the queue, so Click, Type and Key end
// with Pump, which dispatches it before the test looks at results. Messages sent with SendMessageW
// need no pumping.
struct Note {
  int id;
  WORD code;
};
// A window procedure has no access to the fixture, so the list is reached through this pointer.
// SetUp sets it before the parent exists, and TearDown clears it after the parent is destroyed, so
// late notifications still find a live vector.
std::vector<Note>* gNotes = nullptr;

LRESULT ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // For a control, LPARAM is its window handle; menu and accelerator commands carry zero there and
  // are skipped. The low word of WPARAM is the control id, the high word the notification code.
  if (m == WM_COMMAND && gNotes && l) gNotes->push_back({LOWORD(w), HIWORD(w)});
  return DefWindowProcW(h, m, w, l);
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Takes client coordinates of h, but injected mouse points are screen coordinates, hence the
// conversion.
void Click(HWND h, int x = 5, int y = 5) {
  POINT p{x, y};
  ClientToScreen(h, &p);
  InjectMouseInput(WM_LBUTTONDOWN, p);
  InjectMouseInput(WM_LBUTTONUP, p);
  Pump();
}

void Type(const std::u16string& text) {
  for (char16_t c : text) {
    // Letter keys have the code of the capital letter: 'a' (97) becomes 65. Capitals and digits
    // already equal their key code and pass unchanged.
    const int vk = c >= u'a' && c <= u'z' ? c - 32 : c;
    InjectKeyInput(vk, true, c);
    InjectKeyInput(vk, false);
  }
  Pump();
}

void Key(int vk, bool ctrl = false, bool shift = false) {
  // The modifiers go down before the key and come up after it. One left down would still count as
  // held for the next key.
  if (ctrl) InjectKeyInput(VK_CONTROL, true);
  if (shift) InjectKeyInput(VK_SHIFT, true);
  // Backspace and Return carry a character; other keys pass 0, so Ctrl+A, for example, arrives as
  // a key without text.
  InjectKeyInput(vk, true, vk == VK_BACK ? u'\b' : vk == VK_RETURN ? u'\r' : 0);
  InjectKeyInput(vk, false);
  if (shift) InjectKeyInput(VK_SHIFT, false);
  if (ctrl) InjectKeyInput(VK_CONTROL, false);
  Pump();
}

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    gNotes = &notes;
    WNDCLASSW wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"ControlsTestParent";
    RegisterClassW(&wc);
    top = CreateWindowExW(0, u"ControlsTestParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                          nullptr, nullptr);
  }
  void TearDown() override {
    DestroyWindow(top);
    UnregisterClassW(u"ControlsTestParent", nullptr);
    gNotes = nullptr;
  }
  // The rectangle holds edges in the parent's client area, so the default is 140 wide and 24 high.
  // For a child window the menu argument carries the control id, which is why an int is cast to
  // HMENU.
  HWND Make(const char16_t* cls, const char16_t* text, DWORD style, int id, RECT r = RECT{10, 10, 150, 34}) {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, RectWidth(r), RectHeight(r), top,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  std::vector<WORD> Codes(int id) const {
    std::vector<WORD> out;
    for (const Note& n : notes) {
      if (n.id == id) out.push_back(n.code);
    }
    return out;
  }
  std::vector<Note> notes;
  HWND top = nullptr;
};

TEST_F(Controls, ButtonsClickToggleAndNotify) {
  struct Case {
    DWORD style;
    int clicks;
    WPARAM check;
  };
  // A three-state button goes unchecked, checked, indeterminate and back, so two clicks end at
  // indeterminate and three at unchecked.
  const Case cases[] = {
      {BS_PUSHBUTTON, 2, BST_UNCHECKED},     {BS_CHECKBOX, 1, BST_UNCHECKED},   // manual: the parent decides
      {BS_AUTOCHECKBOX, 1, BST_CHECKED},     {BS_AUTOCHECKBOX, 2, BST_UNCHECKED},
      {BS_AUTO3STATE, 2, BST_INDETERMINATE}, {BS_AUTO3STATE, 3, BST_UNCHECKED},
  };
  int id = 100;
  for (const Case& c : cases) {
    HWND b = Make(u"Button", u"&Go", c.style, ++id);
    // Clearing after creation leaves just the clicks to count. The manual check box must report
    // its click too, although its state stays put.
    notes.clear();
    for (int i = 0; i < c.clicks; ++i) Click(b);
    EXPECT_EQ(Codes(id), std::vector<WORD>(static_cast<size_t>(c.clicks), BN_CLICKED)) << c.style;
    EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), static_cast<LRESULT>(c.check)) << c.style << " " << c.clicks;
    DestroyWindow(b);
  }
  // A press that leaves the button before the release is no click.
  HWND b = Make(u"Button", u"Go", BS_PUSHBUTTON, 7);
  notes.clear();
  POINT in{5, 5};
  // Already a screen point, so it is not converted. It lies outside the button, which ends at x
  // 150 and y 34.
  POINT out{300, 200};
  ClientToScreen(b, &in);
  InjectMouseInput(WM_LBUTTONDOWN, in);
  InjectMouseInput(WM_MOUSEMOVE, out);
  InjectMouseInput(WM_LBUTTONUP, out);
  Pump();
  EXPECT_TRUE(Codes(7).empty());
  // Space presses the focused button; BM_CLICK clicks it.
  SetFocus(b);
  Key(VK_SPACE);
  SendMessageW(b, BM_CLICK, 0, 0);
  EXPECT_EQ(Codes(7), (std::vector<WORD>{BN_CLICKED, BN_CLICKED}));
  EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_FOCUS, static_cast<LRESULT>(BST_FOCUS));
}

TEST_F(Controls, AutoRadioButtonsCheckOneOfTheirGroup) {
  // WS_GROUP starts a group that runs in creation order up to the next control with that style:
  // r1, r2 and r3 belong together, and other starts the next group. Reordering these calls would
  // change the groups.
  HWND r1 = Make(u"Button", u"One", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 1, RECT{10, 10, 100, 30});
  HWND r2 = Make(u"Button", u"Two", BS_AUTORADIOBUTTON, 2, RECT{10, 30, 100, 50});
  HWND r3 = Make(u"Button", u"Three", BS_AUTORADIOBUTTON, 3, RECT{10, 50, 100, 70});
  HWND other = Make(u"Button", u"Other", BS_AUTORADIOBUTTON | WS_GROUP, 4, RECT{10, 80, 100, 100});
  SendMessageW(other, BM_SETCHECK, BST_CHECKED, 0);
  Click(r2);
  EXPECT_EQ(SendMessageW(r2, BM_GETCHECK, 0, 0), BST_CHECKED);
  Click(r3);
  EXPECT_EQ(SendMessageW(r2, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(r3, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(r1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(other, BM_GETCHECK, 0, 0), BST_CHECKED);  // another group
  EXPECT_EQ(SendMessageW(r1, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_RADIOBUTTON);
}

TEST_F(Controls, StaticNotifiesOnlyWithNotifyStyleAndKeepsItsIcon) {
  HWND quiet = Make(u"Static", u"label", SS_LEFT, 20, RECT{10, 10, 100, 30});
  HWND loud = Make(u"Static", u"label", SS_NOTIFY, 21, RECT{10, 40, 100, 60});
  Click(quiet);
  Click(loud);
  EXPECT_TRUE(Codes(20).empty());
  EXPECT_EQ(Codes(21), std::vector<WORD>{STN_CLICKED});
  HWND icon = Make(u"Static", u"", SS_ICON, 22, RECT{10, 70, 42, 102});
  HICON warning = LoadIconW(nullptr, IDI_WARNING);
  ASSERT_NE(warning, nullptr);
  // STM_SETICON returns the icon it replaces; there was none, so 0.
  EXPECT_EQ(SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(warning), 0), 0);
  EXPECT_EQ(SendMessageW(icon, STM_GETICON, 0, 0), reinterpret_cast<LRESULT>(warning));
  UpdateWindow(top);
  HDC dc = GetDC(icon);
  // The control is 32 by 32, and the point lies low on its left side. The checks use limits, much
  // red and little blue, instead of one exact colour.
  const COLORREF amber = GetPixel(dc, 8, 26);  // the warning triangle
  EXPECT_GT(GetRValue(amber), 200);
  EXPECT_LT(GetBValue(amber), 100);
  ReleaseDC(icon, dc);
}

TEST_F(Controls, EditTypingSelectionLimitAndNotifications) {
  HWND e = Make(u"Edit", u"", WS_BORDER | ES_AUTOHSCROLL, 30);
  SetFocus(e);
  // Taking the focus can notify as well, so the list is emptied after SetFocus.
  notes.clear();
  Type(u"hello");
  EXPECT_EQ(GetWindowString(e), u"hello");
  // Each typed character: EN_UPDATE before EN_CHANGE.
  std::vector<WORD> expected;
  for (int i = 0; i < 5; ++i) {
    expected.push_back(EN_UPDATE);
    expected.push_back(EN_CHANGE);
  }
  EXPECT_EQ(Codes(30), expected);
  // Shift+Home selects back to the start; typing replaces the selection.
  Key(VK_LEFT);
  // Left moved the caret from 5 to 4, so Shift+Home selects 0 to 4, "hell". Typing J over it
  // leaves "Jo".
  Key(VK_HOME, false, true);
  DWORD a = 0;
  DWORD b = 0;
  SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 4u);
  Type(u"J");
  EXPECT_EQ(GetWindowString(e), u"Jo");
  Key(VK_BACK);
  EXPECT_EQ(GetWindowString(e), u"o");
  Key('Z', true);  // undo
  EXPECT_EQ(GetWindowString(e), u"Jo");
  // The limit keeps the text and reports EN_MAXTEXT.
  SendMessageW(e, EM_LIMITTEXT, 4, 0);
  // The caret goes to the end of "Jo". With a limit of 4 there is room for a and b; c is refused,
  // which makes EN_MAXTEXT the last code.
  SendMessageW(e, EM_SETSEL, 2, 2);
  notes.clear();
  Type(u"abc");
  EXPECT_EQ(GetWindowString(e), u"Joab");
  EXPECT_EQ(Codes(30).back(), EN_MAXTEXT);
  // EM_REPLACESEL keeps single-line text on one line.
  SendMessageW(e, EM_LIMITTEXT, 0, 0);
  // 0 to -1 selects the whole text, so the replacement below stands alone.
  SendMessageW(e, EM_SETSEL, 0, -1);
  SendMessageW(e, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(u"one\r\ntwo"));
  EXPECT_EQ(GetWindowString(e), u"one");
  // Losing the focus notifies.
  notes.clear();
  SetFocus(nullptr);
  EXPECT_EQ(Codes(30), std::vector<WORD>{EN_KILLFOCUS});
}

TEST_F(Controls, EditModesNumberReadOnlyPasswordAndClipboard) {
  HWND number = Make(u"Edit", u"", ES_NUMBER, 31);
  SetFocus(number);
  Type(u"1a2");
  EXPECT_EQ(GetWindowString(number), u"12");
  HWND ro = Make(u"Edit", u"fixed", ES_READONLY, 32, RECT{10, 40, 150, 64});
  SetFocus(ro);
  Type(u"x");
  Key(VK_DELETE);
  EXPECT_EQ(GetWindowString(ro), u"fixed");
  // Copy from one edit, paste into another.
  Key('A', true);
  Key('C', true);
  EXPECT_EQ(GetClipboardText(), u"fixed");
  HWND target = Make(u"Edit", u"[]", 0, 33, RECT{10, 70, 150, 94});
  SetFocus(target);
  // Puts the caret between the two brackets, so the paste must land there.
  SendMessageW(target, EM_SETSEL, 1, 1);
  Key('V', true);
  EXPECT_EQ(GetWindowString(target), u"[fixed]");
  // A password's text is never copied.
  HWND pw = Make(u"Edit", u"secret", ES_PASSWORD, 34, RECT{10, 100, 150, 124});
  // A known clipboard text makes the check meaningful: a copy from the password edit would
  // overwrite it. The paste into the number edit below also uses this text, which is all letters.
  SetClipboardText(nullptr, u"before");
  SendMessageW(pw, EM_SETSEL, 0, -1);
  SendMessageW(pw, WM_COPY, 0, 0);
  EXPECT_EQ(GetClipboardText(), u"before");
  // Number edits refuse pasted letters.
  SetFocus(number);
  SendMessageW(number, WM_PASTE, 0, 0);
  EXPECT_EQ(GetWindowString(number), u"12");
}

TEST_F(Controls, MultiLineEditKeepsLineEndsAndCountsLines) {
  HWND e = Make(u"Edit", u"", ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_BORDER, 40, RECT{10, 10, 210, 80});
  SetFocus(e);
  Type(u"ab");
  Key(VK_RETURN);
  Type(u"cd");
  EXPECT_EQ(GetWindowString(e), u"ab\r\ncd");
  EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, 1, 0), 4);
  EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, 4, 0), 2);
  EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, 5, 0), 1);
  // Up keeps the column; Backspace at a line start joins the lines.
  Key(VK_UP);
  DWORD a = 0;
  SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), 0);
  EXPECT_EQ(a, 2u);
  SendMessageW(e, EM_SETSEL, 4, 4);
  Key(VK_BACK);
  EXPECT_EQ(GetWindowString(e), u"abcd");
  // Long text wraps at the control's width.
  SetWindowTextW(e, u"one two three four five six seven eight nine ten eleven twelve");
  // The exact number of lines depends on the font, so the test asks just for more than one.
  EXPECT_GT(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 1);
  // Enter goes into the text only with ES_WANTRETURN.
  MSG enter{};
  // WM_GETDLGCODE passes the pending key message in LPARAM, so the edit can answer for this
  // particular key.
  enter.message = WM_KEYDOWN;
  enter.wParam = VK_RETURN;
  EXPECT_TRUE(SendMessageW(e, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)) & DLGC_WANTALLKEYS);
  HWND plain = Make(u"Edit", u"", ES_MULTILINE, 41, RECT{10, 90, 210, 140});
  EXPECT_FALSE(SendMessageW(plain, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)) & DLGC_WANTALLKEYS);
}

// A character filter as the user-interface code writes it: a subclass that refuses characters.
WNDPROC gEditProc = nullptr;
// Returning without calling the old procedure drops the character. Other messages must be
// forwarded, or the edit would stop working.
LRESULT NoDigits(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CHAR && w >= u'0' && w <= u'9') {
    MessageBeep(0);
    return 0;
  }
  return CallWindowProcW(gEditProc, h, m, w, l);
}

TEST_F(Controls, ASubclassFiltersTheCharactersTyped) {
  HWND e = Make(u"Edit", u"", 0, 50);
  // The call returns the procedure it replaces. NoDigits forwards to it, so it must be stored
  // before focus and typing send messages.
  gEditProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(NoDigits)));
  SetFocus(e);
  Type(u"a1b2");
  EXPECT_EQ(GetWindowString(e), u"ab");
}

HBRUSH gFieldBrush = nullptr;
// Adds colours to ParentProc, to which it hands the messages it does not answer. Returning 1 for
// WM_ERASEBKGND says the background is done; the brush returned for WM_CTLCOLOREDIT fills the
// edit's background.
LRESULT ColourParent(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_ERASEBKGND) {
    HBRUSH green = CreateSolidBrush(RGB(0, 200, 0));
    RECT r{0, 0, 400, 300};
    FillRect(reinterpret_cast<HDC>(w), &r, green);
    DeleteObject(green);
    return 1;
  }
  if (m == WM_CTLCOLOREDIT) {
    SetTextColor(reinterpret_cast<HDC>(w), RGB(255, 0, 0));
    return reinterpret_cast<LRESULT>(gFieldBrush);
  }
  return ParentProc(h, m, w, l);
}

TEST_F(Controls, TheParentColoursAnEditOrMakesItTransparent) {
  HWND e = Make(u"Edit", u"", 0, 60, RECT{10, 10, 110, 40});
  SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ColourParent));
  gFieldBrush = CreateSolidBrush(RGB(0, 0, 255));
  // The edit was created under ParentProc, so it is invalidated to paint again with the colours of
  // the new procedure.
  InvalidateRect(e, nullptr, TRUE);
  UpdateWindow(e);
  HDC dc = GetDC(e);
  EXPECT_EQ(GetPixel(dc, 50, 2), RGB(0, 0, 255));
  ReleaseDC(e, dc);
  // The null brush shows the parent's background (what its WM_ERASEBKGND paints) under the text.
  HBRUSH blue = gFieldBrush;
  gFieldBrush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  InvalidateRect(e, nullptr, TRUE);
  UpdateWindow(e);
  dc = GetDC(e);
  EXPECT_EQ(GetPixel(dc, 50, 2), RGB(0, 200, 0));
  ReleaseDC(e, dc);
  // The blue brush must live while the edit may paint with it, so it goes after the switch to the
  // null brush. That one is a stock object and is not deleted.
  DeleteObject(blue);
  SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ParentProc));
}

}  // namespace

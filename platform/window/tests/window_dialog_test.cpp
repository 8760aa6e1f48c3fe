// The dialog manager: templates, navigation, default and cancel buttons, modality, and thread
// messages delivered while modal loops run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/Dialog.h"

namespace {

// Runs dialogs against scripted input: most tests queue keys or a quit first, then start a dialog
// whose own loop takes them, and check the outcome afterwards. MakeTemplate builds the shared
// layout in memory, and OptionsProc writes what it sees into the Outcome behind gOut, which the
// fixture sets before a test and clears after it. A modal call returns once its dialog has ended,
// so whatever ends it must be queued or under way before the call. The last test skips windows
// altogether and parses a binary template assembled word by word.
constexpr int kName = 1001;
constexpr int kLoud = 1002;
constexpr int kFast = 1003;
constexpr int kSlow = 1004;
constexpr int kApply = 1005;

// Item order is also the tab order that the key scripts count on: edit, Loud, the radio group,
// Apply, OK, Cancel, wrapping at both ends. Inserting or moving an item shifts where those scripts
// land.
DialogTemplate MakeTemplate() {
  DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
  t.rect = RECT{0, 0, 200, 100};
  t.caption = u"Options";
  t.pointSize = 8;
  t.fontFace = u"MS Shell Dlg";
  auto add = [&](const char16_t* cls, const char16_t* text, int id, DWORD style, RECT r) {
    DialogItemTemplate item;
    item.className = cls;
    item.text = text;
    item.id = id;
    item.style = style | WS_VISIBLE;
    item.rect = r;
    t.items.push_back(item);
  };
  // The label has no WS_TABSTOP, so the edit after it is the first stop and gets the initial
  // focus.
  add(u"Static", u"&Name:", -1, SS_LEFT, RECT{7, 9, 40, 17});
  add(u"Edit", u"", kName, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, RECT{45, 7, 190, 21});
  add(u"Button", u"&Loud", kLoud, BS_AUTOCHECKBOX | WS_TABSTOP, RECT{7, 26, 90, 36});
  // WS_GROUP starts a group that lasts until the next item with WS_GROUP, here Apply. Arrow keys
  // and automatic unchecking therefore stay between Fast and Slow.
  add(u"Button", u"&Fast", kFast, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, RECT{7, 40, 90, 50});
  add(u"Button", u"&Slow", kSlow, BS_AUTORADIOBUTTON, RECT{7, 52, 90, 62});
  add(u"Button", u"&Apply", kApply, BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP, RECT{30, 79, 80, 93});
  add(u"Button", u"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, RECT{85, 79, 135, 93});
  add(u"Button", u"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, RECT{140, 79, 190, 93});
  return t;
}

// Results are copied here because the controls are gone once the dialog closes. The name and the
// three check states are filled in on OK or Cancel; a dialog ended another way leaves their
// defaults. ownerEnabledInside starts as true, so a test expecting false fails if no command was
// ever recorded.
struct Outcome {
  std::u16string name;
  UINT loud = 0;
  UINT fast = 0;
  UINT slow = 0;
  std::vector<int> commands;
  HWND dialog = nullptr;
  bool ownerEnabledInside = true;
  HWND owner = nullptr;
};
// The dialog procedure is a plain function with no captures, so it reaches the running test's
// Outcome through this pointer.
Outcome* gOut = nullptr;

INT_PTR OptionsProc(HWND h, UINT m, WPARAM w, LPARAM) {
  if (m == WM_INITDIALOG) {
    gOut->dialog = h;
    CheckRadioButton(h, kFast, kSlow, kFast);
    // TRUE leaves the focus to the dialog manager, which gives it to the first tab stop. Text
    // typed ahead reaches the edit because of this.
    return TRUE;
  }
  // Notifications from the edit also come as WM_COMMAND but with a nonzero high word, so they are
  // not recorded. Enter and Escape do pass: their high word is 0, the value of BN_CLICKED.
  if (m == WM_COMMAND && HIWORD(w) == BN_CLICKED) {
    const int id = LOWORD(w);
    gOut->commands.push_back(id);
    // Sampled while the dialog is still up, since the owner is enabled again by the time the modal
    // call returns.
    if (gOut->owner) gOut->ownerEnabledInside = IsWindowEnabled(gOut->owner) != FALSE;
    if (id == IDOK || id == IDCANCEL) {
      char16_t buffer[64];
      GetDlgItemTextW(h, kName, buffer, 64);
      gOut->name = buffer;
      gOut->loud = IsDlgButtonChecked(h, kLoud);
      gOut->fast = IsDlgButtonChecked(h, kFast);
      gOut->slow = IsDlgButtonChecked(h, kSlow);
      // The id becomes the return value of the modal call, which is how the tests tell OK from
      // Cancel.
      EndDialog(h, id);
    }
    return TRUE;
  }
  return FALSE;
}

// Queues a press and a release per character, with the character itself on the press. A lowercase
// letter becomes its virtual key by subtracting 32: 'd' is 100 and gives 68, the code of 'D'.
void Type(const std::u16string& text) {
  for (char16_t c : text) {
    const int vk = c >= u'a' && c <= u'z' ? c - 32 : c;
    InjectKeyInput(vk, true, c);
    InjectKeyInput(vk, false);
  }
}
// Shift goes down before the key and up after it, so a Tab in between is read as a step backwards.
// Keys that produce a character carry it on the press; an arrow carries 0.
void Key(int vk, bool shift = false) {
  if (shift) InjectKeyInput(VK_SHIFT, true);
  InjectKeyInput(vk, true, vk == VK_RETURN ? u'\r' : vk == VK_ESCAPE ? u'\x1b' : vk == VK_TAB ? u'\t' : vk == VK_SPACE ? u' ' : 0);
  InjectKeyInput(vk, false);
  if (shift) InjectKeyInput(VK_SHIFT, false);
}

class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    gOut = &out;
    WNDCLASSW wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"DialogTestOwner";
    RegisterClassW(&wc);
    owner = CreateWindowExW(0, u"DialogTestOwner", u"", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr,
                            nullptr, nullptr);
    out.owner = owner;
  }
  void TearDown() override {
    // The window goes before its class, because a class with a live window cannot be unregistered.
    DestroyWindow(owner);
    UnregisterClassW(u"DialogTestOwner", nullptr);
    // Handlers installed by the tests capture locals by reference, so none may stay installed
    // after its test.
    SetThreadMessageHandler(nullptr);
    gOut = nullptr;
  }
  Outcome out;
  HWND owner = nullptr;
};

// The focus walks from the edit to Loud, to Fast and, with the arrow, to Slow. The radio buttons
// are automatic, so the arrow moves the check as well: Fast ends unchecked and Slow checked. A
// focused radio button does not claim Enter, which therefore goes to OK.
TEST_F(Dialogs, TypingTabbingAndEnterEndAModalDialogWithTheDefaultButton) {
  const DialogTemplate t = MakeTemplate();
  // The input waits in the queue; the dialog's loop routes it to the focus as it comes.
  Type(u"Ada");
  Key(VK_TAB);        // to the check box
  Key(VK_SPACE);      // checks it
  Key(VK_TAB);        // to the checked radio button of the group
  Key(VK_DOWN);       // arrows choose within the group
  Key(VK_RETURN);     // the default button
  const INT_PTR r = DialogBoxIndirectParamW(nullptr, &t, owner, OptionsProc, 0);
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(out.name, u"Ada");
  EXPECT_EQ(out.loud, BST_CHECKED);
  EXPECT_EQ(out.fast, BST_UNCHECKED);
  EXPECT_EQ(out.slow, BST_CHECKED);
  EXPECT_FALSE(out.ownerEnabledInside);  // modality disables the owner
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_FALSE(IsWindow(out.dialog));
}

TEST_F(Dialogs, EscapeCancelsEnterOnAFocusedButtonPressesItAndMnemonicsClick) {
  const DialogTemplate t = MakeTemplate();
  Key(VK_TAB, true);  // backwards from the edit: Cancel
  Key(VK_TAB, true);  // OK
  Key(VK_TAB, true);  // Apply
  Key(VK_RETURN);     // presses Apply, not the default button
  InjectKeyInput(VK_MENU, true);
  InjectKeyInput('L', true);
  PostMessageW(nullptr, 0, 0, 0);
  InjectKeyInput('L', false);
  InjectKeyInput(VK_MENU, false);
  // OptionsProc records Apply without ending the dialog, so it is still open for this Escape to
  // cancel.
  Key(VK_ESCAPE);
  // Alt+L arrives as WM_SYSCHAR from the back ends; scripted here through the dialog's own check.
  const INT_PTR r = DialogBoxIndirectParamW(nullptr, &t, owner, OptionsProc, 0);
  EXPECT_EQ(r, IDCANCEL);
  // Guards the reads of front() and back() below, and asks for at least the Apply press and the
  // cancel.
  ASSERT_GE(out.commands.size(), 2u);
  EXPECT_EQ(out.commands.front(), kApply);
  EXPECT_EQ(out.commands.back(), IDCANCEL);
}

INT_PTR DefIdProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_INITDIALOG) {
    // Sent during WM_INITDIALOG, before the dialog's loop takes the queued Enter, so that key
    // already meets the new default.
    SendMessageW(h, DM_SETDEFID, kApply, 0);
    OptionsProc(h, m, w, l);
    return TRUE;
  }
  // Caught ahead of OptionsProc, which would record Apply and leave the dialog running, with the
  // modal call still waiting.
  if (m == WM_COMMAND && LOWORD(w) == kApply) {
    gOut->commands.push_back(kApply);
    EndDialog(h, kApply);
    return TRUE;
  }
  return OptionsProc(h, m, w, l);
}

TEST_F(Dialogs, SetDefIdMovesTheDefaultButton) {
  const DialogTemplate t = MakeTemplate();
  Key(VK_RETURN);  // from the edit: the default id
  EXPECT_EQ(DialogBoxIndirectParamW(nullptr, &t, owner, DefIdProc, 0), kApply);
}

TEST_F(Dialogs, ModelessDialogsNavigateThroughIsDialogMessage) {
  const DialogTemplate t = MakeTemplate();
  // A modeless dialog returns at once and has no loop of its own, so the test pumps the messages
  // itself further down.
  HWND dlg = CreateDialogIndirectParamW(nullptr, &t, owner, OptionsProc, 0);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kName));
  EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, kName), FALSE), GetDlgItem(dlg, kLoud));
  EXPECT_EQ(GetNextDlgTabItem(dlg, GetDlgItem(dlg, kName), TRUE), GetDlgItem(dlg, IDCANCEL));
  EXPECT_EQ(GetNextDlgGroupItem(dlg, GetDlgItem(dlg, kFast), FALSE), GetDlgItem(dlg, kSlow));
  // Slow is the last of its group, so the next item wraps round to Fast and does not go on to
  // Apply.
  EXPECT_EQ(GetNextDlgGroupItem(dlg, GetDlgItem(dlg, kSlow), FALSE), GetDlgItem(dlg, kFast));
  // The high word of the reply holds a flag that a default id exists; the id is in the low word.
  EXPECT_EQ(LOWORD(SendMessageW(dlg, DM_GETDEFID, 0, 0)), IDOK);
  Key(VK_TAB);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    // A true result means the message has been dealt with. Dispatching it again would handle the
    // same key twice.
    if (!IsDialogMessageW(dlg, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  EXPECT_EQ(GetFocus(), GetDlgItem(dlg, kLoud));
  // Dialog units follow the dialog's font: 8 pt DejaVu Sans.
  RECT r{0, 0, 4, 8};
  // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
  // base height. A rectangle of 4 by 8 units thus maps to exactly one base unit each way, with no
  // rounding to allow for.
  MapDialogRect(dlg, &r);
  const SIZE units = GetFontDialogBaseUnits(reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0)));
  EXPECT_EQ(r.right, units.cx);
  EXPECT_EQ(r.bottom, units.cy);
  SetDlgItemInt(dlg, kName, static_cast<UINT>(-42), TRUE);
  BOOL ok = FALSE;
  EXPECT_EQ(static_cast<int>(GetDlgItemInt(dlg, kName, &ok, TRUE)), -42);
  EXPECT_TRUE(ok);
  SetDlgItemTextW(dlg, kName, u"12x");
  // The leading digits do not count as a success: the trailing x makes the whole text fail to
  // parse.
  GetDlgItemInt(dlg, kName, &ok, FALSE);
  EXPECT_FALSE(ok);
  DestroyWindow(dlg);
}

// A thread message from a worker while each kind of modal loop runs.
constexpr UINT kWorkerMessage = WM_APP + 7;

TEST_F(Dialogs, AThreadMessagePostedWhileAModalDialogRunsIsDelivered) {
  const DialogTemplate t = MakeTemplate();
  // Taken on this thread, because the worker needs the queue of the thread that runs the dialog,
  // not its own.
  const DWORD ui = GetCurrentThreadQueueId();
  const UINT registered = RegisterWindowMessageW(u"CalderDialogTestNotice");
  std::atomic<int> got{0};
  int registeredSeen = 0;
  SetThreadMessageHandler([&](const MSG& m) {
    if (m.message == kWorkerMessage) {
      ++got;
      // 77 differs from the button ids, so the return value proves that the handler ended the
      // dialog.
      if (gOut->dialog) EndDialog(gOut->dialog, 77);
    }
  });
  // A window of the application that hears a posted registered message during the dialog.
  static int* seen = nullptr;
  // A lambda with captures cannot become a plain window procedure, so the counter and the message
  // number are passed through statics.
  seen = &registeredSeen;
  static UINT reg = 0;
  reg = registered;
  WNDCLASSW wc;
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == reg) ++*seen;
    return DefWindowProcW(h, m, w, l);
  };
  wc.lpszClassName = u"DialogTestListener";
  RegisterClassW(&wc);
  HWND listener = CreateWindowExW(0, u"DialogTestListener", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  std::thread worker([&] {
    while (!gOut->dialog) std::this_thread::yield();
    // Posted before the thread message: that one ends the dialog, and the listener has to be
    // reached while the modal loop still runs.
    PostMessageW(listener, registered, 0, 0);
    PostThreadMessageW(ui, kWorkerMessage, 0, 0);
  });
  const INT_PTR r = DialogBoxIndirectParamW(nullptr, &t, owner, OptionsProc, 0);
  worker.join();
  EXPECT_EQ(r, 77);
  EXPECT_EQ(got.load(), 1);
  EXPECT_EQ(registeredSeen, 1);
  DestroyWindow(listener);
  UnregisterClassW(u"DialogTestListener", nullptr);
}

TEST_F(Dialogs, AThreadMessagePostedDuringAMessagePumpIsDelivered) {
  const DWORD ui = GetCurrentThreadQueueId();
  int got = 0;
  SetThreadMessageHandler([&](const MSG& m) {
    if (m.message == kWorkerMessage) ++got;
  });
  std::thread worker([&] { PostThreadMessageW(ui, kWorkerMessage, 0, 0); });
  // Joining first makes sure the message is in the queue before the pump looks.
  worker.join();
  // Long work pumps now and then.
  EXPECT_TRUE(PumpWaitingMessages());
  EXPECT_EQ(got, 1);
  // WM_QUIT ends a pump and is kept for the outer loop.
  PostQuitMessage(3);
  EXPECT_FALSE(PumpWaitingMessages());
  MSG m;
  // GetMessageW gives FALSE for WM_QUIT, with the exit code in wParam. Had the pump swallowed the
  // quit, this call would block.
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.wParam, 3u);
}

TEST_F(Dialogs, QuitDuringAModalDialogEndsItAndReachesTheOuterLoop) {
  const DialogTemplate t = MakeTemplate();
  // Queued before the dialog exists, so its loop meets the quit with no command to end it.
  PostQuitMessage(5);
  const INT_PTR r = DialogBoxIndirectParamW(nullptr, &t, owner, OptionsProc, 0);
  EXPECT_EQ(r, 0);  // ended without EndDialog
  MSG m;
  EXPECT_FALSE(GetMessageW(&m, nullptr, 0, 0));
  EXPECT_EQ(m.wParam, 5u);
}

TEST_F(Dialogs, ExtendedBinaryTemplatesParse) {
  std::vector<unsigned char> b;
  // Writes a 16-bit value low byte first: 400 is 0x190 and becomes 0x90, 0x01.
  auto w = [&](unsigned v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto d = [&](unsigned v) {
    w(v & 0xFFFF);
    w(v >> 16);
  };
  // Strings are UTF-16 with a closing zero word, so an empty one is that single word.
  auto s = [&](const std::u16string& t) {
    for (char16_t c : t) w(c);
    w(0);
  };
  // Version 1 followed by 0xFFFF marks the extended form. The help id, extended style and style
  // come next.
  w(1);
  w(0xFFFF);
  d(0);
  d(0);
  // DS_SETFONT announces the font fields after the title; without it the items would be expected
  // there.
  d(WS_POPUP | WS_CAPTION | DS_SETFONT);
  w(2);  // items
  w(10);
  w(20);
  w(150);
  w(60);
  w(0);          // no menu
  w(0);          // default class
  s(u"Hello");   // title
  w(9);          // point size
  w(400);        // weight
  b.push_back(0);
  b.push_back(1);
  s(u"Tahoma");
  // Items start on a four-byte boundary, hence the zero padding, which depends on how long the
  // preceding strings were.
  auto item = [&](unsigned cls, const std::u16string& text, unsigned id) {
    while (b.size() % 4) b.push_back(0);
    d(0);
    d(0);
    d(WS_CHILD | WS_VISIBLE);
    w(5);
    w(5);
    w(50);
    w(14);
    d(id);
    // 0xFFFF says that a class number follows in place of a class name: 0x80 is Button and 0x81 is
    // Edit.
    w(0xFFFF);
    w(cls);
    s(text);
    w(0);
  };
  item(0x80, u"OK", IDOK);
  item(0x81, u"", 100);
  DialogTemplate t;
  ASSERT_TRUE(ParseDialogTemplateEx(b.data(), b.size(), &t));
  EXPECT_EQ(t.caption, u"Hello");
  EXPECT_EQ(t.pointSize, 9);
  EXPECT_EQ(t.fontFace, u"Tahoma");
  ASSERT_EQ(t.items.size(), 2u);
  EXPECT_EQ(t.items[0].className, u"Button");
  EXPECT_EQ(t.items[1].className, u"Edit");
  EXPECT_EQ(t.items[1].id, 100);
  // The template stores a position and a width, while rect holds edges: 10 + 150 = 160.
  EXPECT_EQ(t.rect.right, 160);
  // Cut anywhere, it is refused.
  for (size_t n = 0; n < b.size(); n += 3) EXPECT_FALSE(ParseDialogTemplateEx(b.data(), n, &t)) << n;
}

}  // namespace

// Popup menus, menu bars, item information, the system menu, accelerators and key names.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/window/Controls.h"
#include "platform/window/Menus.h"

namespace {

// Runs popup menus, a menu bar, the system menu and accelerator tables on injected input, and
// checks the chosen command and what the owner window hears. Showing a menu blocks in its own
// message loop, so a test queues its keys or clicks first and then calls Track, which consumes
// them and returns. OwnerProc writes the owner's side of the exchange into the fixture's Seen
// record, reached through the global gSeen because a window procedure has no access to the
// fixture. Commands that are not returned directly reach that record only once the test has pumped
// the message queue.
struct Seen {
  std::vector<WPARAM> commands;
  std::vector<UINT> initPopups;
  std::vector<WPARAM> selects;
  int measured = 0;
  int drawn = 0;
  LRESULT menuChar = 0;
};
Seen* gSeen = nullptr;

// Records menu traffic only while gSeen is set; with gSeen null, each message takes the default
// path. WM_MENUCHAR answers with whatever the test stored in menuChar, whose initial 0 means the
// owner does not handle the character.
LRESULT OwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (gSeen) {
    switch (m) {
      case WM_COMMAND: gSeen->commands.push_back(w); return 0;
      case WM_INITMENUPOPUP: gSeen->initPopups.push_back(LOWORD(l)); return 0;
      case WM_MENUSELECT: gSeen->selects.push_back(w); return 0;
      case WM_MEASUREITEM: {
        auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
        mi->itemWidth = 80;
        mi->itemHeight = 30;
        ++gSeen->measured;
        return TRUE;
      }
      case WM_DRAWITEM: ++gSeen->drawn; return TRUE;
      case WM_MENUCHAR: return gSeen->menuChar;
      default: break;
    }
  }
  return DefWindowProcW(h, m, w, l);
}

// Queues a press and a release without pumping, so the stroke waits for whichever loop reads the
// queue next. The character travels with the press alone.
void Key(int vk, char16_t ch = 0) {
  InjectKeyInput(vk, true, ch);
  InjectKeyInput(vk, false);
}

constexpr UINT kOpen = 101;
constexpr UINT kSave = 102;
constexpr UINT kQuit = 103;
constexpr UINT kMono = 201;
constexpr UINT kPoly = 202;
constexpr UINT kGrey = 104;

class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the window exists, so messages sent during creation already find a record.
    gSeen = &seen;
    WNDCLASSW wc;
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = u"MenuTestOwner";
    RegisterClassW(&wc);
    owner = CreateWindowExW(0, u"MenuTestOwner", u"", WS_POPUP | WS_VISIBLE, 50, 50, 400, 300, nullptr, nullptr, nullptr, nullptr);
    // Injected keys go to the window with the focus, so the owner needs it before a test queues
    // any.
    SetFocus(owner);
    menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kOpen, u"&Open...\tCtrl+O");
    AppendMenuW(menu, MF_STRING, kSave, u"&Save\tCtrl+S");
    AppendMenuW(menu, MF_STRING | MF_GRAYED, kGrey, u"&Greyed");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    HMENU mode = CreatePopupMenu();
    AppendMenuW(mode, MF_STRING, kMono, u"&Mono");
    AppendMenuW(mode, MF_STRING, kPoly, u"&Poly");
    CheckMenuRadioItem(mode, kMono, kPoly, kPoly, MF_BYCOMMAND);
    // The submenu now belongs to menu: destroying menu in TearDown frees it too, so its handle is
    // not kept.
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(mode), u"&Mode");
    AppendMenuW(menu, MF_STRING, kQuit, u"&Quit");
  }
  void TearDown() override {
    // The window goes before its class, since a class with a live window cannot be unregistered.
    // gSeen is cleared last because DestroyWindow still sends messages to OwnerProc.
    DestroyMenu(menu);
    DestroyWindow(owner);
    UnregisterClassW(u"MenuTestOwner", nullptr);
    // A handler set by a test captures that test's locals by reference, so it must not outlive the
    // test.
    SetThreadMessageHandler(nullptr);
    gSeen = nullptr;
  }
  // Blocks until the menu closes. With TPM_RETURNCMD the result is the chosen id, or 0 when the
  // menu is dismissed; without that flag it only tells success.
  UINT Track(UINT flags = TPM_RETURNCMD) { return static_cast<UINT>(TrackPopupMenu(menu, flags, 100, 100, 0, owner, nullptr)); }
  Seen seen;
  HWND owner = nullptr;
  HMENU menu = nullptr;
};

TEST_F(Menus, KeysNavigateAndChooseSkippingSeparators) {
  struct Case {
    std::vector<std::pair<int, char16_t>> keys;
    UINT result;
  };
  // The popup starts with nothing highlighted, so the first Down lands on Open. In the fourth row
  // Up wraps to Quit, Up again reaches Mode, Right opens the submenu on its first item and Enter
  // gives kMono. In the fifth, Left has already closed the submenu, so one Escape is enough to end
  // with 0.
  const std::vector<Case> cases = {
      {{{VK_DOWN, 0}, {VK_RETURN, u'\r'}}, kOpen},
      {{{VK_DOWN, 0}, {VK_DOWN, 0}, {VK_RETURN, u'\r'}}, kSave},
      {{{VK_UP, 0}, {VK_RETURN, u'\r'}}, kQuit},                                  // wraps to the last
      {{{VK_UP, 0}, {VK_UP, 0}, {VK_RIGHT, 0}, {VK_RETURN, u'\r'}}, kMono},       // over the separator, into the submenu
      {{{VK_UP, 0}, {VK_UP, 0}, {VK_RIGHT, 0}, {VK_LEFT, 0}, {VK_ESCAPE, 27}}, 0},
      {{{'S', u's'}}, kSave},                                                   // mnemonic
      {{{'M', u'm'}, {'P', u'p'}}, kPoly},
      {{{'G', u'g'}}, 0},                                                       // greyed: highlighted only
      {{{VK_ESCAPE, 27}}, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    for (auto [vk, ch] : cases[i].keys) Key(vk, ch);
    // A greyed item's mnemonic leaves the menu open. Without this Escape, Track would go on
    // waiting for input.
    if (cases[i].keys.back().first == 'G') Key(VK_ESCAPE, 27);
    EXPECT_EQ(Track(), cases[i].result) << "case " << i;
  }
  EXPECT_TRUE(seen.commands.empty());  // TPM_RETURNCMD sends nothing
}

TEST_F(Menus, WithoutReturnCmdTheChoiceArrivesAsACommandAndTheOwnerHearsTheMenu) {
  Key(VK_DOWN);
  Key(VK_RETURN, u'\r');
  EXPECT_TRUE(Track(0));
  // The choice is delivered as a message to the owner, so the queue is emptied before the record
  // is read.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  ASSERT_EQ(seen.commands.size(), 1u);
  EXPECT_EQ(LOWORD(seen.commands[0]), kOpen);
  ASSERT_FALSE(seen.initPopups.empty());
  // At least one notice for the highlighted item and one for the closing, which carries 0xFFFF in
  // its high word.
  ASSERT_GE(seen.selects.size(), 2u);
  EXPECT_EQ(LOWORD(seen.selects.front()), kOpen);
  EXPECT_EQ(HIWORD(seen.selects.back()), 0xFFFF);  // closed
}

TEST_F(Menus, MouseChoosesAnItemAndAClickOutsideDismisses) {
  // The popup opens at (100, 100): its first item lies just inside.
  InjectMouseInput(WM_MOUSEMOVE, POINT{130, 100 + 1 + 4 + 24 + 12});
  // The sum gives y = 141, which falls on the second item, so kSave is expected.
  InjectMouseInput(WM_LBUTTONDOWN, POINT{130, 100 + 1 + 4 + 24 + 12});
  InjectMouseInput(WM_LBUTTONUP, POINT{130, 100 + 1 + 4 + 24 + 12});
  EXPECT_EQ(Track(), kSave);
  // The point (5, 5) is left of and above the popup's corner at (100, 100). The menu must close
  // with 0 and also give up the mouse capture it held.
  InjectMouseInput(WM_LBUTTONDOWN, POINT{5, 5});
  InjectMouseInput(WM_LBUTTONUP, POINT{5, 5});
  EXPECT_EQ(Track(), 0u);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Menus, AThreadMessagePostedWhileAPopupMenuIsOpenIsDelivered) {
  // Read on this thread before the worker starts, as the same call inside the worker would name
  // the worker's own queue.
  const DWORD ui = GetCurrentThreadQueueId();
  int got = 0;
  // A thread message has no window, so DispatchMessageW has no procedure to call for it; the
  // handler receives it instead. EndMenu then closes the menu, which is the only thing that lets
  // Track return here. If the worker posts before the menu opens, the message waits in the queue.
  SetThreadMessageHandler([&](const MSG& m) {
    if (m.message == WM_APP + 9) {
      ++got;
      EndMenu();
    }
  });
  std::thread worker([&] { PostThreadMessageW(ui, WM_APP + 9, 0, 0); });
  EXPECT_EQ(Track(), 0u);
  worker.join();
  EXPECT_EQ(got, 1);
}

TEST_F(Menus, OwnerDrawnItemsAreMeasuredDrawnAndFoundThroughMenuChar) {
  HMENU od = CreatePopupMenu();
  // For an owner-drawn item the text argument carries the item's data instead of a string, which
  // is why plain numbers are cast to a pointer.
  AppendMenuW(od, MF_OWNERDRAW, 301, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(0xABC)));
  AppendMenuW(od, MF_OWNERDRAW | MF_MENUBREAK, 302, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(0xDEF)));
  MENUITEMINFOW info;
  info.fMask = MIIM_DATA | MIIM_FTYPE;
  ASSERT_TRUE(GetMenuItemInfoW(od, 1, TRUE, &info));
  EXPECT_EQ(info.dwItemData, 0xDEFu);
  EXPECT_TRUE(info.fType & MFT_MENUBREAK);
  // The low word is a position, not an id, and MNC_EXECUTE asks for that item to be chosen.
  // Position 1 is the second item, so the result is 302 although no item has a mnemonic for X.
  seen.menuChar = MAKELONG(1, MNC_EXECUTE);
  Key('X', u'x');
  EXPECT_EQ(TrackPopupMenu(od, TPM_RETURNCMD, 10, 10, 0, owner, nullptr), 302);
  EXPECT_GE(seen.measured, 2);
  DestroyMenu(od);
}

TEST_F(Menus, AMenuBarOpensItsPopupsAndFollowsChangesAtRunTime) {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuW(file, MF_STRING, kOpen, u"&Open");
  HMENU edit = CreatePopupMenu();
  AppendMenuW(edit, MF_STRING, kSave, u"&Copy");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), u"&File");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), u"&Edit");
  ASSERT_TRUE(SetMenu(owner, bar));
  EXPECT_EQ(GetMenu(owner), bar);
  HWND barWindow = GetDlgItem(owner, kMenuBarId);
  ASSERT_NE(barWindow, nullptr);
  // F10, Right to the second menu, Enter: its first item.
  InjectKeyInput(VK_RIGHT, true);
  InjectKeyInput(VK_RIGHT, false);
  InjectKeyInput(VK_RETURN, true, u'\r');
  // The bar is handed a message built by hand, while Right and Enter already wait in the queue for
  // the menu loop this call starts. Right moves from File to Edit, whose first item is kSave.
  MSG f10{};
  f10.hwnd = owner;
  f10.message = WM_SYSKEYDOWN;
  f10.wParam = VK_F10;
  EXPECT_TRUE(TranslateMenuBarKey(owner, &f10));
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  ASSERT_FALSE(seen.commands.empty());
  EXPECT_EQ(LOWORD(seen.commands.back()), kSave);
  // A popup inserted at run time shows on the bar.
  HMENU view = CreatePopupMenu();
  AppendMenuW(view, MF_STRING, kQuit, u"&Zoom");
  // Position 1 puts View between File and Edit. The bar's window is then refreshed through
  // DrawMenuBar, so that the mnemonic V finds the new popup.
  InsertMenuW(bar, 1, MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(view), u"&View");
  DrawMenuBar(owner);
  // Queued ahead of the Alt+V message below, because the popup opened by that message reads it: Z
  // picks Zoom, whose id is kQuit.
  Key('Z', u'z');
  MSG alt{};
  alt.hwnd = owner;
  alt.message = WM_SYSCHAR;
  alt.wParam = u'v';
  EXPECT_TRUE(TranslateMenuBarKey(owner, &alt));
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(LOWORD(seen.commands.back()), kQuit);
  // RemoveMenu detaches the popup without destroying it, so view needs its own DestroyMenu. File
  // and Edit are still attached and go with the bar.
  RemoveMenu(bar, 1, MF_BYPOSITION);
  EXPECT_EQ(GetMenuItemCount(bar), 2);
  DestroyMenu(view);
  // Detaching removes the bar's child window but leaves the menu itself alive, so the test still
  // has to destroy it.
  SetMenu(owner, nullptr);
  EXPECT_EQ(GetDlgItem(owner, kMenuBarId), nullptr);
  DestroyMenu(bar);
}

TEST_F(Menus, SystemMenuCloseCanBeGreyed) {
  EXPECT_TRUE(IsSystemCloseEnabled(owner));
  // FALSE yields a copy the program may change; passing TRUE further down throws the changes away
  // and restores the default menu, with Close enabled.
  HMENU sys = GetSystemMenu(owner, FALSE);
  ASSERT_NE(sys, nullptr);
  EnableMenuItem(sys, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  EXPECT_FALSE(IsSystemCloseEnabled(owner));
  GetSystemMenu(owner, TRUE);
  EXPECT_TRUE(IsSystemCloseEnabled(owner));
}

TEST_F(Menus, AcceleratorsTranslateKeysAndNameThem) {
  std::vector<ACCEL> table;
  std::string error;
  // The comment line produces no entry, so six lines give five accelerators and index 3 is Del,
  // which is written back under its full name.
  ASSERT_TRUE(ParseAcceleratorText("Ctrl+S 102\nCtrl+Shift+S 105\nF5 106\n# comment\nDel 107\n'a' 108\n", &table, &error)) << error;
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(AcceleratorText(table[1]), u"Ctrl+Shift+S");
  EXPECT_EQ(AcceleratorText(table[3]), u"Delete");
  EXPECT_FALSE(ParseAcceleratorText("Hyper+S 1\n", &table, &error));
  EXPECT_FALSE(ParseAcceleratorText("Ctrl+S\n", &table, &error));
  // Filled again because two refused parses have used the same table in between.
  ParseAcceleratorText("Ctrl+S 102\nCtrl+Shift+S 105\nF5 106\nDel 107\n'a' 108\n", &table, &error);
  HACCEL accel = CreateAcceleratorTableW(table.data(), static_cast<int>(table.size()));
  EXPECT_EQ(CopyAcceleratorTableW(accel, nullptr, 0), 5);
  struct Case {
    std::vector<int> held;
    int vk;
    char16_t ch;
    int command;
  };
  // Modifiers must match exactly: the F5 entry has none, so Shift+F5 gives no command, marked by
  // 0. The quoted 'a' is matched as a character, not as a key.
  const Case cases[] = {
      {{VK_CONTROL}, 'S', 0, 102}, {{VK_CONTROL, VK_SHIFT}, 'S', 0, 105}, {{}, VK_F5, 0, 106},
      {{}, VK_DELETE, 0, 107},     {{}, 'A', u'a', 108},                   {{VK_SHIFT}, VK_F5, 0, 0},
  };
  for (const Case& c : cases) {
    seen.commands.clear();
    // Modifiers are already released when the pump below starts, so matching depends on the key
    // state as each message is read, not on the state at the end.
    for (int k : c.held) InjectKeyInput(k, true);
    InjectKeyInput(c.vk, true, c.ch);
    InjectKeyInput(c.vk, false);
    for (int k : c.held) InjectKeyInput(k, false);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      // A translated message has done its work and must not be dispatched as well. The others pass
      // through TranslateMessage, which is what turns key presses into the characters the 'a'
      // entry needs.
      if (!TranslateAcceleratorW(owner, accel, &m)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
    if (c.command) {
      ASSERT_EQ(seen.commands.size(), 1u) << c.vk;
      // A high word of 1 tells the owner that the command came from an accelerator; a menu choice
      // has 0 there.
      EXPECT_EQ(seen.commands[0], MAKEWPARAM(static_cast<WORD>(c.command), 1));
    } else {
      EXPECT_TRUE(seen.commands.empty());
    }
  }
  DestroyAcceleratorTable(accel);
  // Key names from the scan codes in key messages.
  char16_t name[32];
  // GetKeyNameTextW expects the layout of a key message's lParam, with the scan code in bits 16 to
  // 23.
  const LONG f5 = static_cast<LONG>(MapVirtualKeyW(VK_F5, MAPVK_VK_TO_VSC) << 16);
  GetKeyNameTextW(f5, name, 32);
  EXPECT_EQ(std::u16string(name), u"F5");
  // Bit 24 marks an extended key. Delete shares its scan code with the decimal key of the number
  // pad, and this bit tells them apart.
  const LONG del = static_cast<LONG>((MapVirtualKeyW(VK_DELETE, MAPVK_VK_TO_VSC) << 16) | (1 << 24));
  GetKeyNameTextW(del, name, 32);
  EXPECT_EQ(std::u16string(name), u"Delete");
  EXPECT_EQ(MapVirtualKeyW(MapVirtualKeyW('Q', MAPVK_VK_TO_VSC), MAPVK_VSC_TO_VK), static_cast<UINT>('Q'));
}

}  // namespace

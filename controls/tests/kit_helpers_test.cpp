// Restricted and note-name edits, plot artists, the busy cursor, the procedure chain, the progress
// window, owner-drawn menus and hooks, skinned views and dialogs, the header and the tab view.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "KitTestSupport.h"
#include "controls/BusyCursor.h"
#include "controls/CoolMenu.h"
#include "controls/DibView.h"
#include "controls/KitSkinIds.h"
#include "controls/KitViews.h"
#include "controls/PlotArtist.h"
#include "controls/RestrictedEdit.h"
#include "platform/window/Dialog.h"

using namespace kittest;
using namespace kitskin;

namespace {

// Octave numbers start at -2, so a name's octave is note / 12 - 2: 60 / 12 = 5 gives C3, and 22 =
// 12 + 10 gives A# in octave -1. Numbers outside 0 to 127 give an empty name.
TEST(NoteNames, BothWays) {
  struct Case {
    int note;
    const char16_t* name;
  } cases[] = {{60, u"C3"}, {0, u"C-2"}, {127, u"G8"}, {11, u"B-2"}, {22, u"A#-1"}, {128, u""}, {-1, u""}};
  for (const Case& c : cases) EXPECT_EQ(NoteNumberToName(c.note, -1), c.name) << c.note;
  struct Parse {
    const char16_t* text;
    // Parsing is looser than naming: letter case is ignored, flats are read and the space in "E 4"
    // is skipped (4 + 6 * 12 = 76). The result is not held to 127, since G9 is 7 + 11 * 12 = 139.
    // Unreadable text gives -1, and so does Cb-2, one semitone below note 0, so a caller cannot
    // tell the two apart.
    int note;
  } parses[] = {{u"C3", 60}, {u"c#3", 61}, {u"Db3", 61}, {u"a#-1", 22}, {u"G9", 139}, {u"Cb-2", -1},
                {u"", -1},   {u"H2", -1},  {u"E 4", 76}};
  for (const Parse& p : parses) EXPECT_EQ(NoteNameToNumber(-1, p.text), p.note) << std::string(p.text, p.text + 3).c_str();
}

class EditTest : public KitTest {};

TEST_F(EditTest, RestrictedNoteAndClampingEdits) {
  Parent parent;
  CRestrictedEdit open;
  open.CreateEdit(WS_VISIBLE | WS_TABSTOP, RECT{10, 10, 110, 30}, &parent, 3);
  // With neither list set, the edit takes any character; the two lists below then narrow that in
  // turn.
  EXPECT_TRUE(open.IsCharAllowed(u'?'));
  open.SetInvalidChars(u"\\/:*?");
  open.SetFocus();
  // A letter's virtual key code is its upper-case character, hence the subtraction of 32. The
  // characters in the invalid list are dropped as they are typed, so "a/b?c" leaves "abc".
  for (char16_t c : std::u16string(u"a/b?c")) Key(c >= u'a' ? c - 32 : c, c);
  EXPECT_EQ(open.GetWindowText(), u"abc");
  open.SetValidChars(u"0123456789");
  // Backspace passes although it is not in the valid list; otherwise a digits-only edit could not
  // be corrected from the keyboard.
  EXPECT_TRUE(open.IsCharAllowed(u'\b'));
  EXPECT_FALSE(open.IsCharAllowed(u'x'));
  // The space is refused here because the valid list holds digits alone; the parent, which is not
  // an edit, gives the same answer.
  EXPECT_FALSE(EditAcceptsSpace(open));
  EXPECT_FALSE(EditAcceptsSpace(parent));

  CMidiNoteEdit note;
  note.CreateEdit(WS_VISIBLE | WS_TABSTOP, RECT{10, 40, 110, 60}, &parent, 4);
  // The note edit translates at its boundary: callers set and get a note number, while the control
  // itself holds the note's name.
  note.SetWindowText(u"60");
  WCHAR shown[16] = {};
  // Calling DefWindowProc directly goes past the edit's own handling of WM_GETTEXT and reads the
  // name that is on screen.
  note.DefWindowProc(WM_GETTEXT, 16, reinterpret_cast<LPARAM>(shown));
  EXPECT_EQ(std::u16string(shown), u"C3");
  EXPECT_EQ(note.GetWindowText(), u"60");
  // The length reported is 4 although "60" has two characters, so it is room enough for the text
  // and not its exact size.
  EXPECT_EQ(note.SendMessage(WM_GETTEXTLENGTH), 4);
  note.SetFocus();
  // Selecting the whole text makes the first typed character replace "C3" instead of adding to it.
  note.SendMessage(EM_SETSEL, 0, -1);
  // The key codes are those of a US layout, where '#' is typed on the 3 key; a digit's code equals
  // its character.
  for (char16_t c : std::u16string(u"a#-1")) Key(c == u'a' ? 'A' : c == u'#' ? '3' : c == u'-' ? VK_OEM_MINUS : c, c);
  ::SetFocus(parent);
  // The typed text is checked after the focus has left the edit and the queue is drained. By then
  // "a#-1" has become the name "A#-1" and reads back as 22.
  Pump();
  note.DefWindowProc(WM_GETTEXT, 16, reinterpret_cast<LPARAM>(shown));
  EXPECT_EQ(std::u16string(shown), u"A#-1");
  EXPECT_EQ(note.GetWindowText(), u"22");

  CRestrictedEdit plain;
  plain.CreateEdit(WS_VISIBLE, RECT{10, 70, 110, 90}, &parent, 5);
  plain.SetWindowText(u"abc");
  // Text without a number yields the lower bound, and the edit is rewritten to match the result.
  EXPECT_EQ(ClampEditInteger(plain, 1, 16), 1);
  EXPECT_EQ(plain.GetWindowText(), u"1");
  plain.SetWindowText(u"  12x");
  // A number followed by other characters is read up to them. As 12 is already within 1 to 16, the
  // text stays as typed, spaces and trailing letter included.
  EXPECT_EQ(ClampEditInteger(plain, 1, 16), 12);
  EXPECT_EQ(plain.GetWindowText(), u"  12x");
  plain.SetWindowText(u"0.456");
  // The last argument is the number of decimals: 0.456 is in range but rounds to 0.46, and the
  // rounded value is written back.
  EXPECT_DOUBLE_EQ(ClampEditDouble(plain, 0, 1, 2), 0.46);
  EXPECT_EQ(plain.GetWindowText(), u"0.46");
}

// The owner of an in-place editor: records the end-of-label-edit notifications.
class ListOwner : public Parent {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_NOTIFY) {
      // Notification structures begin with the same header, so its code can be read before it is
      // known that the rest is a label-edit record.
      const auto* info = reinterpret_cast<const KitLvDispInfo*>(lParam);
      if (info->hdr.code == kLvnEndLabelEditW) {
        // A null text pointer means the edit was cancelled. It is stored as a marker so that it
        // differs from an edit that ended with empty text, and the text is copied because the
        // pointer belongs to the sender.
        ended.push_back(info->item.pszText ? std::u16string(info->item.pszText) : u"<null>");
        return 0;
      }
    }
    return Parent::WindowProc(message, wParam, lParam);
  }
  std::vector<std::u16string> ended;
};

TEST_F(EditTest, InPlaceEditorReportsAndGoes) {
  ListOwner owner;
  // A plain static control stands in for the list. The editor is its child, and the notification
  // reaches the list's parent, which is the owner that records it.
  HWND list = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 100, owner, nullptr, nullptr, nullptr);
  for (int cancel = 0; cancel < 2; ++cancel) {
    auto* edit = new CInPlaceEdit(2, 0, u"Pad");
    edit->CreateEdit(WS_VISIBLE | WS_BORDER, RECT{0, 0, 100, 20}, CWnd::FromHandle(list), 77);
    // The handle is copied while the editor exists, so the check after the pump needs no access to
    // the object.
    const HWND h = edit->m_hWnd;
    EXPECT_EQ(GetFocus(), h);
    // The typed X replaces the initial "Pad" entirely, which shows that the editor starts with its
    // text selected.
    Key('X', u'X');
    Key(cancel ? VK_ESCAPE : VK_RETURN, cancel ? 27 : u'\r');
    Pump();
    EXPECT_FALSE(IsWindow(h));
  }
  ASSERT_EQ(owner.ended.size(), 2u);
  EXPECT_EQ(owner.ended[0], u"X");
  EXPECT_EQ(owner.ended[1], u"<null>");
}

TEST(PlotArtists, PointsOncePerRectangleAndTable) {
  uint8_t bytes[128];
  // The table is a straight line with a single bump at index 10, so a point taken from the wrong
  // index would show.
  for (int i = 0; i < 128; ++i) bytes[i] = static_cast<uint8_t>(i == 10 ? 64 : i);
  TesselByteTablePlotArtist curve(0xFFFFFFFFu, bytes, 128, 128, 1, 0xFFFFFFFFu, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP b = CreateCompatibleBitmap(nullptr, 140, 140);
  HGDIOBJ old = SelectObject(dc, b);
  const RECT r{0, 0, 128, 128};
  curve.Draw(dc, r);
  ASSERT_EQ(curve.PointCount(), 128);
  EXPECT_FLOAT_EQ(curve.Points()[10].X, 10.0f);
  // Y runs downwards from the bottom row: 127 - 64 = 63 for the bump, and 127 - 0 = 127 for the
  // first entry.
  EXPECT_FLOAT_EQ(curve.Points()[10].Y, 63.0f);
  EXPECT_FLOAT_EQ(curve.Points()[0].Y, 127.0f);
  curve.Draw(dc, r);
  // The points are kept between draws: an unchanged rectangle and table cause no second build.
  // Setting a table discards them even when the pointer is the same, which is how changed contents
  // get noticed.
  EXPECT_EQ(curve.Builds(), 1);
  curve.SetTable(bytes);
  curve.Draw(dc, r);
  EXPECT_EQ(curve.Builds(), 2);

  float zeros[16] = {};
  TesselFloatTablePlotArtist flat(0xFFFFFFFFu, zeros, 16, 1, 1, 0xFFFFFFFFu, 0);
  flat.Draw(dc, RECT{0, 0, 64, 41});
  // Float samples are plotted around a middle line. For a height of 41 that line is 41 / 2 - 1 =
  // 19, where zero samples fall.
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(flat.Points()[i].Y, 19.0f);
  float peak[1] = {1.0f};
  // A full-scale sample lands one pixel above the rectangle, so points are not clamped to it.
  TesselFloatTablePlotArtist top(0xFFFFFFFFu, peak, 1, 1, 1, 0, 0);
  top.Draw(dc, RECT{0, 0, 64, 41});
  EXPECT_FLOAT_EQ(top.Points()[0].Y, -1.0f);  // middle 19, half 20
  TesselByteTablePlotArtist none(0xFFFFFFFFu, bytes, 0, 128, 1, 0, 0);
  none.Draw(dc, r);
  // An empty table draws without points and does not touch the bytes as a curve.
  EXPECT_EQ(none.PointCount(), 0);
  // The bitmap has to be selected out of the device context before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(b);
  DeleteDC(dc);
}

// ---- procedure chain ----
std::string gTrail;
// Each procedure names itself in the call to the next one, which is how the chain finds the entry
// to continue from. The trail is shared by several tests, so it is cleared before each send.
LRESULT ProcA(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 5) gTrail += "A";
  return CallNextWindowProc(m, h, &ProcA, w, l);
}
LRESULT ProcB(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_USER + 5) gTrail += "B";
  return CallNextWindowProc(m, h, &ProcB, w, l);
}

class ChainTest : public KitTest {};

TEST_F(ChainTest, InstallCountRemoveInAnyOrderAndDestroy) {
  Parent parent;
  // The window's own procedure is kept for comparison, to show at the end that the chain put it
  // back.
  const WNDPROC own = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(parent, GWLP_WNDPROC));
  ASSERT_TRUE(SubclassWindowChain(parent, &ProcA, nullptr));
  ASSERT_TRUE(SubclassWindowChain(parent, &ProcA, nullptr));
  // Installing a procedure twice raises its use count instead of adding a second entry, so A
  // appears once in the trail below and needs two removals.
  EXPECT_EQ(FindSubclassEntry(parent, &ProcA)->uses, 2);
  ASSERT_TRUE(SubclassWindowChain(parent, &ProcB, nullptr));
  gTrail.clear();
  SendMessageW(parent, WM_USER + 5, 0, 0);
  // The procedure installed last runs first.
  EXPECT_EQ(gTrail, "BA");
  EXPECT_TRUE(UnsubclassWindowChain(parent, &ProcA, false));  // counts down only
  EXPECT_NE(FindSubclassEntry(parent, &ProcA), nullptr);
  EXPECT_TRUE(UnsubclassWindowChain(parent, &ProcA, false));  // unlinked under B
  EXPECT_EQ(FindSubclassEntry(parent, &ProcA), nullptr);
  gTrail.clear();
  SendMessageW(parent, WM_USER + 5, 0, 0);
  EXPECT_EQ(gTrail, "B");
  EXPECT_TRUE(UnsubclassWindowChain(parent, &ProcB, false));
  // Removing the last entry restores the original procedure and also drops the window property
  // that the chain keeps on the window.
  EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(parent, GWLP_WNDPROC)), own);
  EXPECT_EQ(GetPropW(parent, MAKEINTATOM(GlobalFindAtomW(u"cur_sub_root"))), nullptr);
  // Removing a procedure that is not installed reports failure and changes nothing that a caller
  // must undo.
  EXPECT_FALSE(UnsubclassWindowChain(parent, &ProcB, false));
  // Installed outside the chain: refused.
  SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ProcA));
  EXPECT_FALSE(SubclassWindowChain(parent, &ProcA, nullptr));
  SetWindowLongPtrW(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
  // A window destroyed with procedures installed loses their entries on the way.
  HWND child = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
  SubclassWindowChain(child, &ProcA, nullptr);
  SubclassWindowChain(child, &ProcB, nullptr);
  DestroyWindow(child);
  EXPECT_FALSE(IsWindow(child));
}

TEST_F(ChainTest, BusyCursorOnlyAfterItsDelay) {
  Parent parent;
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  {
    DelayedBusyCursor quick;
    // The delay is far longer than the gap between Begin and End, so the waiting thread is ended
    // before it can show the wait cursor.
    quick.delay = 5000;
    DelayedBusyCursor::Begin(&quick);
    EXPECT_NE(quick.thread, nullptr);
    DelayedBusyCursor::End(&quick);
    Pump();
    EXPECT_NE(CursorShape(GetCursor()), IDC_WAIT);
  }
  {
    DelayedBusyCursor now;
    now.delay = 0;
    DelayedBusyCursor::Begin(&now);
    // With no delay the cursor is set inside Begin and no thread is started.
    EXPECT_EQ(now.thread, nullptr);
    EXPECT_EQ(CursorShape(GetCursor()), IDC_WAIT);
    DelayedBusyCursor::End(&now);
  }
  {
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    DelayedBusyCursor slow;
    slow.delay = 10;
    slow.window = parent;
    DelayedBusyCursor::Begin(&slow);
    // The sleep outlasts the 10 ms delay by a wide margin. The queue is pumped afterwards so that
    // work the thread hands to this window's thread gets done.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    Pump();
    EXPECT_EQ(CursorShape(GetCursor()), IDC_WAIT);
    // Once the delay has passed, the window carries a procedure in the subclass chain while the
    // cursor is busy; End has to take it out again.
    EXPECT_NE(FindSubclassEntry(parent, &BusyCursorWndProc), nullptr);
    DelayedBusyCursor::End(&slow);
    EXPECT_EQ(FindSubclassEntry(parent, &BusyCursorWndProc), nullptr);
  }
}

TEST_F(ChainTest, ProgressWindowBeforeCreationModalPumpAndCancel) {
  Parent main;
  Parent owner;
  // The main window is a setting shared by all progress windows, so it is cleared at the end
  // before the local window goes away.
  CProgressWnd::SetMainWindow(main);
  CProgressWnd progress(&owner, u"Loading", u"Reading");
  EXPECT_EQ(progress.SetPos(40), 0);  // no window: the stored position, nothing stored
  EXPECT_EQ(progress.SetPos(50), 0);
  ASSERT_TRUE(progress.Create(&owner, u"Loading", true, false));
  // In modal fashion the main window (not the progress window's parent) takes no input.
  ASSERT_TRUE(progress.GoModal(u"Loading", true));
  EXPECT_FALSE(IsWindowEnabled(main));
  progress.SetRange(0, 10);
  // SetPos returns the previous position: 0 first, as the 40 and 50 given before creation were not
  // kept, then 3.
  EXPECT_EQ(progress.SetPos(3), 0);
  EXPECT_EQ(progress.SetPos(4), 3);
  progress.SetText(u"%s: %d of %d", u"Strings.kvb", 4, 10);
  EXPECT_EQ(GetWindowString(progress.TextControl()), u"Strings.kvb: 4 of 10");
  progress.SetText(std::u16string(600, u'x').c_str());
  // The text is cut at 511 characters, which with the terminator makes a buffer of 512.
  EXPECT_EQ(GetWindowString(progress.TextControl()).size(), 511u);
  // Esc cancels only while Cancel is enabled.
  PostMessageW(progress, WM_CHAR, VK_ESCAPE, 0);
  // The key is posted, so it takes effect when the pump fetches it. The Cancel button is still
  // disabled here and the key is ignored.
  progress.PumpMessages(true);
  EXPECT_FALSE(progress.Cancelled());
  EnableWindow(progress.CancelButton(), TRUE);
  PostMessageW(progress, WM_CHAR, VK_ESCAPE, 0);
  progress.PumpMessages(true);
  EXPECT_TRUE(progress.Cancelled());
  progress.DestroyWindow();
  // Destroying the progress window ends the modal state; without this the main window would stay
  // disabled.
  EXPECT_TRUE(IsWindowEnabled(main));
  CProgressWnd::SetMainWindow(nullptr);
}

TEST_F(ChainTest, ProgressPumpKeepsTheMainWindowFromClosing) {
  // A close request arriving while an operation pumps finds the main window disabled.
  class Main : public Parent {
   public:
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
      // The state is sampled while the message is being handled, because the main window is
      // enabled again once the pump returns.
      if (m == WM_USER + 9) enabledDuringPump = ::IsWindowEnabled(m_hWnd);
      return Parent::WindowProc(m, w, l);
    }
    // Starts at -1 so that a message that never arrived is not mistaken for a disabled window.
    int enabledDuringPump = -1;
  } main;
  CProgressWnd::SetMainWindow(main);
  CProgressWnd progress(&main, u"Saving", u"");
  ASSERT_TRUE(progress.Create(&main, u"Saving", false, true));
  // Posted and not sent: a sent message would be handled here at once, before the pump disables
  // the window.
  PostMessageW(main, WM_USER + 9, 0, 0);
  progress.PumpMessages(false);
  EXPECT_EQ(main.enabledDuringPump, FALSE);
  EXPECT_TRUE(IsWindowEnabled(main));
  CProgressWnd::SetMainWindow(nullptr);
}

// ---- hooks and owner-drawn menus ----
class Tracer : public CSubclassWnd {
 public:
  explicit Tracer(char tag) : tag_(tag) {}
  // The tag is added before the message is passed on, so the trail lists hooks in the order they
  // are reached. Without the call to the base class, older hooks would not see the message.
  LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
    if (m == WM_USER + 5) gTrail += tag_;
    return CSubclassWnd::WindowProc(m, w, l);
  }

 private:
  char tag_;
};

class MenuTest : public KitTest {};

TEST_F(MenuTest, HooksChainAndLeaveInAnyOrder) {
  Parent parent;
  HWND child = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
  Tracer older('o'), newer('n');
  older.HookWindow(child);
  newer.HookWindow(child);
  gTrail.clear();
  SendMessageW(child, WM_USER + 5, 0, 0);
  // The newest hook sees a message first and hands it to the older one.
  EXPECT_EQ(gTrail, "no");
  // The older hook leaves from beneath the newer one, which must then forward straight to the
  // window's own procedure.
  older.HookWindow(nullptr);
  gTrail.clear();
  SendMessageW(child, WM_USER + 5, 0, 0);
  EXPECT_EQ(gTrail, "n");
  older.HookWindow(child);
  DestroyWindow(child);
  // Destroying the window releases both hooks, so neither object still refers to it when it is
  // destroyed in turn.
  EXPECT_FALSE(older.IsHooked());
  EXPECT_FALSE(newer.IsHooked());
}

TEST_F(MenuTest, ShortcutTextsImagesMnemonicsAndRestore) {
  Parent frame;
  CCoolMenuManager cool;
  cool.Install(frame);
  // Command 100 has two shortcuts, to show how several are joined in one item's text.
  const ACCEL table[] = {{FVIRTKEY | FCONTROL, 'O', 100}, {FVIRTKEY, VK_F3, 100}, {FVIRTKEY | FCONTROL, 'S', 101}};
  HACCEL accel = CreateAcceleratorTableW(table, 3);
  cool.SetAccelerators(accel);
  ASSERT_TRUE(cool.LoadToolbar(kToolbar));
  EXPECT_FALSE(cool.LoadToolbar(9999));
  EXPECT_EQ(cool.ImageOf(0x8001), 1);

  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 100, u"&Open");
  AppendMenuW(menu, MF_STRING, 101, u"&Save\tNow");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, 0x8001, u"Sh&ow");
  // The manager converts a menu's items to owner-drawn ones as the menu is about to open, so the
  // frame gets the message that Windows would send.
  SendMessageW(frame, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  MENUITEMINFOW info;
  info.fMask = MIIM_TYPE | MIIM_DATA;
  GetMenuItemInfoW(menu, 0, TRUE, &info);
  ASSERT_TRUE(info.fType & MFT_OWNERDRAW);
  const auto* record = reinterpret_cast<const CCoolMenuManager::ItemRecord*>(info.dwItemData);
  WCHAR f3[64] = {};
  // The name of F3 depends on the keyboard layout and is therefore asked from the system, which
  // expects the scan code in bits 16 and up. In the joined text the later table entry comes first.
  GetKeyNameTextW(static_cast<LONG>(MapVirtualKeyW(VK_F3, MAPVK_VK_TO_VSC)) << 16, f3, 64);
  EXPECT_EQ(record->text, u"&Open\t" + std::u16string(f3) + u", Ctrl+O");
  GetMenuItemInfoW(menu, 1, TRUE, &info);
  EXPECT_EQ(reinterpret_cast<const CCoolMenuManager::ItemRecord*>(info.dwItemData)->text, u"&Save\tNow");  // mode 2
  std::u16string replaced = u"&Save\tNow";
  // Mode 1 replaces whatever follows the tab with the accelerator's text, while the mode before it
  // left an existing shortcut text alone.
  cool.acceleratorMode_ = 1;
  cool.ApplyShortcutText(replaced, 101);
  EXPECT_EQ(replaced, u"&Save\tCtrl+S");
  // Mnemonics: 'o' names Open and Show: the next after the highlighted one is selected.
  const LRESULT r = SendMessageW(frame, WM_MENUCHAR, MAKEWPARAM(u'o', MF_POPUP), reinterpret_cast<LPARAM>(menu));
  EXPECT_EQ(HIWORD(r), MNC_SELECT);
  // Nothing is highlighted yet, so the search starts at the top and picks position 0. Two items
  // share the letter, so the reply selects without executing.
  EXPECT_EQ(LOWORD(r), 0);
  const LRESULT s = SendMessageW(frame, WM_MENUCHAR, MAKEWPARAM(u's', MF_POPUP), reinterpret_cast<LPARAM>(menu));
  // The mnemonic of "Sh&ow" is o, which leaves "&Save" at position 1 as the single match for s,
  // and it is executed at once.
  EXPECT_EQ(HIWORD(s), MNC_EXECUTE);
  EXPECT_EQ(LOWORD(s), 1);
  // Measuring and drawing go to the manager.
  MEASUREITEMSTRUCT m;
  m.CtlType = ODT_MENU;
  // This is still the record of item 1, and it must be measured before the menu closes, since
  // closing clears the item data.
  m.itemData = info.dwItemData;
  EXPECT_TRUE(SendMessageW(frame, WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&m)));
  EXPECT_GT(m.itemWidth, 0u);
  // Closing the menu restores every item.
  SendMessageW(frame, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
  // Flags of 0xFFFF with a null menu are how Windows reports that a menu has closed.
  for (int i = 0; i < 4; ++i) {
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    EXPECT_FALSE(info.fType & MFT_OWNERDRAW) << i;
    EXPECT_EQ(info.dwItemData, 0u);
  }
  WCHAR text[64];
  GetMenuStringW(menu, 1, text, 64, MF_BYPOSITION);
  EXPECT_EQ(std::u16string(text), u"&Save\tNow");
  DestroyMenu(menu);
  DestroyAcceleratorTable(accel);
}

// ---- views, dialogs, header, tabs ----
class ViewTest : public KitTest {};

TEST_F(ViewTest, DialogSizedByItsBitmapAndItemsPlacedByTheTable) {
  DialogTemplate t;
  t.style = WS_POPUP | WS_VISIBLE | DS_SETFONT;
  t.rect = RECT{0, 0, 100, 50};
  for (int id : {11, 12, 13}) {
    DialogItemTemplate item;
    item.className = u"Button";
    item.text = u"x";
    item.id = id;
    item.style = WS_CHILD | WS_VISIBLE;
    item.rect = RECT{0, 0, 20, 10};
    t.items.push_back(item);
  }
  // Each entry is a control id with its position in pixels, and -1 ends the table. Id 99 has no
  // control and is passed over, and control 12 is not listed.
  static const DibItemPosition table[] = {{13, 40, 50}, {99, 1, 1}, {11, 200, 220}, {-1, 0, 0}};
  CDibDialog dialog(kDialogBack, t, table);
  HWND h = dialog.Create(nullptr);
  ASSERT_NE(h, nullptr);
  RECT client;
  GetClientRect(h, &client);
  // The client area takes the bitmap's size and not the 100 by 50 of the template.
  EXPECT_EQ(RectWidth(client), 400);
  EXPECT_EQ(RectHeight(client), 300);
  RECT r;
  GetWindowRect(GetDlgItem(h, 13), &r);
  POINT p{r.left, r.top};
  ScreenToClient(h, &p);
  EXPECT_EQ(p.x, 40);
  EXPECT_EQ(p.y, 50);
  // The table also sets the window order, and with it the tab order: 13 comes first although it
  // was created last.
  EXPECT_EQ(GetWindow(h, GW_CHILD), GetDlgItem(h, 13));
  EXPECT_EQ(GetWindow(GetDlgItem(h, 13), GW_HWNDNEXT), GetDlgItem(h, 11));
  PositionDialogItems(nullptr, h);
}

TEST_F(ViewTest, ViewTilesAroundItsPageAndKeepsTilesToThePage) {
  Parent parent(500, 300);
  CDibView view(kViewTile, kViewPage);
  view.CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 400, 150}, &parent, 5);
  view.OnInitialUpdate();
  EXPECT_EQ(view.ContentSize().cx, 300);
  EXPECT_EQ(view.ContentSize().cy, 200);
  // The x of 325 lies right of the 300 pixel wide page, so this pixel belongs to the tiled
  // background.
  const COLORREF tileCorner = PixelOf(view, 320 + 5, 5);
  const COLORREF pageInside = PixelOf(view, 10, 10);
  EXPECT_NE(tileCorner, parent.background);
  EXPECT_NE(pageInside, tileCorner);
  view.ScrollToPosition(POINT{0, 32});  // one whole tile: the pattern looks the same
  EXPECT_EQ(PixelOf(view, 320 + 5, 5), tileCorner);

  CDibView pageOnly(0, kViewPage);
  pageOnly.CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 160, 400, 300}, &parent, 6);
  EXPECT_EQ(PixelOf(pageOnly, 350, 10), parent.background);  // beyond the page: unpainted
}

TEST_F(ViewTest, PageLargerThanItsPaneScrollsWithItsChildren) {
  Parent parent(500, 300);
  CDibView view(kViewTile, kViewPage);  // a 300 x 200 page in a 200 x 120 pane
  view.CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{0, 0, 200, 120}, &parent, 5);
  // The child is placed by page coordinates and starts outside the pane, so scrolling is needed to
  // see it.
  CWnd child;
  child.CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, RECT{250, 150, 270, 170}, &view, 6);
  view.OnInitialUpdate();
  EXPECT_EQ(view.GetTotalSize().cx, 300);
  const RECT content = view.ContentRect();
  EXPECT_LT(RectWidth(content), 200);  // both bars show
  EXPECT_LT(RectHeight(content), 120);
  auto childAt = [&] {
    RECT r;
    child.GetWindowRect(&r);
    view.ScreenToClient(&r);
    return POINT{r.left, r.top};
  };
  // The wheel scrolls down; the child moves up with the page.
  view.SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), 0);
  const POINT scrolled = view.GetScrollPosition();
  EXPECT_GT(scrolled.y, 0);
  EXPECT_EQ(childAt().y, 150 - scrolled.y);
  // To the far corner: the child stays at its page place less the scroll position.
  view.ScrollToPosition(POINT{1000, 1000});
  const POINT end = view.GetScrollPosition();
  // Scrolling stops where the page's far edge meets the pane's edge, so the requested 1000 is cut
  // to the page size less the visible area.
  EXPECT_EQ(end.x, 300 - RectWidth(view.ContentRect()));
  EXPECT_EQ(end.y, 200 - RectHeight(view.ContentRect()));
  EXPECT_EQ(childAt().x, 250 - end.x);
  EXPECT_EQ(childAt().y, 150 - end.y);
  view.ScrollToPosition(POINT{0, 0});
  EXPECT_EQ(childAt().x, 250);
  EXPECT_EQ(childAt().y, 150);
  // Grown to hold the whole page, the view needs no bars and shows the page from its origin.
  view.MoveWindow(0, 0, 400, 260);
  EXPECT_EQ(RectWidth(view.ContentRect()), 400);
  EXPECT_EQ(view.GetScrollPosition().y, 0);
}

TEST_F(ViewTest, SortedHeaderAndTabView) {
  Parent parent(500, 300);
  CSortedHeaderCtrl header;
  header.CreateHeader(WS_VISIBLE, RECT{0, 0, 300, 20}, &parent, 3);
  HDITEMW item;
  item.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT;
  std::u16string name = u"Name";
  item.pszText = name.data();
  item.cxy = 100;
  header.SendMessage(HDM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  // Column -1 means no column is sorted, and the item keeps its normal drawing.
  header.SetSortColumn(-1, true);
  HDITEMW read;
  read.mask = HDI_FORMAT;
  header.SendMessage(HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&read));
  EXPECT_FALSE(read.fmt & HDF_OWNERDRAW);
  header.SetSortColumn(0, false);
  header.SendMessage(HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&read));
  // The sorted column becomes owner-drawn, so the header paints it itself; the update below forces
  // that painting to run.
  EXPECT_TRUE(read.fmt & HDF_OWNERDRAW);
  header.UpdateWindow();

  struct Counter : CWnd {
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
      if (m == RWM_TAB_ACTIVATED) ++activated;
      return CWnd::WindowProc(m, w, l);
    }
    int activated = 0;
  };
  CTabView tabs;
  tabs.CreateTabs(RECT{0, 30, 400, 250}, &parent, 4);
  // The view comes from a factory given to the tab view. The cast holds because that factory makes
  // a Counter.
  auto* first = static_cast<Counter*>(tabs.AddView([] { return new Counter; }, u"One"));
  auto* second = static_cast<Counter*>(tabs.AddView([] { return new Counter; }, u"Two"));
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->IsWindowVisible());
  EXPECT_FALSE(second->IsWindowVisible());
  // A hidden page is disabled as well as invisible, so it cannot take input while another page is
  // shown.
  EXPECT_FALSE(second->IsWindowEnabled());
  // Selecting a tab by message does not make the control send a change notification, so one is
  // built by hand and sent to the parent as a click would do.
  tabs.SendMessage(TCM_SETCURSEL, 1);
  NMHDR change;
  change.hwndFrom = tabs;
  change.idFrom = 4;
  change.code = TCN_SELCHANGE;
  parent.SendMessage(WM_NOTIFY, 4, reinterpret_cast<LPARAM>(&change));
  EXPECT_TRUE(second->IsWindowVisible());
  EXPECT_TRUE(second->IsWindowEnabled());
  EXPECT_FALSE(first->IsWindowVisible());
  // Just the page being switched to is told of it; the first page was not notified when it was
  // added.
  EXPECT_EQ(second->activated, 1);
  EXPECT_EQ(first->activated, 0);
}

}  // namespace

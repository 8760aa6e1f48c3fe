// List box, combo box, progress bar, trackbar, up-down, tooltip, header, tab control and image
// lists: notifications and values for scripted input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/CommonControls.h"

namespace {

// Sends common controls messages and injected input, then checks their values and what they tell
// their parent. Controls built by Make are children of one popup, whose ParentProc turns commands,
// notifications and scroll messages into these records. They land in the fixture's list through
// gNotes, and Codes picks out one control's codes in order of arrival. Tests clear the list before
// a scripted sequence so that setup traffic does not count. The input helpers pump the queue
// before returning, so results can be checked straight away.
struct Note {
  UINT message;
  int id;
  UINT code;  // WM_COMMAND notification, WM_NOTIFY code or scroll code
  // The up-down delta, the clicked header item or the scroll position; 0 for the rest.
  int value;
};
// A window procedure is a plain function and cannot see the fixture, so it reaches the list
// through this pointer, which is null outside a test.
std::vector<Note>* gNotes = nullptr;
UINT gRefuse = 0;  // a WM_NOTIFY code the parent answers TRUE to

LRESULT ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (!gNotes) return DefWindowProcW(h, m, w, l);
  switch (m) {
    case WM_COMMAND: gNotes->push_back({m, LOWORD(w), HIWORD(w), 0}); return 0;
    case WM_NOTIFY: {
      const auto* nm = reinterpret_cast<const NMHDR*>(l);
      int value = 0;
      // The code decides which larger structure lParam points to; each begins with an NMHDR, so
      // the header can be read first.
      if (nm->code == UDN_DELTAPOS) value = reinterpret_cast<const NMUPDOWN*>(l)->iDelta;
      if (nm->code == TTN_NEEDTEXTW) {
        // The tooltip's request is answered by writing into its own structure. The copy includes
        // the terminator, 15 units in all.
        auto* di = reinterpret_cast<NMTTDISPINFOW*>(const_cast<NMHDR*>(nm));
        const char16_t text[] = u"from the owner";
        std::copy(std::begin(text), std::end(text), di->szText);
      }
      if (nm->code == HDN_ITEMCLICKW) value = reinterpret_cast<const NMHEADERW*>(l)->iItem;
      gNotes->push_back({m, static_cast<int>(nm->idFrom), nm->code, value});
      // Refusal comes after recording, so a vetoed notification still appears in the list.
      return nm->code == gRefuse ? TRUE : 0;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      // Scroll messages carry the control's handle rather than its id. The position sits in the
      // high word and is sign-extended, so a negative one survives.
      gNotes->push_back({m, GetDlgCtrlID(reinterpret_cast<HWND>(l)), LOWORD(w), static_cast<int16_t>(HIWORD(w))});
      return 0;
    default: return DefWindowProcW(h, m, w, l);
  }
}

// Injected input and due timers reach the windows here; it does not wait for more.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Delivers any mouse message, moves and releases included. Callers give client coordinates, while
// injection takes screen coordinates.
void Press(HWND h, UINT down, int x, int y) {
  POINT p{x, y};
  ClientToScreen(h, &p);
  InjectMouseInput(down, p);
  Pump();
}
void Click(HWND h, int x, int y) {
  Press(h, WM_LBUTTONDOWN, x, y);
  Press(h, WM_LBUTTONUP, x, y);
}
// The character goes with the key press alone, and Shift is held around the whole stroke. Keys
// without a character leave ch at 0.
void Key(int vk, char16_t ch = 0, bool shift = false) {
  if (shift) InjectKeyInput(VK_SHIFT, true);
  InjectKeyInput(vk, true, ch);
  InjectKeyInput(vk, false);
  if (shift) InjectKeyInput(VK_SHIFT, false);
  Pump();
}

class Common : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the window exists, so notifications sent while controls are being created have a
    // list to go to.
    gNotes = &notes;
    // A test that stopped at a failed assertion may have left a refusal behind.
    gRefuse = 0;
    WNDCLASSW wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"CommonTestParent";
    RegisterClassW(&wc);
    top = CreateWindowExW(0, u"CommonTestParent", u"", WS_POPUP | WS_VISIBLE, 100, 100, 500, 400, nullptr, nullptr,
                          nullptr, nullptr);
  }
  // The order matters: a class cannot be unregistered while a window uses it, and gNotes stays
  // valid for notifications sent during destruction.
  void TearDown() override {
    DestroyWindow(top);
    UnregisterClassW(u"CommonTestParent", nullptr);
    gNotes = nullptr;
  }
  // For a child window the menu argument carries the control id. The rectangle is in the parent's
  // client coordinates.
  HWND Make(const char16_t* cls, DWORD style, int id, RECT r, const char16_t* text = u"") {
    return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, RectWidth(r), RectHeight(r), top,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  std::vector<UINT> Codes(int id) const {
    std::vector<UINT> out;
    for (const Note& n : notes) {
      if (n.id == id) out.push_back(n.code);
    }
    return out;
  }
  std::vector<Note> notes;
  HWND top = nullptr;
};

TEST_F(Common, ListBoxSortsSelectsAndNotifies) {
  HWND lb = Make(WC_LISTBOXW, LBS_NOTIFY | LBS_SORT | WS_BORDER | WS_VSCROLL, 10, RECT{10, 10, 160, 110});
  // Sorting ignores case and gives Arp, bass, Brass, Choir, Pad; the indices below follow that
  // order.
  for (const char16_t* t : {u"Pad", u"bass", u"Choir", u"Arp", u"Brass"}) SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  char16_t buffer[32];
  SendMessageW(lb, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(buffer));
  EXPECT_EQ(std::u16string(buffer), u"Arp");
  SendMessageW(lb, LB_GETTEXT, 2, reinterpret_cast<LPARAM>(buffer));
  EXPECT_EQ(std::u16string(buffer), u"Brass");
  // Starting at -1 searches from the top. "ch" is a prefix of Choir at index 3, but the exact
  // search needs the whole string.
  EXPECT_EQ(SendMessageW(lb, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"ch")), 3);
  EXPECT_EQ(SendMessageW(lb, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"ch")), LB_ERR);
  SendMessageW(lb, LB_SETITEMDATA, 1, 4242);
  EXPECT_EQ(SendMessageW(lb, LB_GETITEMDATA, 1, 0), 4242);
  // A click on the second row selects it and notifies; a message selection does not notify.
  const int ih = static_cast<int>(SendMessageW(lb, LB_GETITEMHEIGHT, 0, 0));
  // Aims at the middle of the second row: with rows 16 high, y is 1 + 16 + 8 = 25.
  Click(lb, 20, 1 + ih + ih / 2);
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 1);
  Key(VK_DOWN);
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 2);
  Key('P', u'p');  // type-ahead
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 4);
  SendMessageW(lb, LB_SETCURSEL, 0, 0);
  std::vector<UINT> selChanges;
  for (UINT c : Codes(10)) {
    if (c == LBN_SELCHANGE) selChanges.push_back(c);
  }
  // The click, the Down key and the typed P make three; LB_SETCURSEL adds none.
  EXPECT_EQ(selChanges.size(), 3u);
  // Item 0 is the selected one, so deleting it leaves the list without a selection.
  SendMessageW(lb, LB_DELETESTRING, 0, 0);
  EXPECT_EQ(SendMessageW(lb, LB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), LB_ERR);
}

TEST_F(Common, ExtendedSelectionAndCheckList) {
  HWND lb = Make(WC_LISTBOXW, LBS_NOTIFY | LBS_EXTENDEDSEL, 11, RECT{10, 10, 160, 150});
  // The strings are identical, so the result can be judged by index alone.
  for (int i = 0; i < 6; ++i) SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"item"));
  SetFocus(lb);
  Key(VK_DOWN);
  // Plain Down put the anchor on item 1; two shifted ones extend the range to items 1, 2 and 3.
  Key(VK_DOWN, 0, true);
  Key(VK_DOWN, 0, true);
  EXPECT_EQ(SendMessageW(lb, LB_GETSELCOUNT, 0, 0), 3);
  int sel[8] = {};
  EXPECT_EQ(SendMessageW(lb, LB_GETSELITEMS, 8, reinterpret_cast<LPARAM>(sel)), 3);
  EXPECT_EQ(sel[0], 1);  // the first Down moved from the first item
  EXPECT_EQ(sel[2], 3);
  HWND cl = Make(WC_CHECKLISTBOXW, LBS_NOTIFY, 12, RECT{200, 10, 350, 150});
  SendMessageW(cl, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Reverb"));
  SendMessageW(cl, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Chorus"));
  SetFocus(cl);
  Key(VK_DOWN);
  Key(VK_SPACE, u' ');
  EXPECT_EQ(SendMessageW(cl, LB_GETCHECK, 1, 0), BST_CHECKED);
  Click(cl, 10, static_cast<int>(SendMessageW(cl, LB_GETITEMHEIGHT, 0, 0)) / 2);  // on the first box
  EXPECT_EQ(SendMessageW(cl, LB_GETCHECK, 0, 0), BST_CHECKED);
  int checks = 0;
  // The comparison adds 0 or 1. Space on item 1 and the click on item 0's box account for the two.
  for (UINT c : Codes(12)) checks += c == CLBN_CHKCHANGE;
  EXPECT_EQ(checks, 2);
}

TEST_F(Common, DropListComboOpensChoosesAndCancels) {
  HWND cb = Make(WC_COMBOBOXW, CBS_DROPDOWNLIST, 20, RECT{10, 10, 170, 200});
  RECT r;
  GetWindowRect(cb, &r);
  EXPECT_LT(RectHeight(r), 40);  // the field; the rest was the list's height
  for (const char16_t* t : {u"Sine", u"Saw", u"Square"}) SendMessageW(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  SendMessageW(cb, CB_SETITEMDATA, 2, 77);
  // Keyboard: open, move, accept.
  SetFocus(cb);
  // Cleared after the focus change, so a focus notification does not get into the expected
  // sequence.
  notes.clear();
  Key(VK_F4);
  EXPECT_TRUE(SendMessageW(cb, CB_GETDROPPEDSTATE, 0, 0));
  // Nothing is selected at first, so the first Down goes to Sine and the second to Saw at index 1.
  Key(VK_DOWN);
  Key(VK_DOWN);
  Key(VK_RETURN, u'\r');
  EXPECT_FALSE(SendMessageW(cb, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), 1);
  // Moving the highlight twice reports nothing by itself; the selection change arrives once, after
  // the list has closed.
  EXPECT_EQ(Codes(20), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
  EXPECT_EQ(GetWindowString(cb), u"Saw");
  // Mouse: a click opens, a click on the third row of the list chooses it.
  notes.clear();
  Click(cb, 20, 8);
  ASSERT_TRUE(SendMessageW(cb, CB_GETDROPPEDSTATE, 0, 0));
  const int ih = static_cast<int>(SendMessageW(cb, CB_GETITEMHEIGHT, 0, 0));
  // The list is outside the combo's own area, so the point is worked out in screen coordinates
  // from the bottom of the field, ending half a row into the third row.
  POINT p{r.left + 20, r.bottom + 2 + 1 + 2 * ih + ih / 2};
  InjectMouseInput(WM_MOUSEMOVE, p);
  InjectMouseInput(WM_LBUTTONDOWN, p);
  InjectMouseInput(WM_LBUTTONUP, p);
  Pump();
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageW(cb, CB_GETITEMDATA, 2, 0), 77);
  // Escape and a click outside both cancel.
  notes.clear();
  Key(VK_F4);
  // Moves the highlight off item 2, so that Escape has something to undo.
  Key(VK_UP);
  Key(VK_ESCAPE, 27);
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), 2);
  Key(VK_F4);
  // Inside the parent popup, which spans 100 to 600 by 100 to 500, but well away from the combo
  // and its list.
  InjectMouseInput(WM_LBUTTONDOWN, POINT{590, 490});
  InjectMouseInput(WM_LBUTTONUP, POINT{590, 490});
  Pump();
  EXPECT_FALSE(SendMessageW(cb, CB_GETDROPPEDSTATE, 0, 0));
  EXPECT_EQ(Codes(20), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP, CBN_DROPDOWN, CBN_SELENDCANCEL,
                                          CBN_CLOSEUP}));
  // Closed: arrows and typing move the selection directly.
  Key(VK_UP);
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), 1);
  // The search begins after the current item: from Saw at 1 it finds Square at 2, not Sine at 0.
  Key('S', u's');
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), 2);
}

TEST_F(Common, EditableComboFindsByPrefixAndForwardsEditNotifications) {
  HWND cb = Make(WC_COMBOBOXW, CBS_DROPDOWN, 21, RECT{10, 10, 170, 200});
  for (const char16_t* t : {u"Hall", u"Room", u"Plate"}) SendMessageW(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  // The editable kind holds a child edit control; focus given to the combo must end up there for
  // typing to work.
  HWND edit = GetDlgItem(cb, kComboEditId);
  ASSERT_NE(edit, nullptr);
  SetFocus(cb);
  EXPECT_EQ(GetFocus(), edit);
  notes.clear();
  Key('P', u'P');
  Key('L', u'l');
  EXPECT_EQ(GetWindowString(cb), u"Pl");
  // The edit's own notifications arrive under the combo's id, update before change, once for each
  // of the two letters.
  EXPECT_EQ(Codes(21), (std::vector<UINT>{CBN_EDITUPDATE, CBN_EDITCHANGE, CBN_EDITUPDATE, CBN_EDITCHANGE}));
  EXPECT_EQ(SendMessageW(cb, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"pl")), 2);
  // Opening the list and typing a prefix highlights the match; Enter takes it into the edit.
  Key(VK_F4);
  // The edit already holds "Pl", so this makes "Pla", which matches Plate at index 2.
  Key('A', u'a');
  Key(VK_RETURN, u'\r');
  EXPECT_EQ(SendMessageW(cb, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(GetWindowString(cb), u"Plate");
}

TEST_F(Common, ProgressStepWrapsAndPositionsClamp) {
  HWND pb = Make(PROGRESS_CLASSW, PBS_SMOOTH, 30, RECT{10, 10, 210, 26});
  SendMessageW(pb, PBM_SETRANGE32, 0, 100);
  SendMessageW(pb, PBM_SETSTEP, 30, 0);
  // 90 + 30 is 120, which passes the top of the range and wraps to 20 instead of stopping at 100.
  const int expected[] = {30, 60, 90, 20, 50};
  for (int want : expected) {
    SendMessageW(pb, PBM_STEPIT, 0, 0);
    EXPECT_EQ(SendMessageW(pb, PBM_GETPOS, 0, 0), want);
  }
  // A set position is clamped, unlike a step: 500 becomes 100, and the call returns the previous
  // 50.
  EXPECT_EQ(SendMessageW(pb, PBM_SETPOS, 500, 0), 50);  // the old position
  EXPECT_EQ(SendMessageW(pb, PBM_GETPOS, 0, 0), 100);
  PBRANGE range;
  SendMessageW(pb, PBM_GETRANGE, 0, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iHigh, 100);
}

TEST_F(Common, TrackbarKeysAndDragReportScrollCodes) {
  HWND tb = Make(TRACKBAR_CLASSW, TBS_AUTOTICKS, 40, RECT{10, 10, 230, 40});
  SendMessageW(tb, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
  SendMessageW(tb, TBM_SETPAGESIZE, 0, 5);
  SendMessageW(tb, TBM_SETTICFREQ, 2, 0);
  // Ticks fall on 0, 2, 4, 6, 8 and 10, both ends included.
  EXPECT_EQ(SendMessageW(tb, TBM_GETNUMTICS, 0, 0), 6);
  SetFocus(tb);
  notes.clear();
  // Right goes from 0 to 1, Page Down adds the page size to reach 6, and End jumps to 10.
  Key(VK_RIGHT);
  Key(VK_NEXT);
  Key(VK_END);
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 10);
  EXPECT_EQ(Codes(40), (std::vector<UINT>{TB_LINEDOWN, TB_ENDTRACK, TB_PAGEDOWN, TB_ENDTRACK, TB_BOTTOM, TB_ENDTRACK}));
  // Dragging the thumb to the middle of the channel.
  RECT thumb;
  RECT channel;
  // Read after the keys have moved the thumb to 10, so the drag starts from where it now is.
  SendMessageW(tb, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  SendMessageW(tb, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  notes.clear();
  const int cy = (thumb.top + thumb.bottom) / 2;
  Press(tb, WM_LBUTTONDOWN, (thumb.left + thumb.right) / 2, cy);
  Press(tb, WM_MOUSEMOVE, (channel.left + channel.right) / 2, cy);
  Press(tb, WM_LBUTTONUP, (channel.left + channel.right) / 2, cy);
  EXPECT_EQ(SendMessageW(tb, TBM_GETPOS, 0, 0), 5);
  ASSERT_GE(notes.size(), 3u);
  // The press on the thumb reports nothing yet; the first note comes from the move, and the middle
  // of a 0 to 10 channel is 5.
  EXPECT_EQ(notes[0].code, TB_THUMBTRACK);
  EXPECT_EQ(notes[0].value, 5);
  // Counted from the end, because the number of tracking notes before it may vary.
  EXPECT_EQ(notes[notes.size() - 2].code, TB_THUMBPOSITION);
  EXPECT_EQ(notes.back().code, TB_ENDTRACK);
}

TEST_F(Common, UpDownAcceleratesWhileHeldAndWritesItsBuddy) {
  // Time moves just when the test advances it, so the repeats do not depend on how fast the
  // machine is.
  ManualWindowClock clock;
  SetWindowClock(&clock);
  HWND edit = Make(WC_EDITW, WS_BORDER, 50, RECT{10, 10, 110, 34});
  HWND ud = Make(UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 51, RECT{0, 0, 16, 24});
  // The buddy is attached before the position is set, so that setting it writes "998" into the
  // edit.
  SendMessageW(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
  SendMessageW(ud, UDM_SETRANGE32, 0, 5000);
  SendMessageW(ud, UDM_SETPOS32, 0, 998);
  EXPECT_EQ(GetWindowString(edit), u"998");
  RECT r;
  GetClientRect(ud, &r);
  notes.clear();
  Press(ud, WM_LBUTTONDOWN, 8, 3);  // the upper half: up
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 999);
  clock.Advance(400);  // the first repeat
  Pump();
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 1000);
  EXPECT_EQ(GetWindowString(edit), u"1,000");
  // 400 + 1600 makes 2000 ms. However long the jump, one pump gives one repeat: 1000 becomes 1005,
  // then 1010 after another 100 ms.
  clock.Advance(1600);  // held 2 s: steps of 5
  Pump();
  clock.Advance(100);
  Pump();
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 1010);
  Press(ud, WM_LBUTTONUP, 8, 3);
  std::vector<int> deltas;
  for (const Note& n : notes) {
    if (n.code == UDN_DELTAPOS) deltas.push_back(n.value);
  }
  // The first press and first repeat step by 1, the later two by 5: 998 + 12 is 1010.
  EXPECT_EQ(deltas, (std::vector<int>{1, 1, 5, 5}));
  // The parent can refuse a change.
  gRefuse = UDN_DELTAPOS;
  SetFocus(edit);
  Key(VK_DOWN);
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 1010);
  gRefuse = 0;
  // The key steps by 1 again; the speed gained while the button was held does not carry over.
  Key(VK_DOWN);
  EXPECT_EQ(SendMessageW(ud, UDM_GETPOS32, 0, 0), 1009);
  // The clock is a local object, so it must be uninstalled before it goes out of scope.
  SetWindowClock(nullptr);
}

TEST_F(Common, TrackingTooltipShowsAtItsPointWithCallbackText) {
  HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP, 0, 0, 0, 0, top, nullptr, nullptr, nullptr);
  ASSERT_NE(tip, nullptr);
  TOOLINFOW ti;
  // Tracking shows the tip on request rather than on hover, absolute puts it exactly at the given
  // point, and the id is read as a window handle.
  ti.uFlags = TTF_TRACK | TTF_ABSOLUTE | TTF_IDISHWND | TTF_CENTERTIP;
  ti.hwnd = top;
  ti.uId = reinterpret_cast<UINT_PTR>(top);
  // No text is stored; the window in ti.hwnd is asked for it when the tip needs it, and ParentProc
  // answers.
  ti.lpszText = LPSTR_TEXTCALLBACKW;
  EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
  SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 200));
  SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(GetWindowString(tip), u"from the owner");
  RECT r;
  GetWindowRect(tip, &r);
  EXPECT_EQ(r.top, 200);
  // Halving an odd width may put the centre one pixel off.
  EXPECT_NEAR((r.left + r.right) / 2, 300, 1);  // centred on the point
  SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(320, 220));
  GetWindowRect(tip, &r);
  EXPECT_EQ(r.top, 220);
  SendMessageW(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
  EXPECT_FALSE(IsWindowVisible(tip));
  // Fixed text replaces the callback; the tool can be removed.
  ti.lpszText = const_cast<LPWSTR>(u"Cutoff 1.2 kHz");
  SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
  SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
  EXPECT_EQ(GetWindowString(tip), u"Cutoff 1.2 kHz");
  // Removing the tool while its tip is showing must hide the tip as well.
  SendMessageW(tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 0);
  EXPECT_FALSE(IsWindowVisible(tip));
  DestroyWindow(tip);
}

TEST_F(Common, HeaderClicksResizesAndKeepsItsItems) {
  HWND hd = Make(WC_HEADERW, HDS_BUTTONS | HDS_FULLDRAG, 60, RECT{0, 0, 400, 24});
  const char16_t* names[] = {u"Name", u"Size", u"Date"};
  for (int i = 0; i < 3; ++i) {
    HDITEMW it;
    it.mask = HDI_TEXT | HDI_WIDTH | HDI_FORMAT | HDI_LPARAM;
    it.pszText = const_cast<LPWSTR>(names[i]);
    // Equal widths put the dividers at 100, 200 and 300, so a click at 150 lands in item 1.
    it.cxy = 100;
    it.fmt = HDF_STRING | (i == 0 ? HDF_SORTUP : 0);
    it.lParam = 10 + i;
    SendMessageW(hd, HDM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
  }
  EXPECT_EQ(SendMessageW(hd, HDM_GETITEMCOUNT, 0, 0), 3);
  notes.clear();
  Click(hd, 150, 10);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back().code, HDN_ITEMCLICKW);
  EXPECT_EQ(notes.back().value, 1);
  // Dragging the first divider from 100 to 140.
  Press(hd, WM_LBUTTONDOWN, 100, 10);
  Press(hd, WM_MOUSEMOVE, 140, 10);
  Press(hd, WM_LBUTTONUP, 140, 10);
  HDITEMW got;
  char16_t text[16];
  got.mask = HDI_WIDTH | HDI_TEXT | HDI_LPARAM | HDI_FORMAT;
  // The caller supplies the buffer and its size, and the header copies the text into it.
  got.pszText = text;
  got.cchTextMax = 16;
  SendMessageW(hd, HDM_GETITEMW, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.cxy, 140);
  EXPECT_EQ(std::u16string(text), u"Name");
  EXPECT_EQ(got.lParam, 10);
  EXPECT_TRUE(got.fmt & HDF_SORTUP);
  RECT r;
  SendMessageW(hd, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
  // Widening the first item by 40 pushes the next one along, so it now starts at 140.
  EXPECT_EQ(r.left, 140);
  int begins = 0;
  int ends = 0;
  // Full dragging may report many steps in between, so the begin and end notes are what gets
  // counted.
  for (const Note& n : notes) {
    begins += n.code == HDN_BEGINTRACKW;
    ends += n.code == HDN_ENDTRACKW;
  }
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
}

TEST_F(Common, TabControlSelectsByMouseAndKeysAndCanBeRefused) {
  HWND tab = Make(WC_TABCONTROLW, 0, 70, RECT{10, 10, 410, 210});
  for (const char16_t* t : {u"Voice", u"Filter", u"Effects"}) {
    TCITEMW it;
    it.mask = TCIF_TEXT;
    it.pszText = const_cast<LPWSTR>(t);
    // Using the current count as the index appends each tab. The first one inserted becomes the
    // selected one.
    SendMessageW(tab, TCM_INSERTITEMW, static_cast<WPARAM>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0)), reinterpret_cast<LPARAM>(&it));
  }
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 0);
  RECT r;
  SendMessageW(tab, TCM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
  notes.clear();
  Click(tab, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 2);
  // The parent is asked before the change and told after it, then hears of the click itself.
  EXPECT_EQ(Codes(70), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE, NM_CLICK}));
  // The keys reach the tab control because the click gave it the focus. With the change refused,
  // Left stays on 2; once allowed, it goes to 1.
  gRefuse = TCN_SELCHANGING;
  Key(VK_LEFT);
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 2);
  gRefuse = 0;
  Key(VK_LEFT);
  EXPECT_EQ(SendMessageW(tab, TCM_GETCURSEL, 0, 0), 1);
  // The display area lies under the strip and inside the frame.
  RECT area{0, 0, 400, 200};
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  EXPECT_GT(area.top, 20);
  // TRUE runs the conversion backwards, so the display area grows back to the rectangle it came
  // from.
  SendMessageW(tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&area));
  EXPECT_EQ(area.top, 0);
  EXPECT_EQ(area.bottom, 200);
}

TEST_F(Common, ImageListsKeyOutColoursAndBlend) {
  // Two 4 x 4 images: red with a magenta corner, and blue.
  BITMAPINFO bi;
  bi.bmiHeader.biWidth = 8;
  bi.bmiHeader.biHeight = -4;
  void* bits = nullptr;
  HBITMAP strip = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  auto* px = static_cast<uint32_t*>(bits);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) px[y * 8 + x] = x < 4 ? 0xFF0000 : 0x0000FF;
  }
  // The top left pixel of the first image takes the mask colour, so the grey canvas must show
  // through there.
  px[0] = 0xFF00FF;
  HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 2, 2);
  // The 8 pixel strip is cut into two images 4 wide; the call returns the index of the first one
  // added.
  EXPECT_EQ(ImageList_AddMasked(list, strip, RGB(255, 0, 255)), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP canvas = CreateCompatibleBitmap(nullptr, 16, 4);
  SelectObject(dc, canvas);
  RECT all{0, 0, 16, 4};
  HBRUSH grey = CreateSolidBrush(RGB(100, 100, 100));
  FillRect(dc, &all, grey);
  ImageList_Draw(list, 0, dc, 0, 0, ILD_TRANSPARENT);
  // Blending mixes the image half and half with the highlight colour: blue becomes (255 +
  // highlight) / 2 and red half the highlight's red.
  ImageList_Draw(list, 1, dc, 4, 0, ILD_BLEND50);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(100, 100, 100));  // keyed out
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(255, 0, 0));
  const COLORREF blended = GetPixel(dc, 5, 1);
  const COLORREF hi = GetSysColor(COLOR_HIGHLIGHT);
  EXPECT_NEAR(GetBValue(blended), (255 + GetBValue(hi)) / 2, 2);
  EXPECT_NEAR(GetRValue(blended), GetRValue(hi) / 2, 2);
  DeleteObject(grey);
  // The DC goes first, because a bitmap cannot be deleted while it is still selected into one.
  DeleteDC(dc);
  DeleteObject(canvas);
  DeleteObject(strip);
  ImageList_Destroy(list);
}

}  // namespace

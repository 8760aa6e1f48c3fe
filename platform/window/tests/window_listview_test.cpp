// The list view: notifications and values for scripted clicks, keys and messages.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/ListView.h"

namespace {

// Drives a list view from outside, with messages and injected input, and checks both what it
// answers and what it tells its parent. The parent's window procedure turns each WM_NOTIFY into a
// note in the vector gNotes points at, and returns answers the test has set in globals, so a test
// scripts the parent's decisions before it acts. Filling a list clears the notes, so later counts
// cover just the scripted steps. The mouse and key helpers pump the queue before they return, so
// results can be checked right after them.
struct Note {
  UINT code;
  int item;
  int sub;
  UINT oldState;
  UINT newState;
};
std::vector<Note>* gNotes = nullptr;
std::u16string gEndText;  // the text of the last LVN_ENDLABELEDITW ("<null>" when cancelled)
// Returned for LVN_BEGINLABELEDITW: zero lets the edit start, nonzero refuses it.
LRESULT gBeginAnswer = 0;
// Returned for LVN_ENDLABELEDITW: TRUE lets the list take the new text, FALSE keeps the old label.
LRESULT gEndAnswer = TRUE;
// Returned for the whole-control CDDS_PREPAINT stage; it decides whether the item stages are sent
// at all.
LRESULT gPrepaintAnswer = CDRF_DODEFAULT;
LRESULT gItemAnswer = CDRF_DODEFAULT;
// The procedure the label edit had before NoDigits was put in front of it. ParentProc sets it anew
// for each edit that is allowed to start.
WNDPROC gEditSuper = nullptr;

// A subclass of the label edit that refuses digits, as a restricted edit does.
LRESULT NoDigits(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_CHAR && w >= u'0' && w <= u'9') return 0;
  return CallWindowProcW(gEditSuper, h, m, w, l);
}

// Picks the structure behind lParam by the notification code, which can be read first because each
// of these structures begins with an NMHDR. Codes without a case are still noted, with item -1,
// and answered 0. For LVN_ITEMCHANGING that 0 allows the change.
LRESULT ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Once TearDown has cleared gNotes, late notifications get default handling instead of reaching
  // a dead vector.
  if (!gNotes || m != WM_NOTIFY) return DefWindowProcW(h, m, w, l);
  const auto* nm = reinterpret_cast<const NMHDR*>(l);
  Note n{nm->code, -1, 0, 0, 0};
  LRESULT answer = 0;
  switch (nm->code) {
    case LVN_ITEMCHANGING:
    case LVN_ITEMCHANGED:
    case LVN_INSERTITEM:
    case LVN_DELETEITEM:
    case LVN_DELETEALLITEMS:
    case LVN_COLUMNCLICK:
    case LVN_BEGINDRAG:
    case LVN_BEGINRDRAG: {
      const auto* lv = reinterpret_cast<const NMLISTVIEW*>(l);
      n = Note{nm->code, lv->iItem, lv->iSubItem, lv->uOldState, lv->uNewState};
      break;
    }
    case NM_CLICK:
    case NM_DBLCLK:
    case NM_RCLICK:
    case LVN_ITEMACTIVATE: {
      const auto* ia = reinterpret_cast<const NMITEMACTIVATE*>(l);
      n.item = ia->iItem;
      n.sub = ia->iSubItem;
      break;
    }
    case LVN_BEGINLABELEDITW: {
      const auto* di = reinterpret_cast<const NMLVDISPINFOW*>(l);
      n.item = di->item.iItem;
      // The edit control already exists while this notification is sent, so the parent can
      // subclass it here, before the first character arrives.
      if (!gBeginAnswer) {
        HWND edit = reinterpret_cast<HWND>(SendMessageW(nm->hwndFrom, LVM_GETEDITCONTROL, 0, 0));
        gEditSuper = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NoDigits)));
      }
      answer = gBeginAnswer;
      break;
    }
    case LVN_ENDLABELEDITW: {
      const auto* di = reinterpret_cast<const NMLVDISPINFOW*>(l);
      n.item = di->item.iItem;
      // Copied into a string so that the test can read it after the notification has returned. A
      // null pointer means the edit was cancelled.
      gEndText = di->item.pszText ? std::u16string(di->item.pszText) : u"<null>";
      answer = gEndAnswer;
      break;
    }
    case LVN_GETINFOTIPW: {
      auto* tip = reinterpret_cast<NMLVGETINFOTIPW*>(const_cast<NMHDR*>(nm));
      n.item = tip->iItem;
      // Just the last digit of the index is used: row 2 gives "Row 2", and row 12 would give the
      // same.
      const std::u16string text = u"Row " + std::u16string(1, static_cast<char16_t>(u'0' + tip->iItem % 10));
      std::copy(text.begin(), text.end(), tip->pszText);
      tip->pszText[text.size()] = 0;
      break;
    }
    case NM_CUSTOMDRAW: {
      const auto* cd = reinterpret_cast<const NMLVCUSTOMDRAW*>(l);
      n.item = static_cast<int>(cd->nmcd.dwItemSpec);
      // The draw stage is kept in newState, which is where the custom-draw test looks for it.
      n.newState = cd->nmcd.dwDrawStage;
      n.sub = cd->iSubItem;
      // The comparisons are exact, so a sub-item stage, which is CDDS_ITEMPREPAINT with
      // CDDS_SUBITEM added, falls through to the default answer.
      answer = cd->nmcd.dwDrawStage == CDDS_PREPAINT ? gPrepaintAnswer
               : cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT ? gItemAnswer
                                                          : CDRF_DODEFAULT;
      break;
    }
    default: break;
  }
  gNotes->push_back(n);
  return answer;
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Takes a point in h's client area and converts its own copy, since injected input is in screen
// coordinates. Pumping here means that the control has reacted by the time the call returns.
void Mouse(HWND h, UINT message, POINT p) {
  ClientToScreen(h, &p);
  InjectMouseInput(message, p);
  Pump();
}
void Click(HWND h, POINT p) {
  Mouse(h, WM_LBUTTONDOWN, p);
  Mouse(h, WM_LBUTTONUP, p);
}
// Presses and releases vk with an optional modifier held around it. All events are queued first
// and pumped once; that works because the key state the control sees follows each message as it is
// taken, not the last event injected.
void Key(int vk, char16_t ch = 0, int modifier = 0) {
  if (modifier) InjectKeyInput(modifier, true);
  InjectKeyInput(vk, true, ch);
  InjectKeyInput(vk, false);
  if (modifier) InjectKeyInput(modifier, false);
  Pump();
}
void Type(const std::u16string& text) {
  // Letter keys have the codes of the capitals, so 'p' (112) is sent as key 80 with the character
  // 'p'. Unconverted, 112 would be VK_F1. Digits already match their key codes.
  for (char16_t c : text) Key(c >= u'a' && c <= u'z' ? c - 32 : c, c);
}

class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNotes = &notes;
    // The answers are globals and outlive a test, so each test starts from "allow the edit, take
    // the text, default drawing".
    gBeginAnswer = 0;
    gEndAnswer = TRUE;
    gPrepaintAnswer = gItemAnswer = CDRF_DODEFAULT;
    WNDCLASSW wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"ListViewTestParent";
    RegisterClassW(&wc);
    top = CreateWindowExW(0, u"ListViewTestParent", u"", WS_POPUP | WS_VISIBLE, 50, 50, 600, 400, nullptr, nullptr,
                          nullptr, nullptr);
  }
  // Destroying top takes its list views along. Notifications sent meanwhile still find the vector,
  // so gNotes is cleared last.
  void TearDown() override {
    DestroyWindow(top);
    UnregisterClassW(u"ListViewTestParent", nullptr);
    gNotes = nullptr;
  }
  // The list is 400 wide with a one-pixel border, and the border is why the rectangle checks begin
  // counting at 1.
  HWND Make(DWORD style, int height = 200) {
    HWND lv = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | style, 10, 10, 400, height, top,
                              reinterpret_cast<HMENU>(static_cast<intptr_t>(7)), nullptr, nullptr);
    return lv;
  }
  // Three columns and `count` rows "Item N" / "N" / "x N", item data 100 + N.
  void Fill(HWND lv, int count) {
    Columns(lv);
    AddItems(lv, count);
  }
  // Widths are 150, 80 and 80, so in list coordinates the columns start at 1, 151 and 231.
  static void Columns(HWND lv) {
    const char16_t* titles[] = {u"Name", u"Size", u"Kind"};
    for (int c = 0; c < 3; ++c) {
      LVCOLUMNW col;
      col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
      col.pszText = const_cast<LPWSTR>(titles[c]);
      col.cx = c == 0 ? 150 : 80;
      col.fmt = c == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
      SendMessageW(lv, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
  }
  // Expects an empty list: rows go in at 0, 1, 2 and so on, which would push existing rows down.
  // The item data 100 + i identifies a row after sorting has moved it. Sub-item texts are set
  // afterwards because they need a row to belong to.
  void AddItems(HWND lv, int count) {
    for (int i = 0; i < count; ++i) {
      std::u16string name = u"Item " + Number(i);
      LVITEMW it;
      it.mask = LVIF_TEXT | LVIF_PARAM;
      it.iItem = i;
      it.pszText = name.data();
      it.lParam = 100 + i;
      SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
      std::u16string size = Number(i);
      std::u16string kind = u"x " + Number(i);
      LVITEMW sub;
      sub.iSubItem = 1;
      sub.pszText = size.data();
      SendMessageW(lv, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
      sub.iSubItem = 2;
      sub.pszText = kind.data();
      SendMessageW(lv, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
    }
    // Drops the notifications of the filling, and with them whatever was noted before the call.
    notes.clear();
  }
  static std::u16string Number(int i) {
    std::u16string s;
    const std::string a = std::to_string(i);
    for (char c : a) s.push_back(static_cast<char16_t>(c));
    return s;
  }
  // The rectangle serves both ways: its left field carries the part wanted (LVIR_LABEL and so on)
  // into the message, and the control overwrites it with the result.
  static POINT Centre(HWND lv, int i, int code = LVIR_LABEL) {
    RECT r{code, 0, 0, 0};
    SendMessageW(lv, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  static std::vector<int> Selected(HWND lv) {
    std::vector<int> out;
    // LVM_GETNEXTITEM searches after the given index, so -1 starts at row 0, and a result of -1
    // ends the loop.
    for (int i = -1; (i = static_cast<int>(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) >= 0;) {
      out.push_back(i);
    }
    return out;
  }
  static std::u16string Text(HWND lv, int i, int sub = 0) {
    WCHAR buffer[64] = {};
    LVITEMW it;
    it.iSubItem = sub;
    it.pszText = buffer;
    it.cchTextMax = 64;
    SendMessageW(lv, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it));
    return buffer;
  }
  // Returns copies in order of arrival, so a result stays usable after notes is cleared.
  std::vector<Note> Of(UINT code) const {
    std::vector<Note> out;
    for (const Note& n : notes) {
      if (n.code == code) out.push_back(n);
    }
    return out;
  }
  std::vector<Note> notes;
  HWND top = nullptr;
};

TEST_F(ListViewTest, ClicksAndKeysSelectWithFocusAndNotifyEachChange) {
  HWND lv = Make(LVS_REPORT | LVS_SHOWSELALWAYS);
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  Fill(lv, 30);
  Click(lv, Centre(lv, 2));
  // Selected and focused in one change, then the click.
  ASSERT_EQ(Of(LVN_ITEMCHANGED).size(), 1u);
  EXPECT_EQ(Of(LVN_ITEMCHANGED)[0].item, 2);
  EXPECT_EQ(Of(LVN_ITEMCHANGED)[0].newState & (LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
  // One change is announced once beforehand too, so selection and focus were not reported
  // separately.
  EXPECT_EQ(Of(LVN_ITEMCHANGING).size(), 1u);
  ASSERT_EQ(Of(NM_CLICK).size(), 1u);
  EXPECT_EQ(Of(NM_CLICK)[0].item, 2);
  EXPECT_EQ(Selected(lv), (std::vector<int>{2}));

  // Shift+Down twice extends from the mark; Ctrl+click adds one more; a plain click keeps one.
  Key(VK_DOWN, 0, VK_SHIFT);
  Key(VK_DOWN, 0, VK_SHIFT);
  // The plain click set the mark on row 2. Shift moves the focus to 3 and then 4 while the mark
  // stays, so the range is 2 to 4.
  EXPECT_EQ(Selected(lv), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 4);
  // Click takes no modifier, so Ctrl is held around it by hand; its release needs a Pump of its
  // own before the next click.
  InjectKeyInput(VK_CONTROL, true);
  Click(lv, Centre(lv, 7));
  InjectKeyInput(VK_CONTROL, false);
  Pump();
  EXPECT_EQ(Selected(lv), (std::vector<int>{2, 3, 4, 7}));
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 4);
  Click(lv, Centre(lv, 3));
  EXPECT_EQ(Selected(lv), (std::vector<int>{3}));

  // End goes to the last row and scrolls it in; Home back to the top.
  const int perPage = static_cast<int>(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  // The scroll checks need a list that shows several rows but not all 30; otherwise the top index
  // would never move.
  EXPECT_GT(perPage, 3);
  EXPECT_LT(perPage, 30);
  Key(VK_END);
  EXPECT_EQ(Selected(lv), (std::vector<int>{29}));
  // With 10 rows to a page, row 29 at the bottom puts row 20 on top.
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 30 - perPage);
  Key(VK_HOME);
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 0);
  SendMessageW(lv, LVM_ENSUREVISIBLE, 20, FALSE);
  // Scrolls just far enough to show row 20 as the last one: with 10 rows to a page, rows 11 to 20
  // show.
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 21 - perPage);
  // A click below the last row clears the selection.
  SendMessageW(lv, LVM_ENSUREVISIBLE, 0, FALSE);
  SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
  // Two rows leave y = 180 empty in a list 200 high, so the click below misses them.
  AddItems(lv, 2);
  LVITEMW st;
  st.state = LVIS_SELECTED;
  st.stateMask = LVIS_SELECTED;
  SendMessageW(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&st));
  Click(lv, POINT{100, 180});
  EXPECT_TRUE(Selected(lv).empty());
  // The click is still reported, with -1 for "no item".
  EXPECT_EQ(Of(NM_CLICK).back().item, -1);
}

TEST_F(ListViewTest, SingleSelectionRefusedChangesAndDropHighlight) {
  HWND lv = Make(LVS_REPORT | LVS_SINGLESEL);
  Fill(lv, 5);
  LVITEMW st;
  st.state = LVIS_SELECTED;
  st.stateMask = LVIS_SELECTED;
  SendMessageW(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&st));
  SendMessageW(lv, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&st));
  // Selecting row 3 took the selection from row 1, though no message asked for that.
  EXPECT_EQ(Selected(lv), (std::vector<int>{3}));
  // The parent refuses every change: nothing moves.
  struct Refuse {
    // Answers TRUE to LVN_ITEMCHANGING, which vetoes the change, and hands the rest to ParentProc.
    // Vetoed changes are therefore not noted.
    static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
      if (m == WM_NOTIFY && reinterpret_cast<NMHDR*>(l)->code == LVN_ITEMCHANGING) return TRUE;
      return ParentProc(h, m, w, l);
    }
  };
  SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Refuse::Proc));
  Click(lv, Centre(lv, 0));
  EXPECT_EQ(Selected(lv), (std::vector<int>{3}));
  // The veto must be lifted before the next step, or the drop highlight would be refused as well.
  SetWindowLongPtrW(top, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ParentProc));
  st.state = LVIS_DROPHILITED;
  st.stateMask = LVIS_DROPHILITED;
  SendMessageW(lv, LVM_SETITEMSTATE, 4, reinterpret_cast<LPARAM>(&st));
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_DROPHILITED), 4);
  // The mask asks for both bits and one comes back: the drop highlight does not select the row.
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMSTATE, 4, LVIS_DROPHILITED | LVIS_SELECTED), LVIS_DROPHILITED);
  // Bad indexes are refused, not followed.
  EXPECT_FALSE(SendMessageW(lv, LVM_SETITEMSTATE, 99, reinterpret_cast<LPARAM>(&st)));
  // Five rows have indexes 0 to 4, so 5 is the first bad one.
  EXPECT_FALSE(SendMessageW(lv, LVM_DELETEITEM, 5, 0));
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, 77, LVNI_ALL), -1);
}

TEST_F(ListViewTest, CheckBoxesToggleByClickAndSpace) {
  HWND lv = Make(LVS_REPORT);
  // Switched on before the rows are added; each then shows state image 1, the unchecked box. Image
  // 2 is the checked one.
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
  Fill(lv, 4);
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  LVHITTESTINFO ht;
  ht.pt = Centre(lv, 1, LVIR_BOUNDS);
  // The row's centre supplies y; x is moved left from there onto the box.
  ht.pt.x = 1 + 6 + 6;  // over the box
  EXPECT_EQ(SendMessageW(lv, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), 1);
  EXPECT_EQ(ht.flags, LVHT_ONITEMSTATEICON);
  Click(lv, ht.pt);
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  ASSERT_EQ(Of(LVN_ITEMCHANGED).size(), 1u);
  EXPECT_EQ(Of(LVN_ITEMCHANGED)[0].oldState, INDEXTOSTATEIMAGEMASK(1));
  EXPECT_EQ(Of(LVN_ITEMCHANGED)[0].newState, INDEXTOSTATEIMAGEMASK(2));
  EXPECT_TRUE(Selected(lv).empty());  // the box does not select
  // Space acts on the focused row, so row 3 is clicked first; this click lands on the label and
  // leaves the box alone.
  Click(lv, Centre(lv, 3));
  Key(VK_SPACE, u' ');
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMSTATE, 3, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  Key(VK_SPACE, u' ');
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMSTATE, 3, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
}

TEST_F(ListViewTest, LabelEditThroughASubclassedEdit) {
  HWND lv = Make(LVS_REPORT | LVS_EDITLABELS);
  Fill(lv, 3);
  SetFocus(lv);
  // Enter keeps the typed text (digits refused by the parent's subclass); the parent takes it.
  HWND edit = reinterpret_cast<HWND>(SendMessageW(lv, LVM_EDITLABELW, 1, 0));
  // By the time the message returns, ParentProc has been asked and has put NoDigits in front of
  // this edit.
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(GetWindowString(edit), u"Item 1");
  // The typing replaces "Item 1" rather than adding to it, and NoDigits swallows the 9, which
  // leaves "pads".
  Type(u"pad9s");
  Key(VK_RETURN, u'\r');
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(gEndText, u"pads");
  EXPECT_EQ(Text(lv, 1), u"pads");
  EXPECT_EQ(GetFocus(), lv);
  // Esc cancels: a null text, the label unchanged.
  edit = reinterpret_cast<HWND>(SendMessageW(lv, LVM_EDITLABELW, 2, 0));
  Type(u"zz");
  Key(VK_ESCAPE, 27);
  EXPECT_EQ(gEndText, u"<null>");
  EXPECT_EQ(Text(lv, 2), u"Item 2");
  // The parent refuses the new text: the label stays.
  gEndAnswer = FALSE;
  SendMessageW(lv, LVM_EDITLABELW, 0, 0);
  Type(u"no");
  Key(VK_RETURN, u'\r');
  // The parent was shown the new text even though it turned it down.
  EXPECT_EQ(gEndText, u"no");
  EXPECT_EQ(Text(lv, 0), u"Item 0");
  // Losing the focus ends the edit keeping the text.
  gEndAnswer = TRUE;
  edit = reinterpret_cast<HWND>(SendMessageW(lv, LVM_EDITLABELW, 0, 0));
  Type(u"ok");
  SetFocus(top);
  // The edit is expected to be gone and its text stored once the focus change has been pumped.
  Pump();
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(Text(lv, 0), u"ok");
  // Refused at the start: no edit.
  gBeginAnswer = TRUE;
  EXPECT_EQ(SendMessageW(lv, LVM_EDITLABELW, 0, 0), 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETEDITCONTROL, 0, 0), 0);
  // A click on the selected, focused item's label starts it after a pause; F2 at once.
  gBeginAnswer = 0;
  SetFocus(lv);
  // This click only selects and focuses row 2. The second click finds it in that state and so asks
  // for an edit.
  Click(lv, Centre(lv, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // not a double click
  Click(lv, Centre(lv, 2));
  // Waits out the pause before the edit opens; the Pump after it lets the control act on that.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  Pump();
  edit = reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETEDITCONTROL, 0, 0));
  ASSERT_NE(edit, nullptr);
  Key(VK_ESCAPE, 27);
  Key(VK_F2);
  EXPECT_NE(SendMessageW(lv, LVM_GETEDITCONTROL, 0, 0), 0);
  Key(VK_ESCAPE, 27);
  // Three edits by message, on rows 1, 2 and 0, then row 0 again, the refused start, the slow
  // second click and F2 make seven. The refused one counts because the parent was asked.
  EXPECT_EQ(Of(LVN_BEGINLABELEDITW).size(), 7u);
}

// The third argument is the value given with LVM_SORTITEMS, here 1. For data 101 and 105 the
// result is 4, so 105 goes first.
int ByDataDescending(LPARAM a, LPARAM b, LPARAM sign) { return static_cast<int>((b - a) * sign); }
// Gives -1, 0 or 1 without any consistent order: for 100 and 101 it answers -1 whichever comes
// first, so each claims to precede the other.
int Erratic(LPARAM a, LPARAM b, LPARAM) { return static_cast<int>((a * 7919 + b * 104729) % 3) - 1; }

TEST_F(ListViewTest, SortByCallbackKeepsFocusAndMarkOnTheirItems) {
  HWND lv = Make(LVS_REPORT);
  Fill(lv, 6);
  Click(lv, Centre(lv, 1));  // item data 101: focused, marked
  SendMessageW(lv, LVM_SORTITEMS, 1, reinterpret_cast<LPARAM>(&ByDataDescending));
  EXPECT_EQ(Text(lv, 0), u"Item 5");
  EXPECT_EQ(Text(lv, 5), u"Item 0");
  EXPECT_EQ(Text(lv, 5, 2), u"x 0");  // sub-items travel with their item
  // Reversing six rows moves row 1 to 5 - 1 = 4, and focus and mark go with it.
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 4);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTIONMARK, 0, 0), 4);
  // A callback that answers at random only reorders.
  for (int round = 0; round < 20; ++round) SendMessageW(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&Erratic));
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 6);
  LVFINDINFOW f;
  f.flags = LVFI_PARAM;
  f.lParam = 103;
  // The order is unknown after the erratic sorts, so the row is found by its data; its text must
  // still be the one it was filled with.
  const int at = static_cast<int>(SendMessageW(lv, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&f)));
  EXPECT_EQ(Text(lv, at), u"Item 3");
  // Sorted styles insert in order.
  HWND sorted = Make(LVS_LIST | LVS_SORTASCENDING);
  for (const char16_t* t : {u"pad", u"Bass", u"arp"}) {
    LVITEMW it;
    it.mask = LVIF_TEXT;
    // Far past the end on purpose: with a sort style the text decides the place, not the index.
    it.iItem = 99;
    it.pszText = const_cast<LPWSTR>(t);
    SendMessageW(sorted, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
  }
  // Case is ignored: by character codes "Bass" would come before "arp".
  EXPECT_EQ(Text(sorted, 0), u"arp");
  EXPECT_EQ(Text(sorted, 2), u"pad");
  HWND down = Make(LVS_LIST | LVS_SORTDESCENDING);
  for (const char16_t* t : {u"pad", u"Bass", u"arp", u"bass", u"Pad"}) {
    LVITEMW it;
    it.mask = LVIF_TEXT;
    it.pszText = const_cast<LPWSTR>(t);
    SendMessageW(down, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
  }
  std::vector<std::u16string> order;
  for (int i = 0; i < 5; ++i) order.push_back(Text(down, i));
  EXPECT_EQ(order, (std::vector<std::u16string>{u"pad", u"Pad", u"Bass", u"bass", u"arp"}));  // equal keys in arrival order
}

TEST_F(ListViewTest, ColumnsSubItemRectanglesHitTestAndColumnClick) {
  HWND lv = Make(LVS_REPORT);
  Fill(lv, 3);
  // On input, left holds the part wanted and top holds the sub-item, here the third column.
  RECT cell{LVIR_BOUNDS, 2, 0, 0};
  ASSERT_TRUE(SendMessageW(lv, LVM_GETSUBITEMRECT, 1, reinterpret_cast<LPARAM>(&cell)));
  EXPECT_EQ(cell.left, 1 + 150 + 80);  // inside the border, after two columns
  EXPECT_EQ(cell.right, cell.left + 80);
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(lv, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
  EXPECT_EQ(cell.top, row.top);
  LVHITTESTINFO ht;
  ht.pt = POINT{cell.left + 5, cell.top + 3};
  EXPECT_EQ(SendMessageW(lv, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&ht)), 1);
  EXPECT_EQ(ht.iSubItem, 2);
  // Three rows end well above y = 190, so this point is inside the list but on no item.
  ht.pt = POINT{30, 190};
  EXPECT_EQ(SendMessageW(lv, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), -1);
  EXPECT_EQ(ht.flags, LVHT_NOWHERE);
  // The header is the column strip: a click on "Size" is a column click on sub-item 1.
  HWND header = reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETHEADER, 0, 0));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 3);
  // In the header's own coordinates "Size" runs from 150 to 230, and 190 is its middle.
  Click(header, POINT{150 + 40, 8});
  ASSERT_EQ(Of(LVN_COLUMNCLICK).size(), 1u);
  EXPECT_EQ(Of(LVN_COLUMNCLICK)[0].sub, 1);
  // Widths follow either side; auto-size fits the widest text; deleting a column moves texts left.
  SendMessageW(lv, LVM_SETCOLUMNWIDTH, 0, 60);
  RECT h0;
  SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&h0));
  EXPECT_EQ(RectWidth(h0), 60);
  SendMessageW(lv, LVM_SETCOLUMNWIDTH, 2, static_cast<LPARAM>(LVSCW_AUTOSIZE));
  const int fitted = static_cast<int>(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 2, 0));
  EXPECT_GT(fitted, static_cast<int>(SendMessageW(lv, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(u"x 2"))));
  // Narrower than the 80 it had before, so the column really was fitted to its text, with some
  // room to spare.
  EXPECT_LT(fitted, 80);
  SendMessageW(lv, LVM_DELETECOLUMN, 1, 0);
  // The kind text was sub-item 2; with the size column gone it is sub-item 1.
  EXPECT_EQ(Text(lv, 2, 1), u"x 2");
}

TEST_F(ListViewTest, ViewModesLayOutAndNavigateTheirOwnWay) {
  // A height of 100 is too low for 12 rows, which forces a second column.
  HWND lv = Make(LVS_LIST, 100);
  Fill(lv, 12);
  RECT r0{LVIR_BOUNDS, 0, 0, 0};
  RECT r1{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(lv, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0));
  SendMessageW(lv, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r1));
  EXPECT_EQ(r1.left, r0.left);  // a list runs down, then across
  EXPECT_EQ(r1.top, r0.bottom);
  // Builds a fresh rectangle for each call, because the control overwrites the part code in left.
  auto bounds = [&](int i) {
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(lv, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    return r;
  };
  // Counts the items that share item 0's left edge, which is the length of the first column. The
  // bound of 12 keeps the index within the list.
  int perColumn = 1;
  while (perColumn < 12 && bounds(perColumn).left == r0.left) ++perColumn;
  // With a single row or a single column, the step to the right would have no neighbour to reach.
  ASSERT_GT(perColumn, 1);
  ASSERT_LT(perColumn, 12);
  Click(lv, Centre(lv, 0));
  Key(VK_RIGHT);
  // Right keeps the row and changes the column: with 5 items to a column, item 0 leads to item 5.
  EXPECT_EQ(Selected(lv), (std::vector<int>{perColumn}));
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, 0, LVNI_TORIGHT), perColumn);
  // Icons run across, then down; Down moves a row.
  SendMessageW(lv, LVM_SETVIEW, LVS_ICON, 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETVIEW, 0, 0), static_cast<LRESULT>(LVS_ICON));
  EXPECT_FALSE(IsWindowVisible(reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETHEADER, 0, 0))));
  r0 = bounds(0);
  r1 = bounds(1);
  EXPECT_EQ(r1.top, r0.top);
  EXPECT_EQ(r1.left, r0.right);
  // The same count along the top edge gives the number of icons in a row, which is also how far
  // Down moves.
  int perRow = 1;
  while (perRow < 12 && bounds(perRow).top == r0.top) ++perRow;
  ASSERT_GT(perRow, 1);
  ASSERT_LT(perRow, 12);
  Click(lv, Centre(lv, 0, LVIR_ICON));
  Key(VK_DOWN);
  EXPECT_EQ(Selected(lv), (std::vector<int>{perRow}));
  // In icon view the message gives the total number of items, not how many fit.
  EXPECT_EQ(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0), 12);
  // A style change alone switches the view too.
  SetWindowLongW(lv, GWL_STYLE, static_cast<LONG>((static_cast<DWORD>(GetWindowLongW(lv, GWL_STYLE)) & ~LVS_TYPEMASK) | LVS_REPORT));
  r1 = bounds(1);
  EXPECT_TRUE(IsWindowVisible(reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETHEADER, 0, 0))));
  // r0 still holds item 0's place among the icons, where item 1 had the same top. A larger top now
  // shows that the rows are stacked again.
  EXPECT_GT(r1.top, r0.top);
}

TEST_F(ListViewTest, InfoTipsComeFromTheParentWhenThePointerRests) {
  HWND lv = Make(LVS_REPORT);
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_INFOTIP, LVS_EX_INFOTIP);
  Fill(lv, 4);
  Mouse(lv, WM_MOUSEMOVE, Centre(lv, 2));
  // The tip needs the pointer to rest for a while; the Pump that follows lets the control notice
  // that it has.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Pump();
  ASSERT_EQ(Of(LVN_GETINFOTIPW).size(), 1u);
  EXPECT_EQ(Of(LVN_GETINFOTIPW)[0].item, 2);
  HWND tip = reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(GetWindowString(tip), u"Row 2");
  // A click takes it away.
  Click(lv, Centre(lv, 2));
  EXPECT_FALSE(IsWindowVisible(tip));
  // Label tips: a label cut by a narrow column shows whole, one that fits shows nothing.
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_INFOTIP | LVS_EX_LABELTIP, LVS_EX_LABELTIP);
  // At 30 pixels the column is too narrow for "Item 1", so the label is cut and its tip has a
  // reason to show.
  SendMessageW(lv, LVM_SETCOLUMNWIDTH, 0, 30);
  Mouse(lv, WM_MOUSEMOVE, POINT{12, Centre(lv, 1).y});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Pump();
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(GetWindowString(tip), u"Item 1");
  // The last style call named both tip bits in its mask but set only the label tip, which turned
  // the parent's tips off.
  EXPECT_EQ(Of(LVN_GETINFOTIPW).size(), 1u);  // no longer asked
  SendMessageW(lv, LVM_SETCOLUMNWIDTH, 0, 150);
  // A different row makes this a new rest of the pointer, now over a label that fits in 150
  // pixels.
  Mouse(lv, WM_MOUSEMOVE, POINT{12, Centre(lv, 3).y});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Pump();
  EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(ListViewTest, CustomDrawStagesAndSkippedItems) {
  HWND lv = Make(LVS_REPORT, 120);
  Fill(lv, 20);
  gPrepaintAnswer = CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
  gItemAnswer = CDRF_NOTIFYPOSTPAINT | CDRF_NOTIFYSUBITEMDRAW;
  // Finishes any painting still due, so that the notes cleared below are followed by exactly one
  // full repaint.
  UpdateWindow(lv);
  InvalidateRect(lv, nullptr, FALSE);
  notes.clear();
  UpdateWindow(lv);
  std::vector<Note> draws = Of(NM_CUSTOMDRAW);
  ASSERT_GE(draws.size(), 3u);
  EXPECT_EQ(draws.front().newState, CDDS_PREPAINT);
  EXPECT_EQ(draws.back().newState, CDDS_POSTPAINT);
  EXPECT_EQ(draws[1].newState, CDDS_ITEMPREPAINT);
  EXPECT_EQ(draws[1].item, 0);
  EXPECT_EQ(draws[2].newState, CDDS_ITEMPREPAINT | CDDS_SUBITEM);
  int pre = 0;
  int post = 0;
  int last = -1;
  for (const Note& n : draws) {
    // Counts whole-row stages only; sub-item stages carry an extra bit and do not match. last ends
    // as the last row painted.
    if (n.newState == CDDS_ITEMPREPAINT) ++pre, last = n.item;
    if (n.newState == CDDS_ITEMPOSTPAINT) ++post;
  }
  const int perPage = static_cast<int>(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  EXPECT_EQ(pre, post);
  EXPECT_GE(pre, perPage);  // only the rows that show (and a partial one)
  EXPECT_LE(pre, perPage + 1);
  // Rows are painted from 0 without gaps, so the last index is one less than their number.
  EXPECT_EQ(last, pre - 1);
  // Without item notifications, only the two whole-control stages.
  gPrepaintAnswer = CDRF_DODEFAULT;
  InvalidateRect(lv, nullptr, FALSE);
  notes.clear();
  UpdateWindow(lv);
  // The default answer asks for no further stages, not even the post-paint, so CDDS_PREPAINT is
  // the one notification.
  ASSERT_EQ(Of(NM_CUSTOMDRAW).size(), 1u);
}

TEST_F(ListViewTest, InsertDeleteAndDragNotifications) {
  HWND lv = Make(LVS_REPORT);
  // Zero rows: this adds the columns and empties the notes.
  Fill(lv, 0);
  LVITEMW it;
  it.mask = LVIF_TEXT | LVIF_PARAM;
  // The message returns the index actually used, which is 0 in an empty list.
  it.iItem = 5;  // past the end: appended
  it.pszText = const_cast<LPWSTR>(u"One");
  it.lParam = 11;
  EXPECT_EQ(SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)), 0);
  it.iItem = 0;
  it.pszText = const_cast<LPWSTR>(u"Two");
  // Goes in before "One", which becomes row 1; the drag below starts there.
  EXPECT_EQ(SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)), 0);
  ASSERT_EQ(Of(LVN_INSERTITEM).size(), 2u);
  Mouse(lv, WM_LBUTTONDOWN, Centre(lv, 1));
  POINT p = Centre(lv, 1);
  // Twelve pixels with the button down is enough to count as a drag instead of an unsteady click.
  p.y += 12;
  Mouse(lv, WM_MOUSEMOVE, p);
  Mouse(lv, WM_LBUTTONUP, p);
  ASSERT_EQ(Of(LVN_BEGINDRAG).size(), 1u);
  EXPECT_EQ(Of(LVN_BEGINDRAG)[0].item, 1);
  EXPECT_TRUE(Of(NM_CLICK).empty());
  SendMessageW(lv, LVM_DELETEITEM, 0, 0);
  ASSERT_EQ(Of(LVN_DELETEITEM).size(), 1u);
  EXPECT_EQ(Text(lv, 0), u"One");
  SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
  EXPECT_EQ(Of(LVN_DELETEALLITEMS).size(), 1u);
  // One from the single deletion and one for the row that LVM_DELETEALLITEMS removed. ParentProc
  // answered 0 to LVN_DELETEALLITEMS, so the per-item notifications are still sent.
  EXPECT_EQ(Of(LVN_DELETEITEM).size(), 2u);
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 0);
  // Double click and Enter activate.
  AddItems(lv, 2);
  Click(lv, Centre(lv, 1));
  // Follows at once at the same point, so it pairs with the click before it as a double click.
  Click(lv, Centre(lv, 1));
  EXPECT_EQ(Of(NM_DBLCLK).size(), 1u);
  Key(VK_RETURN, u'\r');
  // The double click gave the first activation and Enter on the focused row the second.
  EXPECT_EQ(Of(LVN_ITEMACTIVATE).size(), 2u);
}

}  // namespace

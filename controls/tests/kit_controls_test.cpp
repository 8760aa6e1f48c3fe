// Skinned buttons, menu and dialog buttons, the combo with its drop list, indicators, pages and
// skinned edits, under scripted input.
#include <gtest/gtest.h>

#include <memory>

#include "KitTestSupport.h"
#include "controls/DibButton.h"
#include "controls/DibCombo.h"
#include "controls/DibDisplay.h"
#include "controls/KitSkinIds.h"
#include "controls/KitSkinIds2.h"
#include "controls/TesselMenuButton.h"
#include "platform/window/Menus.h"

using namespace kittest;
using namespace kitskin;

namespace {

class ButtonTest : public KitTest {};

TEST_F(ButtonTest, ToggleAndPushClicksInsideAndOutside) {
  Parent parent;
  CDibButton toggle(kToggle, kButtonMask, 1, 1, 1, 3, 3);
  toggle.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 5);
  // The third argument asks for notification. It is false here, so the list checked after the
  // click holds only what the click caused.
  toggle.SetValue(0, TesselValue::Long(0), false, false);
  Click(toggle, 20, 10);
  EXPECT_TRUE(toggle.current_[0] == TesselValue::Long(1));
  ASSERT_EQ(parent.Codes(false), (std::vector<WORD>{NotifySetFocus, NotifyClicked}));
  // `high` carries the control id given to Create, here 5. The focus note comes first, so the
  // click is at index 1.
  EXPECT_EQ(parent.notes[1].high, 5);
  // Pressed inside, released outside: nothing changes.
  parent.notes.clear();
  Press(toggle, 20, 10);
  // Column 1 of the sheet is the pressed look. It is checked between press and release because it
  // lasts only while the button is held.
  EXPECT_EQ(toggle.CurrentFrame().x, 1);
  Release(toggle, 200, 200);
  EXPECT_TRUE(toggle.current_[0] == TesselValue::Long(1));
  EXPECT_TRUE(parent.notes.empty());
  // The space key toggles; a value of 2 toggles to 0.
  Key(VK_SPACE, u' ');
  EXPECT_TRUE(toggle.current_[0] == TesselValue::Long(0));
  toggle.SetValue(0, TesselValue::Long(2), false, false);
  Key(VK_SPACE, u' ');
  EXPECT_TRUE(toggle.current_[0] == TesselValue::Long(0));

  // A push button without values: released outside it still reports the click, as WM_COMMAND.
  CDibButton push(kPush, kButtonMask, 0, 1, 0, 3, 1);
  push.Create(WS_VISIBLE, POINT{100, 10}, &parent, 6);
  parent.notes.clear();
  Press(push, 10, 10);
  Release(push, 300, 200);
  // Exactly one note: unlike the toggle's first click, no focus note comes before this one.
  ASSERT_EQ(parent.notes.size(), 1u);
  EXPECT_FALSE(parent.notes[0].registered);
  EXPECT_EQ(parent.notes[0].code, NotifyClicked);
}

TEST_F(ButtonTest, ValuesFramesKindsAndBoundNotifications) {
  Parent parent;
  CDibButton b(kToggle, kButtonMask, 1, 1, 1, 3, 3);
  b.Create(WS_VISIBLE, POINT{10, 10}, &parent, 5);
  b.SetValue(0, TesselValue::Long(1), false, false);
  // The test sets no range, so 0 to 2 comes from the button's construction.
  EXPECT_TRUE(b.minimum_[0] == TesselValue::Long(0));
  EXPECT_TRUE(b.maximum_[0] == TesselValue::Long(2));
  // Set from another kind: the button keeps its own, clamped when notifying.
  b.SetValue(0, TesselValue::Float(7.0f), true, false);
  // 7.0 ends as Long(2): the button keeps the Long kind and the maximum of 2 limits the number.
  // The frame row follows the limited value, not the 7 passed in.
  EXPECT_TRUE(b.current_[0] == TesselValue::Long(2));
  EXPECT_EQ(b.CurrentFrame().y, 2);
  // The same value again: no notification, unless the force flag is set.
  parent.notes.clear();
  b.SetValue(0, TesselValue::Long(2), true, false);
  EXPECT_TRUE(parent.notes.empty());
  b.force_ = true;
  b.SetValue(0, TesselValue::Long(2), true, false);
  EXPECT_EQ(parent.notes.size(), 1u);
  EXPECT_EQ(b.CurrentFrame().y, 2);
  // The flag stays set until cleared by hand, and while set it makes an equal value notify, so it
  // is reset before the next checks.
  b.force_ = false;
  // Disabled: column 2 of the value's row.
  b.SetValue(0, TesselValue::Long(1), false, false);
  b.EnableWindow(FALSE);
  EXPECT_EQ(b.CurrentFrame().x, 2);
  EXPECT_EQ(b.CurrentFrame().y, 1);
  b.EnableWindow(TRUE);
  // Bound: the registered message first, then WM_COMMAND when the parent declines.
  b.keys_[0] = ValueLinkKey{7, 1};
  parent.notes.clear();
  b.SetValue(0, TesselValue::Long(0), true, false);
  ASSERT_EQ(parent.notes.size(), 2u);
  EXPECT_TRUE(parent.notes[0].registered);
  EXPECT_FALSE(parent.notes[1].registered);
}

// A display recording what it is told to show.
class Shown : public DibButtonDisplay {
 public:
  void ShowText(const std::u16string& t, const TesselValue&, bool blank) override {
    text = t;
    this->blank = blank;
  }
  std::u16string text;
  bool blank = false;
};

TEST_F(ButtonTest, ItemMenuButtonColumnsKeysQuickSelectAndDisplay) {
  Parent parent;
  CTesselMenuButton m(kMenuButton, kMenuButtonMask, 1);
  m.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 9);
  // Values run one ahead of positions: item 3 has value 4, and the disabled item 5 has value 6.
  // That is why setting Long(4) below selects "Rock & Roll".
  for (int i = 0; i < 21; ++i) m.AddItem(i == 3 ? u"Rock & Roll" : u"Item", i == 5, TesselValue::Long(i + 1));
  Shown display;
  PairButtonDisplay(&m, &display);
  m.SetValue(0, TesselValue::Long(4), false, false);
  EXPECT_EQ(display.text, u"Rock & Roll");

  HMENU menu = m.BuildMenu();
  ASSERT_EQ(GetMenuItemCount(menu), 21);
  // 21 items are laid out in three columns of seven, so a new column starts at items 7 and 14 and
  // nowhere else.
  for (int i = 0; i < 21; ++i)
    EXPECT_EQ((GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_MENUBREAK) != 0, i == 7 || i == 14) << i;
  EXPECT_TRUE(GetMenuState(menu, 3, MF_BYPOSITION) & MF_CHECKED);
  EXPECT_TRUE(GetMenuState(menu, 5, MF_BYPOSITION) & MF_GRAYED);
  WCHAR text[64];
  GetMenuStringW(menu, 3, text, 64, MF_BYPOSITION);
  // Windows menus take a single ampersand as the mark of a shortcut letter, so the menu text
  // doubles it, while the display above got the plain text.
  EXPECT_EQ(std::u16string(text), u"Rock && Roll");
  EXPECT_EQ(GetMenuItemID(menu, 3), 0x8000u + 4);
  // BuildMenu hands over a new menu that the caller must destroy.
  DestroyMenu(menu);
  EXPECT_EQ(CTesselMenuButton::ColumnLength(20), 20);
  // 25 items make five columns of five and 49 make seven of seven, while 20 still fit in one
  // column. For 500 the length is 21, so the menu grows sideways.
  EXPECT_EQ(CTesselMenuButton::ColumnLength(25), 5);
  EXPECT_EQ(CTesselMenuButton::ColumnLength(49), 7);
  EXPECT_EQ(CTesselMenuButton::ColumnLength(500), 21);

  // Keys step through the items (a disabled one too) as one gesture each.
  m.SetFocus();
  parent.notes.clear();
  Key(VK_DOWN);
  EXPECT_TRUE(m.current_[0] == TesselValue::Long(5));
  Key(VK_DOWN);
  EXPECT_TRUE(m.current_[0] == TesselValue::Long(6));  // the disabled item
  EXPECT_EQ(parent.Codes(false), (std::vector<WORD>{NotifySelChange, NotifySelChange}));
  // This first Home moves from value 6 to value 1 and does notify. Its note is cleared so that the
  // second Home can be seen to send nothing.
  Key(VK_HOME);
  parent.notes.clear();
  Key(VK_HOME);  // already on the first: nothing
  EXPECT_TRUE(parent.notes.empty());
  // Alt+click chooses the first item without a popup.
  m.SetValue(0, TesselValue::Long(9), false, false);
  AltClick(m, 5, 5);
  Pump();
  EXPECT_TRUE(m.current_[0] == TesselValue::Long(1));
  // The force flag: nothing checked, the display blank.
  m.force_ = true;
  m.UpdateLinkedText();
  EXPECT_TRUE(display.blank);
  EXPECT_EQ(display.text, u"");
  menu = m.BuildMenu();
  // Item 0 holds the current value 1 and would normally carry the check mark, so its absence is
  // due to the force flag.
  EXPECT_FALSE(GetMenuState(menu, 0, MF_BYPOSITION) & MF_CHECKED);
  DestroyMenu(menu);
}

TEST_F(ButtonTest, ItemMenuButtonChoosesFromItsPopup) {
  Parent parent;
  CTesselMenuButton m(kMenuButton, kMenuButtonMask, 1);
  m.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 9);
  for (int i = 0; i < 4; ++i) m.AddItem(u"Tuning", false, TesselValue::Long(i));
  m.SetValue(0, TesselValue::Long(0), false, false);
  m.SetFocus();
  Pump();
  parent.notes.clear();
  // Space opens the popup; its loop takes the keys queued behind.
  InjectKeyInput(VK_SPACE, true, u' ');
  InjectKeyInput(VK_SPACE, false);
  InjectKeyInput(VK_DOWN, true);
  InjectKeyInput(VK_DOWN, false);
  InjectKeyInput(VK_DOWN, true);
  InjectKeyInput(VK_DOWN, false);
  InjectKeyInput(VK_RETURN, true, u'\r');
  InjectKeyInput(VK_RETURN, false);
  Pump();
  // The result depends on whether the popup opens with its first item highlighted. If so, two Down
  // keys reach value 2, otherwise value 1. Both differ from the starting 0, so one change is sent.
  EXPECT_TRUE(m.current_[0] == TesselValue::Long(2) || m.current_[0] == TesselValue::Long(1));
  EXPECT_EQ(parent.Codes(false), std::vector<WORD>{NotifySelChange});
}

// Stands in for a modal dialog without opening a window. It writes the edited value even when the
// answer is IDCANCEL, so the cancel case proves that the button discards it.
class ScriptedDialog : public DibValueDialog {
 public:
  ScriptedDialog(INT_PTR answer, TesselValue edited) : answer_(answer), edited_(edited) {}
  INT_PTR DoModal(HWND) override {
    seen = value;
    value = edited_;
    return answer_;
  }
  // Static, so a test can read what the dialog was given without holding a pointer to it. The
  // value stays until the next DoModal.
  static inline TesselValue seen;

 private:
  INT_PTR answer_;
  TesselValue edited_;
};

class GainButton : public CDibDialogButton {
 public:
  GainButton() : CDibDialogButton(kDialogButton, kButtonMask, 1) {}
  // Each run gets a new dialog and this class keeps no pointer to it. An `answer` of 0 means there
  // is no dialog at all, which is a case the button must accept.
  DibValueDialog* MakeDialog() override { return answer ? new ScriptedDialog(answer, TesselValue::Long(7)) : nullptr; }
  void ShowSelection() override { ++shown; }
  INT_PTR answer = IDOK;
  int shown = 0;
};

TEST_F(ButtonTest, DialogButtonRunsItsDialogAndResetsOnAltClick) {
  Parent parent;
  GainButton g;
  g.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 4);
  // No SetValue follows, yet the dialog is opened with 3, so setting the default also sets the
  // current value.
  g.SetDefault(0, TesselValue::Long(3));
  g.answer = IDCANCEL;
  Click(g, 10, 10);
  EXPECT_TRUE(ScriptedDialog::seen == TesselValue::Long(3));
  EXPECT_TRUE(g.current_[0] == TesselValue::Long(3));
  for (const Note& n : parent.notes) EXPECT_NE(n.code, NotifySelChange);  // cancelled: nothing sent
  parent.notes.clear();
  g.answer = IDOK;
  Click(g, 10, 10);
  EXPECT_TRUE(g.current_[0] == TesselValue::Long(7));
  EXPECT_EQ(parent.Codes(false).back(), NotifySelChange);
  g.answer = 0;  // Alt+click: the default, without a dialog
  // MakeDialog would return null now, so the change from 7 back to 3 can come only from the
  // default.
  AltClick(g, 10, 10);
  EXPECT_TRUE(g.current_[0] == TesselValue::Long(3));
  Click(g, 10, 10);  // no dialog to make: nothing
  EXPECT_TRUE(g.current_[0] == TesselValue::Long(3));
}

TEST_F(ButtonTest, TextDisplayActsForItsButton) {
  Parent parent;
  GainButton g;
  g.Create(WS_VISIBLE, POINT{10, 10}, &parent, 4);
  CDibButtonTextDisplay text(kTextDisplay, 0xFFFFFFFFu);
  text.Create(WS_VISIBLE, POINT{80, 10}, &parent, 8);
  Click(text, 5, 5);  // no button yet: a click notification of its own
  ASSERT_FALSE(parent.notes.empty());
  EXPECT_EQ(parent.notes.back().code, NotifyClicked);
  EXPECT_EQ(parent.notes.back().high, 8);
  // Pairing changes what a click on the text does: before it the display notifies the parent under
  // its own id, after it the click goes to the button.
  PairButtonDisplay(&g, &text);
  text.ShowText(u"-3.0 dB", TesselValue{}, false);
  EXPECT_EQ(text.GetWindowText(), u"-3.0 dB");
  text.ShowText(u"-3.0 dB", TesselValue{}, true);
  // The blank flag wins over the text passed along with it.
  EXPECT_EQ(text.GetWindowText(), u"");
  Click(text, 60, 12);  // away from the first click (no double click)
  EXPECT_TRUE(g.current_[0] == TesselValue::Long(7));  // ran the button's dialog
}

// The scroll bar ids are not filled in here. The test for the skinned scroll bar sets them on its
// own copy.
DibComboSkin Skin() {
  DibComboSkin s;
  s.comboBitmap = kComboFace;
  s.listBitmap = kComboList;
  s.buttonBitmap = kComboButton;
  s.textColour = RGB(220, 220, 220);
  s.borderColour = RGB(80, 160, 200);
  s.highlightColour = 0x604FC3F2u;
  return s;
}

class ComboTest : public KitTest {
 protected:
  void Fill(CDibCombo& c, int n) {
    const char16_t* names[] = {u"Sine", u"Saw", u"Square", u"Triangle", u"Noise", u"Pulse"};
    // Names repeat after six items but values do not: item 3 is Triangle with 30, item 9 is
    // Triangle with 90. Long lists therefore share names while each value still finds one item.
    for (int i = 0; i < n; ++i) c.AddItem(names[i % 6], TesselValue::Long(i * 10));
  }
};

TEST_F(ComboTest, ItemsValuesAndKeys) {
  Parent parent;
  CDibCombo c(Skin());
  c.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 3);
  Fill(c, 6);
  EXPECT_TRUE(c.default_[0] == TesselValue::Long(0));  // the first item's value
  // Adding the first item made its value both the default and the current one, without any
  // SetValue.
  EXPECT_TRUE(c.current_[0] == TesselValue::Long(0));
  c.SetValue(0, TesselValue::Long(30), false, false);
  EXPECT_EQ(c.GetCurSel(), 3);
  EXPECT_EQ(c.GetWindowText(), u"Triangle");
  c.SetValue(0, TesselValue::Long(35), false, false);  // no item: no selection, value kept
  EXPECT_EQ(c.GetCurSel(), -1);
  EXPECT_TRUE(c.current_[0] == TesselValue::Long(35));
  EXPECT_EQ(c.GetWindowText(), u"");
  c.SetValue(0, TesselValue::Float(20.0f), false, false);  // the combo keeps its kind
  EXPECT_EQ(c.GetCurSel(), 2);
  EXPECT_EQ(c.current_[0].kind, kTesselValueLong);

  c.SetFocus();
  parent.notes.clear();
  struct Step {
    int key;
    // Starting from item 2. A letter searches from the item after the selection and wraps: S goes
    // from 5 to Sine (0), then Saw (1), Square (2), and round to 0 again. Down on the last item
    // and Up on the first stay put.
    int selection;
  } steps[] = {{VK_DOWN, 3}, {VK_END, 5}, {VK_DOWN, 5}, {'S', 0}, {'S', 1}, {'S', 2}, {'S', 0}, {'Q', 0}, {'N', 4},
               {VK_HOME, 0}, {VK_UP, 0}};
  for (const Step& s : steps) {
    Key(s.key);
    EXPECT_EQ(c.GetCurSel(), s.selection) << s.key;
  }
  // Every change notified 103; the letter no item starts with changed nothing.
  int changes = 0;
  for (const Note& n : parent.notes) changes += n.code == NotifySelChange;
  // The 11 keys less three that moved nothing: Down at the end, Q, and Up at the start.
  EXPECT_EQ(changes, 8);
  // Alt+click resets to the default and notifies.
  c.SetCurSel(4, false);
  parent.notes.clear();
  AltClick(c, 10, 10);
  EXPECT_EQ(c.GetCurSel(), 0);
  EXPECT_EQ(parent.Codes(false).back(), NotifySelChange);
}

TEST_F(ComboTest, DropListOpensWaitsForMoveAndChoosesTheRowUnderThePointer) {
  Parent parent;
  CDibCombo c(Skin());
  c.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 3);
  CDibCombo empty(Skin());
  empty.Create(WS_VISIBLE, POINT{10, 60}, &parent, 4);
  Click(empty.button_, 5, 5);
  EXPECT_EQ(empty.DropList(), nullptr);  // no items: no list
  Fill(c, 6);
  c.SetCurSel(1, false);
  // The release of the opening click leaves the list open.
  Click(c.button_, 5, 5);
  ASSERT_NE(c.DropList(), nullptr);
  CDibDropList* list = c.DropList();
  // The list opens with the current selection highlighted, so a key moves on from there.
  EXPECT_EQ(list->Highlighted(), 1);
  EXPECT_EQ(list->ScrollBar(), nullptr);
  RECT lr;
  list->GetWindowRect(&lr);
  RECT cr;
  c.GetWindowRect(&cr);
  // The list overlaps the combo by one pixel row, its top lying on the combo's last line.
  EXPECT_EQ(lr.top, cr.bottom - 1);
  // Moving over the fourth row and releasing there chooses it and closes the list.
  const RECT row = list->RowRect(3);
  POINT p{row.left + 10, row.top + 5};
  // RowRect is in the list's client coordinates, while injected mouse input takes screen points.
  list->ClientToScreen(&p);
  InjectMouseInput(WM_MOUSEMOVE, p);
  Pump();
  // Pointer movement alone moves the highlight. The combo's selection is checked only after the
  // click below.
  EXPECT_EQ(list->Highlighted(), 3);
  parent.notes.clear();
  InjectMouseInput(WM_LBUTTONDOWN, p);
  InjectMouseInput(WM_LBUTTONUP, p);
  Pump();
  EXPECT_EQ(c.GetCurSel(), 3);
  EXPECT_EQ(c.DropList(), nullptr);
  EXPECT_EQ(parent.Codes(false).front(), NotifySelChange);
  // Closing the list leaves the focus on the combo, which the F4 key below relies on.
  EXPECT_EQ(GetFocus(), c.m_hWnd);
  // F4 opens it, the keys move the selection with it, Enter closes it.
  Key(VK_F4);
  ASSERT_NE(c.DropList(), nullptr);
  Key(VK_DOWN);
  // The selection already changes while the list is open, so Enter has only to close it and the
  // item stays at 4.
  EXPECT_EQ(c.GetCurSel(), 4);
  Key(VK_RETURN, u'\r');
  EXPECT_EQ(c.DropList(), nullptr);
  EXPECT_EQ(c.GetCurSel(), 4);
}

TEST_F(ComboTest, LongListsScrollToKeepTheHighlightVisible) {
  Parent parent;
  CDibCombo c(Skin());
  c.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 3);
  Fill(c, 120);
  c.SetCurSel(0, false);
  c.SetFocus();
  Key(VK_F4);
  CDibDropList* list = c.DropList();
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list->ScrollBar(), nullptr);
  EXPECT_LT(list->Visible(), 120);
  Key(VK_END);
  EXPECT_EQ(list->Highlighted(), 119);
  // The last page is full: the top row stops where the final item sits on the bottom row. With 20
  // visible rows, for example, it would be 100.
  EXPECT_EQ(list->Top(), 120 - list->Visible());
  EXPECT_EQ(c.GetCurSel(), 119);
  Key(VK_HOME);
  EXPECT_EQ(list->Top(), 0);
  Key(VK_ESCAPE);
  EXPECT_EQ(c.DropList(), nullptr);
}

TEST_F(ComboTest, ASkinnedScrollBarAndTheRowsFollowEachOther) {
  Parent parent;
  DibComboSkin skin = Skin();
  const uint32_t bar[4] = {kitskin::kScrollTrackV, kitskin::kScrollThumbV, kitskin::kScrollUp, kitskin::kScrollDown};
  std::copy(std::begin(bar), std::end(bar), skin.scrollBar);
  CDibCombo c(skin);
  c.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 3);
  Fill(c, 120);
  c.SetCurSel(0, false);
  c.SetFocus();
  Key(VK_F4);
  CDibDropList* list = c.DropList();
  ASSERT_NE(list, nullptr);
  // The cast gives null for an ordinary scroll bar, so the assertion below proves that the skinned
  // class is in use and not just that some bar exists.
  auto* scroll = dynamic_cast<CDibScrollbar*>(CWnd::FromHandlePermanent(list->ScrollBar()));
  ASSERT_NE(scroll, nullptr);
  const int visible = list->Visible();
  ASSERT_LT(visible, 120);
  // Beside the rows, as tall as they are, over the range of first rows.
  RECT sr;
  scroll->GetWindowRect(&sr);
  RECT lr;
  list->GetWindowRect(&lr);
  EXPECT_EQ(sr.right - sr.left, scroll->GetFrameSize().cx);
  // Rows end exactly where the bar begins. The bar's edge is in screen coordinates, so the list's
  // left edge is subtracted before comparing.
  EXPECT_EQ(list->RowRect(0).right, sr.left - lr.left);
  EXPECT_EQ(scroll->Page(), visible);
  // The keyboard moves the bar silently ...
  Key(VK_END);
  EXPECT_EQ(scroll->Value(), 120 - visible);
  Key(VK_HOME);
  EXPECT_EQ(scroll->Value(), 0);
  // ... and a click on its end arrow moves the rows, keeping the list open.
  const RECT down = scroll->EndArrowRect();
  POINT p{(down.left + down.right) / 2, (down.top + down.bottom) / 2};
  scroll->ClientToScreen(&p);
  InjectMouseInput(WM_MOUSEMOVE, p);
  InjectMouseInput(WM_LBUTTONDOWN, p);
  // The press is handled on its own before the release is sent, so the bar sees two separate
  // steps.
  Pump();
  InjectMouseInput(WM_LBUTTONUP, p);
  Pump();
  // The same list object must still be there: a click on its bar must not count as a click outside
  // that closes it.
  ASSERT_EQ(c.DropList(), list);
  EXPECT_EQ(scroll->Value(), 1);
  EXPECT_EQ(list->Top(), 1);
  Key(VK_ESCAPE);
  EXPECT_EQ(c.DropList(), nullptr);
}

TEST_F(ComboTest, DestroyingTheComboClosesItsOpenListFirst) {
  Parent parent;
  auto c = std::make_unique<CDibCombo>(Skin());
  c->Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 3);
  Fill(*c, 6);
  Click(c->button_, 5, 5);
  ASSERT_NE(c->DropList(), nullptr);
  // The window handle is copied first, because neither the combo nor its list may be used once the
  // combo is gone. IsWindow needs only the handle.
  const HWND list = c->DropList()->m_hWnd;
  c.reset();
  Pump();
  EXPECT_FALSE(IsWindow(list));
  // Items added or reset while open close the list too.
  CDibCombo d(Skin());
  d.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 4);
  Fill(d, 3);
  Click(d.button_, 5, 5);
  ASSERT_NE(d.DropList(), nullptr);
  d.ResetContent();
  // Pump lets queued messages run before the list is checked.
  Pump();
  EXPECT_EQ(d.DropList(), nullptr);
  EXPECT_EQ(d.GetCurSel(), -1);
}

class DisplayTest : public KitTest {};

TEST_F(DisplayTest, IndicatorsShowTheirStateAndPagesNeverCoverTheirControls) {
  Parent parent;
  CDibIndicator led(kLed, kLedMask, 2, 4, 1);
  led.Create(WS_VISIBLE, POINT{10, 10}, &parent, 3);
  // State 2 of a one-row sheet of four: the third frame (amber), read from the sheet itself.
  DibBitmap* sheet = CDibCache::Acquire(kLed, 0, 0);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, sheet->bitmap);
  // Frames are 14 pixels wide, so the third starts at x = 28 and its middle is at 35. This matches
  // pixel 7, 7 of the indicator itself.
  const COLORREF amber = GetPixel(mem, 2 * 14 + 7, 7);
  SelectObject(mem, old);
  DeleteDC(mem);
  // Gives back the reference taken by Acquire above, after the bitmap has been deselected.
  CDibCache::Release(kLed, 0);
  EXPECT_EQ(PixelOf(led, 7, 7), amber);
  led.SetState(-1);
  // State -1 draws no frame, so the parent's background shows through.
  EXPECT_EQ(PixelOf(led, 7, 7), parent.background);
  parent.notes.clear();
  Click(led, 7, 7);
  ASSERT_FALSE(parent.notes.empty());
  EXPECT_EQ(parent.notes.back().code, NotifyClicked);

  CDibPage page(kPage, 0, 0, 1, 2);
  page.Create(WS_VISIBLE, POINT{40, 40}, &parent, 4);
  // The button is a sibling of the page, not its child, and lies within the page's area, so a
  // repaint of the page could paint over it.
  CDibButton onPage(kPush, kButtonMask, 0, 1, 0, 3, 1);
  onPage.Create(WS_VISIBLE, POINT{60, 80}, &parent, 5);
  const COLORREF before = PixelOf(onPage, 28, 11);
  page.SetState(1);
  page.Invalidate(TRUE);
  EXPECT_EQ(PixelOf(onPage, 28, 11), before);
  // Confirms that the page did paint. Otherwise the unchanged button above would prove nothing.
  EXPECT_NE(PixelOf(page, 2, 2), parent.background);
}

// Calls are logged in order as words, each followed by a space, so one string comparison checks
// both order and count. Committed texts are kept apart and do not appear in the log.
class Client : public DibLinkedEditClient {
 public:
  void SetLinkedEdit(CWnd*) override { log += "link "; }
  int MaxTextLength(CWnd*) override { return 3; }
  std::u16string AllowedChars(CWnd*) override { return u"0123456789"; }
  void CommitText(CWnd*, const std::u16string& t) override { committed.push_back(t); }
  void BeginEdit(CWnd*) override { log += "begin "; }
  void Step(CWnd*, int n, bool pages) override { log += (pages ? "page" : "step") + std::to_string(n) + " "; }
  void EndEdit(CWnd*) override { log += "end "; }
  void ResetToDefault(CWnd*) override { log += "reset "; }
  std::string log;
  std::vector<std::u16string> committed;
};

TEST_F(DisplayTest, LinkedEditFiltersCommitsAndStepsInOneGesture) {
  Parent parent;
  Client client;
  CDibLinkedEdit edit(kEdit, 0, RGB(255, 255, 255));
  ASSERT_TRUE(edit.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 10}, &parent, 3));
  RECT r;
  edit.GetWindowRect(&r);
  // Create is given a position but no size, so the width of 80 is the control's own choice.
  EXPECT_EQ(RectWidth(r), 80);
  edit.SetClient(&client);
  EXPECT_EQ(client.log, "link ");
  edit.SetFocus();
  Key('1', u'1');
  Key('A', u'a');  // refused
  Key('2', u'2');
  EXPECT_EQ(edit.GetWindowText(), u"12");
  Key(VK_RETURN, u'\r');
  ASSERT_EQ(client.committed.size(), 1u);
  EXPECT_EQ(client.committed[0], u"12");
  // Clears what the link and the typing logged, so the comparison below covers only the stepping
  // keys.
  client.log.clear();
  InjectKeyInput(VK_UP, true);
  InjectKeyInput(VK_UP, true);  // auto-repeat
  InjectKeyInput(VK_UP, false);
  InjectKeyInput(VK_NEXT, true);
  InjectKeyInput(VK_NEXT, false);
  Pump();
  // A gesture lasts from the first key down to the key up: two downs without an up between them
  // share one begin and end. Up steps by 1, and Page Down pages by -1.
  EXPECT_EQ(client.log, "begin step1 step1 end begin page-1 end ");
  ::SetFocus(parent);
  Pump();
  // Nothing was typed since Enter, yet leaving the edit commits again, so a client must accept the
  // same text twice.
  EXPECT_EQ(client.committed.size(), 2u);  // leaving commits too
}

}  // namespace

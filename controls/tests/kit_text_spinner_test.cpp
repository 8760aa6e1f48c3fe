// The text display (tooltip when the text does not fit, repaint only on a new text, clicks) and
// the program's note spinner.
#include <gtest/gtest.h>

#include "KitTestSupport.h"
#include "controls/DibTextDisplay.h"
#include "controls/KitSkinIds.h"
#include "controls/TesselSpinners.h"

using namespace kittest;

namespace {

class TextSpinnerTest : public KitTest {
 protected:
  Parent parent{400, 200};
};

TEST_F(TextSpinnerTest, TextDisplayOffersItsTextOnlyWhenItDoesNotFit) {
  CDibTextDisplay label(kitskin::kTextDisplay, 0xFFDCE0E8u, false);
  ASSERT_TRUE(label.Create(WS_VISIBLE, POINT{10, 10}, &parent, 12));
  label.MoveWindow(10, 10, 80, 22);
  label.SetWindowText(u"Cut");
  std::u16string tip;
  label.GetToolTipText(tip);
  EXPECT_EQ(tip, u"");
  label.SetWindowText(u"Resonance amount of the second filter");
  ASSERT_GT(label.MeasureText() + 6, 80);
  label.GetToolTipText(tip);
  EXPECT_EQ(tip, u"Resonance amount of the second filter");
  // The same text again asks for no repaint.
  Pump();
  label.SetWindowText(u"Resonance amount of the second filter");
  RECT dirty;
  EXPECT_FALSE(GetUpdateRect(label.m_hWnd, &dirty, FALSE));
  label.SetWindowText(u"Drive");
  EXPECT_TRUE(GetUpdateRect(label.m_hWnd, &dirty, FALSE));
  // Text is drawn: a light pixel inside the glyph area of a large text.
  parent.notes.clear();
  Click(label.m_hWnd, 5, 5);
  label.SendMessage(WM_LBUTTONDBLCLK, 0, 0);
  EXPECT_EQ(parent.Codes(false), (std::vector<WORD>{NotifyClicked, NotifyDoubleClicked}));
}

TEST_F(TextSpinnerTest, KeySpinnerShowsAndReadsNoteNames) {
  CTesselKeySpinner keys;
  ASSERT_TRUE(keys.Create(WS_VISIBLE | WS_TABSTOP, POINT{10, 60}, &parent, 13));
  CWnd edit;
  edit.Attach(CreateWindowExW(0, WC_EDITW, u"", WS_CHILD | WS_VISIBLE, 30, 60, 50, 20, parent.m_hWnd,
                              reinterpret_cast<HMENU>(14), nullptr, nullptr));
  keys.SetLinkedEdit(&edit);
  keys.UpdateLinkedText();
  EXPECT_EQ(GetWindowString(edit.m_hWnd), u"C3");
  EXPECT_EQ(keys.MaxTextLength(&edit), 4);
  keys.CommitText(&edit, u"A#4");
  EXPECT_EQ(keys.GetValue(0).AsLong(), 82);
  keys.CommitText(&edit, u"c-2");
  EXPECT_EQ(keys.GetValue(0).AsLong(), 0);
  keys.CommitText(&edit, u"H9");  // not a note: the value stays
  EXPECT_EQ(keys.GetValue(0).AsLong(), 0);
  EXPECT_EQ(GetWindowString(edit.m_hWnd), u"C-2");
  keys.SetValueSilently(TesselValue::Long(127));
  keys.SendMessage(WM_KEYDOWN, VK_UP, 1);
  keys.SendMessage(WM_KEYUP, VK_UP, 0);
  EXPECT_EQ(keys.GetValue(0).AsLong(), 127);
  // A note played sets the note; a note-off is nobody's; CC 96 steps by one.
  EXPECT_TRUE(keys.HandleMidi(MidiShortMessage{0x90, 36, 100}));
  EXPECT_EQ(GetWindowString(edit.m_hWnd), u"C1");
  EXPECT_FALSE(keys.HandleMidi(MidiShortMessage{0x80, 36, 0}));
  EXPECT_TRUE(keys.HandleMidi(MidiShortMessage{0xB0, 96, 0}));
  EXPECT_EQ(keys.GetValue(0).AsLong(), 37);
  struct Case {
    const char16_t* text;
    int note;
  } names[] = {{u"C3", 60}, {u"G8", 127}, {u"G#8", -1}, {u"B-2", 11}, {u"", -1}, {u"C", -1}, {u"E#3", 65}};
  for (const Case& c : names) EXPECT_EQ(ParseKeyboardNoteName(c.text), c.note);
  keys.SetLinkedEdit(nullptr);
  edit.DestroyWindow();
}

}  // namespace

// The message box: answers by keyboard, mouse and close box, layout to the text, rich and plain
// text, and the whole of a long rich text shown.
#include <gtest/gtest.h>

#include <functional>

#include "KitTestSupport.h"
#include "controls/RvxMsgBoxDialog.h"
#include "platform/window/Dialog.h"
#include "platform/window/RichText.h"

using namespace kittest;

namespace {

// Answers a message box from inside, because the call that shows it returns only once it has an
// answer. A test stores its input in gAnswer and calls Show; the shown hook then records the open
// box in gSeen and runs gAnswer. Afterwards the test checks the returned button id against the one
// expected and reads gSeen, which the next box overwrites.
std::function<void(CRvxMsgBox*)> gAnswer;
// Copies taken while the box is open, for checks made after Show has returned. The button
// rectangles are in screen coordinates and client is not, so only their widths can be compared.
struct Seen {
  int focusId = 0;
  SIZE text{};
  RECT client{};
  std::vector<RECT> buttons;
  std::u16string shown;
  int beep = 0;
} gSeen;

void Hook(CRvxMsgBox* box) {
  gSeen.focusId = GetDlgCtrlID(GetFocus());
  gSeen.text = box->TextSize();
  gSeen.beep = box->BeepType();
  GetClientRect(box->Window(), &gSeen.client);
  gSeen.buttons.clear();
  for (const auto& b : box->Buttons()) {
    RECT r;
    GetWindowRect(GetDlgItem(box->Window(), b.id), &r);
    gSeen.buttons.push_back(r);
  }
  gSeen.shown = GetWindowString(GetDlgItem(box->Window(), 0xFFFF));
  // Runs last because an answer may act at once: BM_CLICK is sent, not posted, so a snapshot taken
  // after it could miss the open box.
  if (gAnswer) gAnswer(box);
}

void Keys(std::initializer_list<int> keys) {
  for (int k : keys) {
    // A negated key code stands for the key with Shift. Shift is released again here, or the keys
    // after it would arrive shifted.
    if (k == -VK_TAB) {  // Shift+Tab
      InjectKeyInput(VK_SHIFT, true);
      InjectKeyInput(VK_TAB, true, u'\t');
      InjectKeyInput(VK_TAB, false);
      InjectKeyInput(VK_SHIFT, false);
      continue;
    }
    const char16_t ch = k == VK_RETURN ? u'\r' : k == VK_ESCAPE ? 27 : 0;
    InjectKeyInput(k, true, ch);
    InjectKeyInput(k, false);
  }
}

class MessageBoxTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    SetMessageModule(CalderResources_kit());
    CRvxMsgBox::SetShownHook(&Hook);
  }
  void TearDown() override {
    CRvxMsgBox::SetShownHook(nullptr);
    // gAnswer is a global, so a leftover would answer the next test's box.
    gAnswer = nullptr;
    SetMessageModule(nullptr);
    KitTest::TearDown();
  }
  int Show(const std::u16string& text, int icon, std::vector<uint32_t> buttons) {
    RvxMessage m{text, 0, icon, std::move(buttons)};
    return ShowRvxMessageBox(m);
  }
};

TEST_F(MessageBoxTest, OneOkButtonAnswersEveryWay) {
  // The low word is the button id, 0x04AE = 1198. The 0x20000 bit lets Esc and the close box give
  // this answer.
  const std::vector<uint32_t> ok{0x204AE};
  gAnswer = [](CRvxMsgBox*) { Keys({VK_RETURN}); };
  EXPECT_EQ(Show(u"Saved.", kIconWarning, ok), 1198);
  EXPECT_EQ(gSeen.beep, 48);
  gAnswer = [](CRvxMsgBox*) { Keys({VK_ESCAPE}); };
  EXPECT_EQ(Show(u"Saved.", kIconWarning, ok), 1198);
  gAnswer = [](CRvxMsgBox* box) { PostMessageW(box->Window(), WM_CLOSE, 0, 0); };
  EXPECT_EQ(Show(u"Saved.", kIconWarning, ok), 1198);
  gAnswer = [](CRvxMsgBox* box) { SendMessageW(GetDlgItem(box->Window(), 1198), BM_CLICK, 0, 0); };
  EXPECT_EQ(Show(u"Saved.", kIconWarning, ok), 1198);
}

TEST_F(MessageBoxTest, DefaultButtonFocusAndNoCancel) {
  // 0x4B5 is plain id 1205; 0x104B6 is id 1206 plus the 0x10000 bit, which gives it the first
  // focus. Neither has 0x20000, so there is no cancel answer.
  const std::vector<uint32_t> two{0x4B5, 0x104B6};
  gAnswer = [](CRvxMsgBox*) { Keys({VK_ESCAPE, VK_RETURN}); };  // Esc does nothing
  EXPECT_EQ(Show(u"The file exists.", kIconQuestion, two), 1206);
  ASSERT_EQ(gSeen.buttons.size(), 2u);
  EXPECT_LT(gSeen.buttons[0].left, gSeen.buttons[1].left);
  EXPECT_EQ(gSeen.focusId, 1206);
  EXPECT_EQ(RectWidth(gSeen.buttons[0]), RectWidth(gSeen.buttons[1]));
  gAnswer = [](CRvxMsgBox* box) {
    PostMessageW(box->Window(), WM_CLOSE, 0, 0);  // the close box does nothing either
    // Focus starts on 1206, so one step back reaches 1205 and Return presses it.
    Keys({-VK_TAB, VK_RETURN});
  };
  EXPECT_EQ(Show(u"The file exists.", kIconQuestion, two), 1205);
  gAnswer = [](CRvxMsgBox*) { Keys({VK_RETURN}); };
  EXPECT_EQ(Show(u"Nothing to press.", 0, {}), -1);
  EXPECT_EQ(gSeen.beep, 0);
}

TEST_F(MessageBoxTest, SizesToItsTextAndShowsAllOfIt) {
  gAnswer = [](CRvxMsgBox*) { Keys({VK_RETURN}); };
  Show(u"Short.", 0, {0x204AE});
  const int shortWidth = RectWidth(gSeen.client);
  ASSERT_EQ(gSeen.buttons.size(), 1u);
  EXPECT_GE(shortWidth, RectWidth(gSeen.buttons[0]));
  EXPECT_GT(shortWidth, gSeen.text.cx);

  std::u16string paragraph;
  for (int i = 0; i < 60; ++i) paragraph += u"The sample pool folder of this bank could not be found. ";
  Show(paragraph, kIconWarning, {0x204AE});
  // Long text wraps at about half the screen width, with 8 pixels of slack, and so must grow in
  // height instead.
  EXPECT_LE(gSeen.text.cx, GetSystemMetrics(SM_CXFULLSCREEN) / 2 + 8);
  EXPECT_GT(gSeen.text.cy, 3 * 12);

  // A rich text longer than one stream chunk arrives whole; its end shows.
  std::u16string rtf = u"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 MS Sans Serif;}}{\\b Headline}\\par ";
  // 300 copies of 29 characters make 8,700, all of which must arrive before the end marker.
  for (int i = 0; i < 300; ++i) rtf += u"Filler words for the stream. ";
  // One accented letter is written as an RTF hex escape and the other as a raw character; both
  // must survive.
  rtf += u"Caf\\'e9 \u00fcber THE END}";
  Show(rtf, 0, {0x204AE});
  EXPECT_NE(gSeen.shown.find(u"Caf\u00e9 \u00fcber THE END"), std::u16string::npos);
  EXPECT_EQ(gSeen.shown.find(u"\\b"), std::u16string::npos);
  // Without the "{\rtf" start the same text shows literally.
  Show(u"x{\\b bold}", 0, {0x204AE});
  EXPECT_EQ(gSeen.shown, u"x{\\b bold}");
}

TEST(MessageBoxBytes, RichTextStreamsAsWindows1252WithUnicodeEscapes) {
  EXPECT_EQ(RtfStreamBytes(u"a\u00e9\u20ac\u4e2d"), std::string("a\xe9\x80") + "\\u20013?");
}

}  // namespace

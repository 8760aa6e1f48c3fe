// The on-screen keyboard's geometry and note protocol, held-key painting, and the bar meters.
#include <gtest/gtest.h>

#include <vector>

#include "KitTestSupport.h"
#include "controls/DibKeyboard.h"
#include "controls/DibMeter.h"
#include "controls/KitSkinIds2.h"

using namespace kittest;

namespace {

class KeyboardTest : public KitTest {
 protected:
  // The parent records the keyboard's current note with each code it receives.
  struct NoteParent : Parent {
    NoteParent() : Parent(500, 200) {}
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
      if (message == WM_COMMAND && keyboard && reinterpret_cast<HWND>(lParam) == keyboard->m_hWnd)
        played.push_back({HIWORD(wParam), keyboard->CurrentNote()});
      return Parent::WindowProc(message, wParam, lParam);
    }
    CDibKeyboard* keyboard = nullptr;
    std::vector<std::pair<WORD, int>> played;
  };

  CDibStateKeyboard* Make() {
    auto* k = new CDibStateKeyboard(kitskin::kKeyboardLast, kitskin::kKeyboardFirst, kitskin::kKeyboard,
                                    kitskin::kKeyboardWhite, kitskin::kKeyboardBlack, kitskin::kKeyboardBlackHeight,
                                    kitskin::kKeyboardOffsets);
    k->Create(WS_VISIBLE, POINT{10, 10}, &parent, 40);
    parent.keyboard = k;
    return k;
  }
  NoteParent parent;
};

TEST_F(KeyboardTest, LaysOutWhiteAndBlackKeysAndFindsThemUnderThePoint) {
  std::unique_ptr<CDibStateKeyboard> k(Make());
  EXPECT_EQ(k->WhiteCount(), 36);
  EXPECT_EQ(k->BlackCount(), 25);
  EXPECT_EQ(k->WhiteNotes()[14], 60);  // the 15th white key
  EXPECT_EQ(k->WhiteRects()[14].left, 140);
  EXPECT_EQ(k->BlackNotes()[0], 37);
  EXPECT_EQ(k->BlackNotes()[24], 94);
  RECT window;
  k->GetClientRect(&window);
  EXPECT_EQ(window.right, 360);
  EXPECT_EQ(window.bottom, kitskin::kKeyboardHeight);
  // Below a black key is its white neighbour; inside it the black key.
  struct Case {
    POINT p;
    int note;
  } cases[] = {{{8, 40}, 36}, {{8, 10}, 37}, {{145, 40}, 60}, {{146, 10}, 61}, {{359, 47}, 96},
               {{-1, 5}, -1}, {{360, 5}, -1}};
  for (const Case& c : cases) EXPECT_EQ(k->KeyFromPoint(c.p), c.note) << c.p.x << "," << c.p.y;
  // An octave shift reports the drawn key an octave up and looks it up the same way.
  k->octaveShift_ = 1;
  EXPECT_EQ(k->KeyFromPoint(POINT{145, 40}), 72);
  const RECT r = k->GetKeyRect(72);
  EXPECT_EQ(r.left, 140);
  EXPECT_EQ(RectWidth(k->GetKeyRect(60)), RectWidth(k->GetKeyRect(48)));
  EXPECT_EQ(RectWidth(k->GetKeyRect(30)), 0);
  k->octaveShift_ = 0;
  EXPECT_EQ(KeyboardNoteName(60), u"C3");
  EXPECT_EQ(KeyboardNoteName(0), u"C-2");
  EXPECT_EQ(KeyboardNoteName(82), u"A#4");
}

TEST_F(KeyboardTest, APressPlaysSlidesAndEnds) {
  std::unique_ptr<CDibStateKeyboard> k(Make());
  Press(k->m_hWnd, 145, 40);  // C3
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(k->m_hWnd, 155, 40));  // D3
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(k->m_hWnd, 155, 200));  // off the keys: no note
  InjectMouseInput(WM_MOUSEMOVE, ScreenPoint(k->m_hWnd, 175, 40));  // F3
  Release(k->m_hWnd, 175, 40);
  using P = std::pair<WORD, int>;
  EXPECT_EQ(parent.played,
            (std::vector<P>{P{NotifyBeginEdit, 60}, P{NotifyChanged, 62}, P{NotifyChanged, 65}, P{NotifyEndEdit, -1}}));
  // A press outside every key reports no note.
  parent.played.clear();
  k->SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(400, 5));
  k->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(400, 5));
  EXPECT_EQ(parent.played, (std::vector<P>{P{NotifyBeginEdit, -1}, P{NotifyEndEdit, -1}}));
  std::u16string tip;
  k->GetToolTipText(tip);
  EXPECT_EQ(tip, u"");
}

TEST_F(KeyboardTest, HeldKeysShowTheSecondRow) {
  std::unique_ptr<CDibStateKeyboard> k(Make());
  const COLORREF whiteUp = PixelOf(k->m_hWnd, 355, 40);
  const COLORREF blackUp = PixelOf(k->m_hWnd, 340, 10);  // A#5 (94)
  k->SetKeyState(96, true);
  k->SetKeyState(94, true);
  const COLORREF whiteHeld = PixelOf(k->m_hWnd, 355, 40);
  const COLORREF blackHeld = PixelOf(k->m_hWnd, 340, 10);
  EXPECT_NE(whiteHeld, whiteUp);
  EXPECT_NE(blackHeld, blackUp);
  EXPECT_GT(GetBValue(blackHeld), GetRValue(blackHeld) + 40);  // lit in cyan, over the white keys
  EXPECT_EQ(PixelOf(k->m_hWnd, 345, 40), PixelOf(k->m_hWnd, 345, 40));
  EXPECT_EQ(PixelOf(k->m_hWnd, 325, 40), whiteUp);  // a neighbour stays released
}

class MeterTest : public KitTest {
 protected:
  struct Source : CDibBarMeter {
    using CDibBarMeter::CDibBarMeter;
    bool GetLevels(float* level, float* peak) override {
      if (!fresh) return false;
      *level = nextLevel;
      *peak = nextPeak;
      return true;
    }
    bool fresh = true;
    float nextLevel = 0;
    float nextPeak = 0;
  };
  Parent parent{300, 200};
};

TEST_F(MeterTest, QuantisesToSegmentsDecaysPeaksAndHoldsTheClipLamp) {
  // The limiter meter: vertical, -96..0, clip lamp 10 pixels, 110 pixels of bar.
  Source m(kitskin::kMeterV, 3, -96.0f, 0.0f, false, 2, 10, 100, 0);
  ASSERT_TRUE(m.Create(WS_VISIBLE, POINT{10, 10}, &parent, 1));
  EXPECT_TRUE(m.Vertical());
  EXPECT_EQ(m.Pixels(-96.0f), 0);
  EXPECT_EQ(m.Pixels(0.0f), 111);  // 110 rounded to segments of 3
  EXPECT_EQ(m.Pixels(-200.0f), 0);
  // Raw 4 gives 3, raw 5 gives 6.
  EXPECT_EQ(m.Pixels(-96.0f + 96.0f * 4 / 110), 3);
  EXPECT_EQ(m.Pixels(-96.0f + 96.0f * 5 / 110), 6);

  m.nextLevel = -30.0f;
  m.nextPeak = -10.0f;
  m.Update();
  EXPECT_EQ(m.Level(), -30.0f);
  EXPECT_EQ(m.Peak(), -10.0f);
  const int posted = m.InvalidationsPosted();
  m.Update();  // nothing changed: no repaint asked
  EXPECT_EQ(m.InvalidationsPosted(), posted);
  m.nextPeak = -40.0f;
  m.Update();
  m.Update();
  EXPECT_EQ(m.Peak(), -14.0f);  // decays by 2 per update
  EXPECT_FALSE(m.Clipped());
  // A peak at the clip level lights the lamp until clicked; auto-release is off.
  m.nextPeak = 0.0f;
  m.Update();
  EXPECT_TRUE(m.Clipped());
  for (int i = 0; i < 300; ++i) m.Update();
  EXPECT_TRUE(m.Clipped());
  const COLORREF lamp = PixelOf(m.m_hWnd, 5, 4);
  EXPECT_GT(GetRValue(lamp), 200);
  Click(m.m_hWnd, 5, 60);
  EXPECT_FALSE(m.Clipped());
  EXPECT_LT(GetRValue(PixelOf(m.m_hWnd, 5, 4)), 100);
  // Reset clears it all.
  m.Reset();
  EXPECT_EQ(m.Level(), -96.0f);
  EXPECT_EQ(m.Peak(), -96.0f);
}

TEST_F(MeterTest, PartnersClearTogetherAndAutoReleaseLetsGo) {
  Source left(kitskin::kMeterH, 3, 0.0f, 20.0f, true, 2, 0, 10, 97);
  Source right(kitskin::kMeterH, 3, 0.0f, 20.0f, true, 2, 0, 10, 97);
  ASSERT_TRUE(left.Create(WS_VISIBLE, POINT{10, 100}, &parent, 2));
  ASSERT_TRUE(right.Create(WS_VISIBLE, POINT{10, 120}, &parent, 3));
  EXPECT_FALSE(left.Vertical());
  left.SetPartner(&right);
  right.SetPartner(&left);
  for (Source* s : {&left, &right}) {
    s->nextLevel = 10.0f;
    s->nextPeak = 98.0f;
    s->Update();
    EXPECT_TRUE(s->Clipped());
  }
  Click(right.m_hWnd, 50, 4);
  EXPECT_FALSE(left.Clipped());
  EXPECT_FALSE(right.Clipped());
  // Reversed: the lit part grows from the right.
  left.nextPeak = 10.0f;
  left.Update();
  const COLORREF litEnd = PixelOf(left.m_hWnd, 97, 4);
  const COLORREF darkEnd = PixelOf(left.m_hWnd, 2, 4);
  EXPECT_GT(GetGValue(litEnd), GetGValue(darkEnd) + 80);
  // Auto-release: the lamp goes out after the clip hold.
  left.SetAutoRelease(true);
  left.nextPeak = 98.0f;
  left.Update();
  left.nextPeak = 10.0f;
  for (int i = 0; i < 10; ++i) left.Update();
  EXPECT_TRUE(left.Clipped());
  left.Update();
  EXPECT_FALSE(left.Clipped());
}

}  // namespace

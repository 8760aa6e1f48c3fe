// Drag and drop between two views of one program, the clipboard's registered formats, and dropped
// files, headless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/window/AfxFrame.h"
#include "platform/window/AfxOle.h"
#include "platform/window/Controls.h"

namespace {

// Exercises dragging, the clipboard and dropped files with scripted input in place of a real
// pointer. PresetSource offers a format and renders it on request, ListTarget logs the calls it
// gets and answers with an effect, and Scene sets two views side by side in a frame. Drag joins
// them: a timer plays the script step by step while DoDragDrop runs its loop, and leftovers are
// drained before it returns. The pointer stays where a drag ended, so the next one begins there
// and the order of drags matters. The format is looked up by name on each call, which yields the
// same number.
UINT PresetFormat() { return RegisterClipboardFormatW(u"Calder::Preset"); }

// A source whose text is made only when a target asks for it.
class PresetSource : public COleDataSource {
 public:
  // Only the format is promised here; the text is produced later, when OnRenderGlobalData is
  // called for it.
  explicit PresetSource(std::u16string name) : name_(std::move(name)) { DelayRenderData(PresetFormat()); }
  bool OnRenderGlobalData(UINT format, HANDLE* data) override {
    if (format != PresetFormat()) return false;
    // Two bytes per character plus a terminator: "Pads" needs (4 + 1) * 2 = 10 bytes.
    HANDLE h = GlobalAlloc(GMEM_MOVEABLE, (name_.size() + 1) * 2);
    auto* p = static_cast<char16_t*>(GlobalLock(h));
    std::copy(name_.begin(), name_.end(), p);
    p[name_.size()] = 0;
    // Unlocked before the handle is passed out. The block is not freed here, since the receiver
    // still has to read it.
    GlobalUnlock(h);
    *data = h;
    return true;
  }

 private:
  std::u16string name_;
};

class ListView : public CView {
 public:
  std::vector<std::u16string> items;
  int scrollUps = 0;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // Scrolling caused by a drag near the top edge arrives as this message, so counting it shows
    // that the view was really told to scroll.
    if (message == WM_VSCROLL && LOWORD(wParam) == SB_LINEUP) ++scrollUps;
    return CView::WindowProc(message, wParam, lParam);
  }
};

class ListTarget : public COleDropTarget {
 public:
  // With acceptsOwn false the target refuses whatever is dragged over it: Effect does not look at
  // where the data came from.
  explicit ListTarget(ListView* view, bool acceptsOwn = true) : view_(view), acceptsOwn_(acceptsOwn) {}
  std::vector<std::string> events;
  bool hovered = false;
  DROPEFFECT OnDragEnter(CWnd*, COleDataObject* data, DWORD keys, POINT) override {
    events.push_back("enter");
    return Effect(data, keys);
  }
  DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD keys, POINT) override {
    if (HoverTime() >= 100) hovered = true;  // a hover action, as a tree opens a folder
    // Worked out afresh on each move, so a key pressed or released over the target changes the
    // effect.
    return Effect(data, keys);
  }
  void OnDragLeave(CWnd*) override { events.push_back("leave"); }
  BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, POINT) override {
    // The effect is compared as a whole, so anything other than plain copy or plain move is logged
    // as "drop".
    events.push_back(effect == DROPEFFECT_COPY ? "drop-copy" : effect == DROPEFFECT_MOVE ? "drop-move" : "drop");
    // The first place where the text itself is requested, and so what triggers the delayed
    // rendering.
    view_->items.push_back(data->GetText(PresetFormat()));
    return TRUE;
  }

 private:
  DROPEFFECT Effect(COleDataObject* data, DWORD keys) const {
    // Asks whether the format is on offer without fetching it. Hovering therefore renders nothing,
    // which the render counts in the test rely on.
    if (!data->IsDataAvailable(PresetFormat()) || !acceptsOwn_) return DROPEFFECT_NONE;
    return DefaultEffect(keys, DROPEFFECT_COPY | DROPEFFECT_MOVE);
  }
  ListView* view_;
  bool acceptsOwn_;
};

// The views cover x from 0 to 190 and from 210 to 400, so test points such as 50 and 300 fall well
// inside one of them.
struct Scene {
  CFrameWnd frame;
  ListView left;
  ListView right;
  Scene() {
    // Frames and views normally delete themselves when their window goes. These are members of
    // Scene, so that must be off for the frame and both views.
    frame.m_bAutoDelete = false;
    frame.Create(nullptr, u"Drag", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 400, 200});
    left.m_bAutoDelete = right.m_bAutoDelete = false;
    left.Create(nullptr, nullptr, WS_VISIBLE, RECT{0, 0, 190, 200}, &frame, 1);
    right.Create(nullptr, nullptr, WS_VISIBLE, RECT{210, 0, 400, 200}, &frame, 2);
  }
  // Destroying the frame takes the child windows with it. It happens in the destructor body, while
  // both view objects still exist.
  ~Scene() { frame.DestroyWindow(); }
};

// Input scripted from a timer while the drag's own loop runs.
std::vector<std::pair<UINT, POINT>>* gScript = nullptr;
// Plays one step per tick, which gives the drag loop time to react in between. For key steps the x
// of the point holds the virtual key code.
void CALLBACK_Step(HWND, UINT, UINT_PTR id, DWORD) {
  if (!gScript || gScript->empty()) {
    // A tick that finds no steps left stops the timer from inside its own callback.
    KillTimer(nullptr, id);
    return;
  }
  // The pair is copied out, so both names stay valid after the erase below.
  const auto [message, point] = gScript->front();
  gScript->erase(gScript->begin());
  if (message == WM_KEYDOWN) InjectKeyInput(static_cast<int>(point.x), true);
  else if (message == WM_KEYUP) InjectKeyInput(static_cast<int>(point.x), false);
  else InjectMouseInput(message, point);
}

// The script is taken by value: the steps are used up from this copy, and the caller's vector
// stays whole. It needs a button release or an Escape, as DoDragDrop waits for one of them to
// finish.
DROPEFFECT Drag(COleDataSource& source, std::vector<std::pair<UINT, POINT>> script, UINT stepMs = 10) {
  gScript = &script;
  // Without a window, the callback is run when the timer message is dispatched, so whichever loop
  // is running at the time plays the script.
  const UINT_PTR timer = SetTimer(nullptr, 0, stepMs, CALLBACK_Step);
  const DROPEFFECT effect = source.DoDragDrop(DROPEFFECT_COPY | DROPEFFECT_MOVE);
  // Steps after the drop (a key released) still happen, and are taken, before the next drag.
  MSG m;
  while (!script.empty() && GetMessageW(&m, nullptr, 0, 0)) DispatchMessageW(&m);
  KillTimer(nullptr, timer);
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  // The pointer refers to a parameter of this call and must not outlive it.
  gScript = nullptr;
  return effect;
}

TEST(DragDrop, EffectsFollowTheKeysAndTheTargets) {
  Scene s;
  ListTarget leftTarget(&s.left, false);  // the left view takes none of its own
  ListTarget rightTarget(&s.right);
  ASSERT_TRUE(leftTarget.Register(&s.left));
  ASSERT_TRUE(rightTarget.Register(&s.right));
  EXPECT_FALSE(rightTarget.Register(&s.left)) << "one target per window";
  const POINT inLeft{50, 100};
  const POINT inRight{300, 100};
  // Parks the pointer over the left view, so that the first drag starts there.
  InjectMouseInput(WM_MOUSEMOVE, inLeft);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);

  // Move: no keys.
  PresetSource strings(u"Strings");
  EXPECT_EQ(Drag(strings, {{WM_MOUSEMOVE, inRight}, {WM_LBUTTONUP, inRight}}), DROPEFFECT_MOVE);
  EXPECT_EQ(s.right.items, std::vector<std::u16string>{u"Strings"});
  EXPECT_EQ(rightTarget.events, (std::vector<std::string>{"enter", "drop-move"}));
  EXPECT_EQ(strings.RenderCount(PresetFormat()), 1) << "rendered once, when dropped";
  EXPECT_EQ(leftTarget.events, (std::vector<std::string>{"enter", "leave"}));  // the drag began there

  // Copy: Ctrl held while over the target.
  rightTarget.events.clear();
  PresetSource pads(u"Pads");
  // Ctrl goes down before the move, so the right view sees it from the moment the pointer enters.
  EXPECT_EQ(Drag(pads, {{WM_KEYDOWN, POINT{VK_CONTROL, 0}}, {WM_MOUSEMOVE, inRight}, {WM_LBUTTONUP, inRight},
                        {WM_KEYUP, POINT{VK_CONTROL, 0}}}),
            DROPEFFECT_COPY);
  EXPECT_EQ(rightTarget.events.back(), "drop-copy");
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);  // the Ctrl release

  // None: dropped on the view that refuses, and cancelled with Esc over the one that takes it.
  rightTarget.events.clear();
  PresetSource bass(u"Bass");
  EXPECT_EQ(Drag(bass, {{WM_MOUSEMOVE, POINT{60, 100}}, {WM_LBUTTONUP, POINT{60, 100}}}), DROPEFFECT_NONE);
  // Ends with Escape and no button release, so the target hears a leave and no drop.
  EXPECT_EQ(Drag(bass, {{WM_MOUSEMOVE, inRight}, {WM_KEYDOWN, POINT{VK_ESCAPE, 0}}}), DROPEFFECT_NONE);
  // The first drag began over the right view (where the last one ended) and left it.
  EXPECT_EQ(rightTarget.events, (std::vector<std::string>{"enter", "leave", "enter", "leave"}));
  EXPECT_EQ(bass.RenderCount(PresetFormat()), 0) << "never asked for";
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  // Strings and Pads are the two items; neither Bass drag added one.
  EXPECT_EQ(s.right.items.size(), 2u);

  // Scroll: resting near the top edge scrolls the view; resting anywhere counts as a hover.
  PresetSource keys(u"Keys");
  const POINT nearTop{300, 4};
  std::vector<std::pair<UINT, POINT>> script{{WM_MOUSEMOVE, nearTop}};
  // Eight repeats at 40 ms a step keep the pointer in place for about 320 ms, well past the 100 ms
  // that OnDragOver waits for.
  for (int i = 0; i < 8; ++i) script.push_back({WM_NULL, nearTop});  // time passes
  script.push_back({WM_LBUTTONUP, nearTop});
  for (auto& step : script)
    if (step.first == WM_NULL) step.first = WM_MOUSEMOVE;  // the same point again: no movement
  EXPECT_EQ(Drag(keys, script, 40), DROPEFFECT_MOVE);
  EXPECT_GT(s.right.scrollUps, 0);
  EXPECT_TRUE(rightTarget.hovered);
  // Revoked while the window still exists, so the lookup by its handle can show that the link is
  // gone.
  rightTarget.Revoke();
  EXPECT_EQ(COleDropTarget::FromWindow(s.right.m_hWnd), nullptr);
}

// No keys prefer a move, Ctrl a copy, Ctrl with Shift a link. When the preferred effect is not
// allowed, one that is allowed takes its place: Ctrl with only move allowed gives a move.
TEST(DragDrop, DefaultEffectsFromTheKeyState) {
  struct Case {
    DWORD keys;
    DROPEFFECT allowed;
    DROPEFFECT expected;
  } cases[] = {
      {0, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_MOVE},
      {MK_CONTROL, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_COPY},
      {MK_CONTROL | MK_SHIFT, DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK, DROPEFFECT_LINK},
      {0, DROPEFFECT_COPY, DROPEFFECT_COPY},  // move not allowed: copy instead
      {MK_CONTROL, DROPEFFECT_MOVE, DROPEFFECT_MOVE},
      {0, DROPEFFECT_NONE, DROPEFFECT_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(COleDropTarget::DefaultEffect(c.keys, c.allowed), c.expected);
}

TEST(Clipboard, RegisteredFormatsStayBesideTheText) {
  // Formats are known by name: registering the same name again returns the same number, and a
  // different name gets another.
  const UINT value = RegisterClipboardFormatW(u"calder::CTesselEditorView::Value");
  EXPECT_EQ(RegisterClipboardFormatW(u"calder::CTesselEditorView::Value"), value);
  EXPECT_NE(RegisterClipboardFormatW(u"calder::Other"), value);
  ASSERT_TRUE(SetClipboardText(nullptr, u"Strings"));
  // Data left in place: a second format joins without emptying the clipboard.
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE h = GlobalAlloc(GMEM_MOVEABLE, 4);
  *static_cast<uint32_t*>(GlobalLock(h)) = 0x12345678;
  GlobalUnlock(h);
  // The clipboard owns the block from here on, so it is unlocked beforehand and not freed by the
  // test.
  SetClipboardData(value, h);
  CloseClipboard();
  EXPECT_TRUE(IsClipboardFormatAvailable(value));
  EXPECT_EQ(GetClipboardText(), u"Strings");
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The handle still belongs to the clipboard: it is read before the clipboard is closed, then
  // unlocked but not freed.
  HANDLE got = GetClipboardData(value);
  EXPECT_EQ(*static_cast<uint32_t*>(GlobalLock(got)), 0x12345678u);
  GlobalUnlock(got);
  CloseClipboard();
}

TEST(DroppedFiles, UriListsBecomeAnHdropForTheWindowThatTakesFiles) {
  // Two entries survive: a file with an empty host, its %20 decoded to a space, and one on
  // localhost. The comment, the web address, the file on another host and the name with an encoded
  // null are left out.
  EXPECT_EQ(ParseUriList("# comment\r\nfile:///banks/My%20Bank.kvb\r\nfile://localhost/tmp/a.wav\r\n"
                         "http://example.com/x\r\nfile://otherhost/etc/passwd\r\nfile:///bad%00name\r\n"),
            (std::vector<std::u16string>{u"/banks/My Bank.kvb", u"/tmp/a.wav"}));
  CFrameWnd frame;
  frame.m_bAutoDelete = false;
  frame.Create(nullptr, u"Drop", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 200, 100});
  CWnd child;
  child.Create(nullptr, nullptr, WS_VISIBLE, RECT{10, 10, 110, 60}, &frame, 7);
  EXPECT_FALSE(PostDroppedFiles(child.m_hWnd, POINT{5, 5}, {u"/a"})) << "no window takes files yet";
  // Only the frame accepts files, so a drop on the child has to be passed up to it.
  DragAcceptFiles(frame.m_hWnd, TRUE);
  ASSERT_TRUE(PostDroppedFiles(child.m_hWnd, POINT{5, 5}, {u"/banks/a.kvb", u"/banks/b.kvb"}));
  MSG m;
  ASSERT_TRUE(PeekMessageW(&m, frame.m_hWnd, WM_DROPFILES, WM_DROPFILES, PM_REMOVE));
  auto drop = reinterpret_cast<HDROP>(m.wParam);
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  char16_t name[64];
  // The length leaves out the terminator: "/banks/b.kvb" has 12 characters. With a null buffer, as
  // below, the call just reports that length.
  EXPECT_EQ(DragQueryFileW(drop, 1, name, 64), 12u);
  EXPECT_EQ(std::u16string(name), u"/banks/b.kvb");
  EXPECT_EQ(DragQueryFileW(drop, 0, nullptr, 0), 12u);
  POINT p;
  DragQueryPoint(drop, &p);
  // The child sits at (10, 10) in the frame, so its point (5, 5) becomes 5 + 10 = 15 on both axes.
  EXPECT_EQ(p.x, 15);  // in the frame's client coordinates
  EXPECT_EQ(p.y, 15);
  // Releases the file list, so it has to follow the last query.
  DragFinish(drop);
  frame.DestroyWindow();
}

}  // namespace

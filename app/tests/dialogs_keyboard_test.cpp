// The floating keyboard: the gestures and the MIDI they send (parsed by the engine's own MIDI input
// into a recording execution), the latch, the octave shift, the title, the settings it keeps, where
// it opens, and F9.
#include <gtest/gtest.h>

#include <memory>

#include "DialogTestSupport.h"
#include "app/TesselExplorerApp.h"
#include "app/dialogs/FloatingKeyboard.h"
#include "controls/FloatingKeyboardSkinIds.h"
#include "engine/TesselMidi.h"
#include "engine/tests/RecordingExecution.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"
#include "model/TesselPreset.h"
#include "platform/RegistryStore.h"
#include "platform/window/WindowBackend.h"

using namespace dialogtest;
using calder::testing::RecordingExecution;

namespace {

// The saved position is an offset from the frame's origin: 20,30 plus 100,50 gives 120,80. In the
// other rows the sum leaves the usable area and the origin itself is returned. 1175 + 100 = 1275
// is still left of the edge at 1280, yet it is refused, so some room must remain; likewise 930 +
// 50 = 980 against 984. The last two rows go negative, to -20 and -10.
TEST(KeyboardPlacement, OutsideTheWorkAreaOpensAtTheFramesOrigin) {
  const RECT work{0, 0, 1280, 984};
  const POINT origin{100, 50};
  struct Case {
    int x, y;
    POINT at;
  } cases[] = {{20, 30, {120, 80}}, {1175, 30, {100, 50}}, {20, 930, {100, 50}}, {-120, 0, {100, 50}}, {0, -60, {100, 50}}};
  for (const Case& c : cases) {
    const POINT p = CFloatingKeyboardDialog::PlacementFor(c.x, c.y, origin, work);
    EXPECT_EQ(p.x, c.at.x) << c.x;
    EXPECT_EQ(p.y, c.at.y) << c.y;
  }
  // A frame partly off the screen: the origin's negative part becomes 0.
  const POINT p = CFloatingKeyboardDialog::PlacementFor(5000, 0, POINT{-40, 10}, work);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 10);
}

class KeyboardTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    document = std::make_unique<CTesselDoc>();
    TesselNexus* hub = document->CreateNexus();
    // The hook has to be in place before the engine settings are applied, so that the execution
    // made there is the recording one. The fixture keeps a plain pointer to read from and does not
    // delete it.
    hub->engineHooks.makeExecution = [this](int rate, int block, int parts, CTesselMidi* midi) -> CTesselExecution* {
      recorder = new RecordingExecution(rate, block, parts, midi);
      return recorder;
    };
    ASSERT_TRUE(ApplyEngineSettings(*document, 44100, 441));
    // The top left corner is at 100,50. The default position and the saved offsets in the later
    // tests are worked out from these two numbers.
    frame.CreateEx(0, nullptr, u"frame", WS_POPUP | WS_VISIBLE, RECT{100, 50, 900, 650}, nullptr, 0);
  }
  void TearDown() override {
    // The keyboard goes first because it was given both the frame and the document's nexus. The
    // check covers tests that closed it themselves, which sets the pointer back to null.
    if (keyboard) keyboard->DestroyWindow();
    frame.DestroyWindow();
    document.reset();
    DialogTest::TearDown();
  }
  TesselNexus& Hub() { return *document->GetNexus(); }
  CFloatingKeyboardDialog& Open() {
    // The result of new is not kept, because the dialog stores itself through the third argument
    // and clears that pointer again when it is destroyed.
    new CFloatingKeyboardDialog(&frame, &Hub(), &keyboard);
    EXPECT_NE(keyboard, nullptr);
    keyboard->ShowWindow(SW_SHOW);  // as the frame's toggle does
    Pump();
    // Calls made while the dialog was opening are dropped, so each test sees just what its own
    // actions caused.
    recorder->calls.clear();
    return *keyboard;
  }
  // What the engine makes of the bytes the keyboard wrote.
  std::vector<std::string> Heard() {
    // The keyboard writes bytes into this ring, and they turn into recorded calls only when
    // parsed. Taking the calls also empties the record, so each use returns what is new since the
    // one before.
    CTesselMidiBuffer& ring = Hub().GetMidi()->Ring1();
    while (ring.HasUnread()) ring.Parse();
    std::vector<std::string> calls = recorder->calls;
    recorder->calls.clear();
    return calls;
  }
  void Hold(int vk, bool down) {
    InjectKeyInput(vk, down);
    Pump();
  }
  std::unique_ptr<CTesselDoc> document;
  RecordingExecution* recorder = nullptr;
  CWnd frame;
  CFloatingKeyboardDialog* keyboard = nullptr;
};

TEST_F(KeyboardTest, GesturesSendExactNotesOnTheBasicChannelsPort) {
  CFloatingKeyboardDialog& k = Open();
  Hub().GetMidi()->SetBasicChannel(16);  // the second port's first channel (the title's Channel 17)
  // The modifier chooses the velocity: Shift gives 127, Control 10 and neither 64.
  struct Case {
    int modifier;  // 0: none
    std::string on;
  } cases[] = {{VK_SHIFT, "NoteOn(16,60,127,0)"}, {VK_CONTROL, "NoteOn(16,60,10,0)"}, {0, "NoteOn(16,60,64,0)"}};
  for (const Case& c : cases) {
    if (c.modifier) Hold(c.modifier, true);
    k.OnKeyboard(NotifyBeginEdit, 60);
    // The modifier is let go while the note still sounds. The velocity was settled when the note
    // began, and the note-off carries 64 in every row.
    if (c.modifier) Hold(c.modifier, false);
    EXPECT_TRUE(k.Keyboard()->KeyState(60));
    k.OnKeyboard(NotifyEndEdit, 60);
    EXPECT_EQ(Heard(), (std::vector<std::string>{c.on, "NoteOff(16,60,64)"}));
    EXPECT_FALSE(k.Keyboard()->KeyState(60));
  }
  // Sliding from key to key ends one note and starts the next.
  Hub().GetMidi()->SetBasicChannel(0);
  k.OnKeyboard(NotifyBeginEdit, 60);
  // A change that reports the same key again must send nothing. Only the move to 62 ends 60, and
  // the note-off for 60 comes before the note-on for 62.
  k.OnKeyboard(NotifyChanged, 60);
  k.OnKeyboard(NotifyChanged, 62);
  k.OnKeyboard(NotifyEndEdit, 62);
  EXPECT_EQ(Heard(), (std::vector<std::string>{"NoteOn(0,60,64,0)", "NoteOff(0,60,64)", "NoteOn(0,62,64,0)",
                                               "NoteOff(0,62,64)"}));
  // Notes outside the MIDI range are not played and touch no key state.
  k.PlayNote(128, true);
  k.PlayNote(-1, true);
  EXPECT_TRUE(Heard().empty());
}

TEST_F(KeyboardTest, AClickOnAKeyPlaysItsPitch) {
  CFloatingKeyboardDialog& k = Open();
  k.SetKeyboardSize(3);  // Keyrail 61: 36..96
  // Note 64 is a white key. Clicking in the middle, 4 pixels above its lower edge, stays clear of
  // the black keys, which do not reach that far down.
  const RECT key = k.Keyboard()->GetKeyRect(64);
  Click(k.Keyboard()->m_hWnd, (key.left + key.right) / 2, key.bottom - 4);
  EXPECT_EQ(Heard(), (std::vector<std::string>{"NoteOn(0,64,64,0)", "NoteOff(0,64,64)"}));
}

TEST_F(KeyboardTest, TheLatchHoldsTogglesAndReleasesEverythingWhenOff) {
  CFloatingKeyboardDialog& k = Open();
  ClickItem(k.m_hWnd, CFloatingKeyboardDialog::kIdLatch);
  ASSERT_TRUE(k.Latch());
  k.OnKeyboard(NotifyBeginEdit, 60);
  // With the latch on, the end of the gesture sends no note-off, so the key still counts as down
  // afterwards.
  k.OnKeyboard(NotifyEndEdit, 60);
  EXPECT_TRUE(k.Keyboard()->KeyState(60));
  k.OnKeyboard(NotifyBeginEdit, 60);  // a held key clicked again is released
  k.OnKeyboard(NotifyEndEdit, 60);
  EXPECT_FALSE(k.Keyboard()->KeyState(60));
  EXPECT_EQ(Heard(), (std::vector<std::string>{"NoteOn(0,60,64,0)", "NoteOff(0,60,64)"}));
  // Dragging across keys toggles each one passed over.
  k.OnKeyboard(NotifyBeginEdit, 62);
  k.OnKeyboard(NotifyChanged, 64);
  k.OnKeyboard(NotifyChanged, 65);
  k.OnKeyboard(NotifyEndEdit, 65);
  EXPECT_TRUE(k.Keyboard()->KeyState(62) && k.Keyboard()->KeyState(64) && k.Keyboard()->KeyState(65));
  // Throws away the note-ons from the drag, so the check after the latch goes off sees the
  // releases alone.
  Heard();
  ClickItem(k.m_hWnd, CFloatingKeyboardDialog::kIdLatch);
  EXPECT_FALSE(k.Latch());
  // The held notes are released from the lowest up. Note 60 is missing because the second click
  // had already released it.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"NoteOff(0,62,64)", "NoteOff(0,64,64)", "NoteOff(0,65,64)"}));
}

TEST_F(KeyboardTest, WheelsSendTheirControllersAndThePitchWheelSpringsBack) {
  CFloatingKeyboardDialog& k = Open();
  k.ModWheel().SetValue(0, TesselValue::Long(100), true, false);
  k.PitchWheel().SetValue(0, TesselValue::Long(16383), true, false);
  // Stands in for the end of a drag on the pitch wheel: the control's id is in the low word and
  // the notification in the high word. This is what sends the wheel back to its rest value.
  SendMessageW(k.m_hWnd, WM_COMMAND, MAKEWPARAM(CFloatingKeyboardDialog::kIdPitchWheel, NotifyEndEdit),
               reinterpret_cast<LPARAM>(k.PitchWheel().m_hWnd));
  // The wheels' bytes must be parsed before the MIDI state is read. The returned calls are not
  // needed here.
  Heard();
  CTesselMidi& midi = *Hub().GetMidi();
  EXPECT_NEAR(midi.modWheel[0], 100.0f / 127.0f, 1e-4f);
  EXPECT_EQ(TesselValueToInt(k.PitchWheel().GetValue(0)), CFloatingKeyboardDialog::kPitchRest);
  // A 14-bit pitch value has its centre at 8192, so a rest of 8191 gives roughly -1/8192, about
  // -0.00012. The two bounds accept this tiny negative value but not a real bend.
  EXPECT_LT(midi.pitchWheel[0], 0.0f);  // 8191 is one step below the centre
  EXPECT_GT(midi.pitchWheel[0], -0.001f);
}

TEST_F(KeyboardTest, OctaveShiftOnlyForTheSmallerRangesAndWithinTwo) {
  CFloatingKeyboardDialog& k = Open();
  // The two largest ranges leave no room to shift, so both buttons are off and the display reads 0
  // at a lower opacity.
  for (int size : {0, 1}) {
    k.SetKeyboardSize(size);
    EXPECT_FALSE(Enabled(k.m_hWnd, CFloatingKeyboardDialog::kIdOctaveUp));
    EXPECT_FALSE(Enabled(k.m_hWnd, CFloatingKeyboardDialog::kIdOctaveDown));
    EXPECT_EQ(k.OctaveDisplay().Text(), u"0");
    EXPECT_EQ(k.OctaveDisplay().Alpha(), 128);
  }
  k.SetKeyboardSize(5);
  // Two of the four clicks take effect, because the button is disabled at +2. Going down, four of
  // the six clicks lead from +2 to -2 and the rest change nothing.
  for (int i = 0; i < 4; ++i) ClickItem(k.m_hWnd, CFloatingKeyboardDialog::kIdOctaveUp);
  EXPECT_EQ(k.Octave(), 2);
  EXPECT_EQ(k.OctaveDisplay().Text(), u"+2");
  EXPECT_EQ(k.OctaveDisplay().Alpha(), 230);
  EXPECT_FALSE(Enabled(k.m_hWnd, CFloatingKeyboardDialog::kIdOctaveUp));
  for (int i = 0; i < 6; ++i) ClickItem(k.m_hWnd, CFloatingKeyboardDialog::kIdOctaveDown);
  EXPECT_EQ(k.Octave(), -2);
  EXPECT_EQ(k.OctaveDisplay().Text(), u"-2");
  EXPECT_FALSE(Enabled(k.m_hWnd, CFloatingKeyboardDialog::kIdOctaveDown));
  // The window fits the keys of the range.
  RECT client;
  k.GetClientRect(&client);
  // The width is the fixed panel plus the white keys between 48 and 72. It is measured at octave
  // -2, so shifting must not change the size of the window.
  EXPECT_EQ(client.right, fkskin::kPanelWidth + fkskin::WhiteKeys(48, 72) * fkskin::kWhite);
  EXPECT_EQ(client.bottom, fkskin::kHeight);
}

TEST_F(KeyboardTest, TheTitleNamesTheChannelAndItsPresetAndAChannelChangeReleasesTheNotes) {
  auto* preset = new CTesselPreset();
  preset->SetName(7, u"Strings");
  Hub().GetBank()->presets->SetAt(5, preset);
  CTesselMidi& midi = *Hub().GetMidi();
  midi.bank[0] = 0;
  midi.program[0] = 5;
  // The three channels cover a program with a preset, one without, and no program at all. The last
  // two must give the same title text.
  midi.bank[1] = 0;
  midi.program[1] = 9;  // a program without a preset
  midi.program[2] = -1;  // no program
  CFloatingKeyboardDialog& k = Open();
  EXPECT_EQ(k.GetWindowText(), u"Channel 1 Strings");
  CTesselExplorerApp app;
  struct Case {
    int numbers;
    const char16_t* title;
  } cases[] = {{1, u"Channel 1 P005 Strings"}, {2, u"Channel 1 000:005 Strings"}, {0, u"Channel 1 Strings"}};
  // The mode changes how the preset is numbered: 1 adds the program as P005, 2 adds bank and
  // program as 000:005, and 0 leaves the name alone. Ending with 0 keeps the later titles free of
  // numbers.
  for (const Case& c : cases) {
    app.OnObjectNumbers(c.numbers);
    k.UpdateTitle(0);
    EXPECT_EQ(k.GetWindowText(), c.title);
  }
  k.UpdateTitle(1);
  EXPECT_EQ(k.GetWindowText(), u"Channel 2 <None>");
  k.UpdateTitle(2);
  EXPECT_EQ(k.GetWindowText(), u"Channel 3 <None>");
  // A held note is released on its channel when the basic channel changes.
  k.OnKeyboard(NotifyBeginEdit, 60);
  // Setting the channel does not release anything by itself. The next OnTick notices the change,
  // sends the note-off on the old channel 0, where the note was started, and then takes over
  // channel 3. Titles count from 1, so that channel reads as 4.
  midi.SetBasicChannel(3);
  k.OnTick();
  EXPECT_EQ(Heard(), (std::vector<std::string>{"NoteOn(0,60,64,0)", "NoteOff(0,60,64)"}));
  EXPECT_EQ(k.HeldChannel(), 3);
  EXPECT_EQ(k.GetWindowText(), u"Channel 4 <None>");
}

TEST_F(KeyboardTest, ItKeepsItsRangeLatchOctaveAndPlaceButNotShow) {
  using namespace calder::platform;
  const std::u16string key = PersistentDialog::SettingsKey() + u"\\Floating Keyboard";
  {
    CFloatingKeyboardDialog& k = Open();
    EXPECT_EQ(k.Size(), 0);  // nothing saved: full range, latch off, octave 0, at the frame's origin
    EXPECT_FALSE(k.Latch());
    EXPECT_EQ(k.Octave(), 0);
    RECT r;
    k.GetWindowRect(&r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 50);
    k.SetKeyboardSize(4);
    ClickItem(k.m_hWnd, CFloatingKeyboardDialog::kIdOctaveDown);
    ClickItem(k.m_hWnd, CFloatingKeyboardDialog::kIdLatch);
    // The frame's corner is at 100,50, so moving the window to 160,90 should be saved as the
    // offset 60,40 and not as a screen position.
    k.SetWindowPos(nullptr, 160, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RegistryCreateKey(RegistryRoot::CurrentUser, key);
    RegistrySetDword(RegistryRoot::CurrentUser, key, u"Show", 1);
    // Destroying the window is what writes the settings, so they are read back only after this.
    k.DestroyWindow();
    EXPECT_EQ(keyboard, nullptr);
  }
  EXPECT_EQ(RegistryGetDword(RegistryRoot::CurrentUser, key, u"Size", 99), 4u);
  EXPECT_EQ(RegistryGetDword(RegistryRoot::CurrentUser, key, u"Latch", 99), 1u);
  // The registry holds an unsigned number, so -1 comes back as 0xFFFFFFFF and has to be cast to a
  // signed type.
  EXPECT_EQ(static_cast<int32_t>(RegistryGetDword(RegistryRoot::CurrentUser, key, u"Octave", 99)), -1);
  EXPECT_EQ(RegistryGetDword(RegistryRoot::CurrentUser, key, u"X", 99), 60u);
  EXPECT_EQ(RegistryGetDword(RegistryRoot::CurrentUser, key, u"Y", 99), 40u);
  CFloatingKeyboardDialog& again = Open();
  EXPECT_EQ(again.Size(), 4);
  EXPECT_TRUE(again.Latch());
  EXPECT_EQ(again.Octave(), -1);
  RECT r;
  again.GetWindowRect(&r);
  // The saved offset 60 is added to the frame's left edge at 100.
  EXPECT_EQ(r.left, 160);
  // Closing saves the keyboard's own size, so it must happen before the next line stores 9, or
  // that value would be overwritten.
  again.DestroyWindow();
  // A size out of range is clamped.
  RegistrySetDword(RegistryRoot::CurrentUser, key, u"Size", 9);
  // 9 is brought down to 5, the highest size.
  EXPECT_EQ(Open().Size(), 5);
}

// Counts the requests to toggle the keyboard and passes them on, so the dialog's effect on its
// owner can be measured without a real main frame.
class ToggleFrame : public CWnd {
 public:
  int toggles = 0;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
    if (LOWORD(wParam) == CFloatingKeyboardDialog::kToggleCommand) ++toggles;
    return CWnd::OnCommand(wParam, lParam);
  }
};

TEST_F(KeyboardTest, F9AndTheCloseBoxAskTheFrameToCloseIt) {
  ToggleFrame owner;
  owner.CreateEx(0, nullptr, u"frame", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr, 0);
  new CFloatingKeyboardDialog(&owner, &Hub(), &keyboard);
  // The switch is static and shared by all keyboards. It is turned off again further down, which
  // both tests the other setting and leaves it off for later tests.
  CFloatingKeyboardDialog::handleF9 = true;
  keyboard->SetFocus();
  MSG f9{keyboard->m_hWnd, WM_KEYDOWN, VK_F9, 0, 0, {}};
  EXPECT_TRUE(keyboard->PreTranslateMessage(&f9));
  // The count is read after the queue has been drained, so the toggle command has arrived whether
  // it was sent or posted.
  Pump();
  EXPECT_EQ(owner.toggles, 1);
  MSG other{keyboard->m_hWnd, WM_KEYDOWN, VK_F8, 0, 0, {}};
  keyboard->PreTranslateMessage(&other);  // other keys take the dialog's own way
  CFloatingKeyboardDialog::handleF9 = false;
  keyboard->PreTranslateMessage(&f9);  // the plug-in has no F9 of its own
  Pump();
  EXPECT_EQ(owner.toggles, 1);
  // Closing is treated as a request to the frame as well. The dialog itself stays alive, so the
  // test still has to destroy it, and does so before its owner.
  keyboard->SendMessage(WM_CLOSE);
  Pump();
  EXPECT_EQ(owner.toggles, 2);
  keyboard->DestroyWindow();
  owner.DestroyWindow();
}

}  // namespace

namespace {

TEST_F(KeyboardTest, GalleryPicture) {
  CFloatingKeyboardDialog& k = Open();
  k.SetKeyboardSize(3);
  // The four notes lie inside the 36 to 96 range of size 3, so every one of them shows as pressed
  // in the picture.
  for (int note : {48, 52, 55, 60}) k.Keyboard()->SetKeyState(note, true);
  k.UpdateWindow();
  Pump();
  if (const char* folder = std::getenv("CALDER_DIALOG_SHOTS"); folder && *folder) {
    EXPECT_TRUE(SaveWindowPng(k.m_hWnd, std::string(folder) + "/floating-keyboard.png"));
    // The same keyboard is then pictured at full range. The size change needs its own repaint and
    // pump before the second file is saved.
    k.SetKeyboardSize(0);
    k.UpdateWindow();
    Pump();
    EXPECT_TRUE(SaveWindowPng(k.m_hWnd, std::string(folder) + "/floating-keyboard-full.png"));
  }
}

}  // namespace

// The Preferences sheet: its tables, the Audio page's clamps and what OK applies, the MIDI and
// Controllers pages, the sheet's Cancel and "Clear Now", and the stand-alone program's restart
// rule (the driver buffer compared with the driver buffer) and driver list.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "DialogTestSupport.h"
#include "app/dialogs/SettingsSheet.h"
#include "controls/KitHelpers.h"
#include "engine/TesselEngine.h"
#include "engine/TesselMidi.h"
#include "hub/Command.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineLink.h"
#include "hub/TesselEngineSettings.h"
#include "model/TesselPlatform.h"
#include "platform/RegistryStore.h"
#include "platform/audio/AudioDriver.h"
#include "platform/window/AfxDoc.h"
#include "platform/window/WindowBackend.h"

using namespace dialogtest;

namespace {

// ---- tables

TEST(SettingsTables, ControllerSourcesAndDefaults) {
  // Three rows stand ahead of the MIDI controllers, so controller n is row 3 + n: 7 is row 10, 64
  // is row 67 and 127 is row 130, the last of 131.
  const auto& table = ControllerSourceTable();
  EXPECT_EQ(ControllerSourceText(table[0]), u"Off");
  EXPECT_EQ(ControllerSourceText(table[1]), u"Pitch Wheel");
  EXPECT_EQ(ControllerSourceText(table[3 + 7]), u"007 (Volume)");
  EXPECT_EQ(ControllerSourceText(table[3 + 64]), u"064 (Sustain)");
  EXPECT_EQ(ControllerSourceText(table[3 + 127]), u"127 (Poly Mode On)");
  // 64..97 makes 34 switch rows, and Off counts as one too, giving 35. The switch slots' combo
  // boxes hold the same 35 entries in the controller page test below.
  int switches = 0;
  for (const ControllerSource& row : table) switches += row.isSwitch ? 1 : 0;
  EXPECT_EQ(switches, 35);  // Off and CC 64..97
  const auto& defaults = DefaultControllerSources();
  EXPECT_EQ(defaults[0], 21);
  EXPECT_EQ(defaults[12], 91);
  EXPECT_EQ(defaults[16], kControllerSourcePitchWheel);
  EXPECT_EQ(defaults[22], 66);
}

TEST(SettingsTables, BufferListsRatesAndPreload) {
  struct Case {
    int rate, optimal;
    std::u16string last;
  } cases[] = {{44100, 128, u"440 (10.0 msec)"}, {48000, 128, u"480 (10.0 msec)"}, {96000, 128, u"960 (10.0 msec)"},
               {192000, 128, u"1920 (10.0 msec)"}};
  for (const Case& c : cases) {
    // The list ends at about 10 msec for each rate: at 44100 that is 441 frames, and the last
    // entry is 440, which still reads as 10.0. The first entry is 12 whatever the rate.
    const std::vector<int> sizes = StandaloneBufferSizes(c.rate, c.optimal);
    EXPECT_EQ(BufferSizeText(sizes.back(), c.rate, false), c.last);
    EXPECT_EQ(sizes.front(), 12);
  }
  // An optimal size that is not one of the regular steps is inserted in sorted order: 300 lands
  // between 256 and 308. The iterator is asserted before its neighbours are read, because end()
  // could not be dereferenced.
  const std::vector<int> marked = StandaloneBufferSizes(44100, 300);
  const auto at = std::find(marked.begin(), marked.end(), 300);
  ASSERT_NE(at, marked.end());
  EXPECT_EQ(*(at - 1), 256);
  EXPECT_EQ(*(at + 1), 308);
  // 300 / 44100 is 6.80 msec. The last argument adds the star that marks the optimal size.
  EXPECT_EQ(BufferSizeText(300, 44100, true), u"* 300 (6.8 msec)");
  // The running driver's buffer stays offered above the list's top.
  EXPECT_EQ(StandaloneBufferSizes(44100, 128, 1024).back(), 1024);
  // 256 is in the list already, so passing it as the running buffer must add no duplicate.
  EXPECT_EQ(StandaloneBufferSizes(44100, 128, 256), StandaloneBufferSizes(44100, 128));
  EXPECT_EQ(SampleRateText(44100), u"44.1 kHz");
  EXPECT_EQ(SampleRateText(192000), u"192.0 kHz");
  EXPECT_EQ(PrerollFrames(0.5, 44100), 22050);
  // 0.2 seconds at 44100 would be 8820 frames, which is raised to the floor. The floor is a number
  // of frames, not a time.
  EXPECT_EQ(PrerollFrames(0.2, 44100), 22050);  // never less than 22050 frames
  EXPECT_EQ(PrerollFrames(2.0, 48000), 96000);
  // The gain is turned back into whole decibels, 20 * log10(gain): 10^(-7/20) gives -7, and
  // 1.9953, close to 10^(6/20), gives 6.
  EXPECT_EQ(BoostFromGain(std::pow(10.0f, -7.0f / 20.0f)), -7);
  EXPECT_EQ(BoostFromGain(1.9953f), 6);
}

TEST(SettingsTables, RestartOnlyWhenTheDriverRateOrDriverBufferChanged) {
  // In order: the engine kind (0 for the default output, 1 for a driver), the driver's index, the
  // rate, the driver buffer and the optimal switch.
  const AudioChoice running{1, 2, 44100, 512, false};
  struct Case {
    AudioChoice chosen;
    bool restart;
  } cases[] = {
      {{1, 2, 44100, 512, false}, false},  // nothing changed (the engine block is 256: not compared)
      {{1, 3, 44100, 512, false}, true},   // another driver
      {{1, 2, 48000, 512, false}, true},   // the same driver at another rate
      {{1, 2, 44100, 256, false}, true},   // another driver buffer
      {{1, 2, 44100, 256, true}, true},    // optimal switched on
      {{0, 0, 44100, 512, false}, true},   // the default output
  };
  for (const Case& c : cases) EXPECT_EQ(EngineRestartNeeded(running, c.chosen), c.restart);
  const AudioChoice optimal{1, 2, 44100, 1024, true};
  EXPECT_FALSE(EngineRestartNeeded(optimal, AudioChoice{1, 2, 44100, 64, true}));  // the list is idle then
}

// ---- the sheet over a running instrument

class HintView : public CView {
 public:
  // Each hint is kept in order of arrival, so a test can compare the whole sequence and notice an
  // extra update as well as a lacking one.
  void OnUpdate(CView*, LPARAM hint, CObject*) override { hints.push_back(static_cast<int>(hint)); }
  // CView leaves OnDraw pure virtual, so the class needs a body here before it can be
  // instantiated.
  void OnDraw(HDC) override {}
  std::vector<int> hints;
};

// Gives each test a fresh document with its nexus and one attached view. A test starts an engine,
// fills a sheet from the instrument, and passes Run a script that works the controls and closes
// the sheet. The results are then read from the engine, the recorded hints and the recorded
// Knobsync ports.
class SheetTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    // The platform object is global and outlives the single test: the first test to need it
    // creates it, and later ones find it set.
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    document = std::make_unique<CTesselDoc>();
    document->CreateNexus();
    document->AddView(&view);
  }
  void TearDown() override {
    // The view is a member of the fixture and not owned by the document, so it is detached while
    // both still exist.
    document->RemoveView(&view);
    document.reset();
    DialogTest::TearDown();
  }
  TesselNexus& Hub() { return *document->GetNexus(); }
  // The plug-in's start: the host's rate and block.
  void StartPlugin(int rate, int hostBlock) {
    ASSERT_TRUE(ApplyEngineSettings(*document, rate, hostBlock));
    // Hints sent by the start itself are dropped, so that the tests see only what the sheet
    // causes.
    view.hints.clear();
  }
  TesselPreferencesContext Context(bool standalone) {
    TesselPreferencesContext c;
    c.document = document.get();
    c.standalone = standalone;
    // Records each port instead of opening an input. The lambda holds the fixture's this, so the
    // context must not outlive the test.
    c.setKnobsyncInput = [this](uintptr_t port) { knobsyncPorts.push_back(port); };
    return c;
  }
  // Runs the sheet filled from the instrument with the script inside its loop.
  INT_PTR Run(CTesselSettingsPropertySheet& sheet, std::function<void(HWND)> script) {
    // The timer callback is a plain function pointer and can capture nothing, so the script and
    // the sheet reach it through statics. That allows one Run at a time, not nested ones.
    static std::function<void(HWND)>* current = nullptr;
    static CTesselSettingsPropertySheet* running = nullptr;
    current = &script;
    running = &sheet;
    // A timer without a window is dispatched by whichever message loop is running, here the
    // sheet's own. It is killed before the script starts, because the script may pump messages and
    // would otherwise be entered again.
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      if (running && running->m_hWnd) (*current)(running->m_hWnd);
    });
    // Blocks until the sheet closes, so each script has to end by pressing OK or Cancel. Page
    // windows must be read inside the script; they are gone once this returns.
    const INT_PTR result = sheet.DoModal();
    // A timer that fires after this point finds no sheet and does nothing.
    current = nullptr;
    running = nullptr;
    return result;
  }
  std::unique_ptr<CTesselDoc> document;
  HintView view;
  std::vector<uintptr_t> knobsyncPorts;
};

void Type(HWND page, int id, const std::u16string& text) {
  // The edit must hold the focus first: moving the focus to the page sends a kill-focus only to a
  // control that has it, and setting the text alone would leave the value unclamped.
  SetFocus(GetDlgItem(page, id));
  SetDlgItemTextW(page, id, text.c_str());
  SetFocus(page);  // the edit loses the focus: its clamp runs
}

TEST_F(SheetTest, AudioClampsAndWhatOkAppliesInThePlugin) {
  StartPlugin(44100, 512);
  CTesselSettingsPropertySheet sheet(Context(false));
  sheet.FillFromInstrument();
  std::u16string bufferEntry;
  int bufferCount = 0;
  const INT_PTR result = Run(sheet, [&](HWND) {
    HWND page = sheet.audio.m_hWnd;
    // Entries below and above the limits: the preroll is held to 0.5..60 seconds, the CPU cap to
    // at most 80, the headroom to at least -30 and the output buses to at least 1. The rows run in
    // order, so the preroll is left at 60.0.
    struct Clamp {
      int id;
      const char16_t* typed;
      const char16_t* shown;
    } clamps[] = {{CTesselAudioPropertiesPage::kIdPreroll, u"0.2", u"0.5"},
                  {CTesselAudioPropertiesPage::kIdPreroll, u"75", u"60.0"},
                  {CTesselAudioPropertiesPage::kIdCpuCap, u"95", u"80"},
                  {CTesselAudioPropertiesPage::kIdHeadroom, u"-40", u"-30"},
                  {CTesselAudioPropertiesPage::kIdOutputBuses, u"0", u"1"}};
    for (const Clamp& c : clamps) {
      Type(page, c.id, c.typed);
      EXPECT_EQ(ItemText(page, c.id), c.shown);
    }
    // The spin control counts half seconds: the 60.0 left by the clamps above is position 120.
    EXPECT_EQ(SendDlgItemMessageW(page, CTesselAudioPropertiesPage::kIdPrerollSpin, UDM_GETPOS32, 0, 0), 120);
    // The host decides the driver, rate and block: shown, not chosen.
    EXPECT_FALSE(Enabled(page, CTesselAudioPropertiesPage::kIdSampleRate));
    EXPECT_FALSE(Enabled(page, CTesselAudioPropertiesPage::kIdStreaming));
    EXPECT_TRUE(Enabled(page, CTesselAudioPropertiesPage::kIdOutputBuses));
    EXPECT_EQ(IsDlgButtonChecked(page, CTesselAudioPropertiesPage::kIdUseOptimal), BST_CHECKED);
    HWND buffers = GetDlgItem(page, CTesselAudioPropertiesPage::kIdBufferSize);
    bufferCount = static_cast<int>(SendMessageW(buffers, CB_GETCOUNT, 0, 0));
    bufferEntry = GetWindowString(buffers);
    // Values within the limits replace the clamped ones, so what OK applies can be told apart from
    // a limit.
    Type(page, CTesselAudioPropertiesPage::kIdPreroll, u"0.5");
    Type(page, CTesselAudioPropertiesPage::kIdCpuCap, u"45");
    Type(page, CTesselAudioPropertiesPage::kIdHeadroom, u"6");
    // The OK button belongs to the sheet, which is the page's parent.
    Press(GetParent(page), IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(bufferCount, 1);
  EXPECT_EQ(bufferEntry, u"256 (5.8 msec)");  // the engine block of the host's 512 frames
  // The headroom typed as 6 dB reaches the engine as a linear gain, 10^(6/20).
  EXPECT_NEAR(TesselEngineLink::GetHeadroomGain(Hub().GetEngine()), 1.9953f, 1e-4);
  EXPECT_EQ(Hub().GetEngine()->GetCpuLimit(), 45);
  EXPECT_EQ(view.hints, std::vector<int>{kHintSettingsChanged});  // only the page that was shown
}

TEST_F(SheetTest, MidiAndControllerPagesApplyTheirTables) {
  StartPlugin(44100, 441);
  CTesselMidi& midi = *Hub().GetMidi();
  midi.volumeSensitivity = 1.0f;
  // Moves slot 0 away from its default of 21, so that Use Defaults has something to change.
  Hub().SetControllerAssignment(0, 5);
  CTesselSettingsPropertySheet sheet(Context(false));
  sheet.FillFromInstrument();
  // Set after the fill and before the page is first shown, so that its combo box starts from this
  // value.
  sheet.controllers.sources[22] = 7;  // not a switch: the thumbswitch shows no choice
  Run(sheet, [&](HWND h) {
    sheet.SetActivePage(1);
    // A property page gets its window when it is first activated, so the handle is read after
    // SetActivePage.
    HWND page = sheet.midi.m_hWnd;
    // The full sensitivity of 1.0 is slider position 0. OK turns the untouched slider back into
    // 1.0, which is checked at the end.
    EXPECT_EQ(SendDlgItemMessageW(page, CTesselMidiPropertiesPage::kIdSensitivity, TBM_GETPOS, 0, 0), 0);
    SendDlgItemMessageW(page, CTesselMidiPropertiesPage::kIdTempoSpin, UDM_SETPOS32, 0, 0);
    // Channel 0 on the page is shown as Off and stored in the instrument as -1.
    sheet.midi.ShowTempoChannel(0);
    EXPECT_EQ(ItemText(page, CTesselMidiPropertiesPage::kIdTempoChannel), u"Off");
    EXPECT_FALSE(Enabled(page, CTesselMidiPropertiesPage::kIdPort1));
    EXPECT_FALSE(Enabled(page, CTesselMidiPropertiesPage::kIdKnobsync));
    sheet.midi.velocityCurve = 24;  // no such curve: applied as 0
    sheet.SetActivePage(2);
    HWND controllers = sheet.controllers.m_hWnd;
    const auto& ids = CTesselControllerPropertiesPage::ComboIds();
    // Slot 20 takes switches only, hence 35 entries. Slot 0 below offers the whole table: 3 rows
    // and 128 controllers, 131.
    EXPECT_EQ(SendDlgItemMessageW(controllers, ids[20], CB_GETCOUNT, 0, 0), 35);
    EXPECT_EQ(SendDlgItemMessageW(controllers, ids[0], CB_GETCOUNT, 0, 0), 131);
    EXPECT_EQ(SendDlgItemMessageW(controllers, ids[22], CB_GETCURSEL, 0, 0), CB_ERR);
    Press(controllers, CTesselControllerPropertiesPage::kIdUseDefaults);
    // Nothing is applied before OK.
    EXPECT_NE(Hub().GetControllerAssignment(0), 21);
    Press(h, IDOK);
  });
  // Covers slot 22 as well: it began with a source its list cannot show and must still end on its
  // default.
  for (int slot = 0; slot < kControllerSlotCount; ++slot)
    EXPECT_EQ(Hub().GetControllerAssignment(slot), DefaultControllerSources()[static_cast<size_t>(slot)]) << slot;
  EXPECT_EQ(midi.presetTempoChannel, -1);
  EXPECT_FLOAT_EQ(midi.volumeSensitivity, 1.0f);
  EXPECT_EQ(midi.GetVelocityCurve(), 0);
  EXPECT_EQ(knobsyncPorts, std::vector<uintptr_t>{0});  // the plug-in has no Knobsync input
}

TEST_F(SheetTest, ClearNowEmptiesTheHistoryAndAnAppliedPageDisablesCancel) {
  StartPlugin(44100, 441);
  // A command that changes nothing and always succeeds; it serves only to put entries in the
  // history.
  class Nothing : public Command {
   public:
    Nothing() : Command(0, true, false) {}
    bool Do() override { return true; }
    bool Undo() override { return true; }
  };
  Hub().Submit(new Nothing, true);
  Hub().Submit(new Nothing, true);
  ASSERT_EQ(Hub().HistoryCount(), 2);
  CTesselSettingsPropertySheet sheet(Context(false));
  sheet.FillFromInstrument();
  EXPECT_EQ(Run(sheet, [&](HWND h) {
              sheet.SetActivePage(3);
              // The button acts at once on the hub's history rather than waiting for OK, which is
              // why Cancel cannot bring the entries back.
              Press(sheet.other.m_hWnd, CTesselOtherPropertiesPage::kIdClearNow);
              EXPECT_FALSE(Enabled(sheet.other.m_hWnd, CTesselOtherPropertiesPage::kIdLoadLastBank));
              Press(h, IDCANCEL);
            }),
            IDCANCEL);
  EXPECT_EQ(Hub().HistoryCount(), 0);  // even though the sheet was cancelled
  CTesselSettingsPropertySheet again(Context(false));
  again.FillFromInstrument();
  Run(again, [&](HWND h) {
    // What a page has applied cannot be taken back by closing the sheet, so Cancel is disabled and
    // OK is the way out.
    again.audio.OnOK();  // a page applied (as when a later page then refused to close)
    EXPECT_FALSE(Enabled(h, IDCANCEL));
    Press(h, IDOK);
  });
}

// ---- the stand-alone program

class FakeDriver : public TesselNexusDriver {
 public:
  // Stands in for an audio driver without opening a device: it keeps the index it was created with
  // and answers the other queries with fixed values.
  FakeDriver(int index, int preferred) : index_(index), preferred_(preferred) {}
  int OutputChannelCount() const override { return 2; }
  std::u16string OutputPairName(int) const override { return u"Out"; }
  bool OutputPairActive(int) const override { return true; }
  bool MarksActivity() const override { return false; }
  bool IsRunning() const override { return false; }
  bool ConditionChanged() const override { return false; }
  int DeviceIndex() const override { return index_; }
  void Stop() override {}
  void Start(CTesselEngine*) override {}
  void Reopen() override {}
  int SampleRate() const override { return 44100; }
  int PreferredBufferSize() const override { return preferred_; }
  int CreatedOutputBuffers() const override { return 2; }
  // Reads and clears the flag in one step, so each request is reported once. The last test relies
  // on this to see that the request was taken.
  bool TakeResetRequest() override { return reset.exchange(false); }
  int ControlPanel() override {
    ++panels;
    return 0;
  }
  std::atomic<bool> reset{false};
  int panels = 0;

 private:
  int index_, preferred_;
};

// Starts a real engine but pairs it with a FakeDriver, and keeps the number of starts and the last
// parameters. The tests use these to tell a restart from settings applied to the running engine.
class FakeStarter : public TesselNexusEngineStarter {
 public:
  Started Start(const TesselEngineStartParams& params, const TesselEngineStartHooks& hooks) override {
    ++starts;
    last = params;
    Started s;
    s.engine = StartTesselEngine(params, hooks);
    // Only engine kind 1 has a driver. It takes the index set last, so SetDeviceIndex has to come
    // before Start to have an effect.
    if (params.engineKind == 1) s.driver = driver = new FakeDriver(deviceIndex, 256);
    // Keeps the size that was asked for, 512 in the fixture, and DriverBufferSize reports it even
    // though the engine works in blocks of 256.
    buffer = params.bufferSize;
    return s;
  }
  void ReadSettings(const std::u16string&, TesselEngineStartParams&) override {}
  void WriteSettings(const std::u16string&) override {}
  int DriverBufferSize() const override { return buffer; }
  void SetDeviceIndex(int index) override { deviceIndex = index; }
  // The starting index 2 is JACK in the list the fixture registers below.
  int starts = 0, buffer = 0, deviceIndex = 2;
  FakeDriver* driver = nullptr;
  TesselEngineStartParams last;
};

// Adds what the stand-alone program needs to SheetTest: a registered driver list and an engine of
// kind 1 already running on driver 2 at 44100 with a driver buffer of 512, without the optimal
// size.
class StandaloneSheetTest : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    using namespace calder::platform;
    // The driver list: three drivers, the second of them without a class id (not offered).
    for (const char16_t* name : {u"ALSA", u"Broken", u"JACK"}) {
      // Indexes count every key, offered or not: ALSA is 0, Broken 1 and JACK 2. Leaving Broken
      // out of the combo box therefore does not renumber JACK.
      const std::u16string key = std::u16string(kAudioDriverListKey) + u"\\" + name;
      RegistryCreateKey(RegistryRoot::LocalMachine, key);
      if (std::u16string(name) != u"Broken") RegistrySetString(RegistryRoot::LocalMachine, key, u"CLSID", u"{x}");
    }
    // Must be set before RestartEngine, which starts the engine through it.
    Hub().SetEngineStarter(&starter);
    TesselEngineStartParams params;
    params.engineKind = 1;
    params.sampleRate = 44100;
    params.bufferSize = 512;  // the engine block is 256
    params.useOptimalBlockSize = false;
    ASSERT_TRUE(RestartEngine(*document, params));
    view.hints.clear();
    // The start made here is not counted; from now on a start means that the sheet restarted the
    // engine.
    starter.starts = 0;
  }
  void TearDown() override {
    // The engine is stopped while the document still exists, since the base class's TearDown
    // destroys it and Hub() with it.
    Hub().StopEngine();
    SheetTest::TearDown();
  }
  FakeStarter starter;
};

TEST_F(StandaloneSheetTest, OkWithoutARealChangeDoesNotRestart) {
  CTesselSettingsPropertySheet sheet(Context(true));
  sheet.FillFromInstrument();
  EXPECT_EQ(sheet.audio.bufferSize, 512);  // the driver's buffer, not the engine's 256
  std::vector<std::u16string> types;
  Run(sheet, [&](HWND h) {
    HWND page = sheet.audio.m_hWnd;
    HWND type = GetDlgItem(page, CTesselAudioPropertiesPage::kIdType);
    for (int i = 0; i < SendMessageW(type, CB_GETCOUNT, 0, 0); ++i) {
      std::u16string text(64, u'\0');
      // CB_GETLBTEXT returns the length without the terminator, so the 64-character buffer is cut
      // down to the text itself.
      text.resize(static_cast<size_t>(SendMessageW(type, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()))));
      types.push_back(text);
    }
    EXPECT_EQ(GetWindowString(type), u"JACK");  // the running driver, list index 2
    EXPECT_TRUE(Enabled(page, CTesselAudioPropertiesPage::kIdControlPanel));
    Press(page, CTesselAudioPropertiesPage::kIdControlPanel);
    // The CPU cap is not among the values compared for a restart, so it reaches the running engine
    // directly.
    Type(page, CTesselAudioPropertiesPage::kIdCpuCap, u"30");
    Press(h, IDOK);
  });
  EXPECT_EQ(types, (std::vector<std::u16string>{u"Default output (ALSA)", u"ALSA", u"JACK"}));
  EXPECT_EQ(starter.starts, 0);
  EXPECT_EQ(starter.driver->panels, 1);
  EXPECT_EQ(Hub().GetEngine()->GetCpuLimit(), 30);
  EXPECT_EQ(view.hints, std::vector<int>{kHintSettingsChanged});
}

TEST_F(StandaloneSheetTest, APortNoLongerInstalledShowsNoChoiceAndOkConnectsNone) {
  Hub().GetMidiSink()->silenceWaitMs = 0;
  Hub().GetMidiSink()->Connect(0x1234);  // a port the port list does not hold (any more)
  CTesselSettingsPropertySheet sheet(Context(true));
  sheet.FillFromInstrument();
  Run(sheet, [&](HWND h) {
    sheet.SetActivePage(1);
    EXPECT_EQ(SendDlgItemMessageW(sheet.midi.m_hWnd, CTesselMidiPropertiesPage::kIdPort1, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_TRUE(Enabled(sheet.midi.m_hWnd, CTesselMidiPropertiesPage::kIdPort1));
    EXPECT_FALSE(Enabled(sheet.midi.m_hWnd, CTesselMidiPropertiesPage::kIdPort2));
    Press(h, IDOK);
  });
  // With nothing selected in the combo box, OK replaces the stale 0x1234 with 0, which means no
  // port.
  EXPECT_EQ(Hub().GetMidiSink()->GetPort(), 0u);
}

TEST_F(StandaloneSheetTest, AnotherDriverOrRateOrBufferRestartsTheEngine) {
  struct Case {
    // Each row starts from the state the row before it left. The first changes only the driver,
    // the second the driver and the rate, the third the rate and the buffer.
    int driverIndex, rate, buffer;
  } cases[] = {{0, 44100, 512}, {2, 48000, 512}, {2, 44100, 128}};
  for (const Case& c : cases) {
    view.hints.clear();
    starter.starts = 0;
    CTesselSettingsPropertySheet sheet(Context(true));
    sheet.FillFromInstrument();
    // Read before the sheet runs, because OK replaces the driver.
    const int running = Hub().GetDriver()->DeviceIndex();
    Run(sheet, [&](HWND h) {
      HWND page = sheet.audio.m_hWnd;
      // The item data is the driver's index in the registered list, not its position: ALSA has
      // index 0 but stands second, below the default output.
      SelectComboByItemData(GetDlgItem(page, CTesselAudioPropertiesPage::kIdType), static_cast<UINT_PTR>(c.driverIndex));
      // A selection made by code raises no CBN_SELCHANGE, so it is sent by hand to let the page
      // react as it would to a user.
      SendMessageW(page, WM_COMMAND, MAKEWPARAM(CTesselAudioPropertiesPage::kIdType, CBN_SELCHANGE), 0);
      // Another driver than the running one: its control panel cannot be opened from here.
      EXPECT_EQ(Enabled(page, CTesselAudioPropertiesPage::kIdControlPanel), c.driverIndex == running);
      SelectComboByItemData(GetDlgItem(page, CTesselAudioPropertiesPage::kIdSampleRate), static_cast<UINT_PTR>(c.rate));
      SendMessageW(page, WM_COMMAND, MAKEWPARAM(CTesselAudioPropertiesPage::kIdSampleRate, CBN_SELCHANGE), 0);
      // Chosen last, because the sizes on offer depend on the rate. At 44100 the regular list ends
      // at 440, so 512 can be selected only because the running driver's buffer is kept in the
      // list.
      SelectComboByItemData(GetDlgItem(page, CTesselAudioPropertiesPage::kIdBufferSize), static_cast<UINT_PTR>(c.buffer));
      Press(h, IDOK);
    });
    EXPECT_EQ(starter.starts, 1) << c.driverIndex << " " << c.rate << " " << c.buffer;
    EXPECT_EQ(starter.last.sampleRate, c.rate);
    EXPECT_EQ(starter.last.bufferSize, c.buffer);
    EXPECT_EQ(starter.deviceIndex, c.driverIndex);
    // The restart tells the views itself; no settings hint on this path.
    EXPECT_EQ(std::count(view.hints.begin(), view.hints.end(), kHintSettingsChanged), 0);
    EXPECT_EQ(std::count(view.hints.begin(), view.hints.end(), kHintEngineRestarted), 1);
    EXPECT_EQ(Hub().GetEngine()->GetSampleRate(), c.rate);
  }
}

TEST_F(StandaloneSheetTest, TheDefaultOutputOffersEveryBufferAndAResetWhileOpenIsAnsweredAtTheClose) {
  CTesselSettingsPropertySheet sheet(Context(true));
  sheet.FillFromInstrument();
  Run(sheet, [&](HWND h) {
    HWND page = sheet.audio.m_hWnd;
    // Setting the check by code sends no click; the page takes it into account at the type change
    // that follows.
    CheckDlgButton(page, CTesselAudioPropertiesPage::kIdUseOptimal, BST_CHECKED);
    SendMessageW(GetDlgItem(page, CTesselAudioPropertiesPage::kIdType), CB_SETCURSEL, 0, 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(CTesselAudioPropertiesPage::kIdType, CBN_SELCHANGE), 0);
    // The default output has no driver to supply an optimal size, so the box is disabled and the
    // buffer list stays usable although the box is checked.
    EXPECT_FALSE(Enabled(page, CTesselAudioPropertiesPage::kIdUseOptimal));
    EXPECT_TRUE(Enabled(page, CTesselAudioPropertiesPage::kIdBufferSize));
    SendMessageW(GetDlgItem(page, CTesselAudioPropertiesPage::kIdType), CB_SETCURSEL, 2, 0);
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(CTesselAudioPropertiesPage::kIdType, CBN_SELCHANGE), 0);
    EXPECT_FALSE(Enabled(page, CTesselAudioPropertiesPage::kIdBufferSize));  // optimal, with a driver
    Press(h, IDCANCEL);
  });
  // A reset the driver asks for while the sheet is up is answered when it closes.
  static FakeStarter* current = nullptr;
  current = &starter;
  // RunPreferences builds its own sheet, so Run cannot be used; a one-shot timer raises the
  // request from inside the sheet's loop.
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    current->driver->reset = true;
    // Posted rather than sent, so the sheet closes after this callback has returned.
    PostMessageW(GetActiveWindow(), WM_COMMAND, IDCANCEL, 0);
  });
  EXPECT_EQ(RunPreferences(Context(true), nullptr), IDCANCEL);
  // Only TakeResetRequest clears the flag, so false shows that the request was picked up.
  EXPECT_FALSE(starter.driver->reset);
}

}  // namespace

namespace {

TEST_F(StandaloneSheetTest, GalleryOfThePages) {
  // With the variable unset or empty no picture is written, but the four pages are still created
  // and painted.
  const char* folder = std::getenv("CALDER_DIALOG_SHOTS");
  CTesselSettingsPropertySheet sheet(Context(true));
  sheet.FillFromInstrument();
  Run(sheet, [&](HWND h) {
    const char* names[] = {"settings-audio", "settings-midi", "settings-controllers", "settings-other"};
    for (int page = 0; page < 4; ++page) {
      sheet.SetActivePage(page);
      UpdateWindow(h);
      // Handles the messages still waiting, so that the picture shows the finished page.
      Pump();
      if (folder && *folder) {
        EXPECT_TRUE(SaveScreenPng(std::string(folder) + "/" + names[page] + ".png"));
      }
    }
    Press(h, IDCANCEL);
  });
}

}  // namespace

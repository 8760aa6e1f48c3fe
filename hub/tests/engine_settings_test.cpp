// Engine settings over the registry store: defaults, targets, write-back, restart and reports;
// the document's hints and path name.
#include <gtest/gtest.h>

#include <cmath>

#include "controls/RvxMsgBox.h"
#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineLink.h"
#include "hub/TesselEngineSettings.h"
#include "hub/tests/HubFixture.h"
#include "platform/RegistryStore.h"

namespace calder::testing {
namespace {

using platform::RegistryRoot;

// Keeps the hint of each update in order of arrival, so a test can compare the whole sequence and
// notice an extra, missing or misplaced notification.
struct HintView : CView {
  void OnUpdate(CView*, LPARAM hint, CObject*) override { hints.push_back(static_cast<int>(hint)); }
  std::vector<int> hints;
};

class EngineSettingsTest : public HubFixture {
 protected:
  // Writes one setting as a DWORD, creating the key first so that there is somewhere to put it.
  // Negative values keep their bit pattern: -12 is stored as 0xFFFFFFF4. A failed ASSERT leaves
  // only this helper; the calling test goes on.
  void Set(const char16_t* name, int32_t value) {
    ASSERT_EQ(platform::RegistryCreateKey(RegistryRoot::CurrentUser, kTesselSettingsKey), 0);
    ASSERT_EQ(platform::RegistrySetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, name,
                                         static_cast<uint32_t>(value)),
              0);
  }
  // Casts back to signed, so a stored -25 reads as -25. The fallback 0xDEADBEEF stands for a value
  // that is absent, which lets a test tell "not written" from a stored 0.
  int32_t Stored(const char16_t* name) {
    return static_cast<int32_t>(
        platform::RegistryGetDword(RegistryRoot::CurrentUser, kTesselSettingsKey, name, 0xDEADBEEF));
  }
  std::u16string StoredText(const char16_t* name) {
    std::u16string text;
    platform::RegistryGetString(RegistryRoot::CurrentUser, kTesselSettingsKey, name, &text);
    return text;
  }
  // Creates the hub and then applies the registry's settings to it, so a test has to call Set
  // before this. The reference is to the document's hub and must not be used once the document is
  // gone.
  TesselNexus& Start(CTesselDoc& document, int rate = 44100, int block = 441) {
    TesselNexus& hub = *document.CreateNexus();
    EXPECT_TRUE(ApplyEngineSettings(document, rate, block));
    return hub;
  }
};

TEST_F(EngineSettingsTest, AnEmptyRegistryGivesTheDefaults) {
  CTesselDoc document;
  TesselNexus& hub = Start(document);
  CTesselMidi& midi = *hub.GetMidi();
  CTesselExecution& execution = *hub.GetExecution();
  EXPECT_FALSE(midi.ignoreProgramChanges);
  EXPECT_TRUE(midi.ignoreExternalTempo);
  EXPECT_EQ(hub.GetEngine()->GetCpuLimit(), 60);
  EXPECT_FLOAT_EQ(midi.volumeSensitivity, 1.0f);
  EXPECT_EQ(midi.presetTempoChannel, 0);
  EXPECT_EQ(midi.GetControllerAssignment(0), 21) << "-1: the assignment is left as it is";
  EXPECT_EQ(execution.GetLimiterTime(), 50);
  EXPECT_FALSE(execution.IsLimiterEnabled());
  EXPECT_EQ(execution.GetTuning(), 0.0f);
  EXPECT_EQ(hub.GetDepth(), 100);
  EXPECT_FALSE(hub.GetAutoclear());
  // The default headroom is 7 dB, applied as an attenuation: 10^(-7/20) is a gain of about 0.447.
  EXPECT_NEAR(execution.GetHeadroomGain(), std::pow(10.0f, -7.0f / 20.0f), 1e-6);
  EXPECT_EQ(hub.GetOutputBuses(), 1);
  EXPECT_TRUE(hub.UsesOptimalBlockSize());
}

TEST_F(EngineSettingsTest, StoredValuesReachTheirTargets) {
  Set(u"Receive Program Changes", 0);
  Set(u"External Tempo", 1);
  Set(u"CPU Cap", 95);
  Set(u"Velocity Curve", 30);
  Set(u"Volume Sensitivity", 0);
  // The stored channel counts from 1 and the field from 0, so 3 arrives as 2.
  Set(u"Preset Tempo Channel", 3);
  Set(u"MIDI Mode", 1);
  Set(u"Basic Channel", 5);
  Set(u"Controller A", 74);
  Set(u"Footswitch 2", 67);
  Set(u"Pitch", 1001);
  // Tuning is stored in hundredths of the engine's unit: 150 would be 1.5, which the clamp brings
  // down to 1.0.
  Set(u"Tuning", 150);
  Set(u"Transpose", -12);
  Set(u"Limiter Enable", 1);
  Set(u"Limiter Release", 24);
  Set(u"Master Volume", -6);
  Set(u"Undo Stack Size", 7);
  Set(u"Undo Stack Autoclear", 1);
  Set(u"Headroom", 0);
  Set(u"Output Buses", 4);
  CTesselDoc document;
  TesselNexus& hub = Start(document);
  CTesselMidi& midi = *hub.GetMidi();
  CTesselExecution& execution = *hub.GetExecution();
  EXPECT_TRUE(midi.ignoreProgramChanges);
  EXPECT_FALSE(midi.ignoreExternalTempo);
  EXPECT_EQ(hub.GetEngine()->GetCpuLimit(), 80) << "clamped";
  EXPECT_EQ(midi.Ring1().GetVelocityCurve(), 0) << "curve 30 does not exist";
  EXPECT_FLOAT_EQ(midi.volumeSensitivity, 0.0f);
  EXPECT_EQ(midi.presetTempoChannel, 2);
  EXPECT_EQ(midi.Ring2().GetMidiMode(), 1);
  EXPECT_EQ(midi.Ring2().GetBasicChannel(), 5);
  // Each controller name has a fixed index in the assignment table: "Controller A" is 0, "Pitch"
  // 16 and "Footswitch 2" 21.
  EXPECT_EQ(hub.GetControllerAssignment(0), 74);
  EXPECT_EQ(hub.GetControllerAssignment(21), 67);
  EXPECT_EQ(hub.GetControllerAssignment(16), 1001);
  EXPECT_EQ(midi.Ring1().GetControllerMapEntry(5), 67) << "both tables";
  EXPECT_FLOAT_EQ(execution.GetTuning(), 1.0f) << "150 is beyond the knob's range: clamped";
  EXPECT_EQ(execution.GetTranspose(), -12);
  EXPECT_TRUE(execution.IsLimiterEnabled());
  EXPECT_EQ(execution.GetLimiterTime(), 24);
  // The setting is in decibels and the engine holds a linear gain: -6 dB is 10^(-6/20) = 10^-0.3,
  // about 0.501.
  EXPECT_NEAR(execution.GetMasterVolume(), std::pow(10.0f, -0.3f), 1e-6);
  EXPECT_EQ(hub.GetDepth(), 7);
  EXPECT_TRUE(hub.GetAutoclear());
  EXPECT_EQ(execution.GetHeadroomGain(), 1.0f);
  EXPECT_EQ(hub.GetOutputBuses(), 4);
}

TEST_F(EngineSettingsTest, WrittenBackTheyComeBackUnchanged) {
  Set(u"Streaming Preroll", 333);
  {
    // The inner scope matters: the settings are written back when the document is destroyed, so
    // the registry can be checked only after it ends.
    CTesselDoc document;
    TesselNexus& hub = Start(document);
    hub.GetExecution()->SetTuning(-0.25f);
    hub.SetControllerAssignment(3, 12);
  }
  EXPECT_EQ(Stored(u"Tuning"), -25);
  EXPECT_EQ(Stored(u"Controller D"), 12);
  // 333 ms at 44100 Hz is 14685.3 frames. From 14685 whole frames the way back gives 332.99 ms,
  // which has to be rounded: cutting it off would store 332.
  EXPECT_EQ(Stored(u"Streaming Preroll"), 333) << "frames = rate x ms / 1000 converts back exactly";
  EXPECT_EQ(Stored(u"Headroom"), 7);
  EXPECT_EQ(Stored(u"Sample Rate"), 44100);
  EXPECT_EQ(Stored(u"Undo Stack Size"), 100);
  EXPECT_EQ(StoredText(u"Audio Type"), u"DirectSound");
  EXPECT_EQ(StoredText(u"MIDI Input 0"), u"<None>");
  EXPECT_EQ(Stored(u"Output Buses"), static_cast<int32_t>(0xDEADBEEF)) << "not written";
  // Every sensitivity step and a few prerolls survive many sessions.
  for (int sensitivity = 0; sensitivity <= 31; ++sensitivity) {
    Set(u"Volume Sensitivity", sensitivity);
    // Each pass loads the value and writes it back on closing. Several passes in a row would
    // expose a rounding loss that adds up from session to session.
    for (int session = 0; session < 3; ++session) {
      CTesselDoc document;
      Start(document, 48000, 480);
    }
    EXPECT_EQ(Stored(u"Volume Sensitivity"), sensitivity);
  }
  // 1 ms is the tightest case: 44.1 frames become 44, or 0.998 ms, which would turn into 0 if cut
  // off.
  for (int preroll : {1000, 1, 999, 4321}) {
    Set(u"Streaming Preroll", preroll);
    for (int session = 0; session < 2; ++session) {
      CTesselDoc document;
      Start(document, 44100, 441);
    }
    EXPECT_EQ(Stored(u"Streaming Preroll"), preroll);
  }
}

TEST_F(EngineSettingsTest, ARestartKeepsTheLiveStateAndTellsTheViews) {
  CTesselDoc document;
  HintView view;
  document.AddView(&view);
  TesselNexus& hub = Start(document);
  EXPECT_EQ(view.hints, (std::vector<int>{kHintEngineRestarted})) << "a first start sends no 10";
  ASSERT_EQ(hub.LoadBank(Wide(demoPath_), false, nullptr), 0);
  // These two values are set in the running engine only, not in the registry. The restart applies
  // the settings again, so both fall back to their defaults, while the part's preset chosen below
  // is kept.
  TesselEngineLink::SetGlobalValue(hub.GetEngine(), 681, TesselValue::Float(-9.0f));
  TesselEngineLink::SetGlobalValue(hub.GetEngine(), 682, TesselValue::Long(1));
  TesselEngineLink::SelectPartPreset(hub.GetEngine(), 0, 2);
  hub.GetMidi()->ignoreExternalTempo = false;
  // Drops the first start's hint so that the comparison below sees only what the restart sends.
  view.hints.clear();
  ASSERT_TRUE(ApplyEngineSettings(document, 48000, 512));
  EXPECT_EQ(view.hints, (std::vector<int>{kHintEngineRestarting, kHintEngineRestarted}));
  // The engine's block need not equal the requested buffer: 512 frames here give blocks of 256.
  EXPECT_EQ(hub.GetEngine()->GetBlockSize(), 256);
  TesselValue volume, limiter;
  TesselEngineLink::GetGlobalValue(hub.GetEngine(), 681, volume);
  TesselEngineLink::GetGlobalValue(hub.GetEngine(), 682, limiter);
  EXPECT_NEAR(volume.AsFloat(), 0.0f, 1e-4) << "\"Master Volume\" is applied after the restart";
  EXPECT_EQ(limiter.AsLong(), 0) << "and so is \"Limiter Enable\"";
  EXPECT_EQ(hub.GetPartProgram(0), 2) << "the live multisetup survives";
  // The view is declared after the document and so is destroyed before it. It has to be taken off
  // the list first, or the closing document would notify a dead view.
  document.RemoveView(&view);
}

TEST_F(EngineSettingsTest, StartProblemsAreReported) {
  std::vector<std::string> shown;
  std::vector<int> icons;
  // Stands in for the message box: it records text and icon and answers with the cancel button, so
  // the test never waits for a user.
  auto previous = SetRvxMessagePresenter([&](const RvxMessage& message) {
    shown.push_back(platform::WideToUtf8(message.PlainText()));
    icons.push_back(message.systemIcon);
    return message.CancelId();
  });
  CTesselDoc document;
  EXPECT_FALSE(ReportEngineStart(document, 1)) << "without an engine nothing is shown";
  EXPECT_TRUE(shown.empty());
  Start(document);
  // Result 0 is a clean start and shows nothing, which is why four calls leave three messages.
  // Only result 3, the streaming failure, returns false and carries the error icon; 1 and 7 warn
  // and return true.
  EXPECT_TRUE(ReportEngineStart(document, 0));
  EXPECT_TRUE(ReportEngineStart(document, 1));
  EXPECT_FALSE(ReportEngineStart(document, 3));
  EXPECT_TRUE(ReportEngineStart(document, 7));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_NE(shown[0].find("will be set to 44100 Hz instead."), std::string::npos) << shown[0];
  // rfind with position 0 can match only at the start, so this checks how the message begins.
  EXPECT_EQ(shown[1].rfind("The streaming engine could not be initialized.", 0), 0u);
  EXPECT_EQ(shown[2].rfind("The audio system could not be initialized.", 0), 0u);
  EXPECT_EQ(icons, (std::vector<int>{kIconWarning, kIconError, kIconWarning}));
  // The presenter refers to this test's local vectors, so the previous one is put back before they
  // go out of scope.
  SetRvxMessagePresenter(previous);
}

TEST_F(EngineSettingsTest, ClosingWithoutAnEngineWritesNothingButStillSaysGoodbye) {
  // Declared outside the document's scope so that it outlives the document and can still receive
  // the closing hint.
  HintView view;
  {
    CTesselDoc document;
    document.AddView(&view);
    document.CreateNexus();
  }
  EXPECT_EQ(view.hints, (std::vector<int>{kHintClosing}));
  // A nonzero result means the key cannot be opened: with no engine started, closing did not even
  // create it.
  EXPECT_NE(platform::RegistryOpenKey(RegistryRoot::CurrentUser, kTesselSettingsKey), 0);
}

TEST_F(EngineSettingsTest, AnEmptyPathNamesTheDocumentUntitled) {
  std::vector<std::u16string> recent;
  CDocument::SetRecentFileList([&](const std::u16string& path) { recent.push_back(path); });
  CTesselDoc document;
  document.SetPathName(u"");
  EXPECT_EQ(document.GetTitle(), u"Untitled");
  // This path names no existing file, so it must not enter the recent list; neither does the empty
  // path above. Only the demo bank is expected there.
  document.SetPathName(Wide(folder_ + "/nothing-here.kvb"));
  document.SetPathName(Wide(demoPath_));
  EXPECT_EQ(recent, std::vector<std::u16string>{Wide(demoPath_)});
  EXPECT_EQ(document.GetTitle(), u"Demo.kvb");
  // The callback refers to the local vector and is removed before that goes away.
  CDocument::SetRecentFileList(nullptr);
}

}  // namespace
}  // namespace calder::testing

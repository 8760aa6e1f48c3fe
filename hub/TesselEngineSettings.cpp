// User-interface thread.
#include "hub/TesselEngineSettings.h"

#include <cmath>
#include <memory>
#include <string>

#include "controls/RvxMsgBox.h"
#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineLink.h"
#include "hub/TesselHubStrings.h"
#include "hub/TesselNexus.h"
#include "hub/TesselSettings.h"
#include "model/TesselDataManager.h"
#include "model/TesselMultiSetup.h"
#include "platform/PlatformMath.h"
#include "platform/PlatformText.h"

namespace {

// The controller assignment slots of the hub with their setting names.
constexpr const char16_t* kControllerNames[TesselNexus::kControllerSlots] = {
    u"Controller A", u"Controller B", u"Controller C", u"Controller D", u"Controller E",
    u"Controller F", u"Controller G", u"Controller H", u"Controller I", u"Controller J",
    u"Controller K", u"Controller L", u"Controller M", u"Controller N", u"Controller O",
    u"Controller P", u"Pitch",        u"Mod",          u"Pressure",     u"Pedal",
    u"Footswitch 1", u"Footswitch 2", u"Thumbswitch"};

// Engine-wide parameters an engine restart keeps, in this order.
constexpr int kKeptGlobals[] = {683, 682, 681, 183, 184};

// Windows' MulDiv: a x b / c in 64 bits, rounded half away from zero; -1 for c = 0.
int32_t MulDiv(int64_t a, int64_t b, int64_t c) {
  // SaveEngineSettings uses this to turn frames into milliseconds: 22050 frames at a rate of 44100
  // give 22050 x 1000 / 44100 = 500.
  if (c == 0) return -1;
  return RoundDoubleToInt(static_cast<double>(a * b) / static_cast<double>(c));
}

}  // namespace

void SetMidiMode(CTesselMidi* midi, int mode) {
  if (midi) midi->SetMidiMode(mode);
}

// Works in two stages: the values a start needs go into `params`, and the rest is set on the new
// engine after RestartEngine. Settings applied in the second stage replace what the restart
// carried over from the old engine, such as the master volume, the limiter and the tempo mode.
bool ApplyEngineSettings(CTesselDoc& document, int sampleRate, int blockSize) {
  TesselSettings& settings = document.Settings();
  TesselEngineStartParams params;
  params.engineKind = 2;
  params.prerollMs = settings.GetInt(u"Streaming Preroll");
  params.headroomDb = settings.GetInt(u"Headroom");
  params.highQuality = settings.GetInt(u"High Quality Interpolation") != 0 ? 1 : 0;
  params.outputBuses = settings.GetInt(u"Output Buses");
  params.useOptimalBlockSize = settings.GetInt(u"Use Optimal Buffer Size") != 0;
  params.sampleRate = sampleRate;
  params.bufferSize = blockSize;
  // Without an engine starter these values stay: no streaming, a sample limit of 0 and MIDI port
  // 0.
  params.streaming = false;
  params.streamedSampleLimit = 0;
  params.midiInputPort = 0;
  if (TesselNexusEngineStarter* starter = document.GetNexus() ? document.GetNexus()->GetEngineStarter() : nullptr) {
    // The stand-alone program streams as its settings say and reads its own audio settings.
    params.streaming = settings.GetInt(u"Streaming Enable") != 0;
    // The limit is read only with streaming on; otherwise it stays 0 whatever the settings hold.
    params.streamedSampleLimit = params.streaming ? settings.GetInt(u"Streaming Max Voice Count") : 0;
    starter->ReadSettings(document.GetSettingsKey(), params);
  }
  if (!RestartEngine(document, params)) return false;

  // Fetched after the restart, because pointers taken earlier could belong to the engine that was
  // stopped. The hub itself cannot be null here: RestartEngine returns false without one.
  TesselNexus* hub = document.GetNexus();
  CTesselEngine* engine = hub->GetEngine();
  CTesselMidi* midi = hub->GetMidi();
  CTesselExecution* execution = hub->GetExecution();
  if (midi) {
    // The settings say what to receive, the fields what to ignore, so both are inverted: a stored
    // 0 sets the ignore flag. SaveEngineSettings inverts them back.
    midi->ignoreProgramChanges = settings.GetInt(u"Receive Program Changes") == 0;
    midi->ignoreExternalTempo = settings.GetInt(u"External Tempo") == 0;
  }
  if (engine) engine->SetCpuLimit(settings.GetInt(u"CPU Cap"));
  if (midi) {
    const int curve = settings.GetInt(u"Velocity Curve");
    // A stored number outside the known curves falls back to curve 0.
    midi->SetVelocityCurve(curve >= 0 && curve < kTesselVelocityCurveCount ? curve : 0);
    midi->SetVolumeCurve(settings.GetInt(u"Volume Curve"));
    // Stored in steps of 1/31: 31 becomes 1.0 and 0 becomes 0.0.
    midi->SetVolumeSensitivity(static_cast<float>(settings.GetInt(u"Volume Sensitivity")) / 31.0f);
    // Stored one higher than the field: 1 becomes channel index 0, and 0 becomes -1.
    midi->presetTempoChannel = settings.GetInt(u"Preset Tempo Channel") - 1;
    SetMidiMode(midi, settings.GetInt(u"MIDI Mode"));
    midi->SetBasicChannel(settings.GetInt(u"Basic Channel"));
  }
  hub->SetAutoclear(settings.GetInt(u"Undo Stack Autoclear") != 0);
  hub->SetDepth(settings.GetInt(u"Undo Stack Size"));
  for (int slot = 0; slot < TesselNexus::kControllerSlots; ++slot) {
    // A missing setting and a stored -1 are treated alike: the slot keeps the assignment the hub
    // already has.
    int32_t controller = -1;
    if (settings.TryGetInt(kControllerNames[slot], &controller) && controller != -1)
      hub->SetControllerAssignment(slot, controller);
  }
  if (execution) {
    // Stored as a whole number of hundredths, so 50 becomes 0.5.
    execution->SetTuning(static_cast<float>(settings.GetInt(u"Tuning")) / 100.0f);
    execution->SetTranspose(settings.GetInt(u"Transpose"));
    execution->EnableLimiter(settings.GetInt(u"Limiter Enable") != 0);
    execution->SetLimiterTime(settings.GetInt(u"Limiter Release"));
    // Stored in whole dB and converted to a gain: -6 gives about 0.501, 0 gives 1.0.
    TesselEngineLink::SetMasterGain(engine, std::pow(10.0f, static_cast<float>(settings.GetInt(u"Master Volume")) / 20.0f));
  }
  return true;
}

// Also serves the first start: with no engine running there is nothing to save or restore, and
// just the start and its report remain. The multisetup, the kept parameters and the tempo mode are
// held in locals between the two engines.
bool RestartEngine(CTesselDoc& document, const TesselEngineStartParams& params) {
  TesselNexus* hub = document.GetNexus();
  if (!hub) return false;
  CTesselEngine* before = hub->GetEngine();
  std::unique_ptr<CTesselMultiSetup> saved;
  // One value for each entry of kKeptGlobals; this size and the two loops over 5 must change
  // together with that list.
  TesselValue kept[5];
  bool internalTempo = false;
  if (before) {
    saved = std::make_unique<CTesselMultiSetup>();
    // Everything to be kept is read before StopEngine. The copy is a separate object, so it also
    // takes in the bank's current multisetup before the engine's live state is written over it.
    TesselEngineLink::StoreToMultiSetup(before, hub->GetDataManager(), saved.get());
    for (int i = 0; i < 5; ++i) TesselEngineLink::GetGlobalValue(before, kKeptGlobals[i], kept[i]);
    if (hub->GetMidi()) internalTempo = hub->GetMidi()->ignoreExternalTempo;
    // The views are told while the old engine still exists, so they can let go of it before it
    // stops.
    document.UpdateAllViews(nullptr, kHintEngineRestarting, nullptr);
    hub->StopEngine();
  }
  // The result is held back until the state is restored, so a message box does not appear in front
  // of a half-restored engine.
  const int result = hub->StartEngine(params);
  CTesselEngine* after = hub->GetEngine();
  // From here on `before` only tells that there was an earlier engine; it is not dereferenced
  // after the stop.
  if (before && after) {
    TesselEngineLink::SelectMultiSetup(after, hub->GetDataManager(), saved.get());
    // A value still of kind 0 was not supplied by the old engine and is skipped, so the new engine
    // keeps its own.
    for (int i = 0; i < 5; ++i)
      if (kept[i].kind != 0) TesselEngineLink::SetGlobalValue(after, kKeptGlobals[i], kept[i]);
    if (hub->GetMidi()) hub->GetMidi()->ignoreExternalTempo = internalTempo;
  }
  // The stand-alone program takes its bus count from the driver, not from the setting.
  if (!hub->GetEngineStarter()) hub->SetOutputBuses(params.outputBuses);
  const bool reported = ReportEngineStart(document, result);
  // The stand-alone program's driver is opened once more and makes its buffers for the buses the
  // restored multisetup uses, as after a reset the driver asked for.
  if (reported && hub->GetEngineStarter() && hub->GetDriver() && hub->GetDriver()->IsRunning())
    document.OnDriverReset();
  // Sent after a first start too, and last, when the state, the buses and the driver are settled.
  if (reported) document.UpdateAllViews(nullptr, kHintEngineRestarted, nullptr);
  return reported;
}

// The result tells whether to go on, not whether the start was clean. Code 1 and the general audio
// failure show a message and still give true; code 3, a streaming failure, gives false.
bool ReportEngineStart(CTesselDoc& document, int code) {
  if (code == 0) return true;
  TesselHubModule();  // the message texts
  TesselNexus* hub = document.GetNexus();
  std::u16string text;
  if (code == 1) {
    CTesselEngine* engine = hub ? hub->GetEngine() : nullptr;
    // The message needs the rate the engine really runs at, so code 1 without an engine counts as
    // a failure.
    if (!engine) return false;
    LoadMessageText(TesselHubModule(), kMessageSampleRateChanged, text);
    // Puts the engine's sample rate into the placeholder of the message. If no text could be
    // loaded the box is left out, and the result stays the same.
    text = FormatMessageText(text, {calder::platform::Utf8ToWide(std::to_string(engine->GetSampleRate()))});
    if (!text.empty()) RvxMsgBox(text, 0, kIconWarning, {kButtonOk | kButtonIsCancel});
    return true;
  }
  const bool streaming = code == 3;
  LoadMessageText(TesselHubModule(), streaming ? kMessageStreamingFailed : kMessageAudioFailed, text);
  if (!text.empty()) RvxMsgBox(text, 0, streaming ? kIconError : kIconWarning, {kButtonOk | kButtonIsCancel});
  return !streaming;
}

// The counterpart of ApplyEngineSettings: values are read from the running objects and each
// conversion is reversed. Without an engine it returns at once and leaves the stored settings as
// they were.
void SaveEngineSettings(CTesselDoc& document) {
  TesselNexus* hub = document.GetNexus();
  CTesselEngine* engine = hub ? hub->GetEngine() : nullptr;
  if (!engine) return;
  TesselSettings& settings = document.Settings();
  CTesselMidi* midi = hub->GetMidi();
  CTesselExecution* execution = hub->GetExecution();
  CTesselDataManager* bank = hub->GetDataManager();
  const int rate = engine->GetSampleRate();
  if (bank) {
    settings.SetInt(u"Streaming Preroll", MulDiv(hub->GetPrerollFrames(), 1000, rate));
    // Taken from the bank's load mode, so it records how the bank is really loaded.
    settings.SetInt(u"Streaming Enable", bank->GetLoadMode() == kTesselLoadStreamed ? 1 : 0);
    settings.SetInt(u"Streaming Max Voice Count", bank->GetMaxStreamedSamples());
  }
  const float headroom = TesselEngineLink::GetHeadroomGain(engine);
  // Headroom is stored as a positive number of dB although the gain lowers the level: 0.5 gives
  // 6.02, stored as 6, and 1.0 gives 0.
  settings.SetInt(u"Headroom", RoundFloatToInt(-20.0f * std::log10(headroom)));
  settings.SetInt(u"High Quality Interpolation", TesselEngineLink::GetHighQuality(engine) ? 1 : 0);
  if (midi) {
    settings.SetInt(u"Receive Program Changes", midi->ignoreProgramChanges ? 0 : 1);
    settings.SetInt(u"External Tempo", midi->ignoreExternalTempo ? 0 : 1);
  }
  settings.SetInt(u"CPU Cap", engine->GetCpuLimit());
  if (midi) {
    settings.SetInt(u"Velocity Curve", midi->Ring2().GetVelocityCurve());
    settings.SetInt(u"Volume Curve", midi->volumeCurve);
    // Rounded: the stored steps of 1/31 come back as the same number every session.
    settings.SetInt(u"Volume Sensitivity", RoundFloatToInt(midi->volumeSensitivity * 31.0f));
    // Undoes the shift made on reading: -1 is stored as 0, channel index 0 as 1.
    settings.SetInt(u"Preset Tempo Channel", midi->presetTempoChannel + 1);
    settings.SetInt(u"MIDI Mode", midi->Ring2().GetMidiMode());
    settings.SetInt(u"Basic Channel", midi->Ring2().GetBasicChannel());
  } else {
    // Without a MIDI object the full sensitivity is stored, which reads back as a factor of 1.0.
    settings.SetInt(u"Volume Sensitivity", 31);
  }
  settings.SetInt(u"Undo Stack Autoclear", hub->GetAutoclear() ? 1 : 0);
  settings.SetInt(u"Undo Stack Size", hub->GetDepth());
  // Every slot is written, and one holding -1 is passed over when the settings are next applied.
  for (int slot = 0; slot < TesselNexus::kControllerSlots; ++slot)
    settings.SetInt(kControllerNames[slot], hub->GetControllerAssignment(slot));
  if (execution) {
    settings.SetInt(u"Tuning", RoundFloatToInt(execution->GetTuning() * 100.0f));
    settings.SetInt(u"Transpose", execution->GetTranspose());
    settings.SetInt(u"Limiter Enable", execution->IsLimiterEnabled() ? 1 : 0);
    settings.SetInt(u"Limiter Release", execution->GetLimiterTime());
    // Rounded to whole dB, so a finer volume is not kept between sessions: a gain of 0.75 is about
    // -2.5 dB (-2.499) and is stored as -2.
    settings.SetInt(u"Master Volume", RoundFloatToInt(20.0f * std::log10(TesselEngineLink::GetMasterGain(engine))));
  }
  settings.SetInt(u"Sample Rate", rate);
  TesselNexusDriver* driver = hub->GetDriver();
  // The type follows from whether the hub has a driver object; without one the device index is
  // stored as 0.
  settings.SetString(u"Audio Type", std::u16string(driver ? u"ASIO" : u"DirectSound"));
  settings.SetInt(u"ASIO Device Index", driver ? driver->DeviceIndex() : 0);
  TesselMidiSink* sink = hub->GetMidiSink();
  TesselMidiPortService* ports = GetTesselMidiPortService();
  // The port is stored by name, not by number. With no sink, port 0 or no port service, the hub's
  // text for "none" is stored instead.
  const std::u16string port = sink && sink->GetPort() != 0 && ports ? ports->PortName(sink->GetPort())
                                                                    : TesselHubString(kStringNone);
  settings.SetString(u"MIDI Input 0", port);
  if (TesselNexusEngineStarter* starter = hub->GetEngineStarter()) starter->WriteSettings(document.GetSettingsKey());
}

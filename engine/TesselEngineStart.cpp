// User-interface thread.
#include "engine/TesselEngineStart.h"

#include <new>

#include "dsp/TesselRTOscillator.h"
#include "engine/TesselCreator.h"
#include "engine/TesselEngineBlock.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "model/TesselConfig.h"
#include "platform/RegistryStore.h"

using calder::platform::RegistryGetDword;
using calder::platform::RegistryQueryValue;
using calder::platform::RegistryRoot;

CTesselEngine* StartTesselEngine(const TesselEngineStartParams& params,
                                 const TesselEngineStartHooks& hooks) {
  const int blockSize = ComputeEngineBlockSize(params.bufferSize, params.sampleRate);
  if (blockSize <= 0) return nullptr;
  if (hooks.prepareFactory)
    hooks.prepareFactory(params.sampleRate, blockSize);
  else
    EnsureTesselCreator(params.sampleRate, blockSize);
  auto* engine = new (std::nothrow)
      CTesselEngine(params.sampleRate, blockSize, kTesselPartCount, hooks.makeExecution);
  if (!engine) return nullptr;
  engine->SetDataManagerGate(-1);
  if (hooks.setHighQuality) {
    hooks.setHighQuality(*engine, params.highQuality != 0);
  } else if (CTesselExecution* execution = engine->GetExecution()) {
    if (UTsRTOscillatorCreator* creator = execution->OscillatorCreator()) creator->SetHighQuality(params.highQuality != 0);
  }
  return engine;
}

void StopTesselEngine(CTesselEngine* engine) {
  if (!engine) return;
  if (CTesselExecution* execution = engine->GetExecution()) execution->Silence(true);
  delete engine;
}

namespace {

// The names of the 23 controller assignments with the controller map slot each one sets.
struct ControllerSetting {
  const char16_t* name;
  int slot;
};
constexpr ControllerSetting kControllerSettings[] = {
    {u"Controller A", 7},  {u"Controller B", 8},  {u"Controller C", 9},  {u"Controller D", 10},
    {u"Controller E", 11}, {u"Controller F", 12}, {u"Controller G", 13}, {u"Controller H", 14},
    {u"Controller I", 15}, {u"Controller J", 16}, {u"Controller K", 17}, {u"Controller L", 18},
    {u"Controller M", 19}, {u"Controller N", 20}, {u"Controller O", 21}, {u"Controller P", 22},
    {u"Pitch", 0},         {u"Mod", 1},           {u"Pressure", 2},      {u"Pedal", 3},
    {u"Footswitch 1", 4},  {u"Footswitch 2", 5},  {u"Thumbswitch", 6},
};

class SettingsReader {
 public:
  explicit SettingsReader(const std::u16string& key) : key_(key) {}
  int32_t Get(const char16_t* name, int32_t defaultValue) const {
    return static_cast<int32_t>(RegistryGetDword(RegistryRoot::CurrentUser, key_, name,
                                                 static_cast<uint32_t>(defaultValue)));
  }
  bool Has(const char16_t* name) const {
    return RegistryQueryValue(RegistryRoot::CurrentUser, key_, name, nullptr, nullptr) == 0;
  }

 private:
  const std::u16string& key_;
};

}  // namespace

void ApplyEngineSettings(CTesselEngine& engine, TesselEngineStartParams* startParams,
                         const std::u16string& settingsKey) {
  const SettingsReader settings(settingsKey);
  if (startParams)
    startParams->highQuality = settings.Get(u"High Quality Interpolation", 1) != 0 ? 1 : 0;

  if (CTesselMidi* midi = engine.GetMidi()) {
    midi->ignoreProgramChanges = settings.Get(u"Receive Program Changes", 1) == 0;
    midi->ignoreExternalTempo = settings.Get(u"External Tempo", 0) == 0;
    midi->SetVelocityCurve(settings.Get(u"Velocity Curve", 0));
    midi->SetVolumeCurve(settings.Get(u"Volume Curve", 0));
    midi->SetVolumeSensitivity(static_cast<float>(settings.Get(u"Volume Sensitivity", 31) / 31.0));
    midi->presetTempoChannel = settings.Get(u"Preset Tempo Channel", 1) - 1;
    midi->SetMidiMode(settings.Get(u"MIDI Mode", 0));
    midi->SetBasicChannel(settings.Get(u"Basic Channel", 0));
    for (const ControllerSetting& c : kControllerSettings)
      if (settings.Has(c.name)) midi->SetControllerAssignment(c.slot, settings.Get(c.name, 0));
  }
  engine.SetCpuLimit(settings.Get(u"CPU Cap", 60));

  if (CTesselExecution* execution = engine.GetExecution()) {
    if (settings.Has(u"Tuning"))
      execution->SetTuning(static_cast<float>(settings.Get(u"Tuning", 0) / 100.0));
    if (settings.Has(u"Transpose")) execution->SetTranspose(settings.Get(u"Transpose", 0));
    if (settings.Has(u"Limiter Enable"))
      execution->EnableLimiter(settings.Get(u"Limiter Enable", 0) != 0);
    execution->SetLimiterTime(settings.Get(u"Limiter Release", 50));
  }
}

// User-interface thread, except the MIDI input's sink calls (MIDI library threads).
#include "standalone/TesselStandaloneEngine.h"

#include <new>

#include "engine/TesselCreator.h"
#include "engine/TesselEngineBlock.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "model/TesselConfig.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"
#include "standalone/TesselDirectSound.h"
#include "vst/TesselASIO.h"
#include "vst/TesselMatrixEngine.h"

using namespace calder::platform;

// Non-zero arguments win over the stored buffer size and sample rate. A key without values yields
// ASIO, a buffer of 128, 44100 Hz and high quality on. The MIDI port stays null when no manager is
// given.
TesselStandaloneStartParams ReadStandaloneEngineSettings(int sampleRate, int bufferSize,
                                                         VVosskMidiPortManager* ports,
                                                         const std::u16string& key) {
  TesselStandaloneStartParams params;
  std::u16string audioType;
  if (!RegistryGetString(RegistryRoot::CurrentUser, key, u"Audio Type", &audioType)) audioType = u"ASIO";
  params.engineKind = audioType == u"ASIO" ? kTesselEngineAsio : kTesselEngineDirectSound;
  // The marker is both the fallback for a missing entry and a value that may be stored; either way
  // it ends at the default driver and is not taken as an index.
  const uint32_t index = RegistryGetDword(RegistryRoot::CurrentUser, key, u"ASIO Device Index",
                                          static_cast<uint32_t>(CTesselASIO::kNoDeviceIndex));
  params.asioDeviceIndex = index == static_cast<uint32_t>(CTesselASIO::kNoDeviceIndex)
                               ? CTesselASIO::DefaultDeviceIndex()
                               : static_cast<int>(index);
  params.useOptimalBufferSize = RegistryGetDword(RegistryRoot::CurrentUser, key, u"Use Optimal Buffer Size", 0) != 0;
  params.engine.bufferSize =
      bufferSize != 0 ? bufferSize : static_cast<int>(RegistryGetDword(RegistryRoot::CurrentUser, key, u"Buffer Size", 128));
  params.engine.sampleRate =
      sampleRate != 0 ? sampleRate : static_cast<int>(RegistryGetDword(RegistryRoot::CurrentUser, key, u"Sample Rate", 44100));
  params.engine.highQuality =
      RegistryGetDword(RegistryRoot::CurrentUser, key, u"High Quality Interpolation", 1) != 0 ? 1 : 0;
  if (ports) {
    std::u16string name;
    RegistryGetString(RegistryRoot::CurrentUser, key, u"MIDI Input 0", &name);
    params.midiInputPort = name.empty() ? ports->FindDefaultInputPort() : ports->FindInputPort(WideToUtf8(name));
  }
  return params;
}

// ---- MIDI input ----------------------------------------------------------------------------------

void CTesselLiveMidiInput::Write(const uint8_t* bytes) {
  const int length = MidiShortMessageLength(bytes[0]);
  // One load serves the null test and the write, so a concurrent SetEngine cannot change the
  // pointer between them. Acquire pairs with the release store there: a MIDI thread that sees the
  // engine also sees what was written to it before.
  CTesselEngine* engine = engine_.load(std::memory_order_acquire);
  if (length == 0 || !engine || !engine->GetMidi()) return;
  // A message the ring turns down is counted and not retried. The counter orders no other data,
  // hence relaxed.
  if (!engine->GetMidi()->Ring2().WritePortMessage(0, length, bytes))
    dropped_.fetch_add(1, std::memory_order_relaxed);
}

void CTesselLiveMidiInput::OnChannelMessage(const uint8_t* bytes, uint32_t) { Write(bytes); }
void CTesselLiveMidiInput::OnRealTimeMessage(const uint8_t* bytes, uint32_t) { Write(bytes); }
void CTesselLiveMidiInput::OnSystemCommonMessage(const uint8_t* bytes, uint32_t) { Write(bytes); }

// ---- engine start -----------------------------------------------------------------------------------

namespace {

void PrepareFactory(const TesselEngineStartHooks& hooks, int rate, int block) {
  if (hooks.prepareFactory)
    hooks.prepareFactory(rate, block);
  else
    EnsureTesselCreator(rate, block);
}

}  // namespace

// Settles rate and block first, because the factory is prepared with them and the engine's
// constructor takes them; only then is the engine built and handed to the device. The engine comes
// back as a raw pointer that the caller must end, while the result owns the device objects.
TesselStandaloneDevice StartStandaloneDevice(const TesselStandaloneStartParams& params,
                                             const TesselEngineStartHooks& hooks) {
  TesselStandaloneDevice out;
  int rate = params.engine.sampleRate;
  int result = 0;
  if (params.engineKind == kTesselEngineAsio) {
    out.asio = std::make_unique<CTesselASIO>(params.mainWindow, nullptr, rate, params.asioDeviceIndex);
    CTesselASIO& asio = *out.asio;
    int open = asio.Open(false);
    if (open == 2) open = asio.Open(true);  // the driver took the rate: open it again
    int buffer = params.engine.bufferSize;
    int block = ComputeEngineBlockSize(buffer, rate);
    // A failed open still prepares the factory, at the requested rate, so that the engine below
    // can be built without a working device.
    if (open != 0 || asio.HasError()) {
      result = 2;
      PrepareFactory(hooks, rate, block);
    } else {
      if (params.useOptimalBufferSize) buffer = asio.GetPreferredBufferSize();
      block = ComputeEngineBlockSize(buffer, rate);
      PrepareFactory(hooks, rate, block);
      // The driver's rate wins. If 48000 is asked for and the driver runs at 44100, the block is
      // computed again for 44100, the factory is prepared a second time and the result is 1.
      if (asio.GetSampleRate() != rate) {
        rate = asio.GetSampleRate();
        block = ComputeEngineBlockSize(buffer, rate);
        PrepareFactory(hooks, rate, block);
        result = 1;
      }
    }
    out.bufferSize = buffer;  // what ComputeEngineBlockSize was given: the next start computes the same block
    auto* engine = new (std::nothrow) CTesselMatrixEngine(rate, block, kTesselPartCount, hooks.makeExecution);
    out.engine = engine;
    if (engine) {
      engine->SetDataManagerGate(-1);
      if (hooks.setHighQuality) hooks.setHighQuality(*engine, params.engine.highQuality != 0);
    }
    // Start is skipped after a failed open. A successful start leaves the earlier 0 or 1 alone, so
    // a changed rate is still reported.
    if (result != 2 && (!engine || !asio.Start(engine))) result = 2;
  } else {
    // The ring output takes the buffer size as its block unchanged, without
    // ComputeEngineBlockSize.
    const int block = params.engine.bufferSize;
    PrepareFactory(hooks, rate, block);
    out.engine = new (std::nothrow) CTesselEngine(rate, block, kTesselPartCount, hooks.makeExecution);
    out.bufferSize = block;
    if (out.engine) {
      out.engine->SetDataManagerGate(-1);
      if (hooks.setHighQuality) hooks.setHighQuality(*out.engine, params.engine.highQuality != 0);
      out.directSound = std::make_unique<CTesselDirectSound>(params.mainWindow, out.engine, rate, block,
                                                             params.ringDevice ? params.ringDevice() : nullptr);
      result = out.directSound->Open() ? 0 : 2;
    } else {
      result = 2;
    }
  }
  out.result = result;
  out.sampleRate = rate;
  return out;
}

CTesselStandaloneEngine::CTesselStandaloneEngine() = default;
CTesselStandaloneEngine::~CTesselStandaloneEngine() { Stop(); }

// The old engine and devices must go first, since the members that hold them are overwritten
// below. A MIDI port that fails does not alter the returned result.
int CTesselStandaloneEngine::Start(const TesselStandaloneStartParams& params,
                                   const TesselEngineStartHooks& hooks) {
  Stop();
  useOptimalBufferSize_ = params.useOptimalBufferSize;
  TesselStandaloneDevice device = StartStandaloneDevice(params, hooks);
  engine_ = device.engine;
  asio_ = std::move(device.asio);
  directSound_ = std::move(device.directSound);
  sampleRate_ = device.sampleRate;
  bufferSize_ = device.bufferSize;

  // The MIDI input plays the new engine.
  midiInput_.SetEngine(engine_);
  if (params.midiInputPort && GetMidiPortManager()) {
    VVosskMidiPortManager* ports = GetMidiPortManager();
    // Subscribing before opening means that no early message lacks a sink. midiPort_ is set only
    // when both calls succeed, so Stop closes just a port that was opened here.
    if (ports->Subscribe(params.midiInputPort, &midiInput_) == kVosskMidiOk &&
        ports->OpenInputPort(params.midiInputPort) == kVosskMidiOk)
      midiPort_ = params.midiInputPort;
    else
      ports->Unsubscribe(params.midiInputPort, &midiInput_);
  }
  return device.result;
}

// The order matters: the MIDI port is closed before the input loses its engine, and the audio
// devices, which were given the engine, are destroyed before the engine is ended. The other way
// round, an audio thread could still render from an engine that is gone.
void CTesselStandaloneEngine::Stop() {
  if (midiPort_) {
    if (VVosskMidiPortManager* ports = GetMidiPortManager()) {
      ports->CloseInputPort(midiPort_);
      ports->Unsubscribe(midiPort_, &midiInput_);
    }
    midiPort_ = nullptr;
  }
  midiInput_.SetEngine(nullptr);
  if (engine_ && engine_->GetExecution()) engine_->GetExecution()->Silence(true);
  if (asio_) asio_->Close();
  asio_.reset();
  directSound_.reset();
  StopTesselEngine(engine_);
  engine_ = nullptr;
}

bool CTesselStandaloneEngine::ResetAsioBuffers() {
  // The ring output's plain engine is not a matrix engine, so the cast gives null and the call
  // returns false.
  auto* engine = dynamic_cast<CTesselMatrixEngine*>(engine_);
  if (!asio_ || !asio_->GetDriver() || !engine) return false;
  asio_->Stop();
  return asio_->Start(engine);
}

int CTesselStandaloneEngine::OutputBusCount() const {
  // A bus is a pair of channels and an odd one is left out: 8 outputs give 4 buses, 5 give 2.
  return asio_ && asio_->GetDriver() ? asio_->GetOutputCount() / 2 : 1;
}

void CTesselStandaloneEngine::SaveEngineSettings(const std::u16string& key) const {
  RegistryCreateKey(RegistryRoot::CurrentUser, key);
  RegistrySetString(RegistryRoot::CurrentUser, key, u"Audio Type", asio_ ? u"ASIO" : u"DirectSound");
  RegistrySetDword(RegistryRoot::CurrentUser, key, u"ASIO Device Index",
                   asio_ ? static_cast<uint32_t>(asio_->GetDriverIndex()) : 0u);
  // Before the first Start the size is 0; skipping it keeps the stored entry.
  if (bufferSize_ > 0)
    RegistrySetDword(RegistryRoot::CurrentUser, key, u"Buffer Size", static_cast<uint32_t>(bufferSize_));
  RegistrySetDword(RegistryRoot::CurrentUser, key, u"Use Optimal Buffer Size", useOptimalBufferSize_ ? 1 : 0);
}

// User-interface thread, except the driver listener calls (the driver's thread) and the MIDI
// forwarders (the port library's threads).
#include "standalone/TesselStandaloneStarter.h"

#include <cstring>

#include "engine/TesselEngine.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"
#include "platform/audio/AudioDriver.h"
#include "standalone/TesselDirectSound.h"
#include "vst/TesselMatrixEngine.h"

using namespace calder::platform;

// ---- the driver -----------------------------------------------------------------------------------

CTesselNexusAsioDriver::CTesselNexusAsioDriver(std::unique_ptr<CTesselASIO> asio) : asio_(std::move(asio)) {
  // From here on the driver's thread may call the listener methods, which do nothing but store to
  // reset_.
  asio_->SetListener(this);
}

CTesselNexusAsioDriver::~CTesselNexusAsioDriver() {
  // Detached before Close, so no driver message reaches this object while it is being torn down.
  asio_->SetListener(nullptr);
  asio_->Close();
}

// Zero when no driver is loaded, which makes the range checks of the pair methods below reject
// every pair.
int CTesselNexusAsioDriver::OutputChannelCount() const { return asio_->GetDriver() ? asio_->GetOutputCount() : 0; }

std::u16string CTesselNexusAsioDriver::OutputPairName(int pair) const {
  // Pair n begins at channel 2n, and only that channel is checked: with 5 outputs, pair 2 (channel
  // 4) still exists, while pair 3 (channel 6) gives an empty name.
  if (pair < 0 || 2 * pair >= OutputChannelCount()) return {};
  const AudioChannelInfo& info = asio_->OutputChannelInfo(2 * pair);
  // strnlen stops at the end of the array, so a name that fills it without a terminating zero is
  // still read within bounds.
  return Utf8ToWide(std::string(info.name, strnlen(info.name, sizeof info.name)));
}

// The first channel of the pair answers for both. A pair out of range is inactive.
bool CTesselNexusAsioDriver::OutputPairActive(int pair) const {
  return pair >= 0 && 2 * pair < OutputChannelCount() && asio_->OutputChannelInfo(2 * pair).isActive != 0;
}

void CTesselNexusAsioDriver::Start(CTesselEngine* engine) {
  auto* matrix = dynamic_cast<CTesselMatrixEngine*>(engine);
  // This return comes before Stop, so a null engine or one of another type leaves a running driver
  // as it is.
  if (!matrix || !asio_->GetDriver()) return;
  asio_->Stop();
  asio_->Start(matrix);
}

// Does not call Start, so the caller must do that to connect the engine again.
void CTesselNexusAsioDriver::Reopen() {
  // The driver as it is now: its own rate and preferred buffer size.
  asio_->Close();
  asio_->Open(true);
}

// -1 means no driver is loaded; other values are the driver's own result.
int CTesselNexusAsioDriver::ControlPanel() {
  calder::platform::VAudioDriver* driver = asio_->GetDriver();
  return driver ? static_cast<int>(driver->ControlPanel()) : -1;
}

// Runs on the driver's thread, so it only raises the flag; the reopening is left to whoever calls
// TakeResetRequest. Requests that arrive before the flag is taken merge into one. Returning 1
// tells the driver the message was handled, 0 that it was not.
int CTesselNexusAsioDriver::OnDriverMessage(int selector, int) {
  if (selector != kAudioResetRequest) return 0;
  reset_.store(true, std::memory_order_release);
  return 1;
}

// ---- MIDI ports -------------------------------------------------------------------------------------

CTesselNexusMidiPorts::~CTesselNexusMidiPorts() {
  // The port library was given raw pointers to the forwarders, so they are withdrawn before the
  // map frees them. The port manager must therefore outlive this object.
  for (auto& [key, forwarder] : forwarders_)
    if (ports_) ports_->Unsubscribe(reinterpret_cast<VVosskMidiPort*>(key.first), forwarder.get());
}

bool CTesselNexusMidiPorts::OpenInput(TesselMidiPort port) {
  return ports_ && port && ports_->OpenInputPort(reinterpret_cast<VVosskMidiPort*>(port)) == kVosskMidiOk;
}

void CTesselNexusMidiPorts::CloseInput(TesselMidiPort port) {
  if (ports_ && port) ports_->CloseInputPort(reinterpret_cast<VVosskMidiPort*>(port));
}

void CTesselNexusMidiPorts::Subscribe(TesselMidiPort port, TesselMidiSink* sink) {
  // The key is the port together with the sink: a repeated subscription is ignored and messages
  // are not doubled, while one sink on two ports gets two forwarders.
  if (!ports_ || !port || !sink || forwarders_.count({port, sink})) return;
  auto forwarder = std::make_unique<Forwarder>(sink);
  // Kept only if the library accepted it; otherwise the forwarder is freed on return. Moving the
  // unique_ptr into the map does not move the forwarder, so the address the library holds stays
  // valid.
  if (ports_->Subscribe(reinterpret_cast<VVosskMidiPort*>(port), forwarder.get()) == kVosskMidiOk)
    forwarders_[{port, sink}] = std::move(forwarder);
}

void CTesselNexusMidiPorts::Unsubscribe(TesselMidiPort port, TesselMidiSink* sink) {
  auto it = forwarders_.find({port, sink});
  if (it == forwarders_.end()) return;
  // Must come before the erase, which destroys the forwarder the library still points to.
  if (ports_) ports_->Unsubscribe(reinterpret_cast<VVosskMidiPort*>(port), it->second.get());
  forwarders_.erase(it);
}

std::u16string CTesselNexusMidiPorts::PortName(TesselMidiPort port) {
  const std::string* name = ports_ && port ? ports_->GetInputPortName(reinterpret_cast<VVosskMidiPort*>(port)) : nullptr;
  return name ? Utf8ToWide(*name) : std::u16string();
}

// ---- the engine starter --------------------------------------------------------------------------------

CTesselStandaloneStarter::CTesselStandaloneStarter(VVosskMidiPortManager* ports)
    : ports_(ports), service_(ports), deviceIndex_(-1) {
  SetTesselMidiPortService(&service_);
}

CTesselStandaloneStarter::~CTesselStandaloneStarter() {
  // A starter made later may have installed its own service, which must stay. The service that was
  // installed before this one is not put back.
  if (GetTesselMidiPortService() == &service_) SetTesselMidiPortService(nullptr);
}

void CTesselStandaloneStarter::ReadSettings(const std::u16string& key, TesselEngineStartParams& params) {
  const TesselStandaloneStartParams read =
      ReadStandaloneEngineSettings(params.sampleRate, params.bufferSize, noMidiInput ? nullptr : ports_, key);
  // The test is >= 0 because 0 is itself a valid choice, the ring output; -1 leaves the setting in
  // force.
  params.engineKind = audioTypeOverride >= 0 ? audioTypeOverride : read.engineKind;
  // The index does not travel in params; it waits in deviceIndex_ for the next Start.
  deviceIndex_ = deviceIndexOverride >= 0 ? deviceIndexOverride : read.asioDeviceIndex;
  params.sampleRate = read.engine.sampleRate;
  params.bufferSize = read.engine.bufferSize;
  // Can only turn the option on; without the override the caller's value stands.
  if (optimalBufferOverride) params.useOptimalBlockSize = true;
  // noMidiInput beats the override port, which beats the port from the settings.
  VVosskMidiPort* port = noMidiInput ? nullptr : midiPortOverride ? midiPortOverride : read.midiInputPort;
  params.midiInputPort = CTesselNexusMidiPorts::Handle(port);
}

TesselNexusEngineStarter::Started CTesselStandaloneStarter::Start(const TesselEngineStartParams& params,
                                                                  const TesselEngineStartHooks& hooks) {
  TesselStandaloneStartParams start;
  start.engine = params;
  // Kind 0 is the ring output; the driver host otherwise (the plug-in's kind 2 included).
  const int kind = audioTypeOverride >= 0 ? audioTypeOverride : params.engineKind;
  start.engineKind = kind == kTesselEngineDirectSound ? kTesselEngineDirectSound : kTesselEngineAsio;
  // Still -1 when neither ReadSettings nor SetDeviceIndex has supplied an index. The choice is
  // stored, so later starts use the same driver.
  if (deviceIndex_ < 0) deviceIndex_ = deviceIndexOverride >= 0 ? deviceIndexOverride : CTesselASIO::DefaultDeviceIndex();
  start.asioDeviceIndex = deviceIndex_;
  start.useOptimalBufferSize = params.useOptimalBlockSize || optimalBufferOverride;
  start.mainWindow = params.mainWindow;
  start.ringDevice = ringDevice;
  TesselStandaloneDevice device = StartStandaloneDevice(start, hooks);
  Started started;
  started.engine = device.engine;
  started.result = device.result;
  // The wrapper takes over the device and is handed on as a plain pointer in Started. It can exist
  // although the driver failed to open; its output count is then 0.
  if (device.asio) started.driver = new CTesselNexusAsioDriver(std::move(device.asio));
  if (device.directSound) started.output = new CTesselNexusRingOutput(std::move(device.directSound));
  bufferSize_ = device.bufferSize;
  lastResult_ = device.result;
  useOptimalBufferSize_ = start.useOptimalBufferSize;
  return started;
}

void CTesselStandaloneStarter::WriteSettings(const std::u16string& key) {
  // Stores what the last Start settled on, so an optimal-buffer override ends up in the settings
  // too.
  RegistryCreateKey(RegistryRoot::CurrentUser, key);
  // The buffer the engine block was computed from: the next start computes the same block.
  if (bufferSize_ > 0)
    RegistrySetDword(RegistryRoot::CurrentUser, key, u"Buffer Size", static_cast<uint32_t>(bufferSize_));
  RegistrySetDword(RegistryRoot::CurrentUser, key, u"Use Optimal Buffer Size", useOptimalBufferSize_ ? 1 : 0);
}

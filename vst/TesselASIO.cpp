// See the header for the threads of each operation.
#include "vst/TesselASIO.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "engine/TesselEngineBlock.h"
#include "engine/TesselExecution.h"
#include "engine/TesselEngineStart.h"
#include "platform/PlatformClock.h"
#include "platform/RegistryStore.h"
#include "vst/TesselMatrixEngine.h"

using namespace calder::platform;

namespace {

// The driver's callbacks carry no pointer to an object, so the static callbacks find their object
// here. It holds the latest CTesselASIO constructed, and null makes the callbacks do nothing.
std::atomic<CTesselASIO*> gCurrentAsio{nullptr};

// The system's enumerator: the sound cards in /sys/class/sound, each reported with the ALSA
// driver's class id and the PCI identity of its device.
class CSysfsDeviceEnumerator : public VTesselAudioDeviceEnumerator {
 public:
  // Only names such as "card0" match; other entries like "controlC0" or "pcmC0D0p" fail the scan.
  // Indexes follow the order of readdir, which is not sorted, so index 0 need not be card0.
  CSysfsDeviceEnumerator() {
    if (DIR* dir = opendir("/sys/class/sound")) {
      while (dirent* entry = readdir(dir)) {
        int card = 0;
        if (std::sscanf(entry->d_name, "card%d", &card) == 1)
          cards_.push_back(std::string("/sys/class/sound/") + entry->d_name + "/device/");
      }
      closedir(dir);
    }
  }
  bool Enumerate(int index, AudioClassId* classId, TesselAudioDeviceRecord* record) override {
    if (index < 0 || index >= static_cast<int>(cards_.size())) return false;
    const std::string& device = cards_[static_cast<size_t>(index)];
    if (classId) AudioClassIdFromString(kAlsaDriverClassId, classId);
    if (record) {
      uint32_t vendor = 0, subVendor = 0, subDevice = 0;
      // Only the vendor file decides whether the device counts as PCI. Where a file can't be read
      // its value stays 0, so a device without one gets busKind 0 and IsVendorsHardware turns it
      // down.
      const bool pci = ReadHex(device + "vendor", &vendor);
      ReadHex(device + "subsystem_vendor", &subVendor);
      ReadHex(device + "subsystem_device", &subDevice);
      record->vendorId = vendor;
      record->busKind = pci ? 5 : 0;
      // The subsystem device goes in the upper half and the subsystem vendor in the lower: 0x4001
      // and 0x1234 give 0x40011234.
      record->subsystemId = (subDevice << 16) | (subVendor & 0xFFFF);
    }
    return true;
  }

 private:
  static bool ReadHex(const std::string& path, uint32_t* value) {
    std::ifstream in(path);
    unsigned long v = 0;
    if (!(in >> std::hex >> v)) return false;
    *value = static_cast<uint32_t>(v);
    return true;
  }
  std::vector<std::string> cards_;
};

std::unique_ptr<VTesselAudioDeviceEnumerator> MakeSystemEnumerator() {
  return std::make_unique<CSysfsDeviceEnumerator>();
}
std::unique_ptr<VTesselAudioDeviceEnumerator> (*gEnumeratorFactory)() = &MakeSystemEnumerator;

// The preferred PCI vendor of the settings; false without the setting.
bool PreferredVendor(uint32_t* vendor) {
  // The four bytes are joined lowest first, so 34 12 00 00 reads as 0x1234. A value of another
  // type, or with fewer than four bytes, counts as no setting.
  std::vector<uint8_t> data;
  uint32_t type = 0;
  if (RegistryQueryValue(RegistryRoot::CurrentUser, kTesselSettingsKey,
                         u"Preferred ASIO Hardware Vendor", &type, &data) != kRegistryOk ||
      type != kRegDword || data.size() < 4)
    return false;
  *vendor = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
            static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
  return true;
}

// The vendor must match both as the device's own and as the low half of subsystemId, whose top
// four bits must be 4 and whose next twelve must not all be zero. For vendor 0x1234, 0x40011234
// passes while 0x40001234 fails.
bool IsVendorsHardware(const TesselAudioDeviceRecord& r, uint32_t vendor) {
  const bool busOk = r.busKind == 4 || r.busKind == 5 || r.busKind == 8;
  return r.vendorId == vendor && busOk && (r.subsystemId & 0xFFFF) == vendor &&
         (r.subsystemId >> 28) == 4 && (r.subsystemId & 0x0FFF0000) != 0;
}

std::u16string DriverKey(const std::u16string& name) {
  return std::u16string(kAudioDriverListKey) + u"\\" + name;
}

}  // namespace

void SetTesselAudioDeviceEnumeratorFactory(
    std::unique_ptr<VTesselAudioDeviceEnumerator> (*factory)()) {
  // Null puts the system's enumerator back, so the pointer can be called without a check.
  gEnumeratorFactory = factory ? factory : &MakeSystemEnumerator;
}

CTesselASIO::CTesselASIO(void* systemHandle, CTesselASIOListener* listener, int sampleRate,
                         int driverIndex)
    : systemHandle_(systemHandle),
      driverIndex_(driverIndex),
      sampleRate_(sampleRate),
      listener_(listener) {
  gCurrentAsio.store(this, std::memory_order_release);
}

CTesselASIO::~CTesselASIO() {
  // Closing comes first, so the driver is stopped and released while the callbacks can still find
  // this object.
  Close();
  CTesselASIO* self = this;
  // The pointer is cleared only if it still names this object; a newer CTesselASIO may have taken
  // it over and must keep receiving callbacks. The exchange writes to its first argument on
  // failure, hence the local copy.
  gCurrentAsio.compare_exchange_strong(self, nullptr);
}

bool CTesselASIO::IsAsioDriverShown(const std::u16string& name) {
  return name != u"ASIO Multimedia" && name != u"ASIO DirectX Full Duplex";
}

// The index is the position in the registry list with hidden drivers counted, the same numbering
// that ListDrivers and DefaultDeviceIndex return. A hidden driver fails here, which is why Open
// can't open one.
bool CTesselASIO::GetDriverClsid(int index, std::u16string* text) {
  if (index < 0) return false;
  if (RegistryCreateKey(RegistryRoot::LocalMachine, kAudioDriverListKey) != kRegistryOk) return false;
  std::u16string name;
  if (RegistryEnumKey(RegistryRoot::LocalMachine, kAudioDriverListKey, static_cast<uint32_t>(index),
                      &name) != kRegistryOk || name.size() > 2047 || !IsAsioDriverShown(name))
    return false;
  std::u16string value;
  // The limit is in bytes at two per character, so a text of up to 130 characters passes.
  if (!RegistryGetString(RegistryRoot::LocalMachine, DriverKey(name), u"CLSID", &value) ||
      value.size() * 2 > 260)
    return false;
  if (text) *text = value;
  return true;
}

// Each name keeps its registry position, so the numbers can have gaps: if entry 0 is hidden, the
// list starts with 1. Use the stored number, not the place in this vector, as the driver index.
std::vector<std::pair<int, std::u16string>> CTesselASIO::ListDrivers() {
  std::vector<std::pair<int, std::u16string>> drivers;
  std::u16string name;
  for (uint32_t i = 0;
       RegistryEnumKey(RegistryRoot::LocalMachine, kAudioDriverListKey, i, &name) == kRegistryOk; ++i)
    if (IsAsioDriverShown(name)) drivers.emplace_back(static_cast<int>(i), name);
  return drivers;
}

// One and the same device must match both the vendor and the class id. The system's enumerator
// reports the same class id for every card, so there the vendor test tells the cards apart.
bool CTesselASIO::IsPreferredHardware(const AudioClassId& classId) {
  uint32_t vendor = 0;
  if (!PreferredVendor(&vendor)) return false;
  std::unique_ptr<VTesselAudioDeviceEnumerator> enumerator = gEnumeratorFactory();
  if (!enumerator) return false;
  AudioClassId deviceClass;
  TesselAudioDeviceRecord record;
  for (int i = 0; enumerator->Enumerate(i, &deviceClass, &record); ++i)
    if (IsVendorsHardware(record, vendor) && deviceClass == classId) return true;
  return false;
}

int CTesselASIO::DefaultDeviceIndex() {
  // Without preferred hardware, the first driver that is shown (a hidden one cannot be opened).
  const auto shown = ListDrivers();
  const int fallback = shown.empty() ? 0 : shown.front().first;
  uint32_t vendor = 0;
  if (!PreferredVendor(&vendor)) return fallback;
  std::unique_ptr<VTesselAudioDeviceEnumerator> enumerator = gEnumeratorFactory();
  if (!enumerator) return fallback;
  std::u16string name;
  for (uint32_t k = 0;
       RegistryEnumKey(RegistryRoot::LocalMachine, kAudioDriverListKey, k, &name) == kRegistryOk; ++k) {
    std::u16string text;
    AudioClassId driverClass;
    if (!RegistryGetString(RegistryRoot::LocalMachine, DriverKey(name), u"CLSID", &text) ||
        !AudioClassIdFromString(text, &driverClass))
      continue;
    // Every device is looked at, not only the first one.
    AudioClassId deviceClass;
    TesselAudioDeviceRecord record;
    // The device scan starts again at 0 for each driver, so the first driver in registry order
    // that matches some device wins, whatever the order of the devices.
    for (int i = 0; enumerator->Enumerate(i, &deviceClass, &record); ++i)
      if (IsVendorsHardware(record, vendor) && deviceClass == driverClass)
        return static_cast<int>(k);
  }
  return fallback;
}

void CTesselASIO::Close() {
  // Stop needs the driver to end the callbacks and dispose of the buffers, so it must run before
  // the reset.
  if (driver_) Stop();
  driver_.reset();
}

// Returns 0 when the driver is ready, 1 when it could not be created or initialised, and 2 when
// the sample rate had to be changed. Failures in the later queries only set error_, and the result
// can still be 0.
int CTesselASIO::Open(bool keepRate) {
  Close();
  std::u16string text;
  std::u16string name;
  if (!GetDriverClsid(driverIndex_, &text) || !AudioClassIdFromString(text, &classId_) ||
      RegistryEnumKey(RegistryRoot::LocalMachine, kAudioDriverListKey,
                      static_cast<uint32_t>(driverIndex_), &name) != kRegistryOk ||
      !(driver_ = CreateAudioDriver(classId_, DriverKey(name)))) {
    error_ = true;
    return 1;
  }
  preferredHardware_ = IsPreferredHardware(classId_);
  if (!driver_->Init(systemHandle_)) {
    driver_.reset();
    error_ = true;
    return 1;
  }
  driver_->GetDriverName(driverName_);
  // Ends the name at the 32nd character even if the driver filled the field without a terminator.
  driverName_[31] = 0;
  driverVersion_ = driver_->GetDriverVersion();
  int32_t inputs = 0, outputs = 0;
  if (driver_->GetChannels(&inputs, &outputs) != kAudioOk) error_ = true;
  // The count is clamped because it bounds the loops over the fixed channel arrays; a negative
  // count becomes 0.
  outputCount_ = std::clamp<int32_t>(outputs, 0, kMaxOutputs);
  for (int c = 0; c < outputCount_; ++c) {
    outputChannelInfos_[c] = AudioChannelInfo{};
    // The channel number and direction are the request that GetChannelInfo reads, so they must be
    // set before the call.
    outputChannelInfos_[c].channel = c;
    outputChannelInfos_[c].isInput = 0;
    driver_->GetChannelInfo(&outputChannelInfos_[c]);
  }
  int32_t inLatency = 0, outLatency = 0;
  if (driver_->GetLatencies(&inLatency, &outLatency) != kAudioOk) error_ = true;
  inputLatency_ = inLatency;
  outputLatency_ = outLatency;

  double current = 0.0;
  // With the driver at 44100 and 48000 wanted, the rate is set and 2 is returned before the buffer
  // size is read, with latencies from before the change. The driver stays open; if it reports
  // 48000 at the next Open, that call runs to the end.
  if (!keepRate && driver_->CanSampleRate(sampleRate_) == kAudioOk) {
    driver_->GetSampleRate(&current);
    driver_->SetSampleRate(sampleRate_);
    if (current != static_cast<double>(sampleRate_)) return 2;
  } else {
    // When the rate is to be kept, or the driver refuses ours, the driver's current rate is
    // adopted and sampleRate_ follows it, cut to a whole number.
    driver_->GetSampleRate(&current);
    driver_->SetSampleRate(current);
    sampleRate_ = static_cast<int>(current);
  }

  int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  if (driver_->GetBufferSize(&minimum, &maximum, &preferred, &granularity) != kAudioOk) error_ = true;
  preferredBufferSize_ = preferred;
  return 0;
}

bool CTesselASIO::Start(CTesselMatrixEngine* engine) {
  if (!engine || !driver_) return false;
  if (running_.load(std::memory_order_acquire)) Stop();
  error_ = false;
  engine_ = engine;
  createdOutputs_ = 0;
  for (int i = 0; i < kMaxOutputs; ++i) {
    bufferInfos_[i] = AudioBufferInfo{};
    bufferChannelInfos_[i] = AudioChannelInfo{};
  }
  CTesselExecution* execution = engine->GetExecution();
  // Bus b owns channels 2b and 2b+1, and only used buses get buffers, packed without gaps. With
  // six outputs and buses 0 and 2 in use, slots 0 to 3 hold channels 0, 1, 4 and 5. The last
  // channel of an odd count is left out.
  for (int b = 0; b < outputCount_ / 2; ++b) {
    if (!execution || !execution->IsOutputBusUsed(b)) continue;
    for (int side = 0; side < 2; ++side) {
      AudioBufferInfo& info = bufferInfos_[createdOutputs_];
      info.isInput = 0;
      info.channelNum = 2 * b + side;
      bufferChannelInfos_[createdOutputs_] = outputChannelInfos_[2 * b + side];
      ++createdOutputs_;
    }
  }
  callbacks_.bufferSwitch = &CTesselASIO::AsioBufferSwitch;
  callbacks_.sampleRateDidChange = &CTesselASIO::AsioSampleRateDidChange;
  callbacks_.asioMessage = &CTesselASIO::AsioMessageCallback;
  callbacks_.bufferSwitchTimeInfo = &CTesselASIO::AsioBufferSwitchTimeInfo;
  if (driver_->CreateBuffers(bufferInfos_, createdOutputs_, preferredBufferSize_, &callbacks_) !=
      kAudioOk)
    error_ = true;
  engine->SetHostBlockSize(preferredBufferSize_);
  // The engine must know its buffers before the driver starts calling back. After an error it gets
  // a count of 0.
  engine->SetAsioBuffers(error_ ? 0 : createdOutputs_, bufferInfos_, bufferChannelInfos_);
  outputReadyResult_ = 0;
  if (!error_) {
    // Set before the driver starts, since a buffer switch can arrive while its Start is still
    // running and would otherwise be skipped. The store after the call takes the flag back if
    // starting failed.
    running_.store(true, std::memory_order_seq_cst);
    if (driver_->Start() != kAudioOk) error_ = true;
  }
  running_.store(!error_, std::memory_order_seq_cst);
  return !error_;
}

void CTesselASIO::Stop() {
  if (!driver_) return;
  // The flag is cleared before inCallback_ is read, while OnBufferSwitch sets inCallback_ before
  // reading the flag. With sequentially consistent order, either the callback sees the stop or the
  // loop below sees the callback, and waits for it up to about ten seconds.
  running_.store(false, std::memory_order_seq_cst);
  driver_->Stop();
  for (int i = 0; i < 100 && inCallback_.load(std::memory_order_seq_cst); ++i) SleepMilliseconds(100);
  driver_->DisposeBuffers();
}

void CTesselASIO::OnBufferSwitch(long index) {
  inCallback_.store(true, std::memory_order_seq_cst);
  if (running_.load(std::memory_order_seq_cst) && engine_) {
    bool restart = false;
    {
      // The inner scope ends the guard before the listener is called.
      TesselFpuGuard guard;
      // Rendering comes before conversion for the same buffer half, and a requested restart is
      // reported only afterwards, so the current block is still delivered. The listener runs while
      // inCallback_ is set: calling Stop from it on this thread would wait out the whole loop.
      restart = engine_->RenderAsioBlock(static_cast<int>(index));
      engine_->ConvertAsioBuffers(static_cast<int>(index));
    }
    if (restart)
      if (CTesselASIOListener* listener = listener_.load(std::memory_order_acquire))
        listener->OnDriverMessage(kAudioResetRequest, 0);
  }
  // The driver is told that the output is ready after each switch for as long as it answers 0. Any
  // other answer ends these calls until Start resets the result.
  if (outputReadyResult_ == 0 && driver_) outputReadyResult_ = driver_->OutputReady();
  inCallback_.store(false, std::memory_order_seq_cst);
}

void CTesselASIO::AsioBufferSwitch(long index, bool) {
  if (CTesselASIO* self = gCurrentAsio.load(std::memory_order_acquire)) self->OnBufferSwitch(index);
}

void* CTesselASIO::AsioBufferSwitchTimeInfo(void* params, long index, bool) {
  if (CTesselASIO* self = gCurrentAsio.load(std::memory_order_acquire)) self->OnBufferSwitch(index);
  return params;
}

void CTesselASIO::AsioSampleRateDidChange(double rate) {
  CTesselASIO* self = gCurrentAsio.load(std::memory_order_acquire);
  // Rate changes are passed on only while running, so the rate that Open sets itself is not
  // reported back to the listener.
  if (!self || !self->driver_ || !self->running_.load(std::memory_order_acquire)) return;
  if (CTesselASIOListener* listener = self->listener_.load(std::memory_order_acquire))
    listener->OnSampleRateChanged(rate);
}

long CTesselASIO::AsioMessageCallback(long selector, long value, void*, double*) {
  CTesselASIO* self = gCurrentAsio.load(std::memory_order_acquire);
  if (!self) return 0;
  CTesselASIOListener* listener = self->listener_.load(std::memory_order_acquire);
  // Unlike rate changes, messages reach the listener even when the driver is not running. Without
  // a listener the answer is 0, which in ASIO means the request is not supported.
  return listener ? listener->OnDriverMessage(static_cast<int>(selector), static_cast<int>(value)) : 0;
}

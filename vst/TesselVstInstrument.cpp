// See the header for the threads of each operation.
#include "vst/TesselVstInstrument.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "controls/RegistryKey.h"
#include "controls/RvxMsgBox.h"
#include "engine/TesselCreator.h"
#include "engine/TesselEngineStart.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "engine/TsPCEffectCreator.h"
#include "hub/K8LoadMergeCommand.h"
#include "hub/TesselDoc.h"
#include "hub/TesselEngineLink.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselMidiSink.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"
#include "model/TesselMultiSetup.h"
#include "model/TesselPlatform.h"
#include "model/TesselPreset.h"
#include "platform/PlatformText.h"
#include "platform/window/Resources.h"
#include "vst/TesselVstChunk.h"
#include "vst/TesselVstEditor.h"

using calder::platform::WideToUtf8;

// Connects the host's plug-in calls to the hub and engine of one instance. Opening makes the
// document through the editor object and then adopts the hub's engine; audio, MIDI and parameter
// calls go to that engine and do without it while it is null. A new sample rate or block size
// restarts the engine, after which it must be adopted again and its block buffers rebuilt. The
// saved state travels as a chunk holding the bank path and the multisetup. Instance count, output
// bus count and the shared services belong to the process, not to an instance.
HINSTANCE CalderResources_vst();

namespace {

// Process-wide: instances made with a host callback, and the output buses read by the first.
int gInstanceCount = 0;
int gOutputBusCount = 1;

// Strings of the plug-in's module.
enum : uint32_t {
  kStringBusLabel = 126,      // "%s Bus %d"
  kStringShortLabel = 127,    // "%s %d"
  kStringShortName = 1255,    // "CdrQ"
  kStringEffectName = 57344,  // "Calder Nova VSTi"
  kStringVendor = 57348,
  kMessageBankMissing = 113,
};

std::u16string ModuleString(uint32_t id) { return LoadResourceString(CalderResources_vst(), id); }

// A module string as 8-bit text (UTF-8) into a host buffer of `bytes`; false (and empty) when the
// string is missing.
bool HostString(uint32_t id, char* text, size_t bytes) {
  const std::u16string value = ModuleString(id);
  vst2::CopyHostString(text, WideToUtf8(value).c_str(), bytes);
  return !value.empty();
}

// "%s" and "%d" of a module string, in order.
std::string Format(uint32_t id, const std::string& s, int d) {
  // Replaces the first "%s" and the first "%d" by hand and copies everything else as it stands, so
  // text from the resources never serves as a printf format. "%s Bus %d" with "X" and 2 gives "X
  // Bus 2".
  std::string pattern = WideToUtf8(ModuleString(id)), out;
  bool usedS = false, usedD = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's' && !usedS) {
        out += s;
        usedS = true;
        ++i;
        continue;
      }
      if (pattern[i + 1] == 'd' && !usedD) {
        out += std::to_string(d);
        usedD = true;
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

// The presets of the instance's bank in program order: index n holds program number n.
CTesselPresetList* Presets(TesselNexus* hub) {
  CTesselData* data = hub ? hub->GetBank() : nullptr;
  return data ? data->presets : nullptr;
}

void FillProgram(vst2::MidiProgramName& record, const CTesselPreset& preset, int number) {
  vst2::CopyHostString(record.name, WideToUtf8(preset.GetName()).c_str(), sizeof record.name);
  // The number is split into groups of 7 bits, lowest first: 300 becomes program 44 in bank LSB 2,
  // since 2 * 128 + 44 = 300.
  record.midiProgram = static_cast<char>(number & 0x7F);
  record.midiBankLsb = static_cast<char>((number >> 7) & 0x7F);
  record.midiBankMsb = static_cast<char>(number >> 14);
  // -1 means that the program belongs to no category.
  record.parentCategoryIndex = -1;
}

}  // namespace

namespace {

// The process's services every instance uses, made with the first instance and deleted with the
// last: the platform object, the effect libraries and the real-time factory (made by the first
// engine start). Those made elsewhere (a host program that has them already) are left alone.
int gServiceUsers = 0;
bool gMadePlatform = false;
bool gMadeEffects = false;
bool gHadFactory = false;

void AcquireProcessServices() {
  if (gServiceUsers++ > 0) return;
  // This has to be noted before any engine start can make the factory; afterwards the release
  // could not tell a factory that was already there from one made for these instances.
  gHadFactory = TesselCreator() != nullptr;
  if (!gTesselPlatform) {
    gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    gMadePlatform = true;
  }
  if (!gTsEffectCreatorManager) {
    CreateEffectCreatorManager();
    gMadeEffects = true;
  }
}

void ReleaseProcessServices() {
  // A release without a user does nothing, and of several users only the last goes on to the
  // deletions.
  if (gServiceUsers == 0 || --gServiceUsers > 0) return;
  // Taken down in the reverse of the order they came up: factory, effects, platform. Clearing the
  // two flags lets a later first user make the services again.
  if (!gHadFactory) DeleteTesselCreator();
  if (gMadeEffects) {
    DeleteEffectCreatorManager();  // after every effect object is gone
    gMadeEffects = false;
  }
  if (gMadePlatform) {
    delete gTesselPlatform;
    gTesselPlatform = nullptr;
    gMadePlatform = false;
  }
}

}  // namespace

// Ties the user count to an object's lifetime, so each acquisition is paired with one release
// however the object ends.
CTesselVstInstrument::ProcessServices::ProcessServices() { AcquireProcessServices(); }
CTesselVstInstrument::ProcessServices::~ProcessServices() { ReleaseProcessServices(); }

int CTesselVstInstrument::InstanceCount() { return gInstanceCount; }
int CTesselVstInstrument::OutputBusCount() { return gOutputBusCount; }

// A null host is allowed: such an object is not counted and gets no editor object here.
CTesselVstInstrument::CTesselVstInstrument(vst2::HostCallback host)
    : vst2::AudioEffectX(host, 1, kParameters),
      chunkBuffer_(CTesselPtrHandle::kDefaultGranularity, kChunkBufferBytes, nullptr, true) {
  setFlag(vst2::kFlagHasClip | vst2::kFlagHasVu, false);
  setFlag(vst2::kFlagCanReplacing | vst2::kFlagProgramChunks | vst2::kFlagIsSynth, true);
  setUniqueID(kUniqueId);
  if (host) {
    // The destructor lowers this count again, so the setting is read anew by the first instance
    // made after all the others have gone.
    if (gInstanceCount++ == 0) {
      // Read once per process: every instance of this process has the same outputs.
      CRegistryKey key(CRegistryKey::Root::CurrentUser, nullptr);
      uint32_t buses = 1;
      if (key.OpenKey(kTesselVstSettingsKey, false, 0)) buses = key.GetDword(u"Output Buses", 1);
      // Limited while still unsigned: 0xFFFFFFFF becomes 1000 and then the largest allowed count,
      // where a direct cast would give -1 and end as 1. A stored 0 becomes 1.
      const int value = static_cast<int>(std::min<uint32_t>(buses, 1000));
      gOutputBusCount = std::clamp(value, 1, kMaxOutputBuses);
    }
    // Remembers that this object raised the count, so the destructor lowers it only then.
    counted_ = true;
    setNumInputs(0);
    setNumOutputs(2 * gOutputBusCount);
    // Made even when no window is possible, because it also owns the document and the hub. It may
    // be null when memory runs out, which is why the other methods test it.
    editorObject_ = new (std::nothrow) CTesselVstEditor(this);
    // The host sees an editor only when the instance can show a window.
    setEditor(editorObject_ && HasTesselVstFrameBuilder() ? editorObject_ : nullptr);
  }
  // One buffer holds the place until an engine is adopted and the real number is known.
  subBlockBuffers_.reset(new CTesselVSTMidiBuffer[1]);
}

CTesselVstInstrument::~CTesselVstInstrument() {
  // A host may delete an instance it never closed.
  if (hub_) close();
  // The engine was given a raw pointer to these buffers, so they go only after close has taken
  // down the document it belongs to.
  subBlockBuffers_.reset();
  if (counted_ && gInstanceCount > 0) --gInstanceCount;
  // The base class may hold the same pointer, so it is cleared before the object is deleted here.
  setEditor(nullptr);
  delete editorObject_;
  editorObject_ = nullptr;
}

// ---- parameters ------------------------------------------------------------------------------

void CTesselVstInstrument::setParameter(int32_t index, float value) {
  if (index < 0 || index >= kParameters || !engine_ || !engine_->GetMidi()) return;
  // Each channel has 16 controllers in a row: index 37 is channel 2, controller 5, both counted
  // from 0.
  const int channel = (index >> 4) & 15;
  const int controller = index & 15;
  engine_->GetMidi()->controller[channel][controller] = value;
  // Writing the array tells nobody, so the change is passed to the MIDI listener separately.
  if (CTesselEngineListener* listener = engine_->GetMidiListener())
    listener->OnPartController(channel, controller, value);
}

float CTesselVstInstrument::getParameter(int32_t index) {
  if (index < 0 || index >= kParameters || !engine_ || !engine_->GetMidi()) return 0.0f;
  return engine_->GetMidi()->controller[(index >> 4) & 15][index & 15];
}

void CTesselVstInstrument::getParameterDisplay(int32_t index, char* text) {
  if (index < 0 || index >= kParameters || !engine_ || !engine_->GetMidi()) return;
  // The cast drops the fraction: 0.5 gives 63.5 and is shown as 63.
  const long shown = static_cast<long>(getParameter(index) * 127.0);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%ld", shown);
  vst2::CopyHostString(text, buffer, vst2::kParamStringBytes);
}

void CTesselVstInstrument::getParameterName(int32_t index, char* text) {
  char buffer[32];
  // Index 37 is named "Ch.3-F". The masks keep the channel within 1 to 16 and the letter within A
  // to P for any index, so no range check or engine is needed.
  std::snprintf(buffer, sizeof buffer, "Ch.%d-%c", ((index >> 4) & 15) + 1, 'A' + (index & 15));
  vst2::CopyHostString(text, buffer, vst2::kParamStringBytes);
}

// ---- names and capabilities -------------------------------------------------------------------

bool CTesselVstInstrument::getEffectName(char* name) {
  return HostString(kStringEffectName, name, vst2::kEffectNameBytes);
}

bool CTesselVstInstrument::getProductString(char* text) {
  return HostString(kStringEffectName, text, vst2::kProductStringBytes);
}

bool CTesselVstInstrument::getVendorString(char* text) {
  return HostString(kStringVendor, text, vst2::kVendorStringBytes);
}

int32_t CTesselVstInstrument::canDo(const char* text) {
  static constexpr const char* kAnswersYes[] = {"receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo",
                                                "conformsToWindowRules", "midiProgramNames"};
  for (const char* yes : kAnswersYes)
    if (strcasecmp(text, yes) == 0) return 1;
  // A definite no, where 0 would mean "don't know". Names are compared without regard to case.
  return -1;
}

bool CTesselVstInstrument::getOutputProperties(int32_t index, vst2::VstPinProperties* properties) {
  if (!properties || index < 0 || index >= 2 * gOutputBusCount) return false;
  // Two neighbouring pins form one stereo bus and share its labels: indexes 4 and 5 both give bus
  // 3.
  const int n = index / 2 + 1;
  const std::string shortName = WideToUtf8(ModuleString(kStringShortName));
  const std::string name = WideToUtf8(ModuleString(kStringEffectName));
  vst2::CopyHostString(properties->shortLabel, Format(kStringShortLabel, shortName, n).c_str(),
                       sizeof properties->shortLabel);
  vst2::CopyHostString(properties->label, Format(kStringBusLabel, name, n).c_str(), sizeof properties->label);
  properties->flags = vst2::kPinIsActive | vst2::kPinIsStereo;
  return true;
}

bool CTesselVstInstrument::IsCakewalkHost() {
  // Zero-filled, so a host that writes no name simply does not match. Only the first eight
  // characters count, so anything after them in the product name makes no difference.
  char product[256] = {};
  getHostProductString(product);
  return strncasecmp(product, "Cakewalk", 8) == 0;
}

// ---- MIDI programs ------------------------------------------------------------------------------

int32_t CTesselVstInstrument::getMidiProgramName(int32_t channel, vst2::MidiProgramName* record) {
  CTesselPresetList* presets = Presets(hub_);
  if (!record || channel < 0 || channel > 15 || !editorObject_ || !editorObject_->GetDocument() || !presets)
    return 1;
  // The host's index counts only the presets that exist, while the program number is the place in
  // the list. With presets at 0, 2 and 5, index 1 fills in program 2. The loop runs on after the
  // match because the result is the total count.
  int count = 0;
  for (int i = 0; i < presets->Count(); ++i) {
    const CTesselPreset* preset = presets->At(i);
    if (!preset) continue;
    if (count == record->thisProgramIndex) FillProgram(*record, *preset, i);
    ++count;
  }
  return count >= 2 ? count : 1;
}

int32_t CTesselVstInstrument::getCurrentMidiProgram(int32_t channel, vst2::MidiProgramName* record) {
  CTesselPresetList* presets = Presets(hub_);
  if (!engine_ || !record || channel < 0 || channel > 15 || !presets) return -1;
  // The opposite way to getMidiProgramName: with presets at 0, 2 and 5, program 5 is position 2. A
  // program number whose place in the list is empty gives -1.
  const int number = engine_->GetPartProgram(channel);
  if (number < 0) return -1;
  int position = 0;
  for (int i = 0; i < presets->Count(); ++i) {
    const CTesselPreset* preset = presets->At(i);
    if (!preset) continue;
    if (i == number) {
      FillProgram(*record, *preset, i);
      record->thisProgramIndex = position;
      return position;
    }
    ++position;
  }
  return -1;
}

bool CTesselVstInstrument::hasMidiProgramsChanged(int32_t channel) {
  if (channel < 0 || channel > 15) return false;
  // Reads and clears the mark in one step, so a change arriving at the same moment is either
  // reported now or kept for the next call. Several changes between two calls are reported as one.
  return programChanged_[channel].exchange(0, std::memory_order_relaxed) != 0;
}

void CTesselVstInstrument::OnPartProgram(int part, int, int) {
  // The part number serves as the MIDI channel; parts outside 0 to 15 leave no mark.
  if (part >= 0 && part < 16) programChanged_[part].store(1, std::memory_order_relaxed);
}

// ---- lifecycle -------------------------------------------------------------------------------------

void CTesselVstInstrument::open() {
  if (!editorObject_) return;
  try {
    // The result is not needed: when the start fails, the hub may have no engine, AdoptEngine then
    // leaves engine_ null, and the audio calls give silence.
    editorObject_->CreateUi(static_cast<int>(hostSampleRate_), hostBlockSize_);
    hub_ = editorObject_->GetHub();
    AdoptEngine();
  } catch (...) {
    // The instance goes on without user interface and without hub.
    hub_ = nullptr;
    engine_ = nullptr;
    // The base class and the member let go of the editor before it is deleted, so neither is left
    // with a pointer to a deleted object.
    setEditor(nullptr);
    CTesselVstEditor* editor = editorObject_;
    editorObject_ = nullptr;
    delete editor;
  }
}

void CTesselVstInstrument::close() {
  // These point into the document, so they are cleared before it closes. The editor object stays,
  // and a later open can build a new document with it.
  hub_ = nullptr;
  engine_ = nullptr;
  if (editorObject_ && editorObject_->GetDocument()) editorObject_->CloseDocument();
}

void CTesselVstInstrument::AdoptEngine() {
  // Must run after every engine start, as the pointer, the automation target, the listener and the
  // buffers all belong to one engine object. An engine of another class counts as none.
  engine_ = hub_ ? dynamic_cast<CTesselVSTEngine*>(hub_->GetEngine()) : nullptr;
  if (engine_) {
    engine_->SetAutomationTarget(this);
    engine_->SetListener(this);
  }
  RebuildBlockBuffers(hostBlockSize_);
}

void CTesselVstInstrument::RestartEngine(int rate, int blockSize) {
  if (editorObject_ && editorObject_->GetDocument()) {
    ApplyEngineSettings(*editorObject_->GetDocument(), rate, blockSize);
    // Hub and engine are fetched again, since applying the settings may have put a new engine in
    // place.
    hub_ = editorObject_->GetHub();
  }
  AdoptEngine();
}

void CTesselVstInstrument::setSampleRate(float rate) {
  vst2::AudioEffectX::setSampleRate(rate);
  // Written as a negated comparison so that NaN is turned away too; "rate <= 0" would let it
  // through. An unchanged rate stops here and causes no restart.
  if (!(rate > 0.0f) || rate == hostSampleRate_) return;
  // Kept even while there is no hub: open starts the engine with this value.
  hostSampleRate_ = rate;
  if (hub_) RestartEngine(static_cast<int>(rate), hostBlockSize_);
}

void CTesselVstInstrument::setBlockSize(int32_t frames) {
  if (frames <= 0) return;
  vst2::AudioEffectX::setBlockSize(frames);
  // The same size again must not restart the engine. A new one is stored even before open, which
  // then uses it.
  if (frames == hostBlockSize_) return;
  hostBlockSize_ = frames;
  if (hub_) RestartEngine(static_cast<int>(hostSampleRate_), frames);
}

void CTesselVstInstrument::resume() { wantEvents(1); }

void CTesselVstInstrument::RebuildBlockBuffers(int blockSize) {
  if (!hub_ || !engine_ || blockSize <= 0) return;
  engine_->SetHostChannelCount(2 * gOutputBusCount);
  // At least 1, because the next line divides by it.
  const int block = std::max(engine_->GetBlockSize(), 1);
  // Rounded up, so a partly filled last sub-block has its own buffer: a host block of 1000 with an
  // engine block of 64 makes 15 full ones and one more, 16. The spare ones are added on top.
  subBlockCount_ = blockSize / block + (blockSize % block ? 1 : 0);
  const int buffers = subBlockCount_ + kSpareSubBlocks;
  std::unique_ptr<CTesselVSTMidiBuffer[]> fresh(new CTesselVSTMidiBuffer[static_cast<size_t>(buffers)]);
  engine_->SetSubBlockBuffers(fresh.get(), buffers);
  engine_->SetHostBlockSize(blockSize);
  subBlockBuffers_ = std::move(fresh);  // the old buffers go once the engine has the new ones
  inverseBlockSize_ = 1.0 / blockSize;
}

// ---- audio and MIDI -----------------------------------------------------------------------------

void CTesselVstInstrument::SilenceOutputs(float** outputs, int32_t frames) {
  if (!outputs || frames <= 0) return;
  // Covers the number of outputs the host was told of; single channel pointers may be null.
  for (int c = 0; c < effect_.numOutputs; ++c)
    if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
}

void CTesselVstInstrument::process(float** inputs, float** outputs, int32_t frames) {
  processReplacing(inputs, outputs, frames);
}

void CTesselVstInstrument::processReplacing(float**, float** outputs, int32_t frames) {
  const bool offline = getCurrentProcessLevel() == vst2::kProcessLevelOffline;
  if (!hub_ || !engine_ || frames <= 0) {
    // Nothing to play: the host still gets silence, never what its buffers held before.
    SilenceOutputs(outputs, frames);
    return;
  }
  TesselFpuGuard guard;
  // Real-time mode is off for this one call only and is switched on again after rendering, so the
  // next live buffer finds it as usual.
  if (offline) engine_->SetRealTime(false);
  if (const vst2::VstTimeInfo* info = getTimeInfo(vst2::kTempoValid | vst2::kTransportPlaying |
                                                   vst2::kTransportChanged)) {
    CTesselMidi* midi = engine_->GetMidi();
    // Only a tempo the host says is valid (an unset field reads 0).
    if ((info->flags & vst2::kTempoValid) && info->tempo > 0.0 && midi && !midi->ignoreExternalTempo)
      engine_->SetTempo(static_cast<float>(info->tempo));
    const int playing = info->flags & vst2::kTransportPlaying;
    // Acts only on the change from playing to stopped: for playing, playing, stopped, stopped it
    // silences the engine once, on the third call. Without time info from the host the last state
    // is kept.
    if (lastTransportPlaying_ == vst2::kTransportPlaying && playing == 0) {
      if (CTesselExecution* execution = engine_->GetExecution()) execution->Silence(true);
      engine_->ResetBlockPosition();
    }
    lastTransportPlaying_ = playing;
  }
  engine_->ProcessHostBuffer(outputs, frames);
  if (offline) engine_->SetRealTime(true);
}

int32_t CTesselVstInstrument::processEvents(vst2::VstEvents* events) {
  if (!hub_ || !engine_ || !events || events->numEvents <= 0) return 1;
  TesselMidiSink* sink = hub_->GetMidiSink();
  for (int32_t i = 0; i < events->numEvents; ++i) {
    const vst2::VstEvent* event = vst2::EventPointers(events)[i];
    // Other event types, such as system exclusive, have a different layout and must not be read as
    // a MIDI event.
    if (!event || event->type != vst2::kMidiEventType) continue;
    const auto* midi = reinterpret_cast<const vst2::VstMidiEvent*>(event);
    uint8_t bytes[4] = {static_cast<uint8_t>(midi->midiData[0]), static_cast<uint8_t>(midi->midiData[1]),
                        static_cast<uint8_t>(midi->midiData[2]), 0};
    int length = 0;
    // The upper four bits give the kind of message and the lower four the channel, so 0x93 is
    // handled as 0x90. Program change and channel pressure carry one data byte, the others two.
    switch (bytes[0] & 0xF0) {
      case 0x80: case 0x90: case 0xA0: case 0xB0: case 0xE0: length = 3; break;
      case 0xC0: case 0xD0: length = 2; break;
      // The continue belongs to the for loop, so the event is dropped before it reaches the queue
      // or the sink.
      default: continue;  // system messages and data bytes are not channel messages
    }
    // Data bytes are 7-bit: a host's stray high bit would read as a status in the ring.
    for (int b = 1; b < length; ++b) bytes[b] &= 0x7F;
    // The engine gets the event's frame offset within the block along with the bytes; the sink
    // gets the bytes alone.
    engine_->QueueMidiMessage(midi->deltaFrames, bytes, length);
    if (sink) sink->OnMessage(bytes, 0);
  }
  return 1;
}

// ---- state chunk ---------------------------------------------------------------------------------

int32_t CTesselVstInstrument::getChunk(void** data, bool isPreset) {
  *data = nullptr;
  // Only the chunk of the whole instance is offered, not one for a single preset. Wherever 0 is
  // returned, the host's data pointer stays null.
  if (isPreset || !editorObject_ || !editorObject_->GetDocument() || !hub_) return 0;
  // No question here: hosts ask for the chunk for autosaves and undo snapshots as well, and the
  // modified flag stays as it is.
  const std::u16string path = hub_->IsEmpty() ? std::u16string() : hub_->GetName();
  std::unique_ptr<CTesselMultiSetup> multisetup;
  // Without an engine the chunk carries the bank path alone.
  if (CTesselEngine* engine = hub_->GetEngine()) {
    multisetup = std::make_unique<CTesselMultiSetup>();
    TesselEngineLink::StoreToMultiSetup(engine, hub_->GetDataManager(), multisetup.get());
  }
  // The buffer is a member because the host reads the bytes after this call returns; the next
  // getChunk writes over them.
  const int64_t size = WriteTesselVstChunk(chunkBuffer_, path, multisetup.get());
  if (size <= 0 || size > INT32_MAX) return 0;
  *data = chunkBuffer_.GetData();
  return static_cast<int32_t>(size);
}

int32_t CTesselVstInstrument::setChunk(void* data, int32_t size, bool isPreset) {
  // A preset chunk is reported as taken in full but changes nothing.
  if (isPreset || !editorObject_) return size;
  TesselVstChunkContents contents;
  std::string why;
  if (!ReadTesselVstChunk(data, size, contents, &why)) {
    // Refused whole: the instance stays as it was.
    std::fprintf(stderr, "Calder Nova: the saved state cannot be read (%s); the instrument keeps its state\n",
                 why.c_str());
    return 0;
  }
  ApplyChunk(contents.path, contents.multisetup.get());
  return size;
}

void CTesselVstInstrument::ApplyChunk(const std::u16string& path, CTesselMultiSetup* multisetup) {
  std::u16string bank = path;
  std::error_code error;
  const std::filesystem::path file(WideToUtf8(bank));
  // The error_code form reports a path that cannot be examined as not present instead of throwing.
  // A directory does not count as a bank either.
  const bool present = !bank.empty() && std::filesystem::is_regular_file(file, error);
  // An empty path names no bank: nothing to look for.
  if (!bank.empty() && !present) {
    TesselVstFrame* frame = editorObject_->GetFrame();
    std::fprintf(stderr, "Calder Nova: the bank %s cannot be found\n", WideToUtf8(bank).c_str());
    bank.clear();
    // Without a window nobody can be asked: the bank is skipped and the multisetup is still
    // applied.
    if (frame) {
      std::u16string text;
      LoadMessageText(CalderResources_vst(), kMessageBankMissing, text);
      std::u16string shown;
      for (char16_t c : path) {
        shown += c;
        if (c == u'\\') shown += c;  // the message is rich text
      }
      text = FormatMessageText(text, {shown});
      // If the message text cannot be built, no box appears and the answer counts as No.
      const int answer = text.empty() ? static_cast<int>(kButtonNo)
                                      : RvxMsgBox(text, 0, kIconQuestion,
                                                  {kButtonYes | kButtonDefault, kButtonNo | kButtonIsCancel});
      // A cancelled dialog returns an empty path, which skips the load below just as No does.
      if (answer == kButtonYes) bank = frame->LocateBank(path).substr(0, kTesselVstPathUnits);
    }
  }
  // The bank goes in before the multisetup, so the multisetup is selected with the loaded bank in
  // place.
  if (!bank.empty()) OpenChunkBank(bank);
  if (hub_ && multisetup && hub_->GetEngine())
    TesselEngineLink::SelectMultiSetup(hub_->GetEngine(), hub_->GetDataManager(), multisetup);
  // Comes last, so the views read the state after both the bank and the multisetup have been dealt
  // with.
  if (TesselVstFrame* frame = editorObject_->GetFrame()) frame->InstrumentRestored();
}

bool CTesselVstInstrument::OpenChunkBank(const std::u16string& path) {
  if (!hub_) return false;
  // With a window, the instrument's bridge loads it (the title, the browser and the pages follow).
  if (TesselVstFrame* frame = editorObject_ ? editorObject_->GetFrame() : nullptr) return frame->LoadBank(path);
  // A load is not undoable, and the history starts again after it.
  const bool loaded = hub_->Submit(new K8LoadFileObjectsCommand(hub_, false, false, path), true);
  hub_->Clear();
  return loaded;
}

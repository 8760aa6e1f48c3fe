// The test thread, except Process and SendMidi (see the header).
#include "platform/vst2/Vst2Host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace vst2 {

namespace {
// The instance whose entry call is running: the plug-in may call back before it has an effect
// record to hand over.
thread_local Vst2Instance* gCreating = nullptr;
// Caps the events of one SendMidi call. The constructor sizes events_ and eventList_ to it once,
// so sending on the audio thread allocates nothing here.
constexpr size_t kReservedEvents = 8192;
}  // namespace

std::unique_ptr<Vst2Library> Vst2Library::Load(const std::string& path, std::string* error) {
  // Held in the smart pointer from the start, so each early return below runs the destructor,
  // which closes the handle if dlopen had succeeded.
  std::unique_ptr<Vst2Library> library(new Vst2Library());
  // As hosts load plug-ins: the library goes away at the last dlclose unless it keeps itself.
  library->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library->handle_) {
    if (error) *error = dlerror();
    return nullptr;
  }
  void* entry = dlsym(library->handle_, "VSTPluginMain");
  // Older VST 2 plug-ins export their entry as "main".
  if (!entry) entry = dlsym(library->handle_, "main");
  if (!entry) {
    if (error) *error = path + " exports neither VSTPluginMain nor main";
    return nullptr;
  }
  library->entry_ = reinterpret_cast<PluginEntry>(entry);
  return library;
}

// Vst2Instance takes no share in the library, and its Close calls into the plug-in's code, so
// close or destroy every instance before its library.
Vst2Library::~Vst2Library() {
  if (handle_) dlclose(handle_);
}

void* Vst2Library::Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

Vst2Instance::Vst2Instance(const Vst2Library& library, const Vst2HostAnswers& answers, bool withCallback)
    : answers_(answers) {
  gCreating = this;
  // During this call the plug-in's record has no user pointer yet, so Callback finds the instance
  // through gCreating. The variable is thread-local, so instances created on different threads do
  // not mix.
  effect_ = library.Entry()(withCallback ? &Callback : nullptr);
  gCreating = nullptr;
  // From here on callbacks are routed by the record itself. One that arrives with a null record
  // after construction finds no host and gets 0.
  if (effect_) effect_->user = this;
  events_.resize(kReservedEvents);
  eventList_.resize(sizeof(VstEvents) + kReservedEvents * sizeof(VstEvent*));
}

Vst2Instance::~Vst2Instance() { Close(); }

intptr_t Vst2Instance::Callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                float opt) {
  Vst2Instance* host = effect && effect->user ? static_cast<Vst2Instance*>(effect->user) : gCreating;
  return host ? host->Answer(opcode, index, value, ptr, opt) : 0;
}

intptr_t Vst2Instance::Answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  switch (opcode) {
    case audioMasterVersion:
      ++versionQueries;
      return answers_.version;
    case audioMasterAutomate:
      automations.push_back({index, opt});
      return 0;
    case audioMasterWantMidi:
      ++wantMidiCalls;
      return 1;
    case audioMasterGetTime:
      // Hands out the address of the member, not a copy: it stays valid as long as this instance,
      // and changes made through Answers() show at the same address.
      return answers_.hasTimeInfo ? reinterpret_cast<intptr_t>(&answers_.timeInfo) : 0;
    case audioMasterGetCurrentProcessLevel:
      return answers_.processLevel;
    case audioMasterGetProductString:
      if (!ptr) return 0;
      // strncpy adds no terminator when the text fills the space, so the last byte is set
      // separately; longer names are cut.
      std::strncpy(static_cast<char*>(ptr), answers_.productString.c_str(), kProductStringBytes - 1);
      static_cast<char*>(ptr)[kProductStringBytes - 1] = 0;
      return 1;
    case audioMasterGetSampleRate:
      // The answer is an integer, so a fractional rate loses its fraction: 44100.5 is reported as
      // 44100.
      return static_cast<intptr_t>(answers_.timeInfo.sampleRate);
    case audioMasterGetBlockSize:
      return blockSize_;
    default:
      (void)value;
      return 0;
  }
}

intptr_t Vst2Instance::Dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return effect_ ? effect_->dispatcher(effect_, opcode, index, value, ptr, opt) : 0;
}

void Vst2Instance::Start(float sampleRate, int32_t blockSize) {
  if (!effect_) return;
  // Stored before effOpen, so a plug-in that asks for the rate or time info while opening already
  // sees the new value.
  answers_.timeInfo.sampleRate = sampleRate;
  Dispatch(effOpen);
  Dispatch(effSetSampleRate, 0, 0, nullptr, sampleRate);
  Dispatch(effSetBlockSize, 0, blockSize);
  blockSize_ = blockSize;
  // A negative output count is treated as none. Each channel gets four times the block size: 512
  // announced frames give 2048 samples.
  const size_t channels = static_cast<size_t>(std::max(effect_->numOutputs, 0));
  // Room for hosts that pass more frames than they announced (the plug-in must cope).
  outputs_.assign(channels, std::vector<float>(static_cast<size_t>(std::max(blockSize, 1)) * 4, kUntouched));
  // The assign above may move the sample storage, so the pointers Process hands over are collected
  // anew after it.
  outputPointers_.clear();
  for (auto& channel : outputs_) outputPointers_.push_back(channel.data());
  Dispatch(effMainsChanged, 0, 1);
}

void Vst2Instance::Close() {
  if (!effect_) return;
  Dispatch(effMainsChanged, 0, 0);
  Dispatch(effClose);
  // Makes a second Close, such as the destructor's after an explicit one, do nothing, and turns
  // later Dispatch and Process calls into no-ops.
  effect_ = nullptr;
}

intptr_t Vst2Instance::SendMidi(const std::vector<Vst2MidiMessage>& messages) {
  // Messages past the reserved 8192 are dropped; growing the storage here would allocate on the
  // audio thread.
  const size_t count = std::min(messages.size(), kReservedEvents);
  auto* list = reinterpret_cast<VstEvents*>(eventList_.data());
  list->numEvents = static_cast<int32_t>(count);
  list->reserved = 0;
  for (size_t i = 0; i < count; ++i) {
    // The events live in members rather than on the stack, so the pointers in the list still hold
    // after this call, until the next SendMidi overwrites them.
    VstMidiEvent& e = events_[i];
    std::memset(&e, 0, sizeof e);
    e.type = kMidiEventType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = messages[i].delta;
    for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(messages[i].bytes[b]);
    EventPointers(list)[i] = reinterpret_cast<VstEvent*>(&e);
  }
  return Dispatch(effProcessEvents, 0, 0, list);
}

void Vst2Instance::Process(int32_t frames) {
  if (!effect_) return;
  // Limits the frames to the buffer: after Start with a block size of 512, Process(3000) renders
  // 2048. Negative counts and plug-ins without outputs give 0 frames. Only the first n samples are
  // marked again; later ones keep their earlier content.
  const size_t n = std::min<size_t>(static_cast<size_t>(std::max(frames, 0)),
                                    outputs_.empty() ? 0 : outputs_[0].size());
  for (auto& channel : outputs_) std::fill(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(n), kUntouched);
  effect_->processReplacing(effect_, nullptr, outputPointers_.data(), static_cast<int32_t>(n));
}

std::vector<uint8_t> Vst2Instance::GetChunk(bool isPreset) {
  void* data = nullptr;
  const intptr_t size = Dispatch(effGetChunk, isPreset ? 1 : 0, 0, &data);
  // The plug-in answers with a pointer to its own memory, which is copied at once; a null pointer
  // or a size of zero or less gives an empty vector.
  if (!data || size <= 0) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

intptr_t Vst2Instance::SetChunk(const std::vector<uint8_t>& bytes, bool isPreset) {
  // A copy the host owns for the call, so a read past the given size shows under ASan.
  std::vector<uint8_t> copy(bytes);
  return Dispatch(effSetChunk, isPreset ? 1 : 0, static_cast<intptr_t>(copy.size()),
                  copy.empty() ? nullptr : copy.data());
}

std::string Vst2Instance::String(int32_t opcode, int32_t index, size_t bytes) {
  // `bytes` must be at least 1. The leading zero makes the result empty when the plug-in writes
  // nothing; the 0x7f filler makes a missing terminator visible as trailing characters, and the
  // forced last zero bounds the read.
  std::vector<char> buffer(bytes, '\x7f');
  buffer[0] = 0;
  Dispatch(opcode, index, 0, buffer.data());
  buffer[bytes - 1] = 0;
  return std::string(buffer.data());
}

}  // namespace vst2

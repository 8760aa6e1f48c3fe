// The host's threads (see the header).
#include "platform/vst2/AudioEffectX.h"

#include <cstring>

namespace vst2 {

namespace {

// The caller's floating-point environment, put back when the host's call returns.
class HostFpEnvironment {
 public:
  // On processors other than x86 nothing is saved or restored.
  HostFpEnvironment() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ __volatile__("fnstcw %0" : "=m"(x87_));
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr_));
#endif
  }
  // Runs on every way out of an entry function, after a catch block too. MXCSR also carries the
  // sticky exception flags, so those return to the host's state as well.
  ~HostFpEnvironment() {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ __volatile__("fldcw %0" : : "m"(x87_));
    __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr_));
#endif
  }
  // A copy would load the saved words a second time, at a moment of its own.
  HostFpEnvironment(const HostFpEnvironment&) = delete;
  HostFpEnvironment& operator=(const HostFpEnvironment&) = delete;

 private:
  // The widths are those the instructions store: 16 bits for fnstcw, 32 for stmxcsr.
  uint16_t x87_ = 0;
  uint32_t mxcsr_ = 0;
};

// Finds the instance behind the record and passes the operation to its virtual dispatcher, so a
// subclass sees the codes first, except effClose. An unknown record or an exception answers 0.
intptr_t DispatcherEntry(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                         float opt) {
  // Declared before all other work so that it is destroyed last, once the result has been
  // computed.
  HostFpEnvironment keep;
  AudioEffect* object = AudioEffect::FromEffect(effect);
  if (!object) return 0;
  try {
    // Handled here because the object is deleted. The host's record is a member of that object, so
    // neither may be touched afterwards.
    if (opcode == effClose) {
      object->close();
      delete object;
      return 1;
    }
    return object->dispatcher(opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;
  }
}

// With no return value to report through, an exception just ends the call; the outputs keep what
// was written up to then.
void ProcessEntry(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
  HostFpEnvironment keep;
  if (AudioEffect* object = AudioEffect::FromEffect(effect)) {
    try {
      object->process(inputs, outputs, frames);
    } catch (...) {
    }
  }
}

void ProcessReplacingEntry(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
  HostFpEnvironment keep;
  if (AudioEffect* object = AudioEffect::FromEffect(effect)) {
    try {
      object->processReplacing(inputs, outputs, frames);
    } catch (...) {
    }
  }
}

void SetParameterEntry(AEffect* effect, int32_t index, float value) {
  HostFpEnvironment keep;
  if (AudioEffect* object = AudioEffect::FromEffect(effect)) {
    try {
      object->setParameter(index, value);
    } catch (...) {
    }
  }
}

float GetParameterEntry(AEffect* effect, int32_t index) {
  HostFpEnvironment keep;
  AudioEffect* object = AudioEffect::FromEffect(effect);
  if (!object) return 0.0f;
  try {
    return object->getParameter(index);
  } catch (...) {
    return 0.0f;
  }
}

}  // namespace

// A null source gives an empty string; a null destination or zero size writes nothing. The cut
// looks at the first byte left out: if that is a continuation byte, its character straddles the
// limit. With 8 bytes of room and a 9-byte text ending in a 3-byte character, n starts at 7, finds
// a continuation byte, steps to 6, finds the lead byte and stops, so 6 bytes and the terminator
// are written.
void CopyHostString(char* destination, const char* source, size_t bytes) {
  if (!destination || bytes == 0) return;
  size_t n = source ? std::strlen(source) : 0;
  if (n > bytes - 1) {
    n = bytes - 1;
    // Back to the start of a UTF-8 sequence so the cut never leaves half a character.
    while (n > 0 && (static_cast<unsigned char>(source[n]) & 0xC0) == 0x80) --n;
  }
  if (n) std::memcpy(destination, source, n);
  destination[n] = 0;
}

// ---- AudioEffect -----------------------------------------------------------------------------

AudioEffect::AudioEffect(HostCallback host, int32_t programs, int32_t parameters) : host_(host) {
  // Fields not set here stay zero from the member's initialiser, among them the flags, the unique
  // ID and processDoubleReplacing.
  effect_.magic = kEffectMagic;
  effect_.dispatcher = &DispatcherEntry;
  effect_.process = &ProcessEntry;
  effect_.setParameter = &SetParameterEntry;
  effect_.getParameter = &GetParameterEntry;
  effect_.numPrograms = programs;
  effect_.numParams = parameters;
  // Starting values; a subclass changes them with setNumInputs and setNumOutputs.
  effect_.numInputs = 1;
  effect_.numOutputs = 2;
  effect_.ioRatio = 1.0f;
  // Stored as an AudioEffect pointer, the type FromEffect casts back to; the round trip through
  // void* relies on the two matching.
  effect_.object = this;
  effect_.version = 1;
  effect_.processReplacing = &ProcessReplacingEntry;
}

AudioEffect::~AudioEffect() { effect_.object = nullptr; }

// The magic number is common to VST 2 effects, so the dispatcher address is compared too: only a
// record filled by this class's constructor carries it.
AudioEffect* AudioEffect::FromEffect(AEffect* effect) {
  if (!effect || effect->magic != kEffectMagic || effect->dispatcher != &DispatcherEntry) return nullptr;
  return static_cast<AudioEffect*>(effect->object);
}

// Null removes the editor and clears the flag; the dispatcher tests editor_ before each use.
void AudioEffect::setEditor(AEffEditor* editor) {
  editor_ = editor;
  setFlag(kFlagHasEditor, editor != nullptr);
}

// Without a callback the answer is 0, which the wrappers turn into false, a null time info or an
// unknown process level.
intptr_t AudioEffect::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  return host_ ? host_(&effect_, opcode, index, value, ptr, opt) : 0;
}

void AudioEffect::setParameterAutomated(int32_t index, float value) {
  // Set before the host is told, so a host that asks for the value during the callback finds it
  // already applied.
  setParameter(index, value);
  callHost(audioMasterAutomate, index, 0, nullptr, value);
}

// Base operations, also reached from AudioEffectX::dispatcher for codes it does not handle.
// effClose has no case because DispatcherEntry deals with it first. Codes not listed answer 0.
intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  switch (opcode) {
    case effOpen:
      open();
      return 0;
    case effSetProgram:
      // The range is tested at full width, before the cast, so a large value cannot wrap into a
      // valid program. With 16 programs, 0 to 15 pass and 16 is ignored.
      if (value >= 0 && value < effect_.numPrograms) setProgram(static_cast<int32_t>(value));
      return 0;
    case effGetProgram:
      return getProgram();
    case effSetProgramName:
      if (ptr) setProgramName(static_cast<const char*>(ptr));
      return 0;
    case effGetProgramName:
      if (ptr) getProgramName(static_cast<char*>(ptr));
      return 0;
    case effGetParamLabel:
      if (ptr) getParameterLabel(index, static_cast<char*>(ptr));
      return 0;
    case effGetParamDisplay:
      if (ptr) getParameterDisplay(index, static_cast<char*>(ptr));
      return 0;
    case effGetParamName:
      if (ptr) getParameterName(index, static_cast<char*>(ptr));
      return 0;
    case effSetSampleRate:
      setSampleRate(opt);
      return 0;
    case effSetBlockSize:
      setBlockSize(static_cast<int32_t>(value));
      return 0;
    case effMainsChanged:
      if (value == 0)
        suspend();
      else
        resume();
      return 0;
    case effEditGetRect:
      // The host's pointer is cleared before the editor is asked, so it reads null when there is
      // no editor.
      if (!ptr) return 0;
      *static_cast<ERect**>(ptr) = nullptr;
      return editor_ && editor_->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
      return editor_ && editor_->open(ptr) ? 1 : 0;
    case effEditClose:
      if (editor_) editor_->close();
      return 0;
    case effEditIdle:
      if (editor_) editor_->idle();
      return 0;
    case effGetChunk:
      // Cleared first for the same reason: an override that sets nothing leaves null, not a stale
      // address.
      if (!ptr) return 0;
      *static_cast<void**>(ptr) = nullptr;
      return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
      // Null with size 0 still goes through as an empty chunk; null with any other size is
      // refused.
      if (!ptr && value != 0) return 0;
      return setChunk(ptr, static_cast<int32_t>(value), index != 0);
    default:
      return 0;
  }
}

// ---- AudioEffectX ----------------------------------------------------------------------------

int32_t AudioEffectX::getPlugCategory() {
  return (effect_.flags & kFlagIsSynth) ? kPlugCategorySynth : 0;
}

// Takes the later codes and leaves the rest to the base class. Bool results become 1 or 0.
intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  switch (opcode) {
    case effProcessEvents:
      return ptr ? processEvents(static_cast<VstEvents*>(ptr)) : 0;
    case effGetInputProperties:
      return ptr && getInputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetOutputProperties:
      return ptr && getOutputProperties(index, static_cast<VstPinProperties*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
      return getPlugCategory();
    case effGetEffectName:
      return ptr && getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
      return ptr && getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
      return ptr && getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
      return getVendorVersion();
    case effCanDo:
      return ptr ? canDo(static_cast<const char*>(ptr)) : 0;
    case effGetVstVersion:
      return getVstVersion();
    case effGetMidiProgramName:
      // The record pointer is passed on as the host gave it, so an override has to allow for null.
      return getMidiProgramName(index, static_cast<MidiProgramName*>(ptr));
    case effGetCurrentMidiProgram:
      return getCurrentMidiProgram(index, static_cast<MidiProgramName*>(ptr));
    case effHasMidiProgramsChanged:
      return hasMidiProgramsChanged(index) ? 1 : 0;
    default:
      return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
  }
}

bool AudioEffectX::wantEvents(int32_t filter) {
  return callHost(audioMasterWantMidi, 0, filter) != 0;
}

VstTimeInfo* AudioEffectX::getTimeInfo(int32_t filter) {
  // The host returns an address as an integer; 0 becomes null, which callers must check for.
  return reinterpret_cast<VstTimeInfo*>(callHost(audioMasterGetTime, 0, filter));
}

int32_t AudioEffectX::getCurrentProcessLevel() {
  return static_cast<int32_t>(callHost(audioMasterGetCurrentProcessLevel));
}

bool AudioEffectX::getHostProductString(char* text) {
  // Emptied first, so a host that answers without writing counts as giving no name.
  text[0] = 0;
  const bool answered = callHost(audioMasterGetProductString, 0, 0, text) != 0;
  // Ends the text even if the host filled all 64 bytes; the caller's buffer must be that large.
  text[kProductStringBytes - 1] = 0;
  return answered && text[0] != 0;
}

}  // namespace vst2

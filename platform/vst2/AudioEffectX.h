#pragma once
// The plug-in side of the VST 2 interface as classes: AudioEffect holds the effect record the
// host sees and turns the host's calls into virtual operations (each with a neutral default),
// AudioEffectX adds the later operations (events, pins, names, capabilities, MIDI programs), and
// AEffEditor is the editor the host asks for its window.
//
// Every entry from the host runs inside a guard that gives the host back its floating-point
// environment (x87 control word and MXCSR) as it was, whatever the plug-in's code set, and no
// C++ exception leaves the plug-in: a call that throws answers its neutral value.
//
// Threads: as the host calls them. Audio calls (process, processReplacing, processEvents,
// setParameter, getParameter) come on the host's audio thread, everything else on its
// user-interface thread; effClose deletes the object.

#include <cstdint>

#include "platform/vst2/Vst2Abi.h"

namespace vst2 {

class AudioEffect;

class AEffEditor {
 public:
  explicit AEffEditor(AudioEffect* effect) : effect_(effect) {}
  virtual ~AEffEditor() = default;
  AEffEditor(const AEffEditor&) = delete;
  AEffEditor& operator=(const AEffEditor&) = delete;

  // The editor's rectangle (the pointer stays the editor's); false when there is none.
  virtual bool getRect(ERect** rect) {
    *rect = nullptr;
    return false;
  }
  // The host's window to draw into; false when the editor cannot open.
  virtual bool open(void* window) {
    systemWindow_ = window;
    return false;
  }
  virtual void close() { systemWindow_ = nullptr; }
  virtual void idle() {}

  AudioEffect* effect() const { return effect_; }
  void* systemWindow() const { return systemWindow_; }

 protected:
  AudioEffect* effect_;
  void* systemWindow_ = nullptr;
};

class AudioEffect {
 public:
  // The version the plug-in reports for the interface (effGetVstVersion).
  static constexpr int32_t kInterfaceVersion = 2200;

  AudioEffect(HostCallback host, int32_t programs, int32_t parameters);
  virtual ~AudioEffect();
  AudioEffect(const AudioEffect&) = delete;
  AudioEffect& operator=(const AudioEffect&) = delete;

  // The record the host holds; its `object` is this instance.
  AEffect* getAeffect() { return &effect_; }
  // The instance behind a record made by this class (null for any other record).
  static AudioEffect* FromEffect(AEffect* effect);

  // ---- operations the host reaches ----
  virtual void setParameter(int32_t /*index*/, float /*value*/) {}
  virtual float getParameter(int32_t /*index*/) { return 0.0f; }
  virtual void process(float** /*inputs*/, float** /*outputs*/, int32_t /*frames*/) {}
  virtual void processReplacing(float** /*inputs*/, float** /*outputs*/, int32_t /*frames*/) {}
  virtual void open() {}
  virtual void close() {}
  virtual void suspend() {}
  virtual void resume() {}
  virtual void setProgram(int32_t program) { currentProgram_ = program; }
  virtual int32_t getProgram() { return currentProgram_; }
  virtual void setProgramName(const char* /*name*/) {}
  virtual void getProgramName(char* name) { name[0] = 0; }
  virtual void getParameterLabel(int32_t /*index*/, char* label) { label[0] = 0; }
  virtual void getParameterDisplay(int32_t /*index*/, char* text) { text[0] = 0; }
  virtual void getParameterName(int32_t /*index*/, char* text) { text[0] = 0; }
  virtual void setSampleRate(float rate) { sampleRate_ = rate; }
  virtual void setBlockSize(int32_t frames) { blockSize_ = frames; }
  // Returns the size; *data stays valid until the next call or the instance's deletion.
  virtual int32_t getChunk(void** data, bool /*isPreset*/) {
    *data = nullptr;
    return 0;
  }
  virtual int32_t setChunk(void* /*data*/, int32_t /*size*/, bool /*isPreset*/) { return 0; }
  // The host's dispatcher calls, by operation code.
  virtual intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

  // ---- set-up of the record ----
  void setUniqueID(int32_t id) { effect_.uniqueID = id; }
  void setNumInputs(int32_t inputs) { effect_.numInputs = inputs; }
  void setNumOutputs(int32_t outputs) { effect_.numOutputs = outputs; }
  void setFlag(int32_t flag, bool on) {
    effect_.flags = on ? (effect_.flags | flag) : (effect_.flags & ~flag);
  }
  // The editor (owned by the caller); sets or clears the has-editor flag.
  void setEditor(AEffEditor* editor);
  AEffEditor* getEditor() const { return editor_; }

  // ---- calls to the host ----
  HostCallback getHostCallback() const { return host_; }
  intptr_t callHost(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  // setParameter with the value, then tells the host (audioMasterAutomate).
  void setParameterAutomated(int32_t index, float value);
  float getSampleRate() const { return sampleRate_; }
  int32_t getBlockSize() const { return blockSize_; }

 protected:
  AEffect effect_{};
  HostCallback host_;
  AEffEditor* editor_ = nullptr;
  float sampleRate_ = 44100.0f;
  int32_t blockSize_ = 1024;
  int32_t currentProgram_ = 0;
};

class AudioEffectX : public AudioEffect {
 public:
  AudioEffectX(HostCallback host, int32_t programs, int32_t parameters)
      : AudioEffect(host, programs, parameters) {}

  virtual int32_t processEvents(VstEvents* /*events*/) { return 0; }
  virtual bool getInputProperties(int32_t /*index*/, VstPinProperties* /*properties*/) { return false; }
  virtual bool getOutputProperties(int32_t /*index*/, VstPinProperties* /*properties*/) {
    return false;
  }
  // Into buffers of kEffectNameBytes, kVendorStringBytes and kProductStringBytes.
  virtual bool getEffectName(char* /*name*/) { return false; }
  virtual bool getVendorString(char* /*text*/) { return false; }
  virtual bool getProductString(char* /*text*/) { return false; }
  virtual int32_t getVendorVersion() { return 0; }
  // 1 yes, -1 no, 0 do not know.
  virtual int32_t canDo(const char* /*text*/) { return 0; }
  virtual int32_t getVstVersion() { return kInterfaceVersion; }
  // Synth when the is-synth flag is set, else effect.
  virtual int32_t getPlugCategory();
  virtual int32_t getMidiProgramName(int32_t /*channel*/, MidiProgramName* /*record*/) { return 0; }
  virtual int32_t getCurrentMidiProgram(int32_t /*channel*/, MidiProgramName* /*record*/) {
    return -1;
  }
  virtual bool hasMidiProgramsChanged(int32_t /*channel*/) { return false; }

  intptr_t dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) override;

  // ---- calls to the host ----
  // Asks the host to keep sending MIDI events (audioMasterWantMidi).
  bool wantEvents(int32_t filter = 1);
  // The host's transport with at least the asked-for fields, or null.
  VstTimeInfo* getTimeInfo(int32_t filter);
  int32_t getCurrentProcessLevel();
  // Into a buffer of kProductStringBytes; false (text empty) when the host gives none.
  bool getHostProductString(char* text);
};

// Copies a C string into a host buffer of `bytes` bytes: at most bytes - 1 bytes, never cutting
// a UTF-8 sequence, always terminated.
void CopyHostString(char* destination, const char* source, size_t bytes);

}  // namespace vst2

#pragma once
// A small headless VST 2 host of the project's own, for tests and benchmarks: it loads a plug-in
// library with dlopen, makes instances through its entry point, answers the host callbacks with
// settable values (version, transport, process level, product string) and records what the
// plug-in tells it (automation, MIDI wishes), sends MIDI events and renders blocks into its own
// output buffers.
//
// Threads: one test thread drives an instance; Process and SendMidi may run on another thread
// (the "audio thread") while nothing else touches the instance.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vst2/Vst2Abi.h"

namespace vst2 {

class Vst2Library {
 public:
  // The library at `path` with its entry (VSTPluginMain, else main); null and `error` set when
  // it cannot be loaded or has no entry.
  static std::unique_ptr<Vst2Library> Load(const std::string& path, std::string* error);
  // Unloads the library (dlclose), as a host does when it lets the plug-in go.
  ~Vst2Library();
  Vst2Library(const Vst2Library&) = delete;
  Vst2Library& operator=(const Vst2Library&) = delete;

  PluginEntry Entry() const { return entry_; }
  // An exported symbol, or null.
  void* Symbol(const char* name) const;

 private:
  Vst2Library() = default;
  void* handle_ = nullptr;
  PluginEntry entry_ = nullptr;
};

// What the host answers the plug-in (set before the calls that read it).
struct Vst2HostAnswers {
  intptr_t version = 2400;
  int32_t processLevel = kProcessLevelRealtime;
  bool hasTimeInfo = true;
  VstTimeInfo timeInfo{};  // tempo 120, flags kTempoValid | kTransportPlaying by default
  std::string productString = "Calder Test Host";
  Vst2HostAnswers() {
    timeInfo.sampleRate = 44100.0;
    timeInfo.tempo = 120.0;
    timeInfo.flags = kTempoValid | kTransportPlaying;
  }
};

struct Vst2MidiMessage {
  int32_t delta = 0;
  uint8_t bytes[3] = {0, 0, 0};
};

class Vst2Instance {
 public:
  // Calls the library's entry with this host's callback (or with none); the instance is null
  // when the plug-in refused.
  Vst2Instance(const Vst2Library& library, const Vst2HostAnswers& answers = {}, bool withCallback = true);
  ~Vst2Instance();
  Vst2Instance(const Vst2Instance&) = delete;
  Vst2Instance& operator=(const Vst2Instance&) = delete;

  AEffect* Effect() const { return effect_; }
  explicit operator bool() const { return effect_ != nullptr; }
  Vst2HostAnswers& Answers() { return answers_; }

  intptr_t Dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                    float opt = 0.0f);
  // effOpen, the rate, the block size, then resume (mains on), as hosts start an instance.
  void Start(float sampleRate, int32_t blockSize);
  // effClose; the instance is gone afterwards.
  void Close();

  // Sends the messages as one event list (effProcessEvents); returns its answer.
  intptr_t SendMidi(const std::vector<Vst2MidiMessage>& messages);
  // One processReplacing call of `frames` frames into Output(); outputs are first filled with
  // a marker value so a channel the plug-in leaves alone shows.
  void Process(int32_t frames);
  const std::vector<float>& Output(int channel) const { return outputs_[static_cast<size_t>(channel)]; }

  std::vector<uint8_t> GetChunk(bool isPreset = false);
  intptr_t SetChunk(const std::vector<uint8_t>& bytes, bool isPreset = false);
  std::string String(int32_t opcode, int32_t index = 0, size_t bytes = 256);

  // What the plug-in told the host.
  struct Automation {
    int32_t index;
    float value;
  };
  std::vector<Automation> automations;
  int wantMidiCalls = 0;
  int versionQueries = 0;

  static constexpr float kUntouched = -12345.0f;

 private:
  static intptr_t Callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                           float opt);
  intptr_t Answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

  Vst2HostAnswers answers_;
  AEffect* effect_ = nullptr;
  int32_t blockSize_ = 0;
  std::vector<std::vector<float>> outputs_;
  std::vector<float*> outputPointers_;
  std::vector<VstMidiEvent> events_;
  std::vector<char> eventList_;
};

}  // namespace vst2

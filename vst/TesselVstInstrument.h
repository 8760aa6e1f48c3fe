#pragma once
// The instrument as a VST 2 plug-in instance: it answers the host's calls (parameters, names,
// capabilities, outputs, MIDI program names, the state chunk, audio and MIDI), owns the editor
// object that holds the instance's document and hub, and owns the sub-block MIDI buffers through
// which the host's events reach the engine.
//
// Parameters: 256, channel x 16 + controller, the 16 assignable real-time controllers of the 16
// MIDI channels (0..1). Their names are "Ch.<channel>-<controller letter>" ("Ch.1-A" to
// "Ch.16-P"), which keeps within the interface's 8-byte parameter names.
//
// Threads: the host's user-interface thread for every call but processReplacing, process,
// processEvents, setParameter and getParameter (the host's audio thread; setParameter and
// getParameter also from its user-interface thread). The process-wide instance count and output
// bus count are touched only by construction and destruction (the host's main thread).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/TesselEngine.h"
#include "engine/TesselEngineBlock.h"
#include "model/TesselHandle.h"
#include "platform/vst2/AudioEffectX.h"
#include "vst/TesselVSTEngine.h"

class CTesselVstEditor;
class TesselNexus;

class CTesselVstInstrument : public vst2::AudioEffectX,
                             public CTesselEngineListener,
                             public CTesselVSTAutomationTarget {
 public:
  static constexpr int32_t kUniqueId = vst2::FourCharacters('W', 'Q', 'Z', 'B');
  static constexpr int kParameters = 256;
  static constexpr int kMaxOutputBuses = 19;
  // Buffers beyond one per engine block of the host's block: room for messages that spill over.
  static constexpr int kSpareSubBlocks = 4;
  static constexpr int kChunkBufferBytes = 3440;

  explicit CTesselVstInstrument(vst2::HostCallback host);
  ~CTesselVstInstrument() override;

  // ---- host operations ----
  void setParameter(int32_t index, float value) override;
  float getParameter(int32_t index) override;
  void process(float** inputs, float** outputs, int32_t frames) override;
  void processReplacing(float** inputs, float** outputs, int32_t frames) override;
  void open() override;
  void close() override;
  void getParameterDisplay(int32_t index, char* text) override;
  void getParameterName(int32_t index, char* text) override;
  int32_t getChunk(void** data, bool isPreset) override;
  int32_t setChunk(void* data, int32_t size, bool isPreset) override;
  void setSampleRate(float rate) override;
  void setBlockSize(int32_t frames) override;
  void resume() override;
  int32_t processEvents(vst2::VstEvents* events) override;
  bool getOutputProperties(int32_t index, vst2::VstPinProperties* properties) override;
  bool getEffectName(char* name) override;
  bool getProductString(char* text) override;
  bool getVendorString(char* text) override;
  int32_t canDo(const char* text) override;
  int32_t getMidiProgramName(int32_t channel, vst2::MidiProgramName* record) override;
  int32_t getCurrentMidiProgram(int32_t channel, vst2::MidiProgramName* record) override;
  bool hasMidiProgramsChanged(int32_t channel) override;

  // ---- engine listener: only program changes count ----
  void OnPartProgram(int part, int bank, int program) override;
  void OnPartVolume(int, float) override {}
  void OnPartPan(int, float) override {}
  void OnPartController(int, int, float) override {}
  void OnTempo(float) override {}
  // The engine's controller moves go to the host as automation.
  void AutomateController(int index, float value) override { setParameterAutomated(index, value); }

  // One sub-block buffer per engine block of `blockSize` (and the spares); the engine gets them
  // with the host's block size. Nothing without a hub or engine.
  void RebuildBlockBuffers(int blockSize);
  // Whether the host names itself "Cakewalk..." (first 8 characters, any case).
  bool IsCakewalkHost();

  TesselNexus* GetHub() const { return hub_; }
  CTesselVSTEngine* GetEngine() const { return engine_; }
  CTesselVstEditor* GetEditorObject() const { return editorObject_; }
  int GetSubBlockCount() const { return subBlockCount_; }

  static int InstanceCount();
  static int OutputBusCount();

 private:
  // The engine the hub runs now: automation target and engine listener are this instrument,
  // then the sub-block buffers are rebuilt.
  void AdoptEngine();
  void RestartEngine(int rate, int blockSize);
  // The multisetup and bank of a sound chunk (the bank step asks for a missing bank).
  void ApplyChunk(const std::u16string& path, CTesselMultiSetup* multisetup);
  bool OpenChunkBank(const std::u16string& path);
  void SilenceOutputs(float** outputs, int32_t frames);

  // The process's shared services, held from before every other member until after them.
  struct ProcessServices {
    ProcessServices();
    ~ProcessServices();
  } services_;
  CTesselVstEditor* editorObject_ = nullptr;
  std::unique_ptr<CTesselVSTMidiBuffer[]> subBlockBuffers_;
  TesselNexus* hub_ = nullptr;
  CTesselVSTEngine* engine_ = nullptr;
  int subBlockCount_ = 1;
  float hostSampleRate_ = 44100.0f;
  int hostBlockSize_ = 128;
  double inverseBlockSize_ = 1.0 / 128.0;
  int lastTransportPlaying_ = 0;
  CTesselPtrHandle chunkBuffer_;
  std::atomic<uint8_t> programChanged_[16] = {};
  bool counted_ = false;  // this instance is in the process-wide count
};

#pragma once
// The hub of one instrument: it owns the bank (its data manager and the disk streamer), the engine,
// the MIDI input sink and the audition agent; every edit runs through it as a command (it is the undo history and the
// subscriber of every bank command's hints); it tells its observers when the engine has started
// and when it is about to stop; and it loads, merges, saves and empties the bank, keeping the
// engine consistent with it (the engine is silenced and detached while the bank changes).
//
// Threads: everything here runs on the user-interface thread. The engine renders on the audio
// thread; the hub touches the audio thread's state only through the engine's pause (silencing,
// attaching the bank). Observers of event 1 stop whatever drives the engine before it is deleted.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/TesselEngineBlock.h"
#include "engine/TesselEngineStart.h"
#include "hub/Command.h"
#include "hub/SampleAudition.h"
#include "hub/Subject.h"
#include "hub/TesselMidiSink.h"

class CTesselData;
class CTesselDataManager;
class CTesselEngine;
class CTesselExecution;
class CTesselFile;
class CTesselMidi;
class CTesselPCSampleStreamer;
class CTesselTocEntry;
class CTesselTsFSFile;
class CTesselTocEntryList;
class CTsSharedPtrHandleList;
class TesselNexus;
class TesselProgressClient;

// Events sent to the hub's observers.
enum TesselNexusEvent : int32_t {
  kNexusEngineStarted = 0,
  kNexusEngineStopping = 1,
};
using TesselNexusObserver = Observer<TesselNexus, TesselNexusEvent>;

// The stand-alone program's audio driver and DirectSound output as the hub sees them.
class TesselNexusDriver {
 public:
  virtual ~TesselNexusDriver() = default;
  virtual int OutputChannelCount() const = 0;
  // Name (at most 32 characters) and active flag of output pair `pair`.
  virtual std::u16string OutputPairName(int pair) const = 0;
  virtual bool OutputPairActive(int pair) const = 0;
  virtual bool MarksActivity() const = 0;
  virtual bool IsRunning() const = 0;
  virtual bool ConditionChanged() const = 0;
  virtual int DeviceIndex() const = 0;
  virtual void Stop() = 0;
  virtual void Start(CTesselEngine* engine) = 0;
  // Releases the driver instance and opens the same driver again.
  virtual void Reopen() = 0;
  virtual int SampleRate() const = 0;
  virtual int PreferredBufferSize() const = 0;
  // Output buffers the last start created (2 from construction until a start; 0 when a start
  // found no bus in use).
  virtual int CreatedOutputBuffers() const = 0;
  // True once for each reset the driver asked for (on its own thread) since the last call; the
  // document answers it on the user-interface thread.
  virtual bool TakeResetRequest() = 0;
  // Opens the driver's own settings window, where it has one (0); otherwise nothing (-1).
  virtual int ControlPanel() { return -1; }
};

// An audio output other than a driver (the stand-alone program's ring output): owned by the hub
// and deleted before the engine it plays.
class TesselNexusOutput {
 public:
  virtual ~TesselNexusOutput() = default;
};

// How the stand-alone program makes its engine and the audio device that plays it; the plug-in has
// none (its host drives the engine). Filled by the stand-alone host, called by the hub's engine
// start.
class TesselNexusEngineStarter {
 public:
  virtual ~TesselNexusEngineStarter() = default;
  struct Started {
    CTesselEngine* engine = nullptr;       // null when it could not be built
    TesselNexusDriver* driver = nullptr;   // the driver host's object, or
    TesselNexusOutput* output = nullptr;   // the ring output
    int result = 0;  // 0 started, 1 at the driver's sample rate, 2 the audio device failed
  };
  // Builds the engine for the parameters (their rate and buffer; the process's factory prepared
  // through `hooks`) with the device that plays it, and starts the device.
  virtual Started Start(const TesselEngineStartParams& params, const TesselEngineStartHooks& hooks) = 0;
  // The stand-alone program's own settings: audio type and device, rate and buffer where the
  // caller gave 0, the MIDI input port.
  virtual void ReadSettings(const std::u16string& settingsKey, TesselEngineStartParams& params) = 0;
  // Writes what ReadSettings reads back (the buffer the engine block was computed from).
  virtual void WriteSettings(const std::u16string& settingsKey) = 0;
  // The driver buffer the last start gave the device, in frames (what the engine block was
  // computed from); 0 before a start.
  virtual int DriverBufferSize() const { return 0; }
  // The driver of the driver list the next start opens (the settings sheet's choice).
  virtual void SetDeviceIndex(int /*index*/) {}
};

class TesselNexus : public CommandProcessor,
                    public CommandUpdateSubscriber,
                    public Subject<TesselNexus, TesselNexusEvent> {
 public:
  static constexpr char16_t kUntitled[] = u"Untitled.kvb";
  static constexpr int kControllerSlots = 23;
  static constexpr int kNoController = 1000;
  static constexpr int kPartCount = 16;

  // Format codes of SaveBank.
  static constexpr int kFormatNative = 2;
  static constexpr int kFormatLegacy = 4;
  static constexpr int kFormatFloppy = 7;

  TesselNexus();
  ~TesselNexus() override;

  // Runs the command; a recorded, successful command that marks modified sets `modified`.
  bool Submit(Command* command, bool record) override;
  // Forwards every hint whose tag is set to the instrument subscriber.
  void Update(CommandUpdateHint* hint) override { OnCommandUpdate(hint); }
  void OnCommandUpdate(CommandUpdateHint* hint);

  // Engine start in its eleven steps; 0, or 2 when the driver reports a changed condition. With an
  // engine starter: 1 started at the driver's sample rate, 2 the audio device failed; 3 no engine.
  int StartEngine(const TesselEngineStartParams& params);
  void StopEngine();
  void NotifyObservers(TesselNexusEvent event) { Notify(&event); }

  bool GetOutputBusName(int bus, std::u16string& name, bool& active) const;
  int GetControllerAssignment(int slot) const;
  void SetControllerAssignment(int slot, int controller);
  void ResetAsioBuffers();

  // Bank operations.
  int LoadBank(const std::u16string& path, bool merge, const CTesselTocEntryList* selection);
  // The same from a file object, which the data manager takes (a loaded bank keeps its file);
  // `path` becomes the name.
  int LoadBankFromFile(CTesselFile* file, const std::u16string& path, bool merge,
                       const CTesselTocEntryList* selection);
  // `path` may be extended (a new native bank goes into a folder of its own name).
  bool SaveBank(std::u16string& path, int formatCode, const CTesselTocEntryList* selection);
  bool NewBank();
  bool IsEmpty() const;
  void SelectPartPreset(bool markModified, int part, int program);
  void RestartIdleDriver();

  // Previews. A path may name a file of a ULV disc image ("IMAGE:/FOLDER/FILE"); the FromTsFSFile
  // forms read a bank file of a mounted CD-ROM volume through its file object, which they take
  // (the caller keeps the volume acquired until they return; `path` is the bank's path).
  void PreviewPresetFromPath(const std::u16string& path, int presetNumber);
  void PreviewPresetFromTsFSFile(CTesselTsFSFile* file, const std::u16string& path, int presetNumber);
  void PreviewSampleFromPath(const std::u16string& path, int sampleNumber);
  void PreviewSampleFromTsFSFile(CTesselTsFSFile* file, const std::u16string& path, int sampleNumber);
  void EndPreview(bool keep);
  void GetPreviewName(std::u16string& name) const;
  // 0 on success, 6 without data manager, engine or file, 5 when the file holds no such object,
  // otherwise the data manager's code. LoadPreview reads through *file, which the data manager
  // may take (then *file is null; what is left stays the caller's), behind a busy cursor.
  int LoadPreviewFromPath(const std::u16string& path, const CTesselTocEntry& entry);
  int LoadPreview(CTesselFile** file, const std::u16string& path, const CTesselTocEntry& entry);
  // Removes a sample preview from the bank (its audition has ended).
  void DiscardSamplePreview();

  // The engine lets go of the bank (silenced) while objects are deleted or replaced, and takes it
  // again afterwards (with rebuild: the parts take the current multisetup's programs).
  void DetachBank();
  void AttachBank(bool rebuild);
  // A batch of bank commands (a nested command over many objects): the engine lets go of the bank
  // once for all of them and takes it again at the end; meanwhile the commands' own detaches and
  // attaches do nothing (an attach that asked for a rebuild makes the last one rebuild). Batches
  // nest.
  void BeginBankBatch();
  void EndBankBatch();

  // The part a preview plays on and the merge command selects on: the MIDI basic channel.
  int EditingPart() const;
  int GetPartProgram(int part) const;

  // Accessors.
  CTesselEngine* GetEngine() const { return engine_; }
  CTesselMidi* GetMidi() const { return midi_; }
  CTesselExecution* GetExecution() const { return execution_; }
  CTesselDataManager* GetDataManager() const { return dataManager_; }
  CTesselPCSampleStreamer* GetStreamer() const { return streamer_; }
  // The first pool file the streamer could not read while the current bank played (its path and
  // why); false while every read has succeeded. Loading or emptying the bank forgets it.
  bool GetStreamReadError(std::string* file, std::string* reason) const;
  // The bank: null before the first engine start.
  CTesselData* GetBank() const;
  // The memory handles the instrument shares out, owned by the hub: null before the first engine
  // start, which makes the list (empty), as it makes the data manager.
  CTsSharedPtrHandleList* GetSharedHandles() const { return sharedHandles_; }
  // The streaming preroll as configured, in frames (the stream manager preloads at least its
  // minimum); the sample rate it was computed for.
  int64_t GetPrerollFrames() const { return prerollFrames_; }
  TesselMidiSink* GetMidiSink() const { return midiSink_; }
  SampleAuditionAgent& GetAuditionAgent() { return auditionAgent_; }
  TesselNexusDriver* GetDriver() const { return driver_; }
  // Takes the driver object (the stand-alone program's engine start makes it).
  void SetDriver(TesselNexusDriver* driver);
  void SetDirectSoundOutput(bool present) { directSound_ = present; }
  // The stand-alone program's engine start (not owned; null in the plug-in). With one, every
  // engine start makes the engine and its audio device through it, and the MIDI sink plays the
  // engine.
  void SetEngineStarter(TesselNexusEngineStarter* starter) { starter_ = starter; }
  TesselNexusEngineStarter* GetEngineStarter() const { return starter_; }

  const std::u16string& GetName() const { return name_; }
  bool IsModified() const { return modified_; }
  void SetModified(bool on) { modified_ = on; }
  // Read and cleared by the main frame's status bar.
  bool TakeExecuted() { return std::exchange(executed_, false); }
  bool WasExecuted() const { return executed_; }
  void SetExecuted() { executed_ = true; }
  void SetInstrumentSubscriber(CommandUpdateSubscriber* s) { instrumentSubscriber_ = s; }
  bool UsesOptimalBlockSize() const { return useOptimalBlockSize_; }
  int GetOutputBuses() const { return outputBuses_; }
  void SetOutputBuses(int buses) { outputBuses_ = buses; }
  TesselProgressClient* GetProgressClient() const { return progress_; }
  void SetProgressClient(TesselProgressClient* progress) { progress_ = progress; }
  uint8_t GetHostFlag() const { return hostFlag_; }
  void SetHostFlag(uint8_t flag) { hostFlag_ = flag; }
  bool GetAutoclear() const { return autoclear_; }
  void SetAutoclear(bool on) { autoclear_ = on; }
  int GetPreviewProgram() const { return previewProgram_; }

  // How the engine's execution core is made (the voice engine by default; tests may pass theirs).
  TesselEngineStartHooks engineHooks;

 private:
  bool WriteNative(const std::string& path);
  void StopAuditionIfRunning();
  // A preset preview: the part's program and controllers saved before the first, then `load`.
  void PreviewPreset(int presetNumber, const std::function<int(const CTesselTocEntry&)>& load);

  std::u16string name_ = kUntitled;
  bool modified_ = false;
  bool executed_ = false;
  TesselNexusDriver* driver_ = nullptr;
  TesselNexusOutput* output_ = nullptr;
  TesselNexusEngineStarter* starter_ = nullptr;
  bool directSound_ = false;
  CTesselEngine* engine_ = nullptr;
  CTesselMidi* midi_ = nullptr;
  CTesselExecution* execution_ = nullptr;
  CTesselDataManager* dataManager_ = nullptr;
  CTesselPCSampleStreamer* streamer_ = nullptr;
  CTsSharedPtrHandleList* sharedHandles_ = nullptr;
  int64_t prerollFrames_ = 0;
  TesselMidiSink* midiSink_ = nullptr;
  CommandUpdateSubscriber* instrumentSubscriber_ = nullptr;
  bool useOptimalBlockSize_ = true;
  SampleAuditionAgent auditionAgent_;
  int previewProgram_ = -1;
  float previewControllers_[16] = {};  // the part's controller values, restored exactly
  int outputBuses_ = 1;
  TesselProgressClient* progress_ = nullptr;
  uint8_t hostFlag_ = 0;
  bool autoclear_ = false;
  int bankBatch_ = 0;
  bool batchRebuild_ = false;
};

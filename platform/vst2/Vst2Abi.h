#pragma once
// The binary interface between a VST 2 host and a plug-in, as this project speaks it: the effect
// record the host holds, the operation codes in both directions, and the records passed through
// them. Written from the interface's published layout (x86-64 Linux: pointers and intptr_t are
// 8 bytes, int32_t 4, records naturally aligned); only what the instrument and its test host use
// is named, every other code keeps its number free.
//
// Any thread; the calls say which thread a host makes them on.

#include <cstddef>
#include <cstdint>

namespace vst2 {

struct AEffect;

// Host callback and the plug-in's entry points. Every function pointer has the C calling
// convention of the platform.
using HostCallback = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                  void* ptr, float opt);
using DispatcherProc = intptr_t (*)(AEffect* effect, int32_t opcode, int32_t index, intptr_t value,
                                    void* ptr, float opt);
using ProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                   int32_t frames);
using SetParameterProc = void (*)(AEffect* effect, int32_t index, float value);
using GetParameterProc = float (*)(AEffect* effect, int32_t index);
// The library's entry: VSTPluginMain (and the older name main).
using PluginEntry = AEffect* (*)(HostCallback host);

// 'VstP', the first field of every effect record.
inline constexpr int32_t kEffectMagic = 0x56737450;

// Four characters packed most significant first ("WQZB" -> 0x57515A42).
constexpr int32_t FourCharacters(char a, char b, char c, char d) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                              (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                              static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

// The record the host sees for one plug-in instance (192 bytes on x86-64).
struct AEffect {
  int32_t magic;
  DispatcherProc dispatcher;
  ProcessProc process;  // accumulating process of old hosts
  SetParameterProc setParameter;
  GetParameterProc getParameter;
  int32_t numPrograms;
  int32_t numParams;
  int32_t numInputs;
  int32_t numOutputs;
  int32_t flags;
  intptr_t reserved1;
  intptr_t reserved2;
  int32_t initialDelay;
  int32_t realQualities;
  int32_t offQualities;
  float ioRatio;
  void* object;  // the plug-in's own object
  void* user;    // the host's
  int32_t uniqueID;
  int32_t version;
  ProcessProc processReplacing;
  ProcessDoubleProc processDoubleReplacing;
  char future[56];
};

// AEffect::flags.
enum EffectFlags : int32_t {
  kFlagHasEditor = 1 << 0,
  kFlagHasClip = 1 << 1,
  kFlagHasVu = 1 << 2,
  kFlagCanMono = 1 << 3,
  kFlagCanReplacing = 1 << 4,
  kFlagProgramChunks = 1 << 5,
  kFlagIsSynth = 1 << 8,
  kFlagNoSoundInStop = 1 << 9,
  kFlagCanDoubleReplacing = 1 << 12,
};

// Host -> plug-in, through AEffect::dispatcher.
enum EffectOpcode : int32_t {
  effOpen = 0,
  effClose = 1,
  effSetProgram = 2,
  effGetProgram = 3,
  effSetProgramName = 4,
  effGetProgramName = 5,
  effGetParamLabel = 6,
  effGetParamDisplay = 7,
  effGetParamName = 8,
  effSetSampleRate = 10,  // opt: the rate
  effSetBlockSize = 11,   // value: the largest block
  effMainsChanged = 12,   // value: 0 suspend, 1 resume
  effEditGetRect = 13,    // ptr: ERect** out
  effEditOpen = 14,       // ptr: the host's window
  effEditClose = 15,
  effEditIdle = 19,
  effGetChunk = 23,  // ptr: void** out, index: 1 for a program; returns the size
  effSetChunk = 24,  // ptr: the bytes, value: their size, index: 1 for a program
  effProcessEvents = 25,  // ptr: VstEvents*
  effCanBeAutomated = 26,
  effString2Parameter = 27,
  effGetProgramNameIndexed = 29,
  effGetInputProperties = 33,
  effGetOutputProperties = 34,  // index: the output, ptr: VstPinProperties*
  effGetPlugCategory = 35,
  effSetSpeakerArrangement = 42,
  effSetBypass = 44,
  effGetEffectName = 45,  // ptr: 32 bytes
  effGetVendorString = 47,   // ptr: 64 bytes
  effGetProductString = 48,  // ptr: 64 bytes
  effGetVendorVersion = 49,
  effVendorSpecific = 50,
  effCanDo = 51,  // ptr: the capability text; 1 yes, -1 no, 0 do not know
  effGetTailSize = 52,
  effGetParameterProperties = 56,
  effGetVstVersion = 58,
  effEditKeyDown = 59,
  effEditKeyUp = 60,
  effGetMidiProgramName = 62,      // index: the channel, ptr: MidiProgramName*
  effGetCurrentMidiProgram = 63,   // index: the channel, ptr: MidiProgramName*
  effGetMidiProgramCategory = 64,
  effHasMidiProgramsChanged = 65,  // index: the channel
  effGetMidiKeyName = 66,
  effBeginSetProgram = 67,
  effEndSetProgram = 68,
  effGetSpeakerArrangement = 69,
  effShellGetNextPlugin = 70,
  effStartProcess = 71,
  effStopProcess = 72,
  effSetTotalSampleToProcess = 73,
  effSetPanLaw = 74,
  effBeginLoadBank = 75,
  effBeginLoadProgram = 76,
  effSetProcessPrecision = 77,
  effGetNumMidiInputChannels = 78,
  effGetNumMidiOutputChannels = 79,
};

// Plug-in -> host, through the host callback.
enum HostOpcode : int32_t {
  audioMasterAutomate = 0,  // index: the parameter, opt: the value
  audioMasterVersion = 1,
  audioMasterCurrentId = 2,
  audioMasterIdle = 3,
  audioMasterWantMidi = 6,  // value: 1
  audioMasterGetTime = 7,   // value: the wanted VstTimeInfo flags; returns VstTimeInfo* or 0
  audioMasterProcessEvents = 8,
  audioMasterIOChanged = 13,
  audioMasterSizeWindow = 15,
  audioMasterGetSampleRate = 16,
  audioMasterGetBlockSize = 17,
  audioMasterGetCurrentProcessLevel = 23,
  audioMasterGetAutomationState = 24,
  audioMasterGetVendorString = 32,
  audioMasterGetProductString = 33,  // ptr: 64 bytes out
  audioMasterGetVendorVersion = 34,
  audioMasterCanDo = 37,
  audioMasterGetLanguage = 38,
  audioMasterUpdateDisplay = 42,
  audioMasterBeginEdit = 43,
  audioMasterEndEdit = 44,
};

// audioMasterGetCurrentProcessLevel answers.
enum ProcessLevel : int32_t {
  kProcessLevelUnknown = 0,
  kProcessLevelUser = 1,
  kProcessLevelRealtime = 2,
  kProcessLevelPrefetch = 3,
  kProcessLevelOffline = 4,
};

// Plug-in categories of effGetPlugCategory.
inline constexpr int32_t kPlugCategoryEffect = 1;
inline constexpr int32_t kPlugCategorySynth = 2;

// Text limits, in bytes including the terminator.
inline constexpr size_t kEffectNameBytes = 32;
inline constexpr size_t kVendorStringBytes = 64;
inline constexpr size_t kProductStringBytes = 64;
inline constexpr size_t kParamStringBytes = 8;  // parameter names, labels and displays
inline constexpr size_t kProgramNameBytes = 24;
inline constexpr size_t kPinLabelBytes = 64;
inline constexpr size_t kPinShortLabelBytes = 8;
inline constexpr size_t kMidiProgramNameBytes = 64;

// One event of a VstEvents list: 32 bytes, of which the type tells the rest.
struct VstEvent {
  int32_t type;
  int32_t byteSize;     // bytes after this field
  int32_t deltaFrames;  // frame of the coming process call
  int32_t flags;
  char data[16];
};

enum EventType : int32_t { kMidiEventType = 1, kSysExEventType = 6 };

struct VstMidiEvent {
  int32_t type;  // kMidiEventType
  int32_t byteSize;
  int32_t deltaFrames;
  int32_t flags;
  int32_t noteLength;
  int32_t noteOffset;
  char midiData[4];  // 1 to 3 bytes of one MIDI message, the rest 0
  char detune;
  char noteOffVelocity;
  char reserved1;
  char reserved2;
};

// The events of one process call; `events` runs on for numEvents pointers.
struct VstEvents {
  int32_t numEvents;
  intptr_t reserved;
  VstEvent* events[2];
};

// The host's transport, from audioMasterGetTime.
struct VstTimeInfo {
  double samplePos;
  double sampleRate;
  double nanoSeconds;
  double ppqPos;
  double tempo;
  double barStartPos;
  double cycleStartPos;
  double cycleEndPos;
  int32_t timeSigNumerator;
  int32_t timeSigDenominator;
  int32_t smpteOffset;
  int32_t smpteFrameRate;
  int32_t samplesToNextClock;
  int32_t flags;
};

enum TimeInfoFlags : int32_t {
  kTransportChanged = 1 << 0,
  kTransportPlaying = 1 << 1,
  kTransportCycleActive = 1 << 2,
  kTransportRecording = 1 << 3,
  kNanosValid = 1 << 8,
  kPpqPosValid = 1 << 9,
  kTempoValid = 1 << 10,
  kBarsValid = 1 << 11,
  kCyclePosValid = 1 << 12,
  kTimeSigValid = 1 << 13,
  kSmpteValid = 1 << 14,
  kClockValid = 1 << 15,
};

// An input or output as effGet{Input,Output}Properties describe it.
struct VstPinProperties {
  char label[kPinLabelBytes];
  int32_t flags;
  int32_t arrangementType;
  char shortLabel[kPinShortLabelBytes];
  char future[48];
};

enum PinFlags : int32_t { kPinIsActive = 1 << 0, kPinIsStereo = 1 << 1, kPinUseSpeaker = 1 << 2 };

// One program of a MIDI channel as the host lists it.
struct MidiProgramName {
  int32_t thisProgramIndex;
  char name[kMidiProgramNameBytes];
  char midiProgram;
  char midiBankMsb;
  char midiBankLsb;
  char reserved;
  int32_t parentCategoryIndex;
  int32_t flags;
};

// The editor's rectangle, in pixels.
struct ERect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
};

// The layout every host relies on.
static_assert(sizeof(AEffect) == 192 && offsetof(AEffect, flags) == 56 &&
              offsetof(AEffect, object) == 96 && offsetof(AEffect, uniqueID) == 112 &&
              offsetof(AEffect, processReplacing) == 120);
static_assert(sizeof(VstEvent) == 32 && sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstEvents, events) == 16);
static_assert(sizeof(VstTimeInfo) == 88 && offsetof(VstTimeInfo, tempo) == 32 &&
              offsetof(VstTimeInfo, flags) == 84);
static_assert(sizeof(VstPinProperties) == 128 && offsetof(VstPinProperties, shortLabel) == 72);
static_assert(sizeof(MidiProgramName) == 80 && offsetof(MidiProgramName, midiProgram) == 68);
static_assert(sizeof(ERect) == 8);

}  // namespace vst2

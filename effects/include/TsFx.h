#pragma once
// The effect plug-in interface: the one definition shared by the host (effect slots, the data
// model's effect record, fxprobe) and every effect library.
//
// Each effect library exports exactly two plain C functions, DataFactory and RTFactory. Everything
// else crosses the boundary as calls of the virtual operations below, so the order of the virtual
// functions in each class is part of the interface and must never change.
//
// Threads: the data object lives on the user-interface thread; RTFactory runs on the effect loader
// thread (the rendering thread when rendering offline); Process runs on the audio thread.
// ParameterChanged may be called from the user-interface thread while Process runs: processors
// built on the framework (effects/base/) only note the index there and apply the change at the
// start of their next Process call. Every parameter is one aligned 32-bit field.
//
// Records have fixed sizes and layouts (checked below); text is UTF-16, zero-terminated.

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define TSFX_EXPORT __attribute__((visibility("default")))
#else
#define TSFX_EXPORT
#endif

// 16-byte effect identity in the Windows in-memory GUID layout: data1, data2 and data3 little-endian,
// then eight bytes. Built from the textual form {data1-data2-data3-d4d4-d4d4d4d4d4d4}.
struct TsFxGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  friend constexpr bool operator==(const TsFxGuid&, const TsFxGuid&) = default;
};
static_assert(sizeof(TsFxGuid) == 16);

// One 32-bit field whose meaning (float or int32) depends on its context.
struct TsFxWord {
  uint32_t bits;

  static constexpr TsFxWord Float(float v) { return TsFxWord{std::bit_cast<uint32_t>(v)}; }
  static constexpr TsFxWord Int(int32_t v) { return TsFxWord{static_cast<uint32_t>(v)}; }
  constexpr float AsFloat() const { return std::bit_cast<float>(bits); }
  constexpr int32_t AsInt() const { return static_cast<int32_t>(bits); }
};
static_assert(sizeof(TsFxWord) == 4);

inline constexpr int kTsFxNameChars = 128;         // name, units, list item and destination texts
inline constexpr int kTsFxDescriptionChars = 256;  // parameter descriptions

// Filled by TsFxData::GetInfo.
struct TsFxInfo {
  char16_t name[kTsFxNameChars];  // display name, e.g. u"EQ - 4 Band"
  TsFxGuid guid;                  // the effect type's identity
  int32_t hasKnobParam;           // nonzero: one parameter sits on the slot's own knob
  int32_t knobParamIndex;         // that parameter's index
};
static_assert(sizeof(TsFxInfo) == 280);
static_assert(offsetof(TsFxInfo, guid) == 256);
static_assert(offsetof(TsFxInfo, hasKnobParam) == 272);
static_assert(offsetof(TsFxInfo, knobParamIndex) == 276);

// Scale of a parameter (TsFxParamInfo::kind).
enum TsFxParamKind : int32_t {
  kTsFxKindTrigger = 2,
  kTsFxKindLinear = 3,
  kTsFxKindEnumerated = 5,
  kTsFxKindLogarithmic = 10,
};

// Control of a parameter (TsFxParamInfo::display).
enum TsFxParamDisplay : int32_t {
  kTsFxDisplayTrigger = 0,
  kTsFxDisplaySwitch = 1,
  kTsFxDisplayFloatSlider = 2,
  kTsFxDisplayIntSlider = 3,
  kTsFxDisplayList = 4,
};

// Filled by TsFxData::GetParamInfo. minimum, maximum, step and defaultValue are floats for
// display 2 and int32 for every other display.
struct TsFxParamInfo {
  int32_t index;
  char16_t name[kTsFxNameChars];
  char16_t units[kTsFxNameChars];
  int32_t kind;     // TsFxParamKind
  int32_t display;  // TsFxParamDisplay
  TsFxWord minimum;
  TsFxWord maximum;  // for a list: the index of the last item
  TsFxWord step;
  TsFxWord defaultValue;
  char16_t description[kTsFxDescriptionChars];
};
static_assert(sizeof(TsFxParamInfo) == 1052);
static_assert(offsetof(TsFxParamInfo, name) == 4);
static_assert(offsetof(TsFxParamInfo, units) == 260);
static_assert(offsetof(TsFxParamInfo, kind) == 516);
static_assert(offsetof(TsFxParamInfo, display) == 520);
static_assert(offsetof(TsFxParamInfo, minimum) == 524);
static_assert(offsetof(TsFxParamInfo, maximum) == 528);
static_assert(offsetof(TsFxParamInfo, step) == 532);
static_assert(offsetof(TsFxParamInfo, defaultValue) == 536);
static_assert(offsetof(TsFxParamInfo, description) == 540);

// Type of a parameter value (TsFxValue::type). The host reads 1 as a boolean (low byte), 2 as a
// float and every other type (0 for triggers, 4 for list items) as an int32.
enum TsFxValueType : int32_t {
  kTsFxValueTrigger = 0,
  kTsFxValueBool = 1,
  kTsFxValueFloat = 2,
  kTsFxValueListItem = 4,
};

struct TsFxValue {
  int32_t type;  // TsFxValueType
  TsFxWord value;
};
static_assert(sizeof(TsFxValue) == 8);
static_assert(offsetof(TsFxValue, value) == 4);

// The host master handed to every processor. The base class answers 0 to every query and does
// nothing on freeze; the host derives its slot masters from it.
class TsFxRTMaster {
 public:
  virtual ~TsFxRTMaster() = default;
  // Tempo in beats per minute; 0 without a tempo source.
  virtual float GetTempo() { return 0.0f; }
  // 4 in a part's insert slot, 0 in a master slot.
  virtual int32_t GetModulationCount() { return 0; }
  // Current value of modulation input 0 to 3; 0 for any other input or without inputs.
  virtual float GetModulation(int32_t input) {
    (void)input;
    return 0.0f;
  }
  // Called by the host only: from now on GetModulation repeats the values it last returned.
  virtual void FreezeModulation() {}
};

// The data object of one effect instance: its parameters, their descriptions and the state chunk.
// Used on the user-interface thread. The defaults do nothing and write nothing, except that
// GetModDestCount reports 0 destinations and GetModDestName an empty name.
class TsFxData {
 public:
  virtual ~TsFxData() = default;
  virtual void GetInfo(TsFxInfo* info) { (void)info; }
  virtual void GetParamCount(int32_t* count) { (void)count; }
  // Allocates a copy of the whole parameter block, stores its address and returns its size in
  // bytes; null and 0 when the allocation fails. Give the copy back through FreeChunk.
  virtual int32_t GetChunk(void** block) {
    (void)block;
    return 0;
  }
  virtual void FreeChunk(void* block) { (void)block; }
  // Copies a block over the parameter block when the size matches exactly; ignores any other size.
  virtual void SetChunk(const void* block, int32_t size) {
    (void)block;
    (void)size;
  }
  // Always writes info->index; every other field only for a valid index.
  virtual void GetParamInfo(int32_t index, TsFxParamInfo* info) {
    (void)index;
    (void)info;
  }
  virtual void GetListCount(int32_t index, int32_t* count) {
    (void)index;
    (void)count;
  }
  // name holds kTsFxNameChars code units.
  virtual void GetListItemName(int32_t index, int32_t item, char16_t* name) {
    (void)index;
    (void)item;
    (void)name;
  }
  virtual void GetParamValue(int32_t index, TsFxValue* value) {
    (void)index;
    (void)value;
  }
  // Stores the 32 value bits unchecked; processors clamp when they apply them.
  virtual void SetParamValue(int32_t index, TsFxValue value) {
    (void)index;
    (void)value;
  }
  virtual void GetModDestCount(int32_t* count) {
    if (count != nullptr) *count = 0;
  }
  // name holds kTsFxNameChars code units.
  virtual void GetModDestName(int32_t index, char16_t* name) {
    (void)index;
    if (name != nullptr) name[0] = u'\0';
  }
};

// The real-time processor of one effect instance. Process runs on the audio thread and neither
// allocates nor blocks. The processor does not own its data object or its master.
class TsFxRT {
 public:
  // Stores the first four arguments; the effect writes the status.
  TsFxRT(TsFxData* data, TsFxRTMaster* master, int32_t sampleRate, int32_t blockSize, int* status)
      : master(master), data(data), sampleRate(sampleRate), blockSize(blockSize) {
    (void)status;
  }
  TsFxRT(const TsFxRT&) = delete;
  TsFxRT& operator=(const TsFxRT&) = delete;

  virtual ~TsFxRT() = default;
  // Processes blockSize interleaved stereo frames (left, right) in place.
  virtual void Process(float* frames) { (void)frames; }
  // Parameter index was changed in the data object.
  virtual void ParameterChanged(int32_t index) { (void)index; }
  // Clears the signal state (delay lines, filter memories, followers); parameters stay.
  virtual void Reset() {}
  virtual int32_t ReservedConstant() { return 2000; }
  virtual int32_t ReservedQuery(int32_t a, int32_t b, int32_t c) {
    (void)a;
    (void)b;
    (void)c;
    return 0;
  }

  TsFxRTMaster* master;
  TsFxData* data;
  int32_t sampleRate;
  int32_t blockSize;
};

// The two exports of every effect library, found by these plain names.
using TsFxDataFactoryFn = TsFxData* (*)();
using TsFxRTFactoryFn = TsFxRT* (*)(TsFxData* data, TsFxRTMaster* master, int32_t sampleRate,
                                     int32_t blockSize, int* status);

extern "C" {
// A new data object holding the effect's default block; null when memory runs out.
TSFX_EXPORT TsFxData* DataFactory();
// A new processor for a data object made by the same library's DataFactory; null when memory for
// the processor itself runs out (status then unwritten). Status 1: ready, with every parameter
// applied; 0: a buffer is missing and Process passes the signal through.
TSFX_EXPORT TsFxRT* RTFactory(TsFxData* data, TsFxRTMaster* master, int32_t sampleRate,
                              int32_t blockSize, int* status);
}

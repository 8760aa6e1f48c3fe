#pragma once
// The effect framework: an effect is a constant description (TsFxEffectSpec: identity, default
// block, parameter table, modulation destinations), a data class that holds its parameter block
// (TsFxTableData) and a processor class derived from TsFxProcessor.
//
// Threads. The data object runs on the user-interface thread. The processor is constructed on the
// effect loader thread and runs Process on the audio thread. ParameterChanged and Reset may come
// from the user-interface thread while Process runs: they only set flags, and Process applies the
// noted changes at the start of its next block, on the audio thread, before any frame is rendered.
// Every parameter field is read and written as one relaxed 32-bit atomic, so Process never sees a
// torn value; the release/acquire pair on the change flags makes the new field visible.

#include <atomic>
#include <cstdint>
#include <new>
#include <span>

#include "effects/base/TsFxParams.h"
#include "effects/include/TsFx.h"

inline constexpr int kTsFxMaxBlockFields = 32;  // reserved lead included
inline constexpr int kTsFxMaxParams = 64;       // parameters a processor can note as changed

// The GUID of its textual form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", in memory layout.
constexpr TsFxGuid TsFxGuidFromText(const char (&text)[39]) {
  auto hex = [&text](int at, int digits) {
    uint32_t v = 0;
    for (int i = at; i < at + digits; ++i) {
      const char c = text[i];
      v = v * 16 + static_cast<uint32_t>(c >= '0' && c <= '9'   ? c - '0'
                                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                                : c - 'A' + 10);
    }
    return v;
  };
  TsFxGuid g{hex(1, 8), static_cast<uint16_t>(hex(10, 4)), static_cast<uint16_t>(hex(15, 4)), {}};
  const int at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<uint8_t>(hex(at[i], 2));
  return g;
}

// One row of an effect's parameter table. minimum, maximum, step and defaultValue are reported as
// floats for display 2 and as int32 for every other display.
struct TsFxParamSpec {
  const char16_t* name;
  const char16_t* units;
  int32_t kind;      // TsFxParamKind
  int32_t display;   // TsFxParamDisplay
  float minimum;
  float maximum;
  float step;
  float defaultValue;
  const char16_t* description;
  int32_t field;      // the parameter's field in the block (field 0 is the reserved lead)
  int32_t valueType;  // TsFxValueType reported by GetParamValue
  std::span<const char16_t* const> items = {};  // names of a list parameter
};

// Everything constant about one effect.
struct TsFxEffectSpec {
  const char16_t* name;
  TsFxGuid guid;
  int32_t hasKnobParam;
  int32_t knobParamIndex;
  std::span<const TsFxWord> block;  // the default block, reserved lead first
  std::span<const TsFxParamSpec> params;
  std::span<const char16_t* const> modDests;
};

// Copies zero-terminated UTF-16 text into a buffer of `capacity` code units, always terminating.
void TsFxCopyText(char16_t* out, const char16_t* text, int capacity);

// The data object of a table-described effect: its parameter block and the interface operations.
class TsFxTableData : public TsFxData {
 public:
  explicit TsFxTableData(const TsFxEffectSpec& desc);

  void GetInfo(TsFxInfo* info) override;
  void GetParamCount(int32_t* count) override;
  int32_t GetChunk(void** block) override;
  void FreeChunk(void* block) override;
  void SetChunk(const void* block, int32_t size) override;
  void GetParamInfo(int32_t index, TsFxParamInfo* info) override;
  void GetListCount(int32_t index, int32_t* count) override;
  void GetListItemName(int32_t index, int32_t item, char16_t* name) override;
  void GetParamValue(int32_t index, TsFxValue* value) override;
  void SetParamValue(int32_t index, TsFxValue value) override;
  void GetModDestCount(int32_t* count) override;
  void GetModDestName(int32_t index, char16_t* name) override;

  const TsFxEffectSpec& Description() const { return spec_; }
  int32_t ParamCount() const { return static_cast<int32_t>(spec_.params.size()); }
  int32_t BlockBytes() const { return fieldCount_ * 4; }
  // The field of a parameter, read atomically (any thread); 0 for an index outside the table.
  TsFxWord LoadParam(int32_t index) const;
  TsFxWord LoadField(int32_t field) const;
  void StoreField(int32_t field, TsFxWord word);

 private:
  const TsFxEffectSpec& spec_;
  int32_t fieldCount_;
  alignas(8) uint32_t block_[kTsFxMaxBlockFields] = {};
};

// Base of every effect processor: the framework members, the hand-over of parameter changes to the
// audio thread, and the standard wet/dry mix and anti-denormal offset.
class TsFxProcessor : public TsFxRT {
 public:
  TsFxProcessor(TsFxData* data, TsFxRTMaster* master, int32_t sampleRate, int32_t blockSize,
                int* status);

  // Applies noted changes, then renders unless the processor is not ready or has no frames.
  void Process(float* frames) final;
  // Notes the change; it is applied at the start of the next Process.
  void ParameterChanged(int32_t index) final;
  // Notes the request; the signal state is cleared at the start of the next Process.
  void Reset() final;

  bool Ready() const { return ready_; }

 protected:
  // Effect hooks. Called on the audio thread at the start of a block, and for every parameter
  // once from Start during construction.
  virtual void ApplyParameter(int32_t index) = 0;
  // Processes `frameCount` interleaved stereo frames in place.
  virtual void Render(float* frames, int32_t frameCount) = 0;
  // Clears delay lines, filter memories and followers.
  virtual void ClearState() {}

  // Ends the effect's constructor: writes the status (1 when `ready`, there is a data object and
  // a positive sample rate, else 0) and, when ready, applies every parameter once.
  void Start(bool ready, int* status);

  float ParamFloat(int32_t index) const { return table_ ? table_->LoadParam(index).AsFloat() : 0.0f; }
  int32_t ParamInt(int32_t index) const { return table_ ? table_->LoadParam(index).AsInt() : 0; }

  // The linear wet/dry mix: mix = clamp(percent, 0, 100) x 0.01, wet = mix, dry = 1 - mix.
  void SetLinearMix(float percent);
  // The offset subtracted from both input samples of this frame; its sign alternates per frame.
  float NextDenormalOffset() {
    const float d = denormalOffset;
    denormalOffset = -d;
    return d;
  }

  float mix = 0.0f;
  float wetGain = 0.0f;
  float dryGain = 1.0f;
  float denormalOffset = 3.7252902984619140625e-9f;  // 2^-28

 private:
  TsFxTableData* table_;
  int32_t paramCount_ = 0;
  bool ready_ = false;
  std::atomic<uint64_t> pending_{0};
  std::atomic<bool> resetPending_{false};
};

// The two exports of an effect library whose data class is DataClass (default-constructible) and
// whose processor is RTClass (constructed from the RTFactory arguments).
#define TSFX_EFFECT_EXPORTS(DataClass, RTClass)                                               \
  extern "C" TSFX_EXPORT TsFxData* DataFactory() { return new (std::nothrow) DataClass(); }  \
  extern "C" TSFX_EXPORT TsFxRT* RTFactory(TsFxData* data, TsFxRTMaster* master,              \
                                           int32_t sampleRate, int32_t blockSize, int* status) { \
    return new (std::nothrow) RTClass(data, master, sampleRate, blockSize, status);           \
  }

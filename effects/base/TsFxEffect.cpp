// The effect framework. TsFxTableData runs on the user-interface thread; TsFxProcessor::Process
// on the audio thread (see TsFxEffect.h for the hand-over of parameter changes).
#include "effects/base/TsFxEffect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Keeps an effect's parameters as 32-bit words in one block and carries edits of them to the
// running processor. Table calls turn a parameter index into a block field; StoreField writes the
// word and LoadParam reads it back for the processor. Storing alone changes no sound:
// ParameterChanged must follow the store, since it sets the bit that makes Process call
// ApplyParameter. Start has to succeed first, because until then Process returns at once and
// changes are ignored. Text passes through one bounded copy that turns null into an empty string.
void TsFxCopyText(char16_t* out, const char16_t* text, int capacity) {
  if (out == nullptr || capacity <= 0) return;
  int i = 0;
  if (text != nullptr) {
    for (; i < capacity - 1 && text[i] != u'\0'; ++i) out[i] = text[i];
  }
  out[i] = u'\0';
}

// ---- data object

TsFxTableData::TsFxTableData(const TsFxEffectSpec& desc)
    : spec_(desc),
      fieldCount_(static_cast<int32_t>(std::min<std::size_t>(desc.block.size(), kTsFxMaxBlockFields))) {
  // Default words past kTsFxMaxBlockFields are dropped. The description is held by reference, so
  // it must outlive this object.
  for (int32_t i = 0; i < fieldCount_; ++i) block_[i] = desc.block[i].bits;
}

TsFxWord TsFxTableData::LoadField(int32_t field) const {
  if (field < 0 || field >= fieldCount_) return TsFxWord{0};
  // The block is only ever written through StoreField; a const atomic view reads it.
  auto& word = const_cast<uint32_t&>(block_[field]);
  return TsFxWord{std::atomic_ref<uint32_t>(word).load(std::memory_order_relaxed)};
}

void TsFxTableData::StoreField(int32_t field, TsFxWord value) {
  if (field < 0 || field >= fieldCount_) return;
  std::atomic_ref<uint32_t>(block_[field]).store(value.bits, std::memory_order_relaxed);
}

TsFxWord TsFxTableData::LoadParam(int32_t index) const {
  if (index < 0 || index >= ParamCount()) return TsFxWord{0};
  // Index and field differ because field 0 is the reserved lead: in the chorus, parameter 5 lives
  // in field 6. LoadField checks the field again, so a row pointing outside the block reads as 0.
  return LoadField(spec_.params[index].field);
}

void TsFxTableData::GetInfo(TsFxInfo* info) {
  if (info == nullptr) return;
  std::memset(info->name, 0, sizeof info->name);
  TsFxCopyText(info->name, spec_.name, kTsFxNameChars);
  info->guid = spec_.guid;
  info->hasKnobParam = spec_.hasKnobParam;
  info->knobParamIndex = spec_.knobParamIndex;
}

void TsFxTableData::GetParamCount(int32_t* count) {
  if (count != nullptr) *count = ParamCount();
}

int32_t TsFxTableData::GetChunk(void** block) {
  if (block == nullptr) return 0;
  const int32_t bytes = BlockBytes();
  // The caller owns this copy and returns it through FreeChunk, whose free matches this malloc.
  // Seven fields give 28 bytes.
  auto* copy = static_cast<uint32_t*>(std::malloc(static_cast<std::size_t>(bytes)));
  *block = copy;
  if (copy == nullptr) return 0;
  for (int32_t i = 0; i < fieldCount_; ++i) copy[i] = block_[i];
  return bytes;
}

void TsFxTableData::FreeChunk(void* block) { std::free(block); }

void TsFxTableData::SetChunk(const void* block, int32_t size) {
  // Any other size rejects the chunk whole, so the block is never partly loaded.
  if (block == nullptr || size != BlockBytes()) return;
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (int32_t i = 0; i < fieldCount_; ++i) {
    uint32_t word;
    // The caller's pointer need not be aligned for 32-bit reads, so each word is copied bytewise.
    std::memcpy(&word, bytes + 4 * i, 4);
    StoreField(i, TsFxWord{word});
  }
}

void TsFxTableData::GetParamInfo(int32_t index, TsFxParamInfo* info) {
  if (info == nullptr) return;
  info->index = index;
  // An index outside the table gets only its index echoed; the other members keep what the caller
  // had in them.
  if (index < 0 || index >= ParamCount()) return;
  const TsFxParamSpec& p = spec_.params[index];
  std::memset(info->name, 0, sizeof info->name);
  std::memset(info->units, 0, sizeof info->units);
  std::memset(info->description, 0, sizeof info->description);
  TsFxCopyText(info->name, p.name, kTsFxNameChars);
  TsFxCopyText(info->units, p.units, kTsFxNameChars);
  TsFxCopyText(info->description, p.description, kTsFxDescriptionChars);
  info->kind = p.kind;
  info->display = p.display;
  // The integer form truncates toward zero, so a fractional step such as 0.5 would be reported as
  // 0.
  const auto word = [&p](float v) {
    return p.display == kTsFxDisplayFloatSlider ? TsFxWord::Float(v)
                                                : TsFxWord::Int(static_cast<int32_t>(v));
  };
  info->minimum = word(p.minimum);
  info->maximum = word(p.maximum);
  info->step = word(p.step);
  info->defaultValue = word(p.defaultValue);
}

void TsFxTableData::GetListCount(int32_t index, int32_t* count) {
  if (count == nullptr) return;
  *count = (index >= 0 && index < ParamCount())
               ? static_cast<int32_t>(spec_.params[index].items.size())
               : 0;
}

void TsFxTableData::GetListItemName(int32_t index, int32_t item, char16_t* name) {
  if (name == nullptr) return;
  const char16_t* text = nullptr;
  if (index >= 0 && index < ParamCount()) {
    const auto items = spec_.params[index].items;
    if (item >= 0 && item < static_cast<int32_t>(items.size())) text = items[item];
  }
  TsFxCopyText(name, text, kTsFxNameChars);
}

void TsFxTableData::GetParamValue(int32_t index, TsFxValue* value) {
  if (value == nullptr || index < 0 || index >= ParamCount()) return;
  value->type = spec_.params[index].valueType;
  value->value = LoadParam(index);
}

void TsFxTableData::SetParamValue(int32_t index, TsFxValue value) {
  if (index < 0 || index >= ParamCount()) return;
  // The word is stored as given, without a range check; limits are applied when a processor takes
  // the value on.
  StoreField(spec_.params[index].field, value.value);
}

void TsFxTableData::GetModDestCount(int32_t* count) {
  if (count != nullptr) *count = static_cast<int32_t>(spec_.modDests.size());
}

void TsFxTableData::GetModDestName(int32_t index, char16_t* name) {
  const bool valid = index >= 0 && index < static_cast<int32_t>(spec_.modDests.size());
  TsFxCopyText(name, valid ? spec_.modDests[index] : nullptr, kTsFxNameChars);
}

// ---- processor

TsFxProcessor::TsFxProcessor(TsFxData* data, TsFxRTMaster* master, int32_t sampleRate,
                             int32_t blockSize, int* status)
    : TsFxRT(data, master, sampleRate, blockSize, status),
      table_(static_cast<TsFxTableData*>(data)) {}

// Must be called from the most derived constructor, after its members are set up: it calls the
// virtual ApplyParameter, which is still pure while this base is being constructed.
void TsFxProcessor::Start(bool ready, int* status) {
  ready_ = ready && table_ != nullptr && sampleRate > 0;
  if (status != nullptr) *status = ready_ ? 1 : 0;
  if (!ready_) return;
  // One bit per parameter in a 64-bit mask sets this cap, and it keeps the shift in
  // ParameterChanged in range.
  paramCount_ = std::min(table_->ParamCount(), kTsFxMaxParams);
  for (int32_t i = 0; i < paramCount_; ++i) ApplyParameter(i);
}

void TsFxProcessor::ParameterChanged(int32_t index) {
  if (index < 0 || index >= paramCount_) return;
  // Repeated changes before the next block merge into one bit, and the latest stored value is the
  // one applied.
  pending_.fetch_or(uint64_t{1} << index, std::memory_order_release);
}

void TsFxProcessor::Reset() { resetPending_.store(true, std::memory_order_release); }

void TsFxProcessor::Process(float* frames) {
  if (!ready_) return;
  // The plain load spares most blocks the costlier exchange. A request that arrives just after it
  // waits for the next block.
  if (resetPending_.load(std::memory_order_relaxed) &&
      resetPending_.exchange(false, std::memory_order_acquire)) {
    ClearState();
  }
  if (pending_.load(std::memory_order_relaxed) != 0) {
    // Takes all noted bits in one step, so a change arriving during the loop sets its bit anew for
    // the next block.
    uint64_t changed = pending_.exchange(0, std::memory_order_acquire);
    while (changed != 0) {
      const int index = __builtin_ctzll(changed);
      // Clears the lowest set bit: for parameters 1 and 3 the mask goes 1010, 1000, 0 in binary.
      // The loop test keeps zero away from the bit count, which is undefined for it.
      changed &= changed - 1;
      ApplyParameter(index);
    }
  }
  // Checked after the changes are applied, so a call without frames still brings the parameters up
  // to date.
  if (frames == nullptr || blockSize <= 0) return;
  Render(frames, blockSize);
}

void TsFxProcessor::SetLinearMix(float percent) {
  mix = TsFxClamp(percent, 0.0f, 100.0f) * 0.01f;
  wetGain = mix;
  dryGain = 1.0f - mix;
}

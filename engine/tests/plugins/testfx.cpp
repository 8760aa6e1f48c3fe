// Small effect libraries for the effect hosting tests, one per TESTFX_KIND:
//   0 "Test Invert": multiplies the signal by -1 (by the gain parameter's negative);
//   1 exports only DataFactory;
//   2 its processor reports status 0;
//   3 its data factory returns null.
// Every processor notes the thread that deleted it last (TestFxDeleteThread).
#include <pthread.h>

#include <atomic>
#include <cstring>

#include "effects/include/TsFx.h"

namespace {

// The kind is added to the third field, so each library has a GUID of its own: kind 2 gives
// 0x4002.
constexpr TsFxGuid kGuid = {0x7E57F0C5, 0x0001, 0x4000 + TESTFX_KIND, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};

std::atomic<unsigned long> gDeleteThread{0};
std::atomic<int> gMade{0};

class Data : public TsFxData {
 public:
  void GetInfo(TsFxInfo* info) override {
    std::memset(info, 0, sizeof *info);
    const char16_t name[] = u"Test Invert";
    // sizeof name takes in the ending zero: 12 units of 2 bytes, 24 bytes.
    std::memcpy(info->name, name, sizeof name);
    info->guid = kGuid;
  }
  // The block is a new one-float array that the caller must hand back to FreeChunk, whose delete[]
  // matches this new[].
  int32_t GetChunk(void** block) override {
    auto* copy = new float[1];
    copy[0] = gain;
    *block = copy;
    return sizeof(float);
  }
  void FreeChunk(void* block) override { delete[] static_cast<float*>(block); }
  // A chunk of any size but 4 bytes is ignored and the gain stays as it was.
  void SetChunk(const void* block, int32_t size) override {
    if (size == sizeof(float)) std::memcpy(&gain, block, sizeof gain);
  }
  void GetParamValue(int32_t index, TsFxValue* value) override {
    if (index == 0) *value = TsFxValue{kTsFxValueFloat, TsFxWord::Float(gain)};
  }
  void SetParamValue(int32_t index, TsFxValue value) override {
    if (index == 0) gain = value.value.AsFloat();
  }
  float gain = 1.0f;
};

class Processor : public TsFxRT {
 public:
  Processor(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status)
      : TsFxRT(data, master, rate, block, status) {
    gain_ = static_cast<Data*>(data)->gain;
    gMade.fetch_add(1);
    // Set after the base constructor has had the same pointer, so this value stands; status may be
    // null.
    if (status) *status = TESTFX_KIND == 2 ? 0 : 1;
  }
  ~Processor() override { gDeleteThread.store(static_cast<unsigned long>(pthread_self())); }
  void Process(float* frames) override {
    // A block is blockSize frames of two floats each; with gain 0.5 a sample of 0.8 becomes -0.4.
    for (int32_t i = 0; i < 2 * blockSize; ++i) frames[i] *= -gain_;
  }
  // Process uses the processor's own copy, so a gain set through SetParamValue or SetChunk is not
  // heard until this call with index 0.
  void ParameterChanged(int32_t index) override {
    if (index == 0) gain_ = static_cast<Data*>(data)->gain;
  }

 private:
  float gain_;
};

}  // namespace

extern "C" {

TSFX_EXPORT TsFxData* DataFactory() { return TESTFX_KIND == 3 ? nullptr : new Data(); }

#if TESTFX_KIND != 1
TSFX_EXPORT TsFxRT* RTFactory(TsFxData* data, TsFxRTMaster* master, int32_t rate, int32_t block, int* status) {
  return new Processor(data, master, rate, block, status);
}
#endif

TSFX_EXPORT unsigned long TestFxDeleteThread() { return gDeleteThread.load(); }
TSFX_EXPORT int TestFxMade() { return gMade.load(); }
}

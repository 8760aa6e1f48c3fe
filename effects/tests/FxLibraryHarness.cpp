/*
 * Loads effect libraries, builds their data and processor objects, and feeds signals through them
 * for the tests. A test gets the two factories from FxLoad, creates a data object and then a
 * processor with them, and passes interleaved stereo through FxRun. The remaining helpers convert
 * between mono and stereo and measure the result. The case table and the library cache are
 * function-local statics shared by the whole process.
 */
#include "effects/tests/FxLibraryHarness.h"

#include <dlfcn.h>

#include <cmath>
#include <map>

std::vector<FxCase>& FxCases() {
  // Built on first use, so registrars in other files can add rows during static initialization in
  // whatever order they run.
  static std::vector<FxCase> cases;
  return cases;
}

std::string FxLibraryPath(const std::string& name) {
  return std::string(CALDER_FX_DIR) + "/lib" + name + ".so";
}

const FxLibrary* FxLoad(const std::string& name) {
  // Map nodes do not move, so returned pointers stay valid as more libraries are added. Failures
  // are not cached, and a later call tries again.
  static std::map<std::string, FxLibrary> loaded;
  auto found = loaded.find(name);
  if (found != loaded.end()) return &found->second;
  FxLibrary lib;
  lib.path = FxLibraryPath(name);
  // RTLD_NOW makes unresolved functions fail here and not in the middle of a test; RTLD_LOCAL
  // keeps the equally named exports of the libraries apart.
  void* handle = dlopen(lib.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ADD_FAILURE() << "cannot load " << lib.path << ": " << dlerror();
    return nullptr;
  }
  lib.dataFactory = reinterpret_cast<TsFxDataFactoryFn>(dlsym(handle, "DataFactory"));
  lib.rtFactory = reinterpret_cast<TsFxRTFactoryFn>(dlsym(handle, "RTFactory"));
  if (lib.dataFactory == nullptr || lib.rtFactory == nullptr) {
    ADD_FAILURE() << lib.path << " lacks DataFactory or RTFactory";
    return nullptr;
  }
  return &loaded.emplace(name, lib).first->second;
}

FxDataPtr FxMakeData(const FxLibrary& lib, const std::vector<std::pair<int32_t, float>>& params) {
  FxDataPtr data(lib.dataFactory());
  if (!data) return data;
  for (const auto& [index, value] : params) {
    TsFxValue v{};
    // Read first to learn the parameter's type. For non-float types the value is truncated, so 2.9
    // is set as 2.
    data->GetParamValue(index, &v);
    v.value = v.type == kTsFxValueFloat ? TsFxWord::Float(value)
                                        : TsFxWord::Int(static_cast<int32_t>(value));
    data->SetParamValue(index, v);
  }
  return data;
}

FxRTPtr FxMakeRT(const FxLibrary& lib, TsFxData* data, TsFxRTMaster* master, int32_t sampleRate,
                 int32_t blockSize, int* status) {
  int unused = -1;
  return FxRTPtr(lib.rtFactory(data, master, sampleRate, blockSize, status ? status : &unused));
}

std::vector<float> FxRun(TsFxRT& rt, int32_t blockSize, std::vector<float> frames) {
  const std::size_t frameCount = frames.size() / 2;
  std::vector<float> block(static_cast<std::size_t>(blockSize) * 2);
  for (std::size_t at = 0; at < frameCount; at += static_cast<std::size_t>(blockSize)) {
    // With 1000 frames and blocks of 441, the passes carry 441, 441 and 118 frames; the last is
    // padded with 323 silent ones, which are not copied back.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(blockSize), frameCount - at);
    std::fill(block.begin(), block.end(), 0.0f);
    std::copy(frames.begin() + 2 * at, frames.begin() + 2 * (at + n), block.begin());
    rt.Process(block.data());
    std::copy(block.begin(), block.begin() + 2 * n, frames.begin() + 2 * at);
  }
  return frames;
}

std::vector<float> FxStereo(const std::vector<float>& mono) {
  std::vector<float> out(mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) out[2 * i] = out[2 * i + 1] = mono[i];
  return out;
}

std::vector<float> FxChannel(const std::vector<float>& frames, int channel) {
  std::vector<float> out(frames.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = frames[2 * i + channel];
  return out;
}

double FxMagnitudeAt(const std::vector<float>& x, double hz, double sampleRate) {
  // Goertzel recursion, then the phase-independent magnitude.
  const double w = 2.0 * M_PI * hz / sampleRate;
  const double k = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (float v : x) {
    const double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Not divided by the length: {1, 1} at 0 Hz ends with s1 = 3 and s2 = 1, giving 2, the plain
  // sum.
  const double re = s1 - s2 * std::cos(w);
  const double im = s2 * std::sin(w);
  return std::hypot(re, im);
}

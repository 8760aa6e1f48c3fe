#pragma once
// Shared helpers of the DSP checks of the reverbs, amplifiers, modulation effects and delays:
// a processor made from a parameter list, impulse and ramp inputs, and reading delays back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/tests/FxLibraryHarness.h"

struct Fx2Effect {
  FxDataPtr data;
  FxTestMaster master;
  FxRTPtr rt;
  int32_t rate = 44100;
  int32_t block = 441;

  // Runs mono `input` on both channels (or `stereo` as given) through the processor.
  std::vector<float> Run(const std::vector<float>& stereo) { return FxRun(*rt, block, stereo); }
  std::vector<float> RunMono(const std::vector<float>& mono) { return Run(FxStereo(mono)); }
  // Sets a parameter as the host does: in the data object, then ParameterChanged.
  void Set(int32_t index, float value) {
    TsFxValue v{};
    data->GetParamValue(index, &v);
    v.value = v.type == kTsFxValueFloat ? TsFxWord::Float(value)
                                        : TsFxWord::Int(static_cast<int32_t>(value));
    data->SetParamValue(index, v);
    rt->ParameterChanged(index);
  }
};

// A processor of `library` with the parameters set before it is made (the tempo set first too).
inline std::unique_ptr<Fx2Effect> Fx2Make(const char* library,
                                          const std::vector<std::pair<int32_t, float>>& params,
                                          int32_t rate = 44100, int32_t block = 441,
                                          float tempo = 120.0f) {
  const FxLibrary* lib = FxLoad(library);
  if (lib == nullptr) return nullptr;
  auto fx = std::make_unique<Fx2Effect>();
  fx->rate = rate;
  fx->block = block;
  fx->master.tempo = tempo;
  fx->data = FxMakeData(*lib, params);
  int status = -1;
  fx->rt = FxMakeRT(*lib, fx->data.get(), &fx->master, rate, block, &status);
  if (!fx->rt || status != 1) return nullptr;
  return fx;
}

// `length` frames of silence with a unit impulse at `at`.
inline std::vector<float> Fx2Impulse(std::size_t length, std::size_t at, float height = 1.0f) {
  std::vector<float> x(length, 0.0f);
  x[at] = height;
  return x;
}

// The largest magnitude in [from, to).
inline float Fx2Peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float peak = 0.0f;
  for (std::size_t i = from; i < to && i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
  return peak;
}

// Indices in [from, to) whose magnitude exceeds `threshold`.
inline std::vector<std::size_t> Fx2Above(const std::vector<float>& x, float threshold,
                                         std::size_t from = 0, std::size_t to = SIZE_MAX) {
  std::vector<std::size_t> at;
  for (std::size_t i = from; i < to && i < x.size(); ++i) {
    if (std::fabs(x[i]) > threshold) at.push_back(i);
  }
  return at;
}

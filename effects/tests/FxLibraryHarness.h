#pragma once
// Test support for the effect libraries: loading a library as the host does (dlopen, the two
// exports), a master whose tempo and modulation inputs a test sets, and the table of expected
// facts of every library. Each group of libraries registers its rows from its own file:
//
//     static const FxCaseRegistrar kRegistered{{ FxCase{...}, FxCase{...} }};
//
// and the suite in fx_library_test.cpp runs every registered row.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "effects/include/TsFx.h"

// One expected parameter row. minimum, maximum, step and defaultValue are compared as floats for
// display 2 and as int32 for every other display.
struct FxParamRow {
  std::u16string name;
  std::u16string units;
  int32_t kind;
  int32_t display;
  float minimum;
  float maximum;
  float step;
  float defaultValue;
  std::u16string description;
  int32_t field;      // the parameter's field in the block (0 is the reserved lead)
  int32_t valueType;  // what GetParamValue reports
  std::vector<std::u16string> items = {};
};

struct FxCase {
  std::string library;  // lib<library>.so
  std::u16string name;
  std::string guid;     // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  int32_t hasKnobParam;
  int32_t knobParamIndex;
  std::vector<TsFxWord> block;  // the default block, reserved lead first
  std::vector<FxParamRow> params;
  std::vector<std::u16string> modDests;
  // Largest magnitude silent input may produce (noise generators and offsets are tiny).
  float silenceBound = 1.0f;
  // Reset followed by silence gives silence (within 1e-5).
  bool resetSilences = true;
};

// gtest prints a case by its library name.
inline void PrintTo(const FxCase& c, std::ostream* os) { *os << c.library; }

std::vector<FxCase>& FxCases();

struct FxCaseRegistrar {
  explicit FxCaseRegistrar(std::vector<FxCase> cases) {
    for (FxCase& c : cases) FxCases().push_back(std::move(c));
  }
};

inline TsFxWord FxF(float v) { return TsFxWord::Float(v); }
inline TsFxWord FxI(int32_t v) { return TsFxWord::Int(v); }

// A loaded effect library (loaded once per process, never unloaded, as in the host).
struct FxLibrary {
  std::string path;
  TsFxDataFactoryFn dataFactory = nullptr;
  TsFxRTFactoryFn rtFactory = nullptr;
};
// Null (with a gtest failure) when the library or an export is missing.
const FxLibrary* FxLoad(const std::string& name);
std::string FxLibraryPath(const std::string& name);

struct FxDataDeleter {
  void operator()(TsFxData* d) const { delete d; }
};
struct FxRTDeleter {
  void operator()(TsFxRT* r) const { delete r; }
};
using FxDataPtr = std::unique_ptr<TsFxData, FxDataDeleter>;
using FxRTPtr = std::unique_ptr<TsFxRT, FxRTDeleter>;

// A master with settable tempo and inputs; `inputCount` 0 behaves as a master slot.
class FxTestMaster : public TsFxRTMaster {
 public:
  float GetTempo() override { return tempo; }
  int32_t GetModulationCount() override { return inputCount; }
  float GetModulation(int32_t input) override {
    return (inputCount > 0 && input >= 0 && input < 4) ? inputs[input] : 0.0f;
  }
  float tempo = 120.0f;
  int32_t inputCount = 4;
  float inputs[4] = {};
};

// A data object of the library with some parameters set (as floats, or as int32 for parameters
// whose values are not floats).
FxDataPtr FxMakeData(const FxLibrary& lib, const std::vector<std::pair<int32_t, float>>& params = {});
FxRTPtr FxMakeRT(const FxLibrary& lib, TsFxData* data, TsFxRTMaster* master, int32_t sampleRate,
                 int32_t blockSize, int* status = nullptr);

// Runs interleaved stereo frames through the processor in blocks of its block size (the last
// partial block padded with silence) and returns the output.
std::vector<float> FxRun(TsFxRT& rt, int32_t blockSize, std::vector<float> frames);
// Stereo frames with the same signal on both channels.
std::vector<float> FxStereo(const std::vector<float>& mono);
std::vector<float> FxChannel(const std::vector<float>& frames, int channel);

// Magnitude of the discrete-time Fourier transform of x at frequency hz.
double FxMagnitudeAt(const std::vector<float>& x, double hz, double sampleRate);

#pragma once
// Shared by the effect hosting tests: folders of the test effect libraries (engine/tests/plugins) and
// a part voice that mixes a constant.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dsp/TesselBuffer.h"
#include "engine/TesselExecution.h"

namespace hosting {

// A fresh folder holding links to the test libraries of the given kinds (0 invert, 1 data factory
// only, 2 status 0, 3 no data object), plus `extra` files with the given names and text.
inline std::string TestEffectFolder(const std::string& name, const std::vector<int>& kinds,
                                    const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("calder-fx-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (int kind : kinds) {
    const std::string k = std::to_string(kind);
    fs::create_symlink(std::string(CALDER_TEST_FX_DIR) + "/kind" + k + "/libtestfx" + k + ".so",
                       dir / ("libtestfx" + k + ".so"));
  }
  for (const auto& [file, text] : extra) {
    FILE* f = std::fopen((dir / file).c_str(), "w");
    if (f) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
  }
  return dir.string();
}

// Adds `level` to every sample of the part buffer each block.
class ConstantVoice : public CTesselPartVoice {
 public:
  explicit ConstantVoice(float lvl) : level(lvl) {}
  TesselVoiceBlock RenderInto(const TesselPartMix& mix) override {
    for (int i = 0; i < mix.partBuffer->sampleCount; ++i) mix.partBuffer->data[i] += level;
    TesselVoiceBlock block;
    block.channels = 2;
    block.cost = 1.0;
    return block;
  }
  void Start(const CTesselVoiceStart&) override {}
  void Retrigger(int32_t, int32_t, float, int32_t) override {}
  void NoteEvent(int32_t, float) override {}
  void Release(float) override {}
  void FadeOut() override {}
  void ReleaseZones() override {}
  void ReturnZones() override {}
  float level;
};

// The first left sample of a bus.
inline float FirstLeft(const CTesselExecution& e, int bus) { return e.GetBusSamples(bus)[0]; }

}  // namespace hosting

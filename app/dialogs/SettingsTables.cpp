// Pure tables and rules; any thread.
#include "app/dialogs/SettingsTables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "app/dialogs/DialogsModule.h"

namespace {
// Label ids run in row order: row 0 has 2600 and row 130 has 2730.
constexpr uint32_t kFirstSourceLabel = 2600;
}  // namespace

const std::array<ControllerSource, 131>& ControllerSourceTable() {
  static const std::array<ControllerSource, 131> table = [] {
    std::array<ControllerSource, 131> t{};
    t[0] = {kFirstSourceLabel, kControllerSourceOff, true};
    t[1] = {kFirstSourceLabel + 1, kControllerSourcePitchWheel, false};
    t[2] = {kFirstSourceLabel + 2, kControllerSourcePressure, false};
    // Control change cc sits at row cc + 3, so a row index is not a controller number: cc 64 is
    // row 67 with label 2667. The switch flag covers 64 to 97, both included.
    for (int cc = 0; cc < 128; ++cc)
      t[static_cast<size_t>(cc) + 3] = {kFirstSourceLabel + 3 + static_cast<uint32_t>(cc), cc, cc >= 64 && cc <= 97};
    return t;
  }();
  return table;
}

std::u16string ControllerSourceText(const ControllerSource& source) {
  const std::u16string label = DialogsString(source.labelId);
  if (source.number >= kControllerSourceOff) return label;
  char digits[16];  // room for any int, so the optimiser sees no truncation
  std::snprintf(digits, sizeof digits, "%03d", source.number);
  return std::u16string(digits, digits + 3) + u" (" + label + u")";
}

const std::array<int, kControllerSlotCount>& DefaultControllerSources() {
  // These are `number` values, not row indexes. The last three slots list only flagged rows, and
  // 64, 65 and 66 all carry the flag.
  static const std::array<int, kControllerSlotCount> defaults = {
      21, 22, 23, 24, 25, 26, 27, 28, 70, 71, 72, 73, 91, 93, 82, 83,  // Ctrl A..P
      kControllerSourcePitchWheel, 1, kControllerSourcePressure, 4,      // Pitch, Mod, Pressure, Pedal
      64, 65, 66};                                                        // F'switch 1, 2, T'switch
  return defaults;
}

std::u16string SampleRateText(int rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%3.1f kHz", rate / 1000.0);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::vector<int> StandaloneBufferSizes(int rate, int optimal, int running) {
  static const int kCandidates[] = {12,  16,  24,  32,  48,  64,  88,  96,  128, 176, 192,  220,  240,
                                    256, 308, 336, 384, 440, 480, 512, 672, 768, 960, 1024, 1344, 1920};
  std::set<int> sizes(std::begin(kCandidates), std::end(kCandidates));
  if (optimal > 0) sizes.insert(optimal);
  // The integer division comes first: 44100 gives 44 x 10 = 440, so 440 stays and 480 drops out.
  // The optimal size has to pass the same limit.
  const int top = rate / 1000 * 10;
  std::vector<int> out;
  for (int size : sizes)
    if (size <= top) out.push_back(size);
  // Larger than every size kept above, so appending it keeps the ascending order and adds no
  // duplicate.
  if (running > top) out.push_back(running);
  return out;
}

std::u16string BufferSizeText(int size, int rate, bool optimal) {
  char text[64];
  std::snprintf(text, sizeof text, optimal ? "* %d (%0.1f msec)" : "%d (%0.1f msec)", size,
                rate > 0 ? size * 1000.0 / rate : 0.0);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

int PrerollFrames(double seconds, int rate) {
  // Half a second at 44100 is exactly the 22050 minimum; at 48000 it gives 24000.
  return std::max(AudioRanges::kMinimumPreloadFrames, static_cast<int>(std::lround(rate * seconds)));
}

// Zero is caught first because its logarithm is minus infinity. A gain of 2 gives 6.02, shown as
// 6; 0.5 gives -6.
int BoostFromGain(float gain) { return gain > 0 ? static_cast<int>(std::lround(20.0 * std::log10(gain))) : 0; }

bool EngineRestartNeeded(const AudioChoice& running, const AudioChoice& chosen) {
  if (chosen.driverType != running.driverType) return true;
  if (chosen.driverType == 1 && chosen.driverIndex != running.driverIndex) return true;
  if (chosen.sampleRate != running.sampleRate) return true;
  if (chosen.useOptimal != running.useOptimal) return true;
  // Both sides agree on useOptimal by now. While it is on, a different driverBuffer alone needs no
  // restart.
  return !chosen.useOptimal && chosen.driverBuffer != running.driverBuffer;
}

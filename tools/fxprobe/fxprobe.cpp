// fxprobe: a developer tool that loads one effect library with dlopen, as the host does, and
// prints what its data object reports; with --impulse or --sine it also runs a signal through a
// processor and writes the result as a stereo 32-bit float WAV file.
//
//   fxprobe LIB [--rate HZ] [--block FRAMES] [--seconds S] [--set INDEX=VALUE]...
//               [--impulse | --sine HZ] [--out FILE.wav]
// LIB is a path, or the name of an installed effect library ("libdelay.so" or "delay").
#include <dlfcn.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CalderPaths.h"
#include "effects/include/TsFx.h"
#include "platform/PlatformText.h"
#include "tools/common/FileSizeLimit.h"
#include "tools/common/FloatWav.h"

namespace {

// The name fields are fixed arrays, terminated unless full.
std::string Utf8(const char16_t* text, int capacity) {
  // A full field has no terminator, so the scan also stops at the capacity and never reads past
  // the array.
  int length = 0;
  while (length < capacity && text[length] != u'\0') ++length;
  return calder::platform::WideToUtf8(std::u16string_view(text, static_cast<size_t>(length)));
}

// Braces, four dashes and 32 hex digits make 38 characters, so the text and its terminator fit the
// 40-byte buffer.
std::string GuidText(const TsFxGuid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// A word does not say what it holds, so the parameter's display kind decides how it is read: a
// float slider as a float, every other kind as an integer. The minimum, maximum, step and default
// of one parameter therefore need that parameter's own display.
std::string WordText(TsFxWord w, int32_t display) {
  char text[32];
  if (display == kTsFxDisplayFloatSlider) {
    std::snprintf(text, sizeof text, "%g", static_cast<double>(w.AsFloat()));
  } else {
    std::snprintf(text, sizeof text, "%d", w.AsInt());
  }
  return text;
}

std::string ValueArgument(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Unlike WordText, this goes by the type stored in the value itself. For a bool only the low byte
// counts: bits 0x101 print "on", bits 0x100 print "off".
std::string ValueText(const TsFxValue& v) {
  char text[48];
  if (v.type == kTsFxValueFloat) {
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v.value.AsFloat()));
  } else if (v.type == kTsFxValueBool) {
    std::snprintf(text, sizeof text, "%s", (v.value.bits & 0xFF) != 0 ? "on" : "off");
  } else {
    std::snprintf(text, sizeof text, "%d", v.value.AsInt());
  }
  return text;
}

// A master with a fixed tempo and no modulation inputs, as in a master slot.
class ProbeMaster : public TsFxRTMaster {
 public:
  float GetTempo() override { return 120.0f; }
};

// The tool owns what the library's factories return. The code of those objects lives in the
// library, so it must still be loaded when the deleters run; main never closes it.
struct DataDeleter {
  void operator()(TsFxData* d) const { delete d; }
};
struct RTDeleter {
  void operator()(TsFxRT* r) const { delete r; }
};

constexpr const char* kUsage =
    "usage: fxprobe LIB [--rate HZ] [--block FRAMES] [--seconds S] [--set INDEX=VALUE]...\n"
    "               [--impulse | --sine HZ] [--out FILE.wav]\n"
    "       fxprobe --help | --version\n"
    "  LIB is a path to an effect library, or the name of one in the effect folders\n"
    "  (\"libdelay.so\" or \"delay\"): beside the program in ../" CALDER_EFFECTS_INSTALL_DIR ", in\n"
    "  " CALDER_INSTALL_PREFIX "/" CALDER_EFFECTS_INSTALL_DIR " and in the build tree's fx folder.\n"
    "  Prints the library's info record and parameters; --impulse or --sine also runs the signal\n"
    "  through a processor and writes it to --out (default fxprobe.wav, 32-bit float WAV).\n";

// Exit code 2 stands for a bad command line or --set value, 1 for a library or output file that
// failed, 0 for success.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "fxprobe: %s\n", message.c_str());
  return 2;
}

// Accepts the text only if strtod used all of it and the result is finite: "44100Hz", an empty
// text, "inf" and the overflowing "1e999" all fail. The value is overwritten even on failure, so
// callers must check the result first.
bool ParseNumber(const char* text, double& value) {
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == 0 && std::isfinite(value);
}

// A path as given when it names a file; otherwise the library of that name in the effect folders.
std::string FindLibrary(const std::string& name) {
  namespace fs = std::filesystem;
  // Passing an error code keeps is_regular_file from throwing on an unreadable folder; such a
  // folder just counts as no match.
  std::error_code error;
  // A name with a slash is returned without a check, so a wrong path is reported later by dlopen.
  if (name.find('/') != std::string::npos) return name;
  // A file here: dlopen would search the library path for a name without a slash.
  if (fs::is_regular_file(name, error)) return "./" + name;
  std::vector<std::string> folders;
  char self[4096];
  // readlink does not terminate its result, so the length comes from its return value. Two parent
  // steps lead from PREFIX/bin/fxprobe to PREFIX, where the effect folder is appended. If the call
  // fails, this folder is left out and the others are still searched.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) folders.push_back((fs::path(std::string(self, static_cast<size_t>(n))).parent_path().parent_path() /
                                CALDER_EFFECTS_INSTALL_DIR).string());
  folders.push_back((fs::path(CALDER_INSTALL_PREFIX) / CALDER_EFFECTS_INSTALL_DIR).string());
  folders.push_back(CALDER_EFFECTS_BUILD_DIR);
  // "delay" becomes "libdelay.so", while a name that already contains ".so", such as
  // "libdelay.so.1", is kept. The folders are tried in the order they were added and the first
  // match wins.
  const std::string file = name.find(".so") != std::string::npos ? name : "lib" + name + ".so";
  for (const std::string& folder : folders)
    if (fs::is_regular_file(fs::path(folder) / file, error)) return (fs::path(folder) / file).string();
  return {};
}

// Everything is read through the data object's own interface, so the values shown include the
// --set changes main made before. Output variables start at zero, so a call that leaves one
// untouched gives zeros or an empty list instead of leftovers from the previous round.
void PrintData(TsFxData& data) {
  TsFxInfo info{};
  data.GetInfo(&info);
  std::printf("name: %s\nguid: %s\nknob parameter: %s (index %d)\n",
              Utf8(info.name, kTsFxNameChars).c_str(), GuidText(info.guid).c_str(),
              info.hasKnobParam != 0 ? "yes" : "no", info.knobParamIndex);
  void* chunk = nullptr;
  const int32_t bytes = data.GetChunk(&chunk);
  std::printf("block: %d bytes:", bytes);
  // The block is shown as 4-byte floats whatever it really holds. Bytes that do not fill a float
  // are not shown: a 10-byte block prints the floats at 0 and 4. The copy through memcpy works for
  // any alignment.
  for (int32_t i = 0; chunk != nullptr && i + 4 <= bytes; i += 4) {
    float f;
    std::memcpy(&f, static_cast<const char*>(chunk) + i, 4);
    std::printf(" %g", static_cast<double>(f));
  }
  std::printf("\n");
  // The library handed out this memory, so it goes back through the library and not through the
  // tool's own free or delete.
  if (chunk != nullptr) data.FreeChunk(chunk);

  int32_t count = 0;
  data.GetParamCount(&count);
  std::printf("parameters: %d\n", count);
  for (int32_t i = 0; i < count; ++i) {
    TsFxParamInfo p{};
    data.GetParamInfo(i, &p);
    TsFxValue value{};
    data.GetParamValue(i, &value);
    // The range, step and default are formatted by the display kind, the current value by its own
    // type.
    std::printf("  %2d  %-20s %-6s kind %2d display %d  %s .. %s step %s default %s  value %s\n      %s\n",
                p.index, Utf8(p.name, kTsFxNameChars).c_str(), Utf8(p.units, kTsFxNameChars).c_str(),
                p.kind, p.display, WordText(p.minimum, p.display).c_str(),
                WordText(p.maximum, p.display).c_str(), WordText(p.step, p.display).c_str(),
                WordText(p.defaultValue, p.display).c_str(), ValueText(value).c_str(),
                Utf8(p.description, kTsFxDescriptionChars).c_str());
    int32_t items = 0;
    data.GetListCount(i, &items);
    for (int32_t k = 0; k < items; ++k) {
      char16_t name[kTsFxNameChars] = {};
      data.GetListItemName(i, k, name);
      std::printf("      item %d: %s\n", k, Utf8(name, kTsFxNameChars).c_str());
    }
  }
  int32_t dests = 0;
  data.GetModDestCount(&dests);
  std::printf("modulation destinations: %d\n", dests);
  for (int32_t i = 0; i < dests; ++i) {
    char16_t name[kTsFxNameChars] = {};
    data.GetModDestName(i, name);
    std::printf("  %d  %s\n", i, Utf8(name, kTsFxNameChars).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  calder::tools::FailWritesPastFileSizeLimit();
  if (argc < 2) return Usage();
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("fxprobe %s\n", CALDER_VERSION);
    return 0;
  }
  // The library must be the first argument, so an option in its place is refused here instead of
  // being looked up as a file name.
  if (argv[1][0] == '-') return Fail(std::string("the effect library comes first, not ") + argv[1] + "\n" + kUsage);
  const std::string path = FindLibrary(argv[1]);
  if (path.empty()) return Fail(std::string("no effect library ") + argv[1] + " here or in the effect folders (see --help)");
  int32_t rate = 44100;
  int32_t block = 441;
  double seconds = 2.0;
  double sineHz = 0.0;
  bool impulse = false;
  std::string out = "fxprobe.wav";
  bool outGiven = false;
  // The settings wait here because parameter counts and ranges are known only once the library is
  // loaded. They are applied in the order given, so for a repeated index the last one is set last.
  std::vector<std::pair<int32_t, double>> sets;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--impulse") {
      impulse = true;
      continue;
    }
    // Every option that gets past this test takes a value, which is why the next argument can be
    // consumed below without asking which option it is.
    if (arg != "--rate" && arg != "--block" && arg != "--seconds" && arg != "--sine" && arg != "--out" && arg != "--set")
      return Fail("unknown option " + arg + "\n" + kUsage);
    if (i + 1 >= argc) return Fail("missing value after " + arg);
    const std::string value = argv[++i];
    double number = 0.0;
    if (arg == "--out") {
      out = value;
      outGiven = true;
    } else if (arg == "--set") {
      const auto eq = value.find('=');
      // The index is parsed as a double, so the limit of 1e6 and the whole-number test come before
      // the cast to int32. "3=0.5" gives index 3 and value 0.5; "1.5=2" and "-1=2" are refused.
      double index = 0.0;
      if (eq == std::string::npos || !ParseNumber(value.substr(0, eq).c_str(), index) || index < 0 || index > 1e6 ||
          index != std::floor(index) || !ParseNumber(value.substr(eq + 1).c_str(), number))
        return Fail("--set needs INDEX=VALUE with a parameter index and a number, not '" + value + "'");
      sets.emplace_back(static_cast<int32_t>(index), number);
    } else if (!ParseNumber(value.c_str(), number)) {
      return Fail(arg + " needs a number, not '" + value + "'");
    } else if (arg == "--rate") {
      if (number < 8000 || number > 384000 || number != std::floor(number)) return Fail("--rate must be a whole 8000..384000");
      rate = static_cast<int32_t>(number);
    } else if (arg == "--block") {
      if (number < 1 || number > 65536 || number != std::floor(number)) return Fail("--block must be a whole 1..65536");
      block = static_cast<int32_t>(number);
    } else if (arg == "--seconds") {
      // The limit also bounds the frame count: 3600 s at the highest rate of 384000 Hz is
      // 1382400000 frames, which still fits the int passed to the WAV writer.
      if (!(number > 0.0) || number > 3600.0) return Fail("--seconds must be more than 0 and at most 3600");
      seconds = number;
    } else {
      if (!(number > 0.0) || number >= rate / 2.0) return Fail("--sine must be more than 0 Hz and below half the rate");
      sineHz = number;
    }
  }
  // A frequency of 0 means that no sine was asked for, since --sine itself accepts only values
  // above 0.
  if (impulse && sineHz > 0.0) return Fail("give one of --impulse and --sine");
  if (outGiven && !impulse && sineHz <= 0.0) return Fail("--out needs a signal: give --impulse or --sine HZ");

  // RTLD_NOW resolves the library's symbols at once, so an undefined function fails here with a
  // dlerror text and not in the middle of a run. RTLD_LOCAL keeps its symbols from serving
  // libraries loaded later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "fxprobe: cannot load %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  // Both exports are required even when only the data is printed.
  auto dataFactory = reinterpret_cast<TsFxDataFactoryFn>(dlsym(library, "DataFactory"));
  auto rtFactory = reinterpret_cast<TsFxRTFactoryFn>(dlsym(library, "RTFactory"));
  if (dataFactory == nullptr || rtFactory == nullptr) {
    std::fprintf(stderr, "fxprobe: %s does not export DataFactory and RTFactory\n", path.c_str());
    return 1;
  }
  // Declared before the master and the processor, so it is destroyed after them; the processor is
  // created with pointers to both.
  std::unique_ptr<TsFxData, DataDeleter> data(dataFactory());
  if (!data) {
    std::fprintf(stderr, "fxprobe: DataFactory returned no data object\n");
    return 1;
  }
  int32_t parameterCount = 0;
  data->GetParamCount(&parameterCount);
  for (const auto& [index, value] : sets) {
    if (index >= parameterCount)
      return Fail("--set " + std::to_string(index) + ": the library has " + std::to_string(parameterCount) +
                  " parameters (0.." + std::to_string(parameterCount - 1) + ")");
    // The current value is read first to learn its type; only the number is replaced and the type
    // goes back unchanged.
    TsFxValue v{};
    data->GetParamValue(index, &v);
    // A value outside the parameter's range is refused, not handed to the library (a float
    // beyond the range of int32 would not even convert).
    TsFxParamInfo info{};
    data->GetParamInfo(index, &info);
    const bool floatRange = info.display == kTsFxDisplayFloatSlider;
    const double low = floatRange ? info.minimum.AsFloat() : info.minimum.AsInt();
    const double high = floatRange ? info.maximum.AsFloat() : info.maximum.AsInt();
    // Float ranges are compared in the precision the library stores (0.2 is 0.2f there).
    const double stored =
        floatRange && std::fabs(value) <= FLT_MAX ? static_cast<double>(static_cast<float>(value)) : value;
    // A record whose minimum lies above its maximum is taken as having no range, and this check is
    // skipped.
    if (low <= high && (stored < low || stored > high))
      return Fail("--set " + std::to_string(index) + "=" + ValueArgument(value) + ": the parameter takes " +
                  WordText(info.minimum, info.display) + ".." + WordText(info.maximum, info.display));
    if (v.type != kTsFxValueFloat && value != std::floor(value))
      return Fail("--set " + std::to_string(index) + "=" + ValueArgument(value) + ": the parameter takes whole numbers");
    if (v.type == kTsFxValueFloat) {
      v.value = TsFxWord::Float(static_cast<float>(value));
    } else {
      v.value = TsFxWord::Int(static_cast<int32_t>(value));
    }
    data->SetParamValue(index, v);
  }
  PrintData(*data);
  if (!impulse && sineHz <= 0.0) return 0;

  ProbeMaster master;
  // Starts at -1, so that is what gets printed if the factory does not write a status.
  int status = -1;
  std::unique_ptr<TsFxRT, RTDeleter> rt(rtFactory(data.get(), &master, rate, block, &status));
  if (!rt) {
    std::fprintf(stderr, "fxprobe: RTFactory returned no processor\n");
    return 1;
  }
  std::printf("processor status: %d\n", status);
  // 2 seconds at 44100 Hz give 88200 frames, or 176400 interleaved samples.
  const int64_t total = static_cast<int64_t>(std::llround(seconds * rate));
  std::vector<float> signal(static_cast<std::size_t>(total) * 2, 0.0f);
  for (int64_t n = 0; n < total; ++n) {
    // The impulse is a single full-scale frame at the start; the sine peaks at 0.5. Its phase is
    // computed from n each time, so no rounding error builds up over a long run. Both channels get
    // the same sample.
    const float x = impulse ? (n == 0 ? 1.0f : 0.0f)
                            : static_cast<float>(0.5 * std::sin(2.0 * M_PI * sineHz * n / rate));
    signal[2 * n] = signal[2 * n + 1] = x;
  }
  // Process gets no frame count, so the buffer must hold a full block of the size given to
  // RTFactory, even for the last, shorter piece.
  std::vector<float> frames(static_cast<std::size_t>(block) * 2);
  float peak = 0.0f;
  for (int64_t at = 0; at < total; at += block) {
    // With a block of 512, 88200 frames make 172 full blocks and a last one of 136 frames. The
    // fill below leaves the other 376 frames silent, where the previous block's output would
    // otherwise go in as input.
    const int64_t n = std::min<int64_t>(block, total - at);
    std::fill(frames.begin(), frames.end(), 0.0f);
    std::copy(signal.begin() + 2 * at, signal.begin() + 2 * (at + n), frames.begin());
    rt->Process(frames.data());
    // Process works in place. Only the n real frames are copied back, so whatever the effect puts
    // into the padding, or would still sound after --seconds, is not in the file.
    std::copy(frames.begin(), frames.begin() + 2 * n, signal.begin() + 2 * at);
  }
  for (float v : signal) peak = std::max(peak, std::fabs(v));

  calder::tools::FloatWavWriter wav;
  // The steps stop at the first failure, and Close counts too, so success is reported only for a
  // file that was closed without error.
  if (!wav.Open(out, rate, 2, total) || !wav.Write(signal.data(), static_cast<int>(total), 2) || !wav.Close()) {
    std::fprintf(stderr, "fxprobe: cannot write %s: %s\n", out.c_str(), std::strerror(wav.Error() ? wav.Error() : errno));
    return 1;
  }
  std::printf("wrote %s: %lld frames at %d Hz, peak %g\n", out.c_str(),
              static_cast<long long>(total), rate, static_cast<double>(peak));
  return 0;
}

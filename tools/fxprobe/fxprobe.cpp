// fxprobe: a developer tool that loads one effect library with dlopen, as the host does, and
// prints what its data object reports; with --impulse or --sine it also runs a signal through a
// processor and writes the result as a stereo 32-bit float WAV file.
//
//   fxprobe LIB.so [--rate HZ] [--block FRAMES] [--seconds S] [--set INDEX=VALUE]...
//                  [--impulse | --sine HZ] [--out FILE.wav]
#include <dlfcn.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effects/include/TsFx.h"

namespace {

std::string Utf8(const char16_t* text, int capacity) {
  std::string out;
  for (int i = 0; i < capacity && text[i] != u'\0'; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < capacity && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string GuidText(const TsFxGuid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

std::string WordText(TsFxWord w, int32_t display) {
  char text[32];
  if (display == kTsFxDisplayFloatSlider) {
    std::snprintf(text, sizeof text, "%g", static_cast<double>(w.AsFloat()));
  } else {
    std::snprintf(text, sizeof text, "%d", w.AsInt());
  }
  return text;
}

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

struct DataDeleter {
  void operator()(TsFxData* d) const { delete d; }
};
struct RTDeleter {
  void operator()(TsFxRT* r) const { delete r; }
};

int Usage() {
  std::fprintf(stderr,
               "usage: fxprobe LIB.so [--rate HZ] [--block FRAMES] [--seconds S] "
               "[--set INDEX=VALUE]... [--impulse | --sine HZ] [--out FILE.wav]\n");
  return 2;
}

void PrintData(TsFxData& data) {
  TsFxInfo info{};
  data.GetInfo(&info);
  std::printf("name: %s\nguid: %s\nknob parameter: %s (index %d)\n",
              Utf8(info.name, kTsFxNameChars).c_str(), GuidText(info.guid).c_str(),
              info.hasKnobParam != 0 ? "yes" : "no", info.knobParamIndex);
  void* chunk = nullptr;
  const int32_t bytes = data.GetChunk(&chunk);
  std::printf("block: %d bytes:", bytes);
  for (int32_t i = 0; chunk != nullptr && i + 4 <= bytes; i += 4) {
    float f;
    std::memcpy(&f, static_cast<const char*>(chunk) + i, 4);
    std::printf(" %g", static_cast<double>(f));
  }
  std::printf("\n");
  if (chunk != nullptr) data.FreeChunk(chunk);

  int32_t count = 0;
  data.GetParamCount(&count);
  std::printf("parameters: %d\n", count);
  for (int32_t i = 0; i < count; ++i) {
    TsFxParamInfo p{};
    data.GetParamInfo(i, &p);
    TsFxValue value{};
    data.GetParamValue(i, &value);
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
  if (argc < 2) return Usage();
  const char* path = argv[1];
  int32_t rate = 44100;
  int32_t block = 441;
  double seconds = 2.0;
  double sineHz = 0.0;
  bool impulse = false;
  std::string out = "fxprobe.wav";
  std::vector<std::pair<int32_t, float>> sets;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--rate" && more) {
      rate = std::atoi(argv[++i]);
    } else if (arg == "--block" && more) {
      block = std::atoi(argv[++i]);
    } else if (arg == "--seconds" && more) {
      seconds = std::atof(argv[++i]);
    } else if (arg == "--sine" && more) {
      sineHz = std::atof(argv[++i]);
    } else if (arg == "--impulse") {
      impulse = true;
    } else if (arg == "--out" && more) {
      out = argv[++i];
    } else if (arg == "--set" && more) {
      const std::string s = argv[++i];
      const auto eq = s.find('=');
      if (eq == std::string::npos) return Usage();
      sets.emplace_back(std::atoi(s.substr(0, eq).c_str()),
                        static_cast<float>(std::atof(s.substr(eq + 1).c_str())));
    } else {
      return Usage();
    }
  }
  if (rate <= 0 || block <= 0 || !(seconds > 0.0) || seconds > 3600.0) return Usage();

  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "fxprobe: cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  auto dataFactory = reinterpret_cast<TsFxDataFactoryFn>(dlsym(library, "DataFactory"));
  auto rtFactory = reinterpret_cast<TsFxRTFactoryFn>(dlsym(library, "RTFactory"));
  if (dataFactory == nullptr || rtFactory == nullptr) {
    std::fprintf(stderr, "fxprobe: %s does not export DataFactory and RTFactory\n", path);
    return 1;
  }
  std::unique_ptr<TsFxData, DataDeleter> data(dataFactory());
  if (!data) {
    std::fprintf(stderr, "fxprobe: DataFactory returned no data object\n");
    return 1;
  }
  for (const auto& [index, value] : sets) {
    TsFxValue v{};
    data->GetParamValue(index, &v);
    if (v.type == kTsFxValueFloat) {
      v.value = TsFxWord::Float(value);
    } else {
      v.value = TsFxWord::Int(static_cast<int32_t>(value));
    }
    data->SetParamValue(index, v);
  }
  PrintData(*data);
  if (!impulse && sineHz <= 0.0) return 0;

  ProbeMaster master;
  int status = -1;
  std::unique_ptr<TsFxRT, RTDeleter> rt(rtFactory(data.get(), &master, rate, block, &status));
  if (!rt) {
    std::fprintf(stderr, "fxprobe: RTFactory returned no processor\n");
    return 1;
  }
  std::printf("processor status: %d\n", status);
  const int64_t total = static_cast<int64_t>(std::llround(seconds * rate));
  std::vector<float> signal(static_cast<std::size_t>(total) * 2, 0.0f);
  for (int64_t n = 0; n < total; ++n) {
    const float x = impulse ? (n == 0 ? 1.0f : 0.0f)
                            : static_cast<float>(0.5 * std::sin(2.0 * M_PI * sineHz * n / rate));
    signal[2 * n] = signal[2 * n + 1] = x;
  }
  std::vector<float> frames(static_cast<std::size_t>(block) * 2);
  float peak = 0.0f;
  for (int64_t at = 0; at < total; at += block) {
    const int64_t n = std::min<int64_t>(block, total - at);
    std::fill(frames.begin(), frames.end(), 0.0f);
    std::copy(signal.begin() + 2 * at, signal.begin() + 2 * (at + n), frames.begin());
    rt->Process(frames.data());
    std::copy(frames.begin(), frames.begin() + 2 * n, signal.begin() + 2 * at);
  }
  for (float v : signal) peak = std::max(peak, std::fabs(v));

  SF_INFO format{};
  format.samplerate = rate;
  format.channels = 2;
  format.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(out.c_str(), SFM_WRITE, &format);
  if (file == nullptr) {
    std::fprintf(stderr, "fxprobe: cannot write %s: %s\n", out.c_str(), sf_strerror(nullptr));
    return 1;
  }
  const sf_count_t written = sf_writef_float(file, signal.data(), total);
  sf_close(file);
  if (written != total) {
    std::fprintf(stderr, "fxprobe: writing %s failed\n", out.c_str());
    return 1;
  }
  std::printf("wrote %s: %lld frames at %d Hz, peak %g\n", out.c_str(),
              static_cast<long long>(total), rate, static_cast<double>(peak));
  return 0;
}

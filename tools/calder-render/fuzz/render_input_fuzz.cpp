// Standard MIDI Files and scripts come from outside: arbitrary bytes must give events or an error,
// never a crash or a read past the end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/calder-render/RenderInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<calder::render::RenderEvent> events;
  std::string error;
  const std::vector<uint8_t> file(data, data + size);
  calder::render::ParseStandardMidiFile(file, 44100, events, error);
  calder::render::ParseScript(std::string_view(reinterpret_cast<const char*>(data), size), events,
                              error);
  return 0;
}

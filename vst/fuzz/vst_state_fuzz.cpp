// Random state chunks into setChunk and random event lists into processEvents of one open plug-in
// instance, each followed by a rendered block. Input: a mode byte, then the payload. Mode even:
// the payload is a state chunk. Mode odd: the payload is events of 5 bytes each (a 16-bit delta,
// little-endian, then three MIDI bytes), then a block of mode x 4 frames is rendered.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/vst2/Vst2Abi.h"
#include "vst/TesselVstInstrument.h"

namespace {

vst2::VstTimeInfo gTime{};

intptr_t Host(vst2::AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
  switch (opcode) {
    case vst2::audioMasterVersion: return 2400;
    case vst2::audioMasterGetTime: return reinterpret_cast<intptr_t>(&gTime);
    default: return 0;
  }
}

CTesselVstInstrument* Instance() {
  static CTesselVstInstrument* instance = [] {
    // A scratch registry and no effect libraries: the instance runs on its own.
    const std::string scratch = (std::filesystem::temp_directory_path() / "calder-vst-fuzz").string();
    setenv("CALDER_REGISTRY_DIR", scratch.c_str(), 1);
    gTime.tempo = 120.0;
    gTime.flags = vst2::kTempoValid | vst2::kTransportPlaying;
    auto* instrument = new CTesselVstInstrument(&Host);
    instrument->setSampleRate(44100.0f);
    instrument->setBlockSize(1024);
    instrument->open();
    instrument->resume();
    return instrument;
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  CTesselVstInstrument* instrument = Instance();
  const uint8_t mode = data[0];
  const uint8_t* payload = data + 1;
  const size_t length = size - 1;
  if (mode % 2 == 0) {
    std::vector<uint8_t> chunk(payload, payload + length);  // exactly the host's bytes
    instrument->setChunk(chunk.empty() ? nullptr : chunk.data(), static_cast<int32_t>(chunk.size()), false);
    void* saved = nullptr;
    instrument->getChunk(&saved, false);
    return 0;
  }
  const size_t count = length / 5;
  std::vector<vst2::VstMidiEvent> events(count);
  std::vector<char> list(sizeof(vst2::VstEvents) + count * sizeof(vst2::VstEvent*));
  auto* header = reinterpret_cast<vst2::VstEvents*>(list.data());
  header->numEvents = static_cast<int32_t>(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = payload + 5 * i;
    events[i].type = vst2::kMidiEventType;
    events[i].byteSize = sizeof(vst2::VstMidiEvent);
    events[i].deltaFrames = static_cast<int16_t>(e[0] | e[1] << 8);
    for (int b = 0; b < 3; ++b) events[i].midiData[b] = static_cast<char>(e[2 + b]);
    vst2::EventPointers(header)[i] = reinterpret_cast<vst2::VstEvent*>(&events[i]);
  }
  instrument->processEvents(header);
  const int frames = (mode * 4) % 1025;
  std::vector<float> left(static_cast<size_t>(frames) + 1), right(static_cast<size_t>(frames) + 1);
  float* outputs[2] = {left.data(), right.data()};
  instrument->processReplacing(nullptr, outputs, frames);
  return 0;
}

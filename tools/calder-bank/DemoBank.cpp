#include "tools/calder-bank/DemoBank.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "model/TesselData.h"
#include "model/TesselEffect.h"
#include "model/TesselEffectCreator.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

int16_t ToPcm(double x) {
    const double scaled = std::fmax(-1.0, std::fmin(1.0, x)) * 32767.0;
    return static_cast<int16_t>(std::lround(scaled));
}

CTesselSample* MakeSample(const std::u16string& name, const std::vector<double>& frames, int rootKey,
                          bool loopWhole) {
    auto* s = new CTesselSample();
    s->SetName(name.c_str(), static_cast<int>(name.size()));
    s->channelMode = 1;
    s->sampleRate = static_cast<uint32_t>(kDemoSampleRate);
    s->rootKey = rootKey;
    if (!s->AllocateChannelData(static_cast<int>(frames.size()), 2)) return s;
    auto* data = static_cast<int16_t*>(s->GetChannelData(0));
    for (size_t i = 0; i < frames.size(); ++i) data[i] = ToPcm(frames[i]);
    if (loopWhole) {
        // The loop plays on through the release, so a released note fades instead of running
        // off the end of its short sample.
        s->SetLoop(0, static_cast<int32_t>(frames.size()) - 1);
        s->loopKind = 1;
        s->loopInRelease = 1;
    }
    return s;
}

// Whole cycles of a 440 Hz tone built from the given harmonic amplitudes.
std::vector<double> Tone(const std::vector<double>& harmonics) {
    std::vector<double> out(kDemoLoopFrames);
    for (int i = 0; i < kDemoLoopFrames; ++i) {
        double x = 0.0;
        for (size_t h = 0; h < harmonics.size(); ++h)
            x += harmonics[h] * std::sin(2.0 * kPi * 440.0 * static_cast<double>(h + 1) * i / kDemoSampleRate);
        out[static_cast<size_t>(i)] = x;
    }
    return out;
}

// A plucked string (Karplus-Strong) at 220 Hz, one second, from a fixed noise seed.
std::vector<double> Pluck() {
    const int period = static_cast<int>(kDemoSampleRate / 220.0);  // 200 frames
    std::vector<double> line(static_cast<size_t>(period));
    uint32_t seed = 0x1234567u;
    for (double& v : line) {
        seed = seed * 1664525u + 1013904223u;
        v = (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * 0.6;
    }
    std::vector<double> out(static_cast<size_t>(kDemoSampleRate));
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t k = i % line.size();
        const double next = line[(k + 1) % line.size()];
        out[i] = line[k];
        line[k] = 0.498 * (line[k] + next);
    }
    // The last 100 ms fade out: the string ends in silence, not with a step at the sample's end.
    const size_t fade = static_cast<size_t>(kDemoSampleRate / 10.0);
    for (size_t i = out.size() - fade; i < out.size(); ++i)
        out[i] *= 0.5 * (1.0 + std::cos(kPi * static_cast<double>(i - (out.size() - fade)) / static_cast<double>(fade)));
    return out;
}

// Two bars at 100 beats per minute of a 440 Hz tone that swells and falls on every beat, with a
// beat marker on each beat (the sample reader builds the slices from them).
CTesselSample* MakeBeatSample() {
    constexpr double kBpm = 100.0;
    const int beatFrames = static_cast<int>(kDemoSampleRate * 60.0 / kBpm);
    std::vector<double> frames(static_cast<size_t>(8 * beatFrames));
    for (size_t i = 0; i < frames.size(); ++i) {
        const double inBeat = static_cast<double>(i % static_cast<size_t>(beatFrames)) / beatFrames;
        frames[i] = 0.6 * (0.35 + 0.65 * std::exp(-4.0 * inBeat)) * std::sin(2.0 * kPi * 440.0 * i / kDemoSampleRate);
    }
    CTesselSample* s = MakeSample(u"Beat 100", frames, 69, false);
    s->tempo = static_cast<float>(kBpm);
    for (int b = 0; b < 8; ++b) {
        auto* marker = new CTsBeatMarker;
        marker->position = b * beatFrames;
        marker->barTempo = kBpm;
        marker->tempoAnchor = b == 0;
        marker->groupStart = b % 4 == 0 ? 1 : 0;
        s->beats->InsertByPosition(marker);
    }
    s->BuildSlices();
    return s;
}

CTesselPreset* MakePreset(const std::u16string& name, int sampleNumber, int rootKey) {
    auto* p = new CTesselPreset();
    p->SetName(static_cast<int>(name.size()), name.c_str());
    CTesselSampleZone* zone = p->voices->At(0)->zones->At(0);  // a preset is made with one voice of one zone
    zone->sampleNumber = static_cast<int16_t>(sampleNumber);
    zone->rootKey = static_cast<uint8_t>(rootKey);
    p->initialTempo = 0.0f;  // no tempo of its own: selecting it keeps the multisetup's tempo
    p->volume = 0.45f;  // headroom: the demo's chords over three parts stay below full scale
    // The pitch wheel bends by the voice's bend range alone (a new voice's cord 2, pitch wheel to
    // Pitch at 0.01, would add a third of a semitone to it).
    p->voices->At(0)->cords->At(1)->amount = 0.0f;
    return p;
}

// The delay and the reverb the demo uses.
constexpr TsFxGuid kDelayGuid = {0x8CAE9573, 0xF0BF, 0x4548, {0xAF, 0x17, 0x4A, 0xA1, 0x47, 0x53, 0x20, 0x07}};
constexpr TsFxGuid kReverbGuid = {0x5CC2193C, 0x56B5, 0x4685, {0x84, 0xCB, 0x67, 0x2C, 0x78, 0xE0, 0xB6, 0x8B}};

// An effect with some parameters set (index, value); null when its library is not installed.
CTesselEffect* MakeEffect(const TsFxGuid& guid, std::initializer_list<std::pair<int, float>> values) {
    TsFxData* data = gTsEffectCreator ? gTsEffectCreator->NewDataByGuid(guid) : nullptr;
    if (!data) return nullptr;
    for (const auto& [index, value] : values) data->SetParamValue(index, TsFxValue{kTsFxValueFloat, TsFxWord::Float(value)});
    return new CTesselEffect(data);
}

}  // namespace

CTesselData* MakeDemoBank() {
    auto* bank = new CTesselData();
    std::vector<double> saw;
    {
        std::vector<double> h;
        for (int k = 1; k <= 20; ++k) h.push_back(0.5 / k * (k % 2 ? 1.0 : -1.0));
        saw = Tone(h);
    }
    bank->samples->SetAt(1, MakeSample(u"Sine 440", Tone({0.7}), 69, true));
    bank->samples->SetAt(2, MakeSample(u"Saw 440", saw, 69, true));
    bank->samples->SetAt(3, MakeSample(u"Pluck 220", Pluck(), 57, false));
    bank->presets->SetAt(0, MakePreset(u"Sine Pad", 1, 69));
    bank->presets->SetAt(1, MakePreset(u"Saw Lead", 2, 69));
    bank->presets->SetAt(2, MakePreset(u"Pluck", 3, 57));
    // The plucked string through an echo on its insert slot A (wet 35 %, 300 ms, feedback 35 %),
    // sending a quarter of its level to the master reverb.
    CTesselPreset* echo = MakePreset(u"Pluck Echo", 3, 57);
    echo->SetEffect(0, MakeEffect(kDelayGuid, {{0, 35.0f}, {1, 300.0f}, {2, 35.0f}}));
    echo->percents[1] = 0.25f;
    bank->presets->SetAt(3, echo);
    // The string played backwards, and the beat played in slices at the engine's tempo.
    CTesselPreset* reverse = MakePreset(u"Reverse Pluck", 3, 57);
    reverse->voices->At(0)->zones->At(0)->playMode = 1;
    bank->presets->SetAt(4, reverse);
    bank->samples->SetAt(4, MakeBeatSample());
    CTesselPreset* sliced = MakePreset(u"Sliced Beat", 4, 69);
    sliced->voices->At(0)->zones->At(0)->playMode = 4;
    sliced->lockTempo = true;
    bank->presets->SetAt(5, sliced);
    CTesselMultiSetup* m = bank->currentMultiSetup;
    m->SetName(4, u"Demo");
    for (int c = 0; c < 4; ++c) m->channels[c].program = static_cast<int16_t>(c);
    // Master effect 1: a fully wet reverb returning into bus 0.
    m->AdoptEffect(MakeEffect(kReverbGuid, {{0, 100.0f}, {1, 0.8f}}), 0);
    m->masterOutputs[0] = 0;
    auto* stored = new CTesselMultiSetup();
    stored->CopyFrom(*m);
    bank->multisetups->SetAt(0, stored);
    return bank;
}

// Legacy "K8P1" presets: a hand-built record read with the conversions of the legacy form, written
// back within its quantisation, and the edge cases of each conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "model/TesselK8Preset.h"
#include "model/TesselModelTables.h"
#include "model/TesselPreset.h"
#include "model/TesselStream.h"
#include "model/TesselVoice.h"
#include "model_test_support.h"

namespace {

// Big-endian bytes of a hand-built record.
struct Bytes {
    std::vector<uint8_t> b;
    void u8(int v) { b.push_back(static_cast<uint8_t>(v)); }
    void u16(int v) { u8(v >> 8), u8(v); }
    void u32(uint32_t v) { u16(static_cast<int>(v >> 16)), u16(static_cast<int>(v & 0xFFFF)); }
    void zeros(int n) { b.insert(b.end(), static_cast<size_t>(n), 0); }
    void fill(int n, int v) { b.insert(b.end(), static_cast<size_t>(n), static_cast<uint8_t>(v)); }
    void append(const Bytes& o) { b.insert(b.end(), o.b.begin(), o.b.end()); }
};

struct VoiceSpec {
    int zones = 1;
    int reserved5 = 3;
    int ampOutput = 1;
    int filterTail = 0;  // the ignored 36 filter bytes
    int cordAmount0 = 64;
    int cordAmount1 = -128;
    bool clean = false;  // every byte inside what the form carries: export gives it back unchanged
};

// One voice record as the legacy writer lays it out.
Bytes VoiceRecord(const VoiceSpec& shape) {
    Bytes v;
    v.u16(0);  // length, patched below
    v.u8(shape.zones);
    v.u8(shape.reserved5);
    const int levels[4] = {50, 25, 0, 100};
    for (int i = 0; i < 4; ++i) v.u8(i), v.u8(levels[i]);
    for (int w : {36, 0, 0, 72}) v.u8(w);   // key window
    for (int w : {1, 0, 0, 127}) v.u8(w);   // velocity window
    for (int w : {0, 0, 0, 127}) v.u8(w);   // realtime window
    // Oscillator, 29 bytes.
    v.u8(0);       // kind
    v.u8(3);       // assignment group
    v.u16(250);    // key delay, ms
    v.u16(2);      // sample reference
    v.u16(shape.clean ? 100 : 200);  // sample offset x 127, above 127
    v.u8(0xFE);    // transpose -2
    v.u8(1);       // coarse tune
    v.u8(32);      // fine tune x 64
    v.u8(shape.clean ? 20 : 0x9C);  // glide rate -100: negative
    v.u8(0);       // fixed pitch
    v.u8(5);       // key mode
    v.u8(7);       // option34
    v.u8(0xC0);    // chorus width -64 -> 0.5
    v.u8(127);     // chorus amount
    v.u8(0);
    v.u8(16);      // chorus ITD x 32
    v.zeros(1 + 4);
    v.u8(1);       // key latch
    v.zeros(2);
    v.u8(2);       // glide curve
    v.zeros(1);
    // Amplifier.
    v.u8(0xFA);    // -6 dB
    v.u8(0xE0);    // pan -32
    v.u8(shape.ampOutput);
    v.u8(16);
    // Filter, 52 bytes.
    v.u8(9);
    v.u8(0);
    v.u8(51);      // frequency 0.2
    v.u8(shape.clean ? 10 : 0xF6);  // gain -10: read as 0
    for (int i = 0; i < 12; ++i) v.u8(i + 1);
    v.fill(36, shape.filterTail);
    // Envelopes: amp with decay 1 at attack 2's level, filter, aux.
    const int amp[12] = {127, 127, 64, 100, 10, 100, 20, 50, 30, 0x80, 40, 0x80};
    const int cleanAmp[12] = {127, 127, 64, 100, 10, 90, 20, 50, 30, 0x81, 40, 0};
    for (int x : shape.clean ? cleanAmp : amp) v.u8(x);
    v.zeros(2);
    for (int e = 0; e < 2; ++e) {
        for (int i = 0; i < 6; ++i) v.u8(2 * i + 1), v.u8(10 * i + 5);
        v.zeros(2);
    }
    // LFO 1, spare, LFO 2.
    if (shape.clean) {
        for (int x : {100, 2, 64, 50, 1, 0}) v.u8(x);
    } else {
        for (int x : {200, 2, 64, 150, 1, 0}) v.u8(x);
    }
    v.zeros(2);
    for (int x : {10, 3, 0, 50, 0, 0}) v.u8(x);
    // Lags.
    for (int x : {0, 4, 0, shape.clean ? 7 : 12, 0, 0}) v.u8(x);
    v.zeros(18);
    // Cords.
    for (int i = 0; i < 24; ++i) {
        v.u8(i == 0 ? 12 : (i == 1 ? 17 : 0));
        v.u8(i == 0 ? 64 : (i == 1 ? 0x80 : 0));
        v.u8(i == 0 ? shape.cordAmount0 : (i == 1 ? (shape.clean ? -127 : shape.cordAmount1) : 0));
        v.u8(0);
    }
    for (int z = 0; z < shape.zones; ++z) {
        for (int w : {40 + z, 0, 0, 60 + z}) v.u8(w);
        for (int w : {0, 0, 0, 127}) v.u8(w);
        v.u16(1 + z);   // sample number
        v.u16(0xFFE0);  // fine -32
        v.u8(60 + z);
        v.u8(0xF4);     // -12 dB
        v.u8(0x20);     // pan +32
        v.zeros(3 + 4);
    }
    v.b[0] = static_cast<uint8_t>(v.b.size() >> 8);
    v.b[1] = static_cast<uint8_t>(v.b.size());
    return v;
}

// A preset body with the given voices.
Bytes PresetBody(const std::vector<Bytes>& voices, int volumeByte = -6, uint32_t outputRule = 0) {
    Bytes p;
    const char name[16] = {'O', 'l', 'd', ' ', 'P', 'i', 'a', 'n', 'o', static_cast<char>(0xE9)};
    for (char c : name) p.u8(static_cast<uint8_t>(c));
    p.u16(82);
    p.u16(static_cast<int>(voices.size()));
    p.u16(0), p.u16(0);
    p.u8(0xFD);  // transpose -3
    p.u8(volumeByte);
    p.zeros(20);
    p.u32(outputRule);
    p.u8(82), p.u8(35), p.u16(126);
    for (int c : {10, 0xFF, 64, 127}) p.u8(c);
    p.zeros(16 + 8);
    for (const Bytes& v : voices) p.append(v);
    return p;
}

std::unique_ptr<CTesselPreset> Read(const Bytes& body, int* error = nullptr) {
    auto s = modeltest::StreamOf(body.b);
    std::unique_ptr<CTesselPreset> p(CTesselPreset::ReadFrom(*s, "K8P1", static_cast<uint32_t>(body.b.size() + 2), 0));
    if (error) *error = s->error;
    else EXPECT_EQ(s->error, 0);
    return p;
}

std::vector<uint8_t> Export(CTesselPreset& p) {
    return modeltest::Written([&](CTesselStream& s) { p.Write(s, "K8P1"); });
}

TEST(K8Preset, HandBuiltRecordReadsWithTheLegacyConversions) {
    const Bytes body = PresetBody({VoiceRecord({}), VoiceRecord({.zones = 2, .filterTail = 0xAB})}, -100);
    const auto p = Read(body);
    EXPECT_EQ(p->GetName(), u"Old Piano\u00e9");
    EXPECT_EQ(p->transpose, -3);
    EXPECT_NEAR(20.0 * std::log10(p->volume), -96.0, 1e-4);  // -100 dB reads as -96
    EXPECT_EQ(p->initialControllers[0], 10);
    EXPECT_EQ(p->initialControllers[1], -1);
    EXPECT_EQ(p->initialControllers[3], 127);
    EXPECT_EQ(p->cords->Count(), 16);
    ASSERT_EQ(p->voices->Count(), 2);

    const CTesselVoice& v = *p->voices->At(0);
    EXPECT_EQ(v.reserved5, 3);
    EXPECT_FLOAT_EQ(v.outputs[0].level, 0.5f);
    EXPECT_FLOAT_EQ(v.outputs[1].level, 1.0f);  // the output rule: the amplifier's output at full level
    EXPECT_FLOAT_EQ(v.outputs[2].level, 0.0f);
    EXPECT_EQ(v.keyWindow.low, 36);
    EXPECT_EQ(v.keyWindow.high, 72);
    EXPECT_EQ(v.velocityWindow.low, 1);
    const CTesselOscillator& o = v.oscillator;
    EXPECT_EQ(o.assignGroup, 3);
    EXPECT_FLOAT_EQ(o.keyDelay, 0.25f);
    EXPECT_EQ(o.keyDelayMode, 0);
    EXPECT_EQ(o.sampleRef, 2);
    EXPECT_FLOAT_EQ(o.sampleOffset, 1.0f);
    EXPECT_EQ(o.transpose, -2);
    EXPECT_EQ(o.coarseTune, 1);
    EXPECT_FLOAT_EQ(o.fineTune, 0.5f);
    EXPECT_FLOAT_EQ(o.glideRate, 0.0f);
    EXPECT_EQ(o.keyMode, 5);
    EXPECT_EQ(o.option34, 7);
    EXPECT_FLOAT_EQ(o.chorusWidth, 0.5f);
    EXPECT_FLOAT_EQ(o.chorusAmount, 1.0f);
    EXPECT_FLOAT_EQ(o.chorusItd, 0.5f);
    EXPECT_EQ(o.keyLatch, 1);
    EXPECT_EQ(o.glideCurve, 2);
    EXPECT_EQ(o.speed, 0.0f);
    EXPECT_FLOAT_EQ(v.amp.volumeDb, -6.0f);
    EXPECT_NEAR(v.amp.gain, std::pow(10.0, -0.3), 1e-6);
    EXPECT_FLOAT_EQ(v.amp.pan, 0.25f);
    EXPECT_EQ(v.amp.envelopeDynamics, 16);
    EXPECT_EQ(v.filter.type, 9);
    EXPECT_FLOAT_EQ(v.filter.frequency, 0.2f);
    EXPECT_FLOAT_EQ(v.filter.gain, 0.0f);
    EXPECT_EQ(v.filter.morph[11], 12);

    const CTesselEnvelope& amp = *v.envelopes[0];
    EXPECT_FLOAT_EQ(amp.segments[0].rate, 0.5f);
    EXPECT_FLOAT_EQ(amp.segments[0].level, 1.0f);
    EXPECT_FLOAT_EQ(amp.segments[1].rate, 64.0f / 127.0f * 0.5f);
    EXPECT_FLOAT_EQ(amp.segments[2].rate, 0.0f);  // decay 1 stays at attack 2's level
    EXPECT_FLOAT_EQ(amp.segments[4].level, -1.0f);  // -128 reads as -127
    EXPECT_FLOAT_EQ(amp.segments[5].rate, 0.0f);  // release 2 at release 1's level
    EXPECT_EQ(v.envelopes[1]->kind, kTesselModFilterEnv);
    EXPECT_FLOAT_EQ(v.lfos[0]->rate, 1.0f);
    EXPECT_EQ(v.lfos[0]->shape, 2);
    EXPECT_FLOAT_EQ(v.lfos[0]->variation, 0.0625f);
    EXPECT_FLOAT_EQ(v.lfos[1]->variation, 0.5f * 0.0625f);
    EXPECT_FLOAT_EQ(v.lags[0]->rate, 0.4f);
    EXPECT_FLOAT_EQ(v.lags[1]->rate, 1.0f);  // limited to 10

    ASSERT_EQ(v.cords->Count(), 36);
    EXPECT_FLOAT_EQ(v.cords->At(0)->amount, 0.50f);
    EXPECT_FLOAT_EQ(v.cords->At(1)->amount, -1.0f);
    for (int i = 24; i < 36; ++i) {
        EXPECT_EQ(v.cords->At(i)->source, 0);
        EXPECT_EQ(v.cords->At(i)->destination, 0);
        EXPECT_EQ(v.cords->At(i)->amount, 0.0f);
    }
    ASSERT_EQ(v.zones->Count(), 1);
    const CTesselSampleZone& z = *v.zones->At(0);
    EXPECT_TRUE(z.keyWindow.IsFullRange());  // one zone: the voice windows hold the limits
    EXPECT_EQ(z.sampleNumber, 1);
    EXPECT_FLOAT_EQ(z.fine, -0.5f);
    EXPECT_NEAR(z.volume, std::pow(10.0, -0.6), 1e-6);
    EXPECT_FLOAT_EQ(z.pan, TsBipolarToUnit(32));
    EXPECT_EQ(z.startPoint, -1);

    const CTesselVoice& two = *p->voices->At(1);
    ASSERT_EQ(two.zones->Count(), 2);
    EXPECT_EQ(two.zones->At(1)->keyWindow.low, 41);  // several zones keep their windows
    EXPECT_EQ(two.filter.morph[0], 1);                // the 36 bytes after the morph block are ignored

    // The same record read into a native bank writes native chunks.
    auto copy = std::unique_ptr<CTesselPreset>(new CTesselPreset(*p));
    const auto native = modeltest::Written([&](CTesselStream& s) { copy->Write(s, "K9P1"); });
    auto s = modeltest::StreamOf(native);
    std::unique_ptr<CTesselPreset> back(CTesselPreset::ReadFrom(*s, "K9P1", static_cast<uint32_t>(native.size() + 2), 0));
    EXPECT_EQ(s->error, 0);
    EXPECT_FLOAT_EQ(back->voices->At(0)->cords->At(0)->amount, 0.5f);
}

TEST(K8Preset, ReExportIsByteIdenticalWhereTheFormCarriesTheValues) {
    // Values inside the form, several zones per voice (one zone would move its windows to the
    // voice), the amplifier's output at full level (the output rule holds).
    const Bytes body = PresetBody({VoiceRecord({.zones = 2, .ampOutput = 3, .clean = true}),
                                   VoiceRecord({.zones = 3, .ampOutput = 3, .clean = true})});
    auto p = Read(body);
    const std::vector<uint8_t> out = Export(*p);
    ASSERT_EQ(out.size(), body.b.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], body.b[i]) << "byte " << i;

    // Values outside the form come back quantised, and a second round trip changes nothing.
    auto loose = Read(PresetBody({VoiceRecord({.zones = 2})}));
    Bytes first;
    first.b = Export(*loose);
    auto again = Read(first);
    EXPECT_EQ(Export(*again), first.b);
}

TEST(K8Preset, ExportQuantisesWithinTheForm) {
    CTesselPreset p;
    p.SetName(18, u"A Very Long Name X");
    p.volume = 20.0f;  // 26 dB: written as +10
    CTesselVoice& v = *p.voices->At(0);
    v.reserved5 = 40;  // written as 31
    v.envelopes[0]->segments[2].level = -1.0f;
    v.envelopes[0]->segments[3].level = 0.3f;
    v.envelopes[0]->segments[3].rate = 0.2f;
    v.outputs[1].level = 0.29f;
    v.amp.output = 0;
    v.cords->At(8)->amount = -0.37f;
    v.oscillator.keyDelayMode = 1;
    v.oscillator.keyDelay = 7;  // a tempo index travels as it is
    CTesselVoice* link = p.AddLink(5);
    link->oscillator.transpose = 12;

    const std::vector<uint8_t> bytes = Export(p);
    EXPECT_EQ(std::memcmp(bytes.data(), "A Very Long Name", 16), 0);
    EXPECT_EQ(static_cast<int8_t>(bytes[25]), 10);
    EXPECT_EQ(bytes[22 - 2 + 2 + 2], 0);
    const size_t first = 82;  // the link is written first, then the voice
    const size_t second = first + ((static_cast<size_t>(bytes[first]) << 8) | bytes[first + 1]);
    EXPECT_EQ(bytes[second + 3], 31);
    const size_t env = second + 2 + 1 + 1 + 8 + 12 + 29 + 4 + 52;
    EXPECT_EQ(static_cast<int8_t>(bytes[env + 5]), -127);  // symmetric: -1.0 -> -127
    EXPECT_EQ(static_cast<int8_t>(bytes[env + 7]), 38);     // 0.3 x 127 = 38.1
    EXPECT_EQ(bytes[env + 6], 51);                          // 0.2 x 254 + 0.5

    int error = 0;
    Bytes body;
    body.b = bytes;
    const auto back = Read(body, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(back->voices->Count(), 1);
    ASSERT_EQ(back->extraVoices->Count(), 1);  // the link sorts back to the extra voices
    EXPECT_EQ(back->extraVoices->At(0)->oscillator.sampleRef, 5);
    const CTesselVoice& r = *back->voices->At(0);
    EXPECT_NEAR(20.0 * std::log10(back->volume), 10.0, 1e-4);
    EXPECT_FLOAT_EQ(r.outputs[1].level, 0.29f);  // the send levels survive the output rule
    EXPECT_FLOAT_EQ(r.outputs[0].level, 1.0f);
    EXPECT_FLOAT_EQ(r.cords->At(8)->amount, -0.37f);
    EXPECT_FLOAT_EQ(r.envelopes[0]->segments[2].level, -1.0f);
    EXPECT_NEAR(r.envelopes[0]->segments[3].level, 0.3f, 0.5f / 127.0f);
    EXPECT_NEAR(r.envelopes[0]->segments[3].rate, 0.2f, 0.5f / 254.0f);
    EXPECT_EQ(r.oscillator.keyDelayMode, 0);  // read back in millisecond mode
}

TEST(K8Preset, Conversions) {
    struct Amount { int byte; float amount; };
    for (const Amount a : {Amount{64, 0.50f}, Amount{-128, -1.0f}, Amount{-127, -1.0f}, Amount{127, 1.0f},
                           Amount{1, 0.01f}, Amount{0, 0.0f}})
        EXPECT_FLOAT_EQ(TsK8AmountFromByte(static_cast<int8_t>(a.byte)), a.amount) << a.byte;
    EXPECT_EQ(TsK8AmountToByte(-1.0f), -127);
    EXPECT_EQ(TsK8AmountToByte(0.5f), 64);
    EXPECT_EQ(TsK8GainToDbByte(20.0f), 10);
    EXPECT_EQ(TsK8GainToDbByte(0.0f), -96);
    EXPECT_EQ(TsK8GainToDbByte(0.5f), -6);  // -6.02 truncates toward zero
    EXPECT_NEAR(TsK8DbByteToGain(-100), std::pow(10.0, -96.0 / 20.0), 1e-9);
    EXPECT_EQ(TsK8LevelToByte(-1.0f), -127);
    EXPECT_EQ(TsK8LevelToByte(1.0f), 127);
    EXPECT_FLOAT_EQ(TsK8LevelFromByte(-128), -1.0f);
    for (int b = -127; b <= 127; ++b) EXPECT_EQ(TsK8LevelToByte(TsK8LevelFromByte(static_cast<int8_t>(b))), b);
    for (int b = -127; b <= 127; ++b)
        EXPECT_EQ(TsK8AmountFromByte(TsK8AmountToByte(TsK8AmountFromByte(static_cast<int8_t>(b)))),
                  TsK8AmountFromByte(static_cast<int8_t>(b)));
}

TEST(K8Preset, DamagedRecordsStopWithAnError) {
    const Bytes body = PresetBody({VoiceRecord({})});
    for (size_t cut : {size_t{10}, size_t{81}, size_t{100}, body.b.size() - 5}) {
        Bytes part;
        part.b.assign(body.b.begin(), body.b.begin() + static_cast<long>(cut));
        int error = 0;
        auto s = modeltest::StreamOf(part.b);
        // The chunk claims the whole body: a truncated file.
        std::unique_ptr<CTesselPreset> p(CTesselPreset::ReadFrom(*s, "K8P1", static_cast<uint32_t>(body.b.size() + 2), 0));
        error = s->error;
        EXPECT_NE(error, 0) << cut;
        ASSERT_NE(p, nullptr);
    }
}

}  // namespace

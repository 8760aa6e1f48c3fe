// Cords, modulator records, the effect record and the voice blocks: chunk round trips, the
// reading rules and the older chunk versions.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "model/TesselEffect.h"
#include "model/TesselModelTables.h"
#include "model/TesselModulation.h"
#include "model/TesselPlatform.h"
#include "model/TesselSample.h"
#include "model/TesselVoiceBlocks.h"
#include "model_test_support.h"

using namespace modeltest;

namespace {

// Write the object, read the bytes into `blank` (a default object), write that: the two byte
// strings are identical and the reader consumed the whole chunk.
template <typename T>
void ExpectRoundTrip(const char* what, const T& original, T blank) {
    // Names the chunk in a failure message, since every kind goes through these same lines.
    SCOPED_TRACE(what);
    const auto first = Written([&](CTesselStream& s) { original.Write(s); });
    auto in = StreamOf(first);
    blank.Read(*in);
    EXPECT_EQ(in->error, 0);
    // Ending at the written size shows that the reader neither stopped early nor ran past the
    // chunk and any window list after it.
    EXPECT_EQ(in->Tell(), static_cast<int64_t>(first.size()));
    // Comparing bytes covers whatever Write stores; a field that Write leaves out would go
    // unnoticed here.
    const auto second = Written([&](CTesselStream& s) { blank.Write(s); });
    EXPECT_EQ(first, second);
}

TEST(Records, EveryChunkKindRoundTripsByteIdentically) {
    // The chunk stores the amount in hundredths, so -0.37 travels as -37 and no precision is lost
    // to the unit.
    CTesselRouting cord(0x60, 0x38, -0.37f);
    ExpectRoundTrip("K9Cd", cord, CTesselRouting());

    CTesselCCTrapWin cc;
    cc.low = 10, cc.lowFade = 5, cc.highFade = 7, cc.high = 100, cc.source = 0x41;
    ExpectRoundTrip("QCCw", cc, CTesselCCTrapWin());

    CTesselRamp ramp(kTesselModChannelRamp);
    ramp.delay = static_cast<float>(TsDelayPosition(1.428));
    ramp.rate = 0.375f;
    ramp.option24 = 3;
    // The constructor takes the modulator's kind, so the blank object gets the same constant as
    // the original and can differ only in the fields set above.
    ExpectRoundTrip("QRmp", ramp, CTesselRamp(kTesselModChannelRamp));

    CTesselLFO lfo(kTesselModLfo2);
    lfo.delay = 60.0f / 127.0f, lfo.rate = 0.25f, lfo.tempoIndex = 7, lfo.shape = 2;
    lfo.variation = 0.33f, lfo.keySync = 1, lfo.sync = 1, lfo.syncedDelay = 9;
    ExpectRoundTrip("K9LF", lfo, CTesselLFO(kTesselModLfo2));

    CTesselFuncGen fg(kTesselModFuncGen1 + 1);
    fg.delay = 0.5f, fg.rate = 30.0f / 127.0f, fg.tempoIndex = 3, fg.retrigger = 1, fg.direction = 2;
    fg.smooth = true, fg.sync = 1, fg.syncedDelay = 4, fg.length = 17;
    for (int i = 0; i < CTesselFuncGen::kSteps; ++i) {
        // Multiples of 1/64 are exact in a float, and neighbouring steps differ, so an array read
        // one step out would change the bytes.
        fg.steps[i] = static_cast<float>(i) / 64.0f - 0.5f;
        fg.triggers[i] = (i % 3) == 0;
    }
    ExpectRoundTrip("QFGn", fg, CTesselFuncGen(kTesselModFuncGen1 + 1));

    CTesselK8Effect k8;
    // The two arrays get separate value ranges, 1 to 4 and 0xA0 to 0xA3, so swapping them cannot
    // pass.
    for (int i = 0; i < 4; ++i) k8.settings[i] = static_cast<uint8_t>(i + 1), k8.raw[i] = static_cast<uint8_t>(0xA0 + i);
    ExpectRoundTrip("K9E1", k8, CTesselK8Effect());

    ExpectRoundTrip("QTW ", CTesselTrapWin(36, 2, 3, 72), CTesselTrapWin());

    CTesselSampleZone zone;
    zone.keyWindow = CTesselTrapWin(40, 0, 4, 60);
    zone.velocityWindow = CTesselTrapWin(1, 1, 1, 126);
    zone.sampleNumber = 12, zone.fine = -0.25f, zone.rootKey = 48, zone.volume = 0.5f, zone.pan = 0.25f;
    zone.startPoint = 100, zone.endPoint = 90000, zone.mute = true, zone.flags = 1, zone.solo = true, zone.playMode = 3;
    ExpectRoundTrip("Zhdr", zone, CTesselSampleZone());

    CTesselAmp amp;
    // Set through the setter because the amplifier holds its volume twice, in decibels and as a
    // gain.
    amp.SetVolumeDb(-6.5);
    amp.pan = 0.75f, amp.output = 2, amp.envelopeDynamics = 12;
    ExpectRoundTrip("K9Am", amp, CTesselAmp());

    CTesselOscillator osc;
    osc.kind = 0, osc.assignGroup = 5, osc.keyDelayMode = 1;
    // In key delay mode 1 the 12 is a tempo index and not a time, so the millisecond conversion
    // does not apply.
    osc.SetKeyDelay(12, 1);
    osc.sampleRef = 3, osc.sampleOffset = 0.12f, osc.transpose = -12, osc.coarseTune = 7, osc.fineTune = -0.5f;
    osc.glideRate = 0.5f, osc.fixedPitch = 1, osc.option34 = 0xAB, osc.chorusWidth = 0.8f, osc.chorusAmount = 0.3f;
    osc.chorusItd = -0.5f, osc.keyLatch = 1, osc.glideCurve = 4, osc.loopSelect = 0.4f, osc.loopSelectJump = true;
    // Key mode has its own setter because the mode also decides other state: reading mode 12, for
    // instance, turns on releaseTrigger.
    osc.SetKeyMode(10);
    osc.SetSpeed(150);
    ExpectRoundTrip("K9Oc", osc, CTesselOscillator());

    CTesselFilter filter;
    filter.type = 3, filter.frequency = 0.6f, filter.gain = 0.2f;
    for (int i = 0; i < CTesselFilter::kMorphBytes; ++i) filter.morph[i] = static_cast<uint8_t>(i * 9);
    for (int s = 0; s < CTesselFilter::kSections; ++s)
        for (int k = 0; k < 6; ++k) filter.sections[s][k] = static_cast<uint8_t>(s * 6 + k);
    ExpectRoundTrip("K9Fl", filter, CTesselFilter());

    CTesselEnvelope env(kTesselModFilterEnv);
    env.delay = 10.0f / 127.0f, env.repeat = 2, env.mode = 2;
    for (int i = 0; i < CTesselEnvelope::kSegments; ++i) {
        env.segments[i].rate = 0.05f * static_cast<float>(i + 1);
        // Levels start at -0.5 and rise by 0.25 to 0.75 over six segments, inside the -1 to 1
        // limit applied on reading, so clamping cannot change them.
        env.segments[i].level = 0.25f * static_cast<float>(i) - 0.5f;
        env.segments[i].option = static_cast<uint8_t>(i);
    }
    ExpectRoundTrip("K9Ev", env, CTesselEnvelope(kTesselModFilterEnv));
}

// A chunk with a version and a body, big-endian, built field by field.
std::vector<uint8_t> Chunk(const char (&tag)[5], const std::function<void(CTesselStream&)>& body) {
    return Written([&](CTesselStream& s) {
        // The writer is destroyed when the lambda returns, so the length is patched after the body
        // has been written and covers all of it.
        CTesselTagWriter w(s, tag);
        body(s);
    });
}

TEST(Records, ClampingRulesOnReading) {
    struct CordCase {
        float stored;
        float amount;
    };
    // Stored amounts are hundredths and are limited after scaling: 150 would be 1.5 and becomes
    // 1.0, -250 becomes -1.0, and -37 passes through as -0.37.
    for (const CordCase c : {CordCase{150, 1.0f}, CordCase{-250, -1.0f}, CordCase{-37, -0.37f}}) {
        auto in = StreamOf(Chunk("K9Cd", [&](CTesselStream& s) {
            TsWriteU32(s, 1);
            TsWriteU8(s, 1);
            TsWriteU8(s, 2);
            TsWriteF32(s, c.stored);
        }));
        CTesselRouting cord;
        ASSERT_TRUE(cord.Read(*in));
        EXPECT_FLOAT_EQ(cord.amount, c.amount);
    }
    // The LFO's tempo index is limited to 1..25: a stored 0 is raised to 1, 40 is cut to 25, and
    // 12 stays.
    for (const auto& indexCase : {std::pair<int, int>{0, 1}, {40, 25}, {12, 12}}) {
        const int stored = indexCase.first;
        const int expected = indexCase.second;
        auto in = StreamOf(Chunk("K9LF", [&](CTesselStream& s) {
            TsWriteU32(s, 1);  // version 1: no synced delay
            TsWriteF32(s, 0), TsWriteF32(s, 1.0f);
            TsWriteU8(s, static_cast<uint8_t>(stored));
            // The 250 is the variation in hundredths, limited to 1.0. The closing 5 is the sync
            // flag, which reads as 1.
            TsWriteU8(s, 0), TsWriteF32(s, 250.0f), TsWriteU8(s, 0), TsWriteU8(s, 5);
        }));
        CTesselLFO lfo(kTesselModLfo1);
        // A value that no default would give, so finding it again proves that reading a version 1
        // chunk leaves the field alone.
        lfo.syncedDelay = 77;
        ASSERT_TRUE(lfo.Read(*in));
        EXPECT_EQ(lfo.tempoIndex, expected);
        EXPECT_FLOAT_EQ(lfo.variation, 1.0f);
        EXPECT_EQ(lfo.sync, 1);
        EXPECT_EQ(lfo.syncedDelay, 77);  // absent before version 2
        EXPECT_EQ(in->error, 0);
    }
    {
        CTesselFuncGen fg(kTesselModFuncGen1);
        // The function generator's upper limit is 24, one less than the LFO's 25, so the two
        // limits must not be merged.
        fg.tempoIndex = 30;
        const auto bytes = Written([&](CTesselStream& s) { fg.Write(s); });
        CTesselFuncGen back(kTesselModFuncGen1);
        auto in = StreamOf(bytes);
        back.Read(*in);
        EXPECT_EQ(back.tempoIndex, 24);
    }
    CTesselLag lag(kTesselModVoiceLag1);
    // The setter takes tenths and limits them to 0..10: -1 gives 0 and 12 gives 1.0.
    lag.SetRateTimesTen(-1);
    EXPECT_EQ(lag.rate, 0.0f);
    lag.SetRateTimesTen(12);
    EXPECT_EQ(lag.rate, 1.0f);
}

TEST(Records, OscillatorRules) {
    CTesselOscillator osc;
    // A speed of 30 is raised to the minimum of 50, and the octave value follows from it: log2(50
    // / 100) is -1.
    osc.SetSpeed(30);
    EXPECT_EQ(osc.speed, 50.0f);
    EXPECT_FLOAT_EQ(osc.speedOctaves, -1.0f);
    // Zero is a case of its own: it is not raised to 50, and its octave value is 0 instead of the
    // logarithm of zero.
    osc.SetSpeed(0);
    EXPECT_EQ(osc.speed, 0.0f);
    EXPECT_EQ(osc.speedOctaves, 0.0f);

    // Version 1: 12000 ms in millisecond mode reads as 10 s; speed and loop select stay zero.
    auto in = StreamOf(Chunk("K9Oc", [](CTesselStream& s) {
        TsWriteU32(s, 1);
        TsWriteU8(s, 1), TsWriteU8(s, 0), TsWriteU16(s, 12000), TsWriteI16(s, 4);
        TsWriteF32(s, 0), TsWriteU8(s, 0), TsWriteU8(s, 0), TsWriteF32(s, 0), TsWriteF32(s, 0);
        TsWriteU8(s, 0), TsWriteU8(s, 12), TsWriteU8(s, 0), TsWriteF32(s, 100), TsWriteF32(s, 0);
        // The signed -16 is the inter-aural delay in 32nds: -16 / 32 is -0.5.
        TsWriteI8(s, -16), TsWriteU8(s, 0), TsWriteU8(s, 0);
    }));
    CTesselOscillator read;
    // Set beforehand to show that a version 1 chunk resets the speed to zero, unlike the LFO's
    // synced delay, which keeps its old value.
    read.speed = 99;
    ASSERT_TRUE(read.Read(*in));
    EXPECT_EQ(in->error, 0);
    EXPECT_FLOAT_EQ(read.keyDelay, 10.0f);
    EXPECT_EQ(read.kind, 1);
    EXPECT_EQ(read.releaseTrigger, 1);  // key mode 12
    EXPECT_EQ(read.speed, 0.0f);
    // The inter-aural delay keeps its sign.
    EXPECT_FLOAT_EQ(read.chorusItd, -0.5f);
}

TEST(Records, OlderZoneAndEnvelopeVersions) {
    // "Zhdr" version 1: no points, mute or solo; pan byte limited to -64..63.
    auto zoneBytes = Chunk("Zhdr", [](CTesselStream& s) {
        TsWriteU32(s, 1);
        // Three of these values are converted or limited: fine 300 hundredths becomes 1.0, -6 dB
        // becomes 10^(-6/20) or about 0.5012, and pan -100 is cut to -64, which maps to 0.0.
        TsWriteI16(s, 2), TsWriteF32(s, 300), TsWriteU8(s, 64), TsWriteF32(s, -6.0f), TsWriteI8(s, -100);
    });
    // The windows are a list chunk of their own that follows the zone header instead of lying
    // inside it, key window first, so the two byte strings are simply joined.
    const auto windows = Written([](CTesselStream& s) {
        CTesselTagWriter w(s, "LIST", "TWL ");
        CTesselTrapWin(36, 0, 0, 72).Write(s);
        CTesselTrapWin().Write(s);
    });
    zoneBytes.insert(zoneBytes.end(), windows.begin(), windows.end());
    auto in = StreamOf(zoneBytes);
    CTesselSampleZone zone;
    zone.Read(*in);
    EXPECT_EQ(in->error, 0);
    EXPECT_EQ(zone.startPoint, -1);
    EXPECT_EQ(zone.endPoint, -1);
    EXPECT_FALSE(zone.mute);
    EXPECT_FALSE(zone.solo);
    EXPECT_EQ(zone.fine, 1.0f);
    EXPECT_EQ(zone.pan, 0.0f);
    EXPECT_NEAR(zone.volume, 0.501187f, 1e-5f);
    EXPECT_EQ(zone.keyWindow.low, 36);

    // startPoint 1000 with endPoint -1 reads back as -1/-1.
    CTesselSampleZone half;
    // The end point keeps its default of -1, which leaves the pair incomplete.
    half.startPoint = 1000;
    const auto halfBytes = Written([&](CTesselStream& s) { half.Write(s); });
    auto halfIn = StreamOf(halfBytes);
    CTesselSampleZone halfBack;
    halfBack.Read(*halfIn);
    EXPECT_EQ(halfBack.startPoint, -1);
    EXPECT_EQ(halfBack.endPoint, -1);

    // An envelope of version 1 has every rate halved; levels are limited to -100..100.
    auto envIn = StreamOf(Chunk("K9Ev", [](CTesselStream& s) {
        TsWriteU32(s, 1);
        TsWriteF32(s, 0), TsWriteU8(s, 0), TsWriteU8(s, 1);
        // Each of the six segments is a rate, a level in hundredths and an option byte. The rate
        // of 0.5 halves to exactly 0.25, and the level of 250 is limited to 1.0.
        for (int i = 0; i < 6; ++i) TsWriteF32(s, 0.5f), TsWriteF32(s, 250.0f), TsWriteU8(s, 0);
    }));
    CTesselEnvelope env;
    ASSERT_TRUE(env.Read(*envIn));
    EXPECT_EQ(env.mode, 1);
    for (const auto& seg : env.segments) {
        EXPECT_EQ(seg.rate, 0.25f);
        EXPECT_EQ(seg.level, 1.0f);
    }
}

TEST(Records, MissingChunkKeepsDefaultsWithError6) {
    // A well-formed chunk of another kind, so the failure comes from the tag and not from a short
    // stream.
    auto in = StreamOf(Chunk("K9Am", [](CTesselStream& s) { TsWriteU32(s, 1); }));
    CTesselFilter filter;
    EXPECT_FALSE(filter.Read(*in));
    EXPECT_EQ(in->error, kTesselErrTag);
    // The stream is left at the tag, so the chunk can still be read by the type it belongs to.
    EXPECT_EQ(in->Tell(), 0);
    EXPECT_EQ(filter.type, 127);
}

TEST(Records, RampPositionAboveHalfSurvivesAWriteAndARead) {
    // The rates lie below, on and above the half; a conversion that folds or limits the upper half
    // would pass at 0.25 and fail at 0.75.
    for (float rate : {0.25f, 0.5f, 0.75f}) {
        CTesselRamp ramp(kTesselModChannelRamp);
        ramp.rate = rate;
        auto in = StreamOf(Written([&](CTesselStream& s) { ramp.Write(s); }));
        CTesselRamp back(kTesselModChannelRamp);
        ASSERT_TRUE(back.Read(*in));
        EXPECT_NEAR(back.rate, rate, 1e-5f) << rate;
    }
}

TEST(Records, WindowSettersStayConsistent) {
    CTesselTrapWin w;
    w.SetHigh(60);
    w.SetLow(80);  // limited to high
    EXPECT_EQ(w.low, 60);
    w.SetLow(-5);
    EXPECT_EQ(w.low, 0);
    // The fade may not be wider than the window, which is 60 - 0 here.
    w.SetHighFade(100);  // reaches past low: limited to high - low
    EXPECT_EQ(w.highFade, 60);
    // Narrowing the window must also shrink a fade that no longer fits: 60 - 20 leaves 40.
    w.SetLow(20);
    EXPECT_EQ(w.highFade, 40);
    // Each fade is limited to the window's width on its own, not to what the other leaves over:
    // both may be 40 in a window 40 wide.
    w.SetLowFade(90);
    EXPECT_EQ(w.lowFade, 40);
}

TEST(Records, EffectCopyKeepsParametersThroughTheCreator) {
    // The creator must be in place before the effect is copied, because the copy gets its data
    // object from it.
    TestCreator creator;
    auto* data = new GainFx();
    data->params[2] = 0.9f;
    CTesselEffect original(data);
    CTesselEffect copy(original);
    ASSERT_NE(copy.Data(), nullptr);
    EXPECT_NE(copy.Data(), original.Data());
    EXPECT_EQ(static_cast<GainFx*>(copy.Data())->params[2], 0.9f);
    // A copy starts with no references of its own, whoever holds the original.
    EXPECT_EQ(copy.RefCount(), 0);

    TesselValue v = TesselValue::Long(50);
    // A first argument of 1 stores the value and 0 fetches it. The parameter settles the kind, so
    // the long 50 comes back as a float.
    copy.AccessParameter(1, 0, v);
    TesselValue got;
    copy.AccessParameter(0, 0, got);
    EXPECT_EQ(got.kind, kTesselValueFloat);
    EXPECT_EQ(got.AsFloat(), 50.0f);

    // Without the effect type installed the copy has no data object but keeps the settings: it
    // writes what the original writes.
    const auto written = Written([&](CTesselStream& s) { original.WriteSlot(s, 1); });
    gTsEffectCreator = nullptr;
    CTesselEffect orphan(original);
    EXPECT_EQ(orphan.Data(), nullptr);
    EXPECT_TRUE(orphan.IsKept());
    EXPECT_EQ(Written([&](CTesselStream& s) { orphan.WriteSlot(s, 1); }), written);
    TsFxGuid guid{};
    ASSERT_TRUE(orphan.GetGuid(&guid));
    // The identifier is still available without a data object, because it comes from the kept
    // settings.
    EXPECT_EQ(guid, kGainGuid);
    // An empty record writes nothing.
    CTesselEffect empty;
    EXPECT_TRUE(Written([&](CTesselStream& s) { empty.WriteSlot(s, 0); }).empty());
}

// Effect blocks that no installed library takes are kept byte for byte: an effect that is not
// installed, a block of another size than the library's, another version, and bytes after the
// block. Read without any creator, with the creator but another effect, and with it.
TEST(Records, EffectBlocksNoLibraryTakesAreKeptUnchanged) {
    auto block = [](uint32_t version, TsFxGuid guid, std::vector<uint8_t> params, std::vector<uint8_t> extra) {
        return Written([&](CTesselStream& s) {
            CTesselTagWriter w(s, "KVE1");
            TsWriteU32(s, version);
            // The slot number, which the reading loop below expects back as 1.
            TsWriteU32(s, 1);
            TsWriteRaw(s, &guid, 16);
            TsWriteU32(s, static_cast<uint32_t>(params.size()));
            TsWriteRaw(s, params.data(), static_cast<int64_t>(params.size()));
            // Written while the chunk is still open, so its length includes these bytes and the
            // reader can see that something follows the parameters.
            TsWriteRaw(s, extra.data(), static_cast<int64_t>(extra.size()));
        });
    };
    const TsFxGuid other{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    // Sixteen bytes is the block size that the gain effect accepts, which is why the three-byte
    // case below is refused.
    std::vector<uint8_t> gainParams(16, 0x3F);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool takenWithCreator;
    } cases[] = {
        {"gain block", block(1, kGainGuid, gainParams, {}), true},
        {"not installed", block(1, other, {1, 2, 3, 4, 5}, {}), false},
        {"other block size", block(1, kGainGuid, {1, 2, 3}, {}), false},
        {"other version", block(2, kGainGuid, gainParams, {}), false},
        {"bytes after the block", block(1, kGainGuid, gainParams, {7, 7}), false},
    };
    for (bool withCreator : {false, true}) {
        std::unique_ptr<TestCreator> creator;
        if (withCreator) creator = std::make_unique<TestCreator>();
        else gTsEffectCreator = nullptr;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withCreator ? " with the creator" : " without a creator"));
            auto s = StreamOf(c.bytes);
            // Starts at a value that no block contains, so the 1 checked below must come from the
            // chunk.
            uint32_t slot = 9;
            CTesselEffect* e = nullptr;
            ASSERT_TRUE(TsReadEffectSlot(*s, 2, &slot, &e));
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(slot, 1u);
            // A data object exists only if a creator is installed and it accepts the block; in the
            // other cases the effect just carries the bytes.
            EXPECT_EQ(e->Data() != nullptr, withCreator && c.takenWithCreator);
            EXPECT_EQ(Written([&](CTesselStream& out) { e->WriteSlot(out, 1); }), c.bytes);
            // Copying must carry the kept bytes as well, or a duplicated effect would lose
            // settings that no library can rebuild.
            CTesselEffect copy(*e);
            EXPECT_EQ(Written([&](CTesselStream& out) { copy.WriteSlot(out, 1); }), c.bytes);
            // The slot reader hands the new effect to its caller, who has to delete it.
            delete e;
        }
    }
    gTsEffectCreator = nullptr;
}

TEST(Records, ZoneBindsToItsSample) {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    CTesselSample sample;
    sample.tempo = 120.0f;
    // The loop zones cover 0-100, 100-200 and 200-300. Start point 150 falls in the second, and
    // the expected 2 shows that numbering begins at 1, which leaves 0 for "none".
    for (int start : {0, 100, 200}) sample.loopZones->Append(new CTsSampleLoopZone(start, start + 100));
    CTesselSampleZone zone;
    zone.startPoint = 150;
    zone.endPoint = 300;
    zone.Bind(&sample);
    EXPECT_EQ(zone.sample, &sample);
    EXPECT_EQ(zone.startLoopZone, 2);
    EXPECT_EQ(zone.originalTempo, 120.0);
    // With both points unset, binding again must reset the loop zone to 0 and not keep the 2 found
    // before.
    zone.startPoint = zone.endPoint = -1;
    zone.Bind(&sample);
    EXPECT_EQ(zone.startLoopZone, 0);
    // Unbinding clears the tempo taken from the sample, so no value of the old sample lingers in
    // the zone.
    zone.Bind(nullptr);
    EXPECT_EQ(zone.originalTempo, 0.0);
}

}  // namespace

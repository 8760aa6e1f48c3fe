// The voice and the preset: round trips, older versions, the rules applied after reading, and
// damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "model/TesselPreset.h"
#include "model/TesselVoice.h"
#include "model_test_support.h"

using namespace modeltest;

namespace {

std::vector<uint8_t> VoiceBytes(CTesselVoice& v) {
    return Written([&](CTesselStream& s) { v.Write(s); });
}

std::vector<uint8_t> PresetBody(CTesselPreset& p) {
    return Written([&](CTesselStream& s) { p.Write(s, "K9P1"); });
}

// The length argument is that of the enclosing object chunk, two more than the body. The stream's
// error is copied out before the stream goes away, and callers start their variable at -1 so that
// a 0 must come from here.
std::unique_ptr<CTesselPreset> ReadPreset(const std::vector<uint8_t>& body, int* error = nullptr) {
    auto in = StreamOf(body);
    std::unique_ptr<CTesselPreset> p(CTesselPreset::ReadFrom(*in, "K9P1", static_cast<uint32_t>(body.size() + 2), 0));
    if (error) *error = in->error;
    return p;
}

// Changes a value in many of the voice's parts, so that a part lost in reading shows up when the
// bytes are compared. The caller owns the returned voice.
CTesselVoice* MakeRichVoice(int zones) {
    auto* v = new CTesselVoice();
    v->reserved5 = 4, v->classicResponse = false, v->rangeUp = 12, v->rangeDown = 7;
    v->outputs[1] = {3, 0.29f};
    v->wetDry = 0.75f;
    v->keyWindow = CTesselTrapWin(24, 2, 2, 96);
    v->controllerWindows[2].source = 0x11;
    v->oscillator.chorusItd = -0.25f;
    v->amp.SetVolumeDb(-3);
    v->filter.type = 2;
    v->envelopes[1]->segments[0].rate = 0.125f;
    v->lfos[0]->rate = 0.75f;
    v->funcGens[2]->length = 8;
    v->lags[1]->rate = 0.5f;
    v->cords->At(20)->source = 0x60;
    v->cords->At(20)->destination = 0x38;
    v->cords->At(20)->amount = 0.5f;
    // A new voice already has one zone, so the loop starts at 1: zones = 3 adds samples 2 and 3
    // with key windows 1..11 and 2..12.
    for (int i = 1; i < zones; ++i) {
        auto* z = new CTesselSampleZone();
        z->sampleNumber = static_cast<int16_t>(i + 1);
        z->keyWindow = CTesselTrapWin(static_cast<uint8_t>(i), 0, 0, static_cast<uint8_t>(i + 10));
        v->AddZone(z);
    }
    return v;
}

TEST(Voice, RoundTripsByteIdentically) {
    std::unique_ptr<CTesselVoice> v(MakeRichVoice(3));
    // Comparing a second write with the first covers the stored fields without naming them. A
    // field that Write itself dropped would pass unseen, hence the direct checks of the zone count
    // and chorusItd.
    const auto first = VoiceBytes(*v);
    auto in = StreamOf(first);
    std::unique_ptr<CTesselVoice> back(CTesselVoice::ReadFrom(*in));
    EXPECT_EQ(in->error, 0);
    EXPECT_EQ(back->zones->Count(), 3);
    EXPECT_FLOAT_EQ(back->oscillator.chorusItd, -0.25f);
    EXPECT_EQ(VoiceBytes(*back), first);
    // The copy writes the same bytes too.
    CTesselVoice copy(*back);
    EXPECT_EQ(VoiceBytes(copy), first);
}

TEST(Voice, ZoneCountIsRefreshedAndLimitedTo255) {
    std::unique_ptr<CTesselVoice> v(new CTesselVoice());
    v->zoneCount = 9;  // stale
    for (int i = 1; i < 300; ++i) {
        auto* z = new CTesselSampleZone();
        z->sampleNumber = static_cast<int16_t>(i);
        // The voice owns a zone it accepts, while a refused one stays with the caller and is freed
        // here. With the default zone at index 0, i = 1 to 254 fill the list to 255 and the
        // remaining 45 are refused.
        if (!v->AddZone(z)) delete z;
    }
    EXPECT_EQ(v->zones->Count(), kTesselMaxZonesPerVoice);
    // A list filled past the limit by other means still writes 255 zones and says so.
    for (int i = 0; i < 45; ++i) v->zones->Append(new CTesselSampleZone());
    auto in = StreamOf(VoiceBytes(*v));
    // The count is refreshed by writing, so this check has to follow VoiceBytes: the stale 9
    // becomes 255 although the list now holds 300 zones.
    EXPECT_EQ(v->zoneCount, 255);
    std::unique_ptr<CTesselVoice> back(CTesselVoice::ReadFrom(*in));
    EXPECT_EQ(in->error, 0);
    ASSERT_EQ(back->zones->Count(), 255);
    // Zone i carries sample number i, so 254 at the last index shows that the first 255 zones were
    // kept, in order.
    EXPECT_EQ(back->zones->At(254)->sampleNumber, 254);
}

TEST(Voice, RulesAfterReading) {
    // One zone whose key window is 36..72: the window moves to the voice.
    std::unique_ptr<CTesselVoice> v(new CTesselVoice());
    v->zones->At(0)->keyWindow = CTesselTrapWin(36, 0, 0, 72);
    // Held back until the one-zone case has been written and read, because the window moves only
    // when the voice has a single zone.
    auto second = new CTesselSampleZone();
    second->solo = true;
    auto in = StreamOf(VoiceBytes(*v));
    std::unique_ptr<CTesselVoice> back(CTesselVoice::ReadFrom(*in));
    EXPECT_EQ(back->keyWindow.low, 36);
    EXPECT_EQ(back->keyWindow.high, 72);
    EXPECT_TRUE(back->zones->At(0)->keyWindow.IsFullRange());

    // Two zones, one solo: the other is muted by solo.
    v->AddZone(second);
    // The earlier move happened in the voice that was read back; v still has 36..72 on its first
    // zone, which makes the last check of this test meaningful.
    auto in2 = StreamOf(VoiceBytes(*v));
    std::unique_ptr<CTesselVoice> back2(CTesselVoice::ReadFrom(*in2));
    // Bit value 2 in a zone's flags means muted by solo. Neither zone had it set here, so the
    // reader derives it from the solo flags.
    EXPECT_EQ(back2->zones->At(0)->flags & 2, 2);
    EXPECT_EQ(back2->zones->At(1)->flags & 2, 0);
    EXPECT_EQ(back2->zones->At(0)->keyWindow.low, 36);  // not moved with two zones
}

TEST(Voice, OlderAndPartialChunks) {
    // A "K9V1" with only a version-1 "K9Vs": wetDry stays 1.0, every block has its default and
    // the three function generators exist.
    const auto bytes = Written([](CTesselStream& s) {
        // Both writers end with the lambda, in reverse order of declaration, so the inner chunk is
        // finished before the one around it.
        CTesselTagWriter voice(s, "K9V1");
        CTesselTagWriter w(s, "K9Vs");
        TsWriteU32(s, 1);
        // Four outputs of two bytes each; the second byte is the level in percent, so 50 reads
        // back as 0.5.
        for (int i = 0; i < 4; ++i) TsWriteU8(s, 0), TsWriteI8(s, 50);
    });
    auto in = StreamOf(bytes);
    std::unique_ptr<CTesselVoice> v(CTesselVoice::ReadFrom(*in));
    EXPECT_EQ(in->error, 0);
    EXPECT_EQ(v->wetDry, 1.0f);
    EXPECT_FLOAT_EQ(v->outputs[3].level, 0.5f);
    for (auto* fg : v->funcGens) ASSERT_NE(fg, nullptr);
    EXPECT_EQ(v->cords->Count(), CTesselVoice::kCords);
    EXPECT_EQ(v->activeModulators->At(0), v->envelopes[0]);  // the amp envelope is always active

    // A wrong top tag: a default voice and error 6.
    auto wrong = StreamOf(Written([](CTesselStream& s) { CTesselTagWriter w(s, "K9V2"); }));
    // Even on a wrong tag the reader returns a usable voice with its one default zone, not null,
    // so the failure shows only in the stream's error.
    std::unique_ptr<CTesselVoice> d(CTesselVoice::ReadFrom(*wrong));
    EXPECT_EQ(wrong->error, kTesselErrTag);
    EXPECT_EQ(d->zones->Count(), 1);
}

TEST(Voice, ActiveModulatorsFollowCords) {
    CTesselVoice v;
    // The notes beside these cords count modulators from 1 and the arrays count from 0, so clock 4
    // is clocks[3]. A modulator becomes active by being a cord's source or its destination.
    v.cords->At(30)->source = 0x61;       // LFO 1
    v.cords->At(31)->destination = 0xA3;  // processor 2
    v.cords->At(32)->source = 0x93;       // clock 4
    // The cords were edited directly through their fields, which updates no list, so the rebuild
    // has to be asked for.
    v.RebuildActiveModulators();
    EXPECT_TRUE(v.lfos[0]->active);
    EXPECT_TRUE(v.processors[1]->active);
    EXPECT_TRUE(v.clocks[3]->active);
    EXPECT_FALSE(v.lfos[1]->active);
    // IndexOf gives -1 for an absent entry, which would pass the order check below by itself; this
    // line rules that out. The order check then requires clocks to come before LFOs.
    EXPECT_GE(v.activeModulators->IndexOf(v.clocks[3]), 0);
    EXPECT_LT(v.activeModulators->IndexOf(v.clocks[3]), v.activeModulators->IndexOf(v.lfos[0]));
}

// ---------------------------------------------------------------------------------------------

TEST(Preset, TwoVoicesAnEffectAndSixteenCordsRoundTrip) {
    // The effect below is built by hand, but reading it back needs a registered creator to make
    // its data object.
    TestCreator creator;
    CTesselPreset p;
    p.SetName(4, u"Pads");
    p.SetCategory(5, u"Synth");
    p.transpose = -2, p.tuning = 3, p.volume = 0.5f;
    p.percents[1] = -0.25f;
    p.keyCcWinOn = true;
    p.SetKeyCcWindow(24, 35);
    p.lockTempo = true, p.initialTempo = 132;
    p.initialControllers[3] = 64;
    p.SetControllerLabel(3, 6, u"Cutoff");
    p.lag[1]->rate = 0.3f;
    p.ramp[0]->rate = 0.125f;
    p.legacyEffects[1].settings[0] = 9;
    // Gives each cord its own content: sources 1 to 16, destinations 0x80 to 0x87 twice over, and
    // amounts from -0.8 to 0.7, with 0 at cord 8. Swapped or dropped cords therefore change the
    // bytes.
    for (int i = 0; i < CTesselPreset::kCords; ++i) {
        CTesselRouting* c = p.cords->At(i);
        c->source = static_cast<uint8_t>(i + 1);
        c->destination = static_cast<uint8_t>(0x80 + i % 8);
        c->amount = static_cast<float>(i - 8) / 10.0f;
    }
    auto* data = new GainFx();
    data->params[1] = 0.8f;
    p.SetEffect(1, new CTesselEffect(data));
    // Removes the default voice, so that the count of 1 checked after reading stands for the rich
    // voice alone; the link is counted separately.
    p.voices->DeleteAll();
    p.voices->Append(MakeRichVoice(2));
    CTesselVoice* link = p.AddLink(7);
    link->oscillator.transpose = 5;
    link->amp.pan = 0.25f;
    p.RebuildActiveModulators();

    const auto first = PresetBody(p);
    int error = -1;
    auto back = ReadPreset(first, &error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(back->GetName(), u"Pads");
    EXPECT_EQ(back->voices->Count(), 1);
    ASSERT_EQ(back->CountLinks(), 1);
    EXPECT_EQ(CTesselPreset::LinkedPresetIndex(*back->GetLink(0)), 7);
    // The effect was put in slot 1, so an empty slot 0 shows that reading restores the slot and
    // does not pack effects to the front.
    EXPECT_EQ(back->effects[0], nullptr);
    ASSERT_NE(back->effects[1], nullptr);
    EXPECT_EQ(static_cast<GainFx*>(back->effects[1]->Data())->params[1], 0.8f);
    // One reference means that the slot is the sole holder and reading left no extra one behind.
    EXPECT_EQ(back->effects[1]->RefCount(), 1);
    EXPECT_EQ(PresetBody(*back), first);

    CTesselPreset copy(*back);
    EXPECT_EQ(PresetBody(copy), first);
    // Copying a preset clones its effects, so the two presets write equal bytes while holding
    // different effect objects.
    EXPECT_NE(copy.effects[1], back->effects[1]);
}

TEST(Preset, EffectChunksOnlyForPresentEffects) {
    TestCreator creator;
    CTesselPreset p;
    auto none = PresetBody(p);
    // Built from iterators, the string keeps zero bytes, so find searches the whole body and does
    // not stop at the first zero.
    const std::string text(none.begin(), none.end());
    EXPECT_EQ(text.find("KVEd"), std::string::npos);
    p.SetEffectByIndex(1, 0);
    ASSERT_NE(p.effects[1], nullptr);
    EXPECT_EQ(p.GetEffectIndex(1), 0);
    // Slot 0 is still empty, and -1 is the type id reported for an empty slot.
    EXPECT_EQ(p.GetEffectTypeId(0), -1.0f);
    const float typeId = p.GetEffectTypeId(1);
    p.SetEffectByTypeId(0, typeId);
    EXPECT_NE(p.effects[0], nullptr);
    p.SetEffectByTypeId(0, 1.5f);  // not installed: the slot is emptied
    EXPECT_EQ(p.effects[0], nullptr);
    const auto one = PresetBody(p);
    const std::string t(one.begin(), one.end());
    const size_t header = t.find("KVEh");
    ASSERT_NE(header, std::string::npos);
    // Tag and length take 8 bytes, so offset 15 ends the second 32-bit word of the payload, which
    // is the low byte of a big-endian number. The header chunk is 16 bytes long, so adding 16
    // reaches the same byte of the next chunk.
    EXPECT_EQ(one[header + 15], 1);  // one effect
    EXPECT_EQ(one[header + 16 + 15], 1);  // its slot: B
}

// A Phdr chunk of the given version, then a CrdL of `cords` cords.
std::vector<uint8_t> OldPreset(uint32_t version, int cords) {
    return Written([&](CTesselStream& s) {
        {
            // The braces end this writer before the list begins; otherwise the cords would land
            // inside the header chunk.
            CTesselTagWriter w(s, "Phdr");
            TsWriteU32(s, version);
            char16_t name[32];
            for (int i = 0; i < 32; ++i) name[i] = static_cast<char16_t>(u'A' + i % 26);  // no terminator
            TsWriteWideField(s, name, 32);
            TsWriteWideField(s, name, 32);
            // The first word is the voice count, 0 here because no voice list follows.
            TsWriteU32(s, 0), TsWriteU8(s, 1), TsWriteI8(s, 3), TsWriteF32(s, 0.0f);
            // Version 2 adds the key window: switched on, with low and high both 60. It holds no
            // tempo, so the tempo stays at its default of 100 in both versions.
            if (version > 1) TsWriteU16(s, 1), TsWriteI16(s, 60), TsWriteI16(s, 60);
        }
        CTesselTagWriter list(s, "LIST", "CrdL");
        for (int i = 0; i < cords; ++i) CTesselRouting(1, 0x84, 0.5f).Write(s);
    });
}

TEST(Preset, OlderHeadersKeepDefaults) {
    int error = -1;
    auto v1 = ReadPreset(OldPreset(1, 12), &error);
    // Storing 12 cords instead of 16 is no error; the missing ones are filled in as empty.
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(v1->keyCcWinOn);
    EXPECT_EQ(v1->keyCcWinLow, -1);
    EXPECT_EQ(v1->keyCcWinHigh, -1);
    EXPECT_EQ(v1->keyCcWinScale, 0.0f);
    EXPECT_EQ(v1->initialTempo, 100.0f);
    EXPECT_FALSE(v1->lockTempo);
    EXPECT_EQ(v1->GetName().size(), 31u);  // a 32-character name is cut to 31
    ASSERT_EQ(v1->cords->Count(), 16);     // 12 stored, 4 empty
    EXPECT_EQ(v1->cords->At(11)->destination, 0x84);
    EXPECT_EQ(v1->cords->At(12)->destination, 0);
    EXPECT_EQ(v1->voices->Count(), 1);  // no "K9VL": the default voice stays

    auto v2 = ReadPreset(OldPreset(2, 12), &error);
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(v2->keyCcWinOn);
    // With both ends at 60 the width is 0. The scale is otherwise 1 over the width, which would
    // divide by zero here.
    EXPECT_EQ(v2->keyCcWinLow, 60);
    // A one-key window keeps a finite scale.
    EXPECT_TRUE(std::isfinite(v2->keyCcWinScale));
    EXPECT_EQ(v2->initialTempo, 100.0f);
    // A cord to 0x84 flags the poly key timer but never lists it.
    EXPECT_TRUE(v2->ramp[1]->active);
    EXPECT_EQ(v2->activeModulators->IndexOf(v2->ramp[1]), -1);

    CTesselPreset p;
    // The name has no terminator, so SetName must go by the length it is given; it keeps 31 of the
    // 40 characters, leaving room for a terminator in a 32-character field.
    char16_t longName[40];
    for (char16_t& c : longName) c = u'x';
    p.SetName(40, longName);
    EXPECT_EQ(p.GetName().size(), 31u);
}

TEST(Preset, VoiceSortAndSoloBitsAfterReading) {
    CTesselPreset p;
    p.voices->Append(new CTesselVoice());
    p.voices->At(1)->solo = 1;  // not stored in voice chunks: nothing is solo after reading
    // A stale muted-by-solo bit: no voice is solo after reading, so the reader has to clear it.
    p.voices->At(0)->flags = 2;
    auto* linkVoice = new CTesselVoice();
    // Kind 1 is what sends a voice to extraVoices. It is appended to the normal list on purpose,
    // so the count drops from three to two after reading.
    linkVoice->oscillator.kind = 1;
    p.voices->Append(linkVoice);  // sorted into extraVoices after reading
    auto back = ReadPreset(PresetBody(p));
    ASSERT_EQ(back->voices->Count(), 2);
    EXPECT_EQ(back->extraVoices->Count(), 1);
    EXPECT_EQ(back->voices->At(0)->flags & 2, 0);
    EXPECT_EQ(back->voices->At(1)->solo, 0);
}

// ---------------------------------------------------------------------------------------------

TEST(BadInput, TruncatedPresetAtEveryLengthTerminates) {
    TestCreator creator;
    CTesselPreset p;
    p.SetEffectByIndex(0, 0);
    p.extraVoices->Append(new CTesselVoice());
    p.extraVoices->At(0)->oscillator.kind = 1;
    const auto full = PresetBody(p);
    // Tries every seventh length from 0 up. As 7 is odd, the cuts fall on all four positions
    // within a 32-bit word, hitting tags, lengths and values part way through. Each cut is shorter
    // than the full body, so each must report an error.
    for (size_t n = 0; n < full.size(); n += 7) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
        auto in = StreamOf(cut);
        // The object chunk claims the full length: the stream ends first.
        std::unique_ptr<CTesselPreset> q(CTesselPreset::ReadFrom(*in, "K9P1", static_cast<uint32_t>(full.size() + 2), 0));
        EXPECT_NE(in->error, 0) << n;
        // A preset from a failed read still has its full set of cords, so code that indexes them
        // needs no special case.
        EXPECT_EQ(q->cords->Count(), CTesselPreset::kCords);
    }
}

TEST(BadInput, CraftedLengthsAndTagsStopTheWalk) {
    // A sub-chunk of length 0xFFFFFFF8 inside the preset body, then a tag with a control byte.
    std::vector<uint8_t> body = Written([](CTesselStream& s) {
        // Written raw because a tag writer would fill in the true length. Adding the 8 header
        // bytes to 0xFFFFFFF8 wraps to 0 in 32 bits, so a reader that summed that way would take
        // the chunk to end where it began.
        TsWriteRaw(s, "K9IC", 4);
        TsWriteU32(s, 0xFFFFFFF8u);
        TsWriteU32(s, 1);
    });
    int error = -1;
    auto p = ReadPreset(body, &error);
    EXPECT_EQ(error, kTesselErrIO);

    std::vector<uint8_t> control = Written([](CTesselStream& s) {
        // The literal is split because a hex escape takes in every hex digit that follows: "\x01C"
        // would be read as one character.
        TsWriteRaw(s, "K9\x01" "C", 4);
        TsWriteU32(s, 0);
    });
    auto q = ReadPreset(control, &error);
    EXPECT_EQ(error, kTesselErrTag);

    // A voice list whose header claims 4 billion voices but holds one.
    CTesselPreset one;
    auto bytes = PresetBody(one);
    const std::string text(bytes.begin(), bytes.end());
    const size_t phdr = text.find("Phdr");
    // Skips tag and length (8), the version (4) and two names of 32 two-byte characters (128) to
    // reach the voice count.
    const size_t count = phdr + 8 + 4 + 128;
    bytes[count] = bytes[count + 1] = bytes[count + 2] = bytes[count + 3] = 0xFF;
    auto r = ReadPreset(bytes, &error);
    // The voices actually found in the list decide the result, not the number in the header.
    EXPECT_EQ(r->voices->Count(), 1);

    // A zone list whose child runs past its parent.
    auto voiceBytes = Written([](CTesselStream& s) {
        CTesselTagWriter voice(s, "K9V1");
        {
            CTesselTagWriter h(s, "Vhdr");
            TsWriteU32(s, 1), TsWriteU8(s, 3), TsWriteU8(s, 0), TsWriteU8(s, 1);
            TsWriteF32(s, 2), TsWriteF32(s, 2), TsWriteU8(s, 0);
        }
        CTesselTagWriter list(s, "LIST", "K9ZL");
        // Written by hand so that the zone header can claim 1000 bytes while its list ends right
        // after the length field.
        TsWriteRaw(s, "Zhdr", 4);
        TsWriteU32(s, 1000);
    });
    auto in = StreamOf(voiceBytes);
    std::unique_ptr<CTesselVoice> v(CTesselVoice::ReadFrom(*in));
    EXPECT_EQ(in->error, kTesselErrIO);
    // The voice still ends up with the three zones its header announces, although the list breaks
    // off in its first child.
    EXPECT_EQ(v->zones->Count(), 3);
}

}  // namespace

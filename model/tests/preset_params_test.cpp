// CTesselPreset::AccessParameter: the value kinds, each rule of the identifier table, and the
// ids that name nothing.
#include <gtest/gtest.h>

#include <cmath>

#include "model/TesselModelTables.h"
#include "model/TesselPreset.h"
#include "model_test_support.h"

using modeltest::GainFx;
using modeltest::TestCreator;

namespace {

// Mode 0 reads into v. An id without a field behind it leaves v as it was constructed, so tests of
// such ids call AccessParameter themselves with a marked value.
TesselValue Get(CTesselPreset& p, int32_t id) {
    TesselValue v;
    p.AccessParameter(0, id, v);
    return v;
}
// Mode 1 writes. AccessParameter takes its value by reference, so v is a by-value copy that lets
// callers pass temporaries.
void Set(CTesselPreset& p, int32_t id, TesselValue v) { p.AccessParameter(1, id, v); }

}  // namespace

TEST(PresetParams, KindsFollowTheIdentifier) {
    TestCreator creator;
    CTesselPreset p;
    // Ids 902 and up reach into the effect in slot 0, so one must be present before they are read.
    p.SetEffectByIndex(0, 0);
    // Cord ids run in threes from 688: source, destination, amount. The amount of cord 15 is
    // therefore 690 + 3 * 15 = 735, a float, while 734 beside it is a long.
    const int32_t floats[] = {1, 684, 685, 686, 687, 690, 735, 750, 901, 4997};
    for (int32_t id : floats) EXPECT_EQ(Get(p, id).kind, kTesselValueFloat) << id;
    const int32_t longs[] = {0, 2, 5, 513, 524, 668, 688, 689, 734, 751, 780, 781, 782, 896, 899, 900, 4996};
    for (int32_t id : longs) EXPECT_EQ(Get(p, id).kind, kTesselValueLong) << id;
    // Effect parameters take the plug-in's kind (the test effect's are float).
    EXPECT_EQ(Get(p, 902).kind, kTesselValueFloat);
    EXPECT_FLOAT_EQ(Get(p, 902).AsFloat(), 100.0f);
    EXPECT_FLOAT_EQ(Get(p, 903).AsFloat(), 0.5f);
}

TEST(PresetParams, SetRules) {
    struct Case { int32_t id; TesselValue in; TesselValue expected; };
    // Each value is set and read back through the same id. Id 0 keeps the low byte, then limits it
    // to -24..24, so 0x105 gives 5 and 30 gives 24. For id 2, 200 becomes -56 as a signed byte and
    // is then raised to -1. Id 750 lets 0 through unchanged but otherwise limits to 20..240, so 10
    // becomes 20.
    const Case cases[] = {
        {0, TesselValue::Long(30), TesselValue::Long(24)},
        {0, TesselValue::Long(-100), TesselValue::Long(-24)},
        {0, TesselValue::Long(0x105), TesselValue::Long(5)},  // the low byte
        {2, TesselValue::Long(200), TesselValue::Long(-1)},   // 200 is -56 as a signed byte
        {2, TesselValue::Long(127), TesselValue::Long(127)},
        {524, TesselValue::Long(-1), TesselValue::Long(-1)},
        {668, TesselValue::Long(0x203), TesselValue::Long(3)},
        {750, TesselValue::Float(10.0f), TesselValue::Float(20.0f)},
        {750, TesselValue::Float(0.0f), TesselValue::Float(0.0f)},
        {750, TesselValue::Float(300.0f), TesselValue::Float(240.0f)},
        {750, TesselValue::Float(132.5f), TesselValue::Float(132.5f)},
        {751, TesselValue::Long(5), TesselValue::Long(1)},
        {780, TesselValue::Long(1), TesselValue::Long(1)},
        {897, TesselValue::Long(29), TesselValue::Long(29)},
        {898, TesselValue::Long(0xFF), TesselValue::Long(-1)},
        {684, TesselValue::Float(3.0f), TesselValue::Float(3.0f)},
        {685, TesselValue::Float(12.0f), TesselValue::Float(10.0f)},
        {690, TesselValue::Float(-37.0f), TesselValue::Float(-37.0f)},
        {690, TesselValue::Float(250.0f), TesselValue::Float(100.0f)},
        {688, TesselValue::Long(0x112), TesselValue::Long(0x12)},
    };
    for (const Case& c : cases) {
        // A fresh preset for each case keeps one case's value from leaking into the next.
        CTesselPreset p;
        Set(p, c.id, c.in);
        const TesselValue got = Get(p, c.id);
        EXPECT_EQ(got.kind, c.expected.kind) << c.id;
        if (c.expected.kind == kTesselValueFloat) EXPECT_NEAR(got.AsFloat(), c.expected.AsFloat(), 1e-4) << c.id;
        else EXPECT_EQ(got.AsLong(), c.expected.AsLong()) << c.id;
    }
}

TEST(PresetParams, VolumeAndRampsConvert) {
    CTesselPreset p;
    // The id speaks decibels while the field holds a linear gain: -6 dB is stored as about 0.501.
    Set(p, 1, TesselValue::Float(-6.0f));
    EXPECT_NEAR(p.volume, std::pow(10.0, -6.0 / 20.0), 1e-6);
    EXPECT_NEAR(Get(p, 1).AsFloat(), -6.0f, 1e-5);
    // The two directions are tested on different ramps: 687 reads ramp[1] and 686 writes ramp[0].
    // Writing the converted form of 0.4 must bring the rate 0.4 back.
    p.ramp[1]->rate = 0.25f;
    EXPECT_NEAR(Get(p, 687).AsFloat(), TsEnvelopeValue(0.25), 1e-6);
    Set(p, 686, TesselValue::Float(static_cast<float>(TsEnvelopeValue(0.4))));
    EXPECT_NEAR(p.ramp[0]->rate, 0.4f, 1e-5);
}

TEST(PresetParams, KeyControllerWindow) {
    CTesselPreset p;
    // The steps below build on each other, each starting from the window the last one left, so
    // their order matters.
    p.SetKeyCcWindow(30, 40);
    Set(p, 781, TesselValue::Long(60));  // above high: both take it
    EXPECT_EQ(p.keyCcWinLow, 60);
    EXPECT_EQ(p.keyCcWinHigh, 60);
    Set(p, 782, TesselValue::Long(72));
    EXPECT_EQ(p.keyCcWinLow, 60);
    EXPECT_EQ(p.keyCcWinHigh, 72);
    // The scale is 1 over the width of the window, here 72 - 60 = 12, and is refreshed by the edit
    // itself.
    EXPECT_FLOAT_EQ(p.keyCcWinScale, 1.0f / 12.0f);
    Set(p, 782, TesselValue::Long(50));  // below low: low follows
    EXPECT_EQ(p.keyCcWinLow, 50);
    Set(p, 781, TesselValue::Long(128));  // out of range: ignored
    Set(p, 782, TesselValue::Long(-2));
    EXPECT_EQ(p.keyCcWinLow, 50);
    EXPECT_EQ(p.keyCcWinHigh, 50);
    // Unlike -2, the value -1 is accepted, and setting it on the low end clears the high end as
    // well.
    Set(p, 781, TesselValue::Long(-1));
    EXPECT_EQ(p.keyCcWinLow, -1);
    EXPECT_EQ(p.keyCcWinHigh, -1);
    Set(p, 782, TesselValue::Long(20));  // low -1: low takes it too
    EXPECT_EQ(p.keyCcWinLow, 20);
    EXPECT_EQ(p.keyCcWinHigh, 20);
}

TEST(PresetParams, CordEditsRebuildTheActiveModulators) {
    CTesselPreset p;
    ASSERT_EQ(p.ramp[1]->active, 0);
    // For cord 5 the destination id is 689 + 15 = 704.
    const int i = 5;
    Set(p, 689 + 3 * i, TesselValue::Long(0x83));
    EXPECT_EQ(p.cords->At(i)->destination, 0x83);
    EXPECT_EQ(p.ramp[0]->active, 1);
    EXPECT_EQ(p.activeModulators->Count(), 1);
    Set(p, 689 + 3 * i, TesselValue::Long(0x84));
    // Moving the cord away from 0x83 switches ramp[0] off again, so a rebuild must clear old marks
    // as well as set new ones.
    EXPECT_EQ(p.ramp[0]->active, 0);
    EXPECT_EQ(p.ramp[1]->active, 1);  // the poly key timer is marked but never runs
    EXPECT_EQ(p.activeModulators->Count(), 0);
    // A cord the list does not hold reads 0 and ignores writes.
    p.cords->ReplaceAt(15, nullptr);
    // Starts as a float so that the overwrite shows: 735 normally yields a float, but for a
    // missing cord it yields the long 0.
    TesselValue v = TesselValue::Float(9.0f);
    p.AccessParameter(0, 735, v);
    EXPECT_EQ(v.kind, kTesselValueLong);
    EXPECT_EQ(v.AsLong(), 0);
    // Id 733 is the source of the removed cord 15; the test passes if this write returns without
    // touching the null entry.
    Set(p, 733, TesselValue::Long(3));
}

TEST(PresetParams, EffectSlots) {
    TestCreator creator;
    CTesselPreset p;
    // Empty slots report -1 in both forms: a long for the effect's index and a float for its type
    // id.
    EXPECT_EQ(Get(p, 900).AsLong(), -1);
    EXPECT_FLOAT_EQ(Get(p, 4997).AsFloat(), -1.0f);
    TesselValue untouched = TesselValue::Long(77);
    p.AccessParameter(0, 902, untouched);  // no effect A: the value stays
    EXPECT_EQ(untouched.AsLong(), 77);
    Set(p, 903, TesselValue::Float(0.9f));  // nothing to write into

    // Writing an index has the creator build that effect in the slot; index 0 is the test effect.
    Set(p, 4996, TesselValue::Long(0));
    ASSERT_NE(p.effects[1], nullptr);
    EXPECT_EQ(Get(p, 4996).AsLong(), 0);
    EXPECT_FLOAT_EQ(Get(p, 4997).AsFloat(), creator.gainTypeId);
    // Parameters of the second slot start at 4998, right after its index and type id, so 5000 is
    // parameter 2.
    Set(p, 5000, TesselValue::Float(0.75f));
    EXPECT_FLOAT_EQ(static_cast<GainFx*>(p.effects[1]->Data())->params[2], 0.75f);
    Set(p, 901, TesselValue::Float(creator.gainTypeId));
    ASSERT_NE(p.effects[0], nullptr);
    Set(p, 901, TesselValue::Float(1.5f));  // a type no library has
    EXPECT_EQ(p.effects[0], nullptr);
}

TEST(PresetParams, UnknownAndFieldlessIds) {
    CTesselPreset p;
    // These ids answer with the long 0, replacing the float put in beforehand, unlike the
    // fieldless ids further down.
    for (int32_t id : {6, 39, 2000, 12288, -5}) {
        TesselValue v = TesselValue::Float(3.0f);
        p.AccessParameter(0, id, v);
        EXPECT_EQ(v.kind, kTesselValueLong) << id;
        EXPECT_EQ(v.AsLong(), 0) << id;
    }
    // 82 and 878 name no field: reads leave the value, writes change nothing.
    CTesselPreset before;
    for (int32_t id : {82, 878}) {
        TesselValue v = TesselValue::Float(3.0f);
        p.AccessParameter(0, id, v);
        EXPECT_EQ(v.kind, kTesselValueFloat);
        EXPECT_FLOAT_EQ(v.AsFloat(), 3.0f);
        Set(p, id, TesselValue::Long(9));
    }
    EXPECT_EQ(p.transpose, before.transpose);
    // Other modes do nothing.
    TesselValue v = TesselValue::Long(30);
    // Taken as a write, mode 2 would have set the transpose to 24, the limit for 30, so a result
    // of 0 shows that nothing was stored.
    p.AccessParameter(2, 0, v);
    EXPECT_EQ(p.transpose, 0);
}

/*
 * Moves modulator settings between the model and tagged stream records. Each Write opens its tag
 * and puts out a version number and then the fields; the matching Read takes them in the same
 * order, or returns false and leaves the object unchanged when the tag reader is not ok. Delays,
 * and the rates of the LFO and function generator, are table positions in memory and seconds or
 * hertz in the stream, while cord amounts and LFO variation are stored as percent.
 */
#include "model/TesselModulation.h"

#include <cmath>

#include "model/TesselChunk.h"
#include "model/TesselModelTables.h"
#include "model/TesselStream.h"

int32_t TsTruncPercent(double fraction) {
    const double v = fraction * 100.0;
    if (!std::isfinite(v)) return 0;
    const double r = std::round(v);
    // Absorbs float error around whole numbers: 0.29 x 100 comes out slightly below 29 and still
    // gives 29, while 0.297 is cut to 29 and -0.505 to -50.
    const double t = std::fabs(v - r) < 1e-4 ? r : std::trunc(v);
    // Casting a double beyond the int32_t range is undefined, so the result is saturated first.
    if (t >= 2147483647.0) return INT32_MAX;
    if (t <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

static float Clamp(double v, double lo, double hi) {
    if (std::isnan(v)) return static_cast<float>(lo);
    return static_cast<float>(v < lo ? lo : (v > hi ? hi : v));
}

// ---------------------------------------------------------------------------------------------

void CTesselRouting::SetAmountPercent(double percent) {
    // NaN would slip past both limits below and end up in amount.
    if (std::isnan(percent)) percent = 0.0;
    if (percent < -100.0) amount = -1.0f;
    else if (percent > 100.0) amount = 1.0f;
    else amount = static_cast<float>(percent / 100.0);
}

void CTesselRouting::Write(CTesselStream& s) const {
    CTesselTagWriter w(s, "K9Cd");
    TsWriteU32(s, 1);
    TsWriteU8(s, source);
    TsWriteU8(s, destination);
    TsWriteF32(s, static_cast<float>(static_cast<double>(amount) * 100.0));
}

bool CTesselRouting::Read(CTesselStream& s) {
    CTesselTagReader r(s, "K9Cd");
    if (!r.ok) return false;
    TsReadU32(s);
    source = TsReadU8(s);
    destination = TsReadU8(s);
    SetAmountPercent(TsReadF32(s));
    return true;
}

CTesselObject* CTesselRoutingList::CreateFromStream(CTesselStream& stream) {
    auto* cord = new CTesselRouting();
    // The result of Read is not used: when the tag does not match, the cord is returned with its
    // default values, so the caller still gets an element.
    cord->Read(stream);
    return cord;
}

CTesselObject* CTesselRoutingList::CreateCopy(const CTesselObject& element) {
    return new CTesselRouting(static_cast<const CTesselRouting&>(element));
}

void CTesselRoutingList::WriteElements(CTesselStream& stream) {
    // Null slots write nothing, so gaps between cords are not recorded in the stream.
    for (int i = 0; i < Count(); ++i)
        if (At(i)) At(i)->Write(stream);
}

// ---------------------------------------------------------------------------------------------

void CTesselLag::SetRateTimesTen(double value) { rate = static_cast<float>(Clamp(value, 0.0, 10.0) / 10.0); }

// The reader takes a stored rate above 0.5 as a time in seconds. Positions up to 0.5 are stored
// as they are; a longer ramp (position above 0.5, about 168 s and more) is stored as its time, so
// that it survives a write and a read instead of being misread as seconds.
void CTesselRamp::Write(CTesselStream& s) const {
    CTesselTagWriter w(s, "QRmp");
    TsWriteU32(s, 1);
    TsWriteF32(s, static_cast<float>(TsDelayValue(delay)));
    // Position 0.6 is entry 0.6 x 255 = 153, which is 163.6 x 2^(26 / 12) or roughly 734 seconds.
    // Read finds a value above 0.5 and turns it back into a position.
    const float stored = rate > 0.5f ? static_cast<float>(TsEnvelopeValue(rate)) : rate;
    TsWriteF32(s, stored);
    TsWriteU8(s, option24);
    TsWriteU8(s, 0);
}

bool CTesselRamp::Read(CTesselStream& s) {
    CTesselTagReader r(s, "QRmp");
    if (!r.ok) return false;
    TsReadU32(s);
    delay = static_cast<float>(TsDelayPosition(TsReadF32(s)));
    const float stored = TsReadF32(s);
    // NaN is not above 0.5, so it needs its own test and becomes 0.
    rate = stored > 0.5f ? static_cast<float>(TsEnvelopePosition(stored)) : (std::isnan(stored) ? 0.0f : stored);
    option24 = TsReadU8(s);
    TsReadU8(s);
    return true;
}

void CTesselLFO::Write(CTesselStream& s) const {
    CTesselTagWriter w(s, "K9LF");
    TsWriteU32(s, 2);
    TsWriteF32(s, static_cast<float>(TsDelayValue(delay)));
    TsWriteF32(s, static_cast<float>(TsLfoRateValue(rate)));
    TsWriteU8(s, tempoIndex);
    TsWriteU8(s, shape);
    TsWriteF32(s, static_cast<float>(static_cast<double>(variation) * 100.0));
    TsWriteU8(s, keySync);
    TsWriteU8(s, sync);
    TsWriteU8(s, syncedDelay);
    TsWriteU8(s, 0);
}

bool CTesselLFO::Read(CTesselStream& s) {
    CTesselTagReader r(s, "K9LF");
    if (!r.ok) return false;
    const uint32_t version = TsReadU32(s);
    delay = static_cast<float>(TsDelayPosition(TsReadF32(s)));
    rate = static_cast<float>(TsLfoRatePosition(TsReadF32(s)));
    const uint8_t index = TsReadU8(s);
    // Held to 1..25, with 0 read as 1; the function generator limits its index to 0..24 instead.
    tempoIndex = index == 0 ? 1 : (index > 25 ? 25 : index);
    shape = TsReadU8(s);
    variation = static_cast<float>(Clamp(TsReadF32(s), 0.0, 100.0) / 100.0);
    keySync = TsReadU8(s);
    sync = TsReadU8(s) != 0;
    // A version 1 record has no synced delay, so syncedDelay keeps the value it had before the
    // read.
    if (version > 1) {
        syncedDelay = TsReadU8(s);
        TsReadU8(s);
    }
    return true;
}

void CTesselFuncGen::Write(CTesselStream& s) const {
    CTesselTagWriter w(s, "QFGn");
    TsWriteU32(s, 1);
    TsWriteF32(s, static_cast<float>(TsDelayValue(delay)));
    TsWriteF32(s, static_cast<float>(TsLfoRateValue(rate)));
    TsWriteI32(s, direction);
    TsWriteI32(s, tempoIndex);
    TsWriteU16(s, smooth ? 1 : 0);
    TsWriteI32(s, retrigger);
    TsWriteU16(s, sync ? 1 : 0);
    TsWriteU8(s, syncedDelay);
    TsWriteI32(s, length);
    // No element counts are stored: both loops run over the whole arrays, so resizing steps or
    // triggers would change the record.
    for (float step : steps) TsWriteF32(s, step);
    for (bool t : triggers) TsWriteU16(s, t ? 1 : 0);
}

bool CTesselFuncGen::Read(CTesselStream& s) {
    CTesselTagReader r(s, "QFGn");
    if (!r.ok) return false;
    TsReadU32(s);
    delay = static_cast<float>(TsDelayPosition(TsReadF32(s)));
    rate = static_cast<float>(TsLfoRatePosition(TsReadF32(s)));
    direction = TsReadI32(s);
    const int32_t index = TsReadI32(s);
    tempoIndex = index < 0 ? 0 : (index > 24 ? 24 : index);
    smooth = TsReadU16(s) != 0;
    retrigger = TsReadI32(s);
    sync = TsReadU16(s) != 0;
    syncedDelay = TsReadU8(s);
    length = TsReadI32(s);
    for (float& step : steps) step = TsReadF32(s);
    for (bool& t : triggers) t = TsReadU16(s) != 0;
    return true;
}

void CTesselK8Effect::Write(CTesselStream& s) const {
    CTesselTagWriter w(s, "K9E1");
    TsWriteU32(s, 1);
    TsWriteRaw(s, settings, 4);
    TsWriteRaw(s, raw, 4);
}

bool CTesselK8Effect::Read(CTesselStream& s) {
    CTesselTagReader r(s, "K9E1");
    if (!r.ok) return false;
    TsReadU32(s);
    // Both blocks are copied byte for byte, with no conversion or limits.
    TsReadRaw(s, settings, 4);
    TsReadRaw(s, raw, 4);
    return true;
}

/*
 * Holds the value blocks a voice is made of: windows, sample zones, amplifier, oscillator, filter
 * and envelope, with their limits and chunk formats. Setters clamp their input and keep derived
 * fields in step, and several readers go through them so that loaded values obey the same limits.
 * Each Write and Read pair must agree on field order, since fields carry no names. Version numbers
 * in the chunks decide which later fields a reader expects, and the helpers at the top convert
 * between stored units and those held in memory.
 */
#include "model/TesselVoiceBlocks.h"

#include <cmath>

#include "model/TesselChunk.h"
#include "model/TesselModelTables.h"
#include "model/TesselSample.h"
#include "model/TesselStream.h"
#include "model/TesselValue.h"

namespace {

double ClampD(double v, double lo, double hi) {
    // Without this test a NaN would fail both comparisons and pass through unchanged into later
    // casts.
    if (std::isnan(v)) return lo;
    return v < lo ? lo : (v > hi ? hi : v);
}

int ClampI(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Pan 0..1 to the stored signed byte -64..63.
int8_t PanToByte(float pan) { return static_cast<int8_t>(ClampI(TsUnitToBipolar(pan), -64, 63)); }
// Inverse of PanToByte: -64 gives 0, 0 gives 0.5 and 63 gives 1. Bytes below -64 or above 63 are
// first pulled to the nearer end.
float PanFromByte(int8_t b) { return TsBipolarToUnit(ClampI(b, -64, 63)); }

// A gain of 0 gives minus infinity, which DbToGain turns back into 0, so silence survives being
// stored. A gain of 0.5 gives about -6.02.
float GainToDb(float gain) { return static_cast<float>(20.0 * std::log10(static_cast<double>(gain))); }
float DbToGain(float db) {
    // An undefined level becomes silence rather than spreading NaN through later gain arithmetic.
    if (std::isnan(db)) return 0.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
}

// x / 100 with values below -100 giving -1 and above 100 giving 1.
float SignedPercent(float v) {
    if (std::isnan(v)) return 0.0f;
    if (v < -100.0f) return -1.0f;
    if (v > 100.0f) return 1.0f;
    return static_cast<float>(static_cast<double>(v) / 100.0);
}

float Times100(float v) { return static_cast<float>(static_cast<double>(v) * 100.0); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Windows

void CTesselTrapWin::Settle() {
    // Shortens each fade to the width of the window. With low 40 and high 50, a high fade of 20
    // would reach down to 30 and is cut to 10. The fades are checked separately, so they may still
    // overlap each other. Needs low no greater than high.
    if (high - highFade < low) highFade = static_cast<uint8_t>(high - low);
    if (low + lowFade > high) lowFade = static_cast<uint8_t>(high - low);
}

// The new low is limited by the current high, so the order of setter calls affects the result: on
// a 0..48 window, SetLow(60) gives 48.
void CTesselTrapWin::SetLow(int v) {
    low = static_cast<uint8_t>(ClampI(v, 0, high));
    Settle();
}
void CTesselTrapWin::SetLowFade(int v) {
    // The range is limited before the narrowing cast; Settle may then shorten the fade further to
    // fit the window.
    lowFade = static_cast<uint8_t>(ClampI(v, 0, 127));
    Settle();
}
void CTesselTrapWin::SetHighFade(int v) {
    highFade = static_cast<uint8_t>(ClampI(v, 0, 127));
    Settle();
}
// Mirror of SetLow: high cannot drop below the current low, and fades that no longer fit are cut.
void CTesselTrapWin::SetHigh(int v) {
    high = static_cast<uint8_t>(ClampI(v, low, 127));
    Settle();
}

void CTesselTrapWin::Write(CTesselStream& s) const {
    CTesselTagWriter w(s, "QTW ");
    TsWriteU32(s, 1);
    WriteBounds(s);
}

// Byte order shared by both window formats: low, its fade, the high fade, then high. ReadBounds
// must match it.
void CTesselTrapWin::WriteBounds(CTesselStream& s) const {
    TsWriteU8(s, low);
    TsWriteU8(s, lowFade);
    TsWriteU8(s, highFade);
    TsWriteU8(s, high);
}

void CTesselTrapWin::ReadBounds(CTesselStream& s) {
    low = TsReadU8(s);
    lowFade = TsReadU8(s);
    highFade = TsReadU8(s);
    high = TsReadU8(s);
}

bool CTesselTrapWin::Read(CTesselStream& s) {
    CTesselTagReader r(s, "QTW ");
    // On a different tag the window keeps the values it had.
    if (!r.ok) return false;
    TsReadU32(s);
    ReadBounds(s);
    return true;
}

void CTesselCCTrapWin::Write(CTesselStream& s) const {
    CTesselTagWriter w(s, "QCCw");
    TsWriteU32(s, 1);
    WriteBounds(s);
    // The controller window adds its source after the common bounds and uses its own tag, so the
    // two kinds of window are not mistaken for each other.
    TsWriteU16(s, static_cast<uint16_t>(source));
}

bool CTesselCCTrapWin::Read(CTesselStream& s) {
    CTesselTagReader r(s, "QCCw");
    if (!r.ok) return false;
    TsReadU32(s);
    ReadBounds(s);
    source = TsReadU16(s);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Sample zone

void CTesselSampleZone::Write(CTesselStream& s) const {
    {
        CTesselTagWriter w(s, "Zhdr");
        // Version 2 covers everything from the start point onward; a version 1 header ends after
        // the pan byte.
        TsWriteU32(s, 2);
        TsWriteI16(s, sampleNumber);
        // Held as a fraction and stored times 100: 0.25 is written as 25, and Read divides it
        // again.
        TsWriteF32(s, Times100(fine));
        TsWriteU8(s, rootKey);
        TsWriteF32(s, GainToDb(volume));
        TsWriteI8(s, PanToByte(pan));
        TsWriteI32(s, startPoint);
        TsWriteI32(s, endPoint);
        // The mute state is written from the mute member, not from flags, so bits set there by the
        // solo rule do not reach the file.
        TsWriteU8(s, mute ? 1 : 0);
        TsWriteU8(s, solo ? 1 : 0);
        TsWriteI8(s, static_cast<int8_t>(playMode));
        TsWriteU8(s, 0);
    }
    // This list has the same type as the voice's window list but holds two windows, with no
    // realtime window.
    CTesselTagWriter list(s, "LIST", "TWL ");
    keyWindow.Write(s);
    velocityWindow.Write(s);
}

void CTesselSampleZone::Read(CTesselStream& s) {
    {
        // The inner scope ends this reader before the window list is opened.
        CTesselTagReader r(s, "Zhdr");
        if (r.ok) {
            const uint32_t version = TsReadU32(s);
            sampleNumber = TsReadI16(s);
            fine = SignedPercent(TsReadF32(s));
            rootKey = TsReadU8(s);
            volume = DbToGain(TsReadF32(s));
            pan = PanFromByte(TsReadI8(s));
            if (version > 1) {
                startPoint = TsReadI32(s);
                endPoint = TsReadI32(s);
                // A pair with either point negative is treated as unset, so 100 and -5 both become
                // -1. Bind relies on -1 as the mark for no start point.
                if (startPoint < 0 || endPoint < 0) startPoint = endPoint = -1;
                const int8_t muteByte = TsReadI8(s);
                mute = muteByte != 0;
                // The whole stored byte goes into flags, while mute keeps just zero or non-zero.
                // When the voice is loaded, ApplyZoneSoloRule then recomputes bit 1.
                flags = muteByte;
                solo = TsReadU8(s) != 0;
                playMode = TsReadI8(s);
                TsReadU8(s);
            }
        }
    }
    CTesselTagReader list(s, "LIST", "TWL ");
    if (list.ok) {
        keyWindow.Read(s);
        velocityWindow.Read(s);
    }
}

// Attaches a sample and picks the loop to start with: the first one, in list order, that begins at
// or after the zone's start point. With loops at 0, 500 and 1000 and a start point of 400 that is
// index 1. It stays 0 when none qualifies. Passing null detaches the sample and sets the tempo to
// 0.
void CTesselSampleZone::Bind(CTesselSample* bound) {
    sample = bound;
    startLoopZone = 0;
    originalTempo = bound ? static_cast<double>(bound->tempo) : 0.0;
    if (!bound || startPoint == -1 || !bound->loopZones) return;
    for (int i = 0; i < bound->loopZones->Count(); ++i) {
        const CTsSampleLoopZone* loop = bound->loopZones->At(i);
        if (loop && loop->start >= startPoint) {
            startLoopZone = i;
            return;
        }
    }
}

CTesselObject* CTesselSampleZoneList::CreateCopy(const CTesselObject& element) {
    return new CTesselSampleZone(static_cast<const CTesselSampleZone&>(element));
}

// Must pick the same zones as CountWritable, whose result goes into the voice header as the number
// to read back.
void CTesselSampleZoneList::WriteElements(CTesselStream& stream) {
    const int n = Count() < kTesselMaxZonesPerVoice ? Count() : kTesselMaxZonesPerVoice;
    for (int i = 0; i < n; ++i)
        if (At(i)) At(i)->Write(stream);
}

int CTesselSampleZoneList::CountWritable() const {
    // The limit applies to slots before empty ones are left out, so 300 slots with one empty among
    // the first 255 count as 254.
    const int n = Count() < kTesselMaxZonesPerVoice ? Count() : kTesselMaxZonesPerVoice;
    int used = 0;
    for (int i = 0; i < n; ++i) used += At(i) != nullptr;
    return used;
}

// ---------------------------------------------------------------------------------------------
// Amplifier

void CTesselAmp::SetVolumeDb(double db) {
    volumeDb = static_cast<float>(ClampD(db, -96.0, 10.0));
    // At the bottom of the range the gain is exactly 0, where the formula would leave about
    // 0.000016. A NaN is clamped to -96 and so is silent as well.
    gain = volumeDb <= -96.0f ? 0.0f : DbToGain(volumeDb);
}

void CTesselAmp::Write(CTesselStream& s) const {
    CTesselTagWriter w(s, "K9Am");
    TsWriteU32(s, 1);
    // Only the decibel value is stored; Read passes it to SetVolumeDb, which limits it and derives
    // the gain again.
    TsWriteF32(s, volumeDb);
    TsWriteI8(s, PanToByte(pan));
    TsWriteU8(s, output);
    TsWriteU8(s, envelopeDynamics);
    TsWriteU8(s, 0);
}

bool CTesselAmp::Read(CTesselStream& s) {
    CTesselTagReader r(s, "K9Am");
    if (!r.ok) return false;
    TsReadU32(s);
    SetVolumeDb(TsReadF32(s));
    pan = PanFromByte(TsReadI8(s));
    output = TsReadU8(s);
    envelopeDynamics = TsReadU8(s);
    TsReadU8(s);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Oscillator

float CTesselOscillator::PercentToUnit(double percent) {
    // Out-of-range input is held to the ends, so 250 gives 1, and a NaN gives 0.
    return static_cast<float>(ClampD(percent, 0.0, 100.0) / 100.0);
}

void CTesselOscillator::SetSpeed(double percent) {
    // Zero is kept as a value of its own. Without this branch the clamp below would turn it into
    // 50.
    if (percent == 0.0 || std::isnan(percent)) {
        speed = 0.0f;
        speedOctaves = 0.0f;
        return;
    }
    speed = static_cast<float>(ClampD(percent, 50.0, 200.0));
    // Speed in octaves relative to 100 percent: 200 gives 1, 100 gives 0 and 50 gives -1.
    speedOctaves = static_cast<float>(std::log2(static_cast<double>(speed) / 100.0));
}

// In mode 1 the value is kept as given, up to 25. Otherwise it is taken as milliseconds and held
// in seconds, so 1500 becomes 1.5 and the most is 10. The mode argument is not remembered;
// keyDelayMode is set separately.
void CTesselOscillator::SetKeyDelay(double value, int mode) {
    if (mode == 1) {
        keyDelay = static_cast<float>(ClampD(value, 0.0, 25.0));
    } else {
        keyDelay = static_cast<float>(ClampD(value, 0.0, 10000.0) / 1000.0);
    }
}

void CTesselOscillator::SetKeyDelayMode(int mode) {
    keyDelayMode = static_cast<uint8_t>(mode);
    // Mode 0 allows at most 10, while mode 1 allows 25, so a delay of 18 is cut when switching
    // back. Smaller numbers are kept without conversion.
    if (mode == 0 && keyDelay > 10.0f) keyDelay = 10.0f;
}

void CTesselOscillator::SetKeyMode(uint8_t mode) {
    keyMode = mode;
    // Derived from the key mode, which is why Read uses this setter instead of assigning keyMode
    // directly.
    releaseTrigger = mode >= 9 && mode <= 14;
}

void CTesselOscillator::Write(CTesselStream& s) const {
    CTesselTagWriter w(s, "K9Oc");
    TsWriteU32(s, 3);
    TsWriteU8(s, kind);
    TsWriteU8(s, assignGroup);
    // One 16-bit field serves both modes: mode 1 stores the whole part, so 7.9 becomes 7, and
    // otherwise 1.5 seconds becomes 1500.
    const double delayStored = keyDelayMode == 1 ? std::trunc(static_cast<double>(keyDelay))
                                                 : std::round(static_cast<double>(keyDelay) * 1000.0);
    TsWriteU16(s, static_cast<uint16_t>(ClampD(delayStored, 0.0, 65535.0)));
    TsWriteI16(s, sampleRef);
    TsWriteF32(s, Times100(sampleOffset));
    TsWriteI8(s, transpose);
    TsWriteI8(s, coarseTune);
    TsWriteF32(s, Times100(fineTune));
    TsWriteF32(s, static_cast<float>(TsGlideValue(glideRate)));
    TsWriteU8(s, fixedPitch);
    TsWriteU8(s, keyMode);
    TsWriteU8(s, option34);
    TsWriteF32(s, Times100(chorusWidth));
    TsWriteF32(s, Times100(chorusAmount));
    // The inter-aural delay keeps its sign: a signed byte -32..32.
    TsWriteI8(s, static_cast<int8_t>(ClampD(std::round(static_cast<double>(chorusItd) * 32.0), -32.0, 32.0)));
    TsWriteU8(s, keyLatch);
    TsWriteU8(s, glideCurve);
    TsWriteU8(s, keyDelayMode);
    TsWriteU8(s, 0);
    TsWriteF32(s, speed);
    TsWriteF32(s, Times100(loopSelect));
    TsWriteU16(s, loopSelectJump ? 1 : 0);
}

bool CTesselOscillator::Read(CTesselStream& s) {
    CTesselTagReader r(s, "K9Oc");
    if (!r.ok) return false;
    const uint32_t version = TsReadU32(s);
    kind = TsReadU8(s);
    assignGroup = TsReadU8(s);
    // The raw number is kept because its meaning depends on the delay mode, which comes much later
    // in the chunk.
    const uint16_t delayStored = TsReadU16(s);
    SetKeyDelay(delayStored, 0);
    sampleRef = TsReadI16(s);
    sampleOffset = PercentToUnit(TsReadF32(s));
    transpose = TsReadI8(s);
    coarseTune = TsReadI8(s);
    fineTune = static_cast<float>(static_cast<double>(TsReadF32(s)) / 100.0);
    glideRate = static_cast<float>(TsGlidePosition(TsReadF32(s)));
    fixedPitch = TsReadU8(s);
    SetKeyMode(TsReadU8(s));
    option34 = TsReadU8(s);
    chorusWidth = PercentToUnit(TsReadF32(s));
    chorusAmount = PercentToUnit(TsReadF32(s));
    chorusItd = static_cast<float>(ClampD(TsReadI8(s), -32.0, 32.0) / 32.0);
    keyLatch = TsReadU8(s);
    glideCurve = TsReadU8(s);
    keyDelayMode = 0;
    if (version > 1) {
        keyDelayMode = TsReadU8(s);
        TsReadU8(s);
        // Interprets the same number again now that the mode is known. A stored 7 was first taken
        // as 0.007 seconds and becomes 7 in mode 1.
        SetKeyDelay(delayStored, keyDelayMode);
    }
    // Chunks older than version 3 lack these fields, so they are cleared rather than left from
    // earlier use of the object.
    speed = speedOctaves = loopSelect = 0.0f;
    loopSelectJump = false;
    if (version > 2) {
        SetSpeed(TsReadF32(s));
        loopSelect = PercentToUnit(TsReadF32(s));
        loopSelectJump = TsReadU16(s) != 0;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Filter

void CTesselFilter::SetGain(double value) { gain = static_cast<float>(ClampD(value, 0.0, 1.0)); }

// Routes a numbered parameter to its field, converting from whatever kind the value carries. Ids
// outside the listed ranges are ignored.
void CTesselFilter::SetParameter(int32_t id, const TesselValue& value) {
    if (id == 83) {
        frequency = value.AsFloat();
    } else if (id == 84) {
        SetGain(value.AsFloat());
    } else if (id >= 85 && id <= 92) {
        // Keeps the low eight bits, so 300 is stored as 44 rather than limited to 255.
        morph[id - 85] = static_cast<uint8_t>(value.AsLong() & 0xFF);
    } else if (id >= 380 && id <= 409) {
        // Stored per section as {type, low frequency, low gain, high frequency, high gain, spare}.
        static constexpr int kByteOf[5] = {2, 1, 4, 3, 0};
        // Thirty ids cover six sections of five parameters. Id 391 is offset 11: section 2,
        // parameter 1, byte 1. Id 384 is parameter 4 of section 0, the type in byte 0, which is
        // the one limited to 0..4. The spare byte 5 has no id.
        const int k = (id - 380) % 5;
        const int32_t v = value.AsLong();
        sections[(id - 380) / 5][kByteOf[k]] =
            static_cast<uint8_t>(k == 4 ? ClampI(v, 0, 4) : (v & 0xFF));
    } else if (id == 553) {
        type = static_cast<uint8_t>(value.AsLong() & 0xFF);
    }
}

void CTesselFilter::Write(CTesselStream& s) const {
    CTesselTagWriter w(s, "K9Fl");
    TsWriteU32(s, 1);
    TsWriteU8(s, type);
    TsWriteF32(s, frequency);
    TsWriteF32(s, gain);
    TsWriteRaw(s, morph, kMorphBytes);
    // All six bytes go out, so the spare byte also survives storing and loading.
    for (const auto& section : sections) TsWriteRaw(s, section, 6);
    TsWriteU8(s, 0);
}

bool CTesselFilter::Read(CTesselStream& s) {
    CTesselTagReader r(s, "K9Fl");
    if (!r.ok) return false;
    TsReadU32(s);
    type = TsReadU8(s);
    frequency = TsReadF32(s);
    // The gain passes through its setter to stay in 0..1, while the frequency just above is taken
    // as stored.
    SetGain(TsReadF32(s));
    TsReadRaw(s, morph, kMorphBytes);
    for (auto& section : sections) TsReadRaw(s, section, 6);
    TsReadU8(s);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Envelope

CTesselEnvelope::CTesselEnvelope(int32_t k) : CTesselModulator(k) {
    // The first four segments hold full level and the rest fall to zero, so an untouched envelope
    // rises, holds and then ends.
    for (int i = 0; i < kSegments; ++i) segments[i].level = i < 4 ? 1.0f : 0.0f;
    segments[4].rate = 20.0f / 127.0f;
}

void CTesselEnvelope::Write(CTesselStream& s) const {
    CTesselTagWriter w(s, "K9Ev");
    TsWriteU32(s, 2);
    // The delay is held as a position and stored as the value it stands for; Read converts back
    // with TsDelayPosition.
    TsWriteF32(s, static_cast<float>(TsDelayValue(delay)));
    TsWriteU8(s, mode);
    TsWriteU8(s, repeat);
    for (const Segment& seg : segments) {
        TsWriteF32(s, seg.rate);
        TsWriteF32(s, Times100(seg.level));
        TsWriteU8(s, seg.option);
    }
}

bool CTesselEnvelope::Read(CTesselStream& s) {
    CTesselTagReader r(s, "K9Ev");
    if (!r.ok) return false;
    const uint32_t version = TsReadU32(s);
    delay = static_cast<float>(TsDelayPosition(TsReadF32(s)));
    const int8_t storedMode = TsReadI8(s);
    // Limits the mode to 1 or 2. The byte is read as signed, so a stored 200 arrives as -56 and
    // becomes 1, while 3 becomes 2.
    mode = storedMode <= 0 ? 1 : (storedMode > 2 ? 2 : static_cast<uint8_t>(storedMode));
    repeat = TsReadU8(s);
    for (Segment& seg : segments) {
        float rate = TsReadF32(s);
        if (std::isnan(rate)) rate = 0.0f;
        // Version 1 rates are on a scale twice as large, so a stored 0.8 is held as 0.4.
        seg.rate = version < 2 ? rate * 0.5f : rate;
        seg.level = static_cast<float>(ClampD(TsReadF32(s), -100.0, 100.0) / 100.0);
        seg.option = TsReadU8(s);
    }
    return true;
}

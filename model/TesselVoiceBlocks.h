#pragma once
// The fixed blocks of a voice and its sample zones: note windows, controller windows, the sample
// zone, the amplifier, the oscillator settings, the filter settings and the envelope. Each is
// made by default, copied field by field, written as its chunk and read back from it.

#include <cstdint>

#include "model/TesselList.h"
#include "model/TesselModulation.h"

class CTesselStream;
class CTesselSample;
struct TesselValue;

// A note window (key, velocity or realtime): a trapezoid low..high with fades.
class CTesselTrapWin : public CTesselObject {
public:
    CTesselTrapWin() = default;
    CTesselTrapWin(uint8_t low, uint8_t lowFade, uint8_t highFade, uint8_t high)
        : low(low), lowFade(lowFade), highFade(highFade), high(high) {}
    CTesselTrapWin(const CTesselTrapWin&) = default;
    CTesselTrapWin& operator=(const CTesselTrapWin&) = default;

    bool IsFullRange() const { return low == 0 && lowFade == 0 && highFade == 0 && high == 127; }
    bool SameAs(const CTesselTrapWin& o) const {
        return low == o.low && lowFade == o.lowFade && highFade == o.highFade && high == o.high;
    }

    // Setters keep the window consistent: negative values give 0, low stays at most high and
    // high at least low, and the fades never reach past the other end.
    void SetLow(int value);
    void SetLowFade(int value);
    void SetHighFade(int value);
    void SetHigh(int value);

    void Write(CTesselStream& stream) const;  // "QTW "
    bool Read(CTesselStream& stream);

    uint8_t low = 0;
    uint8_t lowFade = 0;
    uint8_t highFade = 0;
    uint8_t high = 127;

protected:
    // The four window bytes, as both window chunks store them.
    void WriteBounds(CTesselStream& stream) const;
    void ReadBounds(CTesselStream& stream);

private:
    void Settle();
};

// A controller window: the window bytes and the modulation source it weighs (0 = unused).
class CTesselCCTrapWin : public CTesselTrapWin {
public:
    CTesselCCTrapWin() = default;
    CTesselCCTrapWin(const CTesselCCTrapWin&) = default;
    CTesselCCTrapWin& operator=(const CTesselCCTrapWin&) = default;

    void Write(CTesselStream& stream) const;  // "QCCw"
    bool Read(CTesselStream& stream);

    int32_t source = 0;
};

class CTesselSampleZone : public CTesselObject {
public:
    CTesselSampleZone() = default;
    CTesselSampleZone(const CTesselSampleZone&) = default;
    CTesselSampleZone& operator=(const CTesselSampleZone&) = default;

    // "Zhdr" then LIST "TWL " with the key and velocity windows.
    void Write(CTesselStream& stream) const;
    void Read(CTesselStream& stream);

    // Binds the zone to its sample (null for a number without a sample): originalTempo becomes the
    // sample's tempo and, when startPoint is set, startLoopZone the first loop zone that starts at
    // or after it. (Loop zones carry no tempo of their own, so the sample's tempo stands for all.)
    void Bind(CTesselSample* sample);

    CTesselTrapWin keyWindow;
    CTesselTrapWin velocityWindow;
    int16_t sampleNumber = 0;
    float fine = 0.0f;
    uint8_t rootKey = 60;
    float volume = 1.0f;
    float pan = 0.5f;
    int32_t startPoint = -1;
    int32_t endPoint = -1;
    bool mute = false;
    int32_t flags = 0;  // bit 1: muted because another zone is solo
    bool solo = false;
    int32_t playMode = 0;
    int32_t startLoopZone = 0;   // derived when bound to a sample
    double originalTempo = 0.0;  // derived when bound to a sample
    CTesselSample* sample = nullptr;  // bound sample, not owned
};

inline constexpr int kTesselMaxZonesPerVoice = 255;  // the zone count travels in one byte

class CTesselSampleZoneList : public CTesselTypedList<CTesselSampleZone> {
public:
    CTesselObject* CreateCopy(const CTesselObject& element) override;
    // Writes the non-null zones of slots 0..min(count, 255) - 1.
    void WriteElements(CTesselStream& stream) override;
    // Zones that a write stores: the non-null zones among the first 255 slots.
    int CountWritable() const;
};

class CTesselAmp : public CTesselObject {
public:
    CTesselAmp() = default;
    CTesselAmp(const CTesselAmp&) = default;
    CTesselAmp& operator=(const CTesselAmp&) = default;

    // Limited to -96..+10 dB; the gain follows (0 at -96 dB).
    void SetVolumeDb(double db);

    void Write(CTesselStream& stream) const;  // "K9Am"
    bool Read(CTesselStream& stream);

    float volumeDb = 0.0f;
    float pan = 0.5f;
    uint8_t output = 0;
    uint8_t envelopeDynamics = 0;
    float gain = 1.0f;
};

class CTesselOscillator : public CTesselObject {
public:
    CTesselOscillator() = default;
    CTesselOscillator(const CTesselOscillator&) = default;
    CTesselOscillator& operator=(const CTesselOscillator&) = default;

    // 0 stays 0 (off); other values are clamped to 50..200 % and speedOctaves follows.
    void SetSpeed(double percent);
    // Tempo mode (1): an index 0..25; millisecond mode (0): at most 10000 ms, held in seconds.
    void SetKeyDelay(double value, int mode);
    void SetKeyDelayMode(int mode);
    void SetKeyMode(uint8_t mode);
    // The 0..100 % fields, clamped, held as fractions.
    static float PercentToUnit(double percent);

    void Write(CTesselStream& stream) const;  // "K9Oc"
    bool Read(CTesselStream& stream);

    uint8_t kind = 0;  // 1: the voice names one object through sampleRef (a preset link)
    uint8_t assignGroup = 0;
    float keyDelay = 0.0f;
    int16_t sampleRef = 0;
    float sampleOffset = 0.0f;
    int8_t transpose = 0;
    int8_t coarseTune = 0;
    float fineTune = 0.0f;
    float glideRate = 0.0f;  // position in the glide table
    uint8_t fixedPitch = 0;
    uint8_t keyMode = 0;
    uint8_t option34 = 0;
    float chorusWidth = 1.0f;
    float chorusAmount = 0.0f;
    float chorusItd = 0.0f;  // -1..+1, stored as a signed byte x 32
    uint8_t keyLatch = 0;
    uint8_t glideCurve = 0;
    uint8_t releaseTrigger = 0;  // derived: keyMode 9..14
    uint8_t keyDelayMode = 0;
    float speed = 0.0f;
    float speedOctaves = 0.0f;
    float loopSelect = 0.0f;
    bool loopSelectJump = false;
};

class CTesselFilter : public CTesselObject {
public:
    static constexpr int kMorphBytes = 12;
    static constexpr int kSections = 6;
    CTesselFilter() = default;
    CTesselFilter(const CTesselFilter&) = default;
    CTesselFilter& operator=(const CTesselFilter&) = default;

    void SetGain(double value);
    // One field by parameter id: 83 frequency, 84 gain (0..1), 85-92 morph parameters 1-8,
    // 380 + 5 x section + k designer sections (k 0 low gain, 1 low frequency, 2 high gain,
    // 3 high frequency, 4 type 0..4), 553 the type. Any other id changes nothing.
    void SetParameter(int32_t id, const TesselValue& value);

    void Write(CTesselStream& stream) const;  // "K9Fl"
    bool Read(CTesselStream& stream);

    uint8_t type = 127;  // no filter
    float frequency = 1.0f;
    float gain = 0.0f;
    uint8_t morph[kMorphBytes] = {};
    uint8_t sections[kSections][6] = {};
};

class CTesselEnvelope : public CTesselModulator {
public:
    static constexpr int kSegments = 6;  // attack 1, attack 2, decay 1, decay 2, release 1, release 2
    explicit CTesselEnvelope(int32_t kind = kTesselModAmpEnv);
    CTesselEnvelope(const CTesselEnvelope&) = default;
    CTesselEnvelope& operator=(const CTesselEnvelope&) = default;
    CTesselModulator* Clone() const override { return new CTesselEnvelope(*this); }

    void Write(CTesselStream& stream) const;  // "K9Ev"
    bool Read(CTesselStream& stream);

    struct Segment {
        float rate = 0.0f;  // position in the envelope table
        float level = 0.0f;
        uint8_t option = 0;
    };
    Segment segments[kSegments];
    uint8_t repeat = 0;
    uint8_t mode = 1;
};

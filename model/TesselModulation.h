#pragma once
// Cords and modulator records: the small records a preset and a voice are built from. Times and
// rates are held as positions 0..1 in the conversion tables (TesselModelTables.h) and stored as
// the tables' values; percentages are stored x 100 and held as fractions.

#include <cstdint>

#include "model/TesselList.h"

class CTesselStream;

// Modulator kinds: one numbering shared by the model and the real-time side.
enum TesselModulatorKind : int32_t {
    kTesselModAmpEnv = 0,
    kTesselModFilterEnv = 1,
    kTesselModAuxEnv = 2,
    kTesselModLfo1 = 3,
    kTesselModLfo2 = 4,
    kTesselModVoiceLag1 = 5,
    kTesselModVoiceLag2 = 6,
    kTesselModClockFirst = 7,     // 7..14
    kTesselModRandom1 = 15,
    kTesselModRandom2 = 16,
    kTesselModProcessorFirst = 17,  // 17..22
    kTesselModFuncGen1 = 23,        // 23..25
    kTesselModChannelLag1 = 127,
    kTesselModChannelLag2 = 128,
    kTesselModChannelRamp = 129,
    kTesselModPolyKeyTimer = 130,
};

// A cord: source and destination codes of the modulation tables, amount -1..+1.
class CTesselRouting : public CTesselObject {
public:
    CTesselRouting() = default;
    CTesselRouting(uint8_t source, uint8_t destination, float amount)
        : source(source), destination(destination), amount(amount) {}
    CTesselRouting(const CTesselRouting&) = default;
    CTesselRouting& operator=(const CTesselRouting&) = default;

    // Percent -100..100 (clamped) to the amount.
    void SetAmountPercent(double percent);
    double GetAmountPercent() const { return static_cast<double>(amount) * 100.0; }

    void Write(CTesselStream& stream) const;  // "K9Cd"
    bool Read(CTesselStream& stream);         // false: missing or different chunk (error set)

    uint8_t source = 0;
    uint8_t destination = 0;
    float amount = 0.0f;
};

class CTesselRoutingList : public CTesselTypedList<CTesselRouting> {
public:
    CTesselObject* CreateFromStream(CTesselStream& stream) override;
    CTesselObject* CreateCopy(const CTesselObject& element) override;
    void WriteElements(CTesselStream& stream) override;
};

// Base of every modulator record.
class CTesselModulator : public CTesselObject {
public:
    explicit CTesselModulator(int32_t kind = 0) : kind(kind) {}
    CTesselModulator(const CTesselModulator&) = default;
    CTesselModulator& operator=(const CTesselModulator&) = default;
    // A copy of the same class.
    virtual CTesselModulator* Clone() const { return new CTesselModulator(*this); }

    float delay = 0.0f;  // position in the modulator delay table
    uint8_t active = 0;
    int32_t kind = 0;
    uint8_t option16 = 0;
    uint8_t sync = 0;
    uint8_t syncedDelay = 0;
};

class CTesselModulatorList : public CTesselTypedList<CTesselModulator> {};

class CTesselLag : public CTesselModulator {
public:
    explicit CTesselLag(int32_t kind) : CTesselModulator(kind) {}
    CTesselLag(const CTesselLag&) = default;
    CTesselLag& operator=(const CTesselLag&) = default;
    CTesselModulator* Clone() const override { return new CTesselLag(*this); }
    // The stored and edited form 0..10: negative gives 0, above 10 gives 10 (NaN gives 0).
    void SetRateTimesTen(double value);
    double GetRateTimesTen() const { return static_cast<double>(rate) * 10.0; }

    float rate = 0.0f;
};

class CTesselRamp : public CTesselModulator {
public:
    explicit CTesselRamp(int32_t kind) : CTesselModulator(kind) {}
    CTesselRamp(const CTesselRamp&) = default;
    CTesselRamp& operator=(const CTesselRamp&) = default;
    CTesselModulator* Clone() const override { return new CTesselRamp(*this); }

    void Write(CTesselStream& stream) const;  // "QRmp"
    bool Read(CTesselStream& stream);

    float rate = 0.25f;  // position in the 256-entry envelope table
    uint8_t option24 = 0;
};

class CTesselRandom : public CTesselModulator {
public:
    explicit CTesselRandom(int32_t kind)
        : CTesselModulator(kind), parameter(kind == kTesselModRandom2 ? 0.125f : 1.0f) {}
    CTesselRandom(const CTesselRandom&) = default;
    CTesselRandom& operator=(const CTesselRandom&) = default;
    CTesselModulator* Clone() const override { return new CTesselRandom(*this); }

    float parameter;
};

class CTesselLFO : public CTesselModulator {
public:
    explicit CTesselLFO(int32_t kind) : CTesselModulator(kind) {}
    CTesselLFO(const CTesselLFO&) = default;
    CTesselLFO& operator=(const CTesselLFO&) = default;
    CTesselModulator* Clone() const override { return new CTesselLFO(*this); }

    void Write(CTesselStream& stream) const;  // "K9LF"
    bool Read(CTesselStream& stream);

    float rate = 0.5f;  // position in the LFO rate table (a tempo index as a float for clocks)
    uint8_t tempoIndex = 16;
    uint8_t shape = 0;
    float variation = 0.0f;
    uint8_t keySync = 0;
};

class CTesselFuncGen : public CTesselModulator {
public:
    static constexpr int kSteps = 64;
    explicit CTesselFuncGen(int32_t kind) : CTesselModulator(kind) {}
    CTesselFuncGen(const CTesselFuncGen&) = default;
    CTesselFuncGen& operator=(const CTesselFuncGen&) = default;
    CTesselModulator* Clone() const override { return new CTesselFuncGen(*this); }

    void Write(CTesselStream& stream) const;  // "QFGn"
    bool Read(CTesselStream& stream);

    float rate = 0.5f;  // position in the function generator rate table
    int32_t tempoIndex = 16;
    int32_t retrigger = 0;
    int32_t direction = 0;
    bool smooth = false;
    float steps[kSteps] = {};
    bool triggers[kSteps] = {};
    int32_t length = 0;
};

// Legacy effect settings: four setting bytes and one 4-byte field kept in file byte order.
class CTesselK8Effect : public CTesselObject {
public:
    CTesselK8Effect() = default;
    CTesselK8Effect(const CTesselK8Effect&) = default;
    CTesselK8Effect& operator=(const CTesselK8Effect&) = default;

    void Write(CTesselStream& stream) const;  // "K9E1"
    bool Read(CTesselStream& stream);

    uint8_t settings[4] = {};
    uint8_t raw[4] = {};
};

// Stored percentages: value x 100 truncated toward zero, except that a product within 1e-4 of
// an integer is taken as that integer, so that a stored percentage read back as a fraction
// (p / 100 in float) writes the same integer again.
int32_t TsTruncPercent(double fraction);

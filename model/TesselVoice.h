#pragma once
// One layer of a preset: the windows that decide which notes it plays, one oscillator, amplifier
// and filter setting, three envelopes, two LFOs, three function generators, a fixed set of further
// modulators, 36 cords, output levels, and its sample zones. Stored as a "K9V1" chunk.
//
// The blocks (windows, oscillator, amplifier, filter) are held by value: every voice, read or
// made, has all of them, with the constructor's defaults where a file lacks one.

#include <cstdint>

#include "model/TesselList.h"
#include "model/TesselModulation.h"
#include "model/TesselVoiceBlocks.h"

class CTesselStream;

class CTesselVoice : public CTesselObject {
public:
    static constexpr int kCords = 36;
    static constexpr int kControllerWindows = 5;
    static constexpr int kOutputs = 4;

    CTesselVoice();
    CTesselVoice(const CTesselVoice& other);
    CTesselVoice& operator=(const CTesselVoice&) = delete;
    ~CTesselVoice() override;

    // Reads one "K9V1" chunk. A different top tag leaves a default voice and error 6.
    static CTesselVoice* ReadFrom(CTesselStream& stream);
    // The same; *found tells whether a "K9V1" chunk was there (the caller may stop a list then).
    static CTesselVoice* ReadFrom(CTesselStream& stream, bool* found);
    // Writes the "K9V1" chunk; refreshes zoneCount from the zones it writes (at most 255).
    void Write(CTesselStream& stream);

    // Appends a zone; refused (false, the zone is not taken) when the voice already holds the 255
    // zones a bank file can keep.
    bool AddZone(CTesselSampleZone* zone);
    // The voice uses loop selection: the oscillator's jump mode, or a cord to Loop Select (17).
    bool UsesLoopSelect() const;
    void RebuildActiveModulators();

    uint8_t zoneCount = 1;
    uint8_t reserved5 = 0;
    bool classicResponse = true;
    float rangeUp = 2.0f;
    float rangeDown = 2.0f;
    struct Output {
        uint8_t sendByte = 0;
        float level = 0.0f;
    };
    Output outputs[kOutputs];
    float wetDry = 1.0f;
    uint8_t reserved52 = 0;
    int32_t flags = 0;  // bit 1: muted because another voice is solo
    uint8_t solo = 0;

    CTesselTrapWin keyWindow;
    CTesselTrapWin velocityWindow;
    CTesselTrapWin realtimeWindow;
    CTesselCCTrapWin controllerWindows[kControllerWindows];
    CTesselOscillator oscillator;
    CTesselAmp amp;
    CTesselFilter filter;

    // Owned by `modulators`.
    CTesselEnvelope* envelopes[3] = {};
    CTesselLFO* lfos[2] = {};
    CTesselLFO* clocks[8] = {};
    CTesselLag* lags[2] = {};
    CTesselRandom* randoms[2] = {};
    CTesselModulator* processors[6] = {};
    CTesselFuncGen* funcGens[3] = {};

    CTesselRoutingList* cords = nullptr;
    CTesselModulatorList* modulators = nullptr;        // owning
    CTesselModulatorList* activeModulators = nullptr;  // borrowed pointers
    CTesselSampleZoneList* zones = nullptr;

private:
    void MakeModulators(const CTesselVoice* source);
    void ReadBody(CTesselStream& stream, int64_t end);
    void ApplyZoneSoloRule();
    void ApplySingleZoneWindowRule();
};

class CTesselVoiceList : public CTesselTypedList<CTesselVoice> {
public:
    CTesselObject* CreateCopy(const CTesselObject& element) override;
    void WriteElements(CTesselStream& stream) override;
};

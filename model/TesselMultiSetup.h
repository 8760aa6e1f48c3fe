#pragma once
// The mixer setup of the whole instrument: a name, one record per channel (64), the tempo, three
// master effect slots and the insert and master effect switches. A bank stores any number of them
// ("QMS1", legacy "QMS0") and one current multisetup ("QMSl", legacy "QMSt").
//
// User-interface thread; the engine applies a multisetup and stores its state back while the
// execution core is paused.

#include <cstdint>
#include <string>

#include "model/TesselChunk.h"
#include "model/TesselConfig.h"
#include "model/TesselList.h"
#include "model/TesselValue.h"

class CTesselEffect;
class CTesselStream;

// One channel (part) of a multisetup: 34 bytes in the file.
struct TesselMultiChannel {
    int16_t program = -1;         // bank x 128 + program = the preset's index; -1 none
    uint8_t volume = 127;         // 0..127
    uint8_t pan = 0;              // signed -64..63
    int16_t word4 = 0;
    uint8_t byte6 = 0;
    uint8_t aux = 255;            // signed; -1: the part feeds the master effects
    uint8_t controllers[16] = {}; // real-time controllers 0..15 (file bytes 8..23)
    uint8_t bytes24[4] = {0, 0, 127, 0};
    uint8_t bytes28[4] = {};
    uint8_t filter = 255;         // filter override, 255 none
    uint8_t output = 0;           // signed output bus of the part
};

class CTesselMultiSetup : public CTesselObject {
public:
    static constexpr int kChannels = kTesselMidiChannelCount;
    static constexpr int kEffectSlots = 3;
    static constexpr uint32_t kVersion = 0x30000;

    CTesselMultiSetup();
    CTesselMultiSetup(const CTesselMultiSetup&) = delete;
    CTesselMultiSetup& operator=(const CTesselMultiSetup&) = delete;
    ~CTesselMultiSetup() override;

    // From a stream at the start of a body; "QMS1" and "QMSl" read the versioned body, other tags
    // the legacy one. A damaged body leaves the stream's error set and the rest at the defaults.
    static CTesselMultiSetup* ReadFrom(CTesselStream& stream, TesselTag tag);
    // Every field but the remapped flags (cleared); effects are copied, one reference each.
    void CopyFrom(const CTesselMultiSetup& other);
    // The body; the caller writes the chunk header.
    virtual void Write(CTesselStream& stream, TesselTag tag);

    // Slot 0..2: a copy of effect (null empties the slot).
    void SetEffect(const CTesselEffect* effect, int slot);
    // Takes one reference on effect (may be null) after releasing the slot's record.
    void AdoptEffect(CTesselEffect* effect, int slot);
    void SetName(int length, const char16_t* text);
    std::u16string GetName() const;
    void SetTempo(float bpm);
    // operation 0 reads into value, 1 writes from it.
    void AccessParameter(int id, int channel, TesselValue& value, int operation);

    char16_t name[kTesselNameChars] = {};
    uint16_t globalWord = 0;
    uint8_t globalByteA = 2;
    uint8_t globalByteB = 0;
    uint8_t masterOutputs[4] = {255, 255, 255, 255};
    TesselMultiChannel channels[kChannels];
    int32_t globalIntA = -1;
    float tempo = 120.0f;
    int32_t globalIntB = 0;
    int32_t globalIntC = -1;
    uint8_t blockA[48] = {};
    uint8_t blockB[32] = {};
    uint8_t blockC[224] = {};
    bool remapped[kChannels] = {};
    CTesselEffect* effects[kEffectSlots] = {};
    bool insertSwitches[kChannels][2];
    bool masterSwitches[kEffectSlots] = {true, true, true};
    int16_t channelModes[kChannels];

private:
    void ReadBody(CTesselStream& stream, TesselTag tag);
    void ReadExtension(CTesselStream& stream);
    void ReadEffects(CTesselStream& stream, int64_t end);
};

class CTesselMultiSetupList : public CTesselTypedList<CTesselMultiSetup> {
public:
    CTesselObject* CreateCopy(const CTesselObject& element) override;
};

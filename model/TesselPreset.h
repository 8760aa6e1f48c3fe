#pragma once
// One playable instrument of a bank: name and category, preset-wide settings, two plug-in
// effects, sixteen preset cords, two channel lags, a channel ramp and a poly key timer, and its
// voices. Stored as the body of a "K9P1" object chunk.
//
// Preset links. A link makes a note on this preset also play another preset of the same bank,
// weighted by its own key, velocity and controller windows and offset by its own transpose,
// volume, pan and fine tune. A link is stored as a voice: a CTesselVoice in `extraVoices` whose
// oscillator kind byte is 1 and whose oscillator `sampleRef` holds the linked preset's index in
// the bank (the "link records of kind 1"). Its windows are the voice's key, velocity and
// controller windows; its transpose and fine tune the oscillator's; its volume and pan the
// amplifier's gain and pan. It is written as an ordinary "K9V1" chunk, first in LIST "K9VL", and
// the voice sort after reading puts it back into `extraVoices`; no further chunk exists. A link
// holds no sample zones. Because `sampleRef` of a kind-1 oscillator names a preset, it is
// renumbered with the presets (bank merge), never with the samples.

#include <cstdint>
#include <string>
#include <vector>

#include "model/TesselChunk.h"
#include "model/TesselConfig.h"
#include "model/TesselEffect.h"
#include "model/TesselList.h"
#include "model/TesselModulation.h"
#include "model/TesselVoice.h"

class CTesselStream;

class CTesselPreset : public CTesselObject {
public:
    static constexpr int kCords = 16;
    static constexpr int kControllers = 16;
    static constexpr int kLabelChars = 16;
    static constexpr int kEffectSlots = 2;

    CTesselPreset();
    CTesselPreset(const CTesselPreset& other);
    CTesselPreset& operator=(const CTesselPreset&) = delete;
    ~CTesselPreset() override;

    // The object chunk's uint16 index has been read; the body ends bodyLength - 2 bytes after the
    // stream's position. "K9P1" reads the native body, "K8P1" the legacy record (TesselK8Preset.h);
    // other tags give a default preset and error 6.
    static CTesselPreset* ReadFrom(CTesselStream& stream, TesselTag tag, uint32_t bodyLength, int index);
    // The name and category of the same body (a legacy record has no category: it comes back
    // empty) without reading the rest of it; both fields are terminated as ReadFrom leaves them.
    // False, with the stream's error set, when the body holds no readable header.
    static bool ReadNames(CTesselStream& stream, TesselTag tag, uint32_t bodyLength, char16_t* name,
                          char16_t* category);
    // "K9P1": the native body; "K8P1": the legacy record. Other tags write nothing and set error 5.
    void Write(CTesselStream& stream, TesselTag tag);

    void SetName(int length, const char16_t* text);
    void SetCategory(int length, const char16_t* text);
    std::u16string GetName() const;
    std::u16string GetCategory() const;
    void SetControllerLabel(int index, int length, const char16_t* text);
    void SetKeyCcWindow(int low, int high);

    // Effect slots 0 (A) and 1 (B): the slot's record is released, then a new data object is made
    // by the current effect creator; an unknown type or no creator leaves the slot empty.
    void SetEffectByIndex(int slot, int creatorIndex);
    void SetEffectByTypeId(int slot, float typeId);
    int GetEffectIndex(int slot) const;     // -1 when empty
    float GetEffectTypeId(int slot) const;  // -1 when empty
    // Takes one reference on effect (may be null) after releasing the slot's record.
    void SetEffect(int slot, CTesselEffect* effect);

    // Links (see above).
    int CountLinks() const;
    CTesselVoice* GetLink(int n) const;  // the n-th link among extraVoices, or null
    // Every link in order, found in one pass (walk these rather than GetLink(0..n-1)).
    std::vector<CTesselVoice*> Links() const;
    CTesselVoice* AddLink(int16_t presetIndex);
    static bool IsLink(const CTesselVoice& voice) { return voice.oscillator.kind == 1; }
    static int16_t LinkedPresetIndex(const CTesselVoice& voice) { return voice.oscillator.sampleRef; }

    // Collectors for the bank: append (shared, not owned) every sample zone of every voice in
    // `voices`, and every voice of `extraVoices`.
    void CollectZones(CTesselList& out) const;
    void CollectVoices(CTesselList& out) const;

    void RebuildActiveModulators();

    // Reads (mode 0) or writes (mode 1) a preset setting by parameter id; other modes do nothing.
    // Ids 1, 684-687, the cord amounts (690 + 3i), 750, 901 and 4997 travel as float values, the
    // others as long; effect parameters (902-926, 4998-5022) take the plug-in's kind, and an empty
    // effect slot leaves the value untouched. Reading an id the preset does not know, or a cord
    // the list does not hold, gives long 0; writing one does nothing. Voice ids 82 and 878 name
    // no field: reading leaves the value untouched, writing does nothing. True when the id names
    // a setting the preset holds (false for those above: the get command reports them).
    bool AccessParameter(int mode, int32_t id, TesselValue& value);
    // Moves every voice of `voices` whose oscillator kind is 1 to the end of `extraVoices`.
    void SortVoices();

    char16_t name[kTesselNameChars] = {};
    char16_t category[kTesselNameChars] = {};
    uint32_t loadedVoiceCount = 0;
    uint32_t loadedVersion = 0;
    int8_t transpose = 0;
    uint8_t tuning = 0;
    float volume = 1.0f;
    float percents[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    bool keyCcWinOn = false;
    int16_t keyCcWinLow = -1;
    int16_t keyCcWinHigh = -1;
    float keyCcWinScale = 0.0f;
    bool lockTempo = false;
    float initialTempo = 100.0f;
    int8_t initialControllers[kControllers];
    char16_t controllerLabels[kControllers][kLabelChars] = {};
    CTesselEffect* effects[kEffectSlots] = {};
    CTesselK8Effect legacyEffects[kEffectSlots];
    CTesselVoiceList* voices = nullptr;
    CTesselVoiceList* extraVoices = nullptr;
    CTesselLag* lag[2] = {};    // owned by `modulators`
    CTesselRamp* ramp[2] = {};  // channel ramp, poly key timer; owned by `modulators`
    CTesselModulatorList* modulators = nullptr;
    CTesselModulatorList* activeModulators = nullptr;
    CTesselRoutingList* cords = nullptr;

private:
    void ReadBody(CTesselStream& stream, int64_t end);
    // The start of a "Phdr" chunk: the version (returned), the name and the category.
    static uint32_t ReadHeaderNames(CTesselStream& stream, char16_t* name, char16_t* category);
    void ReadEffects(CTesselStream& stream);
    void ApplySoloRule();
    void UpdateKeyCcWinScale();
};

class CTesselPresetList : public CTesselTypedList<CTesselPreset> {
public:
    CTesselObject* CreateCopy(const CTesselObject& element) override;
    // Over every preset: the voices of `extraVoices` (the links), and the sample zones of the
    // voices in `voices`, appended to `out` as shared pointers.
    void CollectVoices(CTesselList& out) const;
    void CollectZones(CTesselList& out) const;
};

#pragma once
// The plug-in effect record: an effect data object (owned, deleted with the record) and a
// reference count. Presets (two slots) and multisetups (three slots) hold references; the holder
// that drops the count to zero deletes the record.

#include <cstdint>

#include "effects/include/TsFx.h"
#include "model/TesselObject.h"
#include "model/TesselValue.h"

class CTesselStream;

class CTesselEffect : public CTesselObject {
public:
    // Takes ownership of data (may be null). Starts with reference count 0.
    explicit CTesselEffect(TsFxData* data = nullptr) : data_(data) {}
    // A new data object of the same type made by the current effect creator, given a copy of the
    // source's parameter block. Without the type (or without a creator) the copy has no data.
    CTesselEffect(const CTesselEffect& other);
    CTesselEffect& operator=(const CTesselEffect&) = delete;
    ~CTesselEffect() override;

    void AddRef() { ++refCount_; }
    // Drops one reference and deletes the record when none is left.
    void Release();
    int32_t RefCount() const { return refCount_; }

    TsFxData* Data() const { return data_; }
    bool GetGuid(TsFxGuid* guid) const;

    // Mode 0 reads parameter index into value (plug-in kind 1 bool, 2 float, other long);
    // mode 1 converts value to the parameter's kind and sets it. Index 0 is the wet/dry mix.
    void AccessParameter(int mode, int index, TesselValue& value);

    // One "KVE1" chunk {version 1, slot, identity, block length, block}; nothing without data.
    void WriteSlot(CTesselStream& stream, uint32_t slot) const;

private:
    TsFxData* data_ = nullptr;
    int32_t refCount_ = 0;
};

// Reads one "KVE1" effect block as WriteSlot writes it. False when the walk must stop (a wrong
// tag or a block running past its chunk; the stream's error tells which). On true, *slot is the
// stored slot and *data the new data object holding the stored parameter block, or null when the
// slot is not below slotCount or no installed library has the effect (the block is skipped).
bool TsReadEffectSlot(CTesselStream& s, uint32_t slotCount, uint32_t* slot, TsFxData** data);

// Releases the record in a slot (deleting it when its count reaches zero) and clears the slot.
void TsReleaseEffect(CTesselEffect*& slot);

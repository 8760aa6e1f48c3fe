#pragma once
// The plug-in effect record: an effect data object (owned, deleted with the record) and a
// reference count. Presets (two slots) and multisetups (three slots) hold references; the holder
// that drops the count to zero deletes the record. The count is atomic: the effect loader thread
// drops the references that the effect slots hold.
//
// An effect block whose library is not installed (or whose parameter block the installed library
// does not take) is kept as it was read: its identity, version and bytes are written back
// unchanged, and copies keep them too. Such a record has no data object.

#include <atomic>
#include <cstdint>
#include <vector>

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

    void AddRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference and deletes the record when none is left.
    void Release();
    int32_t RefCount() const { return refCount_.load(std::memory_order_relaxed); }

    TsFxData* Data() const { return data_; }
    // The effect's identity: the data object's, or the kept block's.
    bool GetGuid(TsFxGuid* guid) const;
    // Something to write: a data object or a kept block.
    bool HasContent() const { return data_ != nullptr || kept_; }
    // The block was kept uninterpreted (no installed library takes it).
    bool IsKept() const { return kept_; }

    // A record holding an effect block as read: version, identity, the parameter block and any
    // bytes that followed it in the chunk.
    static CTesselEffect* Kept(uint32_t version, const uint8_t identity[16], std::vector<uint8_t> block,
                               std::vector<uint8_t> trailing);

    // Mode 0 reads parameter index into value (plug-in kind 1 bool, 2 float, other long);
    // mode 1 converts value to the parameter's kind and sets it. Index 0 is the wet/dry mix.
    void AccessParameter(int mode, int index, TesselValue& value);

    // One "KVE1" chunk {version 1, slot, identity, block length, block}; nothing without data.
    void WriteSlot(CTesselStream& stream, uint32_t slot) const;

private:
    TsFxData* data_ = nullptr;
    std::atomic<int32_t> refCount_{0};
    // The kept block (when kept_).
    bool kept_ = false;
    uint32_t keptVersion_ = 1;
    uint8_t keptIdentity_[16] = {};
    std::vector<uint8_t> keptBlock_;
    std::vector<uint8_t> keptTrailing_;
};

// Reads one "KVE1" effect block as WriteSlot writes it. False when the walk must stop (a wrong
// tag or a block running past its chunk; the stream's error tells which). On true, *slot is the
// stored slot and *effect a new record (count 0): with a data object holding the stored parameter
// block when an installed library takes it, else keeping the block's bytes. *effect is null only
// when the slot is not below slotCount.
bool TsReadEffectSlot(CTesselStream& s, uint32_t slotCount, uint32_t* slot, CTesselEffect** effect);

// Releases the record in a slot (deleting it when its count reaches zero) and clears the slot.
void TsReleaseEffect(CTesselEffect*& slot);

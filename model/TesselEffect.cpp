/*
 * Reads, copies and writes the effects in a bank's effect slots. An effect is either live, with
 * data_ made by the installed gTsEffectCreator, or kept, with its identity and settings held as
 * bytes. TsReadEffectSlot chooses between them while loading, so the creator must be installed
 * before a read for effects to become live. Copying a live effect can yield a kept one when no
 * library makes its type. WriteSlot stores both forms in the chunk layout the reader expects.
 */
#include "model/TesselEffect.h"

#include <cstring>
#include <vector>

#include "model/TesselChunk.h"
#include "model/TesselEffectCreator.h"
#include "model/TesselStream.h"

namespace {

// An effect's identity is stored unchanged, in its memory order (little-endian fields).
void GuidToBytes(const TsFxGuid& g, uint8_t* b) {
    // Lowest byte first: data1 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(g.data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) b[4 + i] = static_cast<uint8_t>(g.data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) b[6 + i] = static_cast<uint8_t>(g.data3 >> (8 * i));
    std::memcpy(b + 8, g.data4, 8);
}

TsFxGuid GuidFromBytes(const uint8_t* b) {
    TsFxGuid g{};
    // Each byte is widened to 32 unsigned bits before the shift, so a top byte of 0x80 or more
    // does not run into the sign of an int.
    g.data1 = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
              (static_cast<uint32_t>(b[3]) << 24);
    g.data2 = static_cast<uint16_t>(b[4] | (b[5] << 8));
    g.data3 = static_cast<uint16_t>(b[6] | (b[7] << 8));
    std::memcpy(g.data4, b + 8, 8);
    return g;
}

}  // namespace

// False means the chunk could not be read. True with a null effect means it was read but its slot
// lies outside slotCount.
bool TsReadEffectSlot(CTesselStream& s, uint32_t slotCount, uint32_t* slot, CTesselEffect** effect) {
    *effect = nullptr;
    CTesselTagReader r(s, "KVE1");
    if (!r.ok) return false;
    const uint32_t version = TsReadU32(s);
    *slot = TsReadU32(s);
    uint8_t id[16];
    TsReadRaw(s, id, 16);
    const uint32_t length = TsReadU32(s);
    const int64_t here = s.Tell();
    // The block lies inside its chunk; a larger size is refused.
    if (s.error != kTesselOk || here < 0 || static_cast<int64_t>(length) > r.end - here) {
        // An error already in the stream is kept; only a bad length sets a new one.
        if (s.error == kTesselOk) s.SetError(kTesselErrIO);
        return false;
    }
    // Allocated only after the length check, so the size is bounded by the chunk: with 100 bytes
    // left, a length of 101 has been refused.
    std::vector<uint8_t> block(length);
    if (!TsReadRaw(s, block.data(), length)) return false;
    // Bytes after the block (a later writer's additions) are kept with it.
    std::vector<uint8_t> trailing(static_cast<size_t>(r.end - s.Tell()));
    if (!trailing.empty() && !TsReadRaw(s, trailing.data(), static_cast<int64_t>(trailing.size()))) return false;
    // Tested after the whole chunk is consumed, so the stream stands at its end and reading can go
    // on.
    if (*slot >= slotCount) return true;

    // An installed library takes the block when it has the effect and the block is its size (an
    // empty block means the effect's defaults); anything else is kept as it is.
    TsFxData* data = gTsEffectCreator && trailing.empty() && version == 1
                         ? gTsEffectCreator->NewDataByGuid(GuidFromBytes(id))
                         : nullptr;
    // Another version or trailing bytes leave data null, because the live form is written back as
    // version 1 without them. A size mismatch, say 48 stored against 64 from the library, also
    // falls back to kept bytes.
    if (data && length > 0) {
        void* own = nullptr;
        const int32_t size = data->GetChunk(&own);
        if (own) data->FreeChunk(own);
        if (size == static_cast<int32_t>(length)) {
            data->SetChunk(block.data(), static_cast<int32_t>(length));
        } else {
            delete data;
            data = nullptr;
        }
    }
    *effect = data ? new CTesselEffect(data) : CTesselEffect::Kept(version, id, std::move(block), std::move(trailing));
    return true;
}

UTsEffectCreator* gTsEffectCreator = nullptr;

// Clears the global only if it points here, so destroying another creator leaves the installed one
// in place.
UTsEffectCreator::~UTsEffectCreator() {
    if (gTsEffectCreator == this) gTsEffectCreator = nullptr;
}

// Computes the usual reflected CRC-32 of the 16 identity bytes and returns its bits as a float.
// They are copied, not converted: 0x3F800000 would give 1.0.
float TsEffectTypeIdOfGuid(const TsFxGuid& guid) {
    uint32_t table[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    // Memory order: data1, data2, data3 little-endian, then the eight final bytes.
    uint8_t bytes[16];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(guid.data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<uint8_t>(guid.data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<uint8_t>(guid.data3 >> (8 * i));
    std::memcpy(bytes + 8, guid.data4, 8);
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    crc ^= 0xFFFFFFFFu;
    float result;
    std::memcpy(&result, &crc, sizeof result);
    return result;
}

// Live settings travel through the library's block into a new object, so the copies share no
// data_. A missing or empty block leaves the new object at its defaults.
CTesselEffect::CTesselEffect(const CTesselEffect& other)
    : CTesselObject(other),
      kept_(other.kept_),
      keptVersion_(other.keptVersion_),
      keptBlock_(other.keptBlock_),
      keptTrailing_(other.keptTrailing_) {
    std::memcpy(keptIdentity_, other.keptIdentity_, sizeof keptIdentity_);
    if (!other.data_) return;
    TsFxInfo info{};
    other.data_->GetInfo(&info);
    void* block = nullptr;
    const int32_t size = other.data_->GetChunk(&block);
    data_ = gTsEffectCreator ? gTsEffectCreator->NewDataByGuid(info.guid) : nullptr;
    if (data_ && block && size > 0) data_->SetChunk(block, size);
    if (!data_) {
        // No library makes the type here: the copy keeps the settings as bytes.
        kept_ = true;
        keptVersion_ = 1;
        GuidToBytes(info.guid, keptIdentity_);
        if (block && size > 0) keptBlock_.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    }
    // The block goes back to the object that issued it, after both possible uses above.
    if (block) other.data_->FreeChunk(block);
}

CTesselEffect* CTesselEffect::Kept(uint32_t version, const uint8_t identity[16], std::vector<uint8_t> block,
                                   std::vector<uint8_t> trailing) {
    auto* e = new CTesselEffect();
    e->kept_ = true;
    e->keptVersion_ = version;
    std::memcpy(e->keptIdentity_, identity, sizeof e->keptIdentity_);
    e->keptBlock_ = std::move(block);
    e->keptTrailing_ = std::move(trailing);
    return e;
}

CTesselEffect::~CTesselEffect() { delete data_; }

// fetch_sub returns the count before the decrement, so 1 marks the last holder. The acquire and
// release ordering makes other holders' writes visible before the delete. A caller must not use
// the pointer afterwards.
void CTesselEffect::Release() {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
}

void TsReleaseEffect(CTesselEffect*& slot) {
    if (slot) slot->Release();
    slot = nullptr;
}

bool CTesselEffect::GetGuid(TsFxGuid* guid) const {
    if (!data_ && kept_) {
        *guid = GuidFromBytes(keptIdentity_);
        return true;
    }
    if (!data_) return false;
    TsFxInfo info{};
    data_->GetInfo(&info);
    *guid = info.guid;
    return true;
}

// Mode 0 reads and other modes write. A kept effect has no live parameters, so value stays as it
// was.
void CTesselEffect::AccessParameter(int mode, int index, TesselValue& value) {
    if (!data_) return;
    TsFxValue current{};
    // Needed for writing too: the parameter's present type decides how value is converted.
    data_->GetParamValue(index, &current);
    if (mode == 0) {
        switch (current.type) {
            case kTsFxValueBool: value = TesselValue::Bool((current.value.bits & 0xFF) != 0); break;
            case kTsFxValueFloat: value = TesselValue::Float(current.value.AsFloat()); break;
            default: value = TesselValue::Long(current.value.AsInt()); break;
        }
        return;
    }
    TsFxValue next{};
    next.type = current.type;
    switch (current.type) {
        case kTsFxValueBool: next.value = TsFxWord::Int(value.AsBool() ? 1 : 0); break;
        case kTsFxValueFloat: next.value = TsFxWord::Float(value.AsFloat()); break;
        default: next.value = TsFxWord::Int(value.AsLong()); break;
    }
    data_->SetParamValue(index, next);
}

// A kept effect goes out with its own version and trailing bytes, so loading and saving without
// its library loses nothing. An effect with neither form writes no chunk.
void CTesselEffect::WriteSlot(CTesselStream& s, uint32_t slot) const {
    if (!data_ && kept_) {
        CTesselTagWriter w(s, "KVE1");
        TsWriteU32(s, keptVersion_);
        TsWriteU32(s, slot);
        TsWriteRaw(s, keptIdentity_, 16);
        TsWriteU32(s, static_cast<uint32_t>(keptBlock_.size()));
        TsWriteRaw(s, keptBlock_.data(), static_cast<int64_t>(keptBlock_.size()));
        TsWriteRaw(s, keptTrailing_.data(), static_cast<int64_t>(keptTrailing_.size()));
        return;
    }
    if (!data_) return;
    TsFxInfo info{};
    data_->GetInfo(&info);
    void* block = nullptr;
    int32_t size = data_->GetChunk(&block);
    // A failed GetChunk is stored as length 0, which the reader takes as the effect's defaults.
    if (!block || size < 0) size = 0;
    CTesselTagWriter w(s, "KVE1");
    TsWriteU32(s, 1);
    TsWriteU32(s, slot);
    uint8_t id[16];
    GuidToBytes(info.guid, id);
    TsWriteRaw(s, id, 16);
    TsWriteU32(s, static_cast<uint32_t>(size));
    TsWriteRaw(s, block, size);
    if (block) data_->FreeChunk(block);
}

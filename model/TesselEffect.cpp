#include "model/TesselEffect.h"

#include <cstring>

#include "model/TesselChunk.h"
#include "model/TesselEffectCreator.h"
#include "model/TesselStream.h"

UTsEffectCreator* gTsEffectCreator = nullptr;

UTsEffectCreator::~UTsEffectCreator() {
    if (gTsEffectCreator == this) gTsEffectCreator = nullptr;
}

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

CTesselEffect::CTesselEffect(const CTesselEffect& other) : CTesselObject(other) {
    if (!other.data_ || !gTsEffectCreator) return;
    TsFxInfo info{};
    other.data_->GetInfo(&info);
    void* block = nullptr;
    const int32_t size = other.data_->GetChunk(&block);
    data_ = gTsEffectCreator->NewDataByGuid(info.guid);
    if (data_ && block && size > 0) data_->SetChunk(block, size);
    if (block) other.data_->FreeChunk(block);
}

CTesselEffect::~CTesselEffect() { delete data_; }

void CTesselEffect::Release() {
    if (--refCount_ <= 0) delete this;
}

void TsReleaseEffect(CTesselEffect*& slot) {
    if (slot) slot->Release();
    slot = nullptr;
}

bool CTesselEffect::GetGuid(TsFxGuid* guid) const {
    if (!data_) return false;
    TsFxInfo info{};
    data_->GetInfo(&info);
    *guid = info.guid;
    return true;
}

void CTesselEffect::AccessParameter(int mode, int index, TesselValue& value) {
    if (!data_) return;
    TsFxValue current{};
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

void CTesselEffect::WriteSlot(CTesselStream& s, uint32_t slot) const {
    if (!data_) return;
    TsFxInfo info{};
    data_->GetInfo(&info);
    void* block = nullptr;
    int32_t size = data_->GetChunk(&block);
    if (!block || size < 0) size = 0;
    CTesselTagWriter w(s, "KVE1");
    TsWriteU32(s, 1);
    TsWriteU32(s, slot);
    // The identity is copied unchanged, in its memory order.
    uint8_t id[16];
    for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(info.guid.data1 >> (8 * i));
    for (int i = 0; i < 2; ++i) id[4 + i] = static_cast<uint8_t>(info.guid.data2 >> (8 * i));
    for (int i = 0; i < 2; ++i) id[6 + i] = static_cast<uint8_t>(info.guid.data3 >> (8 * i));
    std::memcpy(id + 8, info.guid.data4, 8);
    TsWriteRaw(s, id, 16);
    TsWriteU32(s, static_cast<uint32_t>(size));
    TsWriteRaw(s, block, size);
    if (block) data_->FreeChunk(block);
}

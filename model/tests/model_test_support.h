/*
 * Gives the model tests one effect that can be created by index, guid or type id, and moves model
 * data to and from plain byte vectors. Constructing a TestCreator installs it in the global
 * creator pointer, so a test that creates or reads effects declares one first. Written captures
 * what a writer emits and StreamOf turns bytes back into a readable stream, which lets a test
 * write, read and write again, then compare.
 */
#pragma once
// Shared fixtures of the model tests: a tiny effect data object and the creator that makes it,
// and byte helpers.

#include <cstring>
#include <functional>
#include <vector>

#include "model/TesselChunk.h"
#include "model/TesselEffectCreator.h"
#include "model/TesselStream.h"

namespace modeltest {

inline constexpr TsFxGuid kGainGuid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// An effect with four float parameters (parameter 0 is the wet/dry mix).
class GainFx : public TsFxData {
public:
    void GetInfo(TsFxInfo* info) override {
        std::memset(info, 0, sizeof *info);
        const char16_t name[] = u"Gain";
        std::memcpy(info->name, name, sizeof name);
        info->guid = kGainGuid;
    }
    // The block is a new float array that the caller hands back to FreeChunk, whose delete[] on a
    // float pointer must match this allocation.
    int32_t GetChunk(void** block) override {
        auto* copy = new float[4];
        std::memcpy(copy, params, sizeof params);
        *block = copy;
        return sizeof params;
    }
    void FreeChunk(void* block) override { delete[] static_cast<float*>(block); }
    // Four floats make 16 bytes; a block of another size leaves the parameters as they were.
    void SetChunk(const void* block, int32_t size) override {
        if (size == sizeof params) std::memcpy(params, block, sizeof params);
    }
    void GetParamValue(int32_t index, TsFxValue* value) override {
        value->type = kTsFxValueFloat;
        value->value = TsFxWord::Float(index >= 0 && index < 4 ? params[index] : 0.0f);
    }
    void SetParamValue(int32_t index, TsFxValue value) override {
        if (index >= 0 && index < 4) params[index] = value.value.AsFloat();
    }
    float params[4] = {100.0f, 0.5f, 0.25f, 0.125f};
};

class TestCreator : public UTsEffectCreator {
public:
    TestCreator() { gTsEffectCreator = this; }
    TsFxData* NewData(int index) override { return index == 0 ? new GainFx() : nullptr; }
    TsFxData* NewDataByGuid(const TsFxGuid& guid) override { return guid == kGainGuid ? new GainFx() : nullptr; }
    // Compares the four bytes, not the float values, so even a NaN pattern would match itself.
    int IndexOfTypeId(float typeId) override {
        return std::memcmp(&typeId, &gainTypeId, 4) == 0 ? 0 : -1;
    }
    int IndexOfGuid(const TsFxGuid& guid) override { return guid == kGainGuid ? 0 : -1; }
    int Count() override { return 1; }
    void Name(int index, std::u16string& name) override {
        if (index == 0) name = u"Gain";
    }
    TsFxGuid Guid(int index) override { return index == 0 ? kGainGuid : TsFxGuid{}; }
    float TypeIdOfGuid(const TsFxGuid& guid) override { return TsEffectTypeIdOfGuid(guid); }
    float gainTypeId = TsEffectTypeIdOfGuid(kGainGuid);
};

inline std::vector<uint8_t> Bytes(CTesselMemoryStream& s) {
    return std::vector<uint8_t>(s.Data(), s.Data() + s.GetLength());
}

// Writes what `write` produces into a fresh big-endian stream and returns the bytes.
inline std::vector<uint8_t> Written(const std::function<void(CTesselStream&)>& write) {
    CTesselMemoryStream s;
    write(s);
    EXPECT_EQ(s.error, 0);
    return Bytes(s);
}

// A big-endian stream holding `bytes`, positioned at 0.
inline std::unique_ptr<CTesselMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
    auto s = std::make_unique<CTesselMemoryStream>();
    if (!bytes.empty()) s->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing moved the position past the last byte, so without this seek a reader would start at
    // the end.
    s->Seek(0);
    return s;
}

}  // namespace modeltest

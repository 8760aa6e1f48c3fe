// Arbitrary bytes through the preset, voice and sample zone readers: they must end, never read
// out of bounds and leak nothing, whatever the bytes say.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "model/TesselEffectCreator.h"
#include "model/TesselPreset.h"
#include "model/TesselStream.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"

namespace {

// Both the GUID lookups and GetInfo use this one value, so an effect chunk reaches FuzzFx only
// when its bytes carry exactly this GUID; a seed input holding it gets there far sooner than
// random bytes.
constexpr TsFxGuid kFuzzGuid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// An installed effect with a 16-byte parameter block, so that effect chunks are exercised.
class FuzzFx : public TsFxData {
public:
    void GetInfo(TsFxInfo* info) override {
        std::memset(info, 0, sizeof *info);
        info->guid = kFuzzGuid;
    }
    // Hands out a fresh copy, so later changes to params don't touch it. The caller owns the block
    // until it passes it to FreeChunk, whose delete[] matches the new[] here.
    int32_t GetChunk(void** block) override {
        auto* copy = new uint8_t[sizeof params];
        std::memcpy(copy, params, sizeof params);
        *block = copy;
        return sizeof params;
    }
    void FreeChunk(void* block) override { delete[] static_cast<uint8_t*>(block); }
    void SetChunk(const void* block, int32_t size) override {
        // A block of any length but 16 is ignored and params keep their old values, so a short
        // block is never read past its end.
        if (size == sizeof params) std::memcpy(params, block, sizeof params);
    }
    uint8_t params[16] = {};
};

class FuzzCreator : public UTsEffectCreator {
public:
    TsFxData* NewData(int index) override { return index == 0 ? new FuzzFx() : nullptr; }
    TsFxData* NewDataByGuid(const TsFxGuid& guid) override { return guid == kFuzzGuid ? new FuzzFx() : nullptr; }
    // No type id matches, so this lookup finds nothing and FuzzFx is found by GUID or by index 0.
    int IndexOfTypeId(float) override { return -1; }
    int IndexOfGuid(const TsFxGuid& guid) override { return guid == kFuzzGuid ? 0 : -1; }
    int Count() override { return 1; }
    void Name(int, std::u16string&) override {}
    TsFxGuid Guid(int) override { return kFuzzGuid; }
    float TypeIdOfGuid(const TsFxGuid& guid) override { return TsEffectTypeIdOfGuid(guid); }
};

std::unique_ptr<CTesselMemoryStream> StreamOver(const uint8_t* data, size_t size) {
    auto s = std::make_unique<CTesselMemoryStream>();
    // An empty input may come with a null pointer, so nothing is written and the stream stays
    // empty.
    if (size > 0) s->Write(data, static_cast<int64_t>(size));
    s->Seek(0);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Made once, on the first run, and kept for the whole process, since the global pointer still
    // refers to it in later runs.
    static FuzzCreator* creator = [] {
        auto* c = new FuzzCreator();
        gTsEffectCreator = c;
        return c;
    }();
    (void)creator;
    // The 1 MiB cap bounds the time of a run and keeps size + 2 below within 32 bits.
    if (size > (1u << 20)) return 0;
    {
        auto s = StreamOver(data, size);
        delete CTesselPreset::ReadFrom(*s, "K9P1", static_cast<uint32_t>(size + 2), 0);
    }
    {
        auto s = StreamOver(data, size);
        CTesselVoice* voice = CTesselVoice::ReadFrom(*s);
        // What was read must write again.
        CTesselMemoryStream out;
        // Writes without a null check, so ReadFrom has to return a voice even for empty or broken
        // input.
        voice->Write(out);
        delete voice;
    }
    {
        auto s = StreamOver(data, size);
        CTesselSampleZone zone;
        zone.Read(*s);
    }
    return 0;
}

// Arbitrary bytes as a bank file: the reader must refuse or accept them without crashing, hanging
// or leaking, whole, by selection or for its catalogue, and a bank it accepts must write back in
// both forms. Pool files cannot be reached from a memory stream, so every pool sample becomes a
// placeholder.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "model/TesselData.h"
#include "model/TesselPlatform.h"
#include "model/TesselStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    CTesselMemoryStream in;
    in.Write(data, static_cast<int64_t>(size));
    in.Rewind();

    CTesselTocEntryList toc;
    CTesselData::ScanToc(in, toc);

    constexpr uint32_t kBudget = 64u << 20;
    std::unique_ptr<CTesselData> bank(CTesselData::ReadFrom(nullptr, in, 0, nullptr, nullptr, kBudget));
    const int result = bank->Result(in);
    if (result == 0 || result == 7) {
        CTesselMemoryStream native;
        bank->Write(native, kTesselFormatNative, nullptr);
        bank->presets->DeleteAll();
        CTesselMemoryStream legacy;
        bank->Write(legacy, kTesselFormatLegacy, nullptr);
    }

    TesselBankCatalog catalog;
    CTesselData::ReadCatalog(in, catalog);

    CTesselTocEntryList selection;
    selection.AppendEntry(kTesselGroupPresets, 0, 0, 0, nullptr);
    selection.AppendEntry("QMS1", 0, 0, 1, nullptr);
    std::unique_ptr<CTesselData> part(CTesselData::ReadFrom(&selection, in, 0, nullptr, nullptr, kBudget));
    return 0;
}

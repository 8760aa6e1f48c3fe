// Random volume images through the ULV reader: probe, list every folder, look up and read every
// file. Byte 0 picks the drive's block length; the rest is the medium.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hub/TsSamplerCdVolume.h"
#include "hub/TsScsiTransports.h"

// Turns each input into an in-memory drive, mounts what the volume code recognises on it, and
// walks folders and files one level deep. Requests run from the volume through the device and its
// emulated port to the target's bytes. Failed opens are skipped, so damaged entries do not end the
// walk.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto target = std::make_shared<MemoryScsiTarget>(std::vector<uint8_t>(data + 1, data + size));
    static const uint32_t kLengths[4] = {2048, 512, 1024, 2048};
    // The mask keeps the index within the four lengths: byte 5 gives 1, so 512-byte blocks.
    target->blockLength = kLengths[data[0] & 3];
    auto device = std::make_shared<PassThroughDevice>(1, 0, 0, 0, 0, 3, "fuzz",
                                                      std::make_unique<EmulatedScsiPort>(target));
    if (device->Initialize() != 0) return 0;
    MountCdVolumes(device);
    static std::vector<uint8_t> buffer(1 << 20);
    for (const auto& volume : GetCdVolumes(device.get())) {
        std::vector<std::u16string> folders, files;
        bool empty = false;
        volume->ListTopEntries({}, &folders);
        volume->HasNoEntries({}, &empty);
        for (const std::u16string& folder : folders) {
            volume->ListFolderEntries({folder}, &files);
            for (const std::u16string& name : files) {
                std::u16string type;
                uint32_t value = 0, got = 0;
                volume->GetEntryType({folder}, name, &type);
                volume->GetEntrySize({folder}, name, &value);
                volume->GetEntryFlags({folder}, name, &value);
                CdVolumeFile* raw = nullptr;
                if (volume->OpenEntry({folder}, name, &raw) != 0) continue;
                // Ownership passes here, so the file is freed even when its Open fails.
                std::unique_ptr<CdVolumeFile> file(raw);
                if (file->Open() == 0) file->Read(0, static_cast<uint32_t>(buffer.size()), buffer.data(), &got);
            }
        }
    }
    // Mounted volumes are registered outside this function; dropping them keeps one input's
    // volumes from reaching the next.
    DropCdVolumes(device.get());
    return 0;
}

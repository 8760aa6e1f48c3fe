#pragma once
// The ULV CD-ROM volume format: a volume is recognised by "VSK3" in block 0; its header gives the
// geometry and three areas (folders, file entries, the cluster table) that are loaded while the
// volume is open; a file maps byte positions to device blocks through its runs of consecutive
// clusters and reads through the device's 16-block cache.
//
// All multi-byte values on the volume are little-endian. A damaged volume (geometry the format
// cannot hold, sector numbers outside their area, clusters outside the table, looping chains) is
// refused with kTsErrMedium; lookups of names that are not there give kTsErrInvalidRequest.
//
// Threads: every volume and file operation runs on the user-interface thread; the volume timer
// manager's worker performs the deferred release (and with it Close) under that manager's mutex.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hub/TsScsiDevice.h"
#include "model/TesselCdFile.h"

struct SamplerCdVolumeHeader {
    uint8_t bytes[44];
    uint32_t U32(int offset) const {
        return uint32_t{bytes[offset]} | (uint32_t{bytes[offset + 1]} << 8) | (uint32_t{bytes[offset + 2]} << 16) |
               (uint32_t{bytes[offset + 3]} << 24);
    }
    uint16_t U16(int offset) const { return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8)); }
    uint32_t FolderFirst() const { return U32(8); }
    uint16_t FolderCount() const { return U16(12); }
    uint32_t EntryFirst() const { return U32(16); }
    uint16_t EntryCount() const { return U16(20); }
    uint32_t TableFirst() const { return U32(24); }
    uint16_t TableCount() const { return U16(28); }
    uint32_t DataFirst() const { return U32(32); }
    uint8_t ClusterShift() const { return bytes[40]; }
    uint8_t SectorShift() const { return bytes[41]; }
};

struct ClusterRun {
    uint16_t fileIndex;     // first file cluster index of the run
    uint16_t count;         // clusters in the run
    uint16_t diskCluster;   // first disk cluster number
};

// The process-wide manager of the volumes' deferred releases (made by the first Mount).
CTsUtilTimerManager* TsVolumeTimerManager();
int32_t TsEnsureVolumeTimerManager();
void TsShutdownVolumeTimerManager();
// Replaces the manager (tests give one with their own clock); takes ownership.
void TsSetVolumeTimerManager(CTsUtilTimerManager* manager);

// Open count and deferred release with the same rules as devices, on the volume timer manager.
class SharedCdVolume : public CdVolume {
public:
    SharedCdVolume();
    int32_t Acquire() override;
    int32_t Release() override;
    bool IsOpen() const override { return opening.IsOpen(); }
    int32_t Shutdown() override;
    static int32_t ScheduleRelease(SharedCdVolume* volume, uint32_t delayMs);
    static int32_t ReleaseLater(SharedCdVolume* volume) { return ScheduleRelease(volume, kTsDeferredReleaseMs); }
    int OpenCount() const { return opening.Count(); }

protected:
    TsOpenCounter opening;

private:
    static void ReleaseTimerFired(void* volume);
};

class SamplerCdFile;

class SamplerCdVolume : public SharedCdVolume, public std::enable_shared_from_this<SamplerCdVolume> {
public:
    // The volume keeps its device alive.
    SamplerCdVolume(std::shared_ptr<BlockDevice> device, const SamplerCdVolumeHeader& header);
    ~SamplerCdVolume() override;

    BlockDevice* GetDevice() override { return device.get(); }
    BlockDevice* GetBlockDevice() override { return device.get(); }
    std::u16string GetVolumeName() const override { return volumeName; }
    std::u16string GetDeviceName() const override { return deviceName; }
    std::u16string GetDeviceLocation() const override { return deviceLocation; }
    int32_t ListTopEntries(const Path& path, std::vector<std::u16string>* names) override;
    int32_t ListFolderEntries(const Path& path, std::vector<std::u16string>* names) override;
    int32_t HasNoEntries(const Path& path, bool* empty) override;
    int32_t GetEntryType(const Path& folder, const std::u16string& name, std::u16string* type) override;
    int32_t GetEntrySize(const Path& folder, const std::u16string& name, uint32_t* size) override;
    int32_t GetEntryFlags(const Path& folder, const std::u16string& name, uint32_t* flags) override;
    int32_t OpenEntry(const Path& folder, const std::u16string& name, CdVolumeFile** file) override;
    // Geometry and names (no areas yet).
    int32_t Mount() override;
    // Loads the three areas.
    int32_t Open() override;
    // Frees the areas.
    int32_t Close() override;

    // The runs of consecutive disk clusters of a chain, in file order.
    int32_t BuildClusterRuns(uint16_t firstCluster, std::vector<ClusterRun>* runs);

    uint32_t SectorLength() const { return sectorLength; }
    uint32_t SectorsPerBlock() const { return sectorsPerBlock; }
    uint32_t SectorsPerCluster() const { return sectorsPerCluster; }
    uint32_t EntriesPerSector() const { return entriesPerSector; }
    uint32_t ClusterLength() const { return clusterLength; }
    const SamplerCdVolumeHeader& Header() const { return header; }

private:
    struct Area {
        ScsiBlockBuffer* buffer = nullptr;
        uint8_t* begin = nullptr;
        uint8_t* end = nullptr;
    };

    int32_t LoadArea(uint32_t firstSector, uint32_t sectorCount, bool directory, Area* area);
    void FreeAreas();
    // Under an acquired volume.
    int32_t FindTopEntry(const Path& path, const uint8_t** entry) const;
    int32_t FindContentEntry(const uint8_t* folder, const std::u16string& name, const uint8_t** entry) const;
    // The file-entry sector of a folder's sector number; null when it lies outside the area.
    const uint8_t* EntrySector(uint16_t sectorNumber) const;
    // The entry of a file, found under the bracket; a copy of its 32 bytes.
    int32_t LookUp(const Path& folder, const std::u16string& name, uint8_t entry[32]);

    std::shared_ptr<BlockDevice> device;
    std::u16string volumeName;
    std::u16string deviceName;
    std::u16string deviceLocation;
    SamplerCdVolumeHeader header;
    uint32_t sectorLength = 0;
    uint32_t sectorsPerBlock = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t entriesPerSector = 0;
    uint32_t clusterLength = 0;
    uint32_t blockCount = 0;  // blocks on the medium, 0 when the device does not say
    Area folders;
    Area entries;
    Area table;
};

// The size in bytes a 32-byte file entry gives on a volume of that geometry (0 for a damaged
// entry whose counts make it negative).
uint32_t SamplerCdEntrySize(const uint8_t* entry, uint32_t sectorsPerCluster, uint32_t sectorLength);

class SamplerCdFile : public CdVolumeFile {
public:
    // The file keeps its volume (and so the device) alive.
    SamplerCdFile(std::shared_ptr<SamplerCdVolume> volume, const uint8_t entry[32]);
    CdVolume* GetVolume() override { return volume.get(); }
    CdVolume* GetOwningVolume() override { return volume.get(); }
    std::u16string GetTypeCode() const override { return typeCode; }
    uint32_t GetSize() const override;
    uint32_t GetFlags() const override { return entry[17]; }
    // Builds the cluster runs.
    int32_t Open() override;
    int32_t Close() override { return 0; }
    int32_t Read(uint32_t position, uint32_t count, void* destination, uint32_t* bytesRead) override;
    int32_t GetSpan(uint32_t position, uint32_t count, const uint8_t** data, uint32_t* length) override;
    const std::vector<ClusterRun>& Runs() const { return runs; }

private:
    std::shared_ptr<SamplerCdVolume> volume;
    uint8_t entry[32];
    std::u16string typeCode;
    std::vector<ClusterRun> runs;
};

// Volumes of each device. Volumes are shared: a holder keeps its volume (and device) alive after
// a remount or rescan has replaced it in the map.
int32_t MountCdVolumes(const std::shared_ptr<BlockDevice>& device);
const std::vector<std::shared_ptr<SamplerCdVolume>>& GetCdVolumes(BlockDevice* device);
int32_t ProbeSamplerCdVolume(const std::shared_ptr<BlockDevice>& device,
                             std::vector<std::shared_ptr<SamplerCdVolume>>* volumes);
// Drops the map's volumes of a device (before the device goes).
void DropCdVolumes(BlockDevice* device);
void ClearCdVolumeMap();
// Process end: the volumes, the volume timer manager, the device list, the device timer manager.
void TsShutdownCdAccess();

// A bank on a ULV disc image, named "IMAGE:/FOLDER/FILE". False when text is not of that form or
// IMAGE is not a file.
struct TsCdImageLocation {
    std::string image;
    std::u16string folder;
    std::u16string file;
};
bool ParseCdImageLocation(const std::string& text, TsCdImageLocation* location);

class CTesselData;
// Loads a bank from a ULV disc image location: the held bank is replaced only on result 0 or 7
// (as for bank files); a damaged or missing image gives 2 (cannot open) with nothing replaced.
int TsLoadCdBankFile(const TsCdImageLocation& location, int loadMode, CTesselData** bank,
                     uint32_t budget = 0xFFFFFFFFu, std::string* errorText = nullptr);

// Opens the file a ULV disc image location names, on the image's volume, and hands it to `use`
// (whose result is returned). 2 (cannot open) when the image holds no single sampler volume, 1
// when the volume has no such file.
// The file is made for `use`, which may take it (setting the pointer to null); what is left is
// deleted before the volume is released.
int TsWithCdImageFile(const TsCdImageLocation& location, const std::function<int(CTesselFile*&)>& use);
// The location when path names no file of its own but a file on a ULV disc image.
bool TsIsCdImagePath(const std::string& path, TsCdImageLocation* location);

// A bank from a file, or from a ULV disc image when the path is "IMAGE:/FOLDER/FILE" and IMAGE is a
// file: the same results (and reasons) as TsLoadBankFile.
int TsLoadBankLocation(const std::string& path, int loadMode, CTesselData** bank, uint32_t budget = 0xFFFFFFFFu,
                       std::string* errorText = nullptr);

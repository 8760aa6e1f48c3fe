/*
 * Finds ULV volumes on block devices, looks names up in their folders and reads file data through
 * cluster chains. ProbeSamplerCdVolume checks block 0 and keeps a volume only if Mount accepts its
 * geometry; the volume's areas are then loaded by Open, through the open count. Name lookups take
 * the volume with Acquire, search the loaded areas and hand it back with ReleaseLater. A file
 * works from its own copy of its entry, and its Open must build the cluster runs before GetSpan or
 * Read can find data. The volume map and the volume timer manager are process-wide, and the last
 * functions reach a bank inside a disc image by path.
 */
#include "hub/TsSamplerCdVolume.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "hub/TsScsiTransports.h"
#include "model/TesselData.h"
#include "model/TesselStream.h"
#include "platform/PlatformText.h"

namespace {

// Volumes are given the address of this pointer, not its value, so one constructed before the
// manager exists still sees the manager that Mount creates, or a later replacement.
CTsUtilTimerManager* gVolumeTimerManager = nullptr;

constexpr uint32_t kEntryBytes = 32;
// Marks an unused sector slot in a folder entry; such a slot is skipped, and later slots are still
// examined.
constexpr uint16_t kNoSector = 0xFFFF;
// Ends a cluster chain. Table values are masked to 15 bits before the comparison, so a stored
// 0xFFFF ends a chain just as 0x7FFF does.
constexpr uint16_t kChainEnd = 0x7FFF;
constexpr uint32_t kLargestBlock = 65536;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A stored name (at most 16 bytes, ends at a NUL once loaded) widened byte by byte through the
// single-byte code page.
std::u16string Widen(const uint8_t* p, size_t n) {
    std::u16string s;
    for (size_t i = 0; i < n && p[i]; ++i) s.push_back(calder::platform::Cp1252ToWide(p[i]));
    return s;
}

// A name to look up, narrowed to at most 16 bytes ('?' for a character without a byte).
std::string Narrow(const std::u16string& name) {
    std::string s;
    for (char16_t c : name) {
        // A longer name is cut here, so it matches a stored name that equals its first 16
        // characters.
        if (s.size() == 16) break;
        unsigned char b = '?';
        calder::platform::WideToCp1252(c, b);
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// A loaded name equals the narrowed one (trailing spaces were cleared to NULs when loaded).
bool NameEquals(const uint8_t* stored, const std::string& narrowed) {
    // The length must match as well as the bytes, so a prefix is not a match. Spaces at the end of
    // the wanted name are kept: "KICK " does not find a stored KICK, whose padding has been
    // cleared.
    size_t n = 0;
    while (n < 16 && stored[n]) ++n;
    return n == narrowed.size() && std::memcmp(stored, narrowed.data(), n) == 0;
}

// Keyed by the raw device pointer. References to a device's list stay valid while other devices
// are added, because std::map does not move its elements.
std::map<BlockDevice*, std::vector<std::shared_ptr<SamplerCdVolume>>>& VolumeMap() {
    static std::map<BlockDevice*, std::vector<std::shared_ptr<SamplerCdVolume>>> map;
    return map;
}

}  // namespace

CTsUtilTimerManager* TsVolumeTimerManager() { return gVolumeTimerManager; }

int32_t TsEnsureVolumeTimerManager() {
    if (gVolumeTimerManager) return 0;
    // The manager stays in a local owner until Init succeeds. A failed Init destroys it and leaves
    // the global null, so a later Mount can try again.
    std::unique_ptr<CTsUtilTimerManager> manager(CTsUtilTimerManager::Create());
    if (!manager) return TsUtilStatus(kTsErrNoMemory);
    if (const int32_t s = manager->Init(); s != 0) return TsUtilStatus(s);
    gVolumeTimerManager = manager.release();
    return 0;
}

void TsSetVolumeTimerManager(CTsUtilTimerManager* manager) {
    delete gVolumeTimerManager;
    gVolumeTimerManager = manager;
}

void TsShutdownVolumeTimerManager() {
    delete gVolumeTimerManager;
    gVolumeTimerManager = nullptr;
}

// ---------------------------------------------------------------------------------------------

SharedCdVolume::SharedCdVolume() : opening(&gVolumeTimerManager, &SharedCdVolume::ReleaseTimerFired, this) {}

// The counter decides whether Open has to run. Pointers into the areas may be used only between a
// successful Acquire and the matching release.
int32_t SharedCdVolume::Acquire() {
    return opening.Acquire([this] { return Open(); });
}

int32_t SharedCdVolume::Release() {
    return opening.Release([this] { return Close(); });
}

int32_t SharedCdVolume::Shutdown() {
    opening.Shutdown([this] { return Close(); });
    return 0;
}

int32_t SharedCdVolume::ScheduleRelease(SharedCdVolume* volume, uint32_t delayMs) {
    return volume->opening.ScheduleRelease(delayMs, [volume] { return volume->Close(); });
}

// Timer callback of a deferred release. It goes through the ordinary Release, so the areas are not
// freed under another user who still counts as open.
void SharedCdVolume::ReleaseTimerFired(void* p) { static_cast<SharedCdVolume*>(p)->Release(); }

// ---------------------------------------------------------------------------------------------

SamplerCdVolume::SamplerCdVolume(std::shared_ptr<BlockDevice> d, const SamplerCdVolumeHeader& h)
    : device(std::move(d)), header(h) {}

// Shutdown has to run here and not in the base destructor: closing goes through the virtual Close,
// which reaches this class's version only while this part of the object exists. FreeAreas also
// needs the device member, which is destroyed after this body.
SamplerCdVolume::~SamplerCdVolume() { Shutdown(); }

int32_t SamplerCdVolume::Mount() {
    // The manager has to exist before the first lookup, since each lookup ends by scheduling a
    // deferred release.
    if (const int32_t s = TsEnsureVolumeTimerManager(); s != 0) return s;
    uint32_t blockLength = 0;
    if (const int32_t s = device->ReadCapacity(&blockLength); s != 0) return s;
    // The format keeps a sector within a block and a cluster within 32 KiB << 15.
    if (header.SectorShift() > 8 || header.ClusterShift() > 15 || blockLength > kLargestBlock)
        return TsUtilStatus(kTsErrMedium);
    // The shift checks above keep this within 256 to 65536 bytes. With shift 1 and 2048-byte
    // blocks, a sector has 512 bytes, so there are 16 entries per sector and 4 sectors per block.
    sectorLength = 256u << header.SectorShift();
    // Sectors must fill a block exactly, because the later arithmetic turns sector numbers into
    // block numbers by plain division.
    if (sectorLength > blockLength || blockLength % sectorLength != 0) return TsUtilStatus(kTsErrMedium);
    entriesPerSector = sectorLength / kEntryBytes;
    sectorsPerBlock = blockLength / sectorLength;
    // Cluster shift 0 gives 32768 bytes, which is 64 sectors of 512. The largest allowed shift,
    // 15, gives 0x40000000 and still fits 32 bits.
    clusterLength = 0x8000u << header.ClusterShift();
    // A 65536-byte sector with cluster shift 0 would otherwise give zero sectors per cluster.
    if (clusterLength < sectorLength) return TsUtilStatus(kTsErrMedium);
    sectorsPerCluster = clusterLength / sectorLength;
    // Only a ScsiDevice is asked for its block count. For other devices it stays 0, and LoadArea
    // then skips its end-of-medium check.
    if (auto* scsi = dynamic_cast<ScsiDevice*>(device.get())) {
        uint32_t length = 0;
        if (const int32_t s = scsi->ReadCapacityFull(&length, &blockCount); s != 0) return s;
    }
    deviceName = device->GetName();
    deviceLocation = device->GetLocation();
    return 0;
}

// Reads the whole blocks that cover k sectors from sector f, and sets begin and end to just those
// sectors inside the buffer. The area owns the buffer until FreeAreas; on failure the area is left
// untouched.
int32_t SamplerCdVolume::LoadArea(uint32_t f, uint32_t k, bool directory, Area* area) {
    const uint32_t firstBlock = f / sectorsPerBlock;
    const uint32_t a = f % sectorsPerBlock;
    uint64_t blocks = (uint64_t{a} + k) / sectorsPerBlock + 1;
    // One block more than the area needs is read when the area ends on a block boundary; at the
    // end of the medium only what is there.
    if (blockCount != 0) {
        // With 4 sectors per block, f = 10 and k = 6 start at block 2, sector 2 within it. The
        // area needs (2 + 6 + 3) / 4 = 2 blocks, while the count above gives 3. On a medium of 4
        // blocks the read is cut to 2; on one of 3 blocks it is refused.
        const uint64_t needed = (uint64_t{a} + k + sectorsPerBlock - 1) / sectorsPerBlock;
        if (uint64_t{firstBlock} + needed > blockCount) return TsUtilStatus(kTsErrMedium);
        blocks = std::min<uint64_t>(blocks, blockCount - firstBlock);
    }
    ScsiBlockBuffer* buffer = nullptr;
    if (const int32_t s = device->AllocBlockBuffer(static_cast<uint32_t>(blocks), &buffer); s != 0) return s;
    if (const int32_t s = device->ReadBlocks(firstBlock, static_cast<uint32_t>(blocks), buffer, 0); s != 0) {
        device->FreeBlockBuffer(buffer);
        return s;
    }
    area->buffer = buffer;
    area->begin = buffer->GetData() + a * sectorLength;
    area->end = area->begin + k * sectorLength;
    if (directory) {
        // Names end in a NUL: byte 16 cleared, trailing spaces of bytes 1..15 cleared.
        for (uint8_t* e = area->begin; e + kEntryBytes <= area->end; e += kEntryBytes) {
            e[16] = 0;
            // Byte 0 is left alone, so a name of one single space survives. NULs are passed over
            // too, which clears padding that mixes spaces and NULs.
            for (int i = 15; i >= 1 && (e[i] == ' ' || e[i] == 0); --i) e[i] = 0;
        }
    }
    return 0;
}

// Resetting each area makes a second call harmless and lets Open call this after only some areas
// were loaded. Every entry pointer from the Find methods dangles afterwards.
void SamplerCdVolume::FreeAreas() {
    for (Area* area : {&table, &entries, &folders}) {
        if (area->buffer) device->FreeBlockBuffer(area->buffer);
        *area = Area{};
    }
}

int32_t SamplerCdVolume::Open() {
    // A zero here would be a division by zero in LoadArea.
    if (sectorsPerBlock == 0) return TsUtilStatus(kTsErrMedium);  // not mounted
    int32_t s = LoadArea(header.FolderFirst(), header.FolderCount(), true, &folders);
    if (s == 0) s = LoadArea(header.EntryFirst(), header.EntryCount(), true, &entries);
    if (s == 0) s = LoadArea(header.TableFirst(), header.TableCount(), false, &table);
    // The areas are kept all together or not at all, so a failed Open leaves no buffer behind.
    if (s != 0) FreeAreas();
    return s;
}

int32_t SamplerCdVolume::Close() {
    FreeAreas();
    return 0;
}

// Folders are one level deep, so a path must have exactly one part. The returned pointer lies in
// the folder area and lasts only while the volume is open.
int32_t SamplerCdVolume::FindTopEntry(const Path& path, const uint8_t** entry) const {
    if (path.size() != 1) return TsUtilStatus(kTsErrInvalidRequest);
    const std::string wanted = Narrow(path[0]);
    for (const uint8_t* e = folders.begin; e + kEntryBytes <= folders.end; e += kEntryBytes) {
        if (NameEquals(e, wanted)) {
            *entry = e;
            return 0;
        }
    }
    return TsUtilStatus(kTsErrInvalidRequest);
}

const uint8_t* SamplerCdVolume::EntrySector(uint16_t sectorNumber) const {
    const uint32_t first = header.EntryFirst();
    if (sectorNumber < first) return nullptr;
    // Sector numbers count from the start of the volume, not of the area. With the area starting
    // at sector 20 and 512-byte sectors, sector 23 lies at offset 1536, and the area must hold at
    // least 2048 bytes for it to be accepted.
    const uint64_t offset = uint64_t{sectorNumber - first} * sectorLength;
    if (offset + sectorLength > static_cast<uint64_t>(entries.end - entries.begin)) return nullptr;
    return entries.begin + offset;
}

int32_t SamplerCdVolume::FindContentEntry(const uint8_t* folder, const std::u16string& name,
                                          const uint8_t** entry) const {
    const std::string wanted = Narrow(name);
    for (int i = 0; i < 7; ++i) {
        // A folder entry holds seven 16-bit sector numbers in bytes 18 to 31, each naming one
        // sector of file entries.
        const uint16_t sector = U16(folder + 18 + 2 * i);
        if (sector == kNoSector) continue;
        const uint8_t* base = EntrySector(sector);
        if (!base) return TsUtilStatus(kTsErrMedium);
        for (uint32_t j = 0; j < entriesPerSector; ++j) {
            const uint8_t* e = base + j * kEntryBytes;
            // Bit 0x80 of byte 26 marks an entry in use; without it the name is not compared, so a
            // leftover name cannot match.
            if ((e[26] & 0x80) && NameEquals(e, wanted)) {
                *entry = e;
                return 0;
            }
        }
    }
    return TsUtilStatus(kTsErrInvalidRequest);
}

int32_t SamplerCdVolume::ListTopEntries(const Path& path, std::vector<std::u16string>* names) {
    names->clear();
    // Folders exist only at the root, so any other path gives an empty list and success, without
    // opening the volume.
    if (!path.empty()) return 0;
    if (const int32_t s = Acquire(); s != 0) return s;
    for (const uint8_t* e = folders.begin; e + kEntryBytes <= folders.end; e += kEntryBytes) {
        const uint8_t flags = e[17];
        if (flags & 0xC0) names->push_back(Widen(e, 16));
        // Bit 0x40 marks the last folder entry. The mask 0xC0 above includes it, so that entry is
        // itself listed before the scan stops.
        if (flags & 0x40) break;
    }
    ReleaseLater(this);
    return 0;
}

int32_t SamplerCdVolume::ListFolderEntries(const Path& path, std::vector<std::u16string>* names) {
    names->clear();
    if (path.empty()) return 0;
    if (const int32_t s = Acquire(); s != 0) return s;
    const uint8_t* folder = nullptr;
    int32_t status = FindTopEntry(path, &folder);
    for (int i = 0; status == 0 && i < 7; ++i) {
        const uint16_t sector = U16(folder + 18 + 2 * i);
        if (sector == kNoSector) continue;
        const uint8_t* base = EntrySector(sector);
        if (!base) {
            status = TsUtilStatus(kTsErrMedium);
            // Names gathered from earlier sectors are dropped, so a damaged folder does not yield
            // a partial list.
            names->clear();
            break;
        }
        for (uint32_t j = 0; j < entriesPerSector; ++j) {
            const uint8_t* e = base + j * kEntryBytes;
            if (e[26] & 0x80) names->push_back(Widen(e, 16));
        }
    }
    ReleaseLater(this);
    return status;
}

// One of the two listings is empty for any path: the first answers for the root, the second for a
// folder. A folder that cannot be listed, such as an unknown name, counts as empty and the call
// still returns 0.
int32_t SamplerCdVolume::HasNoEntries(const Path& path, bool* empty) {
    std::vector<std::u16string> names;
    if (const int32_t s = ListTopEntries(path, &names); s != 0) return s;
    if (!names.empty()) {
        *empty = false;
        return 0;
    }
    const int32_t s = ListFolderEntries(path, &names);
    *empty = s != 0 || names.empty();
    return 0;
}

int32_t SamplerCdVolume::LookUp(const Path& folder, const std::u16string& name, uint8_t out[32]) {
    if (const int32_t s = Acquire(); s != 0) return s;
    const uint8_t* top = nullptr;
    const uint8_t* entry = nullptr;
    int32_t status = FindTopEntry(folder, &top);
    if (status == 0) status = FindContentEntry(top, name, &entry);
    // The entry is copied before the volume is released, because the deferred Close may free the
    // area that the pointer refers to. On failure out is not written.
    if (status == 0) std::memcpy(out, entry, kEntryBytes);
    ReleaseLater(this);
    return status;
}

uint32_t SamplerCdEntrySize(const uint8_t* e, uint32_t sectorsPerCluster, uint32_t sectorLength) {
    const int64_t clusters = U16(e + 20);
    const int64_t sectorsInLast = U16(e + 22);
    const int64_t bytesInLast = U16(e + 24);
    // The last cluster and its last sector are only partly used, so both counts are reduced by
    // one. With 64 sectors of 512 bytes per cluster, 2 clusters, 3 sectors and 100 bytes give (64
    // + 3 - 1) * 512 + 100 = 33892. The signed 64-bit arithmetic lets zero counts go negative and
    // be clamped to 0 instead of wrapping.
    const int64_t size = ((clusters - 1) * sectorsPerCluster + sectorsInLast - 1) * sectorLength + bytesInLast;
    return static_cast<uint32_t>(std::clamp<int64_t>(size, 0, 0xFFFFFFFF));
}

int32_t SamplerCdVolume::GetEntryType(const Path& folder, const std::u16string& name, std::u16string* type) {
    uint8_t e[32];
    if (const int32_t s = LookUp(folder, name, e); s != 0) return s;
    type->clear();
    for (int i = 28; i < 32; ++i) type->push_back(calder::platform::Cp1252ToWide(e[i]));
    return 0;
}

int32_t SamplerCdVolume::GetEntrySize(const Path& folder, const std::u16string& name, uint32_t* size) {
    uint8_t e[32];
    if (const int32_t s = LookUp(folder, name, e); s != 0) return s;
    *size = SamplerCdEntrySize(e, sectorsPerCluster, sectorLength);
    return 0;
}

int32_t SamplerCdVolume::GetEntryFlags(const Path& folder, const std::u16string& name, uint32_t* flags) {
    uint8_t e[32];
    if (const int32_t s = LookUp(folder, name, e); s != 0) return s;
    *flags = e[17];
    return 0;
}

int32_t SamplerCdVolume::OpenEntry(const Path& folder, const std::u16string& name, CdVolumeFile** file) {
    uint8_t e[32];
    if (const int32_t s = LookUp(folder, name, e); s != 0) return s;
    // The file shares the volume with whoever holds it (the volume map or a caller).
    std::shared_ptr<SamplerCdVolume> self = weak_from_this().lock();
    if (!self) return TsUtilStatus(kTsErrInvalidRequest);  // volumes are always shared
    *file = new (std::nothrow) SamplerCdFile(self, e);
    return *file ? 0 : TsUtilStatus(kTsErrNoMemory);
}

// Follows the chain through the table and joins neighbouring clusters. The chain 5, 6, 7, 20 gives
// the runs {0, 3, 5} and {3, 1, 20}. A chain that starts at the end mark succeeds with no runs,
// and an error also leaves runs empty.
int32_t SamplerCdVolume::BuildClusterRuns(uint16_t first, std::vector<ClusterRun>* runs) {
    runs->clear();
    if (const int32_t s = Acquire(); s != 0) return s;
    const uint32_t tableEntries = static_cast<uint32_t>(table.end - table.begin) / 2;
    int32_t status = 0;
    // Set one below the first cluster so that the first step extends the prepared run instead of
    // starting another.
    uint32_t previous = uint32_t{first} - 1;
    uint32_t index = 0;
    ClusterRun current{0, 0, first};
    uint32_t c = first;
    // A chain names at most 32 766 clusters, each below the table's length: a longer walk loops.
    for (uint32_t steps = 0;; ++steps) {
        if (c == kChainEnd) {
            if (current.count) runs->push_back(current);
            break;
        }
        // Cluster numbers start at 1, so 0 is refused along with numbers beyond the table. This
        // test must come before the table is read with c.
        if (c == 0 || c >= tableEntries || steps >= 32766) {
            status = TsUtilStatus(kTsErrMedium);
            runs->clear();
            break;
        }
        if (c != previous + 1) {
            if (current.count) runs->push_back(current);
            current = ClusterRun{static_cast<uint16_t>(index), 0, static_cast<uint16_t>(c)};
        }
        ++current.count;
        ++index;
        previous = c;
        c = U16(table.begin + 2 * c) & 0x7FFF;
    }
    ReleaseLater(this);
    return status;
}

// ---------------------------------------------------------------------------------------------

SamplerCdFile::SamplerCdFile(std::shared_ptr<SamplerCdVolume> v, const uint8_t e[32]) : volume(std::move(v)) {
    std::memcpy(entry, e, sizeof entry);
    for (int i = 28; i < 32; ++i) typeCode.push_back(calder::platform::Cp1252ToWide(entry[i]));
}

uint32_t SamplerCdFile::GetSize() const {
    return SamplerCdEntrySize(entry, volume->SectorsPerCluster(), volume->SectorLength());
}

// Bytes 18 and 19 of the entry hold the first cluster of the chain. The runs are kept in the file,
// so later reads do not need the cluster table.
int32_t SamplerCdFile::Open() { return volume->BuildClusterRuns(U16(entry + 18), &runs); }

// Returns a pointer to data that lies together on the medium, possibly less than asked for. The
// bound is the end of the run, not the file size; Read applies the size itself before calling.
int32_t SamplerCdFile::GetSpan(uint32_t position, uint32_t count, const uint8_t** data, uint32_t* length) {
    *data = nullptr;
    *length = 0;
    const uint32_t clusterLength = volume->ClusterLength();
    const uint32_t sectorLength = volume->SectorLength();
    const uint32_t perBlock = volume->SectorsPerBlock();
    const uint32_t perCluster = volume->SectorsPerCluster();
    const uint32_t index = position / clusterLength;
    const uint32_t offset = position % clusterLength;
    const ClusterRun* run = nullptr;
    for (const ClusterRun& r : runs)
        if (index >= r.fileIndex && index < uint32_t{r.fileIndex} + r.count) run = &r;
    if (!run) return TsUtilStatus(kTsErrInvalidRequest);
    // Take the runs {0, 3, 5} and {3, 1, 20}, 512-byte sectors, 64 sectors per cluster and
    // position 100000. Index 3 and offset 1696 select disk cluster 20, with 1 cluster left, sector
    // 3 within the cluster and byte 160 within the sector.
    const uint32_t diskCluster = run->diskCluster + (index - run->fileIndex);
    const uint32_t clustersLeft = run->count - (index - run->fileIndex);
    const uint32_t sectorInCluster = offset / sectorLength;
    const uint32_t byteInSector = offset % sectorLength;
    // Disk cluster 1 starts at DataFirst, hence the subtraction. Continuing the example with
    // DataFirst 100, the sector is 19 * 64 + 100 + 3 = 1319, which at 4 sectors per block is block
    // 329, sector 3.
    const uint64_t sector = uint64_t{diskCluster - 1} * perCluster + volume->Header().DataFirst() + sectorInCluster;
    const uint64_t sectorsLeft = uint64_t{clustersLeft} * perCluster - sectorInCluster;
    const uint64_t block = sector / perBlock;
    if (block > 0xFFFFFFFFu) return TsUtilStatus(kTsErrInvalidRequest);
    const uint64_t blocksWanted = ((sector % perBlock) + sectorsLeft) / perBlock + 1;
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    if (const int32_t s = volume->GetDevice()->ReadCached(static_cast<uint32_t>(block),
                                                          static_cast<uint32_t>(std::min<uint64_t>(blocksWanted, 0xFFFFFFFFu)),
                                                          &p, &n);
        s != 0)
        return s;
    // Data starts at a block boundary, so the sectors and bytes before the position are skipped: 3
    // * 512 + 160 = 1696 in the example.
    const uint64_t skip = (sector % perBlock) * sectorLength + byteInSector;
    const uint64_t available = uint64_t{n} * perBlock * sectorLength;
    if (available <= skip) return TsUtilStatus(kTsErrInvalidRequest);
    uint64_t len = available - skip;
    // The block count is rounded up and may reach past the run, where the sectors need not belong
    // to this file. Here 61 * 512 - 160 = 31072 bytes remain.
    len = std::min<uint64_t>(len, sectorsLeft * sectorLength - byteInSector);
    len = std::min<uint64_t>(len, count);
    *data = p + skip;
    *length = static_cast<uint32_t>(len);
    return 0;
}

int32_t SamplerCdFile::Read(uint32_t position, uint32_t count, void* destination, uint32_t* bytesRead) {
    *bytesRead = 0;
    const uint32_t size = GetSize();
    // A position at or past the end reads nothing and succeeds. Subtracting from size avoids the
    // overflow that position + count could have.
    count = position >= size ? 0 : std::min(count, size - position);
    auto* out = static_cast<uint8_t*>(destination);
    while (count > 0) {
        const uint8_t* span = nullptr;
        uint32_t length = 0;
        // A file in several runs needs several spans, and each is copied before the next is
        // requested. If a later span fails, bytesRead still tells how much was copied.
        if (const int32_t s = GetSpan(position, count, &span, &length); s != 0) return s;
        // An empty span would make no progress and keep the loop running forever.
        if (length == 0) return TsUtilStatus(kTsErrInvalidRequest);
        std::memcpy(out, span, length);
        out += length;
        position += length;
        count -= length;
        *bytesRead += length;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------

int32_t ProbeSamplerCdVolume(const std::shared_ptr<BlockDevice>& device,
                             std::vector<std::shared_ptr<SamplerCdVolume>>* volumes) {
    ScsiBlockBuffer* buffer = nullptr;
    if (const int32_t s = device->AllocBlockBuffer(1, &buffer); s != 0) return s;
    int32_t status = device->ReadBlocks(0, 1, buffer, 0);
    // The size test comes first so that neither the mark nor the header is read past a short
    // block.
    if (status == 0 && buffer->GetSize() >= sizeof(SamplerCdVolumeHeader) &&
        std::memcmp(buffer->GetData(), "VSK3", 4) == 0) {
        SamplerCdVolumeHeader header;
        std::memcpy(header.bytes, buffer->GetData(), sizeof header.bytes);
        // The volume must be owned by a shared_ptr from the start, because OpenEntry obtains its
        // own share through weak_from_this.
        std::shared_ptr<SamplerCdVolume> volume(new (std::nothrow) SamplerCdVolume(device, header));
        if (!volume) {
            status = TsUtilStatus(kTsErrNoMemory);
        } else if (volume->Mount() == 0) {
            volumes->push_back(std::move(volume));
        }
    }
    device->FreeBlockBuffer(buffer);
    // A disc without the mark, or with geometry that Mount refuses, still gives 0 and adds
    // nothing. Callers must look at the list as well as the status.
    return status;
}

int32_t MountCdVolumes(const std::shared_ptr<BlockDevice>& device) {
    auto& volumes = VolumeMap()[device.get()];
    // Clearing the list alone would not close a volume that is also held elsewhere, so each one is
    // shut down first.
    for (const auto& v : volumes) v->Shutdown();
    volumes.clear();
    ProbeSamplerCdVolume(device, &volumes);
    return 0;
}

// An unknown device gets an empty list added to the map. The reference is to the live list, so a
// remount changes its contents and dropping the device ends its life.
const std::vector<std::shared_ptr<SamplerCdVolume>>& GetCdVolumes(BlockDevice* device) { return VolumeMap()[device]; }

void DropCdVolumes(BlockDevice* device) {
    auto& map = VolumeMap();
    if (auto it = map.find(device); it != map.end()) {
        for (const auto& v : it->second) v->Shutdown();
        map.erase(it);
    }
}

void TsShutdownCdAccess() {
    // The order matters: closing volumes uses their timer manager and returns buffers to their
    // devices, so the volumes go first and the device side last.
    ClearCdVolumeMap();
    TsShutdownVolumeTimerManager();
    ClearScsiDeviceList();
    TsShutdownDeviceTimerManager();
}

void ClearCdVolumeMap() {
    auto& map = VolumeMap();
    for (auto& [device, volumes] : map)
        for (const auto& v : volumes) v->Shutdown();
    map.clear();
}

// ---------------------------------------------------------------------------------------------

bool ParseCdImageLocation(const std::string& text, TsCdImageLocation* location) {
    // IMAGE:/FOLDER/FILE, where IMAGE is an existing file (its own name may hold ":/").
    for (size_t at = text.rfind(":/"); at != std::string::npos && at > 0; at = text.rfind(":/", at - 1)) {
        // The search runs from the last ":/" backwards and stops at the first one preceded by a
        // regular file. For "disc.iso:/BANKS/PIANO" the image is "disc.iso", the folder BANKS and
        // the file PIANO.
        const std::string image = text.substr(0, at);
        struct stat st{};
        if (::stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const std::string rest = text.substr(at + 2);
        const size_t slash = rest.find('/');
        // Exactly two non-empty parts must follow the image. Once the image is found, a wrong
        // remainder ends the search, and location stays unwritten.
        if (slash == std::string::npos || slash == 0 || slash + 1 >= rest.size() ||
            rest.find('/', slash + 1) != std::string::npos)
            return false;
        location->image = image;
        location->folder = calder::platform::Utf8ToWide(rest.substr(0, slash));
        location->file = calder::platform::Utf8ToWide(rest.substr(slash + 1));
        return true;
    }
    return false;
}

int TsLoadCdBankFile(const TsCdImageLocation& location, int loadMode, CTesselData** bank, uint32_t budget,
                     std::string* errorText) {
    if (errorText) errorText->clear();
    int32_t status = 0;
    std::shared_ptr<PassThroughDevice> device = OpenCdImageDevice(location.image, &status);
    if (!device) return kTesselErrNotBank;
    if (device->Acquire() != 0) return kTesselErrNotBank;
    std::vector<std::shared_ptr<SamplerCdVolume>> volumes;
    int result = kTesselErrNotBank;
    // Probing can succeed without finding a volume, so the count is checked before volumes[0] is
    // used.
    if (ProbeSamplerCdVolume(device, &volumes) == 0 && volumes.size() == 1 && volumes[0]->Acquire() == 0) {
        auto* file = new CTesselTsFSFile(volumes[0].get(), {location.folder}, location.file);
        if (!file->Exists()) {
            delete file;
            result = 1;
        } else {
            // The stream lives only in this branch, so it is gone before the volume and then the
            // device are released below.
            CTesselFileStream stream(file, true, kTesselFileRead);
            if (stream.error != kTesselOk) {
                result = stream.error;
            } else {
                CTesselData* loaded = CTesselData::ReadFrom(nullptr, stream, loadMode, nullptr, nullptr, budget);
                result = loaded->Result(stream);
                // The text is copied now because loaded may be deleted a few lines further on.
                if (errorText) *errorText = loaded->errorText;
                if (result == kTesselOk || result == kTesselErrPartial) {
                    delete *bank;
                    *bank = loaded;
                } else {
                    delete loaded;
                }
            }
        }
        volumes[0]->Release();
    }
    device->Release();
    return result;
}

int TsWithCdImageFile(const TsCdImageLocation& location, const std::function<int(CTesselFile*&)>& use) {
    int32_t status = 0;
    std::shared_ptr<PassThroughDevice> device = OpenCdImageDevice(location.image, &status);
    if (!device || device->Acquire() != 0) return kTesselErrNotBank;
    std::vector<std::shared_ptr<SamplerCdVolume>> volumes;
    int result = kTesselErrNotBank;
    if (ProbeSamplerCdVolume(device, &volumes) == 0 && volumes.size() == 1 && volumes[0]->Acquire() == 0) {
        CTesselFile* file = new CTesselTsFSFile(volumes[0].get(), {location.folder}, location.file);
        // The callback gets the local pointer by reference, so if it keeps the file and sets the
        // pointer to null, the delete below does nothing.
        result = file->Exists() ? use(file) : 1;
        delete file;
        volumes[0]->Release();
    }
    device->Release();
    return result;
}

// Any existing path counts, a directory included. On false, location is left unchanged.
bool TsIsCdImagePath(const std::string& path, TsCdImageLocation* location) {
    struct stat st{};
    // A file of that very name wins over the image form.
    return ::stat(path.c_str(), &st) != 0 && ParseCdImageLocation(path, location);
}

int TsLoadBankLocation(const std::string& path, int loadMode, CTesselData** bank, uint32_t budget,
                       std::string* errorText) {
    TsCdImageLocation location;
    struct stat st{};
    // A file of that very name wins over the image form.
    if (::stat(path.c_str(), &st) != 0 && ParseCdImageLocation(path, &location))
        return TsLoadCdBankFile(location, loadMode, bank, budget, errorText);
    // Reached for plain paths and for text that is not a valid image location alike, so the result
    // for a mistyped image path comes from the ordinary bank loader.
    return TsLoadBankFile(path, loadMode, bank, budget, nullptr, errorText);
}

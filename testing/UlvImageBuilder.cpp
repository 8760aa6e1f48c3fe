/*
 * Builds a small disc volume in memory for tests. Build first works out where the areas lie,
 * counted in sectors, and which clusters the files take; then it writes header, folder entries,
 * file entries, cluster table and file data into one zero-filled buffer. The second half relies on
 * the first: folderSectors and chains are indexed by folder and file in the order given. Write
 * calls Build and puts the bytes in a file.
 */
#include "testing/UlvImageBuilder.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

// Little-endian, and bits above the low 16 are dropped: 0x1234 is stored as 34 12. The caller must
// leave room for both bytes.
void Put16(std::vector<uint8_t>& image, size_t at, uint32_t v) {
    image[at] = static_cast<uint8_t>(v);
    image[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& image, size_t at, uint32_t v) {
    Put16(image, at, v & 0xFFFF);
    Put16(image, at + 2, v >> 16);
}

// Filling with spaces first pads a short name; a name over 16 bytes is cut, so the field after it
// is not overwritten.
void PutName(std::vector<uint8_t>& image, size_t at, const std::string& name) {
    std::memset(image.data() + at, ' ', 16);
    std::memcpy(image.data() + at, name.data(), std::min<size_t>(name.size(), 16));
}

}  // namespace

std::vector<uint8_t> UlvImageBuilder::Build(const std::vector<UlvFolder>& folders) const {
    const uint32_t sector = SectorLength();
    const uint32_t perBlock = blockLength / sector;
    // Folder and file entries are 32 bytes, so a 512-byte sector holds 16.
    const uint32_t entriesPerSector = sector / 32;

    // Areas in sectors.
    const uint32_t folderFirst = folderFirstSector ? folderFirstSector : perBlock;
    const uint32_t folderCount = std::max<uint32_t>(1, (static_cast<uint32_t>(folders.size()) * 32 + sector - 1) / sector);
    const uint32_t entryFirst = folderFirst + folderCount;
    uint32_t entryCount = 0;
    std::vector<std::vector<uint32_t>> folderSectors;
    for (const UlvFolder& f : folders) {
        const uint32_t n = f.noSectors ? 0 : std::max<uint32_t>(1, (static_cast<uint32_t>(f.files.size()) + entriesPerSector - 1) / entriesPerSector);
        std::vector<uint32_t> sectors;
        for (uint32_t i = 0; i < n && i < 7; ++i) sectors.push_back(entryFirst + entryCount++);
        folderSectors.push_back(sectors);
    }
    entryCount = std::max<uint32_t>(entryCount, 1);

    // Clusters: consecutive for files without a chain of their own.
    uint32_t nextCluster = 1;
    uint32_t highest = 0;
    std::vector<std::vector<std::vector<uint16_t>>> chains;
    for (const UlvFolder& f : folders) {
        chains.emplace_back();
        for (const UlvFile& file : f.files) {
            std::vector<uint16_t> chain = file.clusters;
            const uint32_t need = std::max<uint32_t>(1, static_cast<uint32_t>((file.data.size() + ClusterLength() - 1) / ClusterLength()));
            while (chain.size() < need) chain.push_back(static_cast<uint16_t>(nextCluster++));
            for (uint16_t c : chain) highest = std::max<uint32_t>(highest, c);
            // Keeps later free picks above the clusters used so far: after a file with the chain
            // 5, the next one without a chain starts at 6.
            nextCluster = std::max(nextCluster, highest + 1);
            chains.back().push_back(chain);
        }
    }
    // The table is indexed by cluster number and numbering starts at 1, so slot 0 belongs to no
    // cluster. The extra clusters lengthen the table but not the data area.
    const uint32_t tableEntries = highest + 1 + extraTableClusters;
    const uint32_t tableFirst = entryFirst + entryCount;
    const uint32_t tableCount = (tableEntries * 2 + sector - 1) / sector;
    // The data area starts on a block boundary.
    const uint32_t dataFirst = ((tableFirst + tableCount + perBlock - 1) / perBlock) * perBlock;
    const uint64_t dataBytes = uint64_t{highest} * ClusterLength();
    const uint64_t total = uint64_t{dataFirst} * sector + dataBytes;
    std::vector<uint8_t> image(((total + blockLength - 1) / blockLength) * blockLength, 0);

    std::memcpy(image.data(), "VSK3", 4);
    Put32(image, 8, folderFirst);
    Put16(image, 12, folderCount);
    Put32(image, 16, entryFirst);
    Put16(image, 20, entryCount);
    Put32(image, 24, tableFirst);
    Put16(image, 28, tableCount);
    Put32(image, 32, dataFirst);
    image[40] = clusterShift;
    image[41] = sectorShift;

    for (size_t fi = 0; fi < folders.size(); ++fi) {
        const UlvFolder& f = folders[fi];
        const size_t at = size_t{folderFirst} * sector + fi * 32;
        PutName(image, at, f.name);
        image[at + 17] = static_cast<uint8_t>(f.flags | (markLastFolder && fi + 1 == folders.size() ? 0x40 : 0));
        for (int i = 0; i < 7; ++i)
            Put16(image, at + 18 + 2 * i, i < static_cast<int>(folderSectors[fi].size()) ? folderSectors[fi][i] : 0xFFFF);
        for (size_t k = 0; k < f.files.size(); ++k) {
            const UlvFile& file = f.files[k];
            // Files beyond the folder's sectors get no entry and no data, though their clusters
            // stay reserved in the layout.
            if (k / entriesPerSector >= folderSectors[fi].size()) break;
            const size_t e = size_t{folderSectors[fi][k / entriesPerSector]} * sector + (k % entriesPerSector) * 32;
            const std::vector<uint16_t>& chain = chains[fi][k];
            PutName(image, e, file.name);
            image[e + 17] = file.flags;
            Put16(image, e + 18, chain[0]);
            Put16(image, e + 20, static_cast<uint32_t>(chain.size()));
            const uint64_t rem = file.data.size() - (chain.size() - 1) * uint64_t{ClusterLength()};
            // A 1500-byte file in 512-byte sectors uses 3 sectors with 476 bytes in the last; an
            // empty file counts as 1 sector with 0 bytes.
            const uint32_t sectorsUsed = std::max<uint32_t>(1, static_cast<uint32_t>((rem + sector - 1) / sector));
            Put16(image, e + 22, sectorsUsed);
            Put16(image, e + 24, static_cast<uint32_t>(rem - uint64_t{sectorsUsed - 1} * sector));
            image[e + 26] = file.inUse ? 0x80 : 0;
            std::memset(image.data() + e + 28, ' ', 4);
            std::memcpy(image.data() + e + 28, file.type.data(), std::min<size_t>(file.type.size(), 4));
            for (size_t c = 0; c < chain.size(); ++c) {
                Put16(image, size_t{tableFirst} * sector + chain[c] * 2u, c + 1 < chain.size() ? chain[c + 1] : 0x7FFF);
                const uint64_t from = c * uint64_t{ClusterLength()};
                // The last cluster copies what is left: with 32 KiB clusters, 33000 bytes give
                // 32768 and then 232.
                const uint64_t n = std::min<uint64_t>(ClusterLength(), file.data.size() - std::min<uint64_t>(from, file.data.size()));
                std::memcpy(image.data() + uint64_t{dataFirst} * sector + uint64_t{chain[c] - 1u} * ClusterLength(),
                            file.data.data() + from, n);
            }
        }
    }
    return image;
}

bool UlvImageBuilder::Write(const std::vector<UlvFolder>& folders, const std::string& path) const {
    const std::vector<uint8_t> image = Build(folders);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return static_cast<bool>(out);
}

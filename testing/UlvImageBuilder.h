#pragma once
// Writes ULV CD-ROM volume images for tests: block 0 with the "VSK3" header, the folder area, the
// file-entry area (each folder's entries in sectors of its own), the cluster table and the data
// area. Files take consecutive clusters unless a test gives a file its own chain; the knobs below
// place areas and damage a volume on purpose.

#include <cstdint>
#include <string>
#include <vector>

struct UlvFile {
    UlvFile(std::string n, std::string t, std::vector<uint8_t> d, uint8_t f = 0, bool use = true,
            std::vector<uint16_t> c = {})
        : name(std::move(n)), type(std::move(t)), data(std::move(d)), flags(f), inUse(use), clusters(std::move(c)) {}
    std::string name;          // at most 16 bytes; shorter names are padded with spaces
    std::string type = "K8B0";  // four type-code characters
    std::vector<uint8_t> data;
    uint8_t flags = 0;
    bool inUse = true;
    std::vector<uint16_t> clusters;  // the disk clusters of the file, in file order (empty: next free)
};

struct UlvFolder {
    explicit UlvFolder(std::string n) : name(std::move(n)) {}
    std::string name;
    std::vector<UlvFile> files;
    uint8_t flags = 0x80;      // listed; the builder sets bit 6 on the last folder
    bool noSectors = false;    // all seven sector numbers 0xFFFF
};

struct UlvImageBuilder {
    uint32_t blockLength = 2048;
    uint8_t sectorShift = 1;   // 512-byte sectors
    uint8_t clusterShift = 0;  // 32 KiB clusters
    uint32_t folderFirstSector = 0;  // 0: right after block 0
    uint16_t extraTableClusters = 0;  // spare clusters in the table
    bool markLastFolder = true;

    std::vector<uint8_t> Build(const std::vector<UlvFolder>& folders) const;
    bool Write(const std::vector<UlvFolder>& folders, const std::string& path) const;

    uint32_t SectorLength() const { return 256u << sectorShift; }
    uint32_t ClusterLength() const { return 0x8000u << clusterShift; }
};

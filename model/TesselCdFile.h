#pragma once
// Read-only files on a mounted CD-ROM volume, through the volume interface of the CD-ROM layer:
// SamplerCdVolume opens a file by its folder parts and name; SamplerCdFile reads at a position.
// SamplerFolderCdVolume stands in for a real volume: it serves a folder of the local file system
// (folder parts joined below its root). A CD file has no sample pool and cannot be written.
//
// One thread at a time per file.

#include <cstdint>
#include <string>
#include <vector>

#include "model/TesselFile.h"

class SamplerCdFile {
public:
    virtual ~SamplerCdFile() = default;
    virtual int64_t GetLength() = 0;
    // 0 when the file's cluster runs could be built.
    virtual int Prepare() = 0;
    virtual int Close() = 0;
    // Reads at most count bytes from position, never past the end; 0 on success.
    virtual int Read(int64_t position, int64_t count, void* destination, int64_t* bytesRead) = 0;
};

class SamplerCdVolume {
public:
    virtual ~SamplerCdVolume() = default;
    // 0 and a new file in *file on success; non-zero (and *file untouched) when the volume, the
    // folder or the entry cannot be found.
    virtual int OpenFile(const std::vector<std::u16string>& folderParts, const std::u16string& name,
                         SamplerCdFile** file) = 0;
};

// A volume that serves a folder (UTF-8 path) of the local file system.
class SamplerFolderCdVolume : public SamplerCdVolume {
public:
    explicit SamplerFolderCdVolume(std::string root) : root_(std::move(root)) {}
    int OpenFile(const std::vector<std::u16string>& folderParts, const std::u16string& name,
                 SamplerCdFile** file) override;

private:
    std::string root_;
};

class CTesselTsFSFile : public CTesselFile {
public:
    // The volume is not owned.
    CTesselTsFSFile(SamplerCdVolume* volume, std::vector<std::u16string> folderParts, std::u16string name);
    ~CTesselTsFSFile() override;

    std::u16string GetPath() const override { return name_; }
    bool Exists() const override;
    void Delete() override {}
    bool Open(int mode) override;
    bool IsOpen() const override { return volumeFile_ != nullptr; }
    void Close() override;
    int64_t Read(void* dst, int64_t n) override;
    int64_t Write(const void*, int64_t) override { return -1; }
    int64_t GetLength() override { return volumeFile_ ? volumeFile_->GetLength() : 0; }
    int64_t Tell() override { return position_; }
    bool Seek(int64_t position) override {
        position_ = position;
        return true;
    }
    bool Skip(int64_t n) override {
        position_ += n;
        return true;
    }
    bool SkipBack(int64_t n) override {
        position_ -= n;
        return true;
    }
    void Rewind() override { position_ = 0; }
    int GetSectorSize() override { return -1; }
    int64_t ReadArray(void*, int64_t, bool, int, int64_t) override { return -1; }
    int64_t ReadAt(void* dst, int64_t bytes, int64_t position, uint8_t*, int) override;
    CTesselFile* OpenRelative(const uint8_t*, int, bool, bool) override { return nullptr; }
    bool RelativeExists(const uint8_t*, int) override { return false; }
    bool IsInSamplePoolOf(const CTesselFile&) const override { return false; }
    int64_t PoolSize() override { return 0; }
    int CountPoolFiles() override { return -1; }
    bool DeletePool() override { return false; }
    bool CommitTemp() override { return false; }

private:
    SamplerCdVolume* volume_ = nullptr;
    std::vector<std::u16string> folderParts_;
    std::u16string name_;
    SamplerCdFile* volumeFile_ = nullptr;
    int64_t position_ = 0;
};

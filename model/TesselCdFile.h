#pragma once
// Read-only files on a mounted CD-ROM volume, through the volume interface the CD-ROM layer
// implements (the ULV volume reader): a volume opens a file by its folder and name, and the file
// reads at a position. A CD file has no sample pool and cannot be written.
//
// One thread at a time per file.

#include <cstdint>
#include <string>
#include <vector>

#include "model/TesselFile.h"

class BlockDevice;
class CdVolume;

// A file on a CD-ROM volume. Statuses: 0 success, else an error code of the CD-ROM layer.
class CdVolumeFile {
public:
    virtual ~CdVolumeFile() = default;
    virtual CdVolume* GetVolume() = 0;
    virtual CdVolume* GetOwningVolume() = 0;
    virtual std::u16string GetTypeCode() const = 0;
    virtual uint32_t GetSize() const = 0;
    virtual uint32_t GetFlags() const = 0;
    // Prepares the file for reading (maps it onto the volume).
    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;
    // Reads at most count bytes from position, never past the end; *bytesRead holds what was
    // copied, also when a read fails part-way.
    virtual int32_t Read(uint32_t position, uint32_t count, void* destination, uint32_t* bytesRead) = 0;
    // A pointer to the file's bytes from position (at most count of them) and how many there are
    // in one piece; valid until the next read of the volume's device.
    virtual int32_t GetSpan(uint32_t position, uint32_t count, const uint8_t** data, uint32_t* length) = 0;
};

// A mounted CD-ROM volume. A path is a vector of names: empty for the root, one element naming a
// folder.
class CdVolume {
public:
    using Path = std::vector<std::u16string>;
    virtual ~CdVolume() = default;
    virtual BlockDevice* GetDevice() = 0;
    virtual BlockDevice* GetBlockDevice() = 0;
    virtual std::u16string GetVolumeName() const = 0;
    virtual std::u16string GetDeviceName() const = 0;
    virtual std::u16string GetDeviceLocation() const = 0;
    virtual int32_t Acquire() = 0;
    virtual int32_t Release() = 0;
    virtual bool IsOpen() const = 0;
    virtual int32_t ListTopEntries(const Path& path, std::vector<std::u16string>* names) = 0;
    virtual int32_t ListFolderEntries(const Path& path, std::vector<std::u16string>* names) = 0;
    virtual int32_t HasNoEntries(const Path& path, bool* empty) = 0;
    virtual int32_t GetEntryType(const Path& folder, const std::u16string& name, std::u16string* type) = 0;
    virtual int32_t GetEntrySize(const Path& folder, const std::u16string& name, uint32_t* size) = 0;
    virtual int32_t GetEntryFlags(const Path& folder, const std::u16string& name, uint32_t* flags) = 0;
    // A new file owned by the caller.
    virtual int32_t OpenEntry(const Path& folder, const std::u16string& name, CdVolumeFile** file) = 0;
    virtual int32_t Mount() = 0;
    virtual int32_t Open() = 0;
    virtual int32_t Close() = 0;
    virtual int32_t Shutdown() = 0;
};

class CTesselTsFSFile : public CTesselFile {
public:
    // The volume is not owned.
    CTesselTsFSFile(CdVolume* volume, std::vector<std::u16string> folderParts, std::u16string name);
    ~CTesselTsFSFile() override;

    std::u16string GetPath() const override { return name_; }
    bool Exists() const override;
    void Delete() override {}
    bool Open(int mode) override;
    bool IsOpen() const override { return volumeFile_ != nullptr; }
    void Close() override;
    int64_t Read(void* dst, int64_t n) override;
    int64_t Write(const void*, int64_t) override { return -1; }
    int64_t GetLength() override { return volumeFile_ ? volumeFile_->GetSize() : 0; }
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
    CdVolume* volume_ = nullptr;
    std::vector<std::u16string> folderParts_;
    std::u16string name_;
    CdVolumeFile* volumeFile_ = nullptr;
    int64_t position_ = 0;
};

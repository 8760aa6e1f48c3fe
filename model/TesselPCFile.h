#pragma once
// A plain file on the local file system (POSIX descriptors, 64-bit offsets). This is the small
// file the streams need; the sample pool operations (sibling files) are not available on it yet:
// they answer "no such file".

#include <string>

#include "model/TesselFile.h"

class CTesselPCFile : public CTesselFile {
public:
    explicit CTesselPCFile(std::string path);  // UTF-8 path
    ~CTesselPCFile() override;

    const std::string& GetNativePath() const { return path_; }

    std::u16string GetPath() const override;
    bool Exists() const override;
    void Delete() override;
    bool Open(int mode) override;
    bool IsOpen() const override { return fd_ >= 0; }
    void Close() override;
    int64_t Read(void* dst, int64_t n) override;
    int64_t Write(const void* src, int64_t n) override;
    int64_t GetLength() override;
    int64_t Tell() override;
    bool Seek(int64_t position) override;
    bool Skip(int64_t n) override;
    bool SkipBack(int64_t n) override;
    void Rewind() override;
    int GetSectorSize() override;
    int64_t ReadArray(void* dst, int64_t bytes, bool reverse, int elementSize,
                      int64_t filePosition) override;
    CTesselFile* OpenRelative(const uint8_t* contentId, int poolNumber, bool createFolder,
                              bool temporary) override;
    bool RelativeExists(const uint8_t* contentId, int poolNumber) override;
    int CountPoolFiles() override;
    bool CommitTemp() override;

private:
    std::string path_;
    int fd_ = -1;
};

#pragma once
// The file under a file stream: open, read, write, position, and the operations that reach the
// files that belong to a bank (its sample pool). Positions and lengths are 64-bit: banks and
// their pool files can be larger than 2 GiB.

#include <cstdint>
#include <string>

#include "model/TesselObject.h"

// Open modes of CTesselFile::Open.
enum TesselFileMode : int {
    kTesselFileReadBuffered = 0,  // buffered read
    kTesselFileCreate = 1,        // create (truncate) for writing
    kTesselFileReadWrite = 2,     // read and write an existing file
    kTesselFileRead = 3,          // plain read
};

// What identifies one version of a file on disk: a file replaced or rewritten since it was
// recorded no longer compares equal (a rename gives a new inode, a write a new size or time).
struct TesselFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;  // -1: not known
    int64_t modifiedNs = 0;

    bool Known() const { return size >= 0; }
    bool operator==(const TesselFileIdentity&) const = default;
};

// One piece of a scattered read: `bytes` bytes into `dst`.
struct TesselReadPiece {
    void* dst = nullptr;
    int64_t bytes = 0;
};

class CTesselFile : public CTesselObject {
public:
    ~CTesselFile() override = default;

    virtual std::u16string GetPath() const = 0;
    virtual bool Exists() const = 0;
    virtual void Delete() = 0;
    virtual bool Open(int mode) = 0;
    virtual bool IsOpen() const = 0;
    virtual void Close() = 0;
    // Bytes read, 0 at the end, -1 on failure.
    virtual int64_t Read(void* dst, int64_t n) = 0;
    // Bytes written or -1.
    virtual int64_t Write(const void* src, int64_t n) = 0;
    virtual int64_t GetLength() = 0;
    virtual int64_t Tell() = 0;
    virtual bool Seek(int64_t position) = 0;
    virtual bool Skip(int64_t n) = 0;
    virtual bool SkipBack(int64_t n) = 0;
    virtual void Rewind() = 0;
    virtual int GetSectorSize() = 0;
    // Reads at an explicit file position without moving the file's own position; when reverse is
    // set, every elementSize-byte element is reversed in place.
    virtual int64_t ReadArray(void* dst, int64_t bytes, bool reverse, int elementSize,
                              int64_t filePosition) = 0;
    // Reads `bytes` bytes at `position` straight into dst without touching the file's own
    // position or read block, so another thread may use it while the file is otherwise idle.
    // `scratch` (page aligned, scratchBytes long, or null) is a staging block for a reader that
    // cannot read into dst directly. Bytes read, or -1.
    virtual int64_t ReadAt(void* dst, int64_t bytes, int64_t position, uint8_t* scratch, int scratchBytes) = 0;
    // The consecutive bytes from `position` into the pieces in turn, as ReadAt does (one system
    // call where the file allows it). Bytes read, short at the end of the file, or -1.
    virtual int64_t ReadPiecesAt(const TesselReadPiece* pieces, int count, int64_t position) {
        int64_t done = 0;
        for (int i = 0; i < count; ++i) {
            const int64_t r = ReadAt(pieces[i].dst, pieces[i].bytes, position + done, nullptr, 0);
            if (r < 0) return -1;
            done += r;
            if (r < pieces[i].bytes) break;
        }
        return done;
    }
    // Tells the system that `bytes` bytes at `position` are read soon, so that it starts reading
    // them into its cache now without waiting for them. A hint: files that cannot take it ignore
    // it.
    virtual void WillRead(int64_t /*position*/, int64_t /*bytes*/) {}
    virtual CTesselFile* OpenRelative(const uint8_t* contentId, int poolNumber, bool createFolder,
                                      bool temporary) = 0;
    virtual bool RelativeExists(const uint8_t* contentId, int poolNumber) = 0;
    // Whether this file lies in the sample pool folder of bankFile.
    virtual bool IsInSamplePoolOf(const CTesselFile& bankFile) const = 0;
    // Bytes of this bank's pool files.
    virtual int64_t PoolSize() = 0;
    // The first pool number from 1 without a pool file.
    virtual int CountPoolFiles() = 0;
    // Deletes this bank's pool files, then the pool folder when it has become empty.
    virtual bool DeletePool() = 0;
    // Turns a temporary pool file into the real one (see CTesselPCFile).
    virtual bool CommitTemp() = 0;
    // The identity of a sibling file (as OpenRelative names it); false when it does not exist or
    // the file system cannot tell.
    virtual bool RelativeIdentity(const uint8_t* /*contentId*/, int /*poolNumber*/, TesselFileIdentity* /*out*/) {
        return false;
    }
};

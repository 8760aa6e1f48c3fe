#pragma once
// A file on the local file system, and the files that belong to a bank file: its sample pool
// ("SamplePool" beside the bank, one "<bank>SLnnn.kbl" chunk file per sample) and the files of
// installed content sets, found through the registry store.
//
// Mode 0 reads through a block buffer of one platform block (64 KiB, page aligned) that all the
// files of one bank share. Its reads go through the system cache, which is told that the file is
// read sequentially (it reads ahead: a streamed sample's next blocks are on their way while the
// current one plays; reads past the cache, one 64 KiB request at a time, reached a seventh of
// the disk's sequential rate). The other modes read and write the descriptor directly.
// Positions and lengths are 64-bit.
//
// One thread at a time per file. The shared read buffer is used by the disk streaming thread
// (ReadArray); the bank's other files are not read buffered while the engine streams from them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/TesselFile.h"

// The read block shared by the files of one bank (reference counted, starts at 1).
class CTsPCReadBuffer {
public:
    CTsPCReadBuffer();
    ~CTsPCReadBuffer();
    CTsPCReadBuffer(const CTsPCReadBuffer&) = delete;
    CTsPCReadBuffer& operator=(const CTsPCReadBuffer&) = delete;

    void AddRef() { ++refCount; }
    // Deletes the buffer when the count reaches 0.
    void Release();

    uint8_t* data = nullptr;  // null when the block could not be allocated
    int bytes = 0;
    int refCount = 1;
};

// Where installed content sets are listed: under HKEY_LOCAL_MACHINE, one subkey per set named by
// its GUID in braces, whose "FilePath" value names the set's file.
inline constexpr char16_t kTesselContentSetKey[] = u"SOFTWARE\\Calder\\Content Sets";

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, hex digits in either case)
// into the 16 bytes of a GUID in memory order (first three groups little-endian). False on any
// other text.
bool TsParseGuid(const std::u16string& text, uint8_t out[16]);

// A hook that tests set to make file operations fail, or to stop the process, at a chosen step.
// Each write, sync, rename and file creation of this layer and of bank saving asks it first; a
// true answer makes that step fail with the error number the hook set (errno), or as an
// input/output error when it set none. Null (the default) in the program.
using TesselFileFaultHook = bool (*)(const char* step);
void TsSetFileFaultHook(TesselFileFaultHook hook);
bool TsFileFault(const char* step);
// The last file operation of this thread that failed: what it did ("create", "open", "write",
// "flush", "rename", "make the folder"), to which file, and the system's error number.
struct TsFileError {
    int error = 0;  // 0: none failed since the last TsClearFileError
    std::string operation;
    std::string path;
};
const TsFileError& TsLastFileError();
void TsClearFileError();
void TsRecordFileError(int error, const char* operation, const std::string& path);
// A system error number in words ("disk full", "file too large", "permission denied",
// "read-only file system", ...): the one wording of file-system failures for every message.
std::string TsErrorCause(int error);
// "cannot <operation> <path>: <cause>", the cause in words ("disk full", "file too large",
// "permission denied", "read-only file system", ...); empty when nothing failed.
std::string TsDescribeFileError(const TsFileError& failure);
// fsync of a folder, so that renames and new names in it survive a power loss.
bool TsSyncFolder(const std::string& folder);

// What saves of the file at `path` that ended before finishing left beside it: their temporary
// files (".<name>.<pid>.<random>.tmp" of a process that no longer runs) are removed. True when
// another running process is saving to the path now (its temporary file is there).
bool TsRemoveDeadSaveFiles(const std::string& path);
// After a native bank was saved at `bankPath`: its temporary pool files (".kbt") and the pool files
// of its name for which `keep(number, identity)` is false are removed. Nothing is removed while
// another process saves the bank, or when another file in the folder has the bank's stem (a bank
// of that stem names the same pool files).
void TsRemoveUnnamedPoolFiles(const std::string& bankPath,
                              const std::function<bool(int number, const TesselFileIdentity& file)>& keep);

class CTesselPCFile : public CTesselFile {
public:
    // UTF-8 path. Takes a reference on readBuffer when one is given.
    explicit CTesselPCFile(std::string path, CTsPCReadBuffer* readBuffer = nullptr);
    ~CTesselPCFile() override;

    const std::string& GetNativePath() const { return path_; }
    // The bank path whose sample pool this file names (by default its own path): a bank written
    // to a temporary file first names the pool files of the bank it will become.
    void SetPoolOwner(std::string bankPath) { poolOwner_ = std::move(bankPath); }
    // Flushes the file's data to the disk (fsync); false when that or any write since the file
    // was opened failed.
    bool Sync();

    std::u16string GetPath() const override;
    bool Exists() const override;
    void Delete() override;
    bool Open(int mode) override;
    bool IsOpen() const override { return fd_ >= 0; }
    void Close() override;
    int64_t Read(void* dst, int64_t n) override;
    int64_t Write(const void* src, int64_t n) override;
    // A closed file is opened for the call; 0 when the size cannot be read.
    int64_t GetLength() override;
    int64_t Tell() override;
    bool Seek(int64_t position) override;
    bool Skip(int64_t n) override;
    bool SkipBack(int64_t n) override;
    void Rewind() override;
    int GetSectorSize() override { return sectorSize_; }
    // With filePosition >= 0: at most one block (64 KiB) is read at that position through the
    // block buffer (larger requests are cut to one block); the buffered reader's state is not
    // touched. With -1: at the current position.
    int64_t ReadArray(void* dst, int64_t bytes, bool reverse, int elementSize,
                      int64_t filePosition) override;
    // pread on the descriptor, straight into dst (no staging block needed).
    int64_t ReadAt(void* dst, int64_t bytes, int64_t position, uint8_t* scratch, int scratchBytes) override;
    // preadv straight into the pieces (at most 64 per call; more are read in further calls).
    int64_t ReadPiecesAt(const TesselReadPiece* pieces, int count, int64_t position) override;
    // posix_fadvise(POSIX_FADV_WILLNEED): the system queues the reads and returns.
    void WillRead(int64_t position, int64_t bytes) override;
    CTesselFile* OpenRelative(const uint8_t* contentId, int poolNumber, bool createFolder,
                              bool temporary) override;
    bool RelativeExists(const uint8_t* contentId, int poolNumber) override;
    bool IsInSamplePoolOf(const CTesselFile& bankFile) const override;
    int64_t PoolSize() override;
    int CountPoolFiles() override;
    bool DeletePool() override;
    // target = the path with its extension replaced by ".kbl"; this file is flushed to the disk,
    // closed and renamed over the target in one atomic step (the old pool file is never deleted
    // first), then reopened read-write. On a failed flush or rename both files stay as they were
    // and this file keeps its path. The folder itself is not flushed (TsSyncFolder).
    bool CommitTemp() override;
    bool RelativeIdentity(const uint8_t* contentId, int poolNumber, TesselFileIdentity* out) override;

    // The sibling path for a content id (null or all zero: this bank's own pool) and pool number.
    // Existing pool folders and files whose names differ only in case are found and used.
    std::string SiblingPath(const uint8_t* contentId, int poolNumber, bool temporary) const;
    // The pool file path of a bank path, exactly as the naming rule spells it.
    static std::string PoolPath(const std::string& bankPath, int poolNumber, bool temporary);
    // The pool files that belong to a bank path, sorted: "<stem>SL<digits>.kbl" in its pool folder,
    // the stem spelt exactly as the bank's (so "Bass.kvb" never owns "BassSlapSL001.kbl").
    static std::vector<std::string> PoolFilesOf(const std::string& bankPath);

protected:
    // A file whose reads never bypass the system's cache gives its sector size itself (no query of
    // the file system).
    CTesselPCFile(std::string path, int sectorSize);

private:
    bool LoadBlock(int64_t block);
    // Writes are gathered and reach the file a block at a time, before any other operation.
    bool FlushWrites();
    int64_t PreadFull(void* dst, int64_t n, int64_t position);
    std::string PoolFolder(bool exact) const;
    const std::string& PoolOwner() const { return poolOwner_.empty() ? path_ : poolOwner_; }

    std::string path_;
    std::string poolOwner_;
    int fd_ = -1;
    uint8_t* buffer_ = nullptr;   // the read block in use
    int valid_ = 0;               // bytes of the current block in buffer_
    int cursor_ = -1;             // read position in buffer_; -1 when no block is loaded
    int64_t blockCount_ = 0;      // 1 + index of the block in buffer_
    int access_ = -1;             // mode of the last open
    bool buffered_ = false;       // the block-buffered reader is in use
    int sectorSize_ = 512;
    int blockBytes_ = 0;
    CTsPCReadBuffer* readBuffer_ = nullptr;
    std::vector<uint8_t> pendingWrites_;
    bool writeFailed_ = false;  // a gathered write failed since the file was opened
};

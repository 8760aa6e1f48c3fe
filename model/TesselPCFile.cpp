/*
 * Reads and writes one file through a POSIX descriptor, and works out which sample files belong to
 * a bank from the bank's path or from the registry store. Open chooses between a reader that loads
 * whole blocks into a shared buffer and direct use of the descriptor, where small writes gather in
 * memory until a flush. A new pool file goes through OpenRelative, Open, Write and CommitTemp, in
 * that order; the clean-up functions then remove what ended saves left behind. Failing steps put
 * their cause in a per-thread record, which can be turned into a message.
 */
#include "model/TesselPCFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "model/TesselConfig.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"

namespace {

constexpr const char* kPoolFolder = "SamplePool";
constexpr const char* kPoolExtension = ".kbl";
constexpr const char* kTempExtension = ".kbt";

// The result can be opened as a folder in each case: "Bass.kvb" gives ".", "/Bass.kvb" gives "/",
// and "/m/Bass.kvb" gives "/m".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts at the last dot only, so "a.b.kvb" gives "a.b". A name whose only dot comes first, such as
// ".bank", is kept whole, because cutting there would leave an empty stem.
std::string StemOf(const std::string& path) {
    std::string name = NameOf(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool IsAllZero(const uint8_t* id) {
    // A null id counts as all zero, so both mean the bank's own pool in SiblingPath.
    if (!id) return true;
    for (int i = 0; i < 16; ++i)
        if (id[i]) return false;
    return true;
}

bool EqualsFolded(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[i]);
        // Only ASCII letters are folded. Bytes from 0x80 up, which make up the non-ASCII
        // characters of UTF-8, have to match exactly, so the outcome for them does not depend on
        // the locale that tolower uses.
        if (ca != cb && (ca >= 0x80 || cb >= 0x80 || std::tolower(ca) != std::tolower(cb))) return false;
    }
    return true;
}

bool PathExists(const std::string& path, bool directory) {
    // stat follows symbolic links, so a link to a regular file counts as a file and a link to a
    // folder as a folder.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    return directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// `folder/name` when it exists; otherwise the first entry of the folder whose name equals `name`
// without regard to ASCII case (files copied from a system that ignores case); otherwise the
// exact spelling.
std::string ResolveCase(const std::string& folder, const std::string& name, bool directory) {
    std::string exact = folder + "/" + name;
    if (PathExists(exact, directory)) return exact;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return exact;
    std::string found;
    while (const dirent* e = ::readdir(dir)) {
        if (EqualsFolded(e->d_name, name) && PathExists(folder + "/" + e->d_name, directory)) {
            found = folder + "/" + e->d_name;
            break;
        }
    }
    ::closedir(dir);
    // The exact spelling is returned even though nothing was found, so callers can use the result
    // as the path of a file they are about to create.
    return found.empty() ? exact : found;
}

// The number of a pool file name of `stem` with the given extension ("<stem>SL<digits><ext>", the
// "SL" and the extension without regard to case), or -1.
int PoolNumberOf(const std::string& name, const std::string& stem, const char* extension) {
    const size_t ext = std::strlen(extension);
    // The length is checked first, with room for at least one digit, so that the substr and
    // compare calls below stay inside the name and the "SL" cannot overlap the extension.
    if (name.size() < stem.size() + 2 + 1 + ext || name.compare(0, stem.size(), stem) != 0 ||
        !EqualsFolded(name.substr(stem.size(), 2), "SL") || !EqualsFolded(name.substr(name.size() - ext), extension))
        return -1;
    // What lies between "SL" and the extension has to be digits throughout. With stem "Bass",
    // "BassSL012.kbl" leaves "012" and gives 12. "BassSlapSL001.kbl" passes the "SL" test through
    // its "Sl", but leaves "apSL001" and gives -1.
    const std::string digits = name.substr(stem.size() + 2, name.size() - ext - stem.size() - 2);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    // strtoll stops at the largest long long for longer digit strings, and the result is then cut
    // to the largest int, so a huge number stays non-negative and cannot be mistaken for the -1 of
    // a foreign name.
    return static_cast<int>(std::min<long long>(std::strtoll(digits.c_str(), nullptr, 10), 0x7FFFFFFF));
}

bool IsPoolFileOf(const std::string& name, const std::string& stem) { return PoolNumberOf(name, stem, kPoolExtension) >= 0; }

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

int ReadSectorSize(const std::string& path) {
#ifdef STATX_DIOALIGN
    struct statx sx{};
    const std::string folder = FolderOf(path);
    // A file that does not exist yet has no alignment to report, so its folder is asked instead.
    // The mask is checked because a file system may leave the field unfilled, and an alignment of
    // 0 means direct I/O is not supported; both cases end in 512.
    if (::statx(AT_FDCWD, PathExists(path, false) ? path.c_str() : folder.c_str(), 0, STATX_DIOALIGN, &sx) == 0 &&
        (sx.stx_mask & STATX_DIOALIGN) && sx.stx_dio_offset_align > 0)
        return static_cast<int>(sx.stx_dio_offset_align);
#else
    (void)path;
#endif
    return 512;
}

TesselFileFaultHook gFaultHook = nullptr;

}  // namespace

void TsSetFileFaultHook(TesselFileFaultHook hook) { gFaultHook = hook; }

bool TsFileFault(const char* step) {
    if (!gFaultHook) return false;
    // errno is cleared first so that a value left by an earlier call is not taken for the hook's
    // choice. After a true answer errno is non-zero, which lets callers pass it on just as they
    // would after a failed system call.
    errno = 0;
    if (!gFaultHook(step)) return false;
    if (errno == 0) errno = EIO;
    return true;
}

namespace {
// One record per thread: a failure on the streaming thread does not overwrite the one a saving
// thread is about to report.
thread_local TsFileError tFileError;
}  // namespace

const TsFileError& TsLastFileError() { return tFileError; }

void TsClearFileError() { tFileError = TsFileError(); }

void TsRecordFileError(int error, const char* operation, const std::string& path) {
    // Zero means "no failure" in the record, so a failure that comes without a number is stored as
    // EIO; otherwise TsDescribeFileError would return an empty text for it.
    tFileError.error = error != 0 ? error : EIO;
    tFileError.operation = operation;
    tFileError.path = path;
}

std::string TsErrorCause(int error) {
    switch (error) {
        case ENOSPC: return "disk full";
        case EDQUOT: return "disk quota exceeded";
        case EFBIG: return "file too large";
        case EACCES:
        case EPERM: return "permission denied";
        case EROFS: return "read-only file system";
        case ENOENT: return "no such file or folder";
        case ENOTDIR: return "a part of the path is not a folder";
        case EISDIR: return "it is a folder";
        case ENAMETOOLONG: return "the name is too long";
        case EIO: return "input/output error";
        default: return std::strerror(error);
    }
}

std::string TsDescribeFileError(const TsFileError& failure) {
    if (failure.error == 0) return {};
    // For example, ENOSPC during "write" on /m/Bass.kvb gives "cannot write /m/Bass.kvb: disk
    // full".
    return "cannot " + failure.operation + " " + failure.path + ": " + TsErrorCause(failure.error);
}

// Reports failure through the return value and errno only; unlike the file operations below, it
// does not fill the thread's error record.
bool TsSyncFolder(const std::string& folder) {
    if (TsFileFault("sync folder")) return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
    ::close(fd);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// What ended saves left

namespace {

// The process id in a save's temporary file name ".<name>.<pid>[.<hex>].tmp"; -1 for other names.
pid_t SavingProcess(const std::string& entry, const std::string& name) {
    // For name "Bass.kvb", the entry ".Bass.kvb.4321.9f3a.tmp" has head ".Bass.kvb." and tail
    // ".tmp", which leaves "4321.9f3a" in the middle and gives process 4321.
    const std::string head = "." + name + ".";
    const std::string tail = ".tmp";
    if (entry.size() <= head.size() + tail.size() || entry.compare(0, head.size(), head) != 0 ||
        entry.compare(entry.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    const std::string middle = entry.substr(head.size(), entry.size() - head.size() - tail.size());
    const size_t dot = middle.find('.');
    const std::string pid = middle.substr(0, dot);
    // At most nine digits are accepted, so the value fits an int and the atoi below cannot
    // overflow.
    if (pid.empty() || pid.size() > 9 || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    if (dot != std::string::npos) {
        const std::string random = middle.substr(dot + 1);
        if (random.empty() || !std::all_of(random.begin(), random.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return -1;
    }
    return static_cast<pid_t>(std::atoi(pid.c_str()));
}

// Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but belongs
// to another user, so it counts as running. The pid has to be positive, since kill gives 0 and
// negative values a meaning for process groups; the callers check this.
bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Names are collected before the caller acts on them, so files can be unlinked without changing a
// folder that is still being read. A folder that cannot be opened gives an empty list.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    return names;
}

}  // namespace

bool TsRemoveDeadSaveFiles(const std::string& path) {
    const std::string folder = FolderOf(path);
    const std::string name = NameOf(path);
    bool another = false;
    for (const std::string& entry : FolderEntries(folder)) {
        const pid_t pid = SavingProcess(entry, name);
        // This process's own temporary file is passed over: it may belong to the save in progress,
        // and it does not count as another process saving.
        if (pid <= 0 || pid == ::getpid()) continue;
        if (ProcessRuns(pid))
            another = true;
        else
            ::unlink((folder + "/" + entry).c_str());
    }
    return another;
}

void TsRemoveUnnamedPoolFiles(const std::string& bankPath,
                              const std::function<bool(int number, const TesselFileIdentity& file)>& keep) {
    const std::string folder = FolderOf(bankPath);
    const std::string name = NameOf(bankPath);
    const std::string stem = StemOf(bankPath);
    // The whole bank folder is checked before the first unlink, so that each reason to stop takes
    // effect while the pool is still complete.
    for (const std::string& entry : FolderEntries(folder)) {
        if (entry == name) continue;
        const pid_t pid = SavingProcess(entry, name);
        if (pid > 0 && pid != ::getpid() && ProcessRuns(pid)) return;  // another save of the bank runs
        // The stem is compared without regard to case and the extension does not matter: beside
        // "Bass.kvb", a regular file named "BASS.old" is enough to keep the pool untouched. Names
        // starting with a dot are left out, which covers the temporary files of saves.
        if (entry[0] != '.' && EqualsFolded(StemOf(entry), stem) && PathExists(folder + "/" + entry, false)) return;
    }
    const std::string pool = ResolveCase(folder, kPoolFolder, true);
    for (const std::string& entry : FolderEntries(pool)) {
        const std::string file = pool + "/" + entry;
        // Temporary pool files go without asking keep. This relies on the checks above having
        // ruled out another running save of the bank, which could still be writing them.
        if (PoolNumberOf(entry, stem, kTempExtension) >= 0) {
            ::unlink(file.c_str());
            continue;
        }
        const int number = PoolNumberOf(entry, stem, kPoolExtension);
        struct stat st{};
        if (number < 0 || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // The number alone does not single out a file: "BassSL1.kbl" and "BassSL001.kbl" both give
        // 1. The identity lets keep tell which of them the bank really uses.
        TesselFileIdentity identity;
        identity.device = static_cast<uint64_t>(st.st_dev);
        identity.inode = static_cast<uint64_t>(st.st_ino);
        identity.size = static_cast<int64_t>(st.st_size);
        identity.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (!keep(number, identity)) ::unlink(file.c_str());
    }
}

// ---------------------------------------------------------------------------------------------

CTsPCReadBuffer::CTsPCReadBuffer() {
    // aligned_alloc needs a size that is a multiple of the alignment, which 64 KiB is of 4096.
    // When it fails, bytes stays 0, and Open falls back to direct reads.
    data = static_cast<uint8_t*>(std::aligned_alloc(4096, kTesselPlatformBlockSize));
    bytes = data ? kTesselPlatformBlockSize : 0;
}

CTsPCReadBuffer::~CTsPCReadBuffer() { std::free(data); }

void CTsPCReadBuffer::Release() {
    // The buffer deletes itself, so it has to be created with new. The count is a plain int, so
    // AddRef and Release must not run on two threads at once.
    if (--refCount <= 0) delete this;
}

bool TsParseGuid(const std::u16string& text, uint8_t out[16]) {
    std::u16string t = text;
    if (t.size() == 38 && t.front() == u'{' && t.back() == u'}') t = t.substr(1, 36);
    // The dashes are checked at fixed places, so the groups hold 8, 4, 4, 4 and 12 characters. All
    // are even, which keeps the pairs read below from straddling a dash or running past the end.
    if (t.size() != 36 || t[8] != u'-' || t[13] != u'-' || t[18] != u'-' || t[23] != u'-') return false;
    uint8_t bytes[16];
    int n = 0;
    for (size_t i = 0; i < t.size(); i += 2) {
        if (t[i] == u'-') {
            // Stepping back by one turns the loop's step of 2 into a step of 1, just past the
            // dash.
            --i;
            continue;
        }
        const int hi = HexDigit(t[i]), lo = HexDigit(t[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    }
    if (n != 16) return false;
    // Text order is big-endian per group; the first three groups are little-endian in memory.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // "00112233-4455-6677-8899-AABBCCDDEEFF" becomes 33 22 11 00 55 44 77 66 88 99 AA and so on.
    // out is written only here, so a text that is refused leaves it unchanged.
    for (int i = 0; i < 16; ++i) out[i] = bytes[order[i]];
    return true;
}

// ---------------------------------------------------------------------------------------------

CTesselPCFile::CTesselPCFile(std::string path, CTsPCReadBuffer* readBuffer)
    : path_(std::move(path)), sectorSize_(ReadSectorSize(path_)), blockBytes_(kTesselPlatformBlockSize),
      readBuffer_(readBuffer) {
    // A buffer passed in gets its own reference, which the destructor gives back. Without one, the
    // buffer is created on first need and its starting count of 1 is this file's reference.
    if (readBuffer_) readBuffer_->AddRef();
}

CTesselPCFile::CTesselPCFile(std::string path, int sectorSize)
    : path_(std::move(path)), sectorSize_(sectorSize), blockBytes_(kTesselPlatformBlockSize) {}

CTesselPCFile::~CTesselPCFile() {
    // Close comes before the members go away, so gathered writes still reach the file. A failure
    // at this point cannot be returned to anyone; call Sync first when the outcome matters.
    Close();
    if (readBuffer_) readBuffer_->Release();
}

std::u16string CTesselPCFile::GetPath() const { return calder::platform::Utf8ToWide(path_); }

bool CTesselPCFile::Exists() const { return PathExists(path_, false); }

void CTesselPCFile::Delete() {
    // Dropping the gathered writes first keeps Close from writing data to a file that is about to
    // be removed.
    pendingWrites_.clear();
    Close();
    ::unlink(path_.c_str());
}

bool CTesselPCFile::Open(int mode) {
    if (fd_ >= 0) return false;
    // A mode outside 0 to 3 means "as last time". After a create it becomes read-write, since
    // creating again would empty the file just written; a file not opened before is opened for
    // reading.
    if (mode < 0 || mode > 3) mode = access_ < 0 ? kTesselFileRead : (access_ == kTesselFileCreate ? kTesselFileReadWrite : access_);
    int flags = O_CLOEXEC;
    switch (mode) {
        case kTesselFileCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case kTesselFileReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
    }
    if (mode == kTesselFileCreate && TsFileFault("create")) {
        TsRecordFileError(errno, "create", path_);
        return false;
    }
    fd_ = ::open(path_.c_str(), flags, 0644);
    if (fd_ < 0) {
        TsRecordFileError(errno, mode == kTesselFileCreate ? "create" : "open", path_);
        return false;
    }
    // Mode 0 files are read front to back (a bank) or streamed block after block (a sample):
    // the system reads ahead of them.
    if (mode == kTesselFileReadBuffered) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    access_ = mode;
    // A new open starts with a clean write state, so a failure from the previous open has to be
    // picked up before this point.
    writeFailed_ = false;
    buffered_ = mode == kTesselFileReadBuffered;
    if (!readBuffer_) readBuffer_ = new CTsPCReadBuffer();
    // The memory may be shared with the bank's other files, while cursor_, valid_ and blockCount_
    // belong to this file. A block loaded by one file therefore replaces the bytes another file
    // still counts as its current block.
    buffer_ = readBuffer_->data;
    blockBytes_ = readBuffer_->bytes;
    if (!buffer_) buffered_ = false;  // no read block: the buffered reader cannot run, read directly instead
    cursor_ = -1;
    valid_ = 0;
    blockCount_ = 0;
    return true;
}

void CTesselPCFile::Close() {
    // The result of the flush is dropped, although a failure stays in the thread's error record.
    // After Close, Sync can only return false, so a writer checks Sync while the file is still
    // open.
    FlushWrites();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    cursor_ = -1;
    valid_ = 0;
    blockCount_ = 0;
}

// Goes on until n bytes are in or the file ends, so a result below n means the end of the file.
// Read relies on this when it takes a short block for the last one. The descriptor's own offset
// does not move.
int64_t CTesselPCFile::PreadFull(void* dst, int64_t n, int64_t position) {
    auto* out = static_cast<uint8_t*>(dst);
    int64_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd_, out + done, static_cast<size_t>(n - done), position + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

bool CTesselPCFile::LoadBlock(int64_t block) {
    // A block past the end loads as zero bytes and still counts as success, with valid_ at 0. An
    // error leaves no block loaded, so stale bytes in buffer_ cannot be served.
    const int64_t r = PreadFull(buffer_, blockBytes_, block * blockBytes_);
    if (r < 0) {
        valid_ = 0;
        cursor_ = -1;
        blockCount_ = 0;
        return false;
    }
    valid_ = static_cast<int>(r);
    cursor_ = 0;
    blockCount_ = block + 1;
    return true;
}

int64_t CTesselPCFile::Read(void* dst, int64_t n) {
    // Gathered writes go out first, because the descriptor's offset stands before them until then;
    // reading earlier would return data from the wrong place.
    if (fd_ < 0 || n < 0 || !FlushWrites()) return -1;
    auto* out = static_cast<uint8_t*>(dst);
    if (!buffered_) {
        int64_t done = 0;
        while (done < n) {
            const ssize_t r = ::read(fd_, out + done, static_cast<size_t>(n - done));
            if (r < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (r == 0) break;
            done += r;
        }
        return done;
    }
    if (cursor_ < 0 && !LoadBlock(0)) return -1;
    int64_t done = 0;
    while (done < n) {
        if (cursor_ >= valid_) {
            if (valid_ < blockBytes_) break;  // a short block: the end of the file
            // Whole blocks go straight into the destination (sample data: no second copy); the
            // last of them is kept as the current block, as if it had been read through it.
            const int64_t whole = (n - done) / blockBytes_ * blockBytes_;
            // Reading 200000 bytes from the start of a long file: block 0 supplies 65536 through
            // the buffer, 134464 remain, and two whole blocks (131072 bytes) go straight to dst
            // from offset 65536. blockCount_ is then 3, block 3 is loaded, and its first 3392
            // bytes finish the request.
            if (whole > 0) {
                const int64_t at = blockCount_ * static_cast<int64_t>(blockBytes_);
                const int64_t r = PreadFull(out + done, whole, at);
                if (r < 0) return -1;
                done += r;
                if (r == whole) {
                    // The copy keeps the buffer true to blockCount_: a Seek or SkipBack into this
                    // block reuses buffer_ without reading the file again.
                    std::memcpy(buffer_, out + done - blockBytes_, static_cast<size_t>(blockBytes_));
                    blockCount_ += whole / blockBytes_;
                    valid_ = cursor_ = blockBytes_;
                    continue;
                }
                // The end of the file came first.
                if (!LoadBlock((at + r) / blockBytes_)) return -1;
                // The block where the file ends is loaded and the cursor set to that end, so Tell
                // stays right. With at 65536 and r 100000 the end is 165536, which is block 2 with
                // the cursor at 34464.
                cursor_ = static_cast<int>(std::min<int64_t>((at + r) % blockBytes_, valid_));
                break;
            }
            if (!LoadBlock(blockCount_)) return -1;
            if (valid_ == 0) break;
        }
        const int64_t take = std::min<int64_t>(n - done, valid_ - cursor_);
        std::memcpy(out + done, buffer_ + cursor_, static_cast<size_t>(take));
        cursor_ += static_cast<int>(take);
        done += take;
    }
    return done;
}

int64_t CTesselPCFile::Write(const void* src, int64_t n) {
    // After one failed write, further ones are refused until the file is opened again; otherwise
    // later data would land after a gap of lost bytes.
    if (fd_ < 0 || n < 0 || buffered_ || writeFailed_) return -1;
    // Bank chunks are written a field at a time: they are gathered into one block per write.
    const auto* in = static_cast<const uint8_t*>(src);
    if (pendingWrites_.capacity() < static_cast<size_t>(blockBytes_)) pendingWrites_.reserve(static_cast<size_t>(blockBytes_));
    pendingWrites_.insert(pendingWrites_.end(), in, in + n);
    // Returning n means the bytes were accepted, not that they are in the file; a failure may show
    // only at a later flush. When no read block could be allocated, blockBytes_ is 0 and each
    // write goes out at once.
    if (pendingWrites_.size() >= static_cast<size_t>(blockBytes_) && !FlushWrites()) return -1;
    return n;
}

bool CTesselPCFile::FlushWrites() {
    // With nothing gathered the answer still reflects earlier failures, so Read, Seek and Sync
    // keep failing after a lost write.
    if (pendingWrites_.empty()) return !writeFailed_;
    const uint8_t* in = pendingWrites_.data();
    const auto n = static_cast<int64_t>(pendingWrites_.size());
    int64_t done = 0;
    if (fd_ < 0 || TsFileFault("write")) {
        done = -1;
        TsRecordFileError(fd_ < 0 ? EBADF : errno, "write", path_);
    } else {
        while (done < n) {
            const ssize_t w = ::write(fd_, in + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                TsRecordFileError(errno, "write", path_);
                done = -1;
                break;
            }
            done += w;
        }
    }
    // The bytes are dropped even after a failure. Part of them may already be in the file, so
    // writing them again would duplicate that part.
    pendingWrites_.clear();
    if (done != n) writeFailed_ = true;
    return !writeFailed_;
}

bool CTesselPCFile::Sync() {
    if (fd_ < 0 || !FlushWrites()) return false;
    if (TsFileFault("sync") || ::fsync(fd_) != 0) {
        TsRecordFileError(errno, "write", path_);  // a failed flush is a failed write
        return false;
    }
    return true;
}

int64_t CTesselPCFile::GetLength() {
    const bool wasOpen = fd_ >= 0;
    // Flushing first makes the size include writes still held in memory.
    if (wasOpen) FlushWrites();
    if (!wasOpen && !Open(kTesselFileRead)) return 0;
    struct stat st{};
    const int64_t n = ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    if (!wasOpen) Close();
    return n;
}

int64_t CTesselPCFile::Tell() {
    if (fd_ < 0) return -1;
    if (!buffered_) {
        const int64_t at = ::lseek(fd_, 0, SEEK_CUR);
        // Gathered bytes count as written: with the descriptor at 65536 and 100 bytes waiting, the
        // position is 65636.
        return at < 0 ? at : at + static_cast<int64_t>(pendingWrites_.size());
    }
    if (cursor_ < 0) return 0;
    // blockCount_ is the index plus one, so block 1 with the cursor at 4464 gives 4464 + 1 * 65536
    // = 70000.
    return cursor_ + (blockCount_ - 1) * static_cast<int64_t>(blockBytes_);
}

bool CTesselPCFile::Seek(int64_t position) {
    if (fd_ < 0 || position < 0) return false;
    if (!buffered_) return FlushWrites() && ::lseek(fd_, position, SEEK_SET) >= 0;
    const int64_t block = position / blockBytes_;
    // A position inside the current block only moves the cursor. Position 70000 is block 1, offset
    // 4464, and costs a read only when another block is loaded.
    if (cursor_ < 0 || block != blockCount_ - 1) {
        if (!LoadBlock(block)) return false;
    }
    // The cursor is held to the bytes really present, so a position past the end of the file
    // cannot make Read copy stale buffer contents.
    cursor_ = static_cast<int>(std::min<int64_t>(position % blockBytes_, valid_));
    return true;
}

bool CTesselPCFile::Skip(int64_t n) {
    if (fd_ < 0) return false;
    if (!buffered_) return FlushWrites() && ::lseek(fd_, n, SEEK_CUR) >= 0;
    // A negative n moves back, but a target before the start is refused and the position stays;
    // SkipBack stops at 0 instead.
    return Seek(Tell() + n);
}

bool CTesselPCFile::SkipBack(int64_t n) {
    const int64_t p = Tell();
    return p >= 0 && Seek(std::max<int64_t>(0, p - n));
}

void CTesselPCFile::Rewind() {
    if (fd_ < 0) return;
    FlushWrites();
    ::lseek(fd_, 0, SEEK_SET);
    // With no block loaded, the next buffered Read starts by loading block 0.
    cursor_ = -1;
    valid_ = 0;
    blockCount_ = 0;
}

int64_t CTesselPCFile::ReadAt(void* dst, int64_t bytes, int64_t position, uint8_t*, int) {
    const int fd = fd_;
    if (fd < 0 || bytes < 0 || position < 0) return -1;
    auto* out = static_cast<uint8_t*>(dst);
    int64_t done = 0;
    while (done < bytes) {
        // pread takes its own position, so neither the descriptor's offset nor the block buffer
        // changes, and a sequential reader of the same file keeps its place. A result below bytes
        // means the end of the file.
        const ssize_t r = ::pread(fd, out + done, static_cast<size_t>(bytes - done), position + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += r;
    }
    return done;
}

int64_t CTesselPCFile::ReadPiecesAt(const TesselReadPiece* pieces, int count, int64_t position) {
    const int fd = fd_;
    if (fd < 0 || count < 0 || position < 0) return -1;
    constexpr int kMaxPieces = 64;
    iovec vec[kMaxPieces];
    int64_t done = 0;
    int first = 0;     // the first piece not read whole
    int64_t into = 0;  // bytes of it read already
    while (first < count) {
        int n = 0;
        // The list is rebuilt for each call, starting at the first unfinished piece and past the
        // bytes it already has. The length test also refuses negative sizes, which would turn into
        // huge counts in iov_len.
        for (int i = first; i < count && n < kMaxPieces; ++i, ++n) {
            const int64_t skip = i == first ? into : 0;
            if (pieces[i].dst == nullptr || pieces[i].bytes < skip) return -1;
            vec[n].iov_base = static_cast<uint8_t*>(pieces[i].dst) + skip;
            vec[n].iov_len = static_cast<size_t>(pieces[i].bytes - skip);
        }
        const ssize_t r = ::preadv(fd, vec, n, position + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;  // the end of the file
        done += r;
        // Past the pieces now read whole, into the one read in part.
        for (int64_t left = r; first < count;) {
            const int64_t rest = pieces[first].bytes - into;
            if (left < rest) {
                into += left;
                break;
            }
            left -= rest;
            into = 0;
            ++first;
        }
    }
    return done;
}

void CTesselPCFile::WillRead(int64_t position, int64_t bytes) {
    // Only a hint: its result is ignored, and a later read returns the same data whether or not
    // the system acted on it.
    if (fd_ >= 0 && position >= 0 && bytes > 0) ::posix_fadvise(fd_, position, bytes, POSIX_FADV_WILLNEED);
}

int64_t CTesselPCFile::ReadArray(void* dst, int64_t bytes, bool reverse, int elementSize,
                                 int64_t filePosition) {
    if (fd_ < 0 || bytes < 0 || !FlushWrites()) return -1;
    auto* out = static_cast<uint8_t*>(dst);
    // Byte order is turned round for 2- and 4-byte elements only; single bytes have none to turn.
    const bool swap = reverse && (elementSize == 2 || elementSize == 4);
    if (filePosition >= 0) {
        if (!buffer_) return -1;
        // One block at most: the read goes through the block buffer.
        bytes = std::min<int64_t>(bytes, blockBytes_);
        const int64_t r = PreadFull(buffer_, bytes, filePosition);
        // The buffered reader's block is gone now.
        cursor_ = -1;
        // A buffered Read after this begins at block 0, so a caller that wants to go on elsewhere
        // calls Seek first.
        valid_ = 0;
        blockCount_ = 0;
        if (r <= 0) return 0;
        std::memcpy(out, buffer_, static_cast<size_t>(r));
        // Only whole elements are turned: of 7 bytes read as 4-byte elements, the first 4 are
        // reversed and the last 3 stay as read.
        if (swap)
            for (int64_t i = 0; i + elementSize <= r; i += elementSize) std::reverse(out + i, out + i + elementSize);
        return r;
    }
    if (swap) {
        int64_t done = 0;
        while (done + elementSize <= bytes) {
            // An element cut off by the end of the file is not counted, so the result is a
            // multiple of elementSize.
            if (Read(out + done, elementSize) != elementSize) break;
            std::reverse(out + done, out + done + elementSize);
            done += elementSize;
        }
        return done;
    }
    if (reverse && elementSize != 1) return 0;
    const int64_t r = Read(out, bytes);
    return r < 0 ? 0 : r;
}

// ---------------------------------------------------------------------------------------------
// The sample pool

std::string CTesselPCFile::PoolPath(const std::string& bankPath, int poolNumber, bool temporary) {
    char number[16];
    // Three digits are the minimum, not the limit: 7 gives "SL007" and 1234 gives "SL1234". For
    // bank "/m/Bass.kvb", number 7 is "/m/SamplePool/BassSL007.kbl".
    std::snprintf(number, sizeof number, "SL%03d", poolNumber);
    return FolderOf(bankPath) + "/" + kPoolFolder + "/" + StemOf(bankPath) + number +
           (temporary ? kTempExtension : kPoolExtension);
}

std::vector<std::string> CTesselPCFile::PoolFilesOf(const std::string& bankPath) {
    const std::string folder = ResolveCase(FolderOf(bankPath), kPoolFolder, true);
    const std::string stem = StemOf(bankPath);
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (IsPoolFileOf(e->d_name, stem)) files.push_back(folder + "/" + e->d_name);
        ::closedir(dir);
    }
    // Folder order is arbitrary, so sorting makes the result repeatable. The order is that of the
    // text: "SL1000" comes before "SL999".
    std::sort(files.begin(), files.end());
    return files;
}

std::string CTesselPCFile::PoolFolder(bool exact) const {
    const std::string folder = FolderOf(PoolOwner());
    return exact ? folder + "/" + kPoolFolder : ResolveCase(folder, kPoolFolder, true);
}

std::string CTesselPCFile::SiblingPath(const uint8_t* contentId, int poolNumber, bool temporary) const {
    if (IsAllZero(contentId)) {
        const std::string exact = PoolPath(PoolOwner(), poolNumber, temporary);
        const std::string folder = PoolFolder(false);
        // The folder and the file name are resolved separately, so a pool copied with both in
        // another case is still found. A file that does not exist yet gets its exact name inside
        // the folder found.
        return ResolveCase(folder, NameOf(exact), false);
    }
    using namespace calder::platform;
    const auto root = RegistryRoot::LocalMachine;
    std::u16string name;
    for (uint32_t i = 0; RegistryEnumKey(root, kTesselContentSetKey, i, &name) == kRegistryOk; ++i) {
        uint8_t id[16];
        // Subkeys whose names are not GUIDs are passed over. TsParseGuid gives memory order, the
        // same layout as contentId, so the bytes can be compared directly.
        if (!TsParseGuid(name, id) || std::memcmp(id, contentId, 16) != 0) continue;
        std::u16string file;
        if (!RegistryGetString(root, std::u16string(kTesselContentSetKey) + u"\\" + name, u"FilePath", &file))
            return {};
        // An installed set is a single file, so poolNumber and temporary play no part here.
        return WideToUtf8(file);
    }
    return {};
}

CTesselFile* CTesselPCFile::OpenRelative(const uint8_t* contentId, int poolNumber, bool createFolder,
                                         bool temporary) {
    const std::string sibling = SiblingPath(contentId, poolNumber, temporary);
    if (sibling.empty()) return nullptr;
    if (createFolder) {
        const std::string folder = FolderOf(sibling);
        // EEXIST is accepted because another process may make the folder between the test and the
        // mkdir. Only the last level is made; a missing parent is an error.
        if (!PathExists(folder, true) && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            TsRecordFileError(errno, "make the folder", folder);
            return nullptr;
        }
    }
    if (!readBuffer_) readBuffer_ = new CTsPCReadBuffer();
    // The new file is not open yet, and this object keeps no pointer to it. It holds its own
    // reference on the read buffer, so it may outlive the file that made it.
    return new CTesselPCFile(sibling, readBuffer_);
}

bool CTesselPCFile::RelativeIdentity(const uint8_t* contentId, int poolNumber, TesselFileIdentity* out) {
    const std::string sibling = SiblingPath(contentId, poolNumber, false);
    struct stat st{};
    // out is filled only on success, so a caller must not read it after false.
    if (sibling.empty() || ::stat(sibling.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out->device = static_cast<uint64_t>(st.st_dev);
    out->inode = static_cast<uint64_t>(st.st_ino);
    out->size = static_cast<int64_t>(st.st_size);
    out->modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool CTesselPCFile::RelativeExists(const uint8_t* contentId, int poolNumber) {
    const std::string sibling = SiblingPath(contentId, poolNumber, false);
    return !sibling.empty() && PathExists(sibling, false);
}

bool CTesselPCFile::IsInSamplePoolOf(const CTesselFile& bankFile) const {
    const auto* bank = dynamic_cast<const CTesselPCFile*>(&bankFile);
    // The two paths are compared as text, so both have to be built from the same spelling of the
    // bank's folder. A file that is not a CTesselPCFile is in no pool.
    return bank && FolderOf(path_) == FolderOf(bank->PoolOwner()) + "/" + kPoolFolder;
}

int64_t CTesselPCFile::PoolSize() {
    // Only this bank's pool files: other banks in the same folder share the pool folder.
    const std::string folder = PoolFolder(false);
    const std::string stem = StemOf(PoolOwner());
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int64_t total = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (!IsPoolFileOf(e->d_name, stem)) continue;
        struct stat st{};
        if (::stat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
    }
    ::closedir(dir);
    return total;
}

int CTesselPCFile::CountPoolFiles() {
    const std::string folder = PoolFolder(false);
    const std::string stem = StemOf(PoolOwner());
    int n = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            if (!IsPoolFileOf(e->d_name, stem)) continue;
            const int fd = ::open((folder + "/" + e->d_name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                ++n;
                ::close(fd);
            }
        }
        ::closedir(dir);
    }
    const uint8_t zero[16] = {};
    // Gives the lowest free pool number, not the count. With numbers 1, 2 and 4 present, n is 3
    // and the result is 3; with 1, 2 and 3 it is 4. No more than n numbers need testing, since n
    // files cannot fill n numbers and leave a higher one occupied.
    for (int number = 1; number <= n; ++number)
        if (!RelativeExists(zero, number)) return number;
    return n + 1;
}

bool CTesselPCFile::DeletePool() {
    const std::string folder = PoolFolder(false);
    const std::string stem = StemOf(PoolOwner());
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return true;
    bool ok = true;
    // Names are gathered before the first unlink, since removing entries while readdir is still
    // going may affect what it returns.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (IsPoolFileOf(e->d_name, stem)) names.emplace_back(e->d_name);
    ::closedir(dir);
    // One failed removal does not stop the rest; it only turns the result to false.
    for (const std::string& name : names)
        if (::unlink((folder + "/" + name).c_str()) != 0) ok = false;
    ::rmdir(folder.c_str());  // fails, harmlessly, while other files remain
    return ok;
}

bool CTesselPCFile::CommitTemp() {
    const size_t dot = path_.find_last_of('.');
    const size_t slash = path_.find_last_of('/');
    // A dot counts as the start of the extension only after the last slash: "/m.1/BassSL001" keeps
    // its whole path, while "/m/BassSL001.kbt" loses ".kbt".
    const std::string base = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? path_ : path_.substr(0, dot);
    // An old pool file whose name differs only in case is the one replaced.
    const std::string target = ResolveCase(FolderOf(base), NameOf(base) + kPoolExtension, false);
    // The data has to be on the disk before the rename; otherwise a power loss could leave the
    // final name on a file with missing contents, with the old one already gone.
    if (fd_ >= 0 && !Sync()) return false;
    Close();
    if (TsFileFault("rename") || ::rename(path_.c_str(), target.c_str()) != 0) {
        TsRecordFileError(errno, "write", target);
        // The file was closed for the rename, so it is opened again under its old path and the
        // caller can go on using it.
        Open(kTesselFileReadWrite);
        return false;
    }
    // path_ changes before the reopen, so the file is opened under its new name. The position is
    // then back at the start.
    path_ = target;
    Open(kTesselFileReadWrite);
    return true;
}

#include "model/TesselPCFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

CTesselPCFile::CTesselPCFile(std::string path) : path_(std::move(path)) {}

CTesselPCFile::~CTesselPCFile() { Close(); }

std::u16string CTesselPCFile::GetPath() const {
    // Paths here are UTF-8; decode the common cases (ASCII and 2-/3-byte sequences).
    std::u16string out;
    for (size_t i = 0; i < path_.size();) {
        const unsigned char c = static_cast<unsigned char>(path_[i]);
        if (c < 0x80) {
            out.push_back(c);
            i += 1;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < path_.size()) {
            out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (path_[i + 1] & 0x3F)));
            i += 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < path_.size()) {
            out.push_back(static_cast<char16_t>(((c & 0x0F) << 12) | ((path_[i + 1] & 0x3F) << 6) |
                                                (path_[i + 2] & 0x3F)));
            i += 3;
        } else {
            out.push_back(u'?');
            i += 1;
        }
    }
    return out;
}

bool CTesselPCFile::Exists() const {
    struct stat st{};
    return ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void CTesselPCFile::Delete() {
    Close();
    ::unlink(path_.c_str());
}

bool CTesselPCFile::Open(int mode) {
    if (fd_ >= 0) return false;
    int flags = O_CLOEXEC;
    switch (mode) {
        case kTesselFileCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case kTesselFileReadWrite: flags |= O_RDWR; break;
        case kTesselFileReadBuffered:
        case kTesselFileRead: flags |= O_RDONLY; break;
        default: return false;
    }
    fd_ = ::open(path_.c_str(), flags, 0644);
    return fd_ >= 0;
}

void CTesselPCFile::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

int64_t CTesselPCFile::Read(void* dst, int64_t n) {
    if (fd_ < 0 || n < 0) return -1;
    auto* out = static_cast<char*>(dst);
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

int64_t CTesselPCFile::Write(const void* src, int64_t n) {
    if (fd_ < 0 || n < 0) return -1;
    const auto* in = static_cast<const char*>(src);
    int64_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd_, in + done, static_cast<size_t>(n - done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += w;
    }
    return done;
}

int64_t CTesselPCFile::GetLength() {
    if (fd_ < 0) return -1;
    struct stat st{};
    if (::fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

int64_t CTesselPCFile::Tell() {
    if (fd_ < 0) return -1;
    return ::lseek(fd_, 0, SEEK_CUR);
}

bool CTesselPCFile::Seek(int64_t position) {
    return fd_ >= 0 && position >= 0 && ::lseek(fd_, position, SEEK_SET) >= 0;
}

bool CTesselPCFile::Skip(int64_t n) { return fd_ >= 0 && ::lseek(fd_, n, SEEK_CUR) >= 0; }

bool CTesselPCFile::SkipBack(int64_t n) {
    const int64_t p = Tell();
    return p >= 0 && Seek(std::max<int64_t>(0, p - n));
}

void CTesselPCFile::Rewind() { Seek(0); }

int CTesselPCFile::GetSectorSize() { return 512; }

int64_t CTesselPCFile::ReadArray(void* dst, int64_t bytes, bool reverse, int elementSize,
                                 int64_t filePosition) {
    if (fd_ < 0 || bytes < 0 || filePosition < 0) return -1;
    auto* out = static_cast<unsigned char*>(dst);
    int64_t done = 0;
    while (done < bytes) {
        const ssize_t r = ::pread(fd_, out + done, static_cast<size_t>(bytes - done), filePosition + done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += r;
    }
    if (reverse && elementSize > 1) {
        for (int64_t i = 0; i + elementSize <= done; i += elementSize) std::reverse(out + i, out + i + elementSize);
    }
    return done;
}

CTesselFile* CTesselPCFile::OpenRelative(const uint8_t*, int, bool, bool) { return nullptr; }
bool CTesselPCFile::RelativeExists(const uint8_t*, int) { return false; }
int CTesselPCFile::CountPoolFiles() { return 1; }
bool CTesselPCFile::CommitTemp() { return false; }

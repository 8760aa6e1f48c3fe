#include "model/TesselCdFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PlatformText.h"

namespace {

class FolderCdFile : public SamplerCdFile {
public:
    FolderCdFile(int fd, int64_t length) : fd_(fd), length_(length) {}
    ~FolderCdFile() override { ::close(fd_); }
    int64_t GetLength() override { return length_; }
    int Prepare() override { return 0; }
    int Close() override { return 0; }
    int Read(int64_t position, int64_t count, void* destination, int64_t* bytesRead) override {
        *bytesRead = 0;
        if (position < 0 || count < 0) return 87;
        if (position >= length_) return 0;
        if (count > length_ - position) count = length_ - position;
        auto* out = static_cast<uint8_t*>(destination);
        while (*bytesRead < count) {
            const ssize_t r = ::pread(fd_, out + *bytesRead, static_cast<size_t>(count - *bytesRead), position + *bytesRead);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return 23;  // a device read failed
            if (r == 0) break;
            *bytesRead += r;
        }
        return 0;
    }

private:
    int fd_;
    int64_t length_;
};

}  // namespace

int SamplerFolderCdVolume::OpenFile(const std::vector<std::u16string>& folderParts, const std::u16string& name,
                                    SamplerCdFile** file) {
    std::string path = root_;
    for (const std::u16string& part : folderParts) {
        const std::string p = calder::platform::WideToUtf8(part);
        if (p.empty() || p == "." || p == ".." || p.find('/') != std::string::npos) return 3;
        path += "/" + p;
    }
    const std::string leaf = calder::platform::WideToUtf8(name);
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos) return 2;
    path += "/" + leaf;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 2;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 2;
    }
    *file = new FolderCdFile(fd, st.st_size);
    return 0;
}

CTesselTsFSFile::CTesselTsFSFile(SamplerCdVolume* volume, std::vector<std::u16string> folderParts, std::u16string name)
    : volume_(volume), folderParts_(std::move(folderParts)), name_(std::move(name)) {}

CTesselTsFSFile::~CTesselTsFSFile() { Close(); }

bool CTesselTsFSFile::Exists() const {
    SamplerCdFile* trial = nullptr;
    if (!volume_ || volume_->OpenFile(folderParts_, name_, &trial) != 0 || !trial) return false;
    delete trial;
    return true;
}

bool CTesselTsFSFile::Open(int) {
    if (volumeFile_ || !volume_) return false;
    SamplerCdFile* file = nullptr;
    if (volume_->OpenFile(folderParts_, name_, &file) != 0 || !file) return false;
    if (file->Prepare() != 0) {
        delete file;
        return false;
    }
    volumeFile_ = file;
    position_ = 0;
    return true;
}

void CTesselTsFSFile::Close() {
    if (!volumeFile_) return;
    volumeFile_->Close();
    delete volumeFile_;
    volumeFile_ = nullptr;
}

int64_t CTesselTsFSFile::Read(void* dst, int64_t n) {
    if (!volumeFile_ || n < 0) return -1;
    int64_t got = 0;
    if (volumeFile_->Read(position_, n, dst, &got) != 0) return -1;
    position_ += got;
    return got;
}

int64_t CTesselTsFSFile::ReadAt(void* dst, int64_t bytes, int64_t position, uint8_t*, int) {
    if (!volumeFile_ || bytes < 0 || position < 0) return -1;
    int64_t got = 0;
    if (volumeFile_->Read(position, bytes, dst, &got) != 0) return -1;
    return got;
}

/*
 * Reads one named entry of a CD volume, either through a moving 64-bit position or at a given one.
 * Open must succeed before Read or ReadAt; it obtains a CdVolumeFile that this object owns until
 * Close, which the destructor also calls. Read advances position_, while ReadAt leaves it alone.
 */
#include "model/TesselCdFile.h"

#include <algorithm>

CTesselTsFSFile::CTesselTsFSFile(CdVolume* volume, std::vector<std::u16string> folderParts, std::u16string name)
    : volume_(volume), folderParts_(std::move(folderParts)), name_(std::move(name)) {}

CTesselTsFSFile::~CTesselTsFSFile() { Close(); }

// Obtains a trial entry and deletes it without opening it, so an open file and its position stay
// untouched.
bool CTesselTsFSFile::Exists() const {
    CdVolumeFile* trial = nullptr;
    if (!volume_ || volume_->OpenEntry(folderParts_, name_, &trial) != 0 || !trial) return false;
    delete trial;
    return true;
}

bool CTesselTsFSFile::Open(int) {
    if (volumeFile_ || !volume_) return false;
    CdVolumeFile* file = nullptr;
    if (volume_->OpenEntry(folderParts_, name_, &file) != 0 || !file) return false;
    if (file->Open() != 0) {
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
    if (!volumeFile_ || n < 0 || position_ < 0) return -1;
    // Files on the volume are at most 4 GiB; nothing lies past their end.
    if (position_ >= int64_t{volumeFile_->GetSize()}) return 0;
    // Cannot be negative after the check above: at position 90 of 100, a request for 50 gives 10.
    const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(n, volumeFile_->GetSize() - position_));
    uint32_t got = 0;
    if (volumeFile_->Read(static_cast<uint32_t>(position_), count, dst, &got) != 0) return -1;
    // A failed read returns before this, leaving the position unchanged.
    position_ += got;
    return got;
}

int64_t CTesselTsFSFile::ReadAt(void* dst, int64_t bytes, int64_t position, uint8_t*, int) {
    if (!volumeFile_ || bytes < 0 || position < 0) return -1;
    if (position >= int64_t{volumeFile_->GetSize()}) return 0;
    const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(bytes, volumeFile_->GetSize() - position));
    uint32_t got = 0;
    if (volumeFile_->Read(static_cast<uint32_t>(position), count, dst, &got) != 0) return -1;
    return got;
}

/*
 * Gives the stream interface two backings, an open file and a growable block of memory, and builds
 * the typed reads and writes on top of them. The file stream passes each call to its file object
 * and turns failures into the stream's error code; the memory stream keeps its own position and
 * length over a handle. The helpers at the end work on either kind: scalars go through TsReadRaw
 * and TsWriteRaw, which record short transfers, and are reversed according to the stream's
 * byteOrder. A caller can therefore run many helpers in a row and look at the error once
 * afterwards, as long as no Rewind comes between, since that clears it.
 */
#include "model/TesselStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "model/TesselFile.h"
#include "model/TesselHandle.h"

// ---------------------------------------------------------------------------------------------
// File stream

CTesselFileStream::CTesselFileStream(CTesselFile* file, bool ownsFile, int mode)
    : file_(file), ownsFile_(ownsFile) {
    byteOrder = kTesselBigEndian;
    if (!file_) {
        error = kTesselErrIO;
        return;
    }
    // A file that is already open keeps the mode it was opened with; `mode` counts only when the
    // open happens here.
    if (file_->IsOpen()) {
        file_->Rewind();
    } else if (!file_->Open(mode)) {
        error = kTesselErrTag;
    }
}

// A file that is not owned is still closed here, though not deleted, so its owner has to reopen it
// before using it again.
CTesselFileStream::~CTesselFileStream() {
    if (!file_) return;
    if (ownsFile_) {
        delete file_;
    } else if (file_->IsOpen()) {
        file_->Close();
    }
}

void CTesselFileStream::Release() {
    // The count before the decrement decides: at 1, or at 0 where no reference was ever counted,
    // the stream deletes itself and must not be touched after the call.
    const int before = refCount_--;
    if (before <= 1) delete this;
}

int64_t CTesselFileStream::Read(void* dst, int64_t n) {
    if (!file_) {
        SetError(kTesselErrIO);
        return -1;
    }
    const int64_t r = file_->Read(dst, n);
    // Fewer bytes than asked for is not an error at this level; callers that need all of them
    // compare the result, as TsReadRaw does.
    if (r < 0) SetError(kTesselErrIO);
    return r;
}

int64_t CTesselFileStream::Write(const void* src, int64_t n) {
    if (!file_) {
        SetError(kTesselErrIO);
        return -1;
    }
    const int64_t w = file_->Write(src, n);
    // Unlike a read, a short write counts as an error.
    if (w < 0 || w != n) SetError(kTesselErrIO);
    return w;
}

// Reads at a position given by the caller and reports failure only through the result; the
// stream's error stays as it was.
int64_t CTesselFileStream::ReadArray(void* dst, int64_t bytes, int order, int elementSize,
                                     int64_t filePosition) {
    if (!file_) return -1;
    return file_->ReadArray(dst, bytes, order != 1, elementSize, filePosition);
}

int64_t CTesselFileStream::Tell() {
    if (!file_) {
        SetError(kTesselErrIO);
        return -1;
    }
    const int64_t p = file_->Tell();
    if (p < 0) SetError(kTesselErrIO);
    return p;
}

bool CTesselFileStream::Seek(int64_t position) { return file_ && file_->Seek(position); }
bool CTesselFileStream::Skip(int64_t n) { return file_ && file_->Skip(n); }

int64_t CTesselFileStream::GetLength() {
    if (!file_) {
        SetError(kTesselErrIO);
        return -1;
    }
    const int64_t n = file_->GetLength();
    if (n < 0) SetError(kTesselErrIO);
    return n;
}

bool CTesselFileStream::SkipBack(int64_t n) { return file_ && file_->SkipBack(n); }

// Clears the error even when there is no file, so a failure has to be looked at before rewinding.
void CTesselFileStream::Rewind() {
    error = kTesselOk;
    if (file_) file_->Rewind();
}

int CTesselFileStream::GetSectorSize() { return file_ ? file_->GetSectorSize() : 0; }

CTesselStream* CTesselFileStream::OpenRelative(const uint8_t* contentId, int poolNumber, int mode,
                                               bool temporary) {
    if (!file_) return nullptr;
    CTesselFile* sibling = file_->OpenRelative(contentId, poolNumber, mode == kTesselFileCreate, temporary);
    if (!sibling) return nullptr;
    // Only create mode may go on with a sibling that does not exist yet; otherwise the file object
    // is deleted here, as no stream has taken it over.
    if (!sibling->Exists() && mode != kTesselFileCreate) {
        delete sibling;
        return nullptr;
    }
    // The new stream owns the sibling. If opening it fails the result is still not null, so the
    // caller has to check the stream's error too.
    return new CTesselFileStream(sibling, true, mode);
}

bool CTesselFileStream::RelativeExists(const uint8_t* contentId, int poolNumber) {
    return file_ && file_->RelativeExists(contentId, poolNumber);
}

int CTesselFileStream::CountPoolFiles() { return file_ ? file_->CountPoolFiles() : -1; }

// The file object stays the same and only its mode changes; an earlier error on the stream is
// kept.
bool CTesselFileStream::Reopen(int mode) {
    if (!file_) return false;
    file_->Close();
    return file_->Open(mode);
}

void CTesselFileStream::Delete() {
    if (file_) file_->Delete();
}

bool CTesselFileStream::CommitTemp() { return file_ && file_->CommitTemp(); }

bool CTesselFileStream::RelativeIdentity(const uint8_t* contentId, int poolNumber, TesselFileIdentity* out) {
    return file_ && file_->RelativeIdentity(contentId, poolNumber, out);
}

// ---------------------------------------------------------------------------------------------
// Memory stream

CTesselMemoryStream::CTesselMemoryStream(CTesselHandle* handle, bool owns) : handle_(handle), owns_(owns) {
    // What the handle already holds counts as the stream's content, so a filled handle can be read
    // straight away.
    length_ = handle_ ? static_cast<int64_t>(handle_->GetSize()) : 0;
}

// A stream's own handle grows geometrically (at least doubling, in 4 KiB steps): a chunk tree is
// written a few bytes at a time, and growing to exactly the size needed copied the whole body again
// every 4 KiB (quadratic in the stream's length). Its size may then run ahead of the stream's length;
// GetHandle() trims it. A caller's handle keeps exactly the stream's length.
CTesselMemoryStream::CTesselMemoryStream()
    : CTesselMemoryStream(new CTesselPtrHandle(4096, 0, nullptr, true), true) {
    growsAhead_ = true;
}

CTesselMemoryStream::~CTesselMemoryStream() {
    if (owns_) delete handle_;
}

const uint8_t* CTesselMemoryStream::Data() const {
    return handle_ ? reinterpret_cast<const uint8_t*>(handle_->GetData()) : nullptr;
}

int64_t CTesselMemoryStream::Read(void* dst, int64_t n) {
    // At the end of the data the result is -1, not 0, and no error is set. With 10 bytes and the
    // position at 8, a read of 4 gives 2 and the next one gives -1.
    if (position_ >= length_ || n < 0 || !handle_ || !handle_->GetData()) return -1;
    const int64_t count = std::min(n, length_ - position_);
    std::memcpy(dst, reinterpret_cast<const uint8_t*>(handle_->GetData()) + position_, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int64_t CTesselMemoryStream::Write(const void* src, int64_t n) {
    if (n < 0 || !handle_) {
        SetError(kTesselErrIO);
        return -1;
    }
    if (n == 0) return 0;
    const int64_t end = position_ + n;
    // The position may lie past the end after a Skip. With length 10 and position 20, writing 4
    // bytes grows the length to 24, and SetLength zeroes bytes 10 to 23 before the copy fills 20
    // to 23.
    if (end > length_ && !SetLength(end)) {
        SetError(kTesselErrIO);
        return -1;
    }
    std::memcpy(reinterpret_cast<uint8_t*>(handle_->GetData()) + position_, src, static_cast<size_t>(n));
    position_ = end;
    return n;
}

bool CTesselMemoryStream::Seek(int64_t position) {
    if (position < 0) return false;
    // Seeking past the end lengthens the stream with zeros at once, whereas Skip only moves the
    // position and leaves the growing to a later write.
    if (position > length_ && !SetLength(position)) return false;
    position_ = position;
    return true;
}

bool CTesselMemoryStream::Skip(int64_t n) {
    // Tested by subtraction, because position_ + n could itself overflow. A negative n moves back
    // and stops at 0.
    if (n > std::numeric_limits<int64_t>::max() - position_) return false;
    position_ = std::max<int64_t>(0, position_ + n);
    return true;
}

bool CTesselMemoryStream::SkipBack(int64_t n) {
    position_ = std::max<int64_t>(0, position_ - n);
    return true;
}

void CTesselMemoryStream::Rewind() {
    error = kTesselOk;
    position_ = 0;
}

// The handle still belongs to the stream if it did before, and the spare room is given up, so the
// next write past the end has to grow it again.
CTesselHandle* CTesselMemoryStream::GetHandle() {
    if (handle_ && growsAhead_ && handle_->GetSize() != static_cast<uint32_t>(length_))
        handle_->SetSize(static_cast<uint32_t>(length_));  // shrinking within the handle cannot fail
    return handle_;
}

bool CTesselMemoryStream::SetLength(int64_t n) {
    // Handles count their bytes in 32 bits.
    constexpr int64_t kMax = std::numeric_limits<uint32_t>::max();
    if (!handle_ || n < 0 || n > kMax) return false;
    const int64_t old = length_;
    const int64_t held = static_cast<int64_t>(handle_->GetSize());
    if (!growsAhead_ || n > held) {
        // With 4096 bytes held, a need of 5000 asks for 8192 and a need of 20000 asks for 20000.
        // Doubling stops at the 32-bit limit.
        const int64_t size = growsAhead_ ? std::max(n, std::min(kMax, held * 2)) : n;
        if (!handle_->SetSize(static_cast<uint32_t>(size)) || !handle_->GetData()) {
            // Doubling may ask for more than the system gives: try the size needed before giving up.
            if (size == n || !handle_->GetData() || !handle_->SetSize(static_cast<uint32_t>(n)) || !handle_->GetData()) {
                // Neither size could be had: the stream becomes empty, so later reads return -1
                // instead of relying on the old length.
                length_ = 0;
                position_ = 0;
                return false;
            }
        }
    }
    // A caller's handle has the last word on its size; if that differs from n, the final
    // comparison reports failure.
    length_ = growsAhead_ ? n : static_cast<int64_t>(handle_->GetSize());
    // The added bytes are cleared because a handle that runs ahead may hold anything beyond the
    // old length, and a gap left by Seek or Skip must read as zeros.
    if (length_ > old) std::memset(reinterpret_cast<uint8_t*>(handle_->GetData()) + old, 0, static_cast<size_t>(length_ - old));
    return length_ == n;
}

// ---------------------------------------------------------------------------------------------
// Helpers

bool TsReadRaw(CTesselStream& stream, void* dst, int64_t n) {
    // A request for nothing never reaches the stream, since a memory stream at its end would
    // answer it with -1.
    const int64_t r = n > 0 ? stream.Read(dst, n) : 0;
    if (r < n) {
        // A failed read counts as 0 bytes. If 4 are wanted and 1 arrives, bytes 1 to 3 are zeroed,
        // so the caller never sees uninitialised memory.
        const int64_t got = std::max<int64_t>(0, r);
        std::memset(static_cast<uint8_t*>(dst) + got, 0, static_cast<size_t>(n - got));
        stream.SetError(kTesselErrIO);
        return false;
    }
    return true;
}

void TsWriteRaw(CTesselStream& stream, const void* src, int64_t n) {
    if (n > 0 && stream.Write(src, n) != n) stream.SetError(kTesselErrIO);
}

template <typename T>
static T ReadScalar(CTesselStream& stream) {
    unsigned char bytes[sizeof(T)];
    // A value cut short reads as zero as a whole, not as the part that arrived; the error on the
    // stream tells it from a stored zero.
    if (!TsReadRaw(stream, bytes, sizeof(T))) return T{};
    TsReverseBytes(bytes, sizeof(T), stream.byteOrder);
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <typename T>
static void WriteScalar(CTesselStream& stream, T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    TsReverseBytes(bytes, sizeof(T), stream.byteOrder);
    TsWriteRaw(stream, bytes, sizeof(T));
}

// Returns the stream so that calls can be chained; the overload without a pointer returns the
// value instead.
CTesselStream& TsReadU16(CTesselStream& stream, uint16_t* value) {
    *value = ReadScalar<uint16_t>(stream);
    return stream;
}
CTesselStream& TsWriteU16(CTesselStream& stream, uint16_t value) {
    WriteScalar(stream, value);
    return stream;
}
CTesselStream& TsReadU32(CTesselStream& stream, uint32_t* value) {
    *value = ReadScalar<uint32_t>(stream);
    return stream;
}
CTesselStream& TsWriteU32(CTesselStream& stream, uint32_t value) {
    WriteScalar(stream, value);
    return stream;
}

uint8_t TsReadU8(CTesselStream& stream) { return ReadScalar<uint8_t>(stream); }
int8_t TsReadI8(CTesselStream& stream) { return ReadScalar<int8_t>(stream); }
uint16_t TsReadU16(CTesselStream& stream) { return ReadScalar<uint16_t>(stream); }
int16_t TsReadI16(CTesselStream& stream) { return ReadScalar<int16_t>(stream); }
uint32_t TsReadU32(CTesselStream& stream) { return ReadScalar<uint32_t>(stream); }
int32_t TsReadI32(CTesselStream& stream) { return ReadScalar<int32_t>(stream); }
float TsReadF32(CTesselStream& stream) { return ReadScalar<float>(stream); }
void TsWriteU8(CTesselStream& stream, uint8_t value) { WriteScalar(stream, value); }
void TsWriteI8(CTesselStream& stream, int8_t value) { WriteScalar(stream, value); }
void TsWriteI16(CTesselStream& stream, int16_t value) { WriteScalar(stream, value); }
void TsWriteI32(CTesselStream& stream, int32_t value) { WriteScalar(stream, value); }
void TsWriteF32(CTesselStream& stream, float value) { WriteScalar(stream, value); }

// Each character is stored low byte first whatever the stream's byteOrder: bytes 0x41 0x00 give
// 0x0041. Exactly `chars` characters are taken and no terminator is added.
void TsReadWideField(CTesselStream& stream, char16_t* field, int chars) {
    // Read in runs of characters (a field cut short reads as zeros from where it ends).
    constexpr int kRun = 64;
    unsigned char b[2 * kRun];
    for (int i = 0; i < chars;) {
        const int n = std::min(kRun, chars - i);
        TsReadRaw(stream, b, 2 * n);
        for (int k = 0; k < n; ++k, ++i) field[i] = static_cast<char16_t>(b[2 * k] | (b[2 * k + 1] << 8));
    }
}

void TsWriteWideField(CTesselStream& stream, const char16_t* field, int chars) {
    for (int i = 0; i < chars; ++i) {
        const unsigned char b[2] = {static_cast<unsigned char>(field[i] & 0xFF),
                                    static_cast<unsigned char>(field[i] >> 8)};
        TsWriteRaw(stream, b, 2);
    }
}

// Returns the stream's own result, so a short or failed read is for the caller to notice.
int64_t TsReadElements(void* dst, CTesselStream& stream, int elementSize, int64_t bytes) {
    const int64_t r = bytes > 0 ? stream.Read(dst, bytes) : 0;
    if (r > 0 && stream.byteOrder != 1 && elementSize > 1) {
        auto* p = static_cast<unsigned char*>(dst);
        // Only whole elements that arrived are reversed: of 10 bytes in 4-byte elements, those at
        // 0 and 4 are, and the last two bytes stay as read.
        for (int64_t i = 0; i + elementSize <= r; i += elementSize) TsReverseBytes(p + i, elementSize, stream.byteOrder);
    }
    return r;
}

// Reverses the elements inside the caller's buffer, writes them, then reverses them back. The
// buffer must be writable, and no other thread may use it during the call.
int64_t TsWriteElements(int elementSize, CTesselStream& stream, void* src, int64_t bytes) {
    auto* p = static_cast<unsigned char*>(src);
    const bool reverse = stream.byteOrder != 1 && elementSize > 1;
    if (reverse) {
        for (int64_t i = 0; i + elementSize <= bytes; i += elementSize) TsReverseBytes(p + i, elementSize, stream.byteOrder);
    }
    const int64_t w = bytes > 0 ? stream.Write(src, bytes) : 0;
    // Runs even after a failed write, since the caller expects its data back in the original
    // order.
    if (reverse) {
        for (int64_t i = 0; i + elementSize <= bytes; i += elementSize) TsReverseBytes(p + i, elementSize, stream.byteOrder);
    }
    return w;
}

// Fills in a length that was unknown when its field was written. With the field at 4, the body
// from 8 and the position at 108, it stores 100 at 4 and returns to 108. The field is 32 bits wide
// and follows the stream's byteOrder.
void PatchLength(CTesselStream& stream, int64_t bodyStart, int64_t lengthPosition) {
    const int64_t p = stream.Tell();
    if (p < 0) return;
    stream.Seek(lengthPosition);
    TsWriteU32(stream, static_cast<uint32_t>(p - bodyStart));
    stream.Seek(p);
}

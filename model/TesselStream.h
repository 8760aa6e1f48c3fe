#pragma once
// Byte streams of the data model: a position, a byte-order flag and a sticky error code.
// CTesselFileStream runs over a CTesselFile, CTesselMemoryStream over a memory handle. Every
// scalar read or written through the helpers below goes through the byte reversal with the
// stream's byte-order flag; nothing copies a struct to or from a stream.
//
// Runs on the user-interface thread (bank loading and saving); the disk streaming thread only
// calls ReadArray with explicit file positions.

#include <cstdint>

#include "model/TesselFile.h"
#include "model/TesselObject.h"

class CTesselFile;
class CTesselHandle;
class CTsSampleDataLoader;

// Stream error codes (also the result codes of bank loading and saving).
enum TesselStreamError : int {
    kTesselOk = 0,
    kTesselErrNotBank = 2,
    kTesselErrWrongWidth = 3,
    kTesselErrIO = 4,          // no file, a failed read, write, tell or length; truncated data
    kTesselErrFormat = 5,
    kTesselErrTag = 6,         // open failure or chunk tag mismatch
    kTesselErrPartial = 7,
    kTesselErrNoMemory = 8,
    kTesselErrCancelled = 9,
};

// byteOrder values.
inline constexpr int kTesselBigEndian = 0;     // reversed on this (little-endian) host
inline constexpr int kTesselLittleEndian = 1;  // host order, left alone

// The byte-order rule of the platform object: order 1 leaves the bytes alone, any other value
// reverses the `bytes` bytes at `value` in place.
inline void TsReverseBytes(void* value, int bytes, int byteOrder) {
    if (byteOrder == 1) return;
    auto* p = static_cast<unsigned char*>(value);
    for (int i = 0, j = bytes - 1; i < j; ++i, --j) {
        const unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
    }
}

class CTesselStream {
public:
    CTesselStream() = default;
    virtual ~CTesselStream() = default;
    CTesselStream(const CTesselStream&) = delete;
    CTesselStream& operator=(const CTesselStream&) = delete;

    // Bytes read, or -1.
    virtual int64_t Read(void* dst, int64_t n) = 0;
    // Bytes written, or -1.
    virtual int64_t Write(const void* src, int64_t n) = 0;
    virtual int64_t ReadArray(void* dst, int64_t bytes, int byteOrder, int elementSize,
                              int64_t filePosition) = 0;
    virtual int64_t Tell() = 0;
    virtual bool Seek(int64_t position) = 0;
    virtual bool Skip(int64_t n) = 0;
    virtual int64_t GetLength() = 0;
    virtual bool SkipBack(int64_t n) = 0;
    virtual void Rewind() = 0;
    virtual int GetSectorSize() = 0;
    virtual CTesselStream* OpenRelative(const uint8_t* contentId, int poolNumber, int mode,
                                        bool temporary) = 0;
    virtual bool RelativeExists(const uint8_t* contentId, int poolNumber) = 0;
    virtual int CountPoolFiles() = 0;
    virtual bool Reopen(int mode) = 0;
    virtual void Delete() = 0;
    virtual bool CommitTemp() = 0;
    // The identity of a pool or content-set file (see CTesselFile); false for streams without files.
    virtual bool RelativeIdentity(const uint8_t* /*contentId*/, int /*poolNumber*/, TesselFileIdentity* /*out*/) {
        return false;
    }

    int byteOrder = kTesselBigEndian;
    int error = kTesselOk;

    // Keeps the first error met; later errors do not overwrite it (cleared by Rewind).
    void SetError(int code) {
        if (error == kTesselOk) error = code;
    }

    // End of the innermost chunk being read (set by CTesselTagReader), or -1 when none. A chunk
    // whose length runs past it is refused.
    int64_t readLimit = -1;

    // Set by the bank reader on the pool files of a bank read whole: the samples read from the
    // stream queue their data there instead of reading it at once (null: read at once).
    CTsSampleDataLoader* sampleLoader = nullptr;
};

// ---------------------------------------------------------------------------------------------

class CTesselFileStream : public CTesselStream, public CTesselObject {
public:
    // Without a file: error 4. An open file is rewound; a closed one is opened in `mode`
    // (failure: error 6).
    CTesselFileStream(CTesselFile* file, bool ownsFile, int mode);
    ~CTesselFileStream() override;

    void AddRef() { ++refCount_; }
    int RefCount() const { return refCount_; }
    // Deletes the stream when the count was 1 or less before.
    void Release();

    CTesselFile* GetFile() const { return file_; }

    int64_t Read(void* dst, int64_t n) override;
    int64_t Write(const void* src, int64_t n) override;
    int64_t ReadArray(void* dst, int64_t bytes, int byteOrder, int elementSize,
                      int64_t filePosition) override;
    int64_t Tell() override;
    bool Seek(int64_t position) override;
    bool Skip(int64_t n) override;
    int64_t GetLength() override;
    bool SkipBack(int64_t n) override;
    void Rewind() override;
    int GetSectorSize() override;
    CTesselStream* OpenRelative(const uint8_t* contentId, int poolNumber, int mode,
                                bool temporary) override;
    bool RelativeExists(const uint8_t* contentId, int poolNumber) override;
    int CountPoolFiles() override;
    bool Reopen(int mode) override;
    void Delete() override;
    bool CommitTemp() override;
    bool RelativeIdentity(const uint8_t* contentId, int poolNumber, TesselFileIdentity* out) override;

private:
    CTesselFile* file_ = nullptr;
    int refCount_ = 0;
    bool ownsFile_ = false;
};

// ---------------------------------------------------------------------------------------------

class CTesselMemoryStream : public CTesselStream {
public:
    // Position 0, length = the handle's size. `owns`: the stream deletes the handle.
    CTesselMemoryStream(CTesselHandle* handle, bool owns);
    // A stream over a new, empty, owned handle.
    CTesselMemoryStream();
    ~CTesselMemoryStream() override;

    // The handle, its size trimmed to the stream's length.
    CTesselHandle* GetHandle();
    const uint8_t* Data() const;

    int64_t Read(void* dst, int64_t n) override;
    // Grows the handle when needed; -1 (error 4) when it cannot grow, nothing copied then.
    int64_t Write(const void* src, int64_t n) override;
    int64_t ReadArray(void*, int64_t, int, int, int64_t) override { return 0; }
    int64_t Tell() override { return position_; }
    bool Seek(int64_t position) override;
    bool Skip(int64_t n) override;
    int64_t GetLength() override { return length_; }
    bool SkipBack(int64_t n) override;
    void Rewind() override;
    int GetSectorSize() override { return -1; }
    CTesselStream* OpenRelative(const uint8_t*, int, int, bool) override { return nullptr; }
    bool RelativeExists(const uint8_t*, int) override { return false; }
    int CountPoolFiles() override { return -1; }
    bool Reopen(int) override { return false; }
    void Delete() override {}
    bool CommitTemp() override { return false; }
    // Resizes the handle to n; on success length = the handle's size.
    virtual bool SetLength(int64_t n);

private:
    CTesselHandle* handle_ = nullptr;
    int64_t length_ = 0;
    int64_t position_ = 0;
    bool owns_ = false;
    bool growsAhead_ = false;  // the stream's own handle: its size may run ahead of the length
};

// ---------------------------------------------------------------------------------------------
// Scalar helpers. A short read sets error 4 (truncated data) and leaves the value 0.

CTesselStream& TsReadU16(CTesselStream& stream, uint16_t* value);
CTesselStream& TsWriteU16(CTesselStream& stream, uint16_t value);
CTesselStream& TsReadU32(CTesselStream& stream, uint32_t* value);
CTesselStream& TsWriteU32(CTesselStream& stream, uint32_t value);

uint8_t TsReadU8(CTesselStream& stream);
int8_t TsReadI8(CTesselStream& stream);
uint16_t TsReadU16(CTesselStream& stream);
int16_t TsReadI16(CTesselStream& stream);
uint32_t TsReadU32(CTesselStream& stream);
int32_t TsReadI32(CTesselStream& stream);
float TsReadF32(CTesselStream& stream);
void TsWriteU8(CTesselStream& stream, uint8_t value);
void TsWriteI8(CTesselStream& stream, int8_t value);
void TsWriteI16(CTesselStream& stream, int16_t value);
void TsWriteI32(CTesselStream& stream, int32_t value);
void TsWriteF32(CTesselStream& stream, float value);
// Raw bytes, never reversed (tags, opaque fields). A short read zero-fills and sets error 4.
bool TsReadRaw(CTesselStream& stream, void* dst, int64_t n);  // true when all n bytes came
void TsWriteRaw(CTesselStream& stream, const void* src, int64_t n);
// A fixed-size UTF-16 field of `chars` units stored as raw little-endian bytes (2 x chars).
void TsReadWideField(CTesselStream& stream, char16_t* field, int chars);
void TsWriteWideField(CTesselStream& stream, const char16_t* field, int chars);

// Reads `bytes` bytes, then (unless byteOrder is 1) reverses each element in place.
int64_t TsReadElements(void* dst, CTesselStream& stream, int elementSize, int64_t bytes);
// Reverses the caller's elements, writes them and reverses them back (buffer unchanged after).
int64_t TsWriteElements(int elementSize, CTesselStream& stream, void* src, int64_t bytes);
// Writes (position - bodyStart) as a 32-bit length at lengthPosition and returns to the position.
void PatchLength(CTesselStream& stream, int64_t bodyStart, int64_t lengthPosition);

#pragma once
// Tagged chunks: a four-character tag (stored as spelled), a 32-bit body length in the stream's
// byte order, and the body; no padding. CTesselTagWriter opens a chunk and patches its length
// when it goes out of scope; CTesselTagReader checks a chunk's tag and, when it goes out of
// scope, leaves the stream at the chunk's end whatever its caller read of the body.

#include <cstdint>

#include "model/TesselStream.h"

// A tag as four bytes in file order.
struct TesselTag {
    char c[4];
    constexpr TesselTag(const char (&text)[5]) : c{text[0], text[1], text[2], text[3]} {}
    constexpr TesselTag() : c{0, 0, 0, 0} {}
    bool operator==(const TesselTag& o) const {
        return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2] && c[3] == o.c[3];
    }
};

class CTesselTagWriter {
public:
    CTesselTagWriter(CTesselStream& stream, TesselTag tag);
    CTesselTagWriter(CTesselStream& stream, TesselTag tag, TesselTag subTag);
    virtual ~CTesselTagWriter();
    CTesselTagWriter(const CTesselTagWriter&) = delete;
    CTesselTagWriter& operator=(const CTesselTagWriter&) = delete;

    int64_t lengthPosition = 0;
    int64_t bodyStart = 0;
    CTesselStream& stream;
};

class CTesselTagReader {
public:
    // A mismatch (or a chunk whose length runs past the enclosing chunk or the stream) sets the
    // stream's error (6 for another tag, 4 for a length past its parent or a truncated header),
    // ok = false, and the destructor returns the stream to where it stood.
    CTesselTagReader(CTesselStream& stream, TesselTag tag);
    CTesselTagReader(CTesselStream& stream, TesselTag tag, TesselTag subTag);
    virtual ~CTesselTagReader();
    CTesselTagReader(const CTesselTagReader&) = delete;
    CTesselTagReader& operator=(const CTesselTagReader&) = delete;

    int64_t end = 0;
    bool ok = false;
    CTesselStream& stream;

private:
    void Open(TesselTag tag, const TesselTag* subTag);
    int64_t outerLimit_ = -1;
};

// Used by the object readers that walk the sub-chunks of a body: one chunk header at `position`
// inside [position, end). False when there is no room for a header, a tag byte is below 32
// (error 6), or the length runs past `end` (error 4). `next` is always beyond `position` on
// success, so a walk terminates.
struct TesselChunkHeader {
    TesselTag tag;
    int64_t bodyStart = 0;
    int64_t next = 0;
};
bool TsReadChunkHeader(CTesselStream& stream, int64_t position, int64_t end, TesselChunkHeader* header);

void TsWriteTag(CTesselStream& stream, TesselTag tag);
bool TsReadTag(CTesselStream& stream, TesselTag* tag);  // false (error 4) when truncated

// Bounds the chunk readers to the body being walked (restored when it goes out of scope): a
// chunk inside it whose length runs past it is refused.
class TesselReadLimit {
public:
    TesselReadLimit(CTesselStream& stream, int64_t end) : stream_(stream), outer_(stream.readLimit) {
        if (outer_ < 0 || end < outer_) stream_.readLimit = end;
    }
    ~TesselReadLimit() { stream_.readLimit = outer_; }
    TesselReadLimit(const TesselReadLimit&) = delete;
    TesselReadLimit& operator=(const TesselReadLimit&) = delete;

private:
    CTesselStream& stream_;
    int64_t outer_;
};

/*
 * Writes and reads chunks: a four-byte tag, a 32-bit length and a body. A writer reserves the
 * length and patches it on destruction. A reader checks the header, narrows the stream's readLimit
 * to its chunk, and on destruction restores the limit and moves to the chunk's end, so nested
 * readers must end innermost first. TsReadChunkHeader reads one header by position and leaves
 * readLimit alone.
 */
#include "model/TesselChunk.h"

void TsWriteTag(CTesselStream& stream, TesselTag tag) { TsWriteRaw(stream, tag.c, 4); }

bool TsReadTag(CTesselStream& stream, TesselTag* tag) { return TsReadRaw(stream, tag->c, 4); }

static bool ReadLength(CTesselStream& stream, uint32_t* length) {
    unsigned char b[4];
    if (!TsReadRaw(stream, b, 4)) return false;
    // From here b[0] counts as the lowest byte: 00 01 00 00 gives 256.
    TsReverseBytes(b, 4, stream.byteOrder);
    *length = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
              (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

CTesselTagWriter::CTesselTagWriter(CTesselStream& s, TesselTag tag) : stream(s) {
    TsWriteTag(stream, tag);
    lengthPosition = stream.Tell();
    TsWriteU32(stream, 0);  // placeholder, patched by the destructor
    bodyStart = stream.Tell();
}

CTesselTagWriter::CTesselTagWriter(CTesselStream& s, TesselTag tag, TesselTag subTag)
    : CTesselTagWriter(s, tag) {
    // Comes after bodyStart, so the subtag belongs to the body, as the reader's length check
    // expects.
    TsWriteTag(stream, subTag);
}

CTesselTagWriter::~CTesselTagWriter() { PatchLength(stream, bodyStart, lengthPosition); }

CTesselTagReader::CTesselTagReader(CTesselStream& s, TesselTag tag) : stream(s) { Open(tag, nullptr); }

CTesselTagReader::CTesselTagReader(CTesselStream& s, TesselTag tag, TesselTag subTag) : stream(s) {
    Open(tag, &subTag);
}

void CTesselTagReader::Open(TesselTag tag, const TesselTag* subTag) {
    outerLimit_ = stream.readLimit;
    const int64_t start = stream.Tell();
    // Stays at the start until every check passes, so a failed reader puts the stream back where
    // it was.
    end = start;
    TesselTag found;
    if (start < 0 || !TsReadTag(stream, &found)) return;  // truncated: error 4
    if (!(found == tag)) {
        stream.SetError(kTesselErrTag);
        return;
    }
    uint32_t length = 0;
    if (!ReadLength(stream, &length)) return;
    const int64_t bodyStart = start + 8;
    const int64_t chunkEnd = bodyStart + static_cast<int64_t>(length);
    // Inside an enclosing chunk its end is the limit (checked against the file's length when that
    // chunk was opened); the file's length is asked only at the outermost level.
    int64_t limit = outerLimit_ >= 0 ? outerLimit_ : stream.GetLength();
    if (limit >= 0 && chunkEnd > limit) {
        stream.SetError(kTesselErrIO);
        return;
    }
    if (subTag) {
        TesselTag foundSub;
        if (length < 4 || !TsReadTag(stream, &foundSub) || !(foundSub == *subTag)) {
            stream.SetError(kTesselErrTag);
            return;
        }
    }
    end = chunkEnd;
    ok = true;
    stream.readLimit = chunkEnd;
}

CTesselTagReader::~CTesselTagReader() {
    stream.readLimit = outerLimit_;
    stream.Seek(end);
}

bool TsReadChunkHeader(CTesselStream& stream, int64_t position, int64_t end, TesselChunkHeader* header) {
    // Fewer than 8 bytes cannot hold a header; this returns false without setting an error.
    if (position < 0 || end - position < 8) return false;
    if (!stream.Seek(position)) {
        stream.SetError(kTesselErrIO);
        return false;
    }
    uint32_t length = 0;
    if (!TsReadTag(stream, &header->tag) || !ReadLength(stream, &length)) return false;
    for (char c : header->tag.c) {
        // As signed values, bytes from 128 up are negative and are refused along with control
        // characters.
        if (static_cast<signed char>(c) < 32) {
            stream.SetError(kTesselErrTag);
            return false;
        }
    }
    header->bodyStart = position + 8;
    header->next = header->bodyStart + static_cast<int64_t>(length);
    // A chunk may end exactly at end.
    if (header->next > end) {
        stream.SetError(kTesselErrIO);
        return false;
    }
    return true;
}

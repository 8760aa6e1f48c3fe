// Streams, chunks, object lists and typed values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "model/TesselChunk.h"
#include "model/TesselHandle.h"
#include "model/TesselList.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselSample.h"
#include "model/TesselStream.h"
#include "model/TesselValue.h"

namespace {

// Checks the layers that the model's file reading and writing rest on: byte-ordered streams,
// length-patched chunks, owning object lists and kind-tagged values. Chunk and stream tests build
// data in a memory stream, then compare its raw bytes through this helper or seek back and read
// with the matching calls. A stream keeps its first error until it is rewound, so a test that
// provokes one has to rewind before it reads on. The list tests count destructor runs through
// Probe, which shows when a list deletes an element and when it merely hands it over.
std::vector<uint8_t> Bytes(const CTesselMemoryStream& s) {
    // The range runs from the start of the storage to the stream's length, wherever the position
    // stands, so a test can compare bytes without seeking first.
    return std::vector<uint8_t>(s.Data(), s.Data() + const_cast<CTesselMemoryStream&>(s).GetLength());
}

TEST(Stream, WriteU16FollowsByteOrder) {
    // Order 0 is big-endian and order 1 little-endian; the order belongs to the stream, so the
    // write and the read calls carry no flag.
    for (int order : {0, 1}) {
        CTesselMemoryStream s;
        s.byteOrder = order;
        TsWriteU16(s, 0x1234);
        TsWriteU32(s, 0x01020304);
        TsWriteF32(s, 1.0f);
        // 1.0f has the bit pattern 0x3F800000, so the float's four bytes are swapped just like an
        // integer's.
        const std::vector<uint8_t> big = {0x12, 0x34, 1, 2, 3, 4, 0x3F, 0x80, 0, 0};
        const std::vector<uint8_t> little = {0x34, 0x12, 4, 3, 2, 1, 0, 0, 0x80, 0x3F};
        EXPECT_EQ(Bytes(s), order == 0 ? big : little);
        s.Seek(0);
        EXPECT_EQ(TsReadU16(s), 0x1234);
        EXPECT_EQ(TsReadU32(s), 0x01020304u);
        EXPECT_EQ(TsReadF32(s), 1.0f);
        EXPECT_EQ(s.error, 0);
    }
}

TEST(Stream, MemoryStreamReadsClampAndGrows) {
    CTesselMemoryStream s;
    uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    s.Write(eight, 8);
    s.Seek(4);
    uint8_t buf[16] = {};
    // From position 4 of 8 only four bytes remain, so a request for 16 is cut to 4. The next read,
    // already at the end, returns -1 and not 0.
    EXPECT_EQ(s.Read(buf, 16), 4);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(s.Read(buf, 16), -1);
    // Seeking beyond the end grows the stream with zeros; writing past it grows it too.
    EXPECT_TRUE(s.Seek(20));
    EXPECT_EQ(s.GetLength(), 20);
    EXPECT_EQ(s.Write(eight, 2), 2);
    EXPECT_EQ(s.GetLength(), 22);
    // Byte 12 lies in the gap between the eight bytes written and the seek target of 20.
    EXPECT_EQ(Bytes(s)[12], 0);
    // Stepping back further than the position stops at 0 instead of going negative.
    s.SkipBack(1000);
    EXPECT_EQ(s.Tell(), 0);
}

// Written a few bytes at a time, the stream's own storage moves a logarithmic number of times (it
// moved every 4 KiB, copying the whole body each time), and its handle ends at the stream's length.
TEST(Stream, MemoryStreamGrowsGeometrically) {
    CTesselMemoryStream s;
    const uint8_t piece[16] = {7};
    const uint8_t* last = s.Data();
    int moves = 0;
    for (int i = 0; i < (1 << 20) / 16; ++i) {
        ASSERT_EQ(s.Write(piece, 16), 16);
        // A changed data pointer means that the storage was reallocated and its content copied.
        if (s.Data() != last) ++moves;
        last = s.Data();
    }
    // Doubling from 4 KiB reaches 1 MiB in eight moves, while a fixed 4 KiB step would need about
    // 256, so twelve leaves room for a smaller start but not for linear growth.
    EXPECT_LE(moves, 12);
    EXPECT_EQ(s.GetLength(), 1 << 20);
    EXPECT_EQ(Bytes(s)[(1 << 20) - 16], 7);
    EXPECT_EQ(s.GetHandle()->GetSize(), 1u << 20);
    // Shrunk and grown again, the bytes past the old end read as zeros.
    ASSERT_TRUE(s.SetLength(8));
    ASSERT_TRUE(s.Seek(64));
    // Offset 16 held a 7, the first byte of the second piece, so a zero here shows that the old
    // content was cleared and not uncovered again.
    EXPECT_EQ(Bytes(s)[16], 0);
}

TEST(Stream, ShortReadSetsStickyErrorUntilRewind) {
    CTesselMemoryStream s;
    TsWriteU16(s, 7);
    s.Seek(0);
    EXPECT_EQ(TsReadU32(s), 0u);  // only 2 bytes there
    EXPECT_EQ(s.error, kTesselErrIO);
    s.SetError(kTesselErrTag);
    EXPECT_EQ(s.error, kTesselErrIO);  // the first error stays
    // Rewinding clears the error, which makes the stream usable again after a failed read.
    s.Rewind();
    EXPECT_EQ(s.error, 0);
}

TEST(Stream, FileStreamWithoutFileReportsError4) {
    CTesselFileStream s(nullptr, false, kTesselFileRead);
    EXPECT_EQ(s.error, kTesselErrIO);
    EXPECT_EQ(s.Tell(), -1);
    // A path that cannot be opened gives a different code from a null file, so callers can tell
    // the two cases apart.
    CTesselFileStream missing(new CTesselPCFile("/nonexistent/dir/file.bin"), true, kTesselFileRead);
    EXPECT_EQ(missing.error, kTesselErrTag);
}

TEST(Stream, FileStreamRoundTripAndRefCount) {
    // mkstemp replaces the six X characters in place, so the name has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/calder_model_streamXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        auto* s = new CTesselFileStream(new CTesselPCFile(name), true, kTesselFileCreate);
        ASSERT_EQ(s->error, 0);
        {
            // The writer's destructor patches the chunk length, so this scope must close while the
            // stream still exists.
            CTesselTagWriter w(*s, "TEST");
            TsWriteU32(*s, 0xDEADBEEF);
        }
        // A new stream starts with a count of zero; without this AddRef the Release below would
        // have no reference to drop. The writing stream must be gone before the same path is
        // opened for reading.
        s->AddRef();
        s->Release();  // count was 1: deleted
    }
    CTesselFileStream r(new CTesselPCFile(name), true, kTesselFileRead);
    // Four bytes each for the tag, the length and the value make 12.
    ASSERT_EQ(r.GetLength(), 12);
    {
        CTesselTagReader reader(r, "TEST");
        ASSERT_TRUE(reader.ok);
        EXPECT_EQ(TsReadU32(r), 0xDEADBEEFu);
    }
    r.Delete();
}

// Scattered reads at a position, through preadv and through the generic ReadAt loop: each piece
// gets the file's next bytes, a read past the end comes short, more pieces than one call takes
// are read in further calls.
TEST(Stream, PiecesReadAtAPositionFillEachPieceInTurn) {
    char name[] = "/tmp/calder_model_piecesXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> content(300);
    // The step of 7 is odd, so the pattern repeats only after 256 bytes and a piece filled from a
    // nearby wrong offset shows up.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    CTesselPCFile file(name);
    ASSERT_TRUE(file.Open(kTesselFileRead));
    struct Case {
        int64_t position;
        std::vector<int64_t> sizes;
        // The bytes available from the position on, at most the sum of the sizes: pieces of 20, 20
        // and 20 at 250 in a file of 300 give 50.
        int64_t expected;
    };
    const std::vector<Case> cases = {
        {0, {16, 16, 16}, 48},
        {100, {1, 0, 50, 9}, 60},        // an empty piece in between
        {250, {20, 20, 20}, 50},         // the end of the file in the third piece
        {290, {20, 20}, 10},             // ... in the first: the second stays untouched
        {300, {8}, 0},                   // at the end
        {3, std::vector<int64_t>(70, 2), 140},  // past the 64 pieces of one call
    };
    for (const Case& c : cases) {
        for (const bool generic : {false, true}) {
            SCOPED_TRACE("position " + std::to_string(c.position) + (generic ? " (generic)" : ""));
            std::vector<std::vector<uint8_t>> storage;
            std::vector<TesselReadPiece> pieces;
            // Each block is one byte longer than its piece; the extra 0xEE is a guard that reveals
            // a write past the piece's end.
            for (const int64_t size : c.sizes) storage.emplace_back(static_cast<size_t>(size) + 1, 0xEE);
            for (auto& block : storage) pieces.push_back({block.data(), static_cast<int64_t>(block.size()) - 1});
            // The qualified call bypasses the override and runs the base class's loop, so both
            // implementations are held to the same results.
            const int64_t got = generic ? file.CTesselFile::ReadPiecesAt(pieces.data(), static_cast<int>(pieces.size()), c.position)
                                        : file.ReadPiecesAt(pieces.data(), static_cast<int>(pieces.size()), c.position);
            EXPECT_EQ(got, c.expected);
            int64_t at = c.position;
            for (const auto& block : storage) {
                for (size_t i = 0; i + 1 < block.size(); ++i, ++at) {
                    // Bytes beyond the expected count must keep their fill value. At position 290
                    // the first piece gets ten file bytes, and its other ten and the whole second
                    // piece stay 0xEE.
                    const int expected = at < c.position + c.expected ? content[static_cast<size_t>(at)] : 0xEE;
                    ASSERT_EQ(block[i], expected) << "file byte " << at;
                }
                EXPECT_EQ(block.back(), 0xEE) << "written past a piece";
            }
        }
    }
    uint8_t byte = 0;
    // The second piece has a size but no buffer. Passing both pieces fails the whole call; passing
    // a count of 1 leaves only the valid piece, so the later failures come from the position and
    // the closed file.
    const TesselReadPiece missing[] = {{&byte, 1}, {nullptr, 4}};
    EXPECT_EQ(file.ReadPiecesAt(missing, 2, 0), -1);
    EXPECT_EQ(file.ReadPiecesAt(missing, 1, -5), -1);
    file.Close();
    EXPECT_EQ(file.ReadPiecesAt(missing, 1, 0), -1);  // not open
    unlink(name);
}

TEST(Stream, WriteElementsLeavesCallerBufferUnchanged) {
    CTesselMemoryStream s;
    uint16_t data[2] = {0x0102, 0x0304};
    // The 4 is a byte total, covering two elements of two bytes. Swapping for the stream's order
    // must not happen in the caller's array, which the next check would notice.
    TsWriteElements(2, s, data, 4);
    EXPECT_EQ(data[0], 0x0102);
    EXPECT_EQ(Bytes(s), (std::vector<uint8_t>{1, 2, 3, 4}));
    s.Seek(0);
    uint16_t back[2] = {};
    TsReadElements(back, s, 2, 4);
    EXPECT_EQ(back[1], 0x0304);
}

TEST(Chunk, WriterPatchesLengthsInBothOrders) {
    for (int order : {0, 1}) {
        CTesselMemoryStream s;
        s.byteOrder = order;
        {
            CTesselTagWriter outer(s, "LIST", "OUTR");
            { CTesselTagWriter empty(s, "NONE"); }
            {
                CTesselTagWriter ten(s, "TEN ");
                uint8_t body[10] = {};
                TsWriteRaw(s, body, 10);
            }
        }
        const auto b = Bytes(s);
        // Tag, length and sub-tag take 12 bytes, the empty chunk 8 and the last one 8 + 10. The
        // outer length is 38 - 8 = 30, so it counts the sub-tag but not its own header.
        ASSERT_EQ(b.size(), 4u + 4 + 4 + 8 + 18);
        const std::vector<uint8_t> outerLen = order == 0 ? std::vector<uint8_t>{0, 0, 0, 30} : std::vector<uint8_t>{30, 0, 0, 0};
        const std::vector<uint8_t> tenLen = order == 0 ? std::vector<uint8_t>{0, 0, 0, 10} : std::vector<uint8_t>{10, 0, 0, 0};
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 4, b.begin() + 8), outerLen);
        // The empty chunk's tag starts at 12, which puts its length at 16; the next chunk starts
        // at 20 and has its length at 24.
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.begin() + 20), (std::vector<uint8_t>{0, 0, 0, 0}));
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 24, b.begin() + 28), tenLen);
        // After patching a length the writer returns to the end, otherwise the next write would
        // overwrite the chunk.
        EXPECT_EQ(s.Tell(), static_cast<int64_t>(b.size()));
    }
}

TEST(Chunk, ReaderEndsAtChunkEndOrRewindsOnMismatch) {
    CTesselMemoryStream s;
    {
        CTesselTagWriter w(s, "INFO");
        for (int i = 0; i < 5; ++i) TsWriteU32(s, i);
    }
    TsWriteU32(s, 0x11223344);
    s.Seek(0);
    {
        CTesselTagReader r(s, "MARK");
        EXPECT_FALSE(r.ok);
    }
    // The position is back at the tag, so another reader can try the same chunk, but the error
    // stays set until the rewind below.
    EXPECT_EQ(s.Tell(), 0);
    EXPECT_EQ(s.error, kTesselErrTag);
    s.Rewind();
    {
        CTesselTagReader r(s, "INFO");
        ASSERT_TRUE(r.ok);
        TsReadU32(s);  // reads 4 of 20 bytes
    }
    // The reader's destructor skips the 16 unread bytes: 8 of header plus 20 of body is 28, where
    // the marker value starts.
    EXPECT_EQ(s.Tell(), 28);
    EXPECT_EQ(TsReadU32(s), 0x11223344u);
    // Sub-tag mismatch rewinds to the tag.
    CTesselMemoryStream t;
    { CTesselTagWriter w(t, "LIST", "AAAA"); }
    t.Seek(0);
    {
        CTesselTagReader r(t, "LIST", "BBBB");
        EXPECT_FALSE(r.ok);
    }
    EXPECT_EQ(t.Tell(), 0);
    EXPECT_EQ(t.error, kTesselErrTag);
}

TEST(Chunk, LengthPastParentOrStreamIsRefused) {
    // A crafted length of 0xFFFFFFF8 and a child that runs past its parent.
    CTesselMemoryStream s;
    TsWriteRaw(s, "LIST", 4);
    TsWriteU32(s, 12);
    TsWriteRaw(s, "QTW ", 4);
    // Adding the 8 header bytes to this length in 32 bits wraps to 0, so a check on a 32-bit sum
    // would let it through.
    TsWriteU32(s, 0xFFFFFFF8);
    TsWriteU32(s, 0);
    s.Seek(0);
    {
        CTesselTagReader outer(s, "LIST");
        ASSERT_TRUE(outer.ok);
        // Declared after the outer reader, this one is destroyed first; the outer reader then
        // still moves to its own end, 8 + 12 = 20.
        CTesselTagReader inner(s, "QTW ");
        EXPECT_FALSE(inner.ok);
        EXPECT_EQ(s.error, kTesselErrIO);
    }
    EXPECT_EQ(s.Tell(), 20);
    TesselChunkHeader h;
    s.Rewind();
    // The child's header starts at 8 and its parent ends at 20, so the header read itself refuses
    // the length, without a reader object.
    EXPECT_FALSE(TsReadChunkHeader(s, 8, 20, &h));
    EXPECT_EQ(s.error, kTesselErrIO);
}

// ---------------------------------------------------------------------------------------------

struct Probe : CTesselObject {
    explicit Probe(int* deaths) : deaths(deaths) {}
    ~Probe() override { ++*deaths; }
    int* deaths;
};

TEST(List, InsertSetAndFreeSlots) {
    // Declared before the lists, the counter outlives them, so a probe deleted late still has a
    // valid counter to increase.
    int deaths = 0;
    CTesselList list;
    auto* x = new Probe(&deaths);
    // Inserting at 5 into an empty list pads slots 0 to 4 with nulls, hence a count of 6 with one
    // slot used.
    list.InsertAt(x, 5);
    EXPECT_EQ(list.Count(), 6);
    EXPECT_EQ(list.IndexOf(x), 5);
    EXPECT_EQ(list.CountUsed(), 1);
    EXPECT_EQ(list.FindFreeSlot(0), 0);
    EXPECT_EQ(list.FindUsedSlot(0), 5);
    // Null slots exist here, yet looking for null reports "not found" and not the first empty
    // slot.
    EXPECT_EQ(list.IndexOf(nullptr), -1);
    EXPECT_EQ(list.GetAt(6), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);

    // SetAt with the element already at that index keeps it alive.
    list.SetAt(5, x);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(list.GetAt(5), x);
    // SetAt replaces and deletes the old element.
    auto* y = new Probe(&deaths);
    list.SetAt(5, y);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(list.Count(), 6);
    // SetAt beyond the end pads with nulls.
    CTesselList shortList;
    shortList.InsertAt(new Probe(&deaths), 0);
    shortList.SetAt(2, new Probe(&deaths));
    EXPECT_EQ(shortList.Count(), 3);
    EXPECT_EQ(shortList.GetAt(1), nullptr);
    shortList.DeleteAll();
    // One death comes from the element replaced above and two from DeleteAll, which passes over
    // the null in slot 1.
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(shortList.Count(), 0);
}

TEST(List, FindFreeSlotAndMergeFillHolesFirst) {
    int deaths = 0;
    CTesselList list;
    for (int i = 0; i < 6; ++i) list.InsertAt(i == 3 ? nullptr : new Probe(&deaths), i);
    EXPECT_EQ(list.FindFreeSlot(0), 3);
    // From 4 on no hole is left, so the answer is the count, 6, where an insert would append. A
    // start beyond the end, as in the next check, is returned unchanged.
    EXPECT_EQ(list.FindFreeSlot(4), 6);
    EXPECT_EQ(list.FindFreeSlot(9), 9);
    CTesselList source;
    auto* a = new Probe(&deaths);
    auto* b = new Probe(&deaths);
    source.InsertAt(a, 0);
    source.InsertAt(nullptr, 1);
    source.InsertAt(b, 2);
    // The first element fills the hole at 3, the source's null is dropped and the second element
    // goes to the end at 6. The source is emptied without deleting anything, as its elements now
    // belong to the target.
    list.MergeFrom(source, 0);
    EXPECT_EQ(source.Count(), 0);
    EXPECT_EQ(list.IndexOf(a), 3);
    EXPECT_EQ(list.IndexOf(b), 6);
    EXPECT_EQ(deaths, 0);
}

TEST(List, SampleNumbersStartAtOne) {
    if (!gTesselPlatform) gTesselPlatform = new CTesselPCPlatform(kTesselPlatformBlockSize);
    CTesselSampleList samples;
    EXPECT_EQ(samples.FirstFreeIndex(), 1);
    samples.InsertAt(new CTesselSample(), 1);
    EXPECT_EQ(samples.FirstFreeIndex(), 2);  // slot 0 is null and still never handed out
    CTesselList plain;
    plain.InsertAt(nullptr, 0);
    EXPECT_EQ(plain.FirstFreeIndex(), 0);
}

TEST(List, ShareDetachAndTake) {
    int deaths = 0;
    CTesselList a, b;
    a.InsertAt(new Probe(&deaths), 0);
    a.InsertAt(nullptr, 1);
    a.ShareInto(b);
    EXPECT_EQ(b.Count(), 2);
    EXPECT_EQ(b.GetAt(0), a.GetAt(0));
    // Both lists point to the same probe after sharing, so one must let go of it without deleting,
    // or it would be deleted twice.
    b.DetachAt(0);
    CTesselList c;
    c.TakeAll(a);
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(deaths, 0);
}

// ---------------------------------------------------------------------------------------------

TEST(Value, ScalingTable) {
    EXPECT_FLOAT_EQ(TsCc7ToUnit(0), 0.0f);
    EXPECT_FLOAT_EQ(TsCc7ToUnit(32), 0.25f);
    EXPECT_FLOAT_EQ(TsCc7ToUnit(64), 0.5f);
    // Neither plain division fits all four points: 127 / 128 stops short of 1.0, and 64 / 127
    // misses 0.5. The upper half is therefore stretched over 63 steps.
    EXPECT_FLOAT_EQ(TsCc7ToUnit(127), 1.0f);
    EXPECT_FLOAT_EQ(TsBipolarToUnit(-64), 0.0f);
    EXPECT_FLOAT_EQ(TsBipolarToUnit(0), 0.5f);
    EXPECT_FLOAT_EQ(TsBipolarToUnit(63), 1.0f);
    EXPECT_EQ(TsUnitToBipolar(0.0f), -64);
    EXPECT_EQ(TsUnitToBipolar(0.5f), 0);
    EXPECT_EQ(TsUnitToBipolar(1.0f), 63);
    for (int x = -64; x <= 63; ++x) EXPECT_EQ(TsUnitToBipolar(TsBipolarToUnit(x)), x) << x;
    // Halves round away from zero: 12.5 becomes 13 and -12.5 becomes -13. 0.125 is exact in
    // binary, so this is a true tie.
    EXPECT_EQ(TsRoundToHundredths(0.125), 13);
    EXPECT_EQ(TsRoundToHundredths(-0.125), -13);
    EXPECT_EQ(TsRoundToHundredths(0.0), 0);
    EXPECT_EQ(TsRoundToHundredths(NAN), 0);
    // The three entries sit at 0, 0.5 and 1. For 0.75 the index is 1.5, halfway between 10 and 40,
    // which gives 25.
    const double table[3] = {0, 10, 40};
    EXPECT_DOUBLE_EQ(TsTableValue(3, table, 0.25), 5);
    EXPECT_DOUBLE_EQ(TsTableValue(3, table, 0.75), 25);
    EXPECT_DOUBLE_EQ(TsTableValue(3, table, 1.5), 40);
    EXPECT_DOUBLE_EQ(TsTableValue(3, table, -1), 0);
    EXPECT_DOUBLE_EQ(TsTableValue(3, table, -0.25), -5);  // extrapolates between -1 and 0
    EXPECT_DOUBLE_EQ(TsTableUnit(3, table, 25), 0.75);
    EXPECT_DOUBLE_EQ(TsTableUnit(3, table, 40), 1.0);
}

TEST(Value, KindsAndOperators) {
    const TesselValue f = TesselValue::Float(2.5f) - TesselValue::Long(1);
    EXPECT_EQ(f.kind, kTesselValueFloat);
    EXPECT_FLOAT_EQ(f.AsFloat(), 1.5f);
    // The left operand fixes the kind, and the right one is converted before subtracting: 2.9
    // becomes 2 and 7 - 2 is 5. Truncating the difference of 4.1 would give 4.
    const TesselValue l = TesselValue::Long(7) - TesselValue::Float(2.9f);
    EXPECT_EQ(l.kind, kTesselValueLong);
    EXPECT_EQ(l.AsLong(), 5);
    EXPECT_FALSE(TesselValue::Long(1) == TesselValue::Float(1.0f));
    EXPECT_FALSE(TesselValue::Float(NAN) == TesselValue::Float(NAN));
    EXPECT_TRUE(TesselValue::Float(NAN).AsBool());
    EXPECT_EQ(TesselValue::Float(-3.7f).AsLong(), -3);
    // Values beyond the integer range saturate; a plain C++ cast would be undefined here.
    EXPECT_EQ(TesselValue::Float(1e20f).AsLong(), INT32_MAX);
    EXPECT_TRUE(TesselValue::Long(-2) < TesselValue::Long(1));
    EXPECT_EQ((!TesselValue::Double(0.0)).AsDouble(), 1.0);
    TesselValue unknown;
    unknown.kind = 7;
    EXPECT_EQ(unknown.ToString(), u"<unknown>");
    EXPECT_EQ((!unknown).kind, 0);
    EXPECT_EQ(TesselValue::Long(-42).ToString(), u"-42");
    EXPECT_EQ(TesselValue::Float(0.5f).ToString(), u"0.5");
}

}  // namespace

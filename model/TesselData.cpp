/*
 * Reads, catalogues and saves banks: FORM files of tagged chunks whose samples lie inline, in pool
 * files beside the bank, or in content set files. ReadFrom runs ReadChunks, which hands the
 * top-level chunks to their loaders, then fetches queued and linked samples and binds the zones to
 * them. Write reserves room for the table of contents and fills it through tocCursor as objects
 * are finished. A bank save runs Write on a temporary file, and poolWrites_ lets its pool files be
 * kept or undone. Failures travel in the stream's error, the first reason in errorText.
 */
#include "model/TesselData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <cstring>
#include <memory>

#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselProgressClient.h"
#include "model/TesselSampleLoader.h"
#include "model/TesselStream.h"
#include "model/TesselVoice.h"
#include "model/TesselVoiceBlocks.h"

namespace {

// The position in this table is the kind: opaque[k] holds the chunks tagged kOpaqueTags[k]. Write
// names the kinds by number (4, 3, 1, 2, 0), so reordering the table would change the order of the
// chunks in a legacy file.
const TesselTag kOpaqueTags[CTesselData::kOpaqueKinds] = {"K8s1", "RFp0", "RPIW", "RFs0", "K8Ma"};
// 12 + 8 + 78 = 98: an entry is a tag, a size and a position of 4 bytes, a 2-byte index and 32
// name characters of 2 bytes. WritePoolFile relies on this agreeing with kTesselTocEntryBytes.
constexpr int64_t kPoolSampleOffset = 98;  // the K9S1 chunk of a pool file: FORM(12) + TOC2 header(8) + entry
// Also a marker: FindSilentZones recognises a placeholder sample by comparing its name with this
// text, so both uses must share the constant.
const char16_t kMissingName[] = u"<missing>";

// An all-zero content id marks a sample of the bank's own pool; another id names the content set
// that holds the sample. Reading and saving both branch on this test.
bool IsAllZero(const uint8_t* id) {
    for (int i = 0; i < 16; ++i)
        if (id[i]) return false;
    return true;
}

// Accepts the bytes 0x20 to 0x7F, both ends included. ReadTopChunk uses the answer to decide
// whether the walk may go past a chunk.
bool IsPrintableTag(const TesselTag& tag) {
    for (char c : tag.c) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7F) return false;
    }
    return true;
}

// A chunk of a bank as its reasons name it: "its K9P1 chunk (index 3) at byte 878".
std::string ChunkText(const TesselTag& tag, int index, int64_t offset) {
    // The tag has no terminating null, so its length of 4 must be passed. A negative index (a
    // chunk kind without one) is left out of the text.
    return (IsPrintableTag(tag) ? "its " + std::string(tag.c, 4) + " chunk" : std::string("a chunk")) +
           (index >= 0 ? " (index " + std::to_string(index) + ")" : std::string()) + " at byte " + std::to_string(offset);
}

int OpaqueKindOf(TesselTag tag) {
    for (int k = 0; k < CTesselData::kOpaqueKinds; ++k)
        if (kOpaqueTags[k] == tag) return k;
    return -1;
}

// One chunk header of the bank's top level.
struct TopChunk {
    TesselTag tag;
    // Counts the body alone, without the 8 bytes of tag and length.
    uint32_t length = 0;
    int64_t next = 0;  // -1 after an unprintable tag
};

// The bank's framing: "FORM", length, form type. False when the stream is not a bank.
bool ReadForm(CTesselStream& s, uint32_t* formLength, TesselTag* formType) {
    // The tag lies at byte 0, the length at 4 and the form type at 8, so success leaves the stream
    // at 12, where the first chunk starts. The outputs may be filled even when the result is
    // false.
    s.Seek(0);
    TesselTag form;
    if (!TsReadTag(s, &form)) return false;
    *formLength = TsReadU32(s);
    if (!TsReadTag(s, formType) || s.error != kTesselOk) return false;
    return form == TesselTag("FORM") && (*formType == kTesselFormNative || *formType == kTesselFormLegacy);
}

// Reads the header at offset. The next offset is computed in 64 bits, so it always lies beyond
// this chunk: a crafted length cannot make the walk visit the same offset again.
bool ReadTopChunk(CTesselStream& s, int64_t offset, TopChunk* c) {
    if (!s.Seek(offset)) return false;
    if (!TsReadTag(s, &c->tag)) return false;
    c->length = TsReadU32(s);
    // An error already standing on the stream makes this fail too, which is why ReadChunks clears
    // a partial error before it goes on to the next chunk. On success the stream stands at the
    // body, 8 bytes past offset.
    if (s.error != kTesselOk) return false;
    // A chunk at 12 with a length of 78 gives 12 + 8 + 78 = 98. After an unprintable tag the
    // length is not relied on: -1 ends the walk once this chunk has been handled.
    c->next = IsPrintableTag(c->tag) ? offset + 8 + static_cast<int64_t>(c->length) : -1;
    return true;
}

// The chunk at offset when it lies wholly inside the file. False for a chunk that runs past the
// end of the file (a truncated bank): it is not read, and neither is anything after it.
bool ReadWholeChunk(CTesselStream& s, int64_t offset, int64_t fileLength, TopChunk* c) {
    // The first test keeps the header read inside the file, the last the body. In a file of 100
    // bytes, a chunk at 12 with length 90 would end at 110 and is refused.
    return offset + 8 <= fileLength && ReadTopChunk(s, offset, c) &&
           offset + 8 + static_cast<int64_t>(c->length) <= fileLength;
}

// The bank's framing: the form (2 when the stream holds no bank), then its length against the
// file's and its table of contents (the first chunk) inside it (4, damaged, with the reason).
int CheckBankFraming(CTesselStream& s, uint32_t* formLength, TesselTag* type, int64_t* fileLength,
                     std::string* errorText) {
    // The form length counts the 4 bytes of the form type but not the 8 before it. With a length
    // of 100 the form ends at byte 108: a file of 108 bytes or more passes the length test below,
    // one of 107 is damaged.
    if (!ReadForm(s, formLength, type)) return kTesselErrNotBank;
    *fileLength = s.GetLength();
    // The form's length is written last: a bank whose form does not match the file (cut short,
    // or a save stopped before the length was written) is damaged, not an empty bank.
    if (*formLength < 4 || 8 + static_cast<int64_t>(*formLength) > *fileLength) {
        *errorText = "damaged bank: its form length (" + std::to_string(*formLength) +
                     " bytes) does not match the file (" + std::to_string(*fileLength) + " bytes)";
        return kTesselErrIO;
    }
    TopChunk first;
    // 20 bytes are the form header (12) and one chunk header (8). With a form length of 100 the
    // form ends at 108, so a table of 78 bytes, ending at 98, passes, while one of 200, ending at
    // 220, does not.
    if (*fileLength >= 20 && ReadTopChunk(s, 12, &first) &&
        (first.tag == TesselTag("TOC1") || first.tag == TesselTag("TOC2")) &&
        20 + static_cast<int64_t>(first.length) > 8 + static_cast<int64_t>(*formLength)) {
        *errorText = "damaged bank: its form (" + std::to_string(*formLength) +
                     " bytes) is too small for its table of contents";
        return kTesselErrIO;
    }
    return kTesselOk;
}

// Walks a pool file and calls readSample for each sample chunk in it, the stream limited to the
// chunk and past its index. readSample returns 0 or the result that ends the walk. The result: 0,
// 7 for a damaged pool file (its sample is lost, never the whole bank), or readSample's.
template <typename F>
int WalkPoolFile(CTesselStream& pool, F readSample) {
    pool.Rewind();
    // Set before the first number is read, since ReadForm decodes the form length in the stream's
    // byte order.
    pool.byteOrder = kTesselBigEndian;
    uint32_t formLength = 0;
    TesselTag type;
    if (!ReadForm(pool, &formLength, &type) || !(type == kTesselFormNative)) return kTesselErrPartial;
    const int64_t fileLength = pool.GetLength();
    if (formLength < 4 || 8 + static_cast<int64_t>(formLength) > fileLength) return kTesselErrPartial;
    // The form ends at formLength + 8, so a chunk starting at formLength or later has no room for
    // a body. With a length of 200 the form ends at 208, and a header at 200 would fill the last 8
    // bytes.
    for (int64_t offset = 12; offset >= 0 && offset < formLength && offset + 8 <= fileLength;) {
        TopChunk c;
        if (!ReadTopChunk(pool, offset, &c)) break;
        const int64_t end = offset + 8 + static_cast<int64_t>(c.length);
        if (end > fileLength) return kTesselErrPartial;
        if (c.tag == TesselTag("K9S1")) {
            // Nested chunk readers may not go past this sample chunk. The limit is lifted at the
            // end of the block, before the next top-level header is read.
            TesselReadLimit limit(pool, end);
            // The index stored in a pool file is skipped: the slot comes from the bank chunk that
            // refers to the file.
            TsReadU16(pool);
            if (const int result = readSample(); result != kTesselOk) return result;
        }
        if (c.next < 0) break;
        offset = c.next;
    }
    // A stream error left by a broken header ends the loop without a result of its own, so it is
    // turned into a partial result here.
    return pool.error == kTesselOk ? kTesselOk : kTesselErrPartial;
}

// Walks a content set file and calls readSample(number, link) for each sample chunk that one of
// the links names, the stream limited to the chunk and past its number; afterChunk() runs after
// every chunk and returns true to stop. Errors go to the content stream's error.
template <typename F, typename G>
void WalkContentSetFile(CTesselStream& content, const CTesselSampleLinkList& links, F readSample, G afterChunk) {
    content.Rewind();
    content.byteOrder = kTesselBigEndian;
    uint32_t formLength = 0;
    TesselTag type;
    if (!ReadForm(content, &formLength, &type) || !(type == kTesselFormNative)) {
        // Whatever error the failed read left is cleared first, so that the caller sees the
        // not-a-bank result and not the earlier error.
        content.error = kTesselOk;
        content.SetError(kTesselErrNotBank);
        return;
    }
    const int64_t fileLength = content.GetLength();
    for (int64_t offset = 12; offset >= 0 && offset < formLength && offset + 8 <= fileLength;) {
        TopChunk c;
        if (!ReadTopChunk(content, offset, &c)) break;
        const int64_t end = offset + 8 + static_cast<int64_t>(c.length);
        if (end > fileLength) {
            content.SetError(kTesselErrPartial);
            break;
        }
        if (c.tag == TesselTag("K9S1")) {
            TesselReadLimit limit(content, end);
            const int number = TsReadU16(content);
            // The sample's number in the content set file is the position in links. A number past
            // the list, or one whose slot is null, was not asked for by the bank and its body is
            // not read.
            if (const CTesselSampleLink* link = number < links.Count() ? links.At(number) : nullptr)
                readSample(number, *link);
        }
        if (content.error != kTesselOk && content.error != kTesselErrPartial) break;
        // Runs after chunks of other kinds too, so a loading caller can report progress and cancel
        // between two chunks.
        if (afterChunk()) break;
        if (c.next < 0) break;
        offset = c.next;
    }
}

void WriteName(CTesselStream& s, const char16_t* name) {
    // Zero-filled, so a short or null name is padded and the entry keeps its size. A name of 32
    // characters fills the field and has no terminator.
    char16_t field[kTesselNameChars] = {};
    if (name)
        for (int i = 0; i < kTesselNameChars && name[i]; ++i) field[i] = name[i];
    TsWriteWideField(s, field, kTesselNameChars);
}

void WriteLegacyName(CTesselStream& s, const char16_t* name) {
    // One byte per character in a fixed, zero-filled field. Characters from 0x80 up have no place
    // in it and become a question mark, so a four-letter name ending in an accented e keeps three
    // letters and ends in "?".
    char field[kTesselLegacyNameChars] = {};
    if (name)
        for (int i = 0; i < kTesselLegacyNameChars && name[i]; ++i)
            field[i] = name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
    TsWriteRaw(s, field, kTesselLegacyNameChars);
}

// Calls f with a reference to each zone that is not null, in preset, voice and zone order. The
// callers change the zones through it, binding them to samples for example.
template <typename F>
void ForEachZone(const CTesselPresetList& presets, F f) {
    // A preset without voices or a voice without zones is passed over; the others are still seen.
    for (int p = 0; p < presets.Count(); ++p) {
        CTesselPreset* preset = presets.At(p);
        if (!preset || !preset->voices) continue;
        for (int v = 0; v < preset->voices->Count(); ++v) {
            CTesselVoice* voice = preset->voices->At(v);
            if (!voice || !voice->zones) continue;
            for (int z = 0; z < voice->zones->Count(); ++z)
                if (CTesselSampleZone* zone = voice->zones->At(z)) f(*zone);
        }
    }
}

}  // namespace

struct CTesselData::ReadContext {
    // The load's own copy, because Selected takes entries out and LoadPresetChunk adds new ones
    // while the bank is read.
    std::unique_ptr<CTesselTocEntryList> selection;  // null: the whole bank
    int loadMode = 0;
    CTsSampleStreamManager* streamManager = nullptr;
    // Signed and 64 bits wide so that it can fall below zero, which is how ReadChunks notices that
    // the samples have outgrown it.
    int64_t budget = 0;
    int64_t fileLength = 0;
    // Collected during the walk and read after it by LoadLinkedSamples, so that a content set file
    // is opened once for its list of samples.
    CTsSampleLinkStreamList links;
    // Reads the data of the pool files' samples in batches (a bank read whole); null otherwise.
    std::unique_ptr<CTsSampleDataLoader> loader;
};

// ---------------------------------------------------------------------------------------------

CTesselData::CTesselData() : CTesselData(true) {}

// ReadFrom passes false: a null currentMultiSetup tells ReadChunks that no current multisetup has
// been read yet. After the read, ReadFrom makes an empty one when the file had none.
CTesselData::CTesselData(bool withCurrent) {
    presets = new CTesselPresetList();
    samples = new CTesselSampleList();
    multisetups = new CTesselMultiSetupList();
    parkedSamples = new CTesselSampleList();
    presetToc = new CTesselTocEntryList();
    sampleToc = new CTesselTocEntryList();
    multiSetupToc = new CTesselTocEntryList();
    for (auto& list : opaque) list = new CTesselChunkList();
    if (withCurrent) currentMultiSetup = new CTesselMultiSetup();
}

CTesselData::~CTesselData() {
    delete presets;
    delete samples;
    delete parkedSamples;
    delete presetToc;
    delete sampleToc;
    delete multiSetupToc;
    for (auto* list : opaque) delete list;
    delete multisetups;
    delete currentMultiSetup;
}

// ---------------------------------------------------------------------------------------------
// Reading

CTesselData* CTesselData::ReadFrom(const CTesselTocEntryList* selection, CTesselStream& stream, int loadMode,
                                   CTsSampleStreamManager* streamManager, TesselProgressClient* progress,
                                   uint32_t budget) {
    // The caller gets a bank to own even when reading failed. What went wrong stands in the bank's
    // error and errorText or in the stream's error, so the result must be looked up there.
    auto* bank = new CTesselData(false);
    ReadContext context;
    if (selection) context.selection = std::make_unique<CTesselTocEntryList>(*selection);
    context.loadMode = loadMode;
    context.streamManager = streamManager;
    context.budget = static_cast<int64_t>(budget);
    // Batch loading is used when samples are read into memory and the platform is the PC one. A
    // null gTesselPlatform makes the cast give null, so no loader is made and GetFreeMemory is not
    // called.
    if (loadMode == kTesselLoadMemory && dynamic_cast<CTesselPCPlatform*>(gTesselPlatform) != nullptr)
        context.loader = std::make_unique<CTsSampleDataLoader>(gTesselPlatform->GetFreeMemory());
    bank->progress = progress;
    // A selection needs the tables before the walk: LoadPresetChunk copies entries from them when
    // it adds samples and linked presets, and a bank without a table of contents would leave them
    // empty.
    if (context.selection) bank->PreScanBareChunks(stream);
    if (bank->error == 0) bank->ReadChunks(stream, context);
    // From here on the bank has a current multisetup, also after a failed or a selective read.
    if (!bank->currentMultiSetup) bank->currentMultiSetup = new CTesselMultiSetup();
    return bank;
}

void CTesselData::PreScanBareChunks(CTesselStream& s) {
    s.Rewind();
    s.byteOrder = kTesselBigEndian;
    uint32_t formLength = 0;
    TesselTag type;
    if (!ReadForm(s, &formLength, &type)) {
        error = kTesselErrNotBank;
        // The stream is handed back at its start on both ways out of this method.
        s.Rewind();
        return;
    }
    const int64_t fileLength = s.GetLength();
    for (int64_t offset = 12; offset >= 0 && offset < formLength && offset + 8 <= fileLength;) {
        TopChunk c;
        if (!ReadTopChunk(s, offset, &c)) break;
        // From a table of contents on, ReadTocChunk fills the lists during the main walk. Going on
        // here would list the same objects twice.
        if (c.tag == TesselTag("TOC1") || c.tag == TesselTag("TOC2")) break;
        CTesselTocEntryList* list = c.tag == TesselTag("QMS0")   ? multiSetupToc
                                    : c.tag == TesselTag("K8P1") ? presetToc
                                    : c.tag == TesselTag("K7S1") ? sampleToc
                                                                 : nullptr;
        // Two bytes are the least that can hold the index; a shorter chunk is not listed.
        if (list && c.length >= 2) {
            const int16_t index = TsReadI16(s);
            // 16 characters and a terminating null that the read cannot overwrite.
            char text[17] = {};
            TsReadRaw(s, text, 16);
            // The size leaves out the 2 index bytes, as the sizes Write puts in its table do. The
            // position is the body's, counted from the end of the 12-byte form header: a chunk at
            // 12 has its body at 20 and is listed with 8.
            list->AppendLegacyEntry(c.tag, c.length - 2, static_cast<uint32_t>(offset + 8 - 12), index, text);
        }
        if (s.error != kTesselOk && s.error != kTesselErrPartial) break;
        // After an unprintable tag this is -1, which the loop condition takes as the end.
        offset = c.next;
    }
    s.Rewind();
}

void CTesselData::ScanToc(CTesselStream& s, CTesselTocEntryList& list) {
    // Stays false until the form has been read, so a caller can tell a bank with no entries from a
    // file that is no bank.
    list.isBank = false;
    s.Rewind();
    s.byteOrder = kTesselBigEndian;
    uint32_t formLength = 0;
    TesselTag type;
    if (!ReadForm(s, &formLength, &type)) {
        s.SetError(kTesselErrNotBank);
        return;
    }
    list.isBank = true;
    const int64_t fileLength = s.GetLength();
    for (int64_t offset = 12; offset >= 0 && offset < formLength && offset + 8 <= fileLength;) {
        TopChunk c;
        if (!ReadTopChunk(s, offset, &c)) break;
        const bool native = c.tag == TesselTag("TOC2");
        if (native || c.tag == TesselTag("TOC1")) {
            const int size = native ? kTesselTocEntryBytes : kTesselLegacyTocEntryBytes;
            // The entry count is held to what the file can contain as well as to the chunk's
            // length: a length that claims 1000 entries with bytes left for 3 gives 3.
            const int64_t room = std::max<int64_t>(0, fileLength - (offset + 8));
            const int64_t n = std::min<int64_t>(c.length / size, room / size);
            for (int64_t i = 0; i < n && s.error == kTesselOk; ++i) {
                if (native) {
                    list.Append(static_cast<CTesselTocEntry*>(list.CreateFromStream(s)));
                } else {
                    TesselTag tag;
                    TsReadTag(s, &tag);
                    const uint32_t bodySize = TsReadU32(s), at = TsReadU32(s);
                    const int16_t index = TsReadI16(s);
                    char text[kTesselLegacyNameChars + 1] = {};
                    TsReadRaw(s, text, kTesselLegacyNameChars);
                    list.AppendLegacyEntry(tag, bodySize, at, index, text);
                }
            }
            // The table speaks for the whole bank, so the scan ends at it. The branch below serves
            // legacy banks that have no table and lists their objects from the chunk headers.
            break;
        }
        if ((c.tag == TesselTag("K8P1") || c.tag == TesselTag("QMS0") || c.tag == TesselTag("K7S1")) && c.length >= 2) {
            const int16_t index = TsReadI16(s);
            char text[17] = {};
            TsReadRaw(s, text, 16);
            list.AppendLegacyEntry(c.tag, c.length - 2, static_cast<uint32_t>(offset + 8 - 12), index, text);
        }
        if (s.error != kTesselOk && s.error != kTesselErrPartial) break;
        offset = c.next;
    }
}

void CTesselData::ReadTocChunk(CTesselStream& s, TesselTag tag, uint32_t length, int64_t end) {
    const bool native = tag == TesselTag("TOC2");
    const int size = native ? kTesselTocEntryBytes : kTesselLegacyTocEntryBytes;
    const int64_t here = s.Tell();
    // Whole entries that fit both the declared length and the chunk's end are read: with 78-byte
    // entries a length of 200 gives 2, and the remaining 44 bytes are passed over.
    const int64_t n = std::min<int64_t>(length / size, std::max<int64_t>(0, end - here) / size);
    for (int64_t i = 0; i < n && s.error == kTesselOk; ++i) {
        if (native) {
            // presetToc serves as the factory here and does not decide where the entry goes. The
            // entry is sorted by its tag below and belongs to this method until it is appended.
            auto* e = static_cast<CTesselTocEntry*>(presetToc->CreateFromStream(s));
            CTesselTocEntryList* list = e->tag == TesselTag("K9P1") ? presetToc
                                        : TsIsSampleTag(e->tag) && !(e->tag == TesselTag("K7S1")) ? sampleToc
                                        : e->tag == TesselTag("QMS1") ? multiSetupToc
                                                                      : nullptr;
            if (list) list->Append(e);
            else delete e;
            continue;
        }
        TesselTag entryTag;
        TsReadTag(s, &entryTag);
        const uint32_t bodySize = TsReadU32(s), at = TsReadU32(s);
        const int16_t index = TsReadI16(s);
        char text[kTesselLegacyNameChars + 1] = {};
        TsReadRaw(s, text, kTesselLegacyNameChars);
        // A truncated entry is dropped here, before its half-read fields can reach a list.
        if (s.error != kTesselOk) break;
        // Entries of the opaque kinds do not go into a table: their name is recorded at their
        // index in the list of that kind. Entries with other tags are ignored.
        if (entryTag == TesselTag("K8P1")) presetToc->AppendLegacyEntry(entryTag, bodySize, at, index, text);
        else if (entryTag == TesselTag("K7S1")) sampleToc->AppendLegacyEntry(entryTag, bodySize, at, index, text);
        else if (entryTag == TesselTag("QMS0")) multiSetupToc->AppendLegacyEntry(entryTag, bodySize, at, index, text);
        else if (const int kind = OpaqueKindOf(entryTag); kind >= 0)
            TsSetOpaqueRecord(*opaque[kind], index, text, kTesselLegacyNameChars);
    }
}

// Asking has an effect: a match is taken out of the selection, so the same question answers false
// the second time. A loader must therefore ask once per chunk and then load or give up.
bool CTesselData::Selected(ReadContext& context, TesselTag tag, int index) {
    if (!context.selection) return true;
    CTesselTocEntry* entry = context.selection->FindMatchingEntry(tag, index);
    if (!entry) return false;
    delete context.selection->RemoveAt(context.selection->IndexOf(entry));
    return true;
}

bool CTesselData::ReportProgress(CTesselStream& s) {
    if (!progress) return false;
    const int total = presetToc->Count() + sampleToc->Count() + multiSetupToc->Count();
    // The scale runs to 10000: with 40 table entries and 10 chunks read this is 10000 / 40 x 10 =
    // 2500. It is an estimate, as the table's own chunk counts and so do presets that a selection
    // walks again. Without entries it stays 0.
    const int32_t position = total > 0 ? static_cast<int32_t>(10000.0f / static_cast<float>(total) * static_cast<float>(chunksRead)) : 0;
    // A true answer from the client is its wish to cancel. The error goes to the stream passed in,
    // which may be a content set file and not the bank.
    if (progress->SetPosition(position)) {
        s.SetError(kTesselErrCancelled);
        return true;
    }
    return false;
}

void CTesselData::ReadChunks(CTesselStream& s, ReadContext& context) {
    s.Rewind();
    s.byteOrder = kTesselBigEndian;
    uint32_t formLength = 0;
    TesselTag type;
    if (const int framing = CheckBankFraming(s, &formLength, &type, &context.fileLength, &errorText);
        framing != kTesselOk) {
        // A file that is no bank leaves its result in the bank's error and the stream clear. A
        // damaged bank keeps its form type as well, since that much was read.
        if (framing == kTesselErrNotBank) s.error = kTesselOk;
        else formType = type;
        error = framing;
        return;
    }
    formType = type;
    s.error = kTesselOk;
    if (progress) progress->Begin(10000, true);

    // A partial load is noted here and the stream's error kept clear while the walk goes on, so
    // that a later failure is not hidden behind it.
    bool partial = false;
    // Where the walk goes back to when a selected preset brings in linked presets.
    int64_t firstPreset = -1;
    for (int64_t offset = 12; formLength > 12 && offset >= 0 && offset < formLength;) {
        if (s.error == kTesselErrCancelled) break;
        // A chunk that runs past the end of the file (a truncated bank) is not read: the load is
        // partial, and what was read stays.
        TopChunk c;
        if (!ReadWholeChunk(s, offset, context.fileLength, &c)) {
            s.error = kTesselOk;
            partial = true;
            if (errorText.empty())
                errorText = "damaged bank: the chunk at byte " + std::to_string(offset) + " runs past the end of the file";
            break;
        }
        int64_t next = c.next;
        const int64_t end = offset + 8 + static_cast<int64_t>(c.length);
        bool sampleChunk = false;
        int index = -1;
        bool loaded = false;
        {
            // The inner block ends the limit before the next header is read; otherwise that header
            // would lie outside it.
            TesselReadLimit limit(s, end);
            const TesselTag tag = c.tag;
            if (tag == TesselTag("QMS0") || tag == TesselTag("QMS1")) {
                index = TsReadU16(s);
                LoadMultiSetupChunk(s, context, tag, index);
            } else if (tag == TesselTag("TOC1") || tag == TesselTag("TOC2")) {
                ReadTocChunk(s, tag, c.length, end);
            } else if (tag == TesselTag("K8P1") || tag == TesselTag("K9P1")) {
                index = TsReadU16(s);
                if (firstPreset < 0) firstPreset = offset;
                // A linked preset may lie before the one that links to it: if preset 5 is selected
                // and links to preset 2, the walk has passed 2 already. Going back ends by itself,
                // because the selection grows here only when a preset has just been loaded, and a
                // filled slot is not loaded again.
                if (LoadPresetChunk(s, context, tag, c.length, index)) next = firstPreset;
            } else if (tag == TesselTag("K7S1") || tag == TesselTag("K9S1")) {
                index = TsReadU16(s);
                sampleChunk = true;
                loaded = LoadInlineSampleChunk(s, context, tag, index);
            } else if (tag == TesselTag("K9SL")) {
                index = TsReadU16(s);
                const uint32_t number = TsReadU32(s);
                sampleChunk = true;
                // A truncated chunk is not followed up: its number would be meaningless, and a
                // pool file might be opened for it.
                if (s.error == kTesselOk) loaded = LoadPoolSampleChunk(s, context, index, number);
            } else if (tag == TesselTag("KVSL")) {
                index = TsReadU16(s);
                const uint32_t number = TsReadU32(s);
                uint8_t id[16];
                TsReadRaw(s, id, 16);
                sampleChunk = true;
                if (s.error == kTesselOk) {
                    // With a zero id the sample lies in the bank's own pool, as for K9SL. Selected
                    // is not asked in this branch because LoadPoolSampleChunk asks it, and a
                    // second question would find the entry gone.
                    if (IsAllZero(id)) {
                        loaded = LoadPoolSampleChunk(s, context, index, number);
                    } else if (Selected(context, tag, index)) {
                        // The sample is noted under its content set and read after the walk.
                        context.links.AddLink(id, static_cast<int32_t>(number), index);
                    }
                }
            } else if (tag == TesselTag("QMSl") || tag == TesselTag("QMSt")) {
                TsReadU16(s);
                // The first current multisetup of a whole bank wins. A selection read passes over
                // it, and ReadFrom then supplies an empty one.
                if (!context.selection && !currentMultiSetup && s.error == kTesselOk)
                    currentMultiSetup = CTesselMultiSetup::ReadFrom(s, tag);
            }
        }
        // The samples' data is read on the loader's threads while the walk goes on.
        if (context.loader && context.loader->QueuedBytes() >= CTsSampleDataLoader::kBatchBytes)
            context.loader->Start();
        if (s.error == kTesselErrPartial) {
            partial = true;
            s.error = kTesselOk;
            if (errorText.empty())
                errorText = sampleChunk ? "sample " + std::to_string(index) + ": its pool file is missing or damaged"
                                        : "damaged bank: " + ChunkText(c.tag, index, offset) + " is damaged: left out";
        }
        // A sample newly loaded by this chunk is charged against the budget.
        if (sampleChunk && loaded && index >= 0 && index < samples->Count() && samples->At(index)) {
            // Charged after the sample is in its slot, so the one that exceeds the budget stays in
            // the bank, and the error ends the walk before the next chunk. A placeholder for a
            // missing pool file is charged in the same way.
            context.budget -= samples->At(index)->GetMemorySize();
            if (context.budget < 0) s.SetError(kTesselErrNoMemory);
        }
        if (s.error != kTesselOk) {
            // A chunk whose content does not read as its kind's (bytes changed inside the file,
            // its length intact): the reader's reason names the chunk.
            if (errorText.empty() && s.error != kTesselErrCancelled && s.error != kTesselErrNoMemory)
                errorText = "damaged bank: " + ChunkText(c.tag, index, offset) + " cannot be read";
            break;
        }
        // KVSL chunks have not delivered their sample yet; ReadContentSetFile counts the chunks it
        // reads for them.
        if (!(c.tag == TesselTag("KVSL"))) ++chunksRead;
        if (ReportProgress(s)) break;
        if (next < 0) break;
        offset = next;
    }
    // Runs after a cancel or an error too, and must come before AfterReading: a sample whose data
    // failed is replaced by a placeholder, and zones bound earlier would keep a pointer to the
    // deleted sample.
    if (context.loader) ReadQueuedSamples(s, context);
    if (s.error != kTesselErrCancelled && context.links.Count() > 0) LoadLinkedSamples(s, context);
    // Put on the stream last, since a partial error standing during the walk would have made
    // ReadTopChunk fail.
    if (partial) s.SetError(kTesselErrPartial);
    AfterReading();
    if (progress) progress->End();
    // The client was lent for this load and is not called again through the bank.
    progress = nullptr;
}

// Returns true when the preset added linked presets to the selection, which sends the caller back
// to the first preset chunk. A whole-bank read gets false in every case; its failures are in the
// stream's error.
bool CTesselData::LoadPresetChunk(CTesselStream& s, ReadContext& context, TesselTag tag, uint32_t length, int index) {
    if (s.error != kTesselOk && s.error != kTesselErrPartial) return false;
    // 0xFFFF is no preset's index, and a second preset under one index would replace the first:
    // both are left out, and the load is partial.
    if (index == 0xFFFF) {
        if (errorText.empty()) errorText = "a preset chunk has the index 65535 (no preset): left out";
        s.SetError(kTesselErrPartial);
        return false;
    }
    if (!Selected(context, tag, index)) return false;
    if (index < presets->Count() && presets->At(index)) {
        if (!context.selection) {  // a selection read walks the presets again as it grows
            if (errorText.empty()) errorText = "two presets have the index " + std::to_string(index) + ": the second was left out";
            s.SetError(kTesselErrPartial);
        }
        return false;
    }
    // The earlier error is set aside so that the test after the read sees what this preset caused,
    // and put back when the preset is good.
    const int before = s.error;
    s.error = kTesselOk;
    CTesselPreset* preset = CTesselPreset::ReadFrom(s, tag, length, index);
    if (s.error != kTesselOk) {
        // The error stays on the stream, so a preset that cannot be read ends the walk, unlike an
        // inline sample, which is left out.
        delete preset;
        return false;
    }
    s.error = before;
    // Stored before the links are looked at, so a preset that links to itself is found loaded and
    // does not restart the walk.
    presets->SetAt(index, preset);
    if (!context.selection) return false;
    // The samples its zones play and the presets it links to are selected too.
    bool grew = false;
    // Added samples do not set grew: Write puts the sample chunks after the presets, so the
    // running walk still comes to them. Samples already selected or loaded are not added again.
    for (int v = 0; preset->voices && v < preset->voices->Count(); ++v) {
        CTesselVoice* voice = preset->voices->At(v);
        for (int z = 0; voice && voice->zones && z < voice->zones->Count(); ++z) {
            const CTesselSampleZone* zone = voice->zones->At(z);
            if (!zone || context.selection->FindEntryOfKind(kTesselGroupSamples, zone->sampleNumber)) continue;
            if (zone->sampleNumber < samples->Count() && samples->At(zone->sampleNumber)) continue;
            const CTesselTocEntry* own = sampleToc->FindEntryOfKind(kTesselGroupSamples, zone->sampleNumber);
            // The bank's own table entry is copied when there is one. Otherwise an entry with just
            // the group and the number is enough for the match by kind.
            context.selection->Append(own ? new CTesselTocEntry(*own)
                                          : new CTesselTocEntry(kTesselGroupSamples, 0, 0, zone->sampleNumber, nullptr));
        }
    }
    for (const CTesselVoice* link : preset->Links()) {
        const int16_t target = CTesselPreset::LinkedPresetIndex(*link);
        // A negative target means the link names no preset. A target already waiting in the
        // selection needs no second entry.
        if (target < 0 || context.selection->FindEntryOfKind(kTesselGroupPresets, target)) continue;
        if (target < presets->Count() && presets->At(target)) continue;  // loaded already
        const CTesselTocEntry* own = presetToc->FindEntryOfKind(kTesselGroupPresets, target);
        context.selection->Append(own ? new CTesselTocEntry(*own)
                                      : new CTesselTocEntry(kTesselGroupPresets, 0, 0, target, nullptr));
        grew = true;
    }
    return grew;
}

bool CTesselData::LoadInlineSampleChunk(CTesselStream& s, ReadContext& context, TesselTag tag, int index) {
    // Asked before the slot is checked, so the selection's entry is used up even when the slot
    // turns out to be filled.
    if (!Selected(context, tag, index)) return false;
    if (index < samples->Count() && samples->At(index)) return false;
    const uint8_t zero[16] = {};
    const int before = s.error;
    s.error = kTesselOk;
    // Pool number -1 and the zero id say that this sample comes from the bank file itself.
    CTesselSample* sample = CreateSampleByKind(s, tag, -1, zero, context.loadMode, context.streamManager);
    if (!sample || s.error != kTesselOk) {
        delete sample;
        // An inline sample that cannot be read is left out; loading goes on.
        s.error = before;
        // The earlier error is restored first and the partial one reported after it, so ReadChunks
        // can note the loss and go on with the next chunk.
        s.SetError(kTesselErrPartial);
        return false;
    }
    s.error = before;
    samples->SetAt(index, sample);
    return true;
}

bool CTesselData::LoadPoolSampleChunk(CTesselStream& s, ReadContext& context, int index, uint32_t number) {
    // Asked under K9SL even when the chunk was a KVSL with a zero id, as both stand for a sample
    // of the bank's own pool.
    if (!Selected(context, TesselTag("K9SL"), index)) return false;
    if (index < samples->Count() && samples->At(index)) return false;
    const uint8_t zero[16] = {};
    // A number above 0x7FFFFFFF would turn negative as an int, so no file is opened for it. The
    // null stream then leads to a placeholder.
    CTesselStream* pool = number <= 0x7FFFFFFFu ? s.OpenRelative(zero, static_cast<int>(number), kTesselFileRead, false) : nullptr;
    const int result = LoadSampleFromPoolFile(pool, context, index, number);
    if (result != kTesselOk) s.SetError(result);
    // What the pool file was when it was read: a later save reuses it only while it is unchanged.
    if (CTesselSample* sample = index < samples->Count() ? samples->At(index) : nullptr; sample && result == kTesselOk)
        s.RelativeIdentity(zero, static_cast<int>(number), &sample->poolFile);
    // True for a placeholder as well: the question is whether the slot has been filled, not
    // whether the pool file was good.
    return index < samples->Count() && samples->At(index);
}

// Takes over the pool stream, null or not: it is released or deleted on every path, so the caller
// must not touch it afterwards. On return the slot holds a sample or a placeholder.
int CTesselData::LoadSampleFromPoolFile(CTesselStream* pool, ReadContext& context, int index, uint32_t number) {
    int result = kTesselOk;
    if (pool && pool->error == kTesselOk) {
        auto* file = dynamic_cast<CTesselFileStream*>(pool);
        // This reference keeps the stream alive through the read and the reopening, while samples
        // may take references of their own.
        if (file) file->AddRef();
        // Lent to the stream for the time of this read and taken back straight after it: the
        // loader belongs to the context and ends with the load, while a sample may keep the
        // stream.
        pool->sampleLoader = context.loader.get();
        result = ReadPoolFile(*pool, context, index, number);
        pool->sampleLoader = nullptr;
        if (file) {
            if (result == kTesselOk && !pool->Reopen(kTesselFileReadBuffered)) result = kTesselErrPartial;
            file->Release();  // the sample keeps its own reference
        } else {
            delete pool;
        }
    } else {
        delete pool;
        result = kTesselErrPartial;
    }
    // A filled slot returns the result as it is, so a sample can be in place and the result still
    // be partial, for example when the reopening failed.
    if (index < samples->Count() && samples->At(index)) return result;
    // The pool file is missing or held no sample: a placeholder keeps the slot and its number.
    PutPoolPlaceholder(index, number);
    return kTesselErrPartial;
}

void CTesselData::PutPoolPlaceholder(int index, uint32_t number) {
    auto* placeholder = new CTesselSample();
    placeholder->SetName(kMissingName, static_cast<int>(std::size(kMissingName) - 1));
    // Held to the largest int, because a larger number would turn negative and -1 stands for a
    // sample without a pool file.
    placeholder->poolNumber = static_cast<int>(std::min<uint32_t>(number, 0x7FFFFFFF));
    // Marked as modified so that SavePoolSample does not take the missing or damaged file for this
    // sample's data and reuse it.
    placeholder->state |= CTesselSample::kStateModified;
    samples->SetAt(index, placeholder);
}

void CTesselData::ReadQueuedSamples(CTesselStream& s, ReadContext& context) {
    const CTsSampleDataLoader::Outcome outcome = context.loader->Flush();
    if (outcome.noMemory) s.SetError(kTesselErrNoMemory);
    for (CTesselSample* sample : outcome.failed) {
        // A failed sample that is no longer in a slot has nothing to replace.
        const int index = samples->IndexOf(sample);
        if (index < 0) continue;
        // A pool file that changed under the load: the sample is left out as a missing one.
        if (!outcome.noMemory && errorText.empty()) {
            const auto* file = sample->stream ? dynamic_cast<const CTesselPCFile*>(sample->stream->GetFile()) : nullptr;
            errorText = "sample " + std::to_string(index) + ": pool file " +
                        (file ? file->GetNativePath() : std::string("?")) + ": its data could not be read";
        }
        // The pool number is read from the sample before the call puts the placeholder in its
        // slot, which deletes the sample. The pointer must not be used after this line.
        PutPoolPlaceholder(index, static_cast<uint32_t>(std::max(sample->poolNumber, 0)));
        if (!outcome.noMemory) s.SetError(kTesselErrPartial);
    }
}

int CTesselData::LoadPoolSample(CTesselStream* pool, int loadMode, CTsSampleStreamManager* streamManager, int index,
                                int number) {
    // A context for a single sample: no selection, so nothing is filtered, and no loader, so no
    // data is queued that would need ReadQueuedSamples later.
    ReadContext context;
    context.loadMode = loadMode;
    context.streamManager = streamManager;
    context.budget = 0xFFFFFFFFLL;
    return LoadSampleFromPoolFile(pool, context, index, static_cast<uint32_t>(number));
}

int CTesselData::ReadPoolFile(CTesselStream& pool, ReadContext& context, int index, uint32_t number) {
    const uint8_t zero[16] = {};
    return WalkPoolFile(pool, [&]() -> int {
        // The same cap as for a placeholder's number keeps this from turning negative.
        CTesselSample* sample = CreateSampleByKind(pool, kTesselTagK9S1, static_cast<int>(std::min<uint32_t>(number, 0x7FFFFFFF)),
                                                   zero, context.loadMode, context.streamManager);
        if (!sample || pool.error != kTesselOk) {
            // A damaged header is named with its pool file (the sample gets a placeholder).
            if (sample && sample->headerFault && errorText.empty()) {
                const auto* stream = dynamic_cast<const CTesselFileStream*>(&pool);
                const auto* file = stream ? dynamic_cast<const CTesselPCFile*>(stream->GetFile()) : nullptr;
                errorText = "sample " + std::to_string(index) + ": pool file " +
                            (file ? file->GetNativePath() : std::string("?")) + ": " + sample->headerFault;
            }
            delete sample;
            // Lack of memory is passed on, as it ends the load of the bank. Other failures cost
            // this one sample, and LoadSampleFromPoolFile fills the slot with a placeholder.
            return pool.error == kTesselErrNoMemory ? kTesselErrNoMemory : kTesselErrPartial;
        }
        samples->SetAt(index, sample);
        return kTesselOk;
    });
}

void CTesselData::LoadMultiSetupChunk(CTesselStream& s, ReadContext& context, TesselTag tag, int index) {
    if (!Selected(context, tag, index)) return;
    // The first multisetup of a slot stays, as with presets and samples.
    if (index < multisetups->Count() && multisetups->At(index)) return;
    CTesselMultiSetup* m = CTesselMultiSetup::ReadFrom(s, tag);
    multisetups->SetAt(index, m);
}

void CTesselData::LoadLinkedSamples(CTesselStream& s, ReadContext& context) {
    for (int i = 0; i < context.links.Count(); ++i) {
        CTesselSampleLinkList* links = context.links.At(i);
        if (!links) continue;
        CTesselStream* content = s.OpenRelative(links->contentId, -1, kTesselFileRead, false);
        // A missing content set file costs its own samples; the loop goes on with the next set. A
        // file that opens but then reports an error ends the loop further down.
        if (!content || content->error != kTesselOk) {
            delete content;
            s.SetError(kTesselErrPartial);
            continue;
        }
        auto* file = dynamic_cast<CTesselFileStream*>(content);
        if (file) file->AddRef();
        ReadContentSetFile(*content, context, *links);
        const int result = content->error;
        if (file) {
            if (result == kTesselOk) content->Reopen(kTesselFileReadBuffered);
            file->Release();
        } else {
            delete content;
        }
        if (result != kTesselOk) {
            // The bank stream may hold a partial error from an earlier set. It is cleared so that
            // the later result takes its place.
            s.error = kTesselOk;
            s.SetError(result);
            break;
        }
    }
}

void CTesselData::ReadContentSetFile(CTesselStream& content, ReadContext& context, const CTesselSampleLinkList& links) {
    WalkContentSetFile(
        content, links,
        [&](int number, const CTesselSampleLink& link) {
            CTesselSample* sample = CreateSampleByKind(content, kTesselTagK9S1, number, link.contentId, context.loadMode,
                                                       context.streamManager);
            // The number in the file chose the link, and the link's sampleIndex is the slot in the
            // bank. The sample replaces whatever the bank's own chunks put there.
            if (sample && content.error == kTesselOk) samples->SetAt(link.sampleIndex, sample);
            else delete sample;
        },
        [&] {
            ++chunksRead;
            return ReportProgress(content);
        });
}

// ---------------------------------------------------------------------------------------------
// The catalogue of a bank

namespace {

// Keeps the first item of each slot, in slot order (the reader keeps the first chunk of a slot).
// True when a slot was named twice.
bool KeepFirstOfEachSlot(std::vector<TesselCatalogItem>& items) {
    // The sort must be stable: std::unique keeps the first of equal neighbours, and that has to be
    // the one that came first in the file. Slots 3, 1, 3 become 1 and the first 3, and the result
    // is true.
    std::stable_sort(items.begin(), items.end(),
                     [](const TesselCatalogItem& a, const TesselCatalogItem& b) { return a.index < b.index; });
    const auto last = std::unique(items.begin(), items.end(),
                                  [](const TesselCatalogItem& a, const TesselCatalogItem& b) { return a.index == b.index; });
    // Taken before the erase, which makes the iterator invalid.
    const bool twice = last != items.end();
    items.erase(last, items.end());
    return twice;
}

// Whether a slot has an item already (the items come mostly in slot order).
bool HasSlot(const std::vector<TesselCatalogItem>& items, int index) {
    // An index above the last item's is taken as new without a search, which is quick for items in
    // slot order. For slots 5, 2 the question about 5 answers false; the second item is then added
    // and KeepFirstOfEachSlot removes it later.
    if (items.empty() || index > items.back().index) return false;
    return std::any_of(items.begin(), items.end(), [index](const TesselCatalogItem& item) { return item.index == index; });
}

// The header of the sample chunk at the stream's position, read through the catalogue's scratch
// sample (no audio data, no stream kept); false when it cannot be read.
bool ReadSampleItem(CTesselStream& s, TesselTag tag, TesselBankCatalog& catalog, int index, TesselCatalogItem* item) {
    // One scratch sample is made at the first call and reused for the whole catalogue, so that
    // listing a large bank does not create a sample for each entry.
    if (!catalog.scratch) catalog.scratch = std::make_unique<CTesselSample>();
    const uint8_t zero[16] = {};
    catalog.scratch->ReadFrom(s, tag, zero, -1, CTesselSample::kLoadHeaderOnly);
    // The item is left as it was on failure, so poolSample and the walk can decide what to list in
    // its place.
    if (s.error != kTesselOk) return false;
    item->index = index;
    std::copy(catalog.scratch->name, catalog.scratch->name + kTesselNameChars, item->name);
    std::copy(catalog.scratch->category, catalog.scratch->category + kTesselNameChars, item->category);
    item->dataBytes = static_cast<uint32_t>(catalog.scratch->dataBytes);
    return true;
}

}  // namespace

// Walks the bank as ReadChunks does and follows its rules for damaged, missing and duplicate
// objects, but makes no presets and reads no audio. The result is returned, and the stream's error
// is left clear.
int CTesselData::ReadCatalog(CTesselStream& s, TesselBankCatalog& catalog) {
    catalog.presets.clear();
    catalog.samples.clear();
    catalog.errorText.clear();
    s.Rewind();
    s.byteOrder = kTesselBigEndian;
    uint32_t formLength = 0;
    TesselTag type;
    int64_t fileLength = 0;
    if (const int framing = CheckBankFraming(s, &formLength, &type, &fileLength, &catalog.errorText); framing != kTesselOk) {
        s.error = kTesselOk;
        return framing;
    }
    s.error = kTesselOk;
    const uint8_t zero[16] = {};
    CTsSampleLinkStreamList links;
    bool partial = false;
    auto note = [&](std::string text) {
        // The first reason is the one kept; later ones still make the result partial.
        if (catalog.errorText.empty()) catalog.errorText = std::move(text);
        partial = true;
    };
    // A sample of the bank's own pool: its pool file's header, or the reader's placeholder when
    // the file is missing or holds no sample.
    auto poolSample = [&](int index, uint32_t number) {
        if (HasSlot(catalog.samples, index)) return;
        TesselCatalogItem item;
        bool found = false;
        CTesselStream* pool = number <= 0x7FFFFFFFu ? s.OpenRelative(zero, static_cast<int>(number), kTesselFileRead, false) : nullptr;
        int result = kTesselErrPartial;
        if (pool && pool->error == kTesselOk) {
            result = WalkPoolFile(*pool, [&]() -> int {
                if (!ReadSampleItem(*pool, kTesselTagK9S1, catalog, index, &item))
                    return pool->error == kTesselErrNoMemory ? kTesselErrNoMemory : kTesselErrPartial;
                found = true;
                return kTesselOk;
            });
        }
        // Can be deleted at once, since a header-only read keeps no reference to the stream.
        delete pool;
        // Without a sample in the file the item is listed under the missing name, as the reader's
        // placeholder would be, and counts as partial even when the walk itself found nothing
        // wrong.
        if (!found) {
            item = TesselCatalogItem{};
            item.index = index;
            std::copy(kMissingName, kMissingName + std::size(kMissingName) - 1, item.name);
            result = kTesselErrPartial;
        }
        catalog.samples.push_back(item);
        if (result == kTesselErrPartial) note("sample " + std::to_string(index) + ": its pool file is missing or damaged");
        else if (result != kTesselOk) s.SetError(result);
    };

    for (int64_t offset = 12; formLength > 12 && offset >= 0 && offset < formLength;) {
        TopChunk c;
        if (!ReadWholeChunk(s, offset, fileLength, &c)) {
            s.error = kTesselOk;
            note("the bank is cut short: a chunk runs past the end of the file");
            break;
        }
        const int64_t end = offset + 8 + static_cast<int64_t>(c.length);
        {
            TesselReadLimit limit(s, end);
            const TesselTag tag = c.tag;
            if (tag == TesselTag("K8P1") || tag == TesselTag("K9P1")) {
                const int index = TsReadU16(s);
                if (index == 0xFFFF) {
                    note("a preset chunk has the index 65535 (no preset): left out");
                } else if (s.error == kTesselOk) {
                    TesselCatalogItem item;
                    item.index = index;
                    // A preset whose header cannot be read ends the walk with its error.
                    if (CTesselPreset::ReadNames(s, tag, c.length, item.name, item.category))
                        catalog.presets.push_back(item);
                }
            } else if (tag == TesselTag("K7S1") || tag == TesselTag("K9S1")) {
                const int index = TsReadU16(s);
                TesselCatalogItem item;
                if (s.error == kTesselOk && HasSlot(catalog.samples, index)) {
                    // The slot's first sample stays.
                } else if (s.error == kTesselOk && ReadSampleItem(s, tag, catalog, index, &item)) {
                    catalog.samples.push_back(item);
                } else {
                    // An inline sample that cannot be read is left out; reading goes on.
                    s.error = kTesselOk;
                    note("sample " + std::to_string(index) + " cannot be read: left out");
                }
            } else if (tag == TesselTag("K9SL") || tag == TesselTag("KVSL")) {
                const int index = TsReadU16(s);
                const uint32_t number = TsReadU32(s);
                // Stays zero for K9SL, which stores no id, so that one test below serves both
                // tags.
                uint8_t id[16] = {};
                if (tag == TesselTag("KVSL")) TsReadRaw(s, id, 16);
                if (s.error == kTesselOk) {
                    if (IsAllZero(id)) poolSample(index, number);
                    else links.AddLink(id, static_cast<int32_t>(number), index);
                }
            }
        }
        if (s.error == kTesselErrPartial) {
            partial = true;
            s.error = kTesselOk;
        }
        if (s.error != kTesselOk) break;
        if (c.next < 0) break;
        offset = c.next;
    }
    if (KeepFirstOfEachSlot(catalog.presets)) note("two presets have the same index: the second was left out");
    // Needed for its sorting as well as for the duplicates: the merge of the linked samples below
    // searches this list by halves.
    KeepFirstOfEachSlot(catalog.samples);
    // Samples of installed content sets, read from the content set files; they take their slots
    // whatever the bank's own chunks put there.
    std::vector<TesselCatalogItem> linked;
    for (int i = 0; i < links.Count() && s.error == kTesselOk; ++i) {
        const CTesselSampleLinkList* list = links.At(i);
        if (!list) continue;
        CTesselStream* content = s.OpenRelative(list->contentId, -1, kTesselFileRead, false);
        if (!content || content->error != kTesselOk) {
            delete content;
            // As in LoadLinkedSamples, a missing set is noted and the next one tried.
            note("a content set file the bank links to is missing");
            continue;
        }
        WalkContentSetFile(
            *content, *list,
            [&](int, const CTesselSampleLink& link) {
                TesselCatalogItem item;
                // The link's slot in the bank is listed, not the number in the content set file. A
                // sample whose header fails leaves its error on content, which is looked at after
                // the walk.
                if (ReadSampleItem(*content, kTesselTagK9S1, catalog, link.sampleIndex, &item)) linked.push_back(item);
            },
            [] { return false; });
        const int result = content->error;
        delete content;
        if (result == kTesselErrPartial) note("a content set file the bank links to is damaged");
        else if (result != kTesselOk) s.SetError(result);
        if (result != kTesselOk) break;
    }
    for (const TesselCatalogItem& item : linked) {
        // Finds the first item whose slot is not below the linked one. An equal slot is
        // overwritten, otherwise the item goes in before it, so the list stays sorted: 7 put into
        // 2, 5, 9 gives 2, 5, 7, 9.
        const auto at = std::lower_bound(catalog.samples.begin(), catalog.samples.end(), item.index,
                                         [](const TesselCatalogItem& a, int index) { return a.index < index; });
        if (at != catalog.samples.end() && at->index == item.index) *at = item;
        else catalog.samples.insert(at, item);
    }
    const int result = s.error;
    // Cleared so that the same stream can be used again, for a full read for example; the error
    // has been kept in result.
    s.error = kTesselOk;
    if (result != kTesselOk) return result;
    return partial ? kTesselErrPartial : kTesselOk;
}

void CTesselData::AfterReading() {
    // This order matters when a sample is replaced later too: zones are bound to the sample
    // objects themselves, so ResolveZoneSamples has to run again after such a change.
    MarkResidentSamples();
    ResolveZoneSamples();
    BuildSampleZoneLists(-1);
}

void CTesselData::MarkResidentSamples() {
    ForEachZone(*presets, [this](CTesselSampleZone& zone) {
        // Zones with playMode 1 or 3 need their sample whole. The mark loadKindFour outlives this
        // call: SavePoolSample looks at it to read the sample back in the same way after a
        // relinking save.
        if (zone.playMode != 1 && zone.playMode != 3) return;
        if (zone.sampleNumber < 0 || zone.sampleNumber >= samples->Count()) return;
        if (CTesselSample* sample = samples->At(zone.sampleNumber)) {
            sample->LoadWhole(false);
            sample->loadKindFour = true;
        }
    });
}

std::vector<CTesselData::SilentZone> CTesselData::FindSilentZones() const {
    std::vector<SilentZone> silent;
    for (int p = 0; p < presets->Count(); ++p) {
        const CTesselPreset* preset = presets->At(p);
        for (int v = 0; preset && preset->voices && v < preset->voices->Count(); ++v) {
            const CTesselVoice* voice = preset->voices->At(v);
            for (int z = 0; voice && voice->zones && z < voice->zones->Count(); ++z) {
                const CTesselSampleZone* zone = voice->zones->At(z);
                if (!zone) continue;
                const int number = zone->sampleNumber;
                const CTesselSample* sample = number >= 0 && number < samples->Count() ? samples->At(number) : nullptr;
                const char* why = nullptr;
                // The first reason that fits is reported. The placeholder is tested before the
                // frame count, so that a missing pool file is not described as a sample without
                // audio.
                if (number < 0)
                    why = "the zone names no sample";
                else if (!sample)
                    why = "the bank has no such sample";
                else if (sample->GetName() == kMissingName)
                    why = "its pool file is missing or damaged";
                else if (sample->frameCount <= 0)
                    why = "the sample holds no audio";
                if (why) silent.push_back({p, v, z, number, why});
            }
        }
    }
    return silent;
}

void CTesselData::ResolveZoneSamples() {
    ForEachZone(*presets, [this](CTesselSampleZone& zone) {
        const int i = zone.sampleNumber;
        // A number outside the list binds null, which also removes a binding from before.
        zone.Bind(i >= 0 && i < samples->Count() ? samples->At(i) : nullptr);
    });
}

// ---------------------------------------------------------------------------------------------
// Writing

void CTesselData::WriteObjectChunk(CTesselStream& s, TesselTag tag, int index, const char16_t* name, bool toc,
                                   bool legacy, const std::function<void()>& body) {
    static const uint8_t zeros[10] = {};
    chunkStart = s.Tell();
    // Room for the tag (4), the length (4) and the index (2), filled in once the body's size is
    // known.
    s.Write(zeros, 10);
    bodyStart = s.Tell();
    // The body must leave the stream at its end, because the position reached here becomes
    // chunkEnd and sets both lengths.
    body();
    chunkEnd = s.Tell();
    s.Seek(chunkStart);
    TsWriteTag(s, tag);
    // The chunk's length includes the index, the table's size does not. A chunk at 500 whose body
    // takes 100 bytes has bodyStart 510 and chunkEnd 610, so 102 is written here and 100 in the
    // table, with 500 as its position.
    TsWriteU32(s, static_cast<uint32_t>(chunkEnd - bodyStart + 2));
    TsWriteU16(s, static_cast<uint16_t>(index));
    if (toc) {
        // The entry goes into the room that Write reserved, and tocCursor moves on by one entry.
        // Write must therefore have counted this object.
        s.Seek(tocCursor);
        TsWriteTag(s, tag);
        TsWriteU32(s, static_cast<uint32_t>(chunkEnd - bodyStart));
        TsWriteU32(s, static_cast<uint32_t>(chunkStart));
        TsWriteU16(s, static_cast<uint16_t>(index));
        if (legacy) WriteLegacyName(s, name);
        else WriteName(s, name);
        tocCursor = s.Tell();
    }
    // Back to the end, where the next chunk starts.
    s.Seek(chunkEnd);
    if (progress) progress->Step();
}

void CTesselData::WritePoolFile(CTesselStream& pool, CTesselSample& sample, int loadMode) {
    pool.byteOrder = kTesselBigEndian;
    TsWriteTag(pool, "FORM");
    TsWriteU32(pool, 0);
    TsWriteTag(pool, kTesselFormNative);
    TsWriteTag(pool, "TOC2");
    TsWriteU32(pool, kTesselTocEntryBytes);
    static const uint8_t zeros[kTesselTocEntryBytes + 10] = {};
    // Puts the sample's body at 98 + 10 = 108. The sizes are not known before it is written, so
    // the entry and the chunk header are zeros until then.
    pool.Write(zeros, kTesselTocEntryBytes + 10);  // the entry, then the chunk header
    sample.Write(pool, kTesselTagK9S1, loadMode);
    // Set again because writing the sample may have changed the stream's byte order.
    pool.byteOrder = kTesselBigEndian;
    const int64_t end = pool.Tell();
    // For an end at 1108 the body is 1108 - 108 = 1000 bytes. The entry then says 1000, the chunk
    // 1002 with its index, and the form 1100.
    const int64_t body = end - (kPoolSampleOffset + 10);
    // The entry starts after the form header (12) and the table's header (8). It ends at 98, so
    // the chunk header that follows needs no seek of its own.
    pool.Seek(20);
    TsWriteTag(pool, kTesselTagK9S1);
    TsWriteU32(pool, static_cast<uint32_t>(body));
    TsWriteU32(pool, static_cast<uint32_t>(kPoolSampleOffset));
    TsWriteU16(pool, 0);
    WriteName(pool, sample.name);
    TsWriteTag(pool, kTesselTagK9S1);
    TsWriteU32(pool, static_cast<uint32_t>(body + 2));
    TsWriteU16(pool, 0);
    // The form length comes last: until then it is 0, and WalkPoolFile refuses a length below 4,
    // so a half-written file is not read as a sample.
    pool.Seek(4);
    TsWriteU32(pool, static_cast<uint32_t>(end - 8));
    pool.Seek(end);
}

// Returns the pool number that the bank's K9SL chunk will name. On failure the error is on the
// bank stream, which ends the loops in Write.
int CTesselData::SavePoolSample(CTesselStream& s, CTesselSample& sample, int index, int loadMode, bool relink) {
    const uint8_t zero[16] = {};
    const int old = sample.poolNumber;
    // The pool file is reused only while it is provably this sample's: unchanged since the sample
    // was read from it or written to it (a pool file of another bank under the same name, or one
    // a failed save truncated, is not).
    if (old != -1 && !(sample.state & CTesselSample::kStateModified) && sample.poolFile.Known()) {
        TesselFileIdentity now;
        if (s.RelativeIdentity(zero, old, &now) && now == sample.poolFile) {
            // The file is wanted again, so the mark for its deletion is dropped together with the
            // other state bits.
            if (sample.state & CTesselSample::kStateDeletePoolFile) sample.state = 0;
            return old;
        }
    }
    // Otherwise the sample is written anew, under a number no pool file has: the old bank's pool
    // files are not touched until the new bank is in place.
    int number = old != -1 ? old : index;
    // The old number, or the slot for a sample without one, is used if no file has it. An edited
    // sample whose pool file 3 still exists thus gets the number CountPoolFiles returns, and file
    // 3 stays as the old bank needs it.
    if (number < 0 || s.RelativeExists(zero, number)) number = s.CountPoolFiles();
    CTesselStream* pool = number >= 0 ? s.OpenRelative(zero, number, kTesselFileCreate, true) : nullptr;
    if (!pool) {
        s.SetError(kTesselErrTag);
        return number;
    }
    const uint8_t savedState = sample.state;  // writing the sample clears its state
    const TesselFileIdentity savedFile = sample.poolFile;
    if (pool->error == kTesselOk) WritePoolFile(*pool, sample, loadMode);
    // Flushed, then renamed from its temporary name.
    if (pool->error == kTesselOk && !pool->CommitTemp()) pool->SetError(kTesselErrIO);
    const int poolError = pool->error;
    if (poolError != kTesselOk) pool->Delete();  // no half-written file is left beside the bank
    delete pool;
    if (poolError != kTesselOk) {
        // The sample goes back to its former state, so a later save sees it as modified if it was.
        // Its number and identity have not been changed yet at this point.
        sample.state = savedState;
        s.SetError(poolError);
        return number;
    }
    // Notes the values from before the save for FinishPoolWrites and UndoPoolWrites. It must come
    // before the new number is set and is skipped when the file could not be written.
    poolWrites_.push_back({index, old, savedFile, savedState, number});
    sample.poolNumber = number;
    sample.state &= static_cast<uint8_t>(~CTesselSample::kStateModified);
    // Emptied first, so that the old file's identity does not remain if the new one cannot be
    // found out.
    sample.poolFile = {};
    s.RelativeIdentity(zero, number, &sample.poolFile);
    if (relink) {
        // Read before the next line, after which the reference sample points to a deleted object
        // and must not be used.
        const bool resident = sample.loadKindFour;
        samples->SetAt(index, nullptr);  // deletes the sample
        ReadContext context;
        context.loadMode = resident ? kTesselLoadResident : loadMode;
        // The stream manager that Write was given, so the sample read back can be streamed like
        // the one it replaces.
        context.streamManager = writeStreamManager_;
        CTesselStream* fresh = s.OpenRelative(zero, number, kTesselFileRead, false);
        const int result = LoadSampleFromPoolFile(fresh, context, index, static_cast<uint32_t>(number));
        if (result != kTesselOk) s.SetError(result);
        if (CTesselSample* reread = samples->At(index); reread && result == kTesselOk)
            s.RelativeIdentity(zero, number, &reread->poolFile);
    }
    return number;
}

void CTesselData::FinishPoolWrites(CTesselStream& s) {
    const uint8_t zero[16] = {};
    for (const PoolWrite& w : poolWrites_) {
        // Nothing is deleted for a sample that had no pool file, that kept its number, or whose
        // old file was not known.
        if (w.oldNumber == -1 || w.oldNumber == w.newNumber || !w.oldFile.Known()) continue;
        // Only the sample's own old pool file, still as it was, and not used by another sample.
        TesselFileIdentity now;
        if (!s.RelativeIdentity(zero, w.oldNumber, &now) || !(now == w.oldFile)) continue;
        bool used = false;
        for (int i = 0; i < samples->Count() && !used; ++i) {
            const CTesselSample* other = samples->At(i);
            // The content id must be zero as well: a content set sample may carry the same number,
            // but its number refers to another file.
            used = other && other->poolNumber == w.oldNumber && IsAllZero(other->contentId);
        }
        if (used) continue;
        if (CTesselStream* stale = s.OpenRelative(zero, w.oldNumber, kTesselFileRead, false)) {
            stale->Delete();
            delete stale;
        }
    }
    poolWrites_.clear();
}

// Takes a failed save back: the new pool files are deleted, and the samples get their old number,
// file identity and state, so that the bank in memory matches the old file again.
void CTesselData::UndoPoolWrites(CTesselStream& s) {
    const uint8_t zero[16] = {};
    for (auto w = poolWrites_.rbegin(); w != poolWrites_.rend(); ++w) {
        if (CTesselStream* made = s.OpenRelative(zero, w->newNumber, kTesselFileRead, false)) {
            made->Delete();
            delete made;
        }
        // Found by its slot and not by a pointer, since a relinking save may have put a new object
        // there.
        if (CTesselSample* sample = w->index < samples->Count() ? samples->At(w->index) : nullptr) {
            sample->poolNumber = w->oldNumber;
            sample->poolFile = w->oldFile;
            sample->state = w->oldState;
        }
    }
    poolWrites_.clear();
}

bool CTesselData::Write(CTesselStream& s, int formatCode, int loadMode, CTsSampleStreamManager* streamManager,
                        bool relink, TesselProgressClient* client) {
    s.error = kTesselOk;
    writeStreamManager_ = streamManager;
    error = 0;
    errorText.clear();
    s.byteOrder = kTesselBigEndian;
    chunkStart = bodyStart = chunkEnd = -1;
    tocCursor = 0;
    progress = client;
    // Records of an earlier save must not be settled together with this one's.
    poolWrites_.clear();

    const bool native = formatCode == 1 || formatCode == 2;
    const bool legacy = formatCode == kTesselFormatLegacy;
    TsWriteTag(s, "FORM");
    const int64_t formLengthAt = s.Tell();
    // A stand-by zero until the last step of the save. CheckBankFraming takes a form length below
    // 4 as damage, so a file left in this state is not read as an empty bank.
    TsWriteU32(s, 0);
    if (!native && !legacy) {
        error = kTesselErrFormat;
        errorText = "unknown format code";
        progress = nullptr;
        return false;
    }
    formType = native ? kTesselFormNative : kTesselFormLegacy;
    const int entryBytes = native ? kTesselTocEntryBytes : kTesselLegacyTocEntryBytes;
    TsWriteTag(s, formType);
    TsWriteTag(s, native ? TesselTag("TOC2") : TesselTag("TOC1"));
    const int64_t tocLengthAt = s.Tell();
    TsWriteU32(s, 0);
    tocCursor = s.Tell();

    // The count must equal the number of table entries written below: one too few and the last
    // entry would run into the first chunk, one too many and a blank entry would remain.
    int count = presets->CountUsed() + multisetups->CountUsed();
    if (native) {
        count += samples->CountUsed();
    } else {
        // A legacy file takes a limited number of multisetups and leaves out samples of content
        // sets, so both are counted by the rules of the legacy branch below.
        count = presets->CountUsed() + std::min(multisetups->CountUsed(), kTesselLegacyMultiSetupLimit);
        for (int i = 0; i < samples->Count(); ++i)
            if (samples->At(i) && IsAllZero(samples->At(i)->contentId)) ++count;
    }
    if (legacy)
        for (auto* list : opaque) count += TsCountWithBody(*list);
    if (progress) progress->Begin(count, false);
    // 10 objects in a native bank take 10 x 78 = 780 bytes, written as zeros to put the first
    // chunk behind the table.
    const std::vector<uint8_t> room(static_cast<size_t>(count) * entryBytes);
    s.Write(room.data(), static_cast<int64_t>(room.size()));
    const int64_t afterToc = s.Tell();
    s.Seek(tocLengthAt);
    // tocCursor still stands at the first entry here, so the difference is the table's size.
    TsWriteU32(s, static_cast<uint32_t>(afterToc - tocCursor));
    s.Seek(afterToc);

    auto writeOpaque = [&](int kind) {
        CTesselChunkList& list = *opaque[kind];
        for (int i = 0; i < list.Count(); ++i) {
            CTesselChunk* c = list.At(i);
            // A record without a body came from a table entry whose chunk was not read. It was not
            // counted either, so writing it would upset the table.
            if (!c || !c->hasBody) continue;
            char16_t wide[kTesselNameChars] = {};
            // Widened as unsigned, so a byte from 0x80 up does not become a large character code
            // by its sign. WriteLegacyName then writes it as a question mark.
            for (int k = 0; k < 18 && c->name[k]; ++k) wide[k] = static_cast<unsigned char>(c->name[k]);
            WriteObjectChunk(s, kOpaqueTags[kind], i, wide, true, true,
                             [&] { s.Write(c->body.data(), static_cast<int64_t>(c->body.size())); });
        }
    };

    if (native) {
        for (int i = 0; i < presets->Count() && s.error == kTesselOk; ++i) {
            CTesselPreset* p = presets->At(i);
            if (p) WriteObjectChunk(s, "K9P1", i, p->name, true, false, [&] { p->Write(s, "K9P1"); });
        }
        for (int i = 0; i < samples->Count() && s.error == kTesselOk; ++i) {
            CTesselSample* sample = samples->At(i);
            if (!sample) continue;
            if (IsAllZero(sample->contentId)) {
                // Called before the bank's chunk is begun, because the number it returns is the
                // whole body of that chunk.
                const int number = SavePoolSample(s, *sample, i, loadMode, relink);
                sample = samples->At(i);  // a relinking save re-reads it
                const char16_t* name = sample ? sample->name : nullptr;
                WriteObjectChunk(s, "K9SL", i, name, true, false, [&] { TsWriteU32(s, static_cast<uint32_t>(number)); });
            } else {
                // The sample of a content set is referred to by number and id; its audio stays in
                // the content set file and no pool file is written.
                WriteObjectChunk(s, "KVSL", i, sample->name, true, false, [&] {
                    TsWriteU32(s, static_cast<uint32_t>(sample->poolNumber));
                    TsWriteRaw(s, sample->contentId, 16);
                });
            }
        }
        for (int i = 0; i < multisetups->Count() && s.error == kTesselOk; ++i) {
            CTesselMultiSetup* m = multisetups->At(i);
            if (m) WriteObjectChunk(s, "QMS1", i, m->name, true, false, [&] { m->Write(s, "QMS1"); });
        }
        // The current multisetup has no name and no table entry, which is why the count above
        // leaves it out.
        if (currentMultiSetup && s.error == kTesselOk)
            WriteObjectChunk(s, "QMSl", 0, nullptr, false, false, [&] { currentMultiSetup->Write(s, "QMSl"); });
    } else {
        writeOpaque(4);  // K8Ma
        for (int i = 0; i < presets->Count() && s.error == kTesselOk; ++i) {
            CTesselPreset* p = presets->At(i);
            if (p) WriteObjectChunk(s, "K8P1", i, p->name, true, true, [&] { p->Write(s, "K8P1"); });
        }
        for (int i = 0; i < samples->Count() && s.error == kTesselOk; ++i) {
            CTesselSample* sample = samples->At(i);
            // The byte order is put back after the sample has been written, because
            // WriteObjectChunk goes on to write the header and the table entry in the stream's
            // order.
            if (sample && IsAllZero(sample->contentId))
                WriteObjectChunk(s, kTesselTagK7S1, i, sample->name, true, true,
                                 [&] { sample->Write(s, kTesselTagK7S1, loadMode); s.byteOrder = kTesselBigEndian; });
        }
        writeOpaque(3);  // RFs0
        writeOpaque(1);  // RFp0
        writeOpaque(2);  // RPIW
        int written = 0;
        for (int i = 0; i < multisetups->Count() && written < kTesselLegacyMultiSetupLimit && s.error == kTesselOk; ++i) {
            CTesselMultiSetup* m = multisetups->At(i);
            // Numbered by written and not by slot, so multisetups in slots 0, 2 and 5 become 0, 1
            // and 2 in the file. The name and the contents still come from the slot.
            if (m) WriteObjectChunk(s, "QMS0", written++, m->name, true, true, [&] { m->Write(s, "QMS0"); });
        }
        writeOpaque(0);  // K8s1
        if (currentMultiSetup && s.error == kTesselOk)
            WriteObjectChunk(s, "QMSt", 0, nullptr, false, true, [&] { currentMultiSetup->Write(s, "QMSt"); });
    }

    // A relinking save has replaced sample objects, and the zones still point to the deleted ones
    // until they are bound again.
    if (relink && native && s.error == kTesselOk) {
        MarkResidentSamples();
        ResolveZoneSamples();
    }
    const int64_t end = s.Tell();
    // The position minus 8, as the length leaves out the tag and itself: a file of 5000 bytes gets
    // 4992.
    s.Seek(formLengthAt);
    TsWriteU32(s, static_cast<uint32_t>(end - 8));
    s.Seek(end);
    if (progress) progress->End();
    progress = nullptr;
    return s.error == kTesselOk;
}

// ---------------------------------------------------------------------------------------------

int TsLoadBankFile(const std::string& path, int loadMode, CTesselData** bank, uint32_t budget,
                   CTsSampleStreamManager* streamManager, std::string* errorText) {
    if (errorText) errorText->clear();
    auto* file = new CTesselPCFile(path);
    // No stream exists yet, so the file object is deleted here by hand.
    if (!file->Exists()) {
        delete file;
        return 1;
    }
    // Counted: streamed samples of the bank keep the stream after this call.
    TsClearFileError();
    auto* stream = new CTesselFileStream(file, true, kTesselFileReadBuffered);
    stream->AddRef();
    if (stream->error != kTesselOk) {
        const int error = stream->error;
        stream->Release();
        if (errorText) *errorText = TsDescribeFileError(TsLastFileError());
        return error;
    }
    CTesselData* loaded = CTesselData::ReadFrom(nullptr, *stream, loadMode, streamManager, nullptr, budget);
    // The load's outcome is asked of the bank together with the stream, as either may hold the
    // error.
    const int result = loaded->Result(*stream);
    if (errorText) *errorText = loaded->errorText;
    if (result == kTesselOk || result == kTesselErrPartial) {
        // The old bank goes when the new one is usable, partial included. After another result the
        // caller's bank is untouched. The pointer must hold null or a bank made with new.
        delete *bank;
        *bank = loaded;
    } else {
        delete loaded;
    }
    // Gives up this function's reference; samples that stream from the file hold theirs.
    stream->Release();
    return result;
}

namespace {

// Whether `file` is the pool file a sample of `list` was read from or written to.
bool HoldsPoolFile(const CTesselSampleList& list, const TesselFileIdentity& file) {
    for (int i = 0; i < list.Count(); ++i) {
        const CTesselSample* sample = list.At(i);
        // Compares device and inode alone and not the whole identity, so a file whose contents
        // have changed since still counts as held.
        if (sample && sample->poolFile.Known() && sample->poolFile.device == file.device &&
            sample->poolFile.inode == file.inode)
            return true;
    }
    return false;
}

// The one way a bank file, a selection or an export reaches the disk. `write` writes it into a
// temporary file beside `path` (new pool files go under numbers no pool file had) and gives the
// result code; the new file and the pool folder are flushed, then the temporary file is renamed
// over `path`. `end(stream, stands)` then settles the pool files the write made: kept once the new
// file stands (and the ones they replace deleted), removed otherwise. What ended saves left beside
// the path goes first; with `keep`, once the new bank stands, so do the pool files of its name for
// which `keep` is false. A failure of the file system is told in `errorText` (when the write
// gave no reason of its own), naming the file and the cause.
using PoolKeep = std::function<bool(int number, const TesselFileIdentity& file)>;
int SaveThroughTemporary(const std::string& path, const std::function<int(CTesselFileStream&)>& write,
                         const std::function<void(CTesselStream&, bool stands)>& end, const PoolKeep& keep,
                         std::string* errorText) {
    errorText->clear();
    TsClearFileError();
    const size_t slash = path.find_last_of('/');
    // A plain name gives ".", a file in the root gives "/", and /a/b gives "/a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    TsRemoveDeadSaveFiles(path);
    // The temporary file: beside the bank (a rename cannot cross file systems), never an existing file.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%d.%08x.tmp", static_cast<int>(::getpid()),
                      static_cast<unsigned>(std::random_device{}()));
        temp = folder + "/." + name + suffix;
        if (TsFileFault("create")) break;
        fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        // A name already taken is tried again with a new random suffix, up to 100 times. Other
        // errors would come back, so they end the loop at once.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        TsRecordFileError(errno, "create", path);
        *errorText = TsDescribeFileError(TsLastFileError());
        return kTesselErrTag;
    }
    struct stat old{};
    // Without this, saving over a bank would replace its permissions with the defaults for a new
    // file. When there is no old file the defaults stay.
    if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);  // the old file's permissions
    ::close(fd);

    auto* file = new CTesselPCFile(temp);
    // The pool belongs to the final path, not to the temporary name, which is gone after the
    // rename.
    file->SetPoolOwner(path);
    // The pool folder: a failed save takes it away again when the save made it and nothing is in it.
    const std::string poolFile = file->SiblingPath(nullptr, 0, false);
    const std::string poolFolder = poolFile.substr(0, poolFile.find_last_of('/'));
    // Looked up before the write can create the folder, so that a failed save does not remove one
    // that was there before.
    const bool poolFolderWasThere = ::access(poolFolder.c_str(), F_OK) == 0;
    int result;
    {
        // The block keeps the stream alive while end runs, because end reaches the pool files
        // through it.
        CTesselFileStream stream(file, true, kTesselFileCreate);
        if (stream.error != kTesselOk) {
            ::unlink(temp.c_str());
            return stream.error;
        }
        result = write(stream);
        if (result == kTesselOk) {
            // Everything the new file refers to is on the disk before its name is.
            const bool poolFolderSynced = ::access(poolFolder.c_str(), F_OK) != 0 || TsSyncFolder(poolFolder);
            // The flushes come before the rename, so a stop in between leaves the old bank under
            // its name, and the rename replaces it in one step.
            if (!poolFolderSynced || !file->Sync()) {
                result = kTesselErrIO;
            } else if (TsFileFault("rename") || ::rename(temp.c_str(), path.c_str()) != 0) {
                TsRecordFileError(errno, "replace", path);
                result = kTesselErrIO;
            }
        }
        if (result == kTesselOk) {
            TsSyncFolder(folder);  // the rename is done: the new file stands even if this fails
            // Runs after the rename: the old pool files may go now that the bank that named them
            // has been replaced.
            end(stream, true);
            if (keep) TsRemoveUnnamedPoolFiles(path, keep);
        } else {
            // Comes before the folder is removed, as rmdir works on an empty folder and the new
            // pool files have to be gone first.
            end(stream, false);
            ::unlink(temp.c_str());
            if (!poolFolderWasThere) ::rmdir(poolFolder.c_str());  // fails, as it should, on a folder in use
        }
    }
    if (result != kTesselOk && errorText->empty()) {
        TsFileError failure = TsLastFileError();
        if (failure.path == temp) failure.path = path;  // the user knows the file by its own name
        *errorText = TsDescribeFileError(failure);
    }
    return result;
}

}  // namespace

int TsSaveBankFile(CTesselData& bank, const std::string& path, int formatCode, bool relink, int loadMode,
                   CTsSampleStreamManager* streamManager, TesselProgressClient* progress) {
    const bool native = formatCode == 1 || formatCode == kTesselFormatNative;
    // The pool files the new bank names, and those its deleted samples (kept for an undo) came from.
    const PoolKeep keep = [&bank](int number, const TesselFileIdentity& file) {
        for (int i = 0; i < bank.samples->Count(); ++i) {
            const CTesselSample* sample = bank.samples->At(i);
            // Matched by number for samples of the bank's own pool, since these are the numbers
            // the new file names.
            if (sample && sample->poolNumber == number && IsAllZero(sample->contentId)) return true;
        }
        // Matched by identity for files that samples were read from, including parked ones, so
        // that bringing a deleted sample back still finds its data.
        return HoldsPoolFile(*bank.samples, file) || HoldsPoolFile(*bank.parkedSamples, file);
    };
    return SaveThroughTemporary(
        path,
        [&](CTesselFileStream& stream) {
            bank.Write(stream, formatCode, loadMode, streamManager, relink, progress);
            // A false return from Write needs no test here, as the same failure stands in the bank
            // or the stream, from which the result is formed.
            return bank.Result(stream);
        },
        [&](CTesselStream& stream, bool stands) {
            // The choice falls after the rename has worked or failed, when it is known whether the
            // old or the new pool numbers are in use.
            if (stands)
                bank.FinishPoolWrites(stream);
            else
                bank.UndoPoolWrites(stream);
        },
        native ? keep : PoolKeep(), &bank.errorText);
}

int TsSaveSelectionFile(const CTesselTocEntryList* selection, CTesselData& bank, const std::string& path,
                        int formatCode, int loadMode, TesselProgressClient* progress) {
    const CTesselTocEntry* first = selection && selection->Count() > 0 ? selection->At(0) : nullptr;
    // The first entry's tag decides for the whole selection: an export to a sound file has no
    // pool, and cleaning one up for it would be wrong.
    const bool sampleFile = first && (first->tag == TesselTag("WAVE") || first->tag == TesselTag("AIFF"));
    const bool native = !sampleFile && (formatCode == 1 || formatCode == kTesselFormatNative);
    std::vector<int> made;  // the pool files the selection's samples were written to
    const PoolKeep keep = [&](int number, const TesselFileIdentity& file) {
        // The numbers count for the files this save made. Files of the open bank are matched by
        // identity, because its numbers refer to its own pool and not to the one beside the
        // exported file.
        return std::find(made.begin(), made.end(), number) != made.end() || HoldsPoolFile(*bank.samples, file) ||
               HoldsPoolFile(*bank.parkedSamples, file);
    };
    return SaveThroughTemporary(
        path,
        [&](CTesselFileStream& stream) {
            if (CTesselData::SaveSelection(selection, bank, stream, formatCode, loadMode, progress, &made))
                return stream.error;
            // A failure without an error on the stream is given as a format error, so that
            // SaveThroughTemporary does not take it for success.
            return stream.error != kTesselOk ? stream.error : kTesselErrFormat;
        },
        [&](CTesselStream& stream, bool stands) {
            // Nothing is left to settle on success: the bank's samples keep their own pool files,
            // and the new ones belong to the exported file. After a failure the files listed in
            // made are deleted.
            if (stands) return;
            const uint8_t zero[16] = {};
            for (const int number : made)
                if (CTesselStream* pool = stream.OpenRelative(zero, number, kTesselFileRead, false)) {
                    pool->Delete();
                    delete pool;
                }
        },
        native ? keep : PoolKeep(), &bank.errorText);
}

#pragma once
// One bank in memory: presets, samples, multisetups, the current multisetup and the table of
// contents of the file it was read from. It reads a bank file (native "K9B0" or legacy "K8B0"),
// whole or a selection of its objects, and writes it back in either form. In a native bank every
// sample lives in its own pool file beside the bank ("SamplePool/<bank>SLnnn.kbl"); samples of an
// installed content set are referred to by link.
//
// Result codes (stream error or the bank's own error): 0 success, 1 no file, 2 not a bank, 4 an
// input/output failure, 5 unknown format code or a refused write, 6 open failure or tag mismatch,
// 7 partial load (the rest was kept), 8 memory budget exhausted, 9 cancelled.
//
// User-interface thread; the engine is detached while a bank is read or written.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/TesselChunk.h"
#include "model/TesselList.h"
#include "model/TesselMultiSetup.h"
#include "model/TesselOpaque.h"
#include "model/TesselPreset.h"
#include "model/TesselSample.h"
#include "model/TesselToc.h"

class CTesselStream;
class CTsSampleStreamManager;
class TesselProgressClient;

inline constexpr TesselTag kTesselFormNative("K9B0");
inline constexpr TesselTag kTesselFormLegacy("K8B0");

// Format codes of CTesselData::Write.
inline constexpr int kTesselFormatNative = 2;  // 1 writes the same
inline constexpr int kTesselFormatLegacy = 4;

// Load modes.
inline constexpr int kTesselLoadMemory = 0;
inline constexpr int kTesselLoadStreamed = 1;
inline constexpr int kTesselLoadFloppy = 3;
inline constexpr int kTesselLoadResident = 4;

inline constexpr int kTesselLegacyMultiSetupLimit = 128;

// One preset or sample of a bank file as a catalogue of the bank lists it: its slot, name and
// category, and for a sample the size of its audio data in bytes.
struct TesselCatalogItem {
    int index = 0;
    char16_t name[kTesselNameChars] = {};
    char16_t category[kTesselNameChars] = {};
    uint32_t dataBytes = 0;
};

// What CTesselData::ReadCatalog found in one bank file, presets and samples in slot order. Kept
// from bank to bank by a caller that reads many, so that reading one allocates next to nothing.
struct TesselBankCatalog {
    std::vector<TesselCatalogItem> presets;
    std::vector<TesselCatalogItem> samples;
    // Why the bank is damaged or was read only in part (empty otherwise).
    std::string errorText;
    // Sample headers are read through this one sample.
    std::unique_ptr<CTesselSample> scratch;
};

class CTesselData : public CTesselObject {
public:
    static constexpr int kOpaqueKinds = 5;  // "K8s1", "RFp0", "RPIW", "RFs0", "K8Ma"

    CTesselData();
    ~CTesselData() override;
    CTesselData(const CTesselData&) = delete;
    CTesselData& operator=(const CTesselData&) = delete;

    // Reads a bank from `stream` (positioned anywhere; it is rewound). `selection` (may be null:
    // the whole bank) is copied, never changed. `budget` is a byte count, read unsigned (-1 means
    // 4294967295). The result is Result(stream).
    static CTesselData* ReadFrom(const CTesselTocEntryList* selection, CTesselStream& stream, int loadMode,
                                 CTsSampleStreamManager* streamManager, TesselProgressClient* progress,
                                 uint32_t budget);

    // Format codes 1, 2 native, 4 legacy. True when the stream's error is 0 at the end. A legacy
    // write of a bank with presets is refused (error 5, nothing written): legacy preset chunks
    // are not written yet.
    virtual bool Write(CTesselStream& stream, int formatCode, int loadMode, CTsSampleStreamManager* streamManager,
                       bool relink, TesselProgressClient* progress);
    bool Write(CTesselStream& stream, int formatCode, TesselProgressClient* progress) {
        return Write(stream, formatCode, 0, nullptr, false, progress);
    }

    // The names and categories of the bank's presets and samples and the sizes of the samples'
    // audio data, read without making presets or samples: the chunks are walked and checked as
    // ReadFrom walks them, each preset's header and each sample's header (in the pool or content
    // set file for a linked sample) are read, nothing else. The slots are those ReadFrom fills
    // (a missing pool file gives its placeholder), and the result is ReadFrom's: 0, 2 no bank,
    // 4 damaged framing or a preset header that cannot be read, 7 read in part (what was read is
    // listed). Preset bodies past their headers (voices, zones, effects) and multisetups are not
    // read, so a bank damaged only there is listed whole here and refused by ReadFrom.
    static int ReadCatalog(CTesselStream& stream, TesselBankCatalog& catalog);

    // The table of contents of a bank file, without loading any object (legacy names widened).
    static void ScanToc(CTesselStream& stream, CTesselTocEntryList& list);

    // The bank's error when set, else the stream's.
    int Result(const CTesselStream& stream) const { return error != 0 ? error : stream.error; }

    // A native write puts every sample it writes into a pool file under a number no file had, so
    // the pool files of the bank being replaced stay as they were until the new bank is in place.
    // After the new bank file has replaced the old one, FinishPoolWrites deletes the old pool files
    // the new bank no longer uses; when the save fails, UndoPoolWrites deletes the pool files the
    // write made and gives the samples back their numbers and states. `stream` is the bank stream
    // the write went to.
    void FinishPoolWrites(CTesselStream& stream);
    void UndoPoolWrites(CTesselStream& stream);

    // Passes after reading: resident samples load whole; zones are bound to their samples.
    void MarkResidentSamples();
    void ResolveZoneSamples();
    // Binds every zone and hands each streamed sample the zones that start inside it (the regions
    // it keeps loaded); start -1 for all samples, else only that one.
    void BuildSampleZoneLists(int start);
    // Refills the three table-of-contents lists from the object lists.
    void RebuildTocLists();

    // A zone that can never sound, and why: the sample it names is not in the bank, stands for a
    // pool file that is missing or damaged, or holds no frames.
    struct SilentZone {
        int preset, voice, zone, sample;
        const char* why;
    };
    std::vector<SilentZone> FindSilentZones() const;

    // Moves the objects of source into target (whole, or those the selection names, at their
    // target indexes) and rewrites zone sample numbers, preset links and multisetup programs that
    // name moved objects. Source's lists end empty; the caller deletes source.
    static void Merge(CTesselData& target, CTesselData& source, const CTesselTocEntryList* selection,
                      bool forgetPoolNumbers, bool remapZones);
    // Writes the selected objects of bank (with the samples and linked presets of selected presets)
    // as a bank file at their own indexes, or, when the first entry is tagged "WAVE" or "AIFF",
    // exports that one sample. False on an empty selection or a failed write. The bank's samples
    // are left as they were (their pool numbers stay the bank's); the numbers of the pool files the
    // write made beside the stream's file go to `madePoolFiles` when given.
    static bool SaveSelection(const CTesselTocEntryList* selection, CTesselData& bank, CTesselStream& stream,
                              int formatCode, int loadMode, TesselProgressClient* progress,
                              std::vector<int>* madePoolFiles = nullptr);
    static bool ExportSelectedSample(const CTesselTocEntry& entry, CTesselData& bank, CTesselStream& stream);

    // A sample written as a pool file of its own, and a pool file read into sample slot `index`
    // (in the given load mode; a placeholder when it cannot be read). The data manager's paste.
    void WritePoolFileFor(CTesselStream& pool, CTesselSample& sample, int loadMode) { WritePoolFile(pool, sample, loadMode); }
    int LoadPoolSample(CTesselStream* pool, int loadMode, CTsSampleStreamManager* streamManager, int index, int number);

    CTesselPresetList* presets = nullptr;
    CTesselSampleList* samples = nullptr;
    CTesselMultiSetupList* multisetups = nullptr;
    CTesselMultiSetup* currentMultiSetup = nullptr;
    CTesselSampleList* parkedSamples = nullptr;
    CTesselTocEntryList* presetToc = nullptr;
    CTesselTocEntryList* sampleToc = nullptr;
    CTesselTocEntryList* multiSetupToc = nullptr;
    CTesselChunkList* opaque[kOpaqueKinds] = {};
    int64_t chunkStart = -1;
    int64_t bodyStart = -1;
    int64_t chunkEnd = -1;
    int64_t tocCursor = 0;
    int32_t chunksRead = 0;
    TesselTag formType = kTesselFormNative;
    int32_t error = 0;
    // Why the last read failed or the last write was refused (empty otherwise).
    std::string errorText;
    TesselProgressClient* progress = nullptr;

private:
    struct ReadContext;
    // One sample the last write put in a new pool file, and what it had before.
    struct PoolWrite {
        int index;
        int oldNumber;
        TesselFileIdentity oldFile;
        uint8_t oldState;
        int newNumber;
    };
    std::vector<PoolWrite> poolWrites_;
    // The stream manager a relinking write re-reads streamed samples with (set during Write).
    CTsSampleStreamManager* writeStreamManager_ = nullptr;
    explicit CTesselData(bool withCurrent);

    void ReadChunks(CTesselStream& stream, ReadContext& context);
    void PreScanBareChunks(CTesselStream& stream);
    void ReadTocChunk(CTesselStream& stream, TesselTag tag, uint32_t length, int64_t end);
    bool LoadPresetChunk(CTesselStream& stream, ReadContext& context, TesselTag tag, uint32_t length, int index);
    bool LoadInlineSampleChunk(CTesselStream& stream, ReadContext& context, TesselTag tag, int index);
    bool LoadPoolSampleChunk(CTesselStream& stream, ReadContext& context, int index, uint32_t number);
    void LoadMultiSetupChunk(CTesselStream& stream, ReadContext& context, TesselTag tag, int index);
    int LoadSampleFromPoolFile(CTesselStream* pool, ReadContext& context, int index, uint32_t number);
    int ReadPoolFile(CTesselStream& pool, ReadContext& context, int index, uint32_t number);
    void PutPoolPlaceholder(int index, uint32_t number);
    // Reads the sample data the loader holds; samples it could not read become placeholders.
    void ReadQueuedSamples(CTesselStream& stream, ReadContext& context);
    void LoadLinkedSamples(CTesselStream& stream, ReadContext& context);
    void ReadContentSetFile(CTesselStream& content, ReadContext& context, const CTesselSampleLinkList& links);
    bool Selected(ReadContext& context, TesselTag tag, int index);
    bool ReportProgress(CTesselStream& stream);
    void AfterReading();

    static void MergeSamples(CTesselData& target, CTesselData& source, const CTesselTocEntryList* selection,
                             bool remapZones);
    static void MergePresets(CTesselData& target, CTesselData& source, const CTesselTocEntryList* selection);

    void WriteObjectChunk(CTesselStream& stream, TesselTag tag, int index, const char16_t* name, bool toc,
                          bool legacy, const std::function<void()>& body);
    int SavePoolSample(CTesselStream& stream, CTesselSample& sample, int index, int loadMode, bool relink);
    void WritePoolFile(CTesselStream& pool, CTesselSample& sample, int loadMode);
};

// Loads a bank file into *bank: on success (0) or a partial load (7) the new bank replaces the old
// one; on any other result the bank that was loaded stays as it was. 1 when the file is missing.
// In load mode 1 the streamed samples are served by streamManager. `errorText` (may be null) gets
// the reason of a failed or partial load in words (the reader's, or the file system's).
int TsLoadBankFile(const std::string& path, int loadMode, CTesselData** bank, uint32_t budget = 0xFFFFFFFFu,
                   CTsSampleStreamManager* streamManager = nullptr, std::string* errorText = nullptr);
// Writes *bank to path in the given format; the result code. The bank goes to a temporary file
// beside `path` and its new pool files to numbers no pool file had; each is flushed to the disk,
// then the bank file is renamed over the old one (the pool folder and the bank's folder flushed
// too). On any failure the temporary and new pool files are removed and the old bank and every
// one of its pool files stay exactly as they were; the pool files the new bank replaced are
// deleted only after it is in place. The same goes for every save and export of a bank file. A
// failure's reason goes to bank.errorText (a file system failure names the file and the cause:
// "cannot write ...: disk full"). Each
// save first removes the temporary files that saves of processes no longer running left beside
// `path`; once a native bank stands, the pool files of its name that neither it nor its deleted
// samples (kept for an undo) refer to are removed too.
int TsSaveBankFile(CTesselData& bank, const std::string& path, int formatCode, bool relink = false,
                   int loadMode = kTesselLoadMemory, CTsSampleStreamManager* streamManager = nullptr,
                   TesselProgressClient* progress = nullptr);
// Writes a selection of `bank` (CTesselData::SaveSelection) to path the same way: a failed or
// killed save leaves what was at the path, and its pool files, as they were.
int TsSaveSelectionFile(const CTesselTocEntryList* selection, CTesselData& bank, const std::string& path,
                        int formatCode, int loadMode, TesselProgressClient* progress = nullptr);

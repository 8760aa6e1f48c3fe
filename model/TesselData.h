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
#include <string>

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

    // The table of contents of a bank file, without loading any object (legacy names widened).
    static void ScanToc(CTesselStream& stream, CTesselTocEntryList& list);

    // The bank's error when set, else the stream's.
    int Result(const CTesselStream& stream) const { return error != 0 ? error : stream.error; }

    // Passes after reading: resident samples load whole; zones are bound to their samples.
    void MarkResidentSamples();
    void ResolveZoneSamples();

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
    // Why the last write was refused (empty otherwise).
    std::string errorText;
    TesselProgressClient* progress = nullptr;

private:
    struct ReadContext;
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
    void LoadLinkedSamples(CTesselStream& stream, ReadContext& context);
    void ReadContentSetFile(CTesselStream& content, ReadContext& context, const CTesselSampleLinkList& links);
    bool Selected(ReadContext& context, TesselTag tag, int index);
    bool ReportProgress(CTesselStream& stream);
    void AfterReading();

    void WriteObjectChunk(CTesselStream& stream, TesselTag tag, int index, const char16_t* name, bool toc,
                          bool legacy, const std::function<void()>& body);
    int SavePoolSample(CTesselStream& stream, CTesselSample& sample, int index, int loadMode, bool relink);
    void WritePoolFile(CTesselStream& pool, CTesselSample& sample, int loadMode);
};

// Loads a bank file into *bank: on success (0) or a partial load (7) the new bank replaces the old
// one; on any other result the bank that was loaded stays as it was. 1 when the file is missing.
// In load mode 1 the streamed samples are served by streamManager.
int TsLoadBankFile(const std::string& path, int loadMode, CTesselData** bank, uint32_t budget = 0xFFFFFFFFu,
                   CTsSampleStreamManager* streamManager = nullptr);
// Writes *bank to path in the given format; the result code.
int TsSaveBankFile(CTesselData& bank, const std::string& path, int formatCode, bool relink = false);

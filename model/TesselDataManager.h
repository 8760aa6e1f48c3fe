#pragma once
// The bank of one instrument: the bank file it came from, the in-memory bank, a library preview and
// the stream manager of disk streaming. The hub makes one per instrument and reaches the bank only
// through it: load, merge, preview, save, export, the parking of deleted samples for undo, and the
// figures shown on meters.
//
// Result codes: those of bank reading and writing (see CTesselData) plus 1 (no file, or the file
// does not exist) and 3 (no sample given).
//
// Thread: user-interface thread, with the engine detached from the bank (or paused) around every
// operation that changes it; the stream manager's own locks guard what its thread shares.

#include <cstdint>

#include "model/TesselData.h"
#include "model/TesselStreamManager.h"

class CTesselFile;
class TesselProgressClient;

// The stream pool for a bank played by `voices` streaming voices (the "Streaming Max Voice
// Count" setting) with preloads of `preloadFrames`: what a voice holds of each of the largest
// streamed samples. Bytes; 0 when nothing streams.
int64_t TsStreamBudget(const CTesselData& bank, int voices, int64_t preloadFrames);

// Export types of ExportLegacyBank.
inline constexpr int kTesselExportLegacyBank = 4;
inline constexpr int kTesselExportFloppyBank = 7;

class CTesselDataManager : public CTesselObject {
 public:
  // Makes the stream manager with the preload length in frames and hands it to the streamer when
  // one is given. The hub calls Clear right after construction.
  CTesselDataManager(int maxStreamedSamples, bool ownsFiles, CTesselSampleStreamer* streamer, int preloadFrames,
                     int loadMode);
  // Flushes the stream manager, discards the preview, deletes the bank, the owned bank file and
  // the stream manager (the streamer is told first).
  ~CTesselDataManager() override;
  CTesselDataManager(const CTesselDataManager&) = delete;
  CTesselDataManager& operator=(const CTesselDataManager&) = delete;

  // An empty bank in place of the current one (parked samples, preview and bank file go).
  void Clear();
  // 0 when the bank (and, unless streaming, its pool files) fits the free memory; 6 when the
  // file's length cannot be read; 8 when it does not fit.
  int CheckMemoryForLoad(CTesselFile* file);
  int ReadTocFromFile(CTesselFile* file, CTesselTocEntryList* list);
  // Replaces the bank with the bank in `file` (taken over when files are owned). A file that is
  // missing (1), too large (8) or fails to read leaves the current bank as it is; 7 keeps the
  // partially loaded bank.
  int LoadBank(CTesselFile* file, TesselProgressClient* progress);
  // Reads a bank file (whole, or the selected objects) and merges it into the bank. The holder's
  // file is deleted and the holder cleared when files are owned.
  int MergeBank(CTesselFile** fileHolder, const CTesselTocEntryList* selection, TesselProgressClient* progress);
  // Previews one object of a bank file: a preset with everything it needs (merged into the bank
  // until the preview is discarded or kept), or one sample (held apart from the bank).
  int LoadPreview(CTesselFile** fileHolder, CTesselTocEntry* entry, TesselProgressClient* progress);
  void DiscardPreview();
  void KeepPreview();
  // Saves and exports write a file on the disk (a CTesselPCFile) the crash-safe way of
  // TsSaveBankFile: what was at its path stays whole until the new file is complete. Files are
  // taken as the data manager owns them (a saved bank keeps its file).
  int SaveBank(CTesselFile* file, int formatCode, TesselProgressClient* progress);
  int SaveSelection(const CTesselTocEntryList* selection, CTesselFile* file, int formatCode,
                    TesselProgressClient* progress);
  int ExportLegacyBank(CTesselFile* file, int exportType, TesselProgressClient* progress);
  // Puts a sample made elsewhere (duplicate, paste) into the bank at `index`. The holder receives
  // the sample that ends in the bank.
  int LoadSampleData(CTesselSample** holder, int index);

  // Undo of sample deletion: a deleted sample is parked, not destroyed.
  void ParkDeletedSample(CTesselSample* sample);
  bool UnparkDeletedSample(CTesselSample* sample);
  void ReleaseDeletedSamples(bool purge, CTesselFile* file);

  // The stream manager's pool for the largest streamed samples (load mode 1; 0 otherwise).
  // Sizes the stream pool with TsStreamBudget for the streamed sample limit.
  void UpdateStreamBudget();
  // The disk's share of the service period since the last call.
  float TakeDiskLoad();
  int64_t GetStreamBufferMemory() const;
  int64_t GetSampleMemory() const;
  // The service period follows the engine's sample rate.
  void SetSampleRate(int rate);

  CTesselData* GetBank() const { return bank_; }
  CTesselFile* GetBankFile() const { return bankFile_; }
  CTesselData* GetPreview() const { return preview_; }
  int GetPreviewPresetIndex() const { return previewPresetIndex_; }
  int GetPreviewSampleIndex() const { return previewSampleIndex_; }
  int GetLoadMode() const { return loadMode_; }
  void SetLoadMode(int mode) { loadMode_ = mode; }
  CTsSampleStreamManager* GetStreamManager() const { return streamManager_; }
  CTesselSampleStreamer* GetStreamer() const { return streamer_; }
  int GetMaxStreamedSamples() const { return maxStreamedSamples_; }
  // The budget the last UpdateStreamBudget gave the stream manager.
  int64_t GetStreamBudget() const { return streamBudget_; }

 private:
  int ReadBank(CTesselFile* file, CTesselData** bankOut, int64_t budget, const CTesselTocEntryList* selection,
               TesselProgressClient* progress);
  void DeleteOwnedFile(CTesselFile** holder);
  void DeleteBankAndFile();

  CTesselFile* bankFile_ = nullptr;
  CTesselData* bank_ = nullptr;
  CTesselData* preview_ = nullptr;
  int32_t previewPresetIndex_ = -1;
  int32_t previewSampleIndex_ = -1;
  int32_t loadMode_ = kTesselLoadMemory;
  CTsSampleStreamManager* streamManager_ = nullptr;
  CTesselSampleStreamer* streamer_ = nullptr;
  int32_t maxStreamedSamples_ = 0;
  bool ownsFiles_ = true;
  int64_t streamBudget_ = 0;
};

#pragma once
// The bank held by one hub, as the hub and its commands use it: load, merge, save, empty, the
// deleted-samples list that undo relies on, and previews.
//
// TesselBankStore is the narrow view the hub needs of the instrument's data manager;
// TesselMemoryBankStore is the in-memory implementation over CTesselData and the bank reader and
// writer (every sample held in memory; no disk streaming). User-interface thread, with the
// engine detached from the bank while it changes.
//
// Result codes: 0 success, 1 no such file, 5 refused or not available, 6 no file object,
// 7 success with missing sample links, 8 not enough memory, 9 cancelled, others from the reader.

#include <cstdint>
#include <string>
#include <vector>

#include "model/TesselData.h"

class CTesselFile;
class TesselProgressClient;

class TesselBankStore {
 public:
  // Data manager modes.
  static constexpr int kModeMemory = 0;
  static constexpr int kModeStreaming = 1;
  static constexpr int kModeFloppy = 3;

  virtual ~TesselBankStore() = default;

  // The bank; never null.
  virtual CTesselData* Data() = 0;
  int mode = kModeMemory;
  int streamedSampleLimit = 0;
  int64_t preloadFrames = 0;  // preload length of streamed samples
  int sampleRate = 44100;     // of the engine the bank plays on

  // Empties the bank (a new empty bank object; the preview ends).
  virtual void Clear() = 0;
  // Replaces the bank with the file's. On a result other than 0 and 7 the held bank is kept.
  virtual int LoadBank(const std::string& path, TesselProgressClient* progress) = 0;
  // Adds the file's objects (all, or the selected TOC entries) under free numbers; a failed merge
  // leaves the bank as it was.
  virtual int MergeBank(const std::string& path, const CTesselTocEntryList* selection,
                        TesselProgressClient* progress) = 0;
  // The same from a file object (a bank on a CD-ROM volume); the file stays the caller's.
  virtual int LoadBankFile(CTesselFile& file, TesselProgressClient* progress) = 0;
  virtual int MergeBankFile(CTesselFile& file, const CTesselTocEntryList* selection,
                            TesselProgressClient* progress) = 0;
  // Writes the whole bank (format 2 native, 4 older, 7 floppy image); 0 success.
  virtual int SaveBank(const std::string& path, int formatCode, TesselProgressClient* progress) = 0;
  virtual int SaveSelection(const CTesselTocEntryList& selection, const std::string& path,
                            int formatCode, TesselProgressClient* progress) = 0;
  virtual int ExportLegacyBank(const std::string& path, int formatCode,
                               TesselProgressClient* progress) = 0;
  // After a save: the deleted samples are purged (purge, or nothing streams from the old pool).
  virtual void ReleaseDeletedSamples(bool purge, const std::string& savedPath) = 0;
  // A deleted sample waits in the deleted-samples list until the next save.
  virtual void ParkDeletedSample(CTesselSample* sample) = 0;
  // Takes the sample out of the deleted-samples list and returns it; null when a save released it.
  // The sample is named by its address only (it may no longer exist).
  virtual CTesselSample* UnparkDeletedSample(const void* sample) = 0;
  // Places a new sample (its audio held) at the index; 0 success, 3 without a sample. On failure
  // the sample is deleted.
  virtual int LoadSampleData(CTesselSample* sample, int index) = 0;
  virtual void UpdateStreamBudget() = 0;

  // Previews: one preset (with its samples) or one sample of a file merged into the bank.
  virtual int LoadPreview(const std::string& path, const CTesselTocEntry& entry,
                          TesselProgressClient* progress) = 0;
  virtual void KeepPreview() = 0;
  virtual void DiscardPreview() = 0;
  bool HasPreview() const { return previewPresetIndex >= 0 || previewSampleIndex >= 0; }
  int previewPresetIndex = -1;
  int previewSampleIndex = -1;
};

class TesselMemoryBankStore : public TesselBankStore {
 public:
  TesselMemoryBankStore();
  ~TesselMemoryBankStore() override;

  CTesselData* Data() override { return data_; }
  void Clear() override;
  int LoadBank(const std::string& path, TesselProgressClient* progress) override;
  int MergeBank(const std::string& path, const CTesselTocEntryList* selection,
                TesselProgressClient* progress) override;
  int LoadBankFile(CTesselFile& file, TesselProgressClient* progress) override;
  int MergeBankFile(CTesselFile& file, const CTesselTocEntryList* selection,
                    TesselProgressClient* progress) override;
  int SaveBank(const std::string& path, int formatCode, TesselProgressClient* progress) override;
  int SaveSelection(const CTesselTocEntryList& selection, const std::string& path, int formatCode,
                    TesselProgressClient* progress) override;
  int ExportLegacyBank(const std::string& path, int formatCode,
                       TesselProgressClient* progress) override;
  void ReleaseDeletedSamples(bool purge, const std::string& savedPath) override;
  void ParkDeletedSample(CTesselSample* sample) override;
  CTesselSample* UnparkDeletedSample(const void* sample) override;
  int LoadSampleData(CTesselSample* sample, int index) override;
  void UpdateStreamBudget() override {}
  int LoadPreview(const std::string& path, const CTesselTocEntry& entry,
                  TesselProgressClient* progress) override;
  void KeepPreview() override;
  void DiscardPreview() override;

 private:
  // Reads a file (whole, or a selection) into a new bank object; null with *result set on failure.
  CTesselData* ReadFile(CTesselFile& file, const CTesselTocEntryList* selection, int* result);
  // Moves the objects of `source` into free slots of the bank, renumbering the references to them.
  // The new indexes of the first preset and the first sample moved (-1 when none).
  void MergeObjects(CTesselData& source, int* firstPreset, int* firstSample);

  CTesselData* data_;
  std::vector<int> previewSamples_;  // samples that came with the preview
};

// User-interface thread; the engine is detached from the bank while it changes.
#include "hub/TesselBankStore.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "hub/TsSamplerCdVolume.h"
#include "model/TesselPCFile.h"
#include "model/TesselStream.h"

namespace {

// The first free slot at or after `from`.
int FreeSlot(const CTesselList& list, int from) { return list.FindFreeSlot(from); }

}  // namespace

// A bank object exists from the start and is exchanged rather than set to null, so Data() has a
// bank to give between calls. Pointers taken from the old bank die with it: Clear and LoadBankFile
// delete the whole object, while merges and previews work inside the one that is held.
TesselMemoryBankStore::TesselMemoryBankStore() : data_(new CTesselData()) {}

TesselMemoryBankStore::~TesselMemoryBankStore() { delete data_; }

void TesselMemoryBankStore::Clear() {
  delete data_;
  data_ = new CTesselData();
  previewPresetIndex = previewSampleIndex = -1;
}

CTesselData* TesselMemoryBankStore::ReadFile(CTesselFile& file, const CTesselTocEntryList* selection,
                                             int* result) {
  if (!file.Exists()) {
    *result = 1;
    return nullptr;
  }
  // The stream is told not to own the file (false), because LoadBank, MergeBank and LoadPreview
  // pass objects from their own stack. WriteNewFile does the opposite with a file it allocates.
  CTesselFileStream stream(&file, false, kTesselFileReadBuffered);
  if (stream.error != kTesselOk) {
    *result = stream.error;
    return nullptr;
  }
  const int loadMode = mode == kModeFloppy ? kTesselLoadFloppy : kTesselLoadMemory;
  CTesselData* loaded = CTesselData::ReadFrom(selection, stream, loadMode, nullptr, nullptr, 0xFFFFFFFFu);
  *result = loaded->Result(stream);
  // A partial read still counts as a bank and is returned with its non-zero code. Callers must
  // therefore test the pointer, not the code, to learn whether they hold something to delete.
  if (*result != kTesselOk && *result != kTesselErrPartial) {
    delete loaded;
    return nullptr;
  }
  return loaded;
}

int TesselMemoryBankStore::LoadBank(const std::string& path, TesselProgressClient* progress) {
  CTesselPCFile file(path);
  return LoadBankFile(file, progress);
}

int TesselMemoryBankStore::MergeBank(const std::string& path, const CTesselTocEntryList* selection,
                                     TesselProgressClient* progress) {
  CTesselPCFile file(path);
  return MergeBankFile(file, selection, progress);
}

int TesselMemoryBankStore::LoadBankFile(CTesselFile& file, TesselProgressClient*) {
  int result = 0;
  // The new bank is read to the end before the held one is deleted, so a failed read leaves the
  // old bank in place. For a while both are in memory.
  CTesselData* loaded = ReadFile(file, nullptr, &result);
  if (!loaded) return result;
  delete data_;
  data_ = loaded;
  previewPresetIndex = previewSampleIndex = -1;
  return result;
}

void TesselMemoryBankStore::MergeObjects(CTesselData& source, int* firstPreset, int* firstSample) {
  *firstPreset = *firstSample = -1;
  // Samples first (numbers from 1), then presets with their zones and links renumbered.
  std::vector<int> sampleMap(static_cast<size_t>(source.samples->Count()), -1);
  // A sample keeps its number when that slot is free, otherwise it takes the next free one. With
  // bank samples 1 to 3 in use, source samples 1 and 2 become 4 and 5. The loop counts on DetachAt
  // to empty the slot without shifting the others; otherwise i would skip samples and sampleMap
  // would be wrong.
  for (int i = 0; i < source.samples->Count(); ++i) {
    CTesselObject* sample = source.samples->DetachAt(i);
    if (!sample) continue;
    const int to = FreeSlot(*data_->samples, std::max(i, 1));
    data_->samples->SetAt(to, sample);
    sampleMap[static_cast<size_t>(i)] = to;
    if (*firstSample < 0) *firstSample = to;
  }
  std::vector<int> presetMap(static_cast<size_t>(source.presets->Count()), -1);
  int searchFrom = 0;
  // All new preset numbers are chosen before a preset moves, since a link may name a preset
  // further on in the source. This pass fills no slot, so searchFrom has to step past each number
  // given out, or the search would find it again. With bank presets 0 and 2 in use, source presets
  // 0, 1 and 2 get 1, 3 and 4.
  for (int i = 0; i < source.presets->Count(); ++i) {
    if (!source.presets->At(i)) continue;
    const int to = FreeSlot(*data_->presets, searchFrom);
    presetMap[static_cast<size_t>(i)] = to;
    searchFrom = to + 1;
  }
  for (int i = 0; i < source.presets->Count(); ++i) {
    auto* preset = static_cast<CTesselPreset*>(source.presets->DetachAt(i));
    if (!preset) continue;
    for (int v = 0; v < preset->voices->Count(); ++v) {
      CTesselVoice* voice = preset->voices->At(v);
      if (!voice || !voice->zones) continue;
      for (int z = 0; z < voice->zones->Count(); ++z) {
        CTesselSampleZone* zone = voice->zones->At(z);
        if (!zone) continue;
        const int n = zone->sampleNumber;
        // A number with no entry in the map, or with -1 there because no such sample was read,
        // stays as it is.
        zone->sampleNumber = static_cast<int16_t>(
            n >= 0 && n < static_cast<int>(sampleMap.size()) && sampleMap[static_cast<size_t>(n)] >= 0
                ? sampleMap[static_cast<size_t>(n)]
                : n);
        // The pointer is left to ResolveZoneSamples at the end, when every moved sample has its
        // final slot.
        zone->sample = nullptr;
      }
    }
    for (int l = 0; l < preset->CountLinks(); ++l) {
      CTesselVoice* link = preset->GetLink(l);
      const int n = CTesselPreset::LinkedPresetIndex(*link);
      // A link keeps the number of its target preset in oscillator.sampleRef, so it goes through
      // presetMap and not sampleMap.
      if (n >= 0 && n < static_cast<int>(presetMap.size()) && presetMap[static_cast<size_t>(n)] >= 0)
        link->oscillator.sampleRef = static_cast<int16_t>(presetMap[static_cast<size_t>(n)]);
    }
    const int to = presetMap[static_cast<size_t>(i)];
    data_->presets->SetAt(to, preset);
    if (*firstPreset < 0) *firstPreset = to;
  }
  for (int i = 0; i < source.multisetups->Count(); ++i) {
    CTesselObject* multisetup = source.multisetups->DetachAt(i);
    if (multisetup) data_->multisetups->SetAt(FreeSlot(*data_->multisetups, 0), multisetup);
  }
  data_->ResolveZoneSamples();
}

int TesselMemoryBankStore::MergeBankFile(CTesselFile& file, const CTesselTocEntryList* selection,
                                         TesselProgressClient*) {
  int result = 0;
  CTesselData* loaded = ReadFile(file, selection, &result);
  if (!loaded) return result;
  int firstPreset = -1;
  int firstSample = -1;
  MergeObjects(*loaded, &firstPreset, &firstSample);
  // The objects moved belong to the bank by now, so this frees only the emptied container and
  // whatever was not moved.
  delete loaded;
  return result;
}

int TesselMemoryBankStore::SaveBank(const std::string& path, int formatCode,
                                    TesselProgressClient*) {
  // Both older forms go through ExportLegacyBank, which picks the writer's format and load mode.
  // Other codes reach TsSaveBankFile unchecked.
  if (formatCode == 4 || formatCode == 7) return ExportLegacyBank(path, formatCode, nullptr);
  return TsSaveBankFile(*data_, path, formatCode);
}

namespace {

// Writes a new file at path through `write` (true on success); a file that did not exist before
// and could not be written whole is removed again. 0 or the stream's error.
template <typename Write>
int WriteNewFile(const std::string& path, Write&& write) {
  std::error_code error;
  // This has to be asked before the stream opens, because kTesselFileCreate makes the file and the
  // answer would then be yes.
  const bool existed = std::filesystem::exists(path, error);
  int result;
  {
    CTesselFileStream stream(new CTesselPCFile(path), true, kTesselFileCreate);
    if (stream.error != kTesselOk) return stream.error;
    // A writer can return false without an error on the stream; kTesselErrFormat stands in then,
    // so that a failure is not reported as success.
    result = write(stream) ? kTesselOk : (stream.error != kTesselOk ? stream.error : kTesselErrFormat);
  }
  // The inner block has ended the stream's life first, as some platforms refuse to remove a file
  // that is still open.
  if (result != kTesselOk && !existed) std::filesystem::remove(path, error);
  return result;
}

}  // namespace

int TesselMemoryBankStore::SaveSelection(const CTesselTocEntryList& selection, const std::string& path,
                                         int formatCode, TesselProgressClient* progress) {
  // The selected objects with what they need, at their own numbers (or one sample as WAV/AIFF).
  return WriteNewFile(path, [&](CTesselStream& stream) {
    return CTesselData::SaveSelection(&selection, *data_, stream, formatCode, kTesselLoadMemory, progress);
  });
}

int TesselMemoryBankStore::ExportLegacyBank(const std::string& path, int formatCode,
                                            TesselProgressClient* progress) {
  if (formatCode == 4) return TsSaveBankFile(*data_, path, kTesselFormatLegacy);
  if (formatCode != 7) return 5;
  // A floppy image: the older format with every sample inside the bank file.
  return WriteNewFile(path, [&](CTesselStream& stream) {
    return data_->Write(stream, kTesselFormatLegacy, kTesselLoadFloppy, nullptr, false, progress) &&
           data_->Result(stream) == kTesselOk;
  });
}

void TesselMemoryBankStore::ReleaseDeletedSamples(bool, const std::string&) {
  // Every sample is held in memory: no pool file refers to a deleted one.
  data_->parkedSamples->DeleteAll();
}

// The list takes the sample over. The caller must already have detached it from the bank's
// samples, or two lists would hold the same object.
void TesselMemoryBankStore::ParkDeletedSample(CTesselSample* sample) {
  if (sample) data_->parkedSamples->Append(sample);
}

CTesselSample* TesselMemoryBankStore::UnparkDeletedSample(const void* sample) {
  CTesselSampleList& parked = *data_->parkedSamples;
  // A match leaves the list without being deleted, so the caller owns it again and has to place it
  // somewhere.
  for (int i = 0; sample && i < parked.Count(); ++i)
    if (static_cast<const void*>(parked.At(i)) == sample) return static_cast<CTesselSample*>(parked.RemoveAt(i));
  return nullptr;
}

int TesselMemoryBankStore::LoadSampleData(CTesselSample* sample, int index) {
  if (!sample) return 3;
  // A sample that is not null is used up either way: the bank holds it, or it is deleted here.
  // After a result of 8 the caller's pointer is dead.
  if (index < 0 || !data_->samples->SetAt(index, sample)) {
    delete sample;
    return 8;
  }
  return 0;
}

int TesselMemoryBankStore::LoadPreview(const std::string& path, const CTesselTocEntry& entry,
                                       TesselProgressClient*) {
  // The former preview goes first, so its slots are free for the new one. It is gone even when the
  // new file then fails to load.
  DiscardPreview();
  CTesselTocEntryList selection;
  selection.AppendEntry(entry.tag, entry.size, entry.offset, entry.index, entry.name);
  int result = 0;
  CTesselData* loaded = nullptr;
  TsCdImageLocation location;
  if (TsIsCdImagePath(path, &location)) {
    // A bank on a CD-ROM volume (a ULV disc image): read through the volume's file.
    const int opened = TsWithCdImageFile(location, [&](CTesselFile& file) {
      loaded = ReadFile(file, &selection, &result);
      return result;
    });
    // The pointer decides, since a partial read yields a bank and a non-zero code together. An
    // error from opening the volume takes precedence over the reader's result.
    if (!loaded) return opened != 0 ? opened : result;
  } else {
    CTesselPCFile file(path);
    loaded = ReadFile(file, &selection, &result);
  }
  if (!loaded) return result;
  int firstPreset = -1;
  int firstSample = -1;
  // A preset comes with its samples: the preview is the preset, its samples go with it.
  const bool preset = entry.tag == TesselTag("K9P1") || entry.tag == TesselTag("K8P1");
  // MergeObjects reports only the first sample, so the slots in use are noted beforehand and
  // compared afterwards. With samples 1 and 3 held (count 4), incoming samples 1 and 2 land in 2,
  // which was empty, and 4, which is past the old count; both are recorded for DiscardPreview.
  const int sampleCountBefore = data_->samples->Count();
  std::vector<bool> usedBefore;
  for (int i = 0; i < sampleCountBefore; ++i) usedBefore.push_back(data_->samples->GetAt(i) != nullptr);
  MergeObjects(*loaded, &firstPreset, &firstSample);
  delete loaded;
  previewSamples_.clear();
  for (int i = 0; i < data_->samples->Count(); ++i)
    if (data_->samples->GetAt(i) && (i >= sampleCountBefore || !usedBefore[static_cast<size_t>(i)]))
      previewSamples_.push_back(i);
  // Just one of the two indexes is set, so a preset's samples are known only through
  // previewSamples_.
  previewPresetIndex = preset ? firstPreset : -1;
  previewSampleIndex = preset ? -1 : firstSample;
  if (previewPresetIndex < 0 && previewSampleIndex < 0) return result == 0 ? 5 : result;
  return result;
}

// The objects already sit in the bank under ordinary numbers. Forgetting those numbers is enough
// to keep them, because DiscardPreview then finds nothing to remove.
void TesselMemoryBankStore::KeepPreview() {
  previewPresetIndex = previewSampleIndex = -1;
  previewSamples_.clear();
}

// The preset is taken out before its samples, so its zones are not left pointing at samples that
// have gone.
void TesselMemoryBankStore::DiscardPreview() {
  if (previewPresetIndex >= 0) data_->presets->SetAt(previewPresetIndex, nullptr);
  for (int index : previewSamples_) data_->samples->SetAt(index, nullptr);
  previewSamples_.clear();
  previewPresetIndex = previewSampleIndex = -1;
}

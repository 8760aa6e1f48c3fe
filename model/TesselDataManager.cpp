// The data manager: the bank of one instrument and the operations the hub runs on it.

#include "model/TesselDataManager.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "model/TesselConfig.h"
#include "model/TesselFile.h"
#include "model/TesselPCFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselStream.h"

namespace {
constexpr int64_t kMaxReadBudget = 0xFFFFFFFFLL;  // the reader takes its budget as 32 bits

bool Exists(CTesselFile* file) { return file != nullptr && file->Exists(); }
}  // namespace

CTesselDataManager::CTesselDataManager(int maxStreamedSamples, bool ownsFiles, CTesselSampleStreamer* streamer,
                                       int preloadFrames, int loadMode)
    : loadMode_(loadMode), maxStreamedSamples_(maxStreamedSamples), ownsFiles_(ownsFiles) {
  streamManager_ = new CTsSampleStreamManager(preloadFrames);
  if (streamer != nullptr) {
    streamer_ = streamer;
    streamer_->SetManager(streamManager_);
  }
}

CTesselDataManager::~CTesselDataManager() {
  streamManager_->Flush();
  DiscardPreview();
  delete bank_;
  bank_ = nullptr;
  if (ownsFiles_) delete bankFile_;
  bankFile_ = nullptr;
  // The streamer must not serve a manager that is gone.
  if (streamer_ != nullptr && streamer_->GetManager() == streamManager_) streamer_->SetManager(nullptr);
  delete streamManager_;
}

void CTesselDataManager::DeleteOwnedFile(CTesselFile** holder) {
  if (holder == nullptr) return;
  if (ownsFiles_) delete *holder;
  *holder = nullptr;
}

void CTesselDataManager::DeleteBankAndFile() {
  delete bank_;
  bank_ = nullptr;
  if (ownsFiles_) delete bankFile_;
  bankFile_ = nullptr;
}

void CTesselDataManager::Clear() {
  if (bank_ != nullptr) bank_->parkedSamples->DeleteAll();
  streamManager_->Flush();
  DiscardPreview();
  DeleteBankAndFile();
  bank_ = new CTesselData();
  UpdateStreamBudget();
}

void CTesselDataManager::SetSampleRate(int rate) { streamManager_->SetSampleRate(rate); }

int CTesselDataManager::CheckMemoryForLoad(CTesselFile* file) {
  if (file == nullptr) return kTesselErrTag;
  const bool wasOpen = file->IsOpen();
  const int64_t length = file->GetLength();
  if (length < 0 || (length == 0 && !wasOpen && !file->Exists())) return kTesselErrTag;
  const int64_t pool = loadMode_ == kTesselLoadStreamed ? 0 : std::max<int64_t>(0, file->PoolSize());
  const uint64_t need = static_cast<uint64_t>(length) + static_cast<uint64_t>(pool);
  return need <= gTesselPlatform->GetFreeMemory() ? kTesselOk : kTesselErrNoMemory;
}

int CTesselDataManager::ReadTocFromFile(CTesselFile* file, CTesselTocEntryList* list) {
  if (!Exists(file) || list == nullptr) return 1;
  CTesselFileStream stream(file, false, kTesselFileRead);
  if (stream.error == kTesselOk) CTesselData::ScanToc(stream, *list);
  const int error = stream.error;
  file->Close();
  return error;
}

int CTesselDataManager::ReadBank(CTesselFile* file, CTesselData** bankOut, int64_t budget,
                                 const CTesselTocEntryList* selection, TesselProgressClient* progress) {
  if (file == nullptr) return kTesselErrFormat;
  // Counted: streamed samples keep the stream after the read.
  auto* stream = new CTesselFileStream(file, false, kTesselFileReadBuffered);
  stream->AddRef();
  if (stream->error != kTesselOk) {
    const int error = stream->error;
    stream->Release();
    return error;
  }
  if (loadMode_ == kTesselLoadStreamed) {
    // Two thirds of the machine's memory, less what the samples hold already (64-bit; nothing
    // left means no room).
    budget = static_cast<int64_t>(0.66 * static_cast<double>(gTesselPlatform->GetTotalMemory())) - GetSampleMemory();
  }
  budget = std::clamp<int64_t>(budget, 0, kMaxReadBudget);
  *bankOut = CTesselData::ReadFrom(selection, *stream, loadMode_, streamManager_, progress,
                                   static_cast<uint32_t>(budget));
  const int result = (*bankOut)->Result(*stream);
  stream->Release();
  return result;
}

int CTesselDataManager::LoadBank(CTesselFile* file, TesselProgressClient* progress) {
  // The new file is checked before anything held goes: a missing or too large file, or one that
  // cannot be read, leaves the current bank as it is.
  if (!Exists(file)) {
    if (ownsFiles_) delete file;
    return 1;
  }
  if (const int check = CheckMemoryForLoad(file); check != kTesselOk) {
    if (ownsFiles_) delete file;
    return check;
  }
  streamManager_->Flush();
  DiscardPreview();
  CTesselData* loaded = nullptr;
  const int result = ReadBank(file, &loaded, kMaxReadBudget, nullptr, progress);
  if (result != kTesselOk && result != kTesselErrPartial) {
    delete loaded;
    if (ownsFiles_ && file != bankFile_) delete file;
    UpdateStreamBudget();
    return result;
  }
  if (bank_ != nullptr) bank_->parkedSamples->DeleteAll();
  delete bank_;
  bank_ = loaded;
  if (bankFile_ != file) {
    if (ownsFiles_) delete bankFile_;
    bankFile_ = file;
  }
  UpdateStreamBudget();
  return result;
}

int CTesselDataManager::MergeBank(CTesselFile** holder, const CTesselTocEntryList* selection,
                                  TesselProgressClient* progress) {
  CTesselFile* file = holder != nullptr ? *holder : nullptr;
  if (!Exists(file)) return 1;
  int64_t budget = kMaxReadBudget;
  if (selection != nullptr) {
    budget = static_cast<int64_t>(std::min<uint64_t>(gTesselPlatform->GetFreeMemory(), kMaxReadBudget));
  } else if (const int check = CheckMemoryForLoad(file); check != kTesselOk) {
    DeleteOwnedFile(holder);
    return check;
  }
  CTesselData* temporary = nullptr;
  const int result = ReadBank(file, &temporary, budget, selection, progress);
  if ((result == kTesselOk || result == kTesselErrPartial) && bank_ != nullptr) {
    CTesselData::Merge(*bank_, *temporary, nullptr, true, true);
    bank_->ResolveZoneSamples();
    bank_->BuildSampleZoneLists(-1);
    UpdateStreamBudget();
  }
  delete temporary;
  // Streamed samples that came over keep the file's stream, not the file object.
  DeleteOwnedFile(holder);
  return result;
}

int CTesselDataManager::LoadPreview(CTesselFile** holder, CTesselTocEntry* entry, TesselProgressClient* progress) {
  CTesselFile* file = holder != nullptr ? *holder : nullptr;
  if (!Exists(file)) {
    delete entry;
    return 1;
  }
  CTesselTocEntryList selection;
  if (entry != nullptr) selection.Append(entry);  // taken over; deleted with the list
  CTesselData* temporary = nullptr;
  const int64_t budget = static_cast<int64_t>(std::min<uint64_t>(gTesselPlatform->GetFreeMemory(), kMaxReadBudget));
  const int result = ReadBank(file, &temporary, budget, entry != nullptr ? &selection : nullptr, progress);
  if ((result == kTesselOk || result == kTesselErrPartial) && bank_ != nullptr) {
    DiscardPreview();
    preview_ = new CTesselData();
    if (temporary->presets->CountUsed() == 0) {
      // A sample preview: held apart from the bank, at its own index.
      preview_->samples->TakeAll(*temporary->samples);
      previewSampleIndex_ = entry != nullptr ? entry->index : preview_->samples->FindUsedSlot(0);
      // Budgeted as if it were in the bank, in the bank's first free slot, then taken out again.
      if (CTesselSample* sample = preview_->samples->At(previewSampleIndex_)) {
        const int slot = bank_->samples->FirstFreeIndex();
        bank_->samples->SetAt(slot, sample);
        UpdateStreamBudget();
        bank_->samples->DetachAt(slot);
      }
    } else {
      // A preset preview: merged into the bank, remembered by the preview's lists.
      temporary->presets->ShareInto(*preview_->presets);
      temporary->samples->ShareInto(*preview_->samples);
      const int previewed = temporary->presets->FindUsedSlot(0);
      CTesselPreset* preset = temporary->presets->At(previewed);
      CTesselData::Merge(*bank_, *temporary, nullptr, true, true);
      // Samples that did not reach the bank (an equal one was there) are not the preview's.
      preview_->samples->DetachMissing(*bank_->samples);
      previewPresetIndex_ = bank_->presets->IndexOf(preset);
      bank_->ResolveZoneSamples();
      bank_->BuildSampleZoneLists(-1);
      UpdateStreamBudget();
    }
  }
  delete temporary;
  DeleteOwnedFile(holder);
  return result;
}

void CTesselDataManager::DiscardPreview() {
  if (preview_ == nullptr) return;
  if (bank_ != nullptr) {
    for (int i = 0; i < preview_->presets->Count(); ++i) {
      CTesselPreset* p = preview_->presets->At(i);
      const int at = p != nullptr ? bank_->presets->IndexOf(p) : -1;
      if (at >= 0) bank_->presets->DetachAt(at);
    }
    for (int i = 0; i < preview_->samples->Count(); ++i) {
      CTesselSample* s = preview_->samples->At(i);
      const int at = s != nullptr ? bank_->samples->IndexOf(s) : -1;
      if (at >= 0) bank_->samples->DetachAt(at);
    }
  }
  delete preview_;
  preview_ = nullptr;
  previewPresetIndex_ = -1;
  previewSampleIndex_ = -1;
  UpdateStreamBudget();
}

void CTesselDataManager::KeepPreview() {
  if (preview_ == nullptr || bank_ == nullptr) return;
  if (preview_->presets->CountUsed() == 0) {
    CTesselData::Merge(*bank_, *preview_, nullptr, true, true);
    bank_->ResolveZoneSamples();
  } else {
    preview_->presets->DetachAll();
    preview_->samples->DetachAll();
  }
  // What was previewed is the bank's now: nothing is previewed any more.
  delete preview_;
  preview_ = nullptr;
  previewPresetIndex_ = -1;
  previewSampleIndex_ = -1;
  UpdateStreamBudget();
}

int CTesselDataManager::SaveBank(CTesselFile* file, int formatCode, TesselProgressClient* progress) {
  if (file == nullptr || bank_ == nullptr) return kTesselErrFormat;
  if (auto* disk = dynamic_cast<CTesselPCFile*>(file)) {
    // A bank on disk is written beside itself and renamed over the old one only when complete:
    // a failed save leaves the old bank and its pool files as they were.
    const int result = TsSaveBankFile(*bank_, disk->GetNativePath(), formatCode, true, loadMode_, streamManager_,
                                      progress);
    if (result != kTesselOk) return result;
  } else {
    CTesselFileStream stream(file, false, kTesselFileCreate);
    if (stream.error != kTesselOk) return stream.error;
    const bool ok = bank_->Write(stream, formatCode, loadMode_, streamManager_, true, progress);
    const int error = stream.error;
    if (!ok) return error != kTesselOk ? error : kTesselErrFormat;
  }
  if (bankFile_ != file) {
    if (ownsFiles_) delete bankFile_;
    bankFile_ = file;
  }
  bank_->BuildSampleZoneLists(-1);
  UpdateStreamBudget();
  return kTesselOk;
}

int CTesselDataManager::SaveSelection(const CTesselTocEntryList* selection, CTesselFile* file, int formatCode,
                                      TesselProgressClient* progress) {
  if (file == nullptr || bank_ == nullptr) return kTesselErrFormat;
  if (auto* disk = dynamic_cast<CTesselPCFile*>(file)) {
    // Written beside the file at the path and renamed over it only when complete.
    const int result = TsSaveSelectionFile(selection, *bank_, disk->GetNativePath(), formatCode, loadMode_, progress);
    if (ownsFiles_) delete file;
    return result;
  }
  CTesselFileStream stream(file, ownsFiles_, kTesselFileCreate);
  if (stream.error != kTesselOk) return stream.error;
  if (CTesselData::SaveSelection(selection, *bank_, stream, formatCode, loadMode_, progress)) return kTesselOk;
  return stream.error != kTesselOk ? stream.error : kTesselErrFormat;
}

int CTesselDataManager::ExportLegacyBank(CTesselFile* file, int exportType, TesselProgressClient* progress) {
  int mode;
  if (exportType == kTesselExportLegacyBank) {
    mode = kTesselLoadMemory;
  } else if (exportType == kTesselExportFloppyBank) {
    mode = kTesselLoadFloppy;
  } else {
    if (ownsFiles_) delete file;
    return kTesselErrNotBank;
  }
  if (file == nullptr || bank_ == nullptr) return kTesselErrFormat;
  if (auto* disk = dynamic_cast<CTesselPCFile*>(file)) {
    const int result = TsSaveBankFile(*bank_, disk->GetNativePath(), kTesselFormatLegacy, false, mode, streamManager_,
                                      progress);
    if (ownsFiles_) delete file;
    return result;
  }
  CTesselFileStream stream(file, ownsFiles_, kTesselFileCreate);
  if (stream.error != kTesselOk) return stream.error;
  if (bank_->Write(stream, kTesselFormatLegacy, mode, streamManager_, false, progress)) return kTesselOk;
  return stream.error != kTesselOk ? stream.error : kTesselErrFormat;
}

int CTesselDataManager::LoadSampleData(CTesselSample** holder, int index) {
  CTesselSample* sample = holder != nullptr ? *holder : nullptr;
  if (sample == nullptr) return 3;
  if (bank_ == nullptr || index < 0) return kTesselErrFormat;
  if (loadMode_ == kTesselLoadStreamed && bankFile_ != nullptr && !(bank_->formType == kTesselFormLegacy)) {
    const uint8_t zero[16] = {};
    // The pool file: the index's own number unless it exists already.
    int number = index;
    if (bankFile_->RelativeExists(zero, number)) number = bankFile_->CountPoolFiles();
    CTesselFile* pool = bankFile_->OpenRelative(zero, number, true, false);
    if (pool == nullptr) return kTesselErrTag;
    auto* out = new CTesselFileStream(pool, true, kTesselFileCreate);
    if (out->error == kTesselOk) bank_->WritePoolFileFor(*out, *sample, kTesselLoadMemory);
    const int error = out->error;
    if (error != kTesselOk) {
      // The pasted sample stays with the caller; the half-written pool file goes.
      out->Delete();
      delete out;
      return error;
    }
    // Written: the sample now comes from its pool file, streamed like the others.
    out->AddRef();
    out->Rewind();
    const int result = bank_->LoadPoolSample(out, loadMode_, streamManager_, index, number);
    out->Release();  // the loaded sample keeps its own reference
    if (result != kTesselOk) {
      // Unreadable after all: the pasted sample goes in from memory instead.
      sample->LoadWhole(true);
      bank_->samples->SetAt(index, sample);
      sample->state = CTesselSample::kStateDeletePoolFile;
      bank_->ResolveZoneSamples();
      return result;
    }
    delete sample;
    *holder = bank_->samples->At(index);
    if (*holder != nullptr) (*holder)->state = CTesselSample::kStateDeletePoolFile;
    bank_->BuildSampleZoneLists(index);
    UpdateStreamBudget();
  } else {
    sample->LoadWhole(true);
    bank_->samples->SetAt(index, sample);
    sample->state = CTesselSample::kStateDeletePoolFile;
  }
  bank_->ResolveZoneSamples();
  return kTesselOk;
}

void CTesselDataManager::ParkDeletedSample(CTesselSample* sample) {
  if (sample == nullptr || bank_ == nullptr) return;
  sample->StopStreaming();
  bank_->parkedSamples->Append(sample);
}

bool CTesselDataManager::UnparkDeletedSample(CTesselSample* sample) {
  if (sample == nullptr || bank_ == nullptr) return false;
  const int at = bank_->parkedSamples->IndexOf(sample);
  if (at < 0) return false;
  bank_->parkedSamples->RemoveAt(at);
  return true;
}

void CTesselDataManager::ReleaseDeletedSamples(bool purge, CTesselFile* file) {
  if (bank_ == nullptr) return;
  CTesselSampleList& parked = *bank_->parkedSamples;
  if (purge) {
    parked.DeleteAll();
    return;
  }
  for (int i = 0; i < parked.Count(); ++i) {
    CTesselSample* sample = parked.At(i);
    if (sample == nullptr) continue;
    if (file == nullptr) {
      sample->state = CTesselSample::kStateDeletePoolFile;
    } else if (sample->stream != nullptr && sample->stream->GetFile() != nullptr &&
               sample->stream->GetFile()->IsInSamplePoolOf(*file)) {
      sample->state = CTesselSample::kStateDeletePoolFile;
    }
  }
}

int64_t TsStreamBudget(const CTesselData& bank, int voices, int64_t preloadFrames) {
  // What the streaming voices can hold at most: a voice holds the blocks from its position to a
  // preload and a block ahead (those it has played go back to the pool), and a looping one as
  // many again where its loop jumps back to; the voices of one sample never more than the sample
  // has beyond its preload (a split-stereo sample counts both channels). The largest of those
  // holdings, one a voice.
  std::vector<int64_t> holdings;
  const int64_t places = std::max(voices, 0);
  for (int i = 0; bank.samples != nullptr && i < bank.samples->Count() && places > 0; ++i) {
    const CTesselSample* sample = bank.samples->At(i);
    if (sample == nullptr || !sample->IsFileBacked()) continue;
    const int64_t beyond = (static_cast<int64_t>(sample->frameCount) - preloadFrames) * sample->width;
    if (beyond <= 0) continue;
    const int channels = sample->IsStereo() ? 2 : 1;
    const int64_t ahead = (preloadFrames * sample->width + kTesselPlatformBlockSize - 1) / kTesselPlatformBlockSize + 3;
    const int64_t windows = sample->GetLoopKind() != 0 ? 2 : 1;
    const int64_t voice = windows * ahead * kTesselPlatformBlockSize * channels;
    int64_t left = beyond * channels + kTesselPlatformBlockSize;
    for (int64_t n = 0; n < places && left > 0; ++n) {
      holdings.push_back(std::min(left, voice));
      left -= voice;
    }
  }
  const auto kept = static_cast<size_t>(std::min<int64_t>(places, static_cast<int64_t>(holdings.size())));
  std::partial_sort(holdings.begin(), holdings.begin() + static_cast<std::ptrdiff_t>(kept), holdings.end(),
                    std::greater<>());
  int64_t budget = 0;
  for (size_t i = 0; i < kept; ++i) budget += holdings[i];
  return budget;
}

void CTesselDataManager::UpdateStreamBudget() {
  if (loadMode_ != kTesselLoadStreamed || bank_ == nullptr) {
    streamBudget_ = 0;
    streamManager_->SetBudget(0);
    return;
  }
  const int64_t budget = TsStreamBudget(*bank_, maxStreamedSamples_, streamManager_->PreloadFrames());
  streamBudget_ = budget;
  streamManager_->SetBudget(budget);
}

float CTesselDataManager::TakeDiskLoad() {
  return static_cast<float>(static_cast<double>(streamManager_->TakeReadTime()) * streamManager_->ServiceRate());
}

int64_t CTesselDataManager::GetStreamBufferMemory() const {
  if (bank_ == nullptr || bank_->samples->CountUsed() == 0) return 0;
  return static_cast<int64_t>(kTesselPlatformBlockSize) * streamManager_->BufferCount();
}

int64_t CTesselDataManager::GetSampleMemory() const {
  if (bank_ == nullptr) return 0;
  int64_t total = 0;
  for (int i = 0; i < bank_->samples->Count(); ++i) {
    if (const CTesselSample* s = bank_->samples->At(i)) total += s->GetMemorySize();
  }
  return total;
}

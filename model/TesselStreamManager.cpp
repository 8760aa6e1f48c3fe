// The stream manager's pool, queues and service pass, and the streaming thread.

#include "model/TesselStreamManager.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "model/TesselConfig.h"
#include "model/TesselFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselUtil.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformText.h"

using calder::platform::CriticalSectionLock;

namespace {
constexpr int kBlock = kTesselPlatformBlockSize;

// Takes every element off a buffer list without deleting it (the lists share their buffers).
void ForgetPlain(CTesselDoubleLinkList& list) {
  while (list.head != nullptr) list.Unlink(static_cast<CTesselDoubleLinkObject*>(list.head));
}
}  // namespace

CTsSampleStreamManager::CTsSampleStreamManager(int preloadFrames)
    : preloadFrames_(std::max(preloadFrames, kMinPreloadFrames)) {
  calder::platform::InitCriticalSection(&bufferLock_);
  calder::platform::InitCriticalSection(&queueLock_);
  batch_ = new PendingRead[kBatchReads];
}

CTsSampleStreamManager::~CTsSampleStreamManager() {
  ReleaseAll();
  {
    CriticalSectionLock lock(&queueLock_);
    for (auto& queue : queues_) {
      while (queue.verticalHead != nullptr) Dequeue(static_cast<CTsRTSampleBuffer*>(static_cast<CTsVerticalDoubleLinkObject*>(queue.verticalHead)));
    }
    ForgetPlain(samples_);
  }
  pool_.DeleteAll();
  delete[] batch_;
  calder::platform::DeleteCriticalSection(&bufferLock_);
  calder::platform::DeleteCriticalSection(&queueLock_);
}

void CTsSampleStreamManager::SetSampleRate(int rate) {
  if (rate <= 0) return;
  servicePeriod_ = static_cast<int>(static_cast<double>(kBlock) * 1000000.0 / rate * 0.85);
  serviceRate_ = servicePeriod_ > 0 ? 1.0f / static_cast<float>(servicePeriod_) : 1.0f;
}

int CTsSampleStreamManager::PoolCount() {
  CriticalSectionLock lock(&queueLock_);
  return pool_.count;
}

void CTsSampleStreamManager::SetBudget(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  int have;
  {
    CriticalSectionLock lock(&queueLock_);
    have = pool_.count;
  }
  if (have > 0) ReleaseAll();
  int64_t wanted = bytes / kBlock + 16;
  {
    CriticalSectionLock lock(&queueLock_);
    have = pool_.count;
  }
  const uint64_t free = gTesselPlatform->GetFreeMemory();
  if (static_cast<uint64_t>(wanted) * kBufferCost > static_cast<uint64_t>(have) * kBufferCost + free) {
    wanted = static_cast<int64_t>(free / kBufferCost);
  }
  wanted = std::min<int64_t>(wanted, INT32_MAX);
  if (wanted > have) {
    // Made outside the lock, then handed over in one piece.
    std::vector<CTsRTSampleBuffer*> made;
    bool failed = false;
    TsBufferSlab* slab = nullptr;
    int cut = kSlabBuffers;  // buffers cut from the current slab
    for (int64_t i = have; i < wanted; ++i) {
      if (cut == kSlabBuffers) {
        slab = NewSlab();
        if (slab == nullptr) {
          failed = true;
          break;
        }
        cut = 0;
      }
      made.push_back(new CTsRTSampleBuffer(slab, static_cast<size_t>(cut++) * kSlabStride, kStorage));
    }
    std::vector<CTsRTSampleBuffer*> dropped;
    {
      CriticalSectionLock lock(&queueLock_);
      for (CTsRTSampleBuffer* b : made) pool_.PushBack(b);
      if (failed) {
        // Short of memory: the oldest 30 % of the pool go as well, and growing stops.
        const int drop = pool_.count * 3 / 10;
        for (int i = 0; i < drop && pool_.head != nullptr; ++i) {
          auto* b = static_cast<CTsRTSampleBuffer*>(pool_.head);
          pool_.Unlink(b);
          dropped.push_back(b);
        }
      }
      bufferCount_.store(pool_.count, std::memory_order_relaxed);
    }
    for (CTsRTSampleBuffer* b : dropped) delete b;
    return;
  }
  std::vector<CTsRTSampleBuffer*> surplus;
  {
    CriticalSectionLock lock(&queueLock_);
    while (pool_.count > wanted && pool_.head != nullptr) {
      auto* b = static_cast<CTsRTSampleBuffer*>(pool_.head);
      pool_.Unlink(b);
      surplus.push_back(b);
    }
    bufferCount_.store(pool_.count, std::memory_order_relaxed);
  }
  for (CTsRTSampleBuffer* b : surplus) delete b;
}

TsBufferSlab* CTsSampleStreamManager::NewSlab() {
  void* pages = gTesselPlatform->AllocateDataPages(kSlabBytes, 1);
  if (pages == nullptr) return nullptr;
  auto* slab = new TsBufferSlab();
  slab->base = static_cast<uint8_t*>(pages);
  slab->bytes = kSlabBytes;
  return slab;
}

CTsRTSampleBuffer* CTsSampleStreamManager::GetBuffer(const CTesselStreamSample* requester) {
  if (pool_.head == nullptr) {
    // Steal from the least recently used sample that no voice plays.
    for (CTesselSingleLinkObject* e = samples_.head; e != nullptr; e = e->next) {
      auto* sample = static_cast<CTesselStreamSample*>(static_cast<CTesselDoubleLinkObject*>(e));
      if (sample->useCount > 0 || sample == requester) continue;
      bool empty = true;
      for (int c = 0; c < 2; ++c) {
        while (sample->buffers_[c].head != nullptr) {
          sample->ReleaseBuffer(static_cast<CTsRTSampleBuffer*>(sample->buffers_[c].head));
        }
        empty = empty && sample->buffers_[c].count == 0;
      }
      if (empty) samples_.Unlink(sample);
      break;
    }
  }
  if (pool_.head == nullptr) {
    // Every streamed sample is in play: a block none of its voices reads again soon (played past,
    // beyond their look-ahead, away from where their loops jump back), from the least recently
    // used sample on.
    const uint32_t now = BlockClock();
    for (CTesselSingleLinkObject* e = samples_.head; e != nullptr && pool_.head == nullptr; e = e->next) {
      auto* sample = static_cast<CTesselStreamSample*>(static_cast<CTesselDoubleLinkObject*>(e));
      if (!sample->Marked(now)) continue;
      for (int c = 0; c < 2 && pool_.head == nullptr; ++c) {
        for (CTesselSingleLinkObject* o = sample->buffers_[c].head; o != nullptr; o = o->next) {
          auto* held = static_cast<CTsRTSampleBuffer*>(static_cast<CTesselDoubleLinkObject*>(o));
          if (held->resident || !sample->Frees(*held, now)) continue;
          sample->ReleaseBuffer(held);
          reclaimedBuffers_.fetch_add(1, std::memory_order_relaxed);
          break;
        }
      }
    }
  }
  auto* b = static_cast<CTsRTSampleBuffer*>(pool_.head);
  if (b != nullptr) pool_.Unlink(b);
  return b;
}

void CTsSampleStreamManager::QueueRead(CTsRTSampleBuffer* b) {
  // Queue lock held by the caller (the request path takes it once for all its buffers).
  if (b->queued) return;
  TakingQueue().AppendVertical(b);
  b->queued = true;
}

void CTsSampleStreamManager::Dequeue(CTsRTSampleBuffer* b) {
  if (!b->queued) return;
  for (auto& queue : queues_) {
    for (CTsVerticalSingleLinkObject* e = queue.verticalHead; e != nullptr; e = e->verticalNext) {
      if (e == static_cast<CTsVerticalSingleLinkObject*>(b)) {
        queue.UnlinkVertical(b);
        queue.total -= b->bytesPerSample;
        b->queued = false;
        return;
      }
    }
  }
  b->queued = false;
}

bool CTsSampleStreamManager::HasQueuedWork() {
  CriticalSectionLock lock(&queueLock_);
  return queues_[0].verticalHead != nullptr || queues_[1].verticalHead != nullptr;
}

void CTsSampleStreamManager::Service(bool measure) {
  CriticalSectionLock pass(&bufferLock_);
  CTsRTSampleBufferList* served;
  {
    CriticalSectionLock lock(&queueLock_);
    served = queueSelector_ ? &queues_[0] : &queues_[1];
  }
  while (enabled_.load(std::memory_order_relaxed)) {
    const int count = TakeBatch(*served);
    if (count < 0) break;
    if (count > 0) ReadBatch(count, measure);
  }
  CriticalSectionLock lock(&queueLock_);
  queueSelector_ = queueSelector_ ? 0 : 1;
}

int CTsSampleStreamManager::TakeBatch(CTsRTSampleBufferList& served) {
  // What each read needs is copied while the queue lock is held: the audio thread may give a
  // buffer back and set it up for another block while it is being read (its serial then differs).
  CriticalSectionLock lock(&queueLock_);
  if (served.verticalHead == nullptr) return -1;
  int count = 0;
  while (count < kBatchReads && served.verticalHead != nullptr) {
    auto* b = static_cast<CTsRTSampleBuffer*>(static_cast<CTsVerticalDoubleLinkObject*>(served.verticalHead));
    served.UnlinkVertical(b);
    served.total -= b->bytesPerSample;
    b->queued = false;
    if (b->owner != nullptr && b->owner->useCount <= 0) {
      // No voice plays the sample any more: the block is not read and its buffer goes back to the
      // pool, so that the next voice to play the sample asks for it again.
      b->owner->ReleaseBuffer(b);
      skippedReads_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (overloaded_.load(std::memory_order_relaxed)) {
      if (QueueTotals() * averageReadTime_.load(std::memory_order_relaxed) < servicePeriod_) {
        overloaded_.store(false, std::memory_order_relaxed);
      }
      droppedReads_.fetch_add(1, std::memory_order_relaxed);
      continue;  // dropped: the oscillator finds no data there
    }
    PendingRead& p = batch_[count++];
    p.buffer = b;
    p.serial = b->serial;
    p.read = TsBlockRead::Of(*b);
    p.file = p.read.stream != nullptr ? p.read.stream->GetFile() : nullptr;
  }
  return count;
}

void CTsSampleStreamManager::ReadBatch(int count, bool measure) {
  PendingRead* const batch = batch_;
  // File order: the blocks of one file by position, so that neighbours join into one read.
  std::sort(batch, batch + count, [](const PendingRead& a, const PendingRead& b) {
    return a.file != b.file ? std::less<>()(a.file, b.file) : a.read.filePosition < b.read.filePosition;
  });
  const auto bytesOf = [](const PendingRead& p) {
    return static_cast<int64_t>(p.read.frameCount) * p.read.bytesPerSample;
  };
  // The end of the run that starts at `i`: the blocks after it of the same file, each starting
  // where the one before ends.
  const auto runEnd = [&](int i) {
    int j = i + 1;
    while (j < count && j - i < kRunBlocks && batch[j].file == batch[i].file &&
           batch[j].read.filePosition == batch[j - 1].read.filePosition + bytesOf(batch[j - 1])) {
      ++j;
    }
    return j;
  };
  const int64_t start = calder::platform::MonotonicMicroseconds();
  // Every run is announced before the first is read: the disk has them all at once and serves
  // them in its own order while the reads below wait for each in turn (64 KiB reads of 1,000
  // files not in the cache: five times the rate of the same reads one after the other). Only the
  // run itself: the voices ask for their blocks a preload's length ahead, which is read-ahead
  // enough, and pages read further ahead cost their share of the pass where fresh pages are dear
  // (announcing three blocks more lowered the rate by the third they added to what was read).
  for (int i = 0; i < count;) {
    const int j = runEnd(i);
    if (batch[i].file != nullptr) {
      const int64_t from = batch[i].read.filePosition;
      batch[i].file->WillRead(from, batch[j - 1].read.filePosition + bytesOf(batch[j - 1]) - from);
    }
    i = j;
  }
  int errors = 0;
  for (int i = 0; i < count;) {
    const int j = runEnd(i);
    // Straight into the buffers, one call for the run.
    TesselReadPiece pieces[kRunBlocks];
    int64_t want = 0;
    bool ok = batch[i].file != nullptr;
    for (int k = i; k < j; ++k) {
      pieces[k - i] = {batch[k].read.frames, bytesOf(batch[k])};
      want += bytesOf(batch[k]);
      ok = ok && batch[k].read.frames != nullptr;
    }
    int64_t got = -1;
    if (ok) {
      errno = 0;
      got = batch[i].file->ReadPiecesAt(pieces, j - i, batch[i].read.filePosition);
      ok = got == want;
    }
    if (!ok && !hasReadError_.load(std::memory_order_relaxed)) {
      // What the user is told: the system's reason, or where the file ends.
      const int error = errno;
      std::string reason;
      if (batch[i].file == nullptr) {
        reason = "the sample has no open pool file";
      } else if (got < 0) {
        reason = error != 0 ? std::strerror(error) : "the read was refused";
      } else {
        reason = "the file ends before the sample's data does (" + std::to_string(got) + " of " +
                 std::to_string(want) + " bytes from byte " + std::to_string(batch[i].read.filePosition) + ")";
      }
      RecordReadError(batch[i].file, reason);
    }
    if (ok) {
      for (int k = i; k < j; ++k) {
        const PendingRead& p = batch[k];
        if (p.read.holdsEnd) {
          std::memset(p.read.frames + bytesOf(p), 0, kTsStreamEndGuardFrames * static_cast<size_t>(p.read.bytesPerSample));
        }
      }
      // Published as soon as the run is in: a buffer set up afresh meanwhile stays unloaded.
      CriticalSectionLock lock(&queueLock_);
      for (int k = i; k < j; ++k) {
        const PendingRead& p = batch[k];
        if (p.buffer->serial == p.serial && p.buffer->owner != nullptr) p.buffer->loaded.store(true, std::memory_order_release);
      }
    } else {
      errors += j - i;
    }
    i = j;
  }
  const int64_t extra = static_cast<int64_t>(extraDelayUs_.load(std::memory_order_relaxed)) * count;
  if (extra > 0) calder::platform::SleepMilliseconds(static_cast<uint32_t>((extra + 999) / 1000));
  const int64_t elapsed = calder::platform::MonotonicMicroseconds() - start + (extra > 0 ? extra : 0);
  readTimeTotal_.fetch_add(elapsed, std::memory_order_relaxed);
  readsDone_.fetch_add(count, std::memory_order_relaxed);
  if (errors > 0) readErrors_.fetch_add(errors, std::memory_order_relaxed);
  if (measure) {
    // The average read time is the batch's time shared among its reads.
    readTime_ += elapsed;
    measuredReads_ += count;
    if (measuredReads_ >= 8) {
      const int average = static_cast<int>(readTime_ / measuredReads_);
      averageReadTime_.store(average, std::memory_order_relaxed);
      readTime_ = 0;
      measuredReads_ = 0;
      CriticalSectionLock lock(&queueLock_);
      estimatedLoad_ = QueueTotals() * average;
      if (servicePeriod_ > 0 && estimatedLoad_ >= servicePeriod_) overloaded_.store(true, std::memory_order_relaxed);
    }
  }
}

void CTsSampleStreamManager::RecordReadError(const CTesselFile* file, const std::string& reason) {
  std::lock_guard<std::mutex> lock(errorLock_);
  if (hasReadError_.load(std::memory_order_relaxed)) return;
  errorFile_ = file != nullptr ? calder::platform::WideToUtf8(file->GetPath()) : std::string("(no file)");
  errorReason_ = reason;
  hasReadError_.store(true, std::memory_order_release);
}

bool CTsSampleStreamManager::FirstReadError(std::string* file, std::string* reason) const {
  if (!hasReadError_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(errorLock_);
  if (!hasReadError_.load(std::memory_order_relaxed)) return false;  // a flush forgot it meanwhile
  if (file) *file = errorFile_;
  if (reason) *reason = errorReason_;
  return true;
}

void CTsSampleStreamManager::Touch(CTesselStreamSample* sample) {
  CriticalSectionLock lock(&queueLock_);
  const bool listed = samples_.head == sample || sample->prev != nullptr;
  if (listed) samples_.Unlink(sample);
  samples_.PushBack(sample);
}

void CTsSampleStreamManager::Remove(CTesselStreamSample* sample) {
  CriticalSectionLock lock(&queueLock_);
  for (int c = 0; c < 2; ++c) {
    while (sample->buffers_[c].head != nullptr) {
      sample->ReleaseBuffer(static_cast<CTsRTSampleBuffer*>(sample->buffers_[c].head));
    }
  }
  const bool listed = samples_.head == sample || sample->prev != nullptr;
  if (listed) samples_.Unlink(sample);
}

void CTsSampleStreamManager::ReleaseAllLocked() {
  while (samples_.head != nullptr) {
    auto* sample = static_cast<CTesselStreamSample*>(static_cast<CTesselDoubleLinkObject*>(samples_.head));
    for (int c = 0; c < 2; ++c) {
      while (sample->buffers_[c].head != nullptr) {
        sample->ReleaseBuffer(static_cast<CTsRTSampleBuffer*>(sample->buffers_[c].head));
      }
    }
    samples_.Unlink(sample);
  }
}

void CTsSampleStreamManager::ReleaseAll() {
  CriticalSectionLock lock(&queueLock_);
  ReleaseAllLocked();
}

void CTsSampleStreamManager::Flush() {
  enabled_.store(false, std::memory_order_relaxed);
  {
    CriticalSectionLock pass(&bufferLock_);
    CriticalSectionLock lock(&queueLock_);
    for (auto& queue : queues_) {
      while (queue.verticalHead != nullptr) {
        Dequeue(static_cast<CTsRTSampleBuffer*>(static_cast<CTsVerticalDoubleLinkObject*>(queue.verticalHead)));
      }
    }
    ReleaseAllLocked();
    // What failed belonged to the streaming that ends here (a bank is replaced or emptied).
    std::lock_guard<std::mutex> error(errorLock_);
    hasReadError_.store(false, std::memory_order_release);
    errorFile_.clear();
    errorReason_.clear();
  }
  enabled_.store(true, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------

CTesselPCSampleStreamer::CTesselPCSampleStreamer() {
  thread_.Start(TsShortThreadName("CTesselPCSampleStreamer::DoStream"), [this] { DoStream(); });
}

CTesselPCSampleStreamer::~CTesselPCSampleStreamer() {
  if (CTsSampleStreamManager* m = GetManager()) m->SetEnabled(false);
  stop_.store(true, std::memory_order_release);
  wake_.Set();
  SetManager(nullptr);
  thread_.Join(60000);
}

void CTesselPCSampleStreamer::ServiceNow() {
  if (CTsSampleStreamManager* m = GetManager()) m->Service(false);
}

void CTesselPCSampleStreamer::DoStream() {
  TsSetThreadName("CTesselPCSampleStreamer::DoStream");
  // Above normal where the system allows it (a lower nice value needs the right to raise it).
  setpriority(PRIO_PROCESS, 0, -5);
  while (!stop_.load(std::memory_order_acquire)) {
    CTsSampleStreamManager* m = GetManager();
    while (m != nullptr && m->HasQueuedWork() && !stop_.load(std::memory_order_acquire)) {
      m->Service(true);
      m = GetManager();
    }
    wake_.Wait();
  }
}

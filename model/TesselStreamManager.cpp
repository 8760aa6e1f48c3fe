// The stream manager's pool, queues and service pass, and the streaming thread.

#include "model/TesselStreamManager.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "model/TesselConfig.h"
#include "model/TesselFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselUtil.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformMemory.h"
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

// The page fill: slabs taken in turn from a shared counter; each holds the fill's reference until
// it is filled.
struct CTsSampleStreamManager::SlabFill {
  std::vector<TsBufferSlab*> slabs;
  std::atomic<size_t> next{0};  // the slabs before it are taken
  std::atomic<bool> stop{false};
  std::atomic<int64_t>* filled = nullptr;
  std::atomic<bool>* held = nullptr;
  CTsHelperThreads threads;

  void Work() {
    while (!stop.load(std::memory_order_relaxed)) {
      if (held->load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= slabs.size()) return;
      TsBufferSlab* slab = slabs[i];
      calder::platform::PopulatePages(slab->base, slab->bytes);
      filled->fetch_add(1, std::memory_order_relaxed);
      TsReleaseSlab(slab);  // never the last reference: the pool's buffers go only while the fill stops
    }
  }
};

CTsSampleStreamManager::~CTsSampleStreamManager() {
  {
    std::lock_guard<std::mutex> lock(fillLock_);
    for (TsBufferSlab* slab : StopFill()) TsReleaseSlab(slab);
  }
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
  // The fill stops while the pool changes: slabs are freed only here, with the buffers deleted.
  std::lock_guard<std::mutex> filling(fillLock_);
  std::vector<TsBufferSlab*> fill = StopFill();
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
  std::vector<CTsRTSampleBuffer*> gone;
  if (wanted > have) {
    // Made outside the lock, then handed over in one piece; the slabs' pages are faulted in
    // afterwards.
    std::vector<CTsRTSampleBuffer*> made;
    const size_t first = fill.size();
    const bool failed = !NewSlabs((wanted - have + kSlabBuffers - 1) / kSlabBuffers, fill);
    made.reserve(static_cast<size_t>(std::min<int64_t>(wanted - have, static_cast<int64_t>(fill.size() - first) * kSlabBuffers)));
    for (size_t i = first; i < fill.size(); ++i) {
      for (int cut = 0; cut < kSlabBuffers && have + static_cast<int64_t>(made.size()) < wanted; ++cut) {
        made.push_back(new CTsRTSampleBuffer(fill[i], static_cast<size_t>(cut) * kSlabStride, kStorage));
      }
    }
    CriticalSectionLock lock(&queueLock_);
    for (CTsRTSampleBuffer* b : made) pool_.PushBack(b);
    if (failed) {
      // Short of memory: the oldest 30 % of the pool go as well, and growing stops.
      const int drop = pool_.count * 3 / 10;
      for (int i = 0; i < drop && pool_.head != nullptr; ++i) {
        auto* b = static_cast<CTsRTSampleBuffer*>(pool_.head);
        pool_.Unlink(b);
        gone.push_back(b);
      }
    }
    bufferCount_.store(pool_.count, std::memory_order_relaxed);
  } else {
    CriticalSectionLock lock(&queueLock_);
    while (pool_.count > wanted && pool_.head != nullptr) {
      auto* b = static_cast<CTsRTSampleBuffer*>(pool_.head);
      pool_.Unlink(b);
      gone.push_back(b);
    }
    bufferCount_.store(pool_.count, std::memory_order_relaxed);
  }
  for (CTsRTSampleBuffer* b : gone) delete b;
  // A slab left to fill whose buffers have all gone is freed instead.
  std::erase_if(fill, [](TsBufferSlab* slab) {
    if (slab->references.load(std::memory_order_acquire) > 1) return false;
    TsReleaseSlab(slab);
    return true;
  });
  StartFill(std::move(fill));
}

bool CTsSampleStreamManager::NewSlabs(int64_t count, std::vector<TsBufferSlab*>& slabs) {
  // In mappings of up to 128 MiB, so that a pool short of memory still gets what there is.
  constexpr int64_t kMapping = 64;
  static_assert(kSlabBytes == calder::platform::kHugeBlockBytes);
  void* blocks[kMapping];
  for (int64_t made = 0; made < count;) {
    const int64_t n = std::min(kMapping, count - made);
    if (!calder::platform::AllocateHugeBlocks(static_cast<size_t>(n), blocks)) return false;
    for (int64_t i = 0; i < n; ++i) {
      auto* slab = new TsBufferSlab();
      slab->base = static_cast<uint8_t*>(blocks[i]);
      slab->bytes = kSlabBytes;
      slab->references.store(1, std::memory_order_relaxed);
      slabs.push_back(slab);
    }
    made += n;
  }
  return true;
}

std::vector<TsBufferSlab*> CTsSampleStreamManager::StopFill() {
  std::vector<TsBufferSlab*> left;
  if (!fill_) return left;
  fill_->stop.store(true, std::memory_order_relaxed);
  fill_->threads.Join();
  for (size_t i = fill_->next.load(std::memory_order_relaxed); i < fill_->slabs.size(); ++i) left.push_back(fill_->slabs[i]);
  fill_.reset();
  return left;
}

void CTsSampleStreamManager::StartFill(std::vector<TsBufferSlab*> slabs) {
  if (slabs.empty()) return;
  fill_ = std::make_unique<SlabFill>();
  SlabFill* const fill = fill_.get();
  fill->slabs = std::move(slabs);
  fill->filled = &slabsFilled_;
  fill->held = &fillHeld_;
  // One thread. On a virtual machine a fault into memory the host has not backed yet holds the
  // virtual processor while the host backs it (786 MB took 1.4 to 8.7 s on one thread here, where
  // memory freed a few seconds before had gone back to the host): four threads filling at once
  // took half the processors from the streaming and audio threads, and lowered the streaming
  // thread's read rate while it read into a new pool (0.80 times `cat` of the same files, median
  // of five runs, against 1.19, of four, with one thread in the same interleaved runs). Without a
  // thread the pages are faulted in here.
  if (fill->threads.Start(1, "clnv-pool", [fill] { fill->Work(); }) == 0) fill->Work();
}

void CTsSampleStreamManager::WaitForPoolPages() {
  std::lock_guard<std::mutex> lock(fillLock_);
  if (fill_) fill_->threads.Join();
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

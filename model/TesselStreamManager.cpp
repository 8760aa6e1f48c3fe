// The stream manager's pool, queues and service pass, and the streaming thread.

#include "model/TesselStreamManager.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "model/TesselConfig.h"
#include "model/TesselPlatform.h"
#include "model/TesselUtil.h"
#include "platform/PlatformClock.h"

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
    for (int64_t i = have; i < wanted; ++i) {
      auto* b = new CTsRTSampleBuffer(kBlock + kTsStreamBufferExtraBytes);
      if (b->data == nullptr) {
        delete b;
        failed = true;
        break;
      }
      made.push_back(b);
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
    // Take the head and what the read needs while holding the queue lock: the audio thread may
    // give the buffer back and set it up for another block while it is being read.
    CTsRTSampleBuffer* b;
    uint32_t serial;
    TsBlockRead read;
    {
      CriticalSectionLock lock(&queueLock_);
      b = static_cast<CTsRTSampleBuffer*>(static_cast<CTsVerticalDoubleLinkObject*>(served->verticalHead));
      if (b == nullptr) break;
      served->UnlinkVertical(b);
      served->total -= b->bytesPerSample;
      b->queued = false;
      serial = b->serial;
      read = TsBlockRead::Of(*b);
    }
    if (overloaded_.load(std::memory_order_relaxed)) {
      const int average = averageReadTime_.load(std::memory_order_relaxed);
      CriticalSectionLock lock(&queueLock_);
      if (QueueTotals() * average < servicePeriod_) overloaded_.store(false, std::memory_order_relaxed);
      continue;  // dropped: the oscillator finds no data there
    }
    const int64_t start = calder::platform::MonotonicMicroseconds();
    const bool ok = CTesselStreamSample::ReadBlock(read);
    const int extra = extraDelayUs_.load(std::memory_order_relaxed);
    if (extra > 0) calder::platform::SleepMilliseconds(static_cast<uint32_t>((extra + 999) / 1000));
    const int64_t elapsed = calder::platform::MonotonicMicroseconds() - start + (extra > 0 ? extra : 0);
    readTimeTotal_.fetch_add(elapsed, std::memory_order_relaxed);
    readsDone_.fetch_add(1, std::memory_order_relaxed);
    {
      CriticalSectionLock lock(&queueLock_);
      if (!ok) {
        readErrors_.fetch_add(1, std::memory_order_relaxed);
      } else if (b->serial == serial && b->owner != nullptr) {
        b->loaded.store(true, std::memory_order_release);
      }
    }
    if (measure) {
      readTime_ += elapsed;
      if (++measuredReads_ >= 8) {
        const int average = static_cast<int>(readTime_ / 8);
        averageReadTime_.store(average, std::memory_order_relaxed);
        readTime_ = 0;
        measuredReads_ = 0;
        CriticalSectionLock lock(&queueLock_);
        estimatedLoad_ = QueueTotals() * average;
        if (servicePeriod_ > 0 && estimatedLoad_ >= servicePeriod_) overloaded_.store(true, std::memory_order_relaxed);
      }
    }
  }
  CriticalSectionLock lock(&queueLock_);
  queueSelector_ = queueSelector_ ? 0 : 1;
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

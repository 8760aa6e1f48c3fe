#pragma once
// The sample stream manager and the streamer thread that serves it.
//
// The manager owns the pool of real-time sample buffers, keeps the streamed samples that hold
// buffers in least-recently-used order, takes read requests from the audio thread into one of two
// queues and serves the other, measuring the disk and dropping requests while it cannot keep up.
//
// Locks:
// - The queue lock guards the queue selector, both queues, the pool and the list of streaming
//   samples. The audio thread takes it briefly (take buffers from the pool and queue them, give
//   them back, move a sample to the recent end); nothing slow ever runs under it: buffers are made
//   and freed outside it.
// - The buffer lock is held by Service for a whole pass of reads, and by Flush. The audio thread
//   never takes it, so it never waits for the disk.
// A pass takes the queue in batches: each batch is announced to the system at once (the disk
// serves many reads better than one at a time), then read in file order, adjacent blocks of a
// file in one call, straight into the buffers.
// The pool and the streaming-sample list are changed only under the queue lock.
// The pool's buffers are cut from slabs of huge pages, mapped at once; a helper thread
// ("clnv-pool") faults in the slabs' pages after SetBudget has handed the buffers over, in the
// order the pool gives them out, so that a large pool is made at once and the reads into it find
// their pages. It takes no lock the streaming or audio thread takes (a read into a slab it has not
// reached faults the pages in itself). SetBudget stops it while the pool changes (it finishes the
// slab it is on), so that slabs are freed only there, as before the fill, and starts it again on
// the slabs it had not reached that still have buffers, and the new ones.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/TesselStreamSample.h"
#include "platform/PlatformSync.h"

class CTesselFile;

class CTsSampleStreamManager {
 public:
  static constexpr int kMinPreloadFrames = 22050;
  static constexpr int kBufferCost = kTesselPlatformBlockSize + 96;

  explicit CTsSampleStreamManager(int preloadFrames);
  ~CTsSampleStreamManager();
  CTsSampleStreamManager(const CTsSampleStreamManager&) = delete;
  CTsSampleStreamManager& operator=(const CTsSampleStreamManager&) = delete;

  // Service period: trunc(block size x 1000000 / rate x 0.85) microseconds.
  void SetSampleRate(int rate);
  // Sizes the pool for `bytes` of streamed data (+16 buffers), within the free memory. The new
  // buffers are in the pool on return; their pages are faulted in afterwards on the helper thread.
  // Any thread but the audio thread, which must be held out of its blocks.
  void SetBudget(int64_t bytes);
  // Waits until the helper thread has faulted in the pages of every slab made so far.
  void WaitForPoolPages();
  // Slabs whose pages the helper thread has faulted in since the manager was made.
  int64_t SlabsFilled() const { return slabsFilled_.load(std::memory_order_relaxed); }
  // Test hook: while held, the helper thread takes no further slab (a fill that lags behind).
  void HoldPoolFill(bool held) { fillHeld_.store(held, std::memory_order_relaxed); }
  // A buffer out of the pool. When the pool is empty: the buffers of the least recently used
  // idle sample (never the one asking) go back, else one block of a sample in play that none of
  // its voices reads again soon (CTesselStreamSample::KeepFrom); null when nothing can be freed.
  // Queue lock held.
  CTsRTSampleBuffer* GetBuffer(const CTesselStreamSample* requester = nullptr);
  // Appends the buffer to the queue that takes requests unless it is queued already.
  void QueueRead(CTsRTSampleBuffer* buffer);
  // Serves the other queue; `measure` times the reads and may enter the overloaded state.
  void Service(bool measure);
  // The sample moves to the most recently used end (appended when absent).
  void Touch(CTesselStreamSample* sample);
  // The sample gives back its buffers and leaves the list.
  void Remove(CTesselStreamSample* sample);
  void ReleaseAll();
  // Stops serving, empties both queues, every sample gives back its buffers. Takes both locks; the
  // engine must not be rendering streamed voices (the data manager runs it detached).
  void Flush();

  bool HasQueuedWork();
  int PreloadFrames() const { return preloadFrames_; }
  int PoolCount();
  int BufferCount() const { return bufferCount_.load(std::memory_order_relaxed); }
  int ServicePeriodUs() const { return servicePeriod_; }
  float ServiceRate() const { return serviceRate_; }
  bool IsOverloaded() const { return overloaded_.load(std::memory_order_relaxed); }
  bool IsEnabled() const { return enabled_.load(std::memory_order_relaxed); }
  void SetEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
  // Microseconds spent reading since the last call (the disk meter), then cleared: the time from
  // the start of each batch of reads until its last read is done.
  int64_t TakeReadTime() { return readTimeTotal_.exchange(0, std::memory_order_relaxed); }
  int AverageReadTimeUs() const { return averageReadTime_.load(std::memory_order_relaxed); }
  // Reads that came short (a pool file that shrank or vanished) since the manager was made.
  int64_t ReadErrors() const { return readErrors_.load(std::memory_order_relaxed); }
  int64_t ReadsDone() const { return readsDone_.load(std::memory_order_relaxed); }
  // The first read that failed since the manager was made: the pool file (its path, UTF-8) and
  // why (the system's reason, or a file that ends before the sample's data does). False, and the
  // strings untouched, while every read has succeeded. Recorded by the thread that serves the
  // queues under a lock of its own; any thread but the audio thread may ask. Flush forgets it.
  bool FirstReadError(std::string* file, std::string* reason) const;
  bool HasReadError() const { return hasReadError_.load(std::memory_order_acquire); }
  // Block requests the audio thread found without their data (late or missing): each one silences
  // the voice's zone. Counted since the manager was made.
  void CountLate() { lateRequests_.fetch_add(1, std::memory_order_relaxed); }
  int64_t LateRequests() const { return lateRequests_.load(std::memory_order_relaxed); }
  // Reads dropped while overloaded, since the manager was made.
  int64_t DroppedReads() const { return droppedReads_.load(std::memory_order_relaxed); }
  // Queued reads not made because no voice played their sample any more when they came up.
  int64_t SkippedReads() const { return skippedReads_.load(std::memory_order_relaxed); }
  // Blocks taken back from samples in play because their voices had played past them.
  int64_t ReclaimedBuffers() const { return reclaimedBuffers_.load(std::memory_order_relaxed); }
  // The engine's blocks: the audio thread counts one at the end of each (KeepFrom's clock).
  void EndBlock() { blockClock_.fetch_add(1, std::memory_order_relaxed); }
  uint32_t BlockClock() const { return blockClock_.load(std::memory_order_relaxed); }
  // Test hook: microseconds added to every measured read (a slow disk).
  void SetExtraReadDelayUs(int us) { extraDelayUs_.store(us, std::memory_order_relaxed); }

  calder::platform::CriticalSection* QueueLock() { return &queueLock_; }

 private:
  friend class CTesselStreamSample;

  CTsRTSampleBufferList& TakingQueue() { return queueSelector_ ? queues_[1] : queues_[0]; }
  void Dequeue(CTsRTSampleBuffer* buffer);  // queue lock held
  void ReleaseAllLocked();
  int64_t QueueTotals() const { return static_cast<int64_t>(queues_[0].total) + queues_[1].total; }

  CTsRTSampleBufferList pool_;
  CTsRTStreamSampleList samples_;
  CTsRTSampleBufferList queues_[2];
  int preloadFrames_;
  uint8_t queueSelector_ = 1;
  std::atomic<bool> enabled_{true};
  std::atomic<bool> overloaded_{false};
  int servicePeriod_ = -1;
  float serviceRate_ = 1.0f;
  int measuredReads_ = 0;
  int64_t readTime_ = 0;
  std::atomic<int> averageReadTime_{0};
  int64_t estimatedLoad_ = 0;
  std::atomic<int64_t> readTimeTotal_{0};
  std::atomic<int64_t> readErrors_{0};
  std::atomic<int64_t> readsDone_{0};
  std::atomic<int64_t> lateRequests_{0};
  std::atomic<int64_t> droppedReads_{0};
  std::atomic<int64_t> skippedReads_{0};
  std::atomic<int64_t> reclaimedBuffers_{0};
  std::atomic<uint32_t> blockClock_{1};
  std::atomic<int> extraDelayUs_{0};
  std::atomic<int> bufferCount_{0};
  std::atomic<bool> hasReadError_{false};
  mutable std::mutex errorLock_;  // guards the two strings below
  std::string errorFile_;
  std::string errorReason_;
  // One read of a pass: the buffer, its set-up serial and what the read needs, copied under the
  // queue lock.
  struct PendingRead {
    CTsRTSampleBuffer* buffer = nullptr;
    uint32_t serial = 0;
    CTesselFile* file = nullptr;
    TsBlockRead read;
  };
  // Takes up to kBatchReads buffers off the served queue (dropping them while overloaded); -1 when
  // the queue was empty.
  int TakeBatch(CTsRTSampleBufferList& served);
  // Keeps the first failed read's file and reason (later failures are only counted).
  void RecordReadError(const CTesselFile* file, const std::string& reason);
  // Reads the batch: all of it announced to the system first, then read in file order, adjacent
  // blocks of a file in one call; each run marked loaded as soon as it is read. Buffer lock held.
  void ReadBatch(int count, bool measure);

  // Pool buffers are cut from slabs of one huge page (31 buffers each, 64-byte aligned).
  static constexpr int kStorage = kTesselPlatformBlockSize + kTsStreamBufferExtraBytes;
  static constexpr size_t kSlabBytes = size_t{2} << 20;  // a huge block of the platform
  static constexpr size_t kSlabStride = (static_cast<size_t>(kStorage) + 63) / 64 * 64;
  static constexpr int kSlabBuffers = static_cast<int>(kSlabBytes / kSlabStride);
  // Appends `count` slabs of pages for kSlabBuffers buffers each (none cut yet, their pages not
  // faulted in), each with one reference, the page fill's; false when the pages ran short (the
  // slabs made until then are appended).
  static bool NewSlabs(int64_t count, std::vector<TsBufferSlab*>& slabs);

  // The helper thread faulting in the pages of new slabs (SetBudget, WaitForPoolPages and the
  // destructor, under fillLock_). StopFill stops it (it finishes the slab it is on) and returns
  // the slabs it had not reached, with their references; StartFill starts it on `slabs`, which
  // must all have buffers.
  struct SlabFill;
  std::vector<TsBufferSlab*> StopFill();
  void StartFill(std::vector<TsBufferSlab*> slabs);
  std::mutex fillLock_;
  std::unique_ptr<SlabFill> fill_;
  std::atomic<int64_t> slabsFilled_{0};
  std::atomic<bool> fillHeld_{false};

  static constexpr int kBatchReads = 128;
  static constexpr int kRunBlocks = 16;  // blocks read by one call at most
  PendingRead* batch_ = nullptr;         // kBatchReads entries (buffer lock)
  calder::platform::CriticalSection bufferLock_;
  calder::platform::CriticalSection queueLock_;
};

// The streamer: the thread that serves a stream manager.
class CTesselSampleStreamer {
 public:
  virtual ~CTesselSampleStreamer() = default;
  // Real time: wakes the thread.
  virtual void Wake() = 0;
  // Offline: serves the queues on the calling thread, without measuring.
  virtual void ServiceNow() = 0;
  void SetManager(CTsSampleStreamManager* manager) { manager_.store(manager, std::memory_order_release); }
  CTsSampleStreamManager* GetManager() const { return manager_.load(std::memory_order_acquire); }

 protected:
  std::atomic<CTsSampleStreamManager*> manager_{nullptr};
};

class CTesselPCSampleStreamer : public CTesselSampleStreamer {
 public:
  // Starts the streaming thread ("CTesselPCSampleStreamer::DoStream", above-normal priority
  // where the system allows it).
  CTesselPCSampleStreamer();
  // Clears the manager's enabled flag, stops the thread and joins it (60 s at most).
  ~CTesselPCSampleStreamer() override;
  void Wake() override { wake_.Set(); }
  void ServiceNow() override;

 private:
  void DoStream();

  calder::platform::Event wake_;
  std::atomic<bool> stop_{false};
  calder::platform::Thread thread_;
};

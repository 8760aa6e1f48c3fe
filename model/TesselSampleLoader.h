#pragma once
// The sample data of a bank read whole into memory, read on a few threads.
//
// A process that loads a bank writes memory it has never used: before a read can fill a page the
// system faults it in and zeroes it, and on one thread that costs more than the copy from the page
// cache. The bank reader therefore only reads each sample's header as it walks the bank and queues
// the sample's data here; a flush (every few dozen megabytes, so that the progress and cancelling
// go on, and at the end) makes the queued blocks in one mapping of huge pages and has a few threads
// fault in and read them, each straight into its block with one large read.
//
// Used by one thread (the bank reader's) apart from the flush's own threads.

#include <cstddef>
#include <cstdint>
#include <vector>

class CTesselFileStream;
class CTesselSample;
class CTesselStream;

class CTsSampleDataLoader {
 public:
  enum class Queued { kQueued, kReadNow, kNoMemory };
  // A flush starts once this much is queued.
  static constexpr int64_t kBatchBytes = int64_t{64} << 20;

  // `availableBytes`: the memory the load may take (the system's free memory when it starts).
  explicit CTsSampleDataLoader(uint64_t availableBytes);
  ~CTsSampleDataLoader();
  CTsSampleDataLoader(const CTsSampleDataLoader&) = delete;
  CTsSampleDataLoader& operator=(const CTsSampleDataLoader&) = delete;

  // Queues channel `channel` of `sample`: `dataBytes` bytes at `position` of the stream's file,
  // into a block of `blockBytes` bytes at `leadInBytes` from its start. kReadNow when the stream is
  // not a plain file (the caller reads it now); kNoMemory when the memory this load has queued and
  // the block would pass what is available. The sample keeps no data until the flush.
  Queued Queue(CTesselSample& sample, int channel, CTesselStream& stream, int64_t position, int dataBytes,
               int blockBytes, int leadInBytes);
  // A sample deleted or emptied before the flush: its queued reads are dropped.
  void Forget(const CTesselSample* sample);
  int64_t QueuedBytes() const { return queuedBytes_; }

  struct Outcome {
    bool noMemory = false;               // the blocks could not be made (nothing was read)
    std::vector<CTesselSample*> failed;  // samples whose file could not be read whole (no data)
  };
  // Makes and reads every queued block; each sample read gets its channel blocks. On failure the
  // samples concerned keep no data and are named in the outcome.
  Outcome Flush();

 private:
  struct Read {
    CTesselSample* sample;
    int channel;
    CTesselFileStream* stream;  // one counted reference while queued
    int64_t position;
    int dataBytes;
    int blockBytes;
    int leadInBytes;
    void* block = nullptr;
    bool ok = false;
  };
  void Drop(Read& read);

  std::vector<Read> reads_;
  int64_t queuedBytes_ = 0;
  uint64_t available_;
  uint64_t taken_ = 0;  // bytes of blocks queued or made by this loader
};

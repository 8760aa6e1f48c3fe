#pragma once
// The sample data of a bank read whole into memory, read on a few threads.
//
// A process that loads a bank writes memory it has never used: before a read can fill a page the
// system faults it in and zeroes it, and on one thread that costs more than the copy from the page
// cache. The bank reader therefore only reads each sample's header as it walks the bank and queues
// the sample's data here. Every few dozen megabytes the queued blocks are made in one mapping of
// huge pages and the loader's threads fault them in and read them, each straight into its block
// with large reads, while the reader goes on with the next headers; at the end the reader's thread
// helps with the last of them.
//
// Used by one thread (the bank reader's) apart from the loader's own threads, which touch only the
// blocks and the files being read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CTesselFileStream;
class CTesselSample;
class CTesselStream;

class CTsSampleDataLoader {
 public:
  enum class Queued { kQueued, kReadNow, kNoMemory };
  // A batch starts once this much is queued.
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
  // A sample deleted or emptied before its data was read: its queued reads are dropped (a batch
  // being read is finished first).
  void Forget(const CTesselSample* sample);
  int64_t QueuedBytes() const { return queuedBytes_; }

  struct Outcome {
    bool noMemory = false;               // the blocks could not be made (nothing was read)
    std::vector<CTesselSample*> failed;  // samples whose file could not be read whole (no data)
  };
  // Starts reading what is queued on the loader's threads and returns at once (a batch still being
  // read is finished first).
  void Start();
  // Reads everything queued and waits for it: each sample read gets its channel blocks. Samples
  // that failed since the last Flush keep no data and are named in the outcome.
  Outcome Flush();

 private:
  struct Batch;
  struct Read {
    CTesselSample* sample;
    int channel;
    CTesselFileStream* stream;  // one counted reference while queued
    int64_t position;
    int dataBytes;
    int blockBytes;
    int leadInBytes;
    void* block = nullptr;
  };
  void Drop(Read& read);
  // Finishes the batch being read (this thread helping) and gives its blocks to their samples.
  void Wait();

  std::vector<Read> reads_;
  std::unique_ptr<Batch> batch_;
  Outcome outcome_;  // failures since the last Flush (their samples keep `dataLoader` until then)
  int64_t queuedBytes_ = 0;
  uint64_t available_;
  uint64_t taken_ = 0;  // bytes of blocks queued or made by this loader
};

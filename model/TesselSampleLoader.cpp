#include "model/TesselSampleLoader.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "model/TesselPCFile.h"
#include "model/TesselSample.h"
#include "model/TesselStream.h"
#include "model/TesselUtil.h"
#include "platform/PlatformMemory.h"

namespace {

// A read is cut into pieces of this size, so that the threads share one large sample too.
constexpr int64_t kPieceBytes = int64_t{4} << 20;
constexpr unsigned kMaxThreads = 4;

}  // namespace

// A batch being read: its reads, cut into pieces that the threads take in turn.
struct CTsSampleDataLoader::Batch {
  struct Piece {
    size_t read;
    int64_t offset;
    int64_t bytes;
  };
  std::vector<Read> reads;
  std::vector<Piece> pieces;
  std::unique_ptr<std::atomic<bool>[]> failed;
  std::atomic<size_t> next{0};
  CTsHelperThreads threads;

  bool Holds(const CTesselSample* sample) const {
    return std::any_of(reads.begin(), reads.end(), [&](const Read& read) { return read.sample == sample; });
  }
  // Takes pieces until none is left. A piece faults in its pages and reads its part of the file
  // straight into them; the first piece of a block makes the block (its header page) as well.
  void Work() {
    for (size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < pieces.size();) {
      const Piece& piece = pieces[p];
      const Read& read = reads[piece.read];
      auto* block = static_cast<uint8_t*>(read.block);
      if (piece.offset == 0) calder::platform::TakePageBlock(block, static_cast<std::size_t>(read.blockBytes));
      uint8_t* to = block + read.leadInBytes + piece.offset;
      calder::platform::PopulatePages(to, static_cast<std::size_t>(piece.bytes));
      if (piece.bytes > 0 &&
          read.stream->GetFile()->ReadAt(to, piece.bytes, read.position + piece.offset, nullptr, 0) != piece.bytes)
        failed[piece.read].store(true, std::memory_order_relaxed);
    }
  }
};

CTsSampleDataLoader::CTsSampleDataLoader(uint64_t availableBytes) : available_(availableBytes) {}

CTsSampleDataLoader::~CTsSampleDataLoader() {
  Wait();
  for (Read& read : reads_) Drop(read);
  for (CTesselSample* sample : outcome_.failed)
    if (sample->dataLoader == this) sample->dataLoader = nullptr;
}

void CTsSampleDataLoader::Drop(Read& read) {
  if (read.sample != nullptr && read.sample->dataLoader == this) read.sample->dataLoader = nullptr;
  if (read.stream != nullptr) read.stream->Release();
  read.stream = nullptr;
  read.sample = nullptr;
}

CTsSampleDataLoader::Queued CTsSampleDataLoader::Queue(CTesselSample& sample, int channel, CTesselStream& stream,
                                                       int64_t position, int dataBytes, int blockBytes,
                                                       int leadInBytes) {
  auto* file = dynamic_cast<CTesselFileStream*>(&stream);
  if (file == nullptr || dynamic_cast<CTesselPCFile*>(file->GetFile()) == nullptr || !file->GetFile()->IsOpen() ||
      channel < 0 || channel > 1 || dataBytes < 0 || leadInBytes < 0 || leadInBytes + dataBytes > blockBytes)
    return Queued::kReadNow;
  if (taken_ + static_cast<uint64_t>(blockBytes) > available_) return Queued::kNoMemory;
  taken_ += static_cast<uint64_t>(blockBytes);
  file->AddRef();
  reads_.push_back(Read{&sample, channel, file, position, dataBytes, blockBytes, leadInBytes});
  sample.dataLoader = this;
  queuedBytes_ += blockBytes;
  return Queued::kQueued;
}

void CTsSampleDataLoader::Forget(const CTesselSample* sample) {
  if (batch_ && batch_->Holds(sample)) Wait();
  std::erase(outcome_.failed, sample);
  for (Read& read : reads_) {
    if (read.sample != sample) continue;
    queuedBytes_ -= read.blockBytes;
    taken_ -= static_cast<uint64_t>(read.blockBytes);
    Drop(read);
  }
  std::erase_if(reads_, [](const Read& read) { return read.sample == nullptr; });
}

void CTsSampleDataLoader::Start() {
  Wait();
  if (reads_.empty()) return;
  auto batch = std::make_unique<Batch>();
  batch->reads.swap(reads_);
  queuedBytes_ = 0;
  std::vector<Read>& reads = batch->reads;

  std::vector<std::size_t> sizes(reads.size());
  std::vector<void*> blocks(reads.size());
  for (size_t i = 0; i < reads.size(); ++i) sizes[i] = static_cast<std::size_t>(reads[i].blockBytes);
  if (!calder::platform::ReservePageBlocks(sizes.data(), blocks.data(), blocks.size())) {
    outcome_.noMemory = true;
    for (Read& read : reads) {
      if (std::find(outcome_.failed.begin(), outcome_.failed.end(), read.sample) == outcome_.failed.end())
        outcome_.failed.push_back(read.sample);
      taken_ -= static_cast<uint64_t>(read.blockBytes);
      CTesselSample* sample = read.sample;
      Drop(read);
      sample->dataLoader = this;  // until the outcome is handed out
    }
    return;
  }
  // Each read in pieces, in the order the blocks lie in memory.
  int64_t total = 0;
  for (size_t i = 0; i < reads.size(); ++i) {
    reads[i].block = blocks[i];
    total += reads[i].blockBytes;
    const int64_t bytes = reads[i].dataBytes;
    int64_t offset = 0;
    do {
      const int64_t n = std::min(kPieceBytes, bytes - offset);
      batch->pieces.push_back(Batch::Piece{i, offset, n});
      offset += n;
    } while (offset < bytes);
  }
  batch->failed = std::make_unique<std::atomic<bool>[]>(reads.size());
  // This thread helps as well (Wait).
  const unsigned helpers = CTsHelperThreads::CountFor(
      std::min<int64_t>(static_cast<int64_t>(batch->pieces.size()), total / (int64_t{4} << 20)), kMaxThreads - 1, 1);
  Batch* const running = batch.get();
  batch->threads.Start(helpers, "clnv-load", [running] { running->Work(); });
  batch_ = std::move(batch);
}

void CTsSampleDataLoader::Wait() {
  if (!batch_) return;
  const std::unique_ptr<Batch> batch = std::move(batch_);
  batch->Work();
  batch->threads.Join();

  // The blocks go to their samples; a sample with a read that failed gets none.
  std::vector<Read>& reads = batch->reads;
  std::vector<CTesselSample*> failed;
  for (size_t i = 0; i < reads.size(); ++i) {
    if (batch->failed[i].load(std::memory_order_relaxed) &&
        std::find(failed.begin(), failed.end(), reads[i].sample) == failed.end())
      failed.push_back(reads[i].sample);
  }
  for (Read& read : reads) {
    CTesselSample& sample = *read.sample;
    const bool bad = std::find(failed.begin(), failed.end(), &sample) != failed.end();
    if (bad) {
      calder::platform::FreePages(read.block);
      taken_ -= static_cast<uint64_t>(read.blockBytes);
    } else {
      sample.channelData[read.channel] = static_cast<uint8_t*>(read.block);
      // One block serves both channels where they share their data.
      if (read.channel == 0 && sample.dataOffset[1] == sample.dataOffset[0]) sample.channelData[1] = sample.channelData[0];
    }
    Drop(read);
  }
  for (CTesselSample* sample : failed) {
    sample->dataLoader = this;  // until the outcome is handed out (a delete before then forgets it)
    if (std::find(outcome_.failed.begin(), outcome_.failed.end(), sample) == outcome_.failed.end())
      outcome_.failed.push_back(sample);
  }
}

CTsSampleDataLoader::Outcome CTsSampleDataLoader::Flush() {
  Start();
  Wait();
  Outcome outcome = std::move(outcome_);
  outcome_ = {};
  for (CTesselSample* sample : outcome.failed)
    if (sample->dataLoader == this) sample->dataLoader = nullptr;
  return outcome;
}

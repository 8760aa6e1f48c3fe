#include "model/TesselSampleLoader.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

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

CTsSampleDataLoader::CTsSampleDataLoader(uint64_t availableBytes) : available_(availableBytes) {}

CTsSampleDataLoader::~CTsSampleDataLoader() {
  for (Read& read : reads_) Drop(read);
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
  for (Read& read : reads_) {
    if (read.sample != sample) continue;
    queuedBytes_ -= read.blockBytes;
    taken_ -= static_cast<uint64_t>(read.blockBytes);
    Drop(read);
  }
  std::erase_if(reads_, [](const Read& read) { return read.sample == nullptr; });
}

CTsSampleDataLoader::Outcome CTsSampleDataLoader::Flush() {
  Outcome outcome;
  std::vector<Read> reads;
  reads.swap(reads_);
  queuedBytes_ = 0;
  if (reads.empty()) return outcome;

  std::vector<std::size_t> sizes(reads.size());
  std::vector<void*> blocks(reads.size());
  for (size_t i = 0; i < reads.size(); ++i) sizes[i] = static_cast<std::size_t>(reads[i].blockBytes);
  if (!calder::platform::ReservePageBlocks(sizes.data(), blocks.data(), blocks.size())) {
    outcome.noMemory = true;
    for (Read& read : reads) {
      if (std::find(outcome.failed.begin(), outcome.failed.end(), read.sample) == outcome.failed.end())
        outcome.failed.push_back(read.sample);
      taken_ -= static_cast<uint64_t>(read.blockBytes);
      Drop(read);
    }
    return outcome;
  }

  // The work: each read in pieces, in the order the blocks lie in memory. A piece faults in its
  // pages and reads its part of the file straight into them; the first piece of a block makes the
  // block (its header page) as well.
  struct Piece {
    size_t read;
    int64_t offset;
    int64_t bytes;
  };
  std::vector<Piece> pieces;
  for (size_t i = 0; i < reads.size(); ++i) {
    reads[i].block = blocks[i];
    const int64_t bytes = reads[i].dataBytes;
    int64_t offset = 0;
    do {
      const int64_t n = std::min(kPieceBytes, bytes - offset);
      pieces.push_back(Piece{i, offset, n});
      offset += n;
    } while (offset < bytes);
  }
  const auto failed = std::make_unique<std::atomic<bool>[]>(reads.size());
  std::atomic<size_t> next{0};
  const auto work = [&] {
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
  };
  int64_t total = 0;
  for (const Read& read : reads) total += read.blockBytes;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto helpers = static_cast<unsigned>(
      std::min<int64_t>({int64_t{std::min(cores, kMaxThreads)} - 1, static_cast<int64_t>(pieces.size()) - 1,
                         total / (int64_t{8} << 20)}));
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back([&] {
        TsSetThreadName("clnv-load");
        work();
      });
    } catch (const std::system_error&) {
      break;  // fewer threads: the work is shared by those there are
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();

  // The blocks go to their samples; a sample with a read that failed gets none.
  for (size_t i = 0; i < reads.size(); ++i) {
    if (failed[i].load(std::memory_order_relaxed) &&
        std::find(outcome.failed.begin(), outcome.failed.end(), reads[i].sample) == outcome.failed.end())
      outcome.failed.push_back(reads[i].sample);
  }
  for (Read& read : reads) {
    CTesselSample& sample = *read.sample;
    const bool bad = std::find(outcome.failed.begin(), outcome.failed.end(), &sample) != outcome.failed.end();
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
  return outcome;
}

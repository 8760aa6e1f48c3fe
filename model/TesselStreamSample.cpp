// The stream sample and its real-time buffers. See the header for which thread runs what.

#include "model/TesselStreamSample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "model/TesselConfig.h"
#include "model/TesselFile.h"
#include "model/TesselPlatform.h"
#include "model/TesselSampleIo.h"
#include "model/TesselStream.h"
#include "model/TesselStreamManager.h"
#include "model/TesselVoiceBlocks.h"
#include "platform/PlatformMemory.h"

using calder::platform::CriticalSectionLock;
using namespace tessel_sample_io;

namespace {
constexpr int kBlock = kTesselPlatformBlockSize;
constexpr int kLeadIn = kTesselSampleLeadInFrames;
// Frames converted per read of a file-backed interleaved source.
constexpr int kSourcePieceFrames = 32768;

// One stored sample of `sourceWidth` bytes to the memory width: unsigned 8-bit v to 16-bit
// v x 255 - 32640, 16-bit as stored, 24-bit to float v / 8388607, 32-bit float as stored and
// 32-bit integer to float v / 2147483647.
void ConvertSourceSample(const uint8_t* in, int sourceWidth, int order, bool floatSource, uint8_t* out) {
  uint8_t v[4] = {};
  std::memcpy(v, in, static_cast<size_t>(sourceWidth));
  if (sourceWidth > 1) TsReverseBytes(v, sourceWidth, order);
  switch (sourceWidth) {
    case 1: {
      const int16_t x = static_cast<int16_t>(v[0] * 255 - 32640);
      std::memcpy(out, &x, 2);
      break;
    }
    case 2: std::memcpy(out, v, 2); break;
    case 3: {
      int32_t x = v[0] | (v[1] << 8) | (v[2] << 16);
      if (x & 0x800000) x -= 0x1000000;
      const float y = static_cast<float>(x * (1.0 / 8388607.0));
      std::memcpy(out, &y, 4);
      break;
    }
    default: {
      if (floatSource) {
        std::memcpy(out, v, 4);
      } else {
        int32_t x;
        std::memcpy(&x, v, 4);
        const float y = static_cast<float>(x * 4.656612875245797e-10);
        std::memcpy(out, &y, 4);
      }
      break;
    }
  }
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Buffers

CTsRTSampleBuffer::CTsRTSampleBuffer(int bytes) {
  if (bytes > 0) {
    data = static_cast<uint8_t*>(gTesselPlatform->AllocateDataPages(static_cast<size_t>(bytes), 1));
    storageBytes = data != nullptr ? bytes : 0;
  }
}

void TsReleaseSlab(TsBufferSlab* slab) {
  if (slab->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    calder::platform::FreeHugeBlock(slab->base);
    delete slab;
  }
}

CTsRTSampleBuffer::CTsRTSampleBuffer(TsBufferSlab* s, size_t offset, int bytes) : slab(s) {
  slab->references.fetch_add(1, std::memory_order_relaxed);
  data = slab->base + offset;
  storageBytes = bytes;
}

CTsRTSampleBuffer::~CTsRTSampleBuffer() {
  if (slab != nullptr) {
    TsReleaseSlab(slab);
  } else if (data != nullptr) {
    gTesselPlatform->FreePages(data, static_cast<size_t>(storageBytes));
  }
}

// ---------------------------------------------------------------------------------------------
// Construction

CTesselStreamSample::CTesselStreamSample(CTesselStream& s, TesselTag tag, CTsSampleStreamManager* manager,
                                         int pool, const uint8_t id[16], int c0, int c1, int c2, int c3, int c4)
    : manager_(manager) {
  const int creation[5] = {c0, c1, c2, c3, c4};
  std::memcpy(creation_, creation, sizeof creation_);
  const int64_t bodyStart = s.Tell();
  auto* file = dynamic_cast<CTesselFileStream*>(&s);
  if (tag == kTesselTagK7S1 || manager == nullptr || file == nullptr) {
    // The older chunk, or no file to stream from: the data loads whole.
    ReadFrom(s, tag, id, pool, kLoadFull);
    return;
  }
  ReadFrom(s, tag, id, pool, kLoadStreamed);
  if (s.error != kTesselOk) return;
  if (width != 2 && width != 4) {
    // Only 16-bit and float data stream; other widths are read whole.
    s.Seek(bodyStart);
    ReadFrom(s, tag, id, pool, kLoadFull);
    return;
  }
  if (stream == nullptr) stream = KeepStream(s);
  streamed_ = true;
  framesPerBlock_ = static_cast<double>(kBlock / width);
  blockReciprocal_ = 1.0 / framesPerBlock_;
  const int savedOrder = s.byteOrder;
  s.byteOrder = kTesselLittleEndian;
  bool any = false;
  if (dataOffset[0] != 0 || dataOffset[1] != 0) {
    any = ReadPreload(s, 0, bodyStart);
    if (IsStereo()) any = ReadPreload(s, 1, bodyStart) || any;
  }
  s.byteOrder = savedOrder;
  if (!any) s.SetError(kTesselErrNoMemory);
  for (int c = 0; c < ChannelCount(); ++c) {
    const int64_t preloadEnd = PreloadEnd(c);
    const int entries = static_cast<int>((std::max<int64_t>(0, frameCount - preloadEnd)) / static_cast<int64_t>(framesPerBlock_)) + 2;
    CTsRTSampleBuffer* preload = static_cast<CTsRTSampleBuffer*>(resident_[c].head);
    blockIndex_[c].Resize(entries);
    blockIndex_[c].Set(0, preload);
    preloadEnd_[c] = preload != nullptr ? preload->endFrame : 0;
    runTable_[c].assign(static_cast<size_t>(entries) + 1, 0);
  }
}

CTesselStreamSample::~CTesselStreamSample() { FreeStreaming(); }

bool CTesselStreamSample::ReadPreload(CTesselStream& s, int c, int64_t bodyStart) {
  const int64_t a = bodyStart + dataOffset[c];
  channelPosition_[c] = a;
  const int64_t preloadFrames = manager_->PreloadFrames();
  const int64_t d = static_cast<int64_t>(width) * preloadFrames / kBlock;
  int64_t g = static_cast<int64_t>(kBlock) * (a / kBlock + d + 2) - a;
  g = std::min<int64_t>(g, dataBytes);
  // A short loop beyond the preload that would straddle a block boundary: one block more, so
  // that the loop lies in one block.
  int64_t loopStart = 0, loopEnd = frameCount;
  if (const CTsSampleLoopZone* z = loopZones != nullptr ? loopZones->At(0) : nullptr) {
    loopStart = z->start;
    loopEnd = z->end;
  }
  const int64_t fpb = static_cast<int64_t>(framesPerBlock_);
  const int64_t preloadEndFrames = g / width;
  if (loopEnd - loopStart < fpb / 2 && loopEnd > preloadEndFrames && loopEnd >= loopStart) {
    const int64_t w = ((loopEnd - preloadEndFrames) % fpb + fpb) % fpb;
    const int64_t ws = ((loopStart - preloadEndFrames) % fpb + fpb) % fpb;
    if ((loopStart < preloadEndFrames || w < ws) && w != 0) g = std::min<int64_t>(g + kBlock, dataBytes);
  }
  if (g <= 0) return false;
  const int64_t bytes = g + static_cast<int64_t>(kTesselSampleBlockExtraFrames) * width;
  if (gTesselPlatform->GetFreeMemory() < static_cast<uint64_t>(bytes)) return false;
  auto* b = new CTsRTSampleBuffer(static_cast<int>(bytes));
  if (b->data == nullptr) {
    delete b;
    return false;
  }
  b->bytesPerSample = width;
  s.Seek(a);
  if (s.Read(b->Frames(), g) != g) {
    delete b;
    return false;
  }
  b->owner = nullptr;
  b->stream = stream;
  b->firstFrame = 0;
  b->endFrame = g / width;
  b->frameCount = static_cast<int32_t>(b->endFrame);
  b->filePosition = a;
  b->bytesPerSample = width;
  b->lastFrame = frameCount;
  b->holdsEnd = b->endFrame >= frameCount;
  b->channel = c;
  b->resident = true;
  b->blockIndex = 0;
  b->runStart = 0;
  b->runHead = 1;
  b->loaded.store(true, std::memory_order_release);
  resident_[c].PushBack(b);
  return true;
}

// Frees every streaming structure; pool buffers go back to the manager.
void CTesselStreamSample::FreeStreaming() {
  if (manager_ != nullptr && streamed_) {
    manager_->Remove(this);
  }
  for (int c = 0; c < 2; ++c) {
    resident_[c].DeleteAll();
    blockIndex_[c].Clear();
    preloadEnd_[c] = 0;
    runTable_[c].clear();
  }
  streamed_ = false;
  BumpReleases();
}

int64_t CTesselStreamSample::PreloadEnd(int c) const {
  const CTsRTSampleBuffer* b = blockIndex_[c].At(0);
  return b != nullptr ? b->endFrame : 0;
}

int CTesselStreamSample::CountPresent(int c) const {
  int n = 0;
  for (int i = 0; i < blockIndex_[c].Count(); ++i) n += blockIndex_[c].At(i) != nullptr ? 1 : 0;
  return n;
}

int CTesselStreamSample::GetMemorySize() const {
  if (!streamed_) return CTesselSample::GetMemorySize();
  int64_t bytes = 0;
  for (int c = 0; c < 2; ++c) {
    if (const CTsRTSampleBuffer* b = blockIndex_[c].At(0)) bytes += static_cast<int64_t>(b->frameCount) * width;
  }
  return static_cast<int>(std::min<int64_t>(bytes, INT32_MAX));
}

// ---------------------------------------------------------------------------------------------
// The audio thread's side

int CTesselStreamSample::FindBuffer(void** out, double frame, int c) {
  if (c < 0 || c > 1 || !streamed_) {
    if (out != nullptr) *out = nullptr;
    return -1;
  }
  const int block = BlockOf(static_cast<int64_t>(frame), c);
  if (out != nullptr) *out = blockIndex_[c].At(block);
  return block;
}

void* CTesselStreamSample::GetPreloadBuffer(int c) { return c == 0 || c == 1 ? blockIndex_[c].At(0) : nullptr; }

void CTesselStreamSample::TouchManager() {
  if (manager_ != nullptr && streamed_) manager_->Touch(this);
}

void CTesselStreamSample::LeaveManager() {
  if (manager_ != nullptr) manager_->Remove(this);
}

void CTesselStreamSample::SetUpBuffer(CTsRTSampleBuffer* b, int c, int block) {
  const int64_t preloadEnd = PreloadEnd(c);
  const int64_t fpb = static_cast<int64_t>(framesPerBlock_);
  b->firstFrame = preloadEnd + static_cast<int64_t>(block - 1) * fpb;
  b->endFrame = std::min<int64_t>(b->firstFrame + fpb, frameCount);
  b->frameCount = static_cast<int32_t>(b->endFrame - b->firstFrame);
  b->filePosition = channelPosition_[c] + static_cast<int64_t>(width) * b->firstFrame;
  b->bytesPerSample = width;
  b->lastFrame = frameCount;
  b->holdsEnd = b->endFrame >= frameCount;
  b->previous = blockIndex_[c].At(block - 1);
  b->owner = this;
  b->stream = stream;
  b->channel = c;
  b->blockIndex = block;
  b->resident = false;
  b->runStart = -1;
  b->runHead = 0;
  b->loaded.store(false, std::memory_order_relaxed);
  ++b->serial;
}

// Queue lock held.
void CTesselStreamSample::ReleaseBuffer(CTsRTSampleBuffer* b) {
  if (b->resident) return;
  if (b->queued) manager_->Dequeue(b);
  if (CTsRTSampleBuffer* next = blockIndex_[b->channel].At(b->blockIndex + 1); next != nullptr && next->previous == b)
    next->previous = nullptr;
  buffers_[b->channel].Unlink(b);
  blockIndex_[b->channel].Set(b->blockIndex, nullptr);
  b->owner = nullptr;
  b->previous = nullptr;
  b->blockIndex = -1;
  b->loaded.store(false, std::memory_order_relaxed);
  ++b->serial;
  manager_->pool_.PushBack(b);
  BumpReleases();
}

bool CTesselStreamSample::ReleaseBuffers() {
  if (manager_ == nullptr) return true;
  CriticalSectionLock lock(manager_->QueueLock());
  for (int c = 0; c < 2; ++c) {
    while (buffers_[c].head != nullptr) ReleaseBuffer(static_cast<CTsRTSampleBuffer*>(buffers_[c].head));
  }
  return buffers_[0].count == 0 && buffers_[1].count == 0;
}

int CTesselStreamSample::ResidentRunEnd(int c, int block) const {
  const std::vector<int32_t>& runs = runTable_[c];
  if (block < 0 || static_cast<size_t>(block) >= runs.size()) return block + 1;
  // A block that is not resident itself lies in no resident run.
  if (const CTsRTSampleBuffer* own = blockIndex_[c].At(block); own == nullptr || !own->resident) return block + 1;
  const CTsRTSampleBuffer* nearest = blockIndex_[c].At(runs[static_cast<size_t>(block)]);
  if (nearest == nullptr || !nearest->resident || nearest->runStart < 0) return block + 1;
  const CTsRTSampleBuffer* head = blockIndex_[c].At(nearest->runStart);
  const int end = nearest->runStart + (head != nullptr ? std::max(1, head->runHead) : 1);
  return block < end ? end : block + 1;
}

void CTesselStreamSample::QueueMissing(int c, int fromBlock, int toBlock) {
  CriticalSectionLock lock(manager_->QueueLock());
  for (int i = fromBlock; i <= toBlock; ++i) {
    if (blockIndex_[c].At(i) != nullptr) continue;
    CTsRTSampleBuffer* b = manager_->GetBuffer(this);
    if (b == nullptr) return;  // nothing to take: the oscillator finds out when it gets there
    SetUpBuffer(b, c, i);
    blockIndex_[c].Set(i, b);
    buffers_[c].PushBack(b);
    manager_->QueueRead(b);
  }
}

// Copies the seam frames between two loaded neighbours: the last 4 frames of `before` become the
// lead-in of `after`, the first 4 of `after` the guard of `before`.
void CTesselStreamSample::CopySeams(CTsRTSampleBuffer* before, CTsRTSampleBuffer* after) {
  if (before == nullptr || after == nullptr || !before->IsLoaded() || !after->IsLoaded()) return;
  // Four frames each way, of 2 or 4 bytes: copies of a fixed size. A block shorter than four
  // frames (the end of a short sample) gives its own lead-in frames too, which hold the frames
  // before it: the offset is signed.
  const auto copy = [&](auto bytes) {
    const size_t w = bytes / 4;
    const ptrdiff_t lastFour = (static_cast<ptrdiff_t>(before->frameCount) - 4) * static_cast<ptrdiff_t>(w);
    std::memcpy(after->data, before->Frames() + lastFour, bytes);
    std::memcpy(before->Frames() + static_cast<size_t>(before->frameCount) * w, after->Frames(), bytes);
  };
  if (width == 2) {
    copy(std::integral_constant<size_t, 8>{});
  } else {
    copy(std::integral_constant<size_t, 16>{});
  }
}

CTsRTSampleBuffer* CTesselStreamSample::LoadedBufferAt(int64_t frame, int c) const {
  if (frame < 0 || frame >= frameCount) return nullptr;
  CTsRTSampleBuffer* b = blockIndex_[c].At(BlockOf(frame, c));
  return b != nullptr && b->IsLoaded() && b->HoldsFrame(frame) ? b : nullptr;
}

void CTesselStreamSample::ApplyStreamGuards(int32_t leadInFrom, int32_t postEndFrom) {
  if (leadInFrom != kTsStreamGuardKeep) leadInFrom_ = leadInFrom;
  if (postEndFrom != kTsStreamGuardKeep) postEndFrom_ = postEndFrom;
  leadInFrom = leadInFrom_;
  postEndFrom = postEndFrom_;
  if (!streamed_) return;
  const size_t w = static_cast<size_t>(width);
  for (int c = 0; c < ChannelCount(); ++c) {
    if (CTsRTSampleBuffer* first = blockIndex_[c].At(0); first != nullptr && leadInFrom >= 4) {
      for (int k = 0; k < 4; ++k) {
        const CTsRTSampleBuffer* from = LoadedBufferAt(leadInFrom - 4 + k, c);
        if (from == nullptr) continue;
        std::memcpy(first->data + k * w, from->Frames() + static_cast<size_t>(leadInFrom - 4 + k - from->firstFrame) * w, w);
      }
    }
    CTsRTSampleBuffer* last = blockIndex_[c].At(BlockOf(frameCount - 1, c));
    if (last == nullptr || !last->IsLoaded() || !last->holdsEnd) continue;
    uint8_t* after = last->Frames() + static_cast<size_t>(last->frameCount) * w;
    if (postEndFrom < 0) {
      std::memset(after, 0, 4 * w);
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      const CTsRTSampleBuffer* from = LoadedBufferAt(postEndFrom + k, c);
      if (from != nullptr) {
        std::memcpy(after + k * w, from->Frames() + static_cast<size_t>(postEndFrom + k - from->firstFrame) * w, w);
      }
    }
  }
}

bool CTesselStreamSample::AddWindow(TsStreamRequest* request, int c, CTsRTSampleBuffer* b) {
  TsStreamWindow* windows = request->window[c];
  int& n = request->windowCount[c];
  for (int i = 0; i < n; ++i) {
    if (windows[i].first == b->firstFrame) return true;
  }
  if (n >= TsStreamRequest::kWindows) return false;
  windows[n].data = b->Frames();
  windows[n].first = b->firstFrame;
  windows[n].end = b->endFrame;
  ++n;
  return true;
}

bool CTesselStreamSample::StreamWindowAt(int64_t frame, int c, TsStreamWindow* window) {
  if (!streamed_ || c < 0 || c >= ChannelCount() || frame < 0 || frameCount <= 0) return false;
  const int64_t f = std::min<int64_t>(frame, static_cast<int64_t>(frameCount) - 1);
  const int block = BlockOf(f, c);
  CTsRTSampleBuffer* b = blockIndex_[c].At(block);
  if (b == nullptr || !b->IsLoaded() || !b->HoldsFrame(f)) {
    if (manager_ != nullptr) manager_->CountLate();
    return false;
  }
  int64_t first = b->firstFrame;
  int64_t end = b->endFrame;
  if (first > 0) {
    // The lead-in holds the frames before the block only while the block before is there.
    CTsRTSampleBuffer* before = blockIndex_[c].At(block - 1);
    if (before != nullptr && before->IsLoaded() && before->endFrame == first) {
      CopySeams(before, b);
    } else {
      first += 3;
    }
  }
  if (b->holdsEnd) {
    end = static_cast<int64_t>(frameCount) + kTsStreamEndGuardFrames - 4;
  } else {
    CTsRTSampleBuffer* after = blockIndex_[c].At(block + 1);
    if (after != nullptr && after->IsLoaded() && after->firstFrame == end) {
      CopySeams(b, after);
    } else {
      end -= 4;
    }
  }
  if (frame < first || frame >= end) {
    if (manager_ != nullptr) manager_->CountLate();
    return false;
  }
  window->data = b->Frames() + static_cast<size_t>(first - b->firstFrame) * static_cast<size_t>(width);
  window->first = first;
  window->end = end;
  return true;
}

void CTesselStreamSample::KeptSpans::Merge(int64_t first, int64_t last) {
  // Into a span it meets; else a span of its own; else the nearest span grows over it.
  int nearest = 0;
  int64_t gap = std::numeric_limits<int64_t>::max();
  for (int i = 0; i < count; ++i) {
    const int64_t apart = first > to[i] ? first - to[i] : from[i] > last ? from[i] - last : 0;
    if (apart < gap) {
      gap = apart;
      nearest = i;
    }
  }
  if (gap > 0 && count < kMax) {
    from[count] = first;
    to[count] = last;
    ++count;
    return;
  }
  from[nearest] = std::min(from[nearest], first);
  to[nearest] = std::max(to[nearest], last);
}

void CTesselStreamSample::KeepFrom(double frame, double loopStart, double nextLoopStart) {
  if (manager_ == nullptr) return;
  const uint32_t now = manager_->BlockClock();
  if (keepBlock_ != now) {
    // The current marks become the last block's (or none, after a block without marks).
    if (keepBlock_ + 1 == now) {
      keepNow_ ^= 1;
    } else {
      keep_[keepNow_ ^ 1].Clear();
    }
    keep_[keepNow_].Clear();
    keepBlock_ = now;
  }
  KeptSpans& keep = keep_[keepNow_];
  if (!(frame > 0.0)) {
    keep.all = true;
    return;
  }
  if (keep.all) return;
  // The taps read a few frames before the position; the look-ahead reaches a preload and a block
  // past it (RequestChannelBlock), and as far from where a loop's wrap lands.
  const int64_t reach = static_cast<int64_t>(manager_->PreloadFrames()) + static_cast<int64_t>(framesPerBlock_) + 1;
  const auto add = [&](double at) {
    const auto f = static_cast<int64_t>(at);
    const int64_t first = f > 8 ? f - 8 : 0;
    if (keep.count < KeptSpans::kMax) {
      // Appended as it is (spans may overlap); merged only once the spans run out.
      keep.from[keep.count] = first;
      keep.to[keep.count] = f + reach;
      ++keep.count;
    } else {
      keep.Merge(first, f + reach);
    }
  };
  add(frame);
  if (loopStart >= 0.0) add(loopStart);
  if (nextLoopStart >= 0.0) add(nextLoopStart);
}

bool CTesselStreamSample::Marked(uint32_t now) const {
  if (keepBlock_ == now) return keep_[0].Marked() || keep_[1].Marked();
  return keepBlock_ + 1 == now && keep_[keepNow_].Marked();
}

bool CTesselStreamSample::Frees(const CTsRTSampleBuffer& b, uint32_t now) const {
  if (!Marked(now)) return false;
  if (keepBlock_ == now) return !keep_[0].Holds(b) && !keep_[1].Holds(b);
  return !keep_[keepNow_].Holds(b);
}

void CTesselStreamSample::PrefetchFrom(double position, bool backward) {
  if (!streamed_ || manager_ == nullptr || frameCount <= 0) return;
  const double reach = static_cast<double>(manager_->PreloadFrames()) + framesPerBlock_;
  const double last = static_cast<double>(frameCount) - 1.0;
  const double from = std::clamp(backward ? position - reach : position, 0.0, last);
  const double to = std::clamp(backward ? position : position + reach, 0.0, last);
  for (int c = 0; c < ChannelCount(); ++c) {
    if (blockIndex_[c].Count() == 0) continue;
    RequestAhead(c, BlockOf(static_cast<int64_t>(from), c), BlockOf(static_cast<int64_t>(to), c));
  }
}

int CTesselStreamSample::RequestBlock(int frames, double position, float ratio, const TsStreamSegment& segment,
                                      TsStreamRequest* request) {
  int result = RequestChannelBlock(frames + 4, position, ratio, segment, request, 0);
  if (IsStereo()) result |= RequestChannelBlock(frames + 4, position, ratio, segment, request, 1);
  if (result != kTsStreamReady && manager_ != nullptr) manager_->CountLate();
  return result;
}

int CTesselStreamSample::RequestChannelBlock(int n, double x, float r, const TsStreamSegment& segment,
                                             TsStreamRequest* request, int c) {
  if (c < 0 || c > 1) return kTsStreamMissing;
  if (request->Steady(c, n, x, r, segment, this)) return kTsStreamReady;
  request->windowCount[c] = 0;
  request->wrapWindow[c] = -1;
  if (!streamed_ || blockIndex_[c].Count() == 0) return kTsStreamMissing;
  // 1. The buffer at the position.
  const int64_t frame = static_cast<int64_t>(x);
  const int block = BlockOf(frame, c);
  CTsRTSampleBuffer* current = request->current[c];
  if (current == nullptr || current->owner != this || !current->HoldsFrame(frame)) {
    current = blockIndex_[c].At(block);
    if (current != nullptr && !current->HoldsFrame(frame)) current = nullptr;
  }
  request->current[c] = current;

  // 2. Look ahead: from the end of the resident run that covers this block (the preload, locked
  // regions) up to one block past the preload length from here.
  const double reach = x + manager_->PreloadFrames() + framesPerBlock_;
  const int lookFrom = ResidentRunEnd(c, block);
  const int lookTo = BlockOf(static_cast<int64_t>(std::min(reach, static_cast<double>(frameCount))), c);
  RequestAhead(c, lookFrom, lookTo);
  // Where a loop's wrap lands is looked ahead to as well once the reach passes the loop's end, as
  // far again from there (as the preload covers a note's start): the voice keeps those blocks
  // while it loops (KeepFrom) and has them read again in time when they went back to the pool.
  bool wrapSeen = false;
  const double target = TsWrapTarget(segment);
  if (reach >= segment.end && segment.end > segment.start) {
    wrapSeen = true;
    if (target >= 0.0) {
      const int from = BlockOf(static_cast<int64_t>(std::max(0.0, target - 4.0)), c);
      const int to = BlockOf(static_cast<int64_t>(std::min(target + manager_->PreloadFrames() + framesPerBlock_,
                                                           static_cast<double>(frameCount) - 1.0)),
                             c);
      RequestAhead(c, from, to);
      for (int i = from; i <= to && wrapSeen; ++i) wrapSeen = blockIndex_[c].At(i) != nullptr;
    }
  }
  if (current == nullptr) return kTsStreamMissing;

  int result = kTsStreamReady;
  const double span = static_cast<double>(n) * r;
  // 3. The next block must be there when this block's travel comes near the buffer end.
  const bool loopEndInside = segment.end >= static_cast<double>(current->firstFrame) &&
                             segment.end <= static_cast<double>(current->endFrame);
  if (!loopEndInside && !current->holdsEnd && x + 2.0 * span >= static_cast<double>(current->endFrame)) {
    CTsRTSampleBuffer* next = blockIndex_[c].At(current->blockIndex + 1);
    if (next == nullptr) {
      result = kTsStreamNextLate;
    } else if (!next->IsLoaded()) {
      // Requested but not there in time: it and the unloaded ones after it go back to the pool.
      CriticalSectionLock lock(manager_->QueueLock());
      for (int i = current->blockIndex + 1; i < blockIndex_[c].Count(); ++i) {
        CTsRTSampleBuffer* b = blockIndex_[c].At(i);
        if (b == nullptr || b->IsLoaded()) break;
        ReleaseBuffer(b);
      }
      result = kTsStreamNextLate;
    }
  }

  // 4. The windows this block reads: the frames from the position up to the span end, or up to
  // the loop end and then the frames after the wrap.
  // The guards around the sample are read only through the first block (the lead-in) and the
  // one holding the end: they are brought up to date when the windows take in either. The seams
  // of a window are copied when the frames read (3 before each position to 4 after it) reach
  // into them: a seam's frames never change while both its buffers hold their blocks.
  bool guarded = false;
  auto cover = [&](int64_t from, int64_t to) -> bool {
    from = std::clamp<int64_t>(from, 0, frameCount - 1);
    to = std::clamp<int64_t>(to, from, frameCount - 1);
    const int last = BlockOf(to, c);
    for (int i = BlockOf(from, c); i <= last; ++i) {
      CTsRTSampleBuffer* b = blockIndex_[c].At(i);
      if (b == nullptr || !b->IsLoaded()) return false;
      if (from - 4 < b->firstFrame) CopySeams(blockIndex_[c].At(i - 1), b);
      if (to + 4 >= b->endFrame) CopySeams(b, blockIndex_[c].At(i + 1));
      if (!AddWindow(request, c, b)) return false;
      guarded = guarded || i == 0 || b->holdsEnd;
    }
    return true;
  };
  const double spanEnd = x + span;
  bool ok;
  if (!(spanEnd >= segment.end) || segment.end <= segment.start) {
    ok = cover(frame, static_cast<int64_t>(spanEnd) + 1);
  } else {
    ok = cover(frame, static_cast<int64_t>(segment.end));
    request->wrapWindow[c] = request->windowCount[c] - 1;
    // After the wrap the loop in force is the pending one when a switch waits; the position
    // moves back by the loop, or on to the pending start when the switch is due.
    double start = segment.start;
    double end = segment.end;
    double to = segment.start;
    if (segment.switchPending) {
      const bool due = (segment.switchAtOnce && segment.loopZoneIndex != 0xFFFF) || segment.end >= segment.pendingEnd;
      to = due ? segment.pendingStart : segment.end;
      start = segment.pendingStart;
      end = segment.pendingEnd;
    }
    const double rest = spanEnd - segment.end;
    if (ok) {
      ok = (to + rest + 1.0 >= end) ? cover(static_cast<int64_t>(std::min(start, to)), static_cast<int64_t>(end))
                                    : cover(static_cast<int64_t>(to), static_cast<int64_t>(to + rest) + 1);
    }
  }
  if (!ok) result |= kTsStreamMissing;
  if (guarded) ApplyStreamGuards(leadInFrom_, postEndFrom_);
  if (result == kTsStreamReady && request->windowCount[c] == 1 && request->wrapWindow[c] < 0 &&
      current->blockIndex == block && request->window[c][0].first == current->firstFrame) {
    // Every block looked ahead to is present from lookFrom on: the shortcut lasts while the reach
    // stays short of the first block after them that is not.
    int present = lookFrom - 1;
    const int last = blockIndex_[c].Count() - 1;
    while (present < std::min(lookTo, last) && blockIndex_[c].At(present + 1) != nullptr) ++present;
    if (present >= std::min(lookTo, last)) {
      SetSteady(request, c, current, present, manager_->PreloadFrames() + framesPerBlock_);
      // Past the loop's end the shortcut holds only while the wrap's blocks found present stay
      // the ones this loop needs.
      request->steady[c].wrapEnd = wrapSeen ? segment.end : std::numeric_limits<double>::quiet_NaN();
      request->steady[c].wrapTarget = target;
    }
  }
  return result;
}

void CTesselStreamSample::SetSteady(TsStreamRequest* request, int c, const CTsRTSampleBuffer* current, int lookedTo,
                                    double lookAhead) const {
  // A block from x with x - 4 at or past the buffer's first frame and x + 2 x span (the next-block
  // check's reach, beyond the last read 4 frames after the span) short of the buffer's last 5
  // frames reads only inside the buffer: the full request finds this buffer alone, copies no seam
  // and checks for no next block. Such a block reads no guard frame either (they lie before the
  // sample's first frame and after its last): the full request that brings them up to date runs
  // before any block that reads them.
  TsStreamSteady& s = request->steady[c];
  s.sample = nullptr;
  if (!current->IsLoaded()) return;
  s.low = static_cast<double>(current->firstFrame + 4);
  s.high = static_cast<double>(current->endFrame - 5);
  if (!(s.low < s.high) || BlockOf(current->firstFrame, c) != current->blockIndex ||
      BlockOf(current->endFrame - 1, c) != current->blockIndex) {
    return;
  }
  // The reach's block stays at or before lookedTo while the reach is short of that block's end
  // (two frames of margin for the rounding of the reach's sum).
  s.lookAhead = lookAhead;
  // From the block of the last frame on, the reach's block is that block at most.
  s.reachLimit = lookedTo >= BlockOf(static_cast<int64_t>(frameCount) - 1, c)
                     ? std::numeric_limits<double>::infinity()
                     : static_cast<double>(preloadEnd_[c]) + static_cast<double>(lookedTo) * framesPerBlock_ - 2.0;
  s.window = request->window[c][0];
  s.releases = releases_.load(std::memory_order_relaxed);
  s.sample = this;
}

// ---------------------------------------------------------------------------------------------
// The streaming side

bool CTesselStreamSample::ReadBlock(const TsBlockRead& r) {
  CTesselFile* file = r.stream != nullptr ? r.stream->GetFile() : nullptr;
  if (file == nullptr || r.frames == nullptr) return false;
  const int64_t bytes = static_cast<int64_t>(r.frameCount) * r.bytesPerSample;
  if (file->ReadAt(r.frames, bytes, r.filePosition, nullptr, 0) != bytes) return false;
  if (r.holdsEnd) std::memset(r.frames + bytes, 0, kTsStreamEndGuardFrames * static_cast<size_t>(r.bytesPerSample));
  return true;
}

bool CTesselStreamSample::ReadBuffer(CTsRTSampleBuffer* b) {
  if (!ReadBlock(TsBlockRead::Of(*b))) return false;
  // The lead-in from the buffer before it, when that one is there already.
  const size_t w = static_cast<size_t>(b->bytesPerSample);
  if (const CTsRTSampleBuffer* p = b->previous; p != nullptr && p->IsLoaded() && p->frameCount >= 4) {
    std::memcpy(b->data, p->Frames() + (static_cast<size_t>(p->frameCount) - 4) * w, 4 * w);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Whole-sample operations (loading thread, no voice playing the sample)

void CTesselStreamSample::LoadFromStream() {
  if (stream == nullptr || HasOwnChannelData()) return;
  if (!AllocateChannelData(frameCount, width)) return;
  for (int c = 0; c < ChannelCount(); ++c) {
    // From the kept stream (CopyChannelBlock would copy the blocks just made onto themselves).
    if (!ReadChannelFromStream(channelData[c], GetChannelBlockBytes(), c)) {
      FreeChannelData();
      return;
    }
  }
}

bool CTesselStreamSample::LoadWhole(bool stopStreaming) {
  LoadFromStream();
  const bool ok = channelData[0] != nullptr;
  if (ok && stopStreaming) StopStreaming();
  return ok;
}

void CTesselStreamSample::StopStreaming() {
  if (!streamed_) return;
  FreeStreaming();
  buffers_[0].count = buffers_[1].count = 0;
  if (stream != nullptr) {
    ReleaseKeptStream(stream);
    stream = nullptr;
  }
  channelPosition_[0] = channelPosition_[1] = -1;
  interleaved_ = false;
}

bool CTesselStreamSample::CopyChannelBlock(void* dst, int bytes, int c) {
  if (!streamed_ || HasOwnChannelData()) return CTesselSample::CopyChannelBlock(dst, bytes, c);
  return ReadChannelFromStream(dst, bytes, c);
}

bool CTesselStreamSample::ReadChannelFromStream(void* dst, int bytes, int c) {
  if (dst == nullptr || c < 0 || c >= ChannelCount() || stream == nullptr) return false;
  const int64_t want = static_cast<int64_t>(frameCount) * width;
  if (bytes < want + kLeadIn * width) return false;
  auto* out = static_cast<uint8_t*>(dst);
  std::memset(out, 0, static_cast<size_t>(bytes));
  if (interleaved_) {
    for (int64_t done = 0; done < frameCount;) {
      const int n = static_cast<int>(std::min<int64_t>(frameCount - done, kSourcePieceFrames));
      if (!ReadSourceFrames(c, done, n, out + (kLeadIn + done) * width)) return false;
      done += n;
    }
    return true;
  }
  // One read straight into the block.
  CTesselFile* file = stream->GetFile();
  return file != nullptr && file->ReadAt(out + kLeadIn * width, want, channelPosition_[c], nullptr, 0) == want;
}

void CTesselStreamSample::WriteChannelData(CTesselStream& s, TesselTag tag, int* position0, int* position1) {
  if (!streamed_ || HasOwnChannelData() || tag == kTesselTagK7S1) {
    CTesselSample::WriteChannelData(s, tag, position0, position1);
    return;
  }
  // Copied from the kept stream in pieces, never held whole.
  auto align = [&]() -> int {
    int64_t p = s.Tell();
    static const uint8_t zeros[4] = {};
    const int gap = static_cast<int>((4 - (p & 3)) & 3);
    if (gap != 0) s.Write(zeros, gap);
    return static_cast<int>(p + gap);
  };
  if (interleaved_) {
    // Converted from the kept stream piece by piece, each channel of an interleaved source apart.
    std::vector<uint8_t> converted(static_cast<size_t>(kSourcePieceFrames) * static_cast<size_t>(width));
    auto convert = [&](int c) {
      for (int64_t done = 0; done < frameCount;) {
        const int n = static_cast<int>(std::min<int64_t>(frameCount - done, kSourcePieceFrames));
        if (!ReadSourceFrames(c, done, n, converted.data())) {
          s.SetError(kTesselErrIO);
          return;
        }
        WriteElements(s, converted.data(), width, n * width);
        done += n;
      }
    };
    *position0 = align();
    convert(0);
    if (IsStereo()) {
      *position1 = align();
      convert(1);
    } else {
      *position1 = *position0;
    }
    return;
  }
  CTesselFile* file = stream != nullptr ? stream->GetFile() : nullptr;
  std::vector<uint8_t> piece(static_cast<size_t>(kBlock) * 16);
  auto copy = [&](int c) {
    const int64_t want = static_cast<int64_t>(frameCount) * width;
    for (int64_t done = 0; done < want;) {
      const int64_t n = std::min<int64_t>(want - done, static_cast<int64_t>(piece.size()));
      if (file == nullptr || file->ReadAt(piece.data(), n, channelPosition_[c] + done, nullptr, 0) != n) {
        s.SetError(kTesselErrIO);
        return;
      }
      WriteElements(s, piece.data(), width, static_cast<int>(n));
      done += n;
    }
  };
  *position0 = align();
  copy(0);
  if (IsStereo()) {
    *position1 = align();
    copy(1);
  } else {
    *position1 = *position0;
  }
}

void CTesselStreamSample::WriteNativeInterleaved(CTesselStream& s) {
  if (!streamed_ || HasOwnChannelData()) {
    CTesselSample::WriteNativeInterleaved(s);
    return;
  }
  // Loaded for the write, then given back.
  LoadFromStream();
  CTesselSample::WriteNativeInterleaved(s);
  FreeChannelData();
}

void CTesselStreamSample::LockRegions(CTesselList* zones, int /*flag*/) {
  if (!streamed_ || manager_ == nullptr) return;
  std::vector<std::pair<int64_t, int64_t>> regions;
  const int64_t preload = manager_->PreloadFrames();
  // A zone played in reverse starts at its end and wraps to the loop ends: those frames are held
  // as well (the preload length before them).
  bool anyReverse = false;
  if (zones != nullptr) {
    for (int i = 0; i < zones->Count(); ++i) {
      const auto* zone = static_cast<const CTesselSampleZone*>(zones->GetAt(i));
      if (zone == nullptr) continue;
      const bool reverse = zone->playMode == 1 || zone->playMode == 3;
      anyReverse = anyReverse || reverse;
      if (reverse) {
        const int64_t last = zone->startPoint < 0 || zone->endPoint < 0
                                 ? static_cast<int64_t>(frameCount) - 1
                                 : std::min<int64_t>(zone->endPoint, static_cast<int64_t>(frameCount) - 1);
        const int64_t first = zone->startPoint < 0 ? 0 : zone->startPoint;
        regions.emplace_back(std::max<int64_t>(first, last - preload), last);
      }
      if (zone->startPoint < 0) continue;
      const int64_t end = zone->endPoint < 0 ? frameCount : zone->endPoint;
      regions.emplace_back(zone->startPoint, std::min<int64_t>(zone->startPoint + preload, end));
    }
  }
  for (int i = 0; loopZones != nullptr && i < loopZones->Count(); ++i) {
    if (const CTsSampleLoopZone* z = loopZones->At(i)) {
      regions.emplace_back(z->start, std::min<int64_t>(z->start + preload, static_cast<int64_t>(z->end) - 1));
      if (anyReverse) {
        regions.emplace_back(std::max<int64_t>(z->start, static_cast<int64_t>(z->end) - 1 - preload),
                             static_cast<int64_t>(z->end) - 1);
      }
    }
  }
  for (int c = 0; c < ChannelCount(); ++c) {
    for (const auto& [from, to] : regions) {
      if (to < from || from >= frameCount) continue;
      for (int block = BlockOf(from, c); block <= BlockOf(to, c); ++block) {
        if (block == 0) continue;
        CTsRTSampleBuffer* b = blockIndex_[c].At(block);
        if (b != nullptr && b->resident) continue;
        if (b != nullptr) {
          // Taken out of the pool's bookkeeping for good; a fresh buffer takes its place there.
          CriticalSectionLock lock(manager_->QueueLock());
          if (b->queued) manager_->Dequeue(b);
          buffers_[c].Unlink(b);
          auto* fresh = new CTsRTSampleBuffer(kBlock + kTsStreamBufferExtraBytes);
          manager_->pool_.PushBack(fresh);
        } else {
          b = new CTsRTSampleBuffer(kBlock + kTsStreamBufferExtraBytes);
          if (b->data == nullptr) {
            delete b;
            continue;
          }
          SetUpBuffer(b, c, block);
          blockIndex_[c].Set(block, b);
        }
        b->resident = true;
        b->owner = this;
        if (!b->IsLoaded()) {
          if (ReadBuffer(b)) b->loaded.store(true, std::memory_order_release);
        }
        resident_[c].PushBack(b);
      }
    }
    // Seams between the resident neighbours, and the runs they form.
    for (int i = 1; i < blockIndex_[c].Count(); ++i) CopySeams(blockIndex_[c].At(i - 1), blockIndex_[c].At(i));
    CTsRTSampleBuffer* head = nullptr;
    for (int i = 0; i < blockIndex_[c].Count(); ++i) {
      CTsRTSampleBuffer* b = blockIndex_[c].At(i);
      const bool present = b != nullptr && b->resident;
      runTable_[c][static_cast<size_t>(i)] = present ? i : (i > 0 ? runTable_[c][static_cast<size_t>(i - 1)] : 0);
      if (!present) {
        head = nullptr;
        continue;
      }
      if (head == nullptr) head = b;
      b->runStart = head->blockIndex;
      b->runHead = 0;
      ++head->runHead;
    }
  }
  BumpReleases();
}

// ---------------------------------------------------------------------------------------------
// File-backed interleaved sources

bool CTesselStreamSample::SetUpInterleavedSource(CTesselStream& s, int64_t position) {
  auto* file = dynamic_cast<CTesselFileStream*>(&s);
  if (file == nullptr || file->GetFile() == nullptr || width < 1 || width > 4 || frameCount < 0) return false;
  const int memoryWidth = width <= 2 ? 2 : 4;
  if (static_cast<int64_t>(frameCount) * memoryWidth > INT32_MAX - kTesselSampleBlockExtraFrames * 4) return false;
  FreeChannelData();
  if (stream != nullptr && stream != file) {
    ReleaseKeptStream(stream);
    stream = nullptr;
  }
  if (stream == nullptr) stream = KeepStream(s);
  sourceWidth_ = width;
  sourceOrder_ = s.byteOrder;
  width = static_cast<int16_t>(memoryWidth);
  dataBytes = frameCount * memoryWidth;
  interleaved_ = true;
  streamed_ = true;
  channelPosition_[0] = channelPosition_[1] = position;
  return true;
}

void CTesselStreamSample::ReadInterleavedPcm(CTesselStream& s) {
  if (!SetUpInterleavedSource(s, s.Tell())) CTesselSample::ReadInterleavedPcm(s);
}

void CTesselStreamSample::LoadInterleavedPcm(CTesselStream& s, int base, int offset) {
  const int64_t position = static_cast<int64_t>(base) + static_cast<int64_t>(offset) * width;
  if (!SetUpInterleavedSource(s, position)) CTesselSample::LoadInterleavedPcm(s, base, static_cast<int>(position));
  ValidateLoopZones();
}

void CTesselStreamSample::AttachInterleavedPcm(CTesselStream& s) {
  const int64_t bytes = static_cast<int64_t>(frameCount) * ChannelCount() * width;
  if (SetUpInterleavedSource(s, s.Tell())) s.Skip(bytes);
}

void CTesselStreamSample::WriteInterleavedPcm(CTesselStream& s, int outWidth) {
  if (!streamed_ || HasOwnChannelData()) {
    CTesselSample::WriteInterleavedPcm(s, outWidth);
    return;
  }
  // Loaded for the write, then given back.
  LoadFromStream();
  CTesselSample::WriteInterleavedPcm(s, outWidth);
  FreeChannelData();
}

bool CTesselStreamSample::ReadSourceFrames(int c, int64_t first, int n, uint8_t* out) {
  CTesselFile* file = stream != nullptr ? stream->GetFile() : nullptr;
  if (file == nullptr || n < 0 || c < 0 || c >= ChannelCount()) return false;
  const int channels = ChannelCount();
  const int64_t frameBytes = static_cast<int64_t>(sourceWidth_) * channels;
  std::vector<uint8_t> raw(static_cast<size_t>(frameBytes * n));
  const int64_t bytes = frameBytes * n;
  if (file->ReadAt(raw.data(), bytes, channelPosition_[0] + first * frameBytes, nullptr, 0) != bytes)
    return false;
  const uint8_t* in = raw.data() + static_cast<size_t>(c) * static_cast<size_t>(sourceWidth_);
  for (int i = 0; i < n; ++i) {
    ConvertSourceSample(in, sourceWidth_, sourceOrder_, floatSource, out + static_cast<size_t>(i) * width);
    in += frameBytes;
  }
  return true;
}

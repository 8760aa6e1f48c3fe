#pragma once
// Streaming of sample data from disk: the real-time sample buffer (one block of one channel), the
// block request an oscillator hands over once per rendered block, and the stream sample, which
// keeps the first part of each channel in memory (the preload) and serves the rest in blocks taken
// from the stream manager's pool.
//
// Threads:
// - The audio thread calls RequestBlock / RequestChannelBlock, FindBuffer, TouchManager and
//   ApplyStreamGuards. It reads a buffer's data only after it has seen the buffer's loaded flag
//   (acquire), and it writes only the seam frames (the 4 lead-in frames and the 4 frames after the
//   end) of loaded buffers. It takes the manager's queue lock, briefly, to take buffers from the
//   pool, give them back and queue reads.
// - The streaming thread (or the audio thread itself when rendering offline) reads queued buffers
//   and publishes them with the loaded flag (release).
// - Everything else (reading from a bank, LockRegions, LoadWhole, StopStreaming, writing) runs on
//   the loading or saving thread while no voice plays the sample and the engine is detached.
//
// Frame layout of every buffer, as for in-memory channel blocks: 4 lead-in frames (the frames
// before the block), the block's frames, then guard frames (the frames after the block; after the
// sample end 72 silent frames). The interpolators read 3 frames before and 4 after the position.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/TesselIntrusiveList.h"
#include "model/TesselObject.h"
#include "model/TesselSample.h"

class CTesselFileStream;
class CTesselStreamSample;
class CTsSampleStreamManager;

// Bytes added to every pool buffer's storage beyond one platform block: lead-in and guard frames.
inline constexpr int kTsStreamBufferExtraBytes = 304;
// Silent frames after the sample's last frame in the buffer that holds it.
inline constexpr int kTsStreamEndGuardFrames = 72;

// Pages that several buffers share, each buffer holding a piece: freed with the last reference
// (each buffer holds one, and so does the stream manager's page fill until it has done the slab).
// The stream pool's buffers come in slabs of huge pages, so that the reads into them and the
// audio thread's reads from them do not walk the page tables of sixteen small pages each (where
// every system call empties the translation cache, as in virtual machines without process-context
// tags, a read into a pool buffer of small pages ran at a tenth of the speed).
struct TsBufferSlab {
  uint8_t* base = nullptr;  // a block of calder::platform::AllocateHugeBlocks
  std::size_t bytes = 0;
  std::atomic<int> references{0};
};
// Drops one reference of the slab; the last frees its pages and the slab. Any thread but the
// audio thread.
void TsReleaseSlab(TsBufferSlab* slab);

// One streamed block of one channel.
class CTsRTSampleBuffer : public CTesselDoubleLinkObject, public CTsVerticalDoubleLinkObject, public CTesselObject {
 public:
  // storageBytes of storage from the platform's data pages (none when 0: a stand-in).
  explicit CTsRTSampleBuffer(int storageBytes);
  // storageBytes of the slab from `offset` on (a reference of the slab).
  CTsRTSampleBuffer(TsBufferSlab* slab, std::size_t offset, int storageBytes);
  ~CTsRTSampleBuffer() override;
  CTsRTSampleBuffer(const CTsRTSampleBuffer&) = delete;
  CTsRTSampleBuffer& operator=(const CTsRTSampleBuffer&) = delete;

  // The block's first frame (after the lead-in).
  uint8_t* Frames() const { return data + 4 * bytesPerSample; }
  bool IsLoaded() const { return loaded.load(std::memory_order_acquire); }
  bool HoldsFrame(int64_t frame) const { return frame >= firstFrame && frame < endFrame; }

  uint8_t* data = nullptr;     // storage: lead-in, frames, guard
  int storageBytes = 0;
  TsBufferSlab* slab = nullptr;  // the storage's slab; none when the buffer has pages of its own
  CTsRTSampleBuffer* previous = nullptr;  // the buffer of the frames just before (seams), or none
  CTesselStreamSample* owner = nullptr;   // the sample that asked for the block; none when pooled
  CTesselFileStream* stream = nullptr;    // read from
  int64_t firstFrame = 0;      // frames covered: [firstFrame, endFrame)
  int64_t endFrame = 0;
  int64_t filePosition = 0;    // byte position of firstFrame in the file
  int16_t bytesPerSample = 2;  // 2 (16-bit) or 4 (float)
  int32_t lastFrame = 0;       // the sample's frame count
  int32_t frameCount = 0;      // frames held
  int32_t channel = 0;
  bool holdsEnd = false;       // the sample's last frame is in this block
  std::atomic<bool> loaded{false};
  bool queued = false;         // in a read queue (guarded by the manager's queue lock)
  bool resident = false;       // preload or locked region: never goes back to the pool
  int32_t blockIndex = -1;
  int32_t runStart = -1;       // resident: the block index where its run starts
  int32_t runHead = 0;         // run heads: the buffers of the run; 0 elsewhere
  uint32_t serial = 0;         // bumped at every setup (guarded by the queue lock)
};

using CTsRTSampleBufferList = CTsRTSampleBufferListOf<CTsRTSampleBuffer>;

// What one read of a buffer needs, copied from the buffer while the queue lock is held.
struct TsBlockRead {
  CTesselFileStream* stream = nullptr;
  uint8_t* frames = nullptr;  // the block's first frame in the buffer
  int64_t filePosition = 0;
  int32_t frameCount = 0;
  int16_t bytesPerSample = 2;
  bool holdsEnd = false;

  static TsBlockRead Of(const CTsRTSampleBuffer& b) {
    return {b.stream, b.Frames(), b.filePosition, b.frameCount, b.bytesPerSample, b.holdsEnd};
  }
};

// The block index of one channel: buffer pointers addressed by block (empty entries allowed).
// Entries change under the queue lock; the audio thread's look-ahead check reads them without it
// (a stale answer only moves the check under the lock), so each entry is an atomic word.
class CTsSampleBufferList {
 public:
  void Resize(int n) { entries_ = std::vector<std::atomic<CTsRTSampleBuffer*>>(static_cast<size_t>(n < 0 ? 0 : n)); }
  int Count() const { return static_cast<int>(entries_.size()); }
  CTsRTSampleBuffer* At(int i) const {
    return i >= 0 && i < Count() ? entries_[static_cast<size_t>(i)].load(std::memory_order_acquire) : nullptr;
  }
  void Set(int i, CTsRTSampleBuffer* b) {
    if (i >= 0 && i < Count()) entries_[static_cast<size_t>(i)].store(b, std::memory_order_release);
  }
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::atomic<CTsRTSampleBuffer*>> entries_;
};

// ---------------------------------------------------------------------------------------------
// What an oscillator hands over for one block.

// The loop in force and the segment waiting to replace it (the oscillator's own copy).
struct TsStreamSegment {
  double start = 0.0;
  double end = 0.0;
  double pendingStart = 0.0;
  double pendingEnd = 0.0;
  bool switchPending = false;
  bool switchAtOnce = false;
  int32_t loopZoneIndex = 0xFFFF;
};

// Where a forward loop's wrap takes the position: the loop's start, or the start of the segment
// waiting to replace it when the switch is due; -1 when nothing loops or the position runs on
// into the waiting segment (a switch that is not due).
inline double TsWrapTarget(const TsStreamSegment& s) {
  if (!(s.end > s.start)) return -1.0;
  if (!s.switchPending) return s.start;
  const bool due = (s.switchAtOnce && s.loopZoneIndex != 0xFFFF) || s.end >= s.pendingEnd;
  return due ? s.pendingStart : -1.0;
}

// One readable window: frames [first, end) at data (the address of frame `first`), with 4 frames
// readable before it and 4 after it.
struct TsStreamWindow {
  const uint8_t* data = nullptr;
  int64_t first = 0;
  int64_t end = 0;
};

// A channel's shortcut, set by a full request that found the block inside one loaded buffer:
// while no buffer of the sample has been given back since, a block whose reads stay inside that
// buffer and whose look-ahead reaches no block the full request did not find present gets the
// same answer from it (one window, ready) without the full request.
struct TsStreamSteady {
  const CTesselStreamSample* sample = nullptr;  // none: no shortcut
  uint32_t releases = 0;     // the sample's count of buffers given back when it was set
  double low = 0.0;          // positions x with low <= x and x + 2 x span < high
  double high = 0.0;
  double lookAhead = 0.0;    // x + lookAhead below reachLimit: every block looked ahead to is present
  double reachLimit = 0.0;
  // From x + lookAhead at the loop end on: the loop end and wrap target for which the blocks
  // where the wrap lands were all present (wrapEnd NaN: none checked).
  double wrapEnd = 0.0;
  double wrapTarget = -1.0;
  TsStreamWindow window;
};

struct TsStreamRequest {
  static constexpr int kWindows = 4;
  CTsRTSampleBuffer* current[2] = {};  // the channel's buffer at the play position
  TsStreamWindow window[2][kWindows];
  int32_t windowCount[2] = {};
  int32_t wrapWindow[2] = {-1, -1};    // the window after which the loop wrapped (-1: none)
  TsStreamSteady steady[2];

  // The channel's shortcut for n frames' worth from x at ratio r (the arguments of a channel
  // request): true, and the windows set, when it holds. Defined after the stream sample.
  inline bool Steady(int channel, int n, double x, float r, const TsStreamSegment& segment,
                     const CTesselSample* sample);
};

// ApplyStreamGuards: leave that side as it is.
inline constexpr int32_t kTsStreamGuardKeep = -2;

// Results of a block request.
inline constexpr int kTsStreamReady = 0;
inline constexpr int kTsStreamNextLate = 1;  // the data after this block is not loaded yet
inline constexpr int kTsStreamMissing = 2;   // data this block needs is missing

// ---------------------------------------------------------------------------------------------

class CTesselStreamSample : public CTesselSample, public CTesselDoubleLinkObject {
 public:
  // The bank reader's constructor: reads a sample chunk body from `stream` (positioned at its
  // first byte) and, for a native chunk of 16-bit or float data, streams it through `manager`.
  // The chunk tag "K7S1" and other widths load whole. Errors go to the stream (8: no preload
  // could be read for any channel).
  CTesselStreamSample(CTesselStream& stream, TesselTag tag, CTsSampleStreamManager* manager, int poolNumber,
                      const uint8_t contentId[16], int creation0 = 0, int creation1 = 0, int creation2 = 0,
                      int creation3 = 0, int creation4 = 0);
  // A file-backed source whose data stays in an interleaved PCM file (8-, 16-, 24- or 32-bit,
  // mono or stereo), set up by ReadInterleavedPcm, LoadInterleavedPcm or AttachInterleavedPcm
  // over a file stream. It reads its data through the kept stream, converted to 16-bit (from 8
  // and 16) or float (from 24 and 32), whenever it is loaded, copied or written into a bank; it
  // plays once loaded (LoadWhole), not block by block.
  explicit CTesselStreamSample(CTsSampleStreamManager* manager = nullptr) : manager_(manager) {}
  ~CTesselStreamSample() override;

  // Overridden slots of the sample.
  int GetMemorySize() const override;
  void LoadFromStream() override;
  bool LoadWhole(bool stopStreaming) override;
  void StopStreaming() override;
  void LoadFromStreamAgain() override { LoadFromStream(); }
  void LockRegions(CTesselList* zones, int flag) override;
  void WriteNativeInterleaved(CTesselStream& stream) override;
  bool IsFileBacked() const override { return streamed_; }
  // Audio thread: windows for `frames` frames from `position` at `ratio` (channel 0, and 1 for
  // a stereo sample), results OR-ed.
  int RequestBlock(int frames, double position, float ratio, const TsStreamSegment& segment,
                   TsStreamRequest* request) override;
  int RequestChannelBlock(int frames, double position, float ratio, const TsStreamSegment& segment,
                          TsStreamRequest* request, int channel) override;
  // Audio thread, for playback that does not run straight ahead (reverse, slices): the window of
  // the loaded block holding `frame` of `channel`, narrowed to the frames whose interpolation taps
  // (3 before, 4 after) are all readable: the seams with loaded neighbours are copied in, frames
  // past the sample end read the end block's guard. False when the frame has no such window
  // (counted with the manager's late requests).
  bool StreamWindowAt(int64_t frame, int channel, TsStreamWindow* window) override;
  // Audio thread: queues reads of the blocks the next stretch of play from `position` reads
  // (the preload length and one block further), after it or, backward, before it.
  void PrefetchFrom(double position, bool backward) override;
  // Audio thread, once a block for each voice streaming the sample, before its requests: the
  // voice reads no frame before `frame` any more (its position; 0 for a voice that reads
  // backwards or moves between slices: it keeps every block), nor further ahead than its look-
  // ahead (a preload and a block), except after the jump back to `loopStart` (the loop's start;
  // -1 when the voice does not loop) or `nextLoopStart` (the start of a loop waiting to take over;
  // -1 for none): the blocks of the preload and a block from each are kept, as the preload covers
  // a note's start. Other blocks, outside what the voices of this and the last block marked, may
  // go back to the pool for another block (see CTsSampleStreamManager::GetBuffer); a voice asks
  // for them again in time.
  void KeepFrom(double frame, double loopStart = -1.0, double nextLoopStart = -1.0);
  uint32_t StreamReleases() const override { return releases_.load(std::memory_order_relaxed); }
  // The block index of `frame` in `channel`, and in *buffer the buffer present there (or null).
  int FindBuffer(void** buffer, double frame, int channel) override;
  void LeaveManager() override;
  // Every non-resident buffer goes back to the pool; true when both channel lists are then empty.
  bool ReleaseBuffers() override;
  void TouchManager() override;
  void* GetPreloadBuffer(int channel) override;
  bool CopyChannelBlock(void* dst, int bytes, int channel) override;
  void WriteChannelData(CTesselStream& stream, TesselTag tag, int* position0, int* position1) override;
  // File-backed interleaved sources. The caller has set width (the source's bytes per sample),
  // frameCount, channelMode, floatSource and the stream's byte order. Over a stream that is not a
  // file the data are read whole, as for any sample. The sample's width becomes the width in
  // memory (2 from 1 and 2, 4 from 3 and 4).
  // ReadInterleavedPcm: the data start at the stream's position, which is left there.
  void ReadInterleavedPcm(CTesselStream& stream) override;
  // The data start `offset` samples after byte `base`.
  void LoadInterleavedPcm(CTesselStream& stream, int base, int offset) override;
  // The data start at the stream's position; the stream moves past them.
  void AttachInterleavedPcm(CTesselStream& stream) override;
  void WriteInterleavedPcm(CTesselStream& stream, int outWidth) override;
  bool IsInterleavedSource() const { return interleaved_; }
  int SourceWidth() const { return sourceWidth_; }

  // Audio thread: the guard frames around the sample as the oscillator sets them for in-memory
  // data: the 4 frames before frame 0 are frames leadInFrom - 4 .. leadInFrom - 1 (left as they
  // are when -1), the 4 after the last frame are frames postEndFrom .. + 3 (silence when -1);
  // kTsStreamGuardKeep keeps that side's setting.
  // Written into the preload's lead-in and the end block's guard, now and at every request.
  void ApplyStreamGuards(int32_t leadInFrom, int32_t postEndFrom) override;

  // The block index of a frame (Algorithms of the block index): 0 before the preload end.
  int BlockOf(int64_t frame, int channel) const {
    const int64_t preloadEnd = preloadEnd_[channel];
    if (preloadEnd <= 0 || frame < preloadEnd) return 0;
    const int64_t last = frame < frameCount ? frame : static_cast<int64_t>(frameCount) - 1;
    return 1 + static_cast<int>(static_cast<double>(last - preloadEnd) * blockReciprocal_);
  }
  int64_t PreloadEnd(int channel) const;
  double FramesPerBlock() const { return framesPerBlock_; }
  int64_t ChannelPosition(int channel) const { return channelPosition_[channel]; }
  CTsSampleStreamManager* GetManager() const { return manager_; }
  CTesselFileStream* KeptStream() const { return stream; }
  // Buffers of a channel (pool buffers and resident ones).
  CTsRTSampleBufferList& ChannelBuffers(int channel) { return buffers_[channel]; }
  // Number of present entries of the channel's block index.
  int CountPresent(int channel) const;
  const int* CreationValues() const { return creation_; }

  // The manager's side: reads one buffer now (loading thread), the end guard included. False when
  // the read came short.
  static bool ReadBuffer(CTsRTSampleBuffer* buffer);
  // The same from a copy of the buffer's set-up, without the seams.
  static bool ReadBlock(const TsBlockRead& read);

 private:
  friend class CTsSampleStreamManager;

  bool HasOwnChannelData() const { return channelData[0] != nullptr; }
  bool ReadPreload(CTesselStream& s, int channel, int64_t chunkStart);
  void SetUpBuffer(CTsRTSampleBuffer* b, int channel, int block);
  void ReleaseBuffer(CTsRTSampleBuffer* b);  // queue lock held
  void FreeStreaming();
  // Queues reads for the blocks fromBlock..toBlock (within the index) that have no buffer.
  void RequestAhead(int channel, int fromBlock, int toBlock) {
    toBlock = toBlock < blockIndex_[channel].Count() - 1 ? toBlock : blockIndex_[channel].Count() - 1;
    for (int i = fromBlock; i <= toBlock; ++i) {
      if (blockIndex_[channel].At(i) == nullptr) return QueueMissing(channel, i, toBlock);
    }
  }
  void QueueMissing(int channel, int fromBlock, int toBlock);  // under the queue lock
  // The block after the resident run that holds `block` (through the run table), else block + 1.
  int ResidentRunEnd(int channel, int block) const;
  void CopySeams(CTsRTSampleBuffer* before, CTsRTSampleBuffer* after);
  bool AddWindow(TsStreamRequest* request, int channel, CTsRTSampleBuffer* b);
  CTsRTSampleBuffer* LoadedBufferAt(int64_t frame, int channel) const;

  // Converting sources: frames [first, first + n) of channel c, in the memory width, into out.
  bool ReadSourceFrames(int channel, int64_t first, int n, uint8_t* out);
  bool SetUpInterleavedSource(CTesselStream& stream, int64_t position);
  // The channel's frames from the kept stream into a block (after its lead-in), converted for an
  // interleaved source.
  bool ReadChannelFromStream(void* dst, int bytes, int channel);

  CTsSampleStreamManager* manager_ = nullptr;
  // The frames KeepFrom's voices of one engine block still read: a few spans (each voice's
  // position to its look-ahead, and the windows where loops jump back to), neighbours merged
  // when there are more; or every frame.
  struct KeptSpans {
    static constexpr int kMax = 16;
    int count = 0;
    bool all = false;
    int64_t from[kMax] = {};
    int64_t to[kMax] = {};
    bool Marked() const { return all || count > 0; }
    void Clear() {
      count = 0;
      all = false;
    }
    // Adds frames [first, last] to the span they meet or lie nearest to (all spans taken).
    void Merge(int64_t first, int64_t last);
    bool Holds(const CTsRTSampleBuffer& b) const {
      if (all) return true;
      for (int i = 0; i < count; ++i) {
        if (b.endFrame > from[i] && b.firstFrame <= to[i]) return true;
      }
      return false;
    }
  };
  // KeepFrom's marks in the manager's block keepBlock_ (keep_[keepNow_]), and in the block
  // before it (the other one).
  KeptSpans keep_[2];
  int keepNow_ = 0;
  uint32_t keepBlock_ = 0;
  // Whether a voice marked the sample in the current or the last block, and whether one of them
  // may still read the buffer's frames.
  bool Marked(uint32_t now) const;
  bool Frees(const CTsRTSampleBuffer& b, uint32_t now) const;
  int64_t channelPosition_[2] = {-1, -1};
  bool interleaved_ = false;   // the kept stream holds interleaved frames of sourceWidth_ bytes
  int16_t sourceWidth_ = 0;
  int sourceOrder_ = 1;
  bool streamed_ = false;
  double framesPerBlock_ = kTesselPlatformBlockSize / 2;
  double blockReciprocal_ = 2.0 / kTesselPlatformBlockSize;
  CTsRTSampleBufferList buffers_[2];
  CTsRTSampleBufferList resident_[2];
  CTsSampleBufferList blockIndex_[2];
  int64_t preloadEnd_[2] = {};  // the preload's end frame of each channel (0: none)
  std::vector<int32_t> runTable_[2];
  int creation_[5] = {};
  int32_t leadInFrom_ = -1;
  int32_t postEndFrom_ = -1;
  // Bumped whenever a buffer of the sample is given back or the block index is rebuilt: a request
  // shortcut set before no longer holds (TsStreamRequest::Steady).
  std::atomic<uint32_t> releases_{0};

  friend struct TsStreamRequest;
  void BumpReleases() { releases_.fetch_add(1, std::memory_order_relaxed); }
  // Sets the channel's shortcut after a full request that found everything ready (see
  // RequestChannelBlock).
  void SetSteady(TsStreamRequest* request, int channel, const CTsRTSampleBuffer* current, int lookedTo,
                 double lookAhead) const;
};

inline bool TsStreamRequest::Steady(int c, int n, double x, float r, const TsStreamSegment& segment,
                                    const CTesselSample* sample) {
  const TsStreamSteady& s = steady[c];
  if (s.sample == nullptr || static_cast<const CTesselSample*>(s.sample) != sample ||
      s.sample->releases_.load(std::memory_order_relaxed) != s.releases) {
    return false;
  }
  const double span = static_cast<double>(n) * r;
  if (!(span >= 0.0 && x >= s.low && x + 2.0 * span < s.high && x + s.lookAhead < s.reachLimit)) return false;
  if (x + span >= segment.end && segment.end > segment.start) return false;  // the loop wraps in the block
  if (x + s.lookAhead >= segment.end && segment.end > segment.start &&
      !(s.wrapEnd == segment.end && s.wrapTarget == TsWrapTarget(segment))) {
    return false;  // the look-ahead reaches past the loop end: where the wrap lands is checked
  }
  window[c][0] = s.window;
  windowCount[c] = 1;
  wrapWindow[c] = -1;
  return true;
}

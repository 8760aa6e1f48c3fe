// ComputeEngineBlockSize: user-interface thread. The guard and the splitter's Render: audio thread.
#include "engine/TesselEngineBlock.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "model/TesselPlatform.h"

// Picks an engine block size and turns host buffers of any length into whole engine blocks. Render
// queues the host's events with absolute frames, calls RenderOneBlock until the FIFO covers the
// request, then copies frames out and shifts the remainder to the front. RenderOneBlock hands the
// due events to the MIDI ring before it calls ProcessBlock. After each Render, renderedFrames_
// minus deliveredFrames_ equals fifoFrames_, and that lead decides which block an event can still
// reach.
int ComputeEngineBlockSize(int bufferSize, int sampleRate) {
  if (bufferSize <= 0 || sampleRate <= 0) return 0;
  // A buffer of fewer than 4 frames cannot be rounded down to a multiple of 4: use it whole.
  const int buffer = bufferSize >= 4 ? bufferSize - bufferSize % 4 : bufferSize;
  const auto lasts = [sampleRate](int frames) {
    return static_cast<double>(frames) / sampleRate <= kTesselMaxBlockSeconds;
  };
  if (lasts(buffer)) return buffer;
  // Testing divisibility by k rather than k / 4 keeps the result a multiple of 4. With 1024 frames
  // at 44100 Hz, k = 8 gives 512 (11.6 ms, too long), 12 does not divide, and 16 gives 256 (5.8
  // ms), which is returned.
  for (int i = 0, k = 8; i < 100; ++i, k += 4) {
    if (buffer % k == 0 && lasts(buffer / (k / 4))) return buffer / (k / 4);
  }
  // No k fits: the largest divisor of the buffer that still lasts at most 10 ms.
  for (int frames = std::min(buffer, static_cast<int>(sampleRate * kTesselMaxBlockSeconds));
       frames > 1; --frames) {
    if (buffer % frames == 0) return frames;
  }
  return 1;
}

// ---- FPU guard ----------------------------------------------------------------------------------

uint16_t TesselFpuGuard::ReadControlWord() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  uint16_t word = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
#else
  return 0;
#endif
}

void TesselFpuGuard::LoadControlWord(uint16_t word) noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ __volatile__("fldcw %0" : : "m"(word));
#else
  (void)word;
#endif
}

namespace {
inline void ReinitialiseFpu() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  // fninit also resets the control word, so a LoadControlWord has to follow each call.
  __asm__ __volatile__("fninit");
#endif
}
}  // namespace

// The initialiser reads the caller's word before the body runs; after fninit it would be lost.
TesselFpuGuard::TesselFpuGuard() noexcept : saved_(ReadControlWord()) {
  ReinitialiseFpu();
  LoadControlWord(kRenderControlWord);
}

// Resetting first clears exception flags raised while rendering, which could otherwise trap once a
// saved word that unmasks them is loaded.
TesselFpuGuard::~TesselFpuGuard() {
  ReinitialiseFpu();
  LoadControlWord(saved_);
}

// ---- per-block MIDI buffer ------------------------------------------------------------------------

CTesselVSTMidiBuffer::CTesselVSTMidiBuffer()
    : data_(static_cast<uint8_t*>(gTesselPlatform ? gTesselPlatform->Allocate(kCapacity)
                                                  : ::operator new(kCapacity, std::nothrow))) {}

// The branch taken here must match the constructor's, so gTesselPlatform may not be set or cleared
// during the buffer's lifetime.
CTesselVSTMidiBuffer::~CTesselVSTMidiBuffer() {
  if (gTesselPlatform)
    gTesselPlatform->Free(data_);
  else
    ::operator delete(data_);
}

bool CTesselVSTMidiBuffer::Append(const uint8_t* bytes, int length) {
  if (!data_ || length <= 0 || fill_ + length >= kCapacity) return false;
  std::memcpy(data_ + fill_, bytes, static_cast<size_t>(length));
  fill_ += length;
  return true;
}

// ---- host block splitter ----------------------------------------------------------------------------

CTesselHostBlockSplitter::CTesselHostBlockSplitter(CTesselEngine& engine, int maxHostFrames,
                                                   int maxEvents)
    : engine_(engine),
      blockSize_(std::max(engine.GetBlockSize(), 1)),
      busCount_(engine.GetExecution() ? engine.GetExecution()->GetBusCount() : 0),
      maxHostFrames_(std::max(maxHostFrames, 1)),
      pending_(static_cast<size_t>(std::max(maxEvents, 1))) {
  // Render adds a block only while fewer than maxHostFrames_ frames are held, so the peak is
  // maxHostFrames_ - 1 + blockSize_: 1255 of 1256 for 1000 and 256.
  fifoCapacity_ = maxHostFrames_ + blockSize_;
  fifo_.assign(static_cast<size_t>(busCount_) * 2 * static_cast<size_t>(fifoCapacity_), 0.0f);
}

void CTesselHostBlockSplitter::RenderOneBlock() {
  // This block's events, in order; each note-on gets its offset framing.
  blockMidi_.Clear();
  const int64_t blockEnd = renderedFrames_ + blockSize_;
  int taken = 0;
  while (taken < pendingCount_ && pending_[static_cast<size_t>(taken)].frame < blockEnd) {
    const Pending& e = pending_[static_cast<size_t>(taken)];
    uint8_t framed[8];
    int length = 0;
    if ((e.bytes[0] & 0xF0) == 0x90) {
      // An event can lie in frames already rendered. With 256-frame blocks and 100-frame buffers,
      // an event at frame 10 of the second buffer is absolute frame 110, but the next block starts
      // at 256, so its offset becomes 0.
      const int64_t offset = std::max<int64_t>(e.frame - renderedFrames_, 0);
      framed[length++] = kTesselMidiOffsetPrefix;
      for (int i = 0; i < 4; ++i) framed[length++] = static_cast<uint8_t>(offset >> (8 * i));
    }
    for (int i = 0; i < e.length; ++i) framed[length++] = e.bytes[i];
    // A message that does not fit waits, with every later one, for the next block (where it
    // starts at the block's first frame).
    if (!blockMidi_.Append(framed, length)) break;
    ++taken;
  }
  // The block's messages leave the waiting list once the ring has taken them; a full ring keeps
  // them waiting as well.
  CTesselMidi* midi = engine_.GetMidi();
  if (midi && blockMidi_.Fill() > 0 && !midi->Ring2().WriteBytes(blockMidi_.Data(), blockMidi_.Fill()))
    taken = 0;
  if (taken > 0) {
    std::move(pending_.begin() + taken, pending_.begin() + pendingCount_, pending_.begin());
    pendingCount_ -= taken;
  }

  {
    TesselFpuGuard guard;
    engine_.ProcessBlock();
  }

  // Append the block's buses to the FIFO.
  CTesselExecution* execution = engine_.GetExecution();
  for (int bus = 0; bus < busCount_; ++bus) {
    const float* samples = execution ? execution->GetBusSamples(bus) : nullptr;
    float* left = fifo_.data() + static_cast<size_t>(bus * 2) * static_cast<size_t>(fifoCapacity_);
    float* right = left + fifoCapacity_;
    for (int i = 0; i < blockSize_; ++i) {
      // Bus samples arrive interleaved and are stored as separate channels; a missing source still
      // writes silence, so all buses stay the same length.
      left[fifoFrames_ + i] = samples ? samples[2 * i] : 0.0f;
      right[fifoFrames_ + i] = samples ? samples[2 * i + 1] : 0.0f;
    }
  }
  fifoFrames_ += blockSize_;
  renderedFrames_ += blockSize_;
}

int CTesselHostBlockSplitter::Render(const TesselHostMidiEvent* events, int eventCount, int frames,
                                     float* const* outputs, int outputCount, bool offline,
                                     float tempo) {
  frames = std::clamp(frames, 0, maxHostFrames_);
  for (int i = 0; i < eventCount; ++i) {
    const TesselHostMidiEvent& e = events[i];
    // Only channel messages of one to three bytes pass; a longer length would overrun the framing
    // array in RenderOneBlock.
    if (e.length == 0 || e.length > 3 || e.bytes[0] < 0x80 || e.bytes[0] >= 0xF0) continue;
    if (pendingCount_ >= static_cast<int>(pending_.size())) {
      ++dropped_;
      continue;
    }
    Pending& p = pending_[static_cast<size_t>(pendingCount_++)];
    // Absolute frames keep the list sorted across calls, which the early stop in RenderOneBlock
    // relies on. The inner max gives clamp a valid range when frames is 0.
    p.frame = deliveredFrames_ + std::clamp(e.frame, 0, std::max(frames - 1, 0));
    std::memcpy(p.bytes, e.bytes, 3);
    p.length = e.length;
  }

  CTesselMidi* midi = engine_.GetMidi();
  if (tempo > 0.0f && midi && !midi->ignoreExternalTempo) engine_.SetTempo(tempo);
  if (offline) engine_.SetRealTime(false);
  if (firstBlock_) {
    CTesselExecution* execution = engine_.GetExecution();
    if (execution && execution->IsBusConfigChanged()) engine_.RefreshOutputBusUsage(nullptr);
    firstBlock_ = false;
  }

  int blocks = 0;
  // For 1000 frames and 256-frame blocks, the first call renders four blocks and keeps 24 frames.
  while (fifoFrames_ < frames) {
    RenderOneBlock();
    ++blocks;
  }
  if (offline) engine_.SetRealTime(true);

  // Deliver the first `frames` frames of every bus and keep the rest.
  for (int bus = 0; bus < busCount_; ++bus) {
    float* left = fifo_.data() + static_cast<size_t>(bus * 2) * static_cast<size_t>(fifoCapacity_);
    float* right = left + fifoCapacity_;
    for (int ch = 0; ch < 2; ++ch) {
      float* source = ch == 0 ? left : right;
      const int index = bus * 2 + ch;
      if (index < outputCount && outputs[index])
        std::memcpy(outputs[index], source, sizeof(float) * static_cast<size_t>(frames));
      // Source and target can overlap, hence memmove. The shift also runs for channels the host
      // skipped, so every channel stays in step with fifoFrames_.
      std::memmove(source, source + frames, sizeof(float) * static_cast<size_t>(fifoFrames_ - frames));
    }
  }
  for (int index = busCount_ * 2; index < outputCount; ++index)
    if (outputs[index]) std::memset(outputs[index], 0, sizeof(float) * static_cast<size_t>(frames));
  fifoFrames_ -= frames;
  deliveredFrames_ += frames;
  return blocks;
}

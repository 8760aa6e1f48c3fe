#pragma once
// How hosts drive the engine: the engine block size for a host buffer, the floating-point guard
// around every render call, and the plug-in style host renderer that splits host buffers into
// engine blocks and frames each note-on with its sample offset.
//
// Threads: ComputeEngineBlockSize on the user-interface thread; the guard and
// CTesselHostBlockSplitter::Render on the audio thread (Render allocates nothing; its buffers are
// made by the constructor).

#include <cstdint>
#include <vector>

#include "model/TesselConfig.h"

class CTesselEngine;

// The engine block for a host buffer: the buffer rounded down to a multiple of 4; when that lasts
// longer than 10 ms, the buffer divided by k / 4 for the first k = 8, 12, 16, ... (100 tries) that
// divides the buffer and gives a block of at most 10 ms. When no such k exists, the largest divisor
// of the buffer that lasts at most 10 ms. Every result therefore lasts at most 10 ms (0 for a
// buffer or rate that is not positive).
int ComputeEngineBlockSize(int bufferSize, int sampleRate);

// Holds the x87 control word 0x0F3F (all exceptions masked, 64-bit precision, rounding toward
// zero) for a scope: saves the caller's word, reinitialises the unit and loads 0x0F3F; at the end
// reinitialises the unit again and restores the saved word. The SSE control register is left as
// the host set it, so conversions in the render code truncate only where they say so explicitly.
class TesselFpuGuard {
 public:
  static constexpr uint16_t kRenderControlWord = 0x0F3F;
  TesselFpuGuard() noexcept;
  ~TesselFpuGuard();
  TesselFpuGuard(const TesselFpuGuard&) = delete;
  TesselFpuGuard& operator=(const TesselFpuGuard&) = delete;

  static uint16_t ReadControlWord() noexcept;
  static void LoadControlWord(uint16_t word) noexcept;

 private:
  uint16_t saved_ = 0;
};

// The MIDI bytes of one engine block, collected before they go into the engine's outside ring.
class CTesselVSTMidiBuffer {
 public:
  static constexpr int kCapacity = 1536;
  CTesselVSTMidiBuffer();
  ~CTesselVSTMidiBuffer();
  CTesselVSTMidiBuffer(const CTesselVSTMidiBuffer&) = delete;
  CTesselVSTMidiBuffer& operator=(const CTesselVSTMidiBuffer&) = delete;

  // Appends a whole message or nothing: false unless it fits with a byte to spare, so after
  // kCapacity - 1 bytes nothing more goes in.
  bool Append(const uint8_t* bytes, int length);
  void Clear() { fill_ = 0; }
  const uint8_t* Data() const { return data_; }
  int Fill() const { return fill_; }

 private:
  uint8_t* data_;
  int fill_ = 0;
};

// One host MIDI event: its frame in the host buffer and up to three bytes (status below 0xF0).
struct TesselHostMidiEvent {
  int32_t frame = 0;
  uint8_t bytes[3] = {0, 0, 0};
  uint8_t length = 0;
};

// Renders host buffers of any length through an engine, as the plug-in build does: for each engine
// block it writes that block's events into the outside MIDI ring (0xF4 and a four-byte
// little-endian offset before each note-on), calls the engine's ProcessBlock inside the FPU guard,
// and copies the output buses into the host's channels. Engine blocks are rendered on demand; when
// the host buffer is not a multiple of the block, the frames left over wait for the next call (the
// output is then delayed by those frames and late events start at the front of the next block).
class CTesselHostBlockSplitter {
 public:
  // maxHostFrames bounds one Render call; maxEvents bounds the events waiting at any time.
  CTesselHostBlockSplitter(CTesselEngine& engine, int maxHostFrames, int maxEvents = 4096);

  // Renders `frames` frames. events are sorted by frame (0..frames-1; others are clamped).
  // outputs[2b] and outputs[2b + 1] receive bus b's left and right for b < outputCount / 2 (a null
  // channel is skipped). offline: the engine's real-time flag is false for the call. tempo > 0 is
  // passed to the engine unless the MIDI input ignores external tempo. Returns the engine blocks
  // rendered. Events that do not fit in a block's MIDI buffer wait for the next block; only events
  // beyond the waiting list's room are dropped (counted in DroppedEvents()).
  int Render(const TesselHostMidiEvent* events, int eventCount, int frames, float* const* outputs,
             int outputCount, bool offline = false, float tempo = 0.0f);

  int64_t DroppedEvents() const { return dropped_; }
  int BlockSize() const { return blockSize_; }

 private:
  void RenderOneBlock();

  CTesselEngine& engine_;
  const int blockSize_;
  const int busCount_;
  const int maxHostFrames_;
  CTesselVSTMidiBuffer blockMidi_;
  // Waiting events with their absolute frame.
  struct Pending {
    int64_t frame;
    uint8_t bytes[3];
    uint8_t length;
  };
  std::vector<Pending> pending_;
  int pendingCount_ = 0;
  // Rendered frames not yet delivered: busCount x 2 channels, FIFO of up to one block plus the
  // largest host buffer.
  std::vector<float> fifo_;
  int fifoCapacity_ = 0;
  int fifoFrames_ = 0;
  int64_t renderedFrames_ = 0;   // engine frames rendered so far
  int64_t deliveredFrames_ = 0;  // host frames delivered so far
  int64_t dropped_ = 0;
  bool firstBlock_ = true;
};

#pragma once
// The engine of the plug-in build: it renders whole engine blocks as the host's frames need them,
// copies them into the host's output channels and carries the rest of an engine block over to the
// next host call, and it places the host's MIDI events in the engine blocks they fall into.
//
// Timing. The host's output runs sample for sample with the engine's blocks (no added latency):
// a host call first gets the frames left over from the last engine block, then new engine blocks.
// A MIDI event at frame d of the coming call therefore belongs `d - carried` frames after the
// start of the next engine block to render; sub-block k of the window is the k-th engine block
// from there, and the event's note-on offset is its frame inside that block. An event that falls
// into the carried frames (already rendered) plays at the start of the next block. The window of
// sub-block buffers moves on by one buffer for every engine block rendered, so bytes that wait
// for a block a later host call renders keep their place and their offsets.
//
// No event is dropped while there is room: messages go in whole (a note-on with its offset
// framing, or nothing), in the order the host sent them, never before a message placed earlier;
// one that does not fit its sub-block goes into the next one, at its start. Only when every buffer
// of the window is full is a message refused (counted in DroppedMessages()).
//
// Which buses are active is read from the core when a host call begins after a refresh of the
// output bus usage (and before the first call), not for every engine block: a routing change
// reaches the host with the refresh that the core's change report brings at the next host call.
//
// Threads: the host's audio thread runs QueueMidiMessage, ProcessHostBuffer and
// ResetBlockPosition, one after the other; SetSubBlockBuffers, SetHostBlockSize and
// SetHostChannelCount run on the user-interface thread while the host does not process (the host
// calls effSetBlockSize only while processing is suspended). Nothing here allocates on the audio
// thread.

#include <atomic>
#include <cstdint>

#include "engine/TesselEngine.h"
#include "engine/TesselEngineBlock.h"

// Receives the controller moves the engine's parameter operation makes (the plug-in instrument,
// which reports them to the host as automation).
class CTesselVSTAutomationTarget {
 public:
  // index = channel x 16 + controller, value 0..1.
  virtual void AutomateController(int index, float value) = 0;

 protected:
  ~CTesselVSTAutomationTarget() = default;
};

class CTesselVSTEngine : public CTesselEngine {
 public:
  static constexpr int kMaxChannels = 38;
  // 0xF4 and a four-byte little-endian offset.
  static constexpr int kTimestampPrefixBytes = 5;

  CTesselVSTEngine(int sampleRate, int blockSize, int partCount,
                   const ExecutionMaker& makeExecution = nullptr);
  ~CTesselVSTEngine() override;

  // The listener goes to the MIDI input and is kept for the instrument's parameter writes.
  void SetMidiListener(CTesselEngineListener* listener) override;
  // The core's refresh; nothing is carried afterwards, and the next host call reads anew which
  // buses are active.
  void RefreshOutputBusUsage(bool* changed) override;
  // The core applies the multisetup, the effect loader is kicked, every part's program is told.
  void SelectMultiSetup(CTesselMultiSetup* multisetup) override;
  // The MIDI input's listener hears (part, bank, program) with -1 for a part without preset,
  // then the engine listener with the raw program.
  void NotifyPartProgram(int part) override;
  // The core's parameter operation; a part's program is reported, a real-time controller goes to
  // the automation target.
  void SetParameter(int id, int channel, const TesselValue& value) override;
  void HostSetMaxBlockLength(int frames) override { SetHostBlockSize(frames); }

  // ---- user-interface thread, processing suspended ----
  // The instrument's sub-block buffers (not owned; count >= 1). The window starts empty at the
  // first buffer.
  void SetSubBlockBuffers(CTesselVSTMidiBuffer* buffers, int count);
  // The host's largest block; nothing is carried afterwards.
  void SetHostBlockSize(int frames);
  // Channels delivered to the host (2 x the output bus count, at most kMaxChannels).
  void SetHostChannelCount(int channels);
  void SetAutomationTarget(CTesselVSTAutomationTarget* target) { automationTarget_ = target; }
  CTesselVSTAutomationTarget* GetAutomationTarget() const { return automationTarget_; }
  CTesselEngineListener* GetMidiListener() const { return midiListener_; }

  // ---- audio thread ----
  // Places one channel message (status 0x80-0xEF and its data bytes) that the host gave for frame
  // `delta` of the coming call. False when no buffer of the window has room.
  bool QueueMidiMessage(int delta, const uint8_t* bytes, int length);
  // Fills `frames` frames of every host channel (outputs[c] for c below the host channel count).
  void ProcessHostBuffer(float* const* outputs, int frames);
  // Drops the frames that were waiting: the next call starts with a new engine block.
  void ResetBlockPosition();

  // ---- state, for tests and the instrument ----
  int GetHostBlockFrames() const { return hostBlockFrames_; }
  int GetHostChannelCount() const { return hostChannelCount_; }
  int GetChannelCount() const { return channelCount_; }
  int GetSubBlockCount() const { return subBlockCount_; }
  // Frames of the current engine block not yet handed to the host.
  int GetCarriedFrames() const { return GetBlockSize() - consumedFrames_; }
  // Sub-block k of the window (k from 0, the next engine block to render).
  const CTesselVSTMidiBuffer* SubBlock(int k) const;
  int64_t DroppedMessages() const { return dropped_.load(std::memory_order_relaxed); }
  // Whether channel c carried a bus that was active in the last engine block.
  bool IsChannelUsed(int channel) const {
    return channel >= 0 && channel < kMaxChannels && channelUsed_[channel] != 0;
  }

 private:
  void CopyBuses(float* const* outputs, int position, int frames);
  void ConsumeSubBlock();

  int hostBlockFrames_ = 0;
  int consumedFrames_;
  int channelCount_;
  int hostChannelCount_ = 2;
  uint8_t channelUsed_[kMaxChannels] = {};
  // Bus b is used and has samples; the audio thread's copy, read again when the flag is set.
  bool busActive_[kMaxChannels / 2] = {};
  std::atomic<bool> busUsageStale_{true};
  CTesselVSTMidiBuffer* subBlocks_ = nullptr;
  int subBlockCount_ = 0;
  int firstSubBlock_ = 0;  // the buffer of sub-block 0
  // Where the last message went (sub-block and offset): later ones never go before it.
  int lastSubBlock_ = 0;
  int lastOffset_ = 0;
  std::atomic<int64_t> dropped_{0};
  CTesselVSTAutomationTarget* automationTarget_ = nullptr;
  CTesselEngineListener* midiListener_ = nullptr;
};

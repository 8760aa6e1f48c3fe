// See the header for the threads of each operation.
#include "vst/TesselVSTEngine.h"

#include <algorithm>
#include <cstring>

#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "model/TesselValue.h"

// Feeds a host's buffers from fixed-size engine blocks and hands each engine block the MIDI bytes
// meant for it. QueueMidiMessage files events in a ring of sub-block buffers ahead of the audio
// call. ProcessHostBuffer first delivers carried frames, then for each new block runs
// ConsumeSubBlock, ProcessBlock and CopyBuses, in that order. consumedFrames_ ties the two halves
// together: it decides how many frames are carried, and therefore which block an event falls into.
// Setting it to the block size, as the constructor does, means nothing is carried.
CTesselVSTEngine::CTesselVSTEngine(int sampleRate, int blockSize, int partCount,
                                   const ExecutionMaker& makeExecution)
    : CTesselEngine(sampleRate, blockSize, partCount, makeExecution),
      consumedFrames_(blockSize),
      channelCount_(std::min(2 * partCount + 6, kMaxChannels)) {
  // The host keeps the multisetup in its project (the state chunk): detaching the bank does not
  // write the live state back into it.
  SetStoreStateOnDetach(false);
}

CTesselVSTEngine::~CTesselVSTEngine() = default;

void CTesselVSTEngine::SetMidiListener(CTesselEngineListener* listener) {
  CTesselEngine::SetMidiListener(listener);
  midiListener_ = listener;
}

void CTesselVSTEngine::RefreshOutputBusUsage(bool* changed) {
  CTesselEngine::RefreshOutputBusUsage(changed);
  consumedFrames_ = GetBlockSize();
  // Set after the core's refresh; the release pairs with the exchange in ProcessHostBuffer, so an
  // audio thread that sees the flag also sees the writes made before it.
  busUsageStale_.store(true, std::memory_order_release);
}

void CTesselVSTEngine::SelectMultiSetup(CTesselMultiSetup* multisetup) {
  CTesselEngine::SelectMultiSetup(multisetup);
  NotifyAllPartPrograms();
}

void CTesselVSTEngine::NotifyPartProgram(int part) {
  if (!midi_ || part < 0 || part >= kTesselMidiChannelCount) return;
  const int bank = midi_->bank[part];
  // The cast keeps the program in 0..255, so the -1 sent for a part without preset can't be
  // mistaken for a program.
  const int program = static_cast<uint8_t>(midi_->program[part]);
  if (CTesselEngineListener* input = midi_->GetListener())
    input->OnPartProgram(part, bank, midi_->noPreset[part] ? -1 : program);
  if (CTesselEngineListener* listener = GetListener()) listener->OnPartProgram(part, bank, program);
}

void CTesselVSTEngine::SetParameter(int id, int channel, const TesselValue& value) {
  CTesselEngine::SetParameter(id, channel, value);
  int index = -1;
  if (id == 321) {
    NotifyPartProgram(channel);
    return;
  }
  // Three id ranges fold into controllers 0..15: 327-334 give 0-7, 335-338 give 8-11 and 677-680
  // give 12-15. Other ids leave index at -1 and report nothing.
  if (id >= 327 && id <= 334) index = id - 327;
  else if (id >= 335 && id <= 338) index = id - 335 + 8;
  else if (id >= 677 && id <= 680) index = id - 677 + 12;
  if (index < 0 || !automationTarget_ || channel < 0 || channel >= 16) return;
  // Id 678 on channel 2 gives 2 x 16 + 13 = 45, and a value of 127 goes out as 1.0.
  automationTarget_->AutomateController(channel * 16 + index,
                                        static_cast<float>(value.AsLong() * (1.0 / 127.0)));
}

void CTesselVSTEngine::SetSubBlockBuffers(CTesselVSTMidiBuffer* buffers, int count) {
  subBlocks_ = buffers;
  subBlockCount_ = buffers ? std::max(count, 0) : 0;
  // The order marks restart with the window; a mark left from an earlier one would push new
  // messages into later blocks.
  firstSubBlock_ = 0;
  lastSubBlock_ = 0;
  lastOffset_ = 0;
}

void CTesselVSTEngine::SetHostBlockSize(int frames) {
  hostBlockFrames_ = std::max(frames, 0);
  consumedFrames_ = GetBlockSize();
}

void CTesselVSTEngine::SetHostChannelCount(int channels) {
  // The cap keeps CopyBuses inside channelUsed_, which it indexes by host channel.
  hostChannelCount_ = std::clamp(channels, 0, kMaxChannels);
}

const CTesselVSTMidiBuffer* CTesselVSTEngine::SubBlock(int k) const {
  if (!subBlocks_ || k < 0 || k >= subBlockCount_) return nullptr;
  // The window wraps around the array: with 4 buffers and firstSubBlock_ at 3, sub-block 1 is
  // buffer 0.
  return &subBlocks_[(firstSubBlock_ + k) % subBlockCount_];
}

bool CTesselVSTEngine::QueueMidiMessage(int delta, const uint8_t* bytes, int length) {
  const int block = GetBlockSize();
  if (!subBlocks_ || subBlockCount_ <= 0 || block <= 0 || length <= 0 || length > 3) return false;
  // Where the host's frame falls from the start of the next engine block to render.
  const int last = hostBlockFrames_ > 0 ? hostBlockFrames_ - 1 : delta;
  // With block 64 and 28 frames carried, an event at frame 100 lands 72 frames on, in sub-block 1
  // at offset 8. One at frame 10 gives -18 and moves to the start of sub-block 0.
  const int relative = std::clamp(delta, 0, std::max(last, 0)) - GetCarriedFrames();
  int sub = relative < 0 ? 0 : relative / block;
  int offset = relative < 0 ? 0 : relative % block;
  // A position before the last placed message is raised to that message's position, which keeps
  // the host's order even when an earlier message had to move to a later buffer.
  if (sub < lastSubBlock_ || (sub == lastSubBlock_ && offset < lastOffset_)) {
    sub = lastSubBlock_;
    offset = lastOffset_;
  }
  const bool noteOn = (bytes[0] & 0xF0) == 0x90;
  uint8_t framed[kTimestampPrefixBytes + 3];
  const int size = (noteOn ? kTimestampPrefixBytes : 0) + length;
  std::memcpy(framed + (noteOn ? kTimestampPrefixBytes : 0), bytes, static_cast<size_t>(length));
  // A full buffer sends the message to the start of the next one, so the offset becomes 0 and the
  // note-on prefix is written again on each pass. The order marks move only on success.
  for (; sub < subBlockCount_; ++sub, offset = 0) {
    if (noteOn) {
      framed[0] = kTesselMidiOffsetPrefix;
      for (int i = 0; i < 4; ++i) framed[1 + i] = static_cast<uint8_t>(static_cast<uint32_t>(offset) >> (8 * i));
    }
    if (subBlocks_[(firstSubBlock_ + sub) % subBlockCount_].Append(framed, size)) {
      lastSubBlock_ = sub;
      lastOffset_ = offset;
      return true;
    }
  }
  dropped_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void CTesselVSTEngine::ConsumeSubBlock() {
  if (subBlocks_ && subBlockCount_ > 0) {
    CTesselVSTMidiBuffer& buffer = subBlocks_[firstSubBlock_];
    // A refused write counts as one drop, however many messages the buffer held.
    if (buffer.Fill() > 0 && midi_ && !midi_->Ring2().WriteBytes(buffer.Data(), buffer.Fill()))
      dropped_.fetch_add(1, std::memory_order_relaxed);
    buffer.Clear();
    // The emptied buffer becomes the last of the window, ready for the furthest block.
    firstSubBlock_ = (firstSubBlock_ + 1) % subBlockCount_;
  }
  // Sub-blocks are numbered from the window's start, so the mark moves down with it: sub-block 2,
  // offset 10 becomes sub-block 1, offset 10. A mark already in the consumed block no longer
  // restricts anything and its offset is cleared.
  if (lastSubBlock_ > 0) {
    --lastSubBlock_;
  } else {
    lastOffset_ = 0;
  }
}

// Leaves the sub-block window alone, so queued MIDI still waits for the next block.
void CTesselVSTEngine::ResetBlockPosition() { consumedFrames_ = GetBlockSize(); }

void CTesselVSTEngine::CopyBuses(float* const* outputs, int position, int frames) {
  // Frames consumedFrames_ .. consumedFrames_ + frames - 1 of the current engine block.
  for (int c = 0; c + 1 < hostChannelCount_; c += 2) {
    float* left = outputs[c];
    float* right = outputs[c + 1];
    const int bus = c / 2;
    // Host channels beyond the engine's own count keep a zero flag and so get silence.
    // consumedFrames_ is only read here; the caller moves it on.
    const float* samples = execution_ && channelUsed_[c] ? execution_->GetBusSamples(bus) : nullptr;
    if (!samples) {
      if (left) std::memset(left + position, 0, sizeof(float) * static_cast<size_t>(frames));
      if (right) std::memset(right + position, 0, sizeof(float) * static_cast<size_t>(frames));
      continue;
    }
    const float* from = samples + 2 * consumedFrames_;
    float* l = left ? left + position : nullptr;
    float* r = right ? right + position : nullptr;
    // The usual case, kept free of null tests inside the loop; a host may pass null for either
    // side.
    if (l && r) {
      for (int i = 0; i < frames; ++i) {
        l[i] = from[2 * i];
        r[i] = from[2 * i + 1];
      }
    } else {
      for (int i = 0; i < frames; ++i) {
        if (l) l[i] = from[2 * i];
        if (r) r[i] = from[2 * i + 1];
      }
    }
  }
  // The loop above works in pairs, so with 5 channels the last has no bus and is silenced.
  if (hostChannelCount_ % 2 == 1 && outputs[hostChannelCount_ - 1])
    std::memset(outputs[hostChannelCount_ - 1] + position, 0, sizeof(float) * static_cast<size_t>(frames));
}

void CTesselVSTEngine::ProcessHostBuffer(float* const* outputs, int frames) {
  const int block = GetBlockSize();
  if (!outputs || frames <= 0 || block <= 0) return;
  // Has to precede the carry: the refresh discards leftover frames and raises the flag tested
  // next.
  if (execution_ && execution_->IsBusConfigChanged()) RefreshOutputBusUsage(nullptr);
  if (busUsageStale_.exchange(false, std::memory_order_acq_rel)) {
    for (int b = 0; 2 * b + 1 < channelCount_; ++b)
      busActive_[b] = execution_ && execution_->IsOutputBusUsed(b) && execution_->GetBusSamples(b);
  }

  // The rest of the last engine block first.
  const int carry = std::min(block - consumedFrames_, frames);
  // Carried frames use up no sub-block, as their MIDI went in when that block was rendered.
  if (carry > 0) {
    CopyBuses(outputs, 0, carry);
    consumedFrames_ += carry;
  }
  for (int position = carry; position < frames;) {
    // Runs before ProcessBlock so that this block's MIDI is in the ring when it renders.
    ConsumeSubBlock();
    ProcessBlock();
    // CopyBuses reads from consumedFrames_, so it must be 0 for a fresh block and may advance to n
    // only after the copy.
    consumedFrames_ = 0;
    for (int c = 0; c + 1 < channelCount_; c += 2) channelUsed_[c] = channelUsed_[c + 1] = busActive_[c / 2] ? 1 : 0;
    const int n = std::min(block, frames - position);
    CopyBuses(outputs, position, n);
    consumedFrames_ = n;
    position += n;
  }
}

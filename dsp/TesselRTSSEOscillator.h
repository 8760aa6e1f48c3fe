#pragma once
// The SSE sample oscillator and its creator.
//
// CTesselRTSSEOscillator runs the oscillator's frame loops (forward, one channel of a chorus pair,
// reverse and slice playback) with the 8-tap inner product four lanes wide: row A = trunc(4096 f)
// and row B = 4096 - row A, each lane A[j] x L[j] + B[j] x R[j], the four lanes summed once. Its
// results match the plain loops within the rounding of that order (and the one-row difference of
// the plain class's separately truncated row B).
//
// UTsRTSSEOscillatorCreator adds the scratch block all SSE oscillators of the creator share (160
// bytes, used from its first 16-byte aligned address); their renders never overlap because every
// voice renders on the one audio thread.
//
// Thread: construction on the user-interface thread (through the factory); everything else on
// the audio thread.

#include <cstdint>

#include "dsp/TesselRTOscillator.h"

class UTsRTSSEOscillatorCreator : public UTsRTOscillatorCreator {
 public:
  static constexpr int kScratchBytes = 160;

  UTsRTSSEOscillatorCreator();
  ~UTsRTSSEOscillatorCreator() override;
  void* GetScratch() override { return scratch_; }
  // False when the scratch block could not be allocated.
  bool IsValid() const { return scratch_ != nullptr; }

 private:
  uint8_t* raw_ = nullptr;
  void* scratch_ = nullptr;
};

class CTesselRTSSEOscillator : public CTesselRTOscillator {
 public:
  CTesselRTSSEOscillator(UTsRTOscillatorCreator* creator, const TesselTableSet* tables, int32_t engineRate,
                         int32_t blockFrames);
  // The creator's shared scratch block (null without an SSE creator).
  void* Scratch() const { return scratch_; }

 protected:
  void RenderResident(CTesselBuffer* buffer) override;
  bool RenderStreamed(CTesselBuffer* buffer) override;

 private:
  friend struct TsSseLoops;
  void* scratch_;
  bool threeOperand_;  // AVX present: the loops run in the three-operand encoding
};

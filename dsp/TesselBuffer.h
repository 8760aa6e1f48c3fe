#pragma once
// Block buffers: one engine block of 32-bit float samples, mono or interleaved stereo, in 16-byte
// aligned storage. Oscillators render into them, filters and effects work on them, voices mix them
// into part buses and the parts into the output buses.
//
// Threads: made and destroyed on the user-interface thread (through the real-time factory);
// every operation runs on the audio thread and none allocates.
//
// CTesselBuffer is the plain class; CTesselSSEBuffer overrides nine operations with four-wide SSE
// loops of the same arithmetic in the same order, so both give identical results. The SSE loops
// need a sample count that is a multiple of 4; for any other count they use the plain loops.

#include <cstdint>

class CTesselBuffer {
 public:
  CTesselBuffer(int32_t frames, bool stereo);
  CTesselBuffer(const CTesselBuffer&) = delete;
  CTesselBuffer& operator=(const CTesselBuffer&) = delete;
  virtual ~CTesselBuffer();

  // False when the storage could not be allocated (the buffer then holds no samples).
  bool IsValid() const { return data != nullptr; }
  // Floats the storage holds: a full stereo block.
  int32_t Capacity() const { return frames * 2; }

  virtual void SetStereo(bool flag);                                   // 1
  virtual void Clear();                                                // 2
  virtual void Fill(float value);                                      // 3
  virtual void CopyFrom(const CTesselBuffer* source);                  // 4
  virtual void AddNoise();                                             // 5
  virtual void AddFrame(float left, float right);                      // 6
  virtual void AddScaled(const CTesselBuffer* source, float gain);     // 7
  // Mixes source frames 0.. into destination frames firstFrame..frames-1 (both as stereo pairs)
  // with a gain ramp; hands back the final gain and leaves the source's read cursor after the
  // last source frame read.
  virtual void MixRamped(CTesselBuffer* source, float* gain, float step, int32_t firstFrame);  // 8
  virtual void AddRamped(const CTesselBuffer* source, float gain, float step);                // 9
  // Mixes `count` stereo frames from the source's read cursor into destination frames
  // 0..count-1 and advances the read cursor past them.
  virtual void MixFromReadCursor(CTesselBuffer* source, float gain, float step, int32_t count);  // 10
  virtual void RampGain(float leftGain, float rightGain, float leftStep, float rightStep);      // 11
  virtual void Scale(float gain);                                      // 12
  virtual void Add(const CTesselBuffer* source);                       // 13
  virtual void Multiply(const CTesselBuffer* source);                  // 14
  virtual float Peak() const;                                          // 15
  virtual void PeakStereo(float* left, float* right) const;            // 16

  // The engine's anti-denormal noise block: 2 x frames floats of amplitude 1e-18, 16-byte
  // aligned inside *raw, which the caller frees with FreeNoiseBuffer. False when out of memory.
  static bool CreateNoiseBuffer(int32_t frames, float** dataOut, void** rawOut);
  static void FreeNoiseBuffer(void* raw);

  int32_t frames;
  bool stereo;
  int32_t sampleCount;       // frames x 2 when stereo, else frames
  float* data;               // 16-byte aligned
  float* readCursor;         // where a mixing source is read next
  float* writeCursor;        // where AddFrame writes next
  const float* noiseBlock = nullptr;  // attached anti-denormal noise, 2 x frames floats
  void* rawBlock;            // the allocation data lies in

 protected:
  // The layout cases of the two-buffer operations.
  enum class Layout { kSame, kMonoIntoStereo, kNone };
  Layout LayoutWith(const CTesselBuffer* source) const {
    if (source->stereo == stereo) return Layout::kSame;
    return stereo ? Layout::kMonoIntoStereo : Layout::kNone;
  }
};

class CTesselSSEBuffer : public CTesselBuffer {
 public:
  CTesselSSEBuffer(int32_t frames, bool stereo) : CTesselBuffer(frames, stereo) {}

  void Clear() override;
  void CopyFrom(const CTesselBuffer* source) override;
  void AddNoise() override;
  void AddScaled(const CTesselBuffer* source, float gain) override;
  void AddRamped(const CTesselBuffer* source, float gain, float step) override;
  void RampGain(float leftGain, float rightGain, float leftStep, float rightStep) override;
  void Scale(float gain) override;
  void Add(const CTesselBuffer* source) override;
  void PeakStereo(float* left, float* right) const override;
};

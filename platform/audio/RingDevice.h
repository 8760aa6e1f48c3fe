#pragma once
// The ring device: a looping buffer of 16-bit stereo frames that the device plays round and round,
// with a play cursor (the byte being played) and a write cursor (the first byte that may safely be
// written; the bytes between the two are committed to the device). The host locks a span, writes
// it and unlocks it, ahead of the play cursor.
//
// Threads: Create, Play and Stop on the host's control thread; GetCursors, Lock and Unlock on the
// host's fill thread (its timer). A back end's own thread moves the cursors.
//
// Back ends: ALSA PCM (S16_LE, a period of one block), a null device whose cursors follow the
// clock, and a fake device whose cursors a test sets.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace calder::platform {

class VRingDevice {
 public:
  virtual ~VRingDevice() = default;
  // A looping buffer of `bufferBytes` bytes (a multiple of `blockBytes`) at `sampleRate`, two
  // 16-bit little-endian channels per frame. False when the device cannot be opened or set up.
  virtual bool Create(int sampleRate, uint32_t bufferBytes, uint32_t blockBytes) = 0;
  virtual bool GetCursors(uint32_t* play, uint32_t* write) = 0;
  // A span of the buffer; a span that wraps comes back in two parts (the second may be empty).
  virtual bool Lock(uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes, void** second,
                    uint32_t* secondBytes) = 0;
  virtual bool Unlock(void* first, uint32_t firstBytes, void* second, uint32_t secondBytes) = 0;
  // Starts playing the buffer in a loop from its start.
  virtual bool Play() = 0;
  virtual bool Stop() = 0;
};

// The buffer in memory behind Lock and Unlock, shared by the back ends.
class CMemoryRing : public VRingDevice {
 public:
  bool Create(int sampleRate, uint32_t bufferBytes, uint32_t blockBytes) override;
  bool Lock(uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes, void** second,
            uint32_t* secondBytes) override;
  bool Unlock(void*, uint32_t, void*, uint32_t) override { return true; }
  const uint8_t* Data() const { return ring_.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(ring_.size()); }

 protected:
  std::vector<uint8_t> ring_;
  uint32_t blockBytes_ = 0;
  int sampleRate_ = 0;
};

// Cursors set by the test.
class CFakeRingDevice : public CMemoryRing {
 public:
  bool GetCursors(uint32_t* play, uint32_t* write) override;
  bool Play() override { playing = true; return true; }
  bool Stop() override { playing = false; return true; }
  std::atomic<uint32_t> playCursor{0};
  std::atomic<uint32_t> writeCursor{0};
  std::atomic<int> cursorReads{0};
  std::atomic<int> cursorDelayMs{0};  // GetCursors sleeps this long (re-entrancy tests)
  std::atomic<bool> playing{false};
};

// Plays into nothing; the play cursor follows the clock from Play, the write cursor is one block
// ahead of it.
std::unique_ptr<VRingDevice> CreateNullRingDevice();
// An ALSA PCM device ("default", "null", "hw:0,0", ...): a thread writes the ring to the device a
// block at a time; the block being written is the one playing.
std::unique_ptr<VRingDevice> CreateAlsaRingDevice(const std::string& device);

}  // namespace calder::platform

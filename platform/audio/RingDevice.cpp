// Ring devices. The fill side (GetCursors, Lock, Unlock) runs on the host's timer thread; the
// ALSA back end's writer thread only reads blocks the cursors keep the host away from.
#include "platform/audio/RingDevice.h"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/PlatformClock.h"
#include "platform/PlatformSync.h"

namespace calder::platform {

// Keeps a looping sample buffer in memory and provides the devices that play it: one with cursors
// set from outside, one that computes them from the clock, and one whose thread feeds ALSA. Create
// has to succeed first, since cursor arithmetic depends on the ring and block sizes it stores. The
// host then reads the cursors, locks a span and writes straight into ring_, so Unlock has nothing
// to copy back. In the ALSA device, the writer thread publishes its block number in playingBlock_,
// and GetCursors turns that into byte offsets.
bool CMemoryRing::Create(int sampleRate, uint32_t bufferBytes, uint32_t blockBytes) {
  // A block must hold whole 4-byte frames and the ring whole blocks, so that no block straddles
  // the end: 4096 bytes in blocks of 1024 pass, in blocks of 1000 they do not.
  if (sampleRate <= 0 || blockBytes == 0 || bufferBytes == 0 || bufferBytes % blockBytes != 0 ||
      blockBytes % 4 != 0)
    return false;
  ring_.assign(bufferBytes, 0);
  blockBytes_ = blockBytes;
  sampleRate_ = sampleRate;
  return true;
}

bool CMemoryRing::Lock(uint32_t offset, uint32_t bytes, void** first, uint32_t* firstBytes,
                       void** second, uint32_t* secondBytes) {
  const uint32_t size = Size();
  if (size == 0 || offset >= size || bytes > size) return false;
  // A span that passes the end is split: with a 4096-byte ring, offset 3584 and 1024 bytes give
  // 512 bytes at the offset and 512 at the start of the ring.
  const uint32_t head = std::min(bytes, size - offset);
  *first = ring_.data() + offset;
  *firstBytes = head;
  if (second) *second = head < bytes ? ring_.data() : nullptr;
  if (secondBytes) *secondBytes = bytes - head;
  return true;
}

bool CFakeRingDevice::GetCursors(uint32_t* play, uint32_t* write) {
  // Counted before the sleep, so a test can tell that a call is still inside.
  cursorReads.fetch_add(1);
  // The cursors are loaded after the sleep, so values set in the meantime are the ones returned.
  if (const int delay = cursorDelayMs.load()) SleepMilliseconds(static_cast<uint32_t>(delay));
  *play = playCursor.load();
  *write = writeCursor.load();
  return true;
}

namespace {

// Stores no position but derives it from the time since Play, so rare or late reads cause no
// drift. While stopped, the play cursor is 0.
class CNullRingDevice : public CMemoryRing {
 public:
  bool GetCursors(uint32_t* play, uint32_t* write) override {
    const uint32_t size = Size();
    if (size == 0) return false;
    uint64_t bytes = 0;
    // Pairs with the release store in Play: whoever sees playing_ true also sees the start time
    // stored before it.
    if (playing_.load(std::memory_order_acquire)) {
      const int64_t elapsed = MonotonicMicroseconds() - start_.load(std::memory_order_relaxed);
      // Rounding down to whole frames before multiplying by 4 keeps the cursor on a frame
      // boundary: 10000 microseconds at 44100 Hz are 441 frames, or 1764 bytes.
      bytes = static_cast<uint64_t>(elapsed) * static_cast<uint64_t>(sampleRate_) / 1000000u * 4u;
    }
    *play = static_cast<uint32_t>(bytes % size);
    *write = static_cast<uint32_t>((bytes + blockBytes_) % size);
    return true;
  }
  bool Play() override {
    start_.store(MonotonicMicroseconds(), std::memory_order_relaxed);
    playing_.store(true, std::memory_order_release);
    return Size() > 0;
  }
  bool Stop() override {
    playing_.store(false, std::memory_order_release);
    return true;
  }

 private:
  std::atomic<int64_t> start_{0};
  std::atomic<bool> playing_{false};
};

class CAlsaRingDevice : public CMemoryRing {
 public:
  explicit CAlsaRingDevice(std::string device) : device_(std::move(device)) {}
  ~CAlsaRingDevice() override {
    // The writer thread uses pcm_ and ring_, so it must be joined before the handle is closed and
    // the members go.
    Stop();
    if (pcm_) snd_pcm_close(pcm_);
  }
  bool Create(int sampleRate, uint32_t bufferBytes, uint32_t blockBytes) override {
    if (!CMemoryRing::Create(sampleRate, bufferBytes, blockBytes)) return false;
    if (snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      // A null pcm_ means no open device; Play and the destructor test for it.
      pcm_ = nullptr;
      return false;
    }
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    // ALSA counts in frames: a 1024-byte block is a period of 256, and four periods ask for 1024.
    // The rate and period must be met exactly, while the buffer size may be adjusted.
    const snd_pcm_uframes_t period = blockBytes / 4;
    snd_pcm_uframes_t buffer = period * 4;
    if (snd_pcm_hw_params_any(pcm_, params) < 0 ||
        snd_pcm_hw_params_set_access(pcm_, params, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm_, params, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm_, params, 2) < 0 ||
        snd_pcm_hw_params_set_rate(pcm_, params, static_cast<unsigned>(sampleRate), 0) < 0 ||
        snd_pcm_hw_params_set_period_size(pcm_, params, period, 0) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(pcm_, params, &buffer) < 0 ||
        snd_pcm_hw_params(pcm_, params) < 0) {
      snd_pcm_close(pcm_);
      pcm_ = nullptr;
      return false;
    }
    return true;
  }
  bool GetCursors(uint32_t* play, uint32_t* write) override {
    // The write cursor is the start of the next block: in a ring of four 1024-byte blocks, block 3
    // gives play 3072 and write 0.
    const uint32_t block = playingBlock_.load(std::memory_order_acquire);
    *play = block * blockBytes_;
    *write = ((block + 1) * blockBytes_) % Size();
    return Size() > 0;
  }
  bool Play() override {
    // A thread not yet joined counts as playing, so playback restarts from block 0 only after
    // Stop.
    if (!pcm_ || thread_.joinable()) return pcm_ != nullptr;
    if (snd_pcm_prepare(pcm_) < 0) return false;
    // Both are reset before the thread exists; with quit_ still set from the last Stop, Run would
    // leave at once.
    playingBlock_.store(0, std::memory_order_release);
    quit_.store(false, std::memory_order_release);
    if (!TryStartThread(thread_, [this] { Run(); })) {
      snd_pcm_drop(pcm_);
      return false;
    }
    return true;
  }
  bool Stop() override {
    quit_.store(true, std::memory_order_release);
    if (thread_.joinable()) {
      // Joining first ensures that no write is under way when the drop discards the queued frames.
      thread_.join();
      snd_pcm_drop(pcm_);
    }
    return true;
  }

 private:
  void Run() {
    SetCurrentThreadName("ALSA ring");
    sched_param param{};
    param.sched_priority = 70;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // where the limits allow it
    const uint32_t blocks = Size() / blockBytes_;
    uint32_t block = 0;
    while (!quit_.load(std::memory_order_acquire)) {
      // Published before the block is read, so the write cursor already points past it.
      playingBlock_.store(block, std::memory_order_release);
      const uint8_t* data = ring_.data() + block * blockBytes_;
      snd_pcm_sframes_t left = blockBytes_ / 4;
      while (left > 0 && !quit_.load(std::memory_order_acquire)) {
        // The PCM is in blocking mode, so this call paces the thread. It may take fewer frames
        // than offered, and the loop then sends the rest.
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, static_cast<snd_pcm_uframes_t>(left));
        if (n < 0) {
          // After a recovered error such as an underrun, the same remaining frames are tried
          // again; any other error ends the thread.
          if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) return;
          continue;
        }
        left -= n;
        data += n * 4;
      }
      block = (block + 1) % blocks;
    }
  }

  const std::string device_;
  snd_pcm_t* pcm_ = nullptr;
  std::atomic<uint32_t> playingBlock_{0};
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<VRingDevice> CreateNullRingDevice() { return std::make_unique<CNullRingDevice>(); }

std::unique_ptr<VRingDevice> CreateAlsaRingDevice(const std::string& device) {
  return std::make_unique<CAlsaRingDevice>(device);
}

}  // namespace calder::platform

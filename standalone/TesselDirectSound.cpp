// See the header for the threads of each operation.
#include "standalone/TesselDirectSound.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/TesselEngine.h"
#include "engine/TesselEngineBlock.h"
#include "engine/TesselExecution.h"

using calder::platform::CreateAlsaRingDevice;
using calder::platform::VRingDevice;

namespace {
// Guards the timer callback against a tick that arrives while the last one still runs.
std::atomic<bool> gInTimer{false};
}  // namespace

// Out-of-range input clips, since casting it to int16_t would be undefined. NaN fails every
// ordered comparison, so it needs its own test, x != x, and becomes silence. The scale is 32767
// with truncation toward zero: 0.5 gives 16383 and -1.0 gives -32767; only values below -1.0 give
// -32768.
int16_t TesselDirectSoundSample(float x) noexcept {
  if (x != x) return 0;
  if (x < -1.0f) return -32768;
  if (x >= 1.0f) return 32767;
  return static_cast<int16_t>(x * 32767.0f);
}

CTesselDirectSound::CTesselDirectSound(void* window, CTesselEngine* engine, int sampleRate,
                                       int blockFrames, std::unique_ptr<VRingDevice> device)
    : window_(window),
      engine_(engine),
      sampleRate_(sampleRate),
      blockFrames_(std::max(blockFrames, 1)),
      device_(device ? std::move(device) : CreateAlsaRingDevice("default")) {
  // The blocks lie end to end in the ring and lastByte is inclusive: with 1024-byte blocks, block
  // 1 covers 1024 to 2047.
  const uint32_t size = BlockBytes();
  for (int k = 0; k < kBlockCount; ++k) {
    blocks_[k].firstByte = static_cast<uint32_t>(k) * size;
    blocks_[k].byteCount = size;
    blocks_[k].lastByte = blocks_[k].firstByte + size - 1;
  }
}

CTesselDirectSound::~CTesselDirectSound() {
  // The timer goes first: KillTimer joins its thread, so no tick can still be filling a block when
  // the device stops.
  KillTimer();
  if (device_) device_->Stop();
  stopEvent_.Set();  // the buffer has stopped
  if (fillThread_.IsRunning() && !fillThread_.Join(5000)) threadEndedEvent_.Wait(5000);
}

bool CTesselDirectSound::Open() {
  (void)window_;
  if (!device_ || !engine_ || sampleRate_ <= 0) return false;
  if (!device_->Create(sampleRate_, BufferBytes(), BlockBytes())) return false;
  // Both events are cleared before the thread starts, as a stop signal left set would end it at
  // once. If a later step fails, the destructor ends the thread.
  stopEvent_.Reset();
  threadEndedEvent_.Reset();
  fillThread_.Start("DirectSound::FillThreadGlue", [this] { FillThread(); });
  if (!StartTimer()) return false;
  return device_->Play();
}

// Renders nothing: it sleeps until the destructor sets stopEvent_, then reports its end. The
// blocks are filled on the timer thread.
void CTesselDirectSound::FillThread() {
  stopEvent_.Wait();
  threadEndedEvent_.Set();
}

bool CTesselDirectSound::StartTimer() {
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  if (fd < 0) return false;
  itimerspec period{};
  period.it_interval.tv_nsec = 1000000;  // 1 ms
  period.it_value.tv_nsec = 1000000;
  if (timerfd_settime(fd, 0, &period, nullptr) != 0) {
    close(fd);
    return false;
  }
  // KillTimer leaves timerQuit_ true, so the flag is cleared after it and before the new thread
  // reads it.
  KillTimer();  // a timer started before stops first
  timerQuit_.store(false, std::memory_order_release);
  const bool started = calder::platform::TryStartThread(timerThread_, [this, fd] {
    calder::platform::SetCurrentThreadName("Ring timer");
    sched_param param{};
    param.sched_priority = 70;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // where the limits allow it
    uint64_t expirations = 0;
    while (!timerQuit_.load(std::memory_order_acquire)) {
      // Blocks until the next expiry, so a quit request is noticed within about one period. Ticks
      // missed during a long fill come back as a single read.
      if (read(fd, &expirations, sizeof expirations) < 0) continue;
      if (timerQuit_.load(std::memory_order_acquire)) break;
      OnTimer(this);
    }
    close(fd);
  });
  // The running thread owns fd and closes it; without a thread it is closed here.
  if (!started) close(fd);
  return started;
}

// Waits for a tick in progress, so it must not be called from the timer thread.
void CTesselDirectSound::KillTimer() {
  timerQuit_.store(true, std::memory_order_release);
  if (timerThread_.joinable()) timerThread_.join();
}

void CTesselDirectSound::OnTimer(CTesselDirectSound* self) {
  if (gInTimer.exchange(true, std::memory_order_acq_rel)) return;
  self->FillBlocks();
  gInTimer.store(false, std::memory_order_release);
}

// Renders blocks in ring order until it reaches the one being played, and returns how many it
// passed. The cursors are read anew each round because they move during rendering. A late block
// stays next, so the following tick tries it again.
int CTesselDirectSound::FillBlocks() {
  const uint32_t size = BufferBytes();
  int filled = 0;
  for (int i = 0; i < kBlockCount + 1; ++i) {
    uint32_t play = 0, write = 0;
    if (!device_->GetCursors(&play, &write)) break;
    const Block& block = blocks_[nextBlock_];
    const uint32_t s = block.firstByte;
    const uint32_t e = s + block.byteCount;
    if (write >= s && write < e) {
      underruns_.fetch_add(1, std::memory_order_relaxed);
      break;
    }
    if (play >= s && play < e) break;  // still playing
    // Inside the committed span from the play cursor forward to the write cursor: late.
    const uint32_t committed = (write + size - play) % size;
    // Distances are taken forward from the play cursor, modulo the ring. With size 4000, play 3500
    // and write 1500, committed is 2000; a block at 0 is 500 ahead, inside that span, so it is
    // late.
    if ((s + size - play) % size < committed) {
      underruns_.fetch_add(1, std::memory_order_relaxed);
      break;
    }
    RenderBlock(nextBlock_);
    nextBlock_ = (nextBlock_ + 1) % blockCount_;
    ++filled;
  }
  return filled;
}

void CTesselDirectSound::RenderBlock(int k) {
  void* first = nullptr;
  uint32_t firstBytes = 0;
  if (!device_->Lock(blocks_[k].firstByte, blocks_[k].byteCount, &first, &firstBytes, nullptr, nullptr))
    return;
  {
    TesselFpuGuard guard;
    auto* out = static_cast<uint8_t*>(first);
    const int engineBlock = engine_->GetBlockSize();
    // A frame is four bytes: two 16-bit channels. Only whole engine blocks are rendered, so 256
    // frames with an engine block of 64 take four passes.
    const int frames = static_cast<int>(firstBytes / 4);
    CTesselExecution* execution = engine_->GetExecution();
    for (int position = 0; engineBlock > 0 && position + engineBlock <= frames; position += engineBlock) {
      if (execution && execution->IsBusConfigChanged()) {
        bool changed = false;
        engine_->RefreshOutputBusUsage(&changed);
      }
      engine_->ProcessBlock();
      const float* bus = execution ? execution->GetBusSamples(0) : nullptr;
      uint8_t* dst = out + static_cast<size_t>(position) * 4;
      for (int i = 0; i < engineBlock; ++i) {
        const int16_t l = bus ? TesselDirectSoundSample(bus[2 * i]) : 0;
        const int16_t r = bus ? TesselDirectSoundSample(bus[2 * i + 1]) : 0;
        // Low byte first, left before right, whatever the host's byte order: -2 is stored as FE
        // FF.
        dst[4 * i] = static_cast<uint8_t>(l);
        dst[4 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(l) >> 8);
        dst[4 * i + 2] = static_cast<uint8_t>(r);
        dst[4 * i + 3] = static_cast<uint8_t>(static_cast<uint16_t>(r) >> 8);
      }
    }
  }
  device_->Unlock(first, firstBytes, nullptr, 0);
}

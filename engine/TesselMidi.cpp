// Writers: any one thread per ring. Parse and everything it calls: the audio thread.
// Settings and Reset: the user-interface thread.
#include "engine/TesselMidi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "model/TesselMultiSetup.h"
#include "model/TesselPlatform.h"
#include "model/TesselTableData.h"
#include "model/TesselValue.h"

namespace {

// Two byte rings carry MIDI from writer threads to the audio thread, which parses them with
// running status into per-channel state and calls on the execution. A writer publishes bytes by
// moving the write index, and Parse alone moves the read index. Emptying a ring is therefore only
// requested by other code and carried out inside Parse. The input object owns both rings, keeps
// the channel values they share, and converts those values to and from a multisetup. Changing the
// listener waits for running parses, so the old one is out of use afterwards.
constexpr int kMaxMessagesPerParse = kTesselMaxMidiMessagesPerBlock;

// The position in this table is the meaning: slots 0 to 3 feed pitch wheel, mod wheel, pressure
// and pedal, slots from 4 the footswitches, slots from 7 the real-time controllers.
// RouteController and HandleController rely on these fixed offsets.
constexpr int16_t kDefaultControllerMap[kTesselControllerMapSize] = {
    kTesselPitchBendController, 1, kTesselChannelPressureController, 4, 64, 65, 66,
    21, 22, 23, 24, 25, 26, 27, 28, 70, 71, 72, 73, 91, 93, 82, 83};

// Without a platform the time stays 0, so HandleClock sees no elapsed time and derives no tempo.
int64_t NowMicroseconds() { return gTesselPlatform ? gTesselPlatform->GetMicroseconds() : 0; }

}  // namespace

// ---- ring -------------------------------------------------------------------------------------

CTesselMidiBuffer::CTesselMidiBuffer(int size) : size_(size) {
  // A null buffer is tolerated: WriteBytes then refuses data and Parse returns at once.
  data_ = static_cast<uint8_t*>(gTesselPlatform ? gTesselPlatform->Allocate(size)
                                                : ::operator new(size, std::nothrow));
  if (data_) std::memset(data_, 0, static_cast<size_t>(size));
  for (int i = 0; i < kTesselControllerMapSize; ++i) controllerMap_[i] = kDefaultControllerMap[i];
}

// The buffer must go back to the allocator it came from, so gTesselPlatform has to be the same
// here as at construction.
CTesselMidiBuffer::~CTesselMidiBuffer() {
  if (gTesselPlatform)
    gTesselPlatform->Free(data_);
  else
    ::operator delete(data_);
}

// Called on the writer's side. The acquire on the read index ensures the parser has finished with
// a byte before it is overwritten. With size 8, write index 2 and read index 6, 4 bytes are used
// and 3 are free.
int CTesselMidiBuffer::FreeSpace() const {
  const int w = writeIndex_.load(std::memory_order_relaxed);
  const int r = readIndex_.load(std::memory_order_acquire);
  const int used = w >= r ? w - r : w + size_ - r;
  return size_ - 1 - used;  // one byte stays free so that full and empty differ
}

// All or nothing: a message that does not fit is refused whole, so the parser never meets a
// truncated one.
bool CTesselMidiBuffer::WriteBytes(const uint8_t* bytes, int length) {
  if (!data_ || length <= 0 || !bytes) return false;
  if (length > FreeSpace()) return false;
  int w = writeIndex_.load(std::memory_order_relaxed);
  for (int i = 0; i < length; ++i) {
    data_[w] = bytes[i];
    if (++w == size_) w = 0;
  }
  // The index is stored once, after all bytes are in place, so the parser sees either the whole
  // message or none of it.
  writeIndex_.store(w, std::memory_order_release);
  return true;
}

// Prefix, port and message go out in one write, because the parser applies the port to whatever
// follows it. The length limit of 256 matches the frame of 258 bytes.
bool CTesselMidiBuffer::WritePortMessage(int port, int length, const uint8_t* bytes) {
  if (length <= 0 || !bytes || length > 256) return false;
  uint8_t framed[258];
  framed[0] = kTesselMidiPortPrefix;
  framed[1] = static_cast<uint8_t>(std::clamp(port, 0, kPortCount - 1));
  std::memcpy(framed + 2, bytes, static_cast<size_t>(length));
  return WriteBytes(framed, length + 2);
}

// A waiting clear request counts as unread, since it takes a Parse call to carry it out even when
// the ring is empty.
bool CTesselMidiBuffer::HasUnread() const {
  return readIndex_.load(std::memory_order_relaxed) != writeIndex_.load(std::memory_order_acquire) ||
         clearRequest_.load(std::memory_order_relaxed);
}

int CTesselMidiBuffer::GetVelocityCurve() const {
  if (owner_) return owner_->GetVelocityCurve();
  return velocityCurve_;
}

void CTesselMidiBuffer::SetVelocityCurve(int curve) {
  if (owner_) {
    owner_->SetVelocityCurve(curve);
    return;
  }
  // The value indexes the velocity curve table during parsing, so anything outside the table
  // becomes curve 0.
  velocityCurve_ = curve >= 0 && curve < kTesselVelocityCurveCount ? curve : 0;
}

void CTesselMidiBuffer::SetControllerMapEntry(int slot, int controllerNumber) {
  if (slot >= 0 && slot < kTesselControllerMapSize) controllerMap_[slot] = controllerNumber;
}

int CTesselMidiBuffer::GetControllerMapEntry(int slot) const {
  return slot >= 0 && slot < kTesselControllerMapSize ? controllerMap_[slot].load() : -1;
}

// Must run on the parsing thread, which owns the read index and the parser state. Bytes written
// after the request survive.
void CTesselMidiBuffer::ApplyClear() {
  // Skip to the write index of the request when those bytes are still unread (the writer never
  // laps the reader, so distances from the read index tell).
  const int r = readIndex_.load(std::memory_order_relaxed);
  const int w = writeIndex_.load(std::memory_order_acquire);
  const int target = clearUpTo_.load(std::memory_order_relaxed);
  // With size 8, read index 6, write index 3 and target 1, 5 bytes are unread and 3 are skipped.
  // If the reader has already passed the target, say at 2, the skip comes out as 7 against 1
  // unread byte, and the index stays where it is.
  const int unread = (w - r + size_) % size_;
  const int skip = (target - r + size_) % size_;
  if (skip <= unread) readIndex_.store(target, std::memory_order_release);
  std::fill(std::begin(pendingBank_), std::end(pendingBank_), 0);
  // With no status, data bytes left over from a cut message are ignored until the next status
  // byte.
  status_ = 0;
  dataCount_ = 0;
}

// An odd count means a parse is running, and any change of the count means that parse has ended.
// Calling this from inside Parse, for instance from a listener callback, would spin forever.
void CTesselMidiBuffer::WaitForParse() const {
  // The listener was stored before this load: a parse that starts later reads the new one.
  const uint32_t running = parseCount_.load();
  if ((running & 1) == 0) return;
  while (parseCount_.load() == running) std::this_thread::yield();
}

// Reads up to the ring index end, exclusive. A negative end follows the live write index, so bytes
// that arrive during the call are parsed too.
void CTesselMidiBuffer::Parse(int end) {
  if (!data_) return;
  // The guard makes the count odd on entry and even again on every return path, which is what
  // WaitForParse depends on.
  struct Counted {
    std::atomic<uint32_t>& count;
    explicit Counted(std::atomic<uint32_t>& c) : count(c) { count.fetch_add(1); }
    ~Counted() { count.fetch_add(1, std::memory_order_release); }
  } counted(parseCount_);
  if (clearRequest_.exchange(false, std::memory_order_acquire)) {
    ApplyClear();
    end = -1;  // the read index may now lie past the given end
  }
  // The test is for equality only, so end must lie on the path from the read index to the write
  // index; otherwise the loop would run past it.
  auto atEnd = [&](int r) { return r == (end >= 0 ? end : writeIndex_.load(std::memory_order_acquire)); };
  int r = readIndex_.load(std::memory_order_relaxed);
  if (atEnd(r)) return;

  // Port and sample offset hold for this call only.
  int port = 0;
  int sampleOffset = 0;
  int messages = 0;
  // Framing bytes still to collect: the port after 0xF5, the offset bytes after 0xF4.
  int framingLeft = 0;
  bool framingIsOffset = false;
  uint32_t offsetBytes = 0;
  int offsetShift = 0;

  // The count rises on the last data byte of a channel message, so the limit stops between
  // messages. The remaining bytes wait in the ring for the next call.
  while (messages < kMaxMessagesPerParse) {
    const uint8_t b = data_[r];
    if (++r == size_) r = 0;
    // Each byte is handed back to the writer as soon as it has been copied out.
    readIndex_.store(r, std::memory_order_release);

    // Framing bytes are taken before the status test because an offset byte may be 0x80 or higher
    // and would otherwise pass for a status.
    if (framingLeft > 0) {
      --framingLeft;
      if (framingIsOffset) {
        // Lowest byte first: 0x2C, 0x01, 0, 0 gives 44 + 256 = 300 frames.
        offsetBytes |= static_cast<uint32_t>(b) << offsetShift;
        offsetShift += 8;
        if (framingLeft == 0) sampleOffset = static_cast<int32_t>(offsetBytes);
      } else {
        // Raw bytes reach the ring too: a port outside the ports there are is clamped.
        port = std::min<int>(b, kPortCount - 1);
      }
    } else if (b >= 0x80) {
      // Neither prefix reaches HandleStatus, so running status continues across them.
      if (b == kTesselMidiOffsetPrefix) {
        framingLeft = 4;
        framingIsOffset = true;
        offsetBytes = 0;
        offsetShift = 0;
      } else if (b == kTesselMidiPortPrefix) {
        framingLeft = 1;
        framingIsOffset = false;
      } else {
        HandleStatus(b, port);
      }
    } else {
      HandleData(b, sampleOffset, messages);
    }

    // Checked after each byte because a reset byte requests the clear from within HandleStatus.
    // The call ends here since r and end no longer match the moved read index.
    if (clearRequest_.exchange(false, std::memory_order_acquire)) {
      // A reset byte (or the user interface) asked for the rings to be emptied.
      ApplyClear();
      return;
    }
    if (atEnd(r)) break;
  }
}

void CTesselMidiBuffer::HandleStatus(uint8_t b, int port) {
  if (b < 0xF0) {
    // Each port adds 16 channels: status 0x93 on port 1 is channel 19.
    const int c = port * 16 + (b & 0x0F);
    // A new channel status abandons a message whose data bytes were still incomplete.
    dataCount_ = 0;
    const int mode = obeysMidiMode_ ? midiMode_.load() : 0;
    const int basic = basicChannel_;
    if (mode == 1) {
      // Mode 1 accepts the basic channel only. With basic channel 5, a note on channel 3 leaves
      // status 0, and HandleData drops its bytes. Mode 2 instead moves every channel onto the
      // basic one.
      status_ = c == basic ? (b & 0xF0) : 0;
      channel_ = basic;
    } else if (mode == 2) {
      status_ = b & 0xF0;
      channel_ = basic;
    } else {
      status_ = b & 0xF0;
      channel_ = c;
    }
    return;
  }
  switch (b) {
    case 0xF7:
    case 0xFC:
      break;
    // The clock, start, continue and stop cases leave the status and collected data alone, so they
    // may fall between the two data bytes of a note.
    case 0xF8:
      HandleClock();
      break;
    case 0xFA:
    case 0xFB:
      // Counting restarts here, so the first quarter is timed from the start message to its 24th
      // clock.
      clockCount_ = 0;
      lastQuarterTime_ = NowMicroseconds();
      break;
    case 0xFF:
      // This resets the channel values now but only requests the ring clear; Parse performs it
      // once this call returns.
      if (owner_) owner_->Reset();
      if (execution_) execution_->ReleaseAllParts();
      break;
    default:  // 0xF0..0xF3, 0xF6, 0xF9, 0xFD, 0xFE
      status_ = b;
      dataCount_ = 0;
      break;
  }
}

void CTesselMidiBuffer::HandleClock() {
  // MIDI clock sends 24 ticks per quarter note, and the tempo is measured over a whole quarter.
  if (++clockCount_ < 24) return;
  clockCount_ = 0;
  const int64_t now = NowMicroseconds();
  const int64_t elapsed = now - lastQuarterTime_;
  lastQuarterTime_ = now;
  // Two quarter notes parsed within the same microsecond (clocks that piled up while the audio
  // thread stalled) carry no tempo: skip them instead of dividing by zero.
  if (elapsed <= 0) return;
  // The division is in integers, so the tempo is a whole number rounded down: 500000 microseconds
  // give 120, 510000 give 117.
  const float bpm = static_cast<float>(60000000 / elapsed);
  // Tested after the count and time have moved on, so the measurement is still in step when
  // external tempo is allowed again.
  if (!owner_ || owner_->ignoreExternalTempo) return;
  owner_->SetTempo(bpm);
  if (execution_) execution_->SetTempo(bpm);
}

// Takes one data byte under the current status. The status stays set after a complete message, so
// further data bytes form the next message of the same kind.
void CTesselMidiBuffer::HandleData(uint8_t b, int& sampleOffset, int& messages) {
  const int c = channel_;
  switch (status_) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0: {
      dataBytes_[dataCount_++] = b;
      if (dataCount_ < 2) return;
      dataCount_ = 0;
      ++messages;
      const int d0 = dataBytes_[0];
      const int d1 = dataBytes_[1];
      if (status_ == 0x80) {
        if (execution_) execution_->NoteOff(c, d0, kTesselVelocityCurves[GetVelocityCurve()][d1]);
      } else if (status_ == 0x90) {
        if (execution_) {
          // A note-on with velocity 0 is a note-off by MIDI convention. It carries no release
          // velocity, so a fixed 127 is passed, without the curve.
          if (d1 == 0)
            execution_->NoteOff(c, d0, 127);
          else
            execution_->NoteOn(c, d0, kTesselVelocityCurves[GetVelocityCurve()][d1], sampleOffset);
        }
        // An offset serves one note-on message; a following note without its own offset prefix
        // starts at frame 0.
        sampleOffset = 0;
      } else if (status_ == 0xA0) {
        if (owner_) owner_->keyPressure[c][d0] = static_cast<float>(d1 / 127.0);
      } else if (status_ == 0xB0) {
        HandleController(d0, d1);
      } else {
        // The bytes 0 and 64 give 0, the centre. 127 and 127 give 63 x 128 + 127 = 8191, just
        // under 1 after the division, while 0 and 0 give exactly -1.
        const int bend = (d1 - 64) * 128 + d0;  // LSB d0, MSB d1: -8192..8191
        RouteController(kTesselPitchBendController, static_cast<float>(bend / 8192.0));
      }
      return;
    }
    case 0xC0: {
      ++messages;
      if (!owner_ || owner_->ignoreProgramChanges) return;
      // The bank was collected earlier by controllers 0 and 32 and takes effect only here. It
      // stays pending, so later program changes on the channel use it again.
      const int bank = pendingBank_[c];
      owner_->bank[c] = static_cast<int16_t>(bank);
      owner_->program[c] = static_cast<int8_t>(b);
      if (execution_) execution_->SelectPartProgram(c, bank, b);
      // The pointer is loaded once, so the null test and the call see the same listener even if it
      // is replaced meanwhile.
      if (CTesselEngineListener* l = listener_.load()) l->OnPartProgram(c, bank, b);
      return;
    }
    case 0xD0:
      ++messages;
      RouteController(kTesselChannelPressureController, static_cast<float>(b / 128.0));
      return;
    case 0xF0:
      // Bytes beyond the buffer's capacity are dropped.
      if (dataCount_ < kMaxSysExBytes) dataBytes_[dataCount_++] = b;
      return;
    default:
      return;  // no status, a filtered channel or a system message without data
  }
}

// Handles the fixed meanings first, then the assignable ones. A number such as 7 can set the
// volume and also drive a slot that is mapped to it.
void CTesselMidiBuffer::HandleController(int n, int v) {
  const int c = channel_;
  const float value = static_cast<float>(v / 127.0);
  switch (n) {
    case 0:
      // Controller 0 supplies the upper seven bits and controller 32 the lower seven, in either
      // order. Values 1 and 5 make bank 133.
      if (owner_ && !owner_->ignoreProgramChanges)
        pendingBank_[c] = static_cast<uint16_t>((v << 7) | (pendingBank_[c] & 0x7F));
      break;
    case 32:
      if (owner_ && !owner_->ignoreProgramChanges)
        pendingBank_[c] = static_cast<uint16_t>((pendingBank_[c] & 0x3F80) | v);
      break;
    case 7:
      if (owner_) owner_->volume[c] = value;
      if (execution_) execution_->SetPartVolume(c, value);
      if (CTesselEngineListener* l = listener_.load()) l->OnPartVolume(c, value);
      break;
    case 10: {
      const float unit = TsCc7ToUnit(v);
      if (owner_) owner_->pan[c] = unit;
      if (execution_) execution_->SetPartPan(c, unit);
      if (CTesselEngineListener* l = listener_.load()) l->OnPartPan(c, unit);
      break;
    }
    case 11:
      if (owner_) owner_->expression[c] = value;
      if (execution_) execution_->SetPartExpression(c, value);
      break;
    case 120:
      if (execution_) execution_->KillPart(c);
      break;
    case 121:
      // The stored values are reset before the listener loop below, which reports them from there.
      if (owner_) owner_->ResetChannel(c);
      if (execution_) execution_->ResetPartControllers(c, false);
      if (CTesselEngineListener* l = listener_.load(); l && owner_)
        for (int i = 0; i < kTesselRealTimeControllerCount; ++i) l->OnPartController(c, i, owner_->controller[c][i]);
      break;
    case 123:
      if (execution_) execution_->ReleasePart(c);
      break;
    default:
      break;
  }

  RouteController(n, value);

  if (!owner_) return;
  for (int i = 0; i < kTesselFootswitchCount; ++i) {
    if (controllerMap_[4 + i] != n) continue;
    // Half travel decides: 63 is up, 64 is down.
    const float down = v >= 64 ? 1.0f : 0.0f;
    owner_->footswitch[c][i] = down;
    // A press flips the toggle, a release keeps it.
    const float toggle = owner_->footswitchToggle[c][i] != down ? 1.0f : 0.0f;
    // Over two presses the toggle runs 1, 1, 0, 0 for press, release, press, release.
    owner_->footswitchToggle[c][i] = toggle;
    // Ports can address more channels than the engine has parts, so the channel is checked first.
    if (execution_ && c < execution_->GetPartCount())
      execution_->SetPartFootswitch(c, i, down, toggle);
  }
}

// The tests are independent, so one number may drive several slots. Pitch bend and channel
// pressure arrive under numbers of their own, which lets any slot be assigned to them. A bend
// value spans -1 to just under 1, the others start at 0.
void CTesselMidiBuffer::RouteController(int n, float value) {
  const int c = channel_;
  if (controllerMap_[0] == n) {
    if (owner_) owner_->pitchWheel[c] = value;
    if (execution_) execution_->SetPartPitchWheel(c, value);
  }
  if (controllerMap_[1] == n) {
    if (owner_) owner_->modWheel[c] = value;
    if (execution_) execution_->SetPartModWheel(c, value);
  }
  if (controllerMap_[2] == n) {
    if (owner_) owner_->pressure[c] = value;
    if (execution_) execution_->SetPartPressure(c, value);
  }
  if (controllerMap_[3] == n) {
    if (owner_) owner_->pedal[c] = value;
    if (execution_) execution_->SetPartPedal(c, value);
  }
  for (int i = 0; i < kTesselRealTimeControllerCount; ++i) {
    if (controllerMap_[7 + i] != n) continue;
    if (owner_) owner_->controller[c][i] = value;
    if (execution_) execution_->SetPartController(i, c, value);
    if (CTesselEngineListener* l = listener_.load()) l->OnPartController(c, i, value);
  }
}

// ---- MIDI input -------------------------------------------------------------------------------

CTesselMidi::CTesselMidi() : ring1_(0x8000), ring2_(0x10000) {
  ring1_.SetOwner(this);
  ring2_.SetOwner(this);
  // Only the second ring is told to follow the MIDI mode and basic channel.
  ring2_.SetObeysMidiMode(true);
  ResetChannels();  // the rings start empty
  tempo = 120.0f;
  volumeSensitivity = 1.0f;
}

CTesselMidi::~CTesselMidi() = default;

void CTesselMidi::SetExecution(CTesselExecution* execution) {
  execution_ = execution;
  ring1_.SetExecution(execution);
  ring2_.SetExecution(execution);
}

// The new listener is stored before the waits, so a parse that begins afterwards picks it up. On
// return neither ring is still calling the old one. Must not be called from a listener callback
// during a parse.
void CTesselMidi::SetListener(CTesselEngineListener* listener) {
  listener_.store(listener);
  ring2_.SetListener(listener);
  // Either ring's clock reports the tempo through this object's listener.
  ring1_.WaitForParse();
  ring2_.WaitForParse();
}

void CTesselMidi::SetTempo(float bpm) {
  // The listener receives the clamped value, not the requested one.
  const float clamped = std::clamp(bpm, 20.0f, 240.0f);
  tempo = clamped;
  if (CTesselEngineListener* l = listener_.load()) l->OnTempo(clamped);
}

void CTesselMidi::SetVolumeSensitivity(float sensitivity) {
  volumeSensitivity = std::clamp(sensitivity, 0.0f, 1.0f);
}

// Curve 1 lifts the middle, 0.5 becoming 0.75; curve 2 reads a table; any other number returns the
// value unchanged.
float TesselVolumeCurve(int curve, float v) {
  if (v == 0.0f) return 0.0f;
  float r = v;
  if (curve == 1) {
    r = 1.0f - (1.0f - v) * (1.0f - v);
  } else if (curve == 2) {
    // Linear interpolation at position v x 128, held at the last entry.
    const double position = std::clamp(v, 0.0f, 1.0f) * 128.0;
    // At 0.5 the position is 64 and entry 64 is used as it is. At 1 the position is 128, both
    // indexes become 127, and their zero difference cancels the leftover fraction.
    const int i = std::min(static_cast<int>(position), 127);  // truncation intended
    const int j = std::min(i + 1, 127);
    const float a = static_cast<float>(tessel_table_data::kControllerLogBytes[i]) / 127.0f;
    const float b = static_cast<float>(tessel_table_data::kControllerLogBytes[j]) / 127.0f;
    r = static_cast<float>(a + (b - a) * (position - i));
  }
  return r;
}

float CTesselMidi::ApplyVolumeCurve(float v) const {
  // Zero is handled before the sensitivity, which would otherwise lift it to 1 - s and make
  // silence audible.
  if (v == 0.0f) return 0.0f;
  const float r = TesselVolumeCurve(volumeCurve, v);
  const float s = volumeSensitivity;
  // Lower sensitivity pulls the result towards 1: with r and s both 0.5 it is 0.75, and with s at
  // 0 every non-zero volume gives 1.
  return r * s + (1.0f - s);
}

// The channel values change at once, while the queued bytes are dropped by each ring's next Parse.
void CTesselMidi::Reset() {
  ring1_.RequestClear();
  ring2_.RequestClear();
  ResetChannels();
}

void CTesselMidi::ResetChannels() {
  for (int c = 0; c < kTesselMidiChannelCount; ++c) {
    bank[c] = 0;
    program[c] = 0;
    noPreset[c] = false;
    channelMode[c] = -1;
    ResetChannel(c);
  }
}

// Leaves bank, program and channel mode alone, so a reset-controllers message keeps the part's
// preset selection.
void CTesselMidi::ResetChannel(int c) {
  if (c < 0 || c >= kTesselMidiChannelCount) return;
  for (auto& k : keyPressure[c]) k = 0.0f;
  pan[c] = 0.5f;
  volume[c] = 1.0f;
  expression[c] = 1.0f;
  filterOverride[c] = 255;
  for (auto& k : controller[c]) k = 0.0f;
  pressure[c] = 0.0f;
  pitchWheel[c] = 0.0f;
  modWheel[c] = 0.0f;
  pedal[c] = 0.0f;
  for (int i = 0; i < kTesselFootswitchCount; ++i) {
    footswitch[c][i] = 0.0f;
    footswitchToggle[c][i] = 0.0f;
  }
}

namespace {

// A 0..1 value as a 0..127 byte, rounded half away from zero.
uint8_t UnitToByte(float v) {
  const double x = std::round(static_cast<double>(std::clamp(v, 0.0f, 1.0f)) * 127.0);
  return static_cast<uint8_t>(x);
}

}  // namespace

void CTesselMidi::LoadFromMultiSetup(const CTesselMultiSetup* multisetup) {
  if (multisetup == nullptr) return;
  // Clears what the multisetup does not supply, such as expression, pedal and footswitches, and
  // keeps MIDI queued earlier from overwriting the loaded values.
  Reset();
  for (int c = 0; c < kTesselMidiChannelCount; ++c) {
    const TesselMultiChannel& ch = multisetup->channels[c];
    if (ch.program == -1) {
      noPreset[c] = true;
    } else {
      // The program number packs both parts: 300 is bank 2, program 44.
      const int n = static_cast<uint16_t>(ch.program);
      bank[c] = static_cast<int16_t>((n >> 7) & 0x3FFF);
      program[c] = static_cast<int8_t>(n & 0x7F);
      noPreset[c] = false;
    }
    volume[c] = static_cast<float>(ch.volume) / 127.0f;
    // The pan byte is signed, -64 to 63. Each side has its own divisor so that both ends are
    // reached exactly: -64 gives 0, 0 gives 0.5 and 63 gives 1.
    const int panByte = static_cast<int8_t>(ch.pan);
    pan[c] = panByte < 0 ? 0.5f + 0.5f * static_cast<float>(panByte) / 64.0f
                         : 0.5f + 0.5f * static_cast<float>(panByte) / 63.0f;
    for (int i = 0; i < kTesselRealTimeControllerCount; ++i)
      controller[c][i] = static_cast<float>(ch.controllers[i]) / 127.0f;
    filterOverride[c] = ch.filter;
    channelMode[c] = multisetup->channelModes[c];
  }
  // Going through the setter limits the stored tempo and informs the listener.
  SetTempo(multisetup->tempo);
}

void CTesselMidi::StoreToMultiSetup(CTesselMultiSetup* multisetup) const {
  if (multisetup == nullptr) return;
  for (int c = 0; c < kTesselMidiChannelCount; ++c) {
    TesselMultiChannel& ch = multisetup->channels[c];
    ch.program = noPreset[c] ? int16_t{-1}
                             : static_cast<int16_t>(static_cast<uint8_t>(program[c]) + bank[c] * 128);
    ch.volume = UnitToByte(volume[c]);
    const double e = static_cast<double>(pan[c]) - 0.5;
    // Inverts the two-sided scale used when loading, rounding half away from zero. Pan 0.25 gives
    // -32.5, cut to -32, which loads as 0.25 again.
    const double panByte = e < 0.0 ? std::trunc(e * 128.0 - 0.5) : std::trunc(e * 126.0 + 0.5);
    ch.pan = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(panByte, -64.0, 63.0)));
    for (int i = 0; i < kTesselRealTimeControllerCount; ++i) ch.controllers[i] = UnitToByte(controller[c][i]);
    ch.filter = filterOverride[c];
    multisetup->channelModes[c] = static_cast<int16_t>(std::clamp<int>(channelMode[c], -1, 1));
  }
  const float t = tempo;
  // The comparisons are ordered so that a tempo that is not a number fails the first one and is
  // stored as 20.
  multisetup->tempo = t >= 20.0f ? (t <= 240.0f ? t : 240.0f) : 20.0f;
}

void CTesselMidi::SetVelocityCurve(int curve) {
  velocityCurve_ = curve >= 0 && curve < kTesselVelocityCurveCount ? curve : 0;
}

void CTesselMidi::SetMidiMode(int mode) {
  const int before = ring2_.GetMidiMode();
  ring2_.SetMidiMode(mode);
  // The ring is asked again because it decides which mode it keeps. On a real change all notes are
  // released, since their note-offs may now be filtered or land on another channel.
  if (ring2_.GetMidiMode() != before && execution_) execution_->ReleaseAllParts();
}

void CTesselMidi::SetBasicChannel(int channel) {
  const int before = ring2_.GetBasicChannel();
  ring2_.SetBasicChannel(channel);
  // In mode 0 the basic channel has no influence on routing, so sounding notes can go on.
  if (channel != before && ring2_.GetMidiMode() != 0 && execution_) execution_->ReleaseAllParts();
}

// Both rings must hold the same map, as the getters below read the second ring's only.
void CTesselMidi::SetControllerAssignment(int slot, int controllerNumber) {
  ring1_.SetControllerMapEntry(slot, controllerNumber);
  ring2_.SetControllerMapEntry(slot, controllerNumber);
}

int CTesselMidi::GetControllerAssignment(int i) const {
  return i >= 0 && i < kTesselRealTimeControllerCount ? ring2_.GetControllerMapEntry(7 + i) : -1;
}

int CTesselMidi::GetFootswitchAssignment(int i) const {
  return i >= 0 && i < kTesselFootswitchCount ? ring2_.GetControllerMapEntry(4 + i) : -1;
}

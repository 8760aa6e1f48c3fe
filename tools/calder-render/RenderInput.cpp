/*
 * Turns a text script or a Standard MIDI File into channel events timed in sample frames, then
 * plays such a list through an engine buffer by buffer and measures the output. Both parsers fill
 * the same kind of list, in ascending frame order with ties in source order, and the render loop
 * relies on that order because it walks the list once. Script frames are taken as written, while
 * MIDI ticks first pass through a tempo map or a fixed SMPTE tick length. Reading and parsing
 * report failure by returning false with a text in error.
 */
#include "tools/calder-render/RenderInput.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <map>

#include "engine/TesselEngine.h"
#include "engine/TesselEngineBlock.h"
#include "engine/TesselExecution.h"

namespace calder::render {

// An empty file succeeds with empty bytes. When a read fails midway, bytes keeps what arrived
// before the failure, so use it only after true.
bool ReadInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  bytes.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  uint8_t buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart. The errno text
  // is taken before fclose, which may change errno.
  const bool failed = std::ferror(file) != 0;
  if (failed) error = std::strerror(errno);  // a folder: "Is a directory"
  std::fclose(file);
  return !failed;
}

namespace {

// Program change (C0) and channel pressure (D0) carry one data byte, the other channel messages
// two. Callers rule out system bytes themselves: F0 and up would get 2 here.
int DataBytesOf(uint8_t status) {
  const uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Stable, so events on the same frame keep their given order: a note off written before a note on
// of the same key still comes first.
void SortByFrame(std::vector<RenderEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const RenderEvent& a, const RenderEvent& b) { return a.frame < b.frame; });
}

}  // namespace

// On failure events holds the lines parsed so far, still unsorted. Empty text is a valid script
// with no events.
bool ParseScript(std::string_view text, std::vector<RenderEvent>& events, std::string& error) {
  events.clear();
  int lineNumber = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Lines end with LF, CR LF or a lone CR.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    // Steps over CR LF as one line end, so line numbers in messages stay right: a CR at 5 with an
    // LF at 6 gives 7, a lone LF at 5 gives 6. At the end of the text start becomes size + 1,
    // which ends the loop.
    start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    ++lineNumber;
    if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
      const std::size_t wordStart = at;
      while (at < line.size() && !std::isspace(static_cast<unsigned char>(line[at]))) ++at;
      if (at > wordStart) words.push_back(line.substr(wordStart, at - wordStart));
    }
    // Blank and comment lines are left only after they were counted, so error messages match the
    // line an editor shows.
    if (words.empty()) continue;
    const auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      return false;
    };
    char* stop = nullptr;
    errno = 0;
    const long long frame = std::strtoll(words[0].c_str(), &stop, 10);
    if (*stop != 0 || frame < 0) return fail("the frame offset must be a number of frames >= 0");
    // strtoll returns its largest value on overflow and sets errno, which is why errno is cleared
    // before the call. Overflow below zero was already refused as negative.
    if (errno == ERANGE || frame > kLatestFrame)
      return fail("the frame offset " + words[0] + " is too large (at most " + std::to_string(kLatestFrame) + ")");
    if (words.size() < 2 || words.size() > 4) return fail("expected 1 to 3 MIDI bytes in hex");
    RenderEvent event;
    event.frame = frame;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const unsigned long value = std::strtoul(words[i].c_str(), &stop, 16);
      // The length test refuses longer spellings such as 090 or 0x9 even where the value would fit
      // in a byte.
      if (*stop != 0 || words[i].size() > 2 || value > 0xFF)
        return fail("'" + words[i] + "' is not a byte in hex");
      event.bytes[i - 1] = static_cast<uint8_t>(value);
    }
    event.length = static_cast<uint8_t>(words.size() - 1);
    if (event.bytes[0] < 0x80 || event.bytes[0] >= 0xF0)
      return fail("the first byte must be a channel status byte (80..EF)");
    // For example 90 45 64 has length 3 = 1 + 2, and C0 05 has length 2 = 1 + 1.
    if (event.length != 1 + DataBytesOf(event.bytes[0]))
      return fail("status " + words[1] + " takes " + std::to_string(DataBytesOf(event.bytes[0])) +
                  " data bytes");
    for (int i = 1; i < event.length; ++i)
      if (event.bytes[i] >= 0x80) return fail("data bytes must be below 80");
    events.push_back(event);
  }
  SortByFrame(events);
  return true;
}

// ---- Standard MIDI File ---------------------------------------------------------------------------

namespace {

// Bounds-checked cursor over borrowed bytes, which must outlive it. A read past the end yields 0
// and clears ok_ for good, so a caller can read several fields and check Ok() once.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Ok() const { return ok_; }
  bool AtEnd() const { return at_ >= size_; }
  std::size_t Position() const { return at_; }
  uint8_t Byte() {
    if (at_ >= size_) {
      ok_ = false;
      return 0;
    }
    return data_[at_++];
  }
  uint8_t Peek() const { return at_ < size_ ? data_[at_] : 0; }
  uint32_t Big(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | Byte();
    return v;
  }
  // Seven bits a byte, high bit set on all but the last: 81 48 gives 1 * 128 + 72 = 200.
  uint32_t VariableLength() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = Byte();
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    ok_ = false;  // longer than four bytes
    return 0;
  }
  void Skip(uint32_t n) {
    // Compares with the bytes left rather than adding n to at_, which could wrap. at_ never passes
    // size_, so the subtraction can't wrap either.
    if (n > size_ - at_) {
      ok_ = false;
      at_ = size_;
    } else {
      at_ += n;
    }
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Keeps the tick beside the event until every track is read: a later track may still hold tempo
// changes that decide its frame.
struct TickEvent {
  uint64_t tick;
  RenderEvent event;
};

}  // namespace

// Events are written only after all checks have passed, so a false return leaves the list empty
// and endFrame, if given, at 0.
bool ParseStandardMidiFile(const std::vector<uint8_t>& file, int sampleRate,
                           std::vector<RenderEvent>& events, std::string& error, int64_t* endFrame) {
  events.clear();
  if (endFrame) *endFrame = 0;
  if (sampleRate <= 0) {
    error = "the sample rate must be positive";
    return false;
  }
  Reader header(file.data(), file.size());
  const uint32_t headerTag = header.Big(4);
  const uint32_t headerLength = header.Big(4);
  if (!header.Ok() || headerTag != 0x4D546864 /* MThd */ || headerLength < 6) {
    error = "not a Standard MIDI File (no MThd header)";
    return false;
  }
  const uint32_t format = header.Big(2);
  const uint32_t trackCount = header.Big(2);
  const uint32_t division = header.Big(2);
  if (!header.Ok() || format > 1) {
    error = format > 1 ? "MIDI file format 2 is not supported" : "truncated MIDI file header";
    return false;
  }
  // A second cursor skips the 8 bytes of tag and length plus the whole stated header, so headers
  // longer than 6 bytes work too.
  Reader chunks(file.data(), file.size());
  chunks.Skip(8);
  chunks.Skip(headerLength);

  // Seconds per tick come from the tempo map for ticks per quarter; SMPTE time is fixed.
  double smpteSecondsPerTick = 0.0;
  if (division & 0x8000) {
    // The high byte is the negative frame rate: division E728 gives 25 frames a second and 40
    // ticks a frame, so 1 / (25 * 40) = 1 ms a tick.
    const int fps = -static_cast<int8_t>(division >> 8);
    const int ticksPerFrame = static_cast<int>(division & 0xFF);
    if (fps <= 0 || ticksPerFrame == 0) {
      error = "bad SMPTE division";
      return false;
    }
    smpteSecondsPerTick = 1.0 / ((fps == 29 ? 29.97 : fps) * ticksPerFrame);
  } else if (division == 0) {
    error = "division of 0 ticks per quarter note";
    return false;
  }

  std::vector<TickEvent> channelEvents;
  uint32_t tracksFound = 0;
  std::map<uint64_t, uint32_t> tempoMap;  // tick -> microseconds per quarter (last one wins)
  uint64_t endTick = 0;                    // the latest track end (its end-of-track event, or its last event)
  for (uint32_t track = 0; track < trackCount && !chunks.AtEnd(); ++track) {
    const uint32_t tag = chunks.Big(4);
    const uint32_t length = chunks.Big(4);
    // Proves the chunk lies inside the file before a track reader is set on its bytes.
    if (!chunks.Ok() || length > file.size() - chunks.Position()) {
      error = "truncated track " + std::to_string(track);
      return false;
    }
    const std::size_t trackStart = chunks.Position();
    chunks.Skip(length);
    if (tag != 0x4D54726B /* MTrk */) continue;  // unknown chunks are skipped
    ++tracksFound;
    // Bounded to this track, so a damaged event can't read on into the next chunk.
    Reader r(file.data() + trackStart, length);
    uint64_t tick = 0;
    uint8_t running = 0;
    while (!r.AtEnd()) {
      tick += r.VariableLength();
      // Only peeks: under running status this byte is already the first data byte and must stay
      // for the event. After 90 45 64, a delta and 45 00 make another 90 event.
      uint8_t status = r.Peek();
      if (status & 0x80) {
        r.Byte();
      } else if (running) {
        status = running;
      } else {
        error = "data byte without status in track " + std::to_string(track);
        return false;
      }
      if (status == 0xFF) {
        const uint8_t type = r.Byte();
        const uint32_t size = r.VariableLength();
        if (type == 0x51 && size == 3) {
          const uint32_t tempo = r.Big(3);
          // A tempo of 0 is ignored and the earlier one stays in force, otherwise all later ticks
          // would fall on one moment.
          if (tempo > 0) tempoMap[tick] = tempo;
        } else {
          r.Skip(size);
        }
        if (type == 0x2F) break;  // end of track
        running = 0;
      } else if (status == 0xF0 || status == 0xF7) {
        r.Skip(r.VariableLength());
        running = 0;
      } else if (status >= 0xF0) {
        error = "unexpected system byte in track " + std::to_string(track);
        return false;
      } else {
        running = status;
        TickEvent e{tick, {}};
        e.event.bytes[0] = status;
        e.event.length = static_cast<uint8_t>(1 + DataBytesOf(status));
        // The mask keeps data bytes below 80, where ParseScript refuses such a byte instead.
        for (int i = 1; i < e.event.length; ++i) e.event.bytes[i] = r.Byte() & 0x7F;
        channelEvents.push_back(e);
      }
      if (!r.Ok()) {
        error = "truncated event in track " + std::to_string(track);
        return false;
      }
    }
    endTick = std::max(endTick, tick);
  }

  if (tracksFound == 0) {
    error = "the MIDI file has no track (it is only a header)";
    return false;
  }
  if (tracksFound < trackCount) {
    error = "the MIDI file is cut short: its header lists " + std::to_string(trackCount) + " tracks, it holds " +
            std::to_string(tracksFound);
    return false;
  }
  // Merges the tracks by time; events on the same tick stay in track order, then in their order
  // within the track.
  std::stable_sort(channelEvents.begin(), channelEvents.end(),
                   [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });
  // Walk the tempo map alongside the events (their ticks ascend, the end's tick is the last).
  auto tempo = tempoMap.begin();
  uint64_t segmentTick = 0;
  double segmentSeconds = 0.0;
  // Until the first tempo event a quarter lasts 500000 microseconds, the MIDI default. With
  // division 480, tick 480 is at 0.5 s, frame 24000 at 48 kHz.
  double secondsPerTick = smpteSecondsPerTick > 0 ? smpteSecondsPerTick : 500000e-6 / division;
  // Moves the tempo position forward and never back, so it must be called with ascending ticks.
  const auto frameOf = [&](uint64_t tick) {
    if (smpteSecondsPerTick == 0) {
      while (tempo != tempoMap.end() && tempo->first <= tick) {
        // Closes the old segment at its own tempo before switching. With division 480 and 250000
        // microseconds from tick 480, tick 960 falls at 0.5 + 0.25 = 0.75 s.
        segmentSeconds += static_cast<double>(tempo->first - segmentTick) * secondsPerTick;
        segmentTick = tempo->first;
        secondsPerTick = tempo->second * 1e-6 / division;
        ++tempo;
      }
    }
    const double seconds = segmentSeconds + static_cast<double>(tick - segmentTick) * secondsPerTick;
    // Delta times can add up to more frames than an int64 holds: such times are held at the
    // latest frame, which the render refuses by its length limit.
    const double frame = std::floor(seconds * sampleRate + 0.5);
    // The comparison is made in double, before the cast, because converting a value out of int64
    // range is undefined.
    return frame < static_cast<double>(kLatestFrame) ? static_cast<int64_t>(frame) : kLatestFrame;
  };
  for (const TickEvent& e : channelEvents) {
    RenderEvent event = e.event;
    event.frame = frameOf(e.tick);
    events.push_back(event);
  }
  // Comes after the events because endTick is at or beyond each event's tick, which keeps the
  // calls ascending.
  if (endFrame) *endFrame = frameOf(endTick);
  return true;
}

// ---- render loop ------------------------------------------------------------------------------------

RenderStats RenderThroughEngine(
    CTesselEngine& engine, const std::vector<RenderEvent>& events, int64_t totalFrames,
    int bufferFrames,
    const std::function<void(const float* interleaved, int frames, int channels)>& sink) {
  RenderStats stats;
  CTesselExecution* execution = engine.GetExecution();
  // Without an execution or with no buffer size the statistics come back as they were constructed,
  // and the sink is not called.
  if (!execution || bufferFrames <= 0) return stats;
  std::vector<int> buses;
  for (int bus = 0; bus < execution->GetBusCount(); ++bus)
    if (execution->IsOutputBusUsed(bus)) buses.push_back(bus);
  stats.channels = static_cast<int>(buses.size()) * 2;

  CTesselHostBlockSplitter splitter(engine, bufferFrames);
  // Buffers exist for unused buses too, so bus n is at 2n and 2n + 1.
  const int outputCount = execution->GetBusCount() * 2;
  std::vector<std::vector<float>> channels(static_cast<size_t>(outputCount),
                                           std::vector<float>(static_cast<size_t>(bufferFrames)));
  std::vector<float*> outputs;
  for (auto& c : channels) outputs.push_back(c.data());
  std::vector<float> interleaved(static_cast<size_t>(bufferFrames) *
                                 static_cast<size_t>(std::max(stats.channels, 1)));
  std::vector<TesselHostMidiEvent> hostEvents;
  double sumSquares = 0.0;
  std::size_t next = 0;
  for (int64_t position = 0; position < totalFrames; position += bufferFrames) {
    // The last buffer may be shorter: 1000 frames in buffers of 256 give three full ones and one
    // of 232.
    const int frames = static_cast<int>(std::min<int64_t>(bufferFrames, totalFrames - position));
    hostEvents.clear();
    // next carries over between buffers, so an event is passed on once; events at or after
    // totalFrames are not sent.
    for (; next < events.size() && events[next].frame < position + frames; ++next) {
      TesselHostMidiEvent e;
      // Frames are relative to the buffer: with 256 frames a buffer, event 300 goes to frame 44 of
      // the second. An event already overdue is held at frame 0.
      e.frame = static_cast<int32_t>(std::max<int64_t>(events[next].frame - position, 0));
      std::copy(std::begin(events[next].bytes), std::end(events[next].bytes), e.bytes);
      e.length = events[next].length;
      hostEvents.push_back(e);
    }
    stats.engineBlocks += splitter.Render(hostEvents.data(), static_cast<int>(hostEvents.size()),
                                          frames, outputs.data(), outputCount, true);
    ++stats.hostBuffers;
    for (int i = 0; i < frames; ++i) {
      for (std::size_t b = 0; b < buses.size(); ++b) {
        for (int ch = 0; ch < 2; ++ch) {
          const float v = channels[static_cast<size_t>(buses[b] * 2 + ch)][static_cast<size_t>(i)];
          // Packs used buses side by side: with buses 0 and 2 in use, bus 2's left channel is read
          // from channel 4 and written to slot 2 of each frame.
          interleaved[static_cast<size_t>(i) * static_cast<size_t>(stats.channels) + b * 2 +
                      static_cast<size_t>(ch)] = v;
          stats.peak = std::max(stats.peak, static_cast<double>(std::fabs(v)));
          sumSquares += static_cast<double>(v) * v;
        }
      }
    }
    if (sink && stats.channels > 0) sink(interleaved.data(), frames, stats.channels);
    stats.frames += frames;
  }
  stats.droppedEvents = splitter.DroppedEvents();
  const double samples = static_cast<double>(stats.frames) * stats.channels;
  // The mean runs over all used channels together; with no frames or no used bus it is 0 rather
  // than 0 / 0.
  stats.rms = samples > 0 ? std::sqrt(sumSquares / samples) : 0.0;
  return stats;
}

}  // namespace calder::render

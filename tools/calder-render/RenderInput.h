#pragma once
// calder-render's inputs and its render loop: MIDI scripts, Standard MIDI Files, and the offline
// host that drives an engine through the plug-in style block splitter.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CTesselEngine;

namespace calder::render {

// One MIDI event at a frame counted from the start of the render.
struct RenderEvent {
  int64_t frame = 0;
  uint8_t bytes[3] = {0, 0, 0};
  uint8_t length = 0;
};

// The latest frame an event can have (2^53, about 6,000 years at 48 kHz): later script offsets
// are refused, later MIDI file events are held here. The render's own length limit is far lower.
inline constexpr int64_t kLatestFrame = int64_t{1} << 53;

// The whole of an input file (a script or a MIDI file; a pipe reads to its end). False with the
// reason (a missing file, a folder, a read error) in error.
bool ReadInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// A script: one event a line, the frame offset in decimal and then 1 to 3 MIDI bytes in hex
// ("0 90 45 64"); '#' starts a comment; lines end with LF, CR LF or CR. Only channel messages (status 0x80..0xEF) are events.
// The events come out sorted by frame (stable). False with a message naming the line on error.
bool ParseScript(std::string_view text, std::vector<RenderEvent>& events, std::string& error);

// A Standard MIDI File (format 0 or 1, ticks per quarter note or SMPTE time) with its tempo map;
// the channel messages of every track, merged and converted to frames at sampleRate. endFrame,
// when given, receives the file's length: the frame of its latest end of track (a track without
// one ends at its last event). A file without tracks, or with fewer than its header lists, is
// refused.
bool ParseStandardMidiFile(const std::vector<uint8_t>& file, int sampleRate,
                           std::vector<RenderEvent>& events, std::string& error,
                           int64_t* endFrame = nullptr);

struct RenderStats {
  int64_t frames = 0;
  int channels = 0;
  int64_t hostBuffers = 0;
  int64_t engineBlocks = 0;
  int64_t droppedEvents = 0;
  double peak = 0.0;  // largest absolute sample
  double rms = 0.0;   // over every channel and frame
};

// Renders totalFrames offline in host buffers of bufferFrames, each split into engine blocks, with
// the events written into the engine's outside ring as a plug-in host does. The output buses in use
// when the render starts (two channels each) go to sink, interleaved, one host buffer at a time.
RenderStats RenderThroughEngine(
    CTesselEngine& engine, const std::vector<RenderEvent>& events, int64_t totalFrames,
    int bufferFrames,
    const std::function<void(const float* interleaved, int frames, int channels)>& sink);

}  // namespace calder::render

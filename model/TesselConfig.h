#pragma once
// Structural constants of the instrument, in one place. Every fixed count or limit that more than
// one file relies on is named here.

#include <cstdint>

inline constexpr int kTesselPartCount = 16;          // parts of every engine build
inline constexpr int kTesselOutputBusCount = kTesselPartCount + 3;  // parts send to 0..15, master effects to 0..18
inline constexpr int kTesselMidiChannelCount = 64;   // port x 16 + channel
inline constexpr int kTesselMaxVoices = 256;         // real-time voices made when the engine starts
inline constexpr int kTesselVoiceGroup = 8;          // voices a part render takes to their filters at once
inline constexpr int kTesselMaxContributions = 36;   // contributions one modulation destination combines
inline constexpr int kTesselMaxMidiMessagesPerBlock = 512;  // per ring and block; the rest waits
inline constexpr double kTesselMaxBlockSeconds = 0.01;       // every engine block lasts at most 10 ms
inline constexpr int kTesselNameChars = 32;           // fixed-size UTF-16 names in the model and files
inline constexpr int kTesselPlatformBlockSize = 0x10000;    // the platform block, and one streamed buffer
inline constexpr int kTesselSampleLeadInFrames = 4;   // frames before frame 0 of every channel block

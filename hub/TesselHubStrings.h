#pragma once
// The instrument hub's string table and message texts (embedded resources of the hub library).
// User-interface thread.

#include <cstdint>
#include <string>

#include "platform/window/WinTypes.h"

// Message texts ("RTF" resources).
enum TesselHubMessage : uint32_t {
  kMessageUndoFailed = 109,
  kMessageCommandPartial = 110,
  kMessageCommandFailed = 111,
  kMessageSampleRateChanged = 146,
  kMessageOpenFailed = 188,
  kMessageAudioFailed = 291,
  kMessageOutOfMemory = 292,
  kMessageStreamingFailed = 293,
  kMessageMissingSampleLinks = 343,
};

// Strings.
enum TesselHubStringId : uint32_t {
  kStringUntitled = 336,
  kStringNone = 413,
  kStringNewPreset = 16600,
  kStringNewMultiSetup = 16602,
};

// The hub's resource module; the message box entry uses it unless the program installed its own.
HINSTANCE TesselHubModule();
// String `id` of the hub's string table (empty when missing).
std::u16string TesselHubString(uint32_t id);

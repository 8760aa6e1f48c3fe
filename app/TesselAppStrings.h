#pragma once
// The application's string table and message texts (embedded resources of the app library).
// User-interface thread.

#include <cstdint>
#include <string>

#include "platform/window/WinTypes.h"

enum TesselAppStringId : uint32_t {
  kMessageScreenTooSmall = 134,  // RTF, %s the application title
  kMessageFewColours = 147,      // RTF, %s the application title
  kStringAboutFormat = 149,      // "&About %s..."
  kMessageFileMissing = 162,     // RTF, %s the path
  kStringMidiIndicator = 53254,  // " MIDI "
  kMessageStreamReadFailed = 911,  // RTF, %s the pool file, %s why
  kStringAudioLost = 910,          // the status bar's idle text while the audio device is lost
  kAppStringUntitled = 61443,
  kStringNoEmptyDocument = 61700,
  kStringCompany = 57348,
};

// The application's resource module (strings, menus, message texts).
HINSTANCE TesselAppModule();
// String `id` of the application's string table (empty when missing).
std::u16string TesselAppString(uint32_t id);
// Message `id` (an RTF text or a string) with its placeholders filled; empty when missing.
std::u16string TesselAppMessage(uint32_t id, std::initializer_list<std::u16string> arguments = {});

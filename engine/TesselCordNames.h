#pragma once
// The display names of the cord sources and destinations the editor shows, by id: voice cords
// and preset (channel) cords. An id without a name gives an empty string; id 0 is "Off".
//
// Any thread: the tables are constant.

class TesselCordNames {
 public:
  static const char16_t* VoiceSource(int id);
  static const char16_t* VoiceDestination(int id);
  static const char16_t* PresetSource(int id);
  static const char16_t* PresetDestination(int id);
};

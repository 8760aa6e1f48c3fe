#pragma once
// What the editor pages keep in the bridges they show, so that returning to the instrument or to a
// preset shows the same tabs: the multisetup page's state in the instrument bridge, the preset
// page's in each memory preset bridge. User-interface thread.

#include <cstdint>

struct MultisetupViewState {
  int32_t channelTab = 0;
  int32_t effectsTab = 1;
  uint8_t categoryFilter[64] = {};  // one category switch per MIDI channel 0..63
};

struct PresetViewState {
  int32_t cordPage = 0;
  int32_t effectsTab = 0;
};

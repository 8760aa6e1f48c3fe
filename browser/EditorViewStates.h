#pragma once
// What the bridges keep for the editor pages between two visits of the same object: the mixer
// page's tabs and category filter switches (kept in the instrument's bridge) and the preset page's
// cord page and effects tab (kept in each memory preset's bridge). The pages read them when they
// are bound to the bridge and write them back when they leave it.

#include <cstdint>

struct MultisetupViewState {
  int32_t channelTab = 0;       // 0 the single-channel view, 1 the strips
  int32_t effectsTab = 1;       // 0 no effect shown, 1..3 master effects A..C
  uint8_t categoryFilter[64] = {};  // one switch per MIDI channel (0 off, 1 on)
};

struct PresetViewState {
  int32_t cordPage = 0;    // 0 cords 1-8, 1 cords 9-16
  int32_t effectsTab = 0;  // 0 effect A, 1 effect B
};

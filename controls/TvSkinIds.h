#pragma once
// Resource ids and geometry of the effect panels' skins (drawn by tools/skingen): the master
// effect panel of the multisetup page and the preset effect panel of the preset page share the
// scroll bar, the trigger button and the list name label.

#include <cstdint>

namespace tvskin {

constexpr uint32_t kMasterPanel = 4213;   // 202 x 182
constexpr uint32_t kMasterRow = 4214;     // 3 rows of 184 x 30 side by side
constexpr uint32_t kMasterName = 4224;    // 104 x 11
constexpr uint32_t kMasterUnits = 4225;   // 42 x 11
constexpr uint32_t kMasterEdit = 4226;    // 28 x 11
constexpr uint32_t kMasterSlider = 4227;  // filled slider: 2 x 2 frames of 180 x 12
constexpr uint32_t kListName = 4228;      // 104 x 11, also the trigger rows' name
constexpr uint32_t kMasterCombo = 4229;   // 150 x 14
constexpr uint32_t kMasterList = 4230;    // one list row: 150 x 14
constexpr uint32_t kComboButton = 4231;   // 3 x 1 of 12 x 12
constexpr uint32_t kScrollTrack = 4325;   // 14 x 32 tile
constexpr uint32_t kScrollEnd = 4326;     // down arrow: 3 x 14 x 14
constexpr uint32_t kScrollThumb = 4327;   // 3 x 14 x 6 (leading cap, middle, trailing cap)
constexpr uint32_t kScrollStart = 4328;   // up arrow: 3 x 14 x 14
constexpr uint32_t kTrigger = 4329;       // 3 columns (normal, pressed, disabled) x 3 rows of 44 x 15

constexpr uint32_t kPresetPanel = 4476;    // 240 x 182
constexpr uint32_t kPresetRow = 4493;      // 3 rows of 222 x 30 side by side
constexpr uint32_t kPresetSlider = 4494;   // 2 x 2 frames of 218 x 12
constexpr uint32_t kPresetCombo = 4498;    // 180 x 14
constexpr uint32_t kPresetList = 4499;     // 180 x 14
constexpr uint32_t kPresetButton = 4500;   // 3 x 1 of 12 x 12
constexpr uint32_t kPresetName = 4501;     // 140 x 11
constexpr uint32_t kPresetEdit = 4502;     // 28 x 11
constexpr uint32_t kPresetUnits = 4503;    // 42 x 11
constexpr uint32_t kPresetListName = 4504; // 140 x 11

constexpr int kRowHeight = 30;
constexpr int kMasterRowWidth = 184;
constexpr int kPresetRowWidth = 222;
constexpr int kPanelHeight = 182;
constexpr int kScrollWidth = 14;

}  // namespace tvskin

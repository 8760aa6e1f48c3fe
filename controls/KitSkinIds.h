#pragma once
// Resource ids of the kit's own skins (drawn by tools/skingen) and their geometry. The program's
// pages choose their skins from these.

#include <cstdint>

namespace kitskin {

// Toggle button "LOOP": 3 columns (normal, pressed, disabled) x 3 rows (off, on, mixed).
constexpr uint32_t kToggle = 4400;
constexpr uint32_t kButtonMask = 4401;  // shared by the 56 x 22 buttons
constexpr uint32_t kPush = 4402;        // push button "RESET": 3 x 1
constexpr uint32_t kMenuButton = 4403;  // menu button (arrow): 3 x 1 of 22 x 22
constexpr uint32_t kMenuButtonMask = 4404;
constexpr uint32_t kTextDisplay = 4405;  // text display behind a menu or dialog button: 110 x 22
constexpr uint32_t kDialogButton = 4406;  // dialog button "EDIT": 3 x 1 of 56 x 22
constexpr uint32_t kComboFace = 4410;     // combo face: 150 x 22
constexpr uint32_t kComboList = 4411;     // one list row: 150 x 18
constexpr uint32_t kComboButton = 4412;   // the combo's button: 3 x 1 of 18 x 18
constexpr uint32_t kLed = 4415;           // indicator: 1 row x 4 frames of 14 x 14 (off, green, amber, red)
constexpr uint32_t kLedMask = 4416;
constexpr uint32_t kDisplay = 4417;       // fixed display panel: 150 x 40
constexpr uint32_t kPage = 4418;          // page panel: 2 rows (normal, highlighted) of 260 x 150
constexpr uint32_t kEdit = 4419;          // edit background: 80 x 20
constexpr uint32_t kViewTile = 4425;      // view background tile: 32 x 32
constexpr uint32_t kViewPage = 4426;      // view page: 300 x 200
constexpr uint32_t kDialogBack = 4427;    // dialog background: 400 x 300

constexpr int kButtonWidth = 56;
constexpr int kButtonHeight = 22;

}  // namespace kitskin

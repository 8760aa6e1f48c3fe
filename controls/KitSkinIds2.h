#pragma once
// Resource ids and geometry of the skins of the continuous controls, scroll bars, tabs, the
// keyboard and the meters (drawn by tools/skingen). The program's knobs, wheels and spinner use
// their own ids (4304-4336).

#include <cstdint>

namespace kitskin {

constexpr uint32_t kFilledSliderH = 4440;  // 2 x 2 frames of 120 x 14 (empty, full; enabled, disabled)
constexpr uint32_t kFilledSliderV = 4441;  // 2 x 2 frames of 14 x 100
constexpr uint32_t kLiteTrack = 4442;      // vertical track, 24 x 110
constexpr uint32_t kLiteThumb = 4443;      // 2 rows (enabled, disabled) x 1 image of 24 x 12
constexpr uint32_t kScrollTrackV = 4444;   // 16 x 32 tile
constexpr uint32_t kScrollThumbV = 4445;   // 3 x 16 x 6 (leading cap, middle, trailing cap)
constexpr uint32_t kScrollUp = 4446;       // 3 x 16 x 16 (normal, pressed, unused)
constexpr uint32_t kScrollDown = 4447;
constexpr uint32_t kScrollArrowMask = 4448;  // 16 x 16
constexpr uint32_t kScrollTrackH = 4449;   // 32 x 16 tile
constexpr uint32_t kScrollThumbH = 4450;   // 3 x 6 x 16
constexpr uint32_t kScrollLeft = 4451;
constexpr uint32_t kScrollRight = 4452;
constexpr uint32_t kRepeatPlus = 4453;     // 3 x 22 x 22 (normal, pressed, disabled); mask kMenuButtonMask
constexpr uint32_t kRepeatMinus = 4454;
constexpr uint32_t kTabs = 4455;           // 3 tabs of 80 x 22 side by side: 3 rows x 2 columns of 240 x 22
constexpr uint32_t kKeyboard = 4456;       // notes 36..96: 2 rows (released, held) of 360 x 48
constexpr uint32_t kMeterH = 4457;         // channel meter: 2 columns (unlit, lit) of 100 x 8
constexpr uint32_t kMeterV = 4458;         // limiter meter: 2 columns of 10 x 120, clip lamp 10 pixels on top

constexpr int kKeyboardFirst = 36;
constexpr int kKeyboardLast = 96;
constexpr int kKeyboardWhite = 10;
constexpr int kKeyboardBlack = 6;
constexpr int kKeyboardBlackHeight = 30;
constexpr int kKeyboardHeight = 48;
constexpr int kKeyboardOffsets[5] = {6, 18, 36, 47, 58};

}  // namespace kitskin

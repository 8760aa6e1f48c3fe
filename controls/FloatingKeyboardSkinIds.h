#pragma once
// Resource ids and geometry of the floating keyboard's skins (drawn by tools/skingen) and of the
// About box's page: the six keyboards of its ranges, its panel, latch, wheels and octave controls.

#include <cstdint>

namespace fkskin {

// Keyboards: 2 rows (released, held) of white count x kWhite by kHeight.
constexpr uint32_t kKeyboardFull = 4380;    // 0..127
constexpr uint32_t kKeyboardPiano = 4381;   // 21..127
constexpr uint32_t kKeyboard61 = 4382;      // 36..96
constexpr uint32_t kKeyboardThree = 4383;   // 48..84
constexpr uint32_t kKeyboard49 = 4384;      // 36..84
constexpr uint32_t kKeyboard25 = 4385;      // 48..72
constexpr uint32_t kKeyboardPanel = 4386;           // kPanelWidth x kHeight
constexpr uint32_t kLatch = 4387;           // 3 columns (normal, pressed, disabled) x 2 rows (off, on) of 40 x 20
constexpr uint32_t kWheel = 4388;           // 42 frames of 11 x 50 (41 positions, then the forced one)
constexpr uint32_t kOctaveDisplay = 4389;   // 19 x 14
constexpr uint32_t kOctaveUp = 4390;        // 3 columns (normal, pressed, disabled) of 10 x 14
constexpr uint32_t kOctaveDown = 4391;
constexpr uint32_t kAboutPage = 158;        // the About box's page, 520 x 390

constexpr int kPanelWidth = 78;
constexpr int kHeight = 64;
constexpr int kWhite = 12;
constexpr int kBlack = 8;
constexpr int kBlackHeight = 40;
// The left edge of each black key in an octave, from the C's left edge (C#, D#, F#, G#, A#).
constexpr int kBlackOffsets[5] = {7, 21, 43, 57, 70};
constexpr int kWheelFrames = 42;

struct KeyboardRange {
  int first;
  int last;
  uint32_t bitmap;
};
// By the keyboard's size 0..5: Full MIDI, Piano, Three Octave, Keyrail 61, Keyrail 49, Keyrail 25.
constexpr KeyboardRange kRanges[6] = {{0, 127, kKeyboardFull}, {21, 127, kKeyboardPiano}, {48, 84, kKeyboardThree},
                                      {36, 96, kKeyboard61},   {36, 84, kKeyboard49},     {48, 72, kKeyboard25}};

constexpr int WhiteKeys(int first, int last) {
  int n = 0;
  for (int k = first; k <= last; ++k) {
    const int pc = k % 12;
    n += (pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10) ? 0 : 1;
  }
  return n;
}

}  // namespace fkskin

#pragma once
// The instrument's one dark palette, by name: the standard controls draw with it (the system colours
// answer from it too), and every part of the program that paints a colour of its own takes it from
// here, so that menus, bars, lists, meters and pages read as one product.

#include "platform/window/WinTypes.h"

namespace palette {

// Surfaces.
constexpr COLORREF kFace = RGB(44, 47, 54);        // dialogs, panels (COLOR_BTNFACE)
constexpr COLORREF kField = RGB(30, 32, 37);       // edits, lists (COLOR_WINDOW)
constexpr COLORREF kFieldDisabled = RGB(38, 41, 47);
constexpr COLORREF kRaised = RGB(62, 66, 75);      // buttons, thumbs
constexpr COLORREF kRaisedHot = RGB(72, 77, 87);
constexpr COLORREF kRaisedDown = RGB(52, 55, 63);
constexpr COLORREF kMenu = RGB(40, 43, 49);
constexpr COLORREF kTrack = RGB(26, 28, 32);
// Lines.
constexpr COLORREF kBorder = RGB(78, 83, 93);
constexpr COLORREF kBorderStrong = RGB(98, 104, 116);
constexpr COLORREF kSeparator = RGB(58, 62, 70);
constexpr COLORREF kShadow = RGB(22, 24, 28);
// Text.
constexpr COLORREF kText = RGB(226, 229, 235);
constexpr COLORREF kTextDim = RGB(160, 165, 174);
constexpr COLORREF kTextDisabled = RGB(110, 115, 124);
// Accent.
constexpr COLORREF kAccent = RGB(58, 128, 226);
constexpr COLORREF kAccentHot = RGB(76, 142, 236);
constexpr COLORREF kAccentDown = RGB(46, 108, 196);
constexpr COLORREF kSelection = RGB(46, 104, 190);  // COLOR_HIGHLIGHT
constexpr COLORREF kSelectionInactive = RGB(64, 70, 82);
// Rows of lists and trees: every other row a shade lighter; the selected row the accent at about
// a third over the field.
constexpr COLORREF kFieldAlternate = RGB(35, 37, 43);
constexpr COLORREF kSelectionRow = RGB(42, 70, 110);
constexpr COLORREF kFocus = RGB(100, 166, 255);
constexpr COLORREF kHover = RGB(54, 58, 67);

// Meters: levels from green over amber to red; red also marks an overload and a clip.
constexpr COLORREF kMeterLow = RGB(72, 178, 110);
constexpr COLORREF kMeterMid = RGB(214, 168, 62);
constexpr COLORREF kMeterHigh = RGB(214, 72, 66);
constexpr COLORREF kWarning = RGB(214, 72, 66);
constexpr COLORREF kWarningText = RGB(255, 244, 240);

}  // namespace palette

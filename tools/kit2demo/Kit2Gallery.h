#pragma once
// The gallery section of the continuous controls, scroll bars, tabs, keyboard and meters: builds
// them into a parent window in typical states and paints their captions. The gallery programs
// include it.

#include <memory>
#include <vector>

#include "controls/DibKeyboard.h"
#include "controls/DibKnob.h"
#include "controls/DibMeter.h"
#include "controls/DibScrollbar.h"
#include "controls/DibSlider.h"
#include "controls/DibSpinner.h"
#include "controls/DibTabControl.h"

// Control ids of the section (the parent's WM_COMMAND tells them apart).
enum Kit2GalleryId {
  kKit2Knob = 2100,
  kKit2Wheel = 2110,
  kKit2Keyboard = 2150,
};

struct Kit2Gallery {
  std::vector<std::unique_ptr<CWnd>> controls;
  CDibKnob* knob = nullptr;             // the first knob (0..127)
  CDibSlider* wheel = nullptr;          // the unipolar wheel (0..127)
  CDibStateKeyboard* keyboard = nullptr;
};

// The size the section takes.
constexpr int kKit2GalleryWidth = 760;
constexpr int kKit2GalleryHeight = 330;

// Builds the controls with the section's top-left corner at `origin` of `parent`.
void BuildKit2Gallery(CWnd* parent, POINT origin, Kit2Gallery* gallery);
// Paints the section's captions and panels into the parent's paint context.
void PaintKit2Captions(HDC dc, POINT origin);

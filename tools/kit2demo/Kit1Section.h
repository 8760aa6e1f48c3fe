#pragma once
// The gallery section of the kit's first controls in their typical states, so that one screenshot
// shows the whole kit: toggle and push buttons, the menu button with its display, indicators, the
// fixed display, combos, the skinned, linked, note and restricted edits, a page with controls on
// it, the sorted header and the tab view. (kitdemo shows them with the message box, the progress
// window and their interactions.)

#include <memory>
#include <vector>

#include "platform/window/Afx.h"

constexpr int kKit1SectionHeight = 186;

void BuildKit1Section(CWnd* parent, POINT origin, std::vector<std::unique_ptr<CWnd>>* owned);
void PaintKit1Captions(HDC dc, POINT origin);

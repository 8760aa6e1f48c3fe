#pragma once
// What the stand-alone program's frame keeps in the settings and offers beyond the plug-in's.

#include <cstdint>
#include <vector>

#include "platform/window/WinTypes.h"

// The bars' context menu resource ("Toolbar": a placeholder line, a separator, "Toolbars...").
constexpr UINT kToolbarMenuId = 176;
constexpr UINT kShowMinNoActive = 7;
// The height of a window manager's caption the saved corner may lie above the work area.
constexpr int kCaptionHeight = 24;

// Where a frame goes from a saved "Window Placement" record (44 bytes): the top-left corner of its
// normal rectangle, when it lies inside the work area widened to the left by one work-area width
// and raised by one caption height. False (the default position) for a missing, malformed or
// too distant record. The saved size is not used: the frame fits its editor pane.
bool SavedFramePosition(const std::vector<uint8_t>& record, const RECT& work, int captionHeight, POINT* topLeft);

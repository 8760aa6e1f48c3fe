// The edit a list or tree view lays over an item's label while it is renamed. Not for use outside
// the window layer.
#pragma once

#include <string>

#include "platform/window/Controls.h"

namespace controls {

// Sent to the owning view when the edit ends: wParam TRUE keeps the typed text, FALSE cancels;
// lParam is the edit's handle (an end for an edit that is already gone is ignored).
constexpr UINT kLabelEditEnd = WM_USER + 0x3F0;

// Makes a bordered single-line edit child of `owner` at r holding `text`, all of it selected.
// Enter ends it keeping the text, Esc cancels, and losing the focus keeps the text (posted, so the
// owner ends it once the focus change is over). The owner may subclass it further.
HWND CreateLabelEdit(HWND owner, const RECT& r, const std::u16string& text, HFONT font);

}  // namespace controls

// What the list and tree views share: the edit laid over an item's label while it is renamed, the
// tracking tip of an item, check boxes and case folding. Not for use outside the window layer.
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

// The tip a view shows for the item under the pointer: a tracking tooltip owned by the view,
// made at the first tip.
class ItemTip {
 public:
  // Shows the text with its top-left corner at a screen point.
  void Show(HWND owner, POINT screen, const char16_t* text);
  void Hide(HWND owner);
  void Destroy();
  HWND Window() const { return tip_; }

 private:
  HWND tip_ = nullptr;
};

// An item's check box (checked: accent filled with a white mark).
void PaintItemCheck(HDC dc, const RECT& r, bool checked);

// ASCII letters folded to lower case, for the views' case-insensitive ordering and searching.
std::u16string FoldCase(std::u16string text);

}  // namespace controls

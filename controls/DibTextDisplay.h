#pragma once
// A static text drawn with anti-aliased text over a skin (or over the parent's background when
// transparent). It offers its full text as a tooltip when the text does not fit and turns clicks
// into commands for its parent. The program's labels and value displays derive from it.
// User-interface thread only.

#include <string>

#include "controls/DibControl.h"
#include "controls/DibInterfaces.h"

class CDibTextDisplay : public CDibControl, public ToolTipInterface {
 public:
  // colour: 32-bit ARGB.
  CDibTextDisplay(uint32_t bitmapId, uint32_t colour = 0xFF000000u, bool transparent = false);

  void Draw(HDC dc);
  void GetToolTipText(std::u16string& text) override;
  void PreSubclassWindow() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // How wide the window text is in the window's font.
  int MeasureText();

 private:
  uint32_t colour_;
  bool transparent_;
};

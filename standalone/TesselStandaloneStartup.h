#pragma once
// The stand-alone program's start-up pieces: its command-line switch, the Knobsync port choice and
// the splash window.
//
// User-interface thread.

#include <cstdint>
#include <string>
#include <vector>

#include "controls/DibControl.h"
#include "platform/window/Afx.h"
#include "platform/window/AfxApp.h"

// The framework's parser with one more switch: "ns" (any letter case, given as -ns or /ns) turns
// the splash off. Everything else goes to the framework's parser, whose first plain parameter is
// the file to open. On Linux a leading "/" begins a path, so only the whole word "/ns" is the
// switch there; "ns" alone is a file name.
class CTesselCommandLineInfo : public CCommandLineInfo {
 public:
  CTesselCommandLineInfo() { m_bShowSplash = TRUE; }
  void ParseParam(const char16_t* param, BOOL isFlag, BOOL isLast) override;
};

// The Knobsync input among the MIDI inputs: with a setting, the input of exactly that name;
// without, the first input whose name begins with "Q-DSP". -1: none.
int ChooseKnobsyncInput(const std::u16string& setting, const std::vector<std::u16string>& inputs);

// The splash: the About page's picture, centred on the screen above everything, closed by its
// timer or by a key or a click on it. It deletes itself when it closes.
class CDibSplash : public CWnd, public DibWindow {
 public:
  static constexpr uint32_t kBitmapId = 158;
  static constexpr UINT kDefaultMs = 3500;
  CDibSplash() : DibWindow(this) {}
  // True when the splash window was made (it shows at once).
  bool Show(uint32_t bitmapId, uint32_t maskId, UINT milliseconds);
  // Closes it (the timer, a key or a click).
  void Dismiss();
  // Puts it in front again (the main window, shown after it, covered it).
  void BringToFront();
  static bool IsShowing() { return showing_ != nullptr; }
  // The splash on screen, or null.
  static CDibSplash* Current() { return showing_; }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 protected:
  void PostNcDestroy() override;

 private:
  static inline CDibSplash* showing_ = nullptr;
};

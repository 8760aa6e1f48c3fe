#pragma once
// The skinned on-screen piano keyboard: one bitmap shows the whole keyboard, the control lays out
// the rectangle of every key from a small geometry record, turns presses into notes for its parent
// (NotifyBeginEdit on the press, NotifyChanged while sliding to other keys, NotifyEndEdit on the
// release; the parent reads CurrentNote) and names the key under the mouse in a tooltip.
// CDibStateKeyboard draws held keys from the skin's second row. User-interface thread only.

#include <array>
#include <string>
#include <vector>

#include "controls/DibControl.h"
#include "controls/DibInterfaces.h"
#include "platform/window/CommonControls.h"

// 1 for the white pitch classes, indexed by note mod 12 from C.
bool IsWhiteKey(int note);
// "C3" for 60, "C-2" for 0, "A#4" for 82.
std::u16string KeyboardNoteName(int note);

class CDibKeyboard : public CDibControl, public ToolTipInterface {
 public:
  CDibKeyboard(int lastKey, int firstKey, uint32_t bitmapId, int whiteWidth, int blackWidth, int blackHeight,
               const int blackOffsets[5]);

  void PreSubclassWindow() override;
  void OnFrameSizeChanged() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  void SetToolTipCtrl(CWnd* tooltip);
  RECT GetKeyRect(int note) const;
  int KeyFromPoint(POINT point) const;
  void GetToolTipText(std::u16string& text) override;

  int CurrentNote() const { return current_; }
  int WhiteCount() const { return whiteCount_; }
  int BlackCount() const { return blackCount_; }
  const std::vector<int>& WhiteNotes() const { return whiteNotes_; }
  const std::vector<int>& BlackNotes() const { return blackNotes_; }
  const std::vector<RECT>& WhiteRects() const { return whiteRects_; }
  const std::vector<RECT>& BlackRects() const { return blackRects_; }
  int FirstKey() const { return first_; }
  int LastKey() const { return last_; }

  int octaveShift_ = 0;

 protected:
  virtual void OnPaint();

 private:
  void OnMouseMove(POINT point);

  int whiteWidth_;
  int blackWidth_;
  int blackHeight_;
  int blackOffsets_[5];
  int first_;
  int last_;
  int whiteCount_ = 0;
  int blackCount_ = 0;
  std::vector<int> blackNotes_;
  std::vector<int> whiteNotes_;
  std::vector<RECT> blackRects_;
  std::vector<RECT> whiteRects_;
  int current_ = -1;
  CWnd* tooltip_ = nullptr;
  TOOLINFOW tool_{};
};

class CDibStateKeyboard : public CDibKeyboard {
 public:
  // The skin's row 0 shows every key released, row 1 every key held.
  CDibStateKeyboard(int lastKey, int firstKey, uint32_t bitmapId, int whiteWidth, int blackWidth, int blackHeight,
                    const int blackOffsets[5]);
  // Sets a key's state (0 released) and invalidates its rectangle.
  void SetKeyState(int note, bool held);
  bool KeyState(int note) const { return note >= 0 && note < 128 && states_[static_cast<size_t>(note)] != 0; }

 protected:
  void OnPaint() override;

 private:
  std::array<uint8_t, 128> states_{};
};

#pragma once
// Skinned buttons: push and toggle buttons whose frame shows both their state (columns normal,
// pressed, disabled) and their value (rows); menu buttons that open a popup menu under themselves;
// dialog buttons that edit their value in a modal dialog; and the text display that stands for a
// menu or dialog button. User-interface thread only.

#include <cstdint>
#include <string>

#include "controls/ValuedControl.h"
#include "platform/window/Dialog.h"

class DibButtonDisplay;

// A button that a display can stand for.
class DibDisplayableButton {
 public:
  virtual ~DibDisplayableButton() = default;
  // When a display is attached: the button shows its selection in it.
  virtual void UpdateDisplay() = 0;
  // The display was clicked: behave as a click on the button.
  virtual void Activate() = 0;
  DibButtonDisplay* display_ = nullptr;
};

// A display that stands for a button.
class DibButtonDisplay {
 public:
  virtual ~DibButtonDisplay() = default;
  virtual void ShowText(const std::u16string& text, const TesselValue& value, bool blank) = 0;
  DibDisplayableButton* button_ = nullptr;
};

// Pairs a display and a button (the views owning both do this).
void PairButtonDisplay(DibDisplayableButton* button, DibButtonDisplay* display);

class CDibButton : public CDibValuedControl {
 public:
  // toggle 0: push button. focusInset -1: no focus frame.
  CDibButton(uint32_t bitmapId, uint32_t maskId, int count, int focusInset, int toggle, int columns, int rows);
  void SetValue(int index, const TesselValue& value, bool notify, bool oneGesture) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  bool IsPressed() const { return pressed_; }
  // The sheet frame painted now: {column, row}.
  POINT CurrentFrame() const;

  int focusInset_;
  int toggle_;

 protected:
  UINT ClassStyle() const override { return 0; }  // a double click arrives as two clicks
  void Paint();
  void SetPressed(bool pressed);
  bool pressed_ = false;
};

class CDibMenuButton : public CDibButton, public DibDisplayableButton {
 public:
  CDibMenuButton(uint32_t bitmapId, uint32_t maskId, int focusInset);
  ~CDibMenuButton() override;

  // A new menu: the base loads the menu resource menuId_ from the kit's module.
  virtual HMENU BuildMenu();
  virtual void ShowSelection() = 0;
  // A command chosen in the popup (WM_COMMAND from the menu); the base passes it to the command
  // target. True when handled.
  virtual bool OnMenuCommand(WPARAM wParam);

  void SetValue(int index, const TesselValue& value, bool notify, bool oneGesture) override;
  void UpdateLinkedText() override { UpdateDisplay(); }
  void UpdateDisplay() override {
    if (display_) ShowSelection();
  }
  void Activate() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  void TrackMenu();
  void QuickSelect();

  HWND commandTarget_ = nullptr;
  uint32_t menuId_ = 0;
  int submenuPosition_ = 0;  // -1: the menu itself is the popup
  HMENU menu_ = nullptr;      // kept by the button; null: built for each use

 protected:
  // The menu and popup of one use; `built` tells whether the menu is to be deleted after it.
  HMENU PopupFor(HMENU* menu, bool* built);
};

// The dialog a dialog button runs: it edits `value`.
class DibValueDialog {
 public:
  virtual ~DibValueDialog() = default;
  // Runs modally over `owner`; IDOK accepts the value.
  virtual INT_PTR DoModal(HWND owner) = 0;
  TesselValue value;
};

class CDibDialogButton : public CDibButton, public DibDisplayableButton {
 public:
  CDibDialogButton(uint32_t bitmapId, uint32_t maskId, int focusInset);

  virtual DibValueDialog* MakeDialog() = 0;  // null: nothing to run
  virtual void ShowSelection() = 0;

  void SetValue(int index, const TesselValue& value, bool notify, bool oneGesture) override;
  void UpdateLinkedText() override { UpdateDisplay(); }
  void UpdateDisplay() override {
    if (display_) ShowSelection();
  }
  void Activate() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  // True when the dialog ended with IDOK.
  bool RunDialog();
};

// A text over a one-frame skin that can stand for a menu or dialog button: clicking the text acts
// as clicking the button.
class CDibButtonTextDisplay : public CDibControl, public DibButtonDisplay {
 public:
  CDibButtonTextDisplay(uint32_t bitmapId, uint32_t argbTextColour);
  void ShowText(const std::u16string& text, const TesselValue& value, bool blank) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  uint32_t textColour_;
};

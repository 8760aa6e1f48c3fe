#pragma once
// The common base of the kit's continuous controls (knobs and sliders): one typed value with a
// range, a default, a step size and a page step, moved by a mouse drag, the keys, the wheel, a
// linked edit, the context menu or Alt+click. Every way tells the parent through the same
// protocol: one NotifyBeginEdit when a gesture starts, NotifyChanged while it runs, one
// NotifyEndEdit when it ends. Subclasses map points and values to their geometry and frames.
// User-interface thread only.

#include <cstdint>
#include <string>

#include "controls/DibInterfaces.h"
#include "controls/ValuedControl.h"
#include "platform/window/CommonControls.h"

constexpr UINT_PTR kWheelGestureTimer = 120359;
constexpr UINT_PTR kTooltipHideTimer = 91101;
// A wheel gesture ends this long after the last wheel message; the tip hides this long after a
// release.
constexpr DWORD kWheelGestureEndMs = 500;
constexpr UINT kTooltipHideMs = 500;

// Arithmetic on values of the kit's numeric kinds (float, int, double).
namespace kitvalue {
bool IsNumber(const TesselValue& v);
// The value as a double in its own kind; 0 for other kinds.
double ToDouble(const TesselValue& v);
// (value - minimum) / (maximum - minimum) in the value's kind (an int difference taken in
// integers); 0 for other kinds and for an empty range.
double Fraction(const TesselValue& value, const TesselValue& minimum, const TesselValue& maximum);
// The centre of a range as Page Up's neighbour VK_CLEAR selects it.
TesselValue RangeCentre(const TesselValue& minimum, const TesselValue& maximum);
// (a * b + c / 2) / c rounded to the nearest (halves away from zero); -1 when c is 0.
int MulDiv(int a, int b, int c);
}  // namespace kitvalue

class CDibPotentiometer : public CDibValuedControl, public DibLinkedEditClient, public ToolTipInterface {
 public:
  CDibPotentiometer(uint32_t bitmapId, uint32_t maskId);
  ~CDibPotentiometer() override;

  void SetRange(const TesselValue& minimum, const TesselValue& maximum);
  void SetToolTipCtrl(CWnd* tooltip);

  // ValuedControl
  void SetValue(int index, const TesselValue& value, bool notify, bool oneGesture) override;
  TesselValue StepValue(int index, int steps) override;
  void ResetToDefault() override;
  void UpdateLinkedText() override;

  // The geometry of subclasses: a client point's value, and the frame that shows a value.
  virtual TesselValue ValueFromPoint(POINT point);
  virtual void PointFromValue(const TesselValue& value, int* column, int* row);
  // Parses a text in the current value's kind; false when it holds no number (the value then
  // stays as it was).
  virtual bool ValueFromText(const std::u16string& text, TesselValue* value);
  virtual void FormatValue(const TesselValue& value, std::u16string& text);
  // The characters a linked edit accepts: the digits, '-' when the range reaches below 0, '.'
  // for fractional kinds.
  virtual std::u16string AllowedChars();

  // DibLinkedEditClient
  void SetLinkedEdit(CWnd* edit) override;
  int MaxTextLength(CWnd* edit) override;
  std::u16string AllowedChars(CWnd* edit) override;
  void CommitText(CWnd* edit, const std::u16string& text) override;
  void BeginEdit(CWnd* edit) override;
  void Step(CWnd* edit, int count, bool pages) override;
  void EndEdit(CWnd* edit) override;
  void ResetToDefault(CWnd* edit) override;

  // ToolTipInterface
  void GetToolTipText(std::u16string& text) override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void PreSubclassWindow() override;

  bool GestureOpen() const { return gesture_; }
  POINT PressPoint() const { return press_; }
  int WheelRemainder() const { return wheelRemainder_; }
  CWnd* LinkedEdit() const { return linkedEdit_; }
  const TOOLINFOW& ToolRecord() const { return tool_; }

  float stepSize_ = 1.0f;
  int pageStep_ = 10;
  bool noFocusFrame_ = false;

 protected:
  // Gesture helpers shared with the program's remote-controlled sliders.
  void OpenGesture(bool centred);
  void CloseGesture();
  void ShowToolTip(bool centred);
  void RefreshToolTip();
  void HideToolTip();
  void StartTooltipHideTimer();

  virtual void OnPaint();
  virtual void OnLButtonDown(POINT point);
  virtual void OnMouseMove(POINT point);
  virtual void OnLButtonUp();
  bool HasCapture() const { return ::GetCapture() == m_hWnd; }

  bool gesture_ = false;
  POINT press_{-1, -1};

 private:
  void OnKeyDown(int key, int repeat, bool autoRepeat);
  bool OnKeyUp(int key);
  void OnWheel(int delta);
  void OnTimer(UINT_PTR id);
  void OnKillFocus();
  void FillToolRecord();

  int wheelRemainder_ = 0;
  DWORD lastWheelTime_ = 0;
  UINT_PTR wheelTimer_ = 0;
  CWnd* tooltip_ = nullptr;
  UINT_PTR tooltipHideTimer_ = 0;
  TOOLINFOW tool_{};
  CWnd* linkedEdit_ = nullptr;
  int textLength_ = 0;
};

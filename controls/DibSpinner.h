#pragma once
// The kit's up/down control: a skinned button pair that steps a typed value by one unit per click,
// per arrow key and per auto-repeat tick while the button is held (the repeat accelerates down to
// kRepeatFloorMs), usually beside a linked edit. Skin: one row of three frames (idle, upper half
// pressed, lower half pressed). User-interface thread only.

#include <string>

#include "controls/DibInterfaces.h"
#include "controls/ValuedControl.h"

constexpr UINT_PTR kSpinnerRepeatTimer = 1234;
constexpr double kRepeatStartMs = 250.0;
constexpr double kRepeatAcceleration = 1.127;
// The shortest repeat period of the spinner and the repeat button: the acceleration stops here
// (reached after 20 ticks), about 33 steps a second.
constexpr UINT kRepeatFloorMs = 30;
// The next repeat period after `interval`: divided by the acceleration, never below the floor.
double NextRepeatInterval(double interval);

class CDibSpinner : public CDibValuedControl, public DibLinkedEditClient {
 public:
  CDibSpinner(uint32_t bitmapId, uint32_t maskId);

  void SetRange(const TesselValue& minimum, const TesselValue& maximum);

  void SetValue(int index, const TesselValue& value, bool notify, bool oneGesture) override;
  void ResetToDefault() override;
  void UpdateLinkedText() override;

  virtual std::u16string AllowedChars();
  virtual void HitTest(POINT point);
  virtual bool ValueFromText(const std::u16string& text, TesselValue* value);
  virtual void FormatValue(const TesselValue& value, std::u16string& text);

  void SetLinkedEdit(CWnd* edit) override;
  int MaxTextLength(CWnd* edit) override;
  std::u16string AllowedChars(CWnd* edit) override;
  void CommitText(CWnd* edit, const std::u16string& text) override;
  void BeginEdit(CWnd* edit) override;
  void Step(CWnd* edit, int count, bool pages) override;
  void EndEdit(CWnd* edit) override;
  void ResetToDefault(CWnd* edit) override;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  bool UpPressed() const { return up_; }
  bool DownPressed() const { return down_; }
  double RepeatInterval() const { return interval_; }

 protected:
  int textLength_ = 0;

 private:
  // True when the pressed half changed.
  bool RepeatStep();
  void EndPress();
  void OnPaint();

  bool up_ = false;
  bool down_ = false;
  UINT_PTR repeatTimer_ = 0;
  double interval_ = kRepeatStartMs;
  CWnd* linkedEdit_ = nullptr;
  bool pressing_ = false;
};

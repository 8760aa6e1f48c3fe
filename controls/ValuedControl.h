#pragma once
// The typed value model of the controls that edit instrument parameters: a control holds one or
// more TesselValues with minimum, maximum, default and a binding key, and tells its parent about
// gestures and changes, through the registered message RWM_VALUE_NOTIFY when the value is bound
// and otherwise (or when the parent declines) through WM_COMMAND. User-interface thread only.

#include <cstdint>
#include <memory>

#include "controls/DibControl.h"
#include "controls/RegisteredMessages.h"
#include "model/TesselValue.h"

// The binding of one value: a parameter id within a scope (a MIDI channel, 0xFFFF the whole
// multisetup, 0xFFFE the system). (-1, -1) marks an unbound value.
struct ValueLinkKey {
  int32_t parameter = -1;
  int32_t channel = -1;
  bool IsBound() const { return parameter != -1 || channel != -1; }
  bool operator==(const ValueLinkKey& o) const { return parameter == o.parameter && channel == o.channel; }
};

// Bound value notifications go through RWM_VALUE_NOTIFY: wParam = code | index << 16 (index 0xFFFF
// for the control as a whole), lParam = the ValuedControl*.

// The default-value context menu and its one item.
constexpr uint32_t kPotContextMenuId = 9005;
constexpr uint32_t kPotContextDefaultId = 9006;

// `value` in the kind `kind`, converted numerically (an unset kind gives the value unchanged).
TesselValue ConvertTesselKind(const TesselValue& value, int32_t kind);
// Float and double truncated toward zero, bool 0 or 1, other kinds 0.
int TesselValueToInt(const TesselValue& value);

class ValuedControl {
 public:
  explicit ValuedControl(int count);
  virtual ~ValuedControl();
  ValuedControl(const ValuedControl&) = delete;
  ValuedControl& operator=(const ValuedControl&) = delete;

  virtual void SetValue(int index, const TesselValue& value, bool notify, bool oneGesture) = 0;
  // Between the caller's representation and the control's; `incoming` when about to be stored.
  virtual TesselValue ConvertValue(int index, const TesselValue& value, bool incoming);
  virtual TesselValue StepValue(int index, int steps);
  virtual void ResetToDefault() {}
  virtual void UpdateLinkedText() {}
  // The control's window (null when it has none).
  virtual HWND ValueWindow() const { return nullptr; }

  TesselValue GetValue(int index);
  static TesselValue ClampValue(const TesselValue& value, const TesselValue& minimum, const TesselValue& maximum);
  LRESULT Notify(WORD code, int index);
  void ShowDefaultMenu(int x, int y);
  void ForwardContextMenu(int x, int y);
  void SetValueSilently(const TesselValue& value);
  void SetDefault(int index, const TesselValue& value);
  // Converts (incoming), clears the force flag and sets with notification.
  void ConvertAndSetValue(int index, const TesselValue& value, bool oneGesture);

  int Count() const { return count_; }

  int count_;
  std::unique_ptr<TesselValue[]> current_;
  std::unique_ptr<TesselValue[]> minimum_;
  std::unique_ptr<TesselValue[]> maximum_;
  std::unique_ptr<TesselValue[]> default_;
  std::unique_ptr<ValueLinkKey[]> keys_;
  bool force_ = false;
};

class CDibValuedControl : public CDibControl, public ValuedControl {
 public:
  CDibValuedControl(uint32_t bitmapId, uint32_t maskId, int count)
      : CDibControl(bitmapId, maskId), ValuedControl(count) {}
  HWND ValueWindow() const override { return m_hWnd; }
};

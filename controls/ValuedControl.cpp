// User-interface thread.
#include "controls/ValuedControl.h"

#include "platform/window/Menus.h"

// Converts, clamps, steps and stores the typed values of a control and tells its parent window
// about them. Values come in through SetValueSilently or ConvertAndSetValue, which run
// ConvertValue before the derived class's SetValue stores them, and go out through GetValue, which
// converts the other way. Kind 0 means unset and passes through conversion, clamping and stepping
// unchanged. Callers keep the index below the count; Notify alone accepts others.
TesselValue ConvertTesselKind(const TesselValue& value, int32_t kind) {
  if (value.kind == kind || value.kind == 0) return value;
  switch (kind) {
    case kTesselValueFloat: return TesselValue::Float(value.AsFloat());
    case kTesselValueLong: return TesselValue::Long(value.AsLong());
    case kTesselValueBool: return TesselValue::Bool(value.AsBool());
    case kTesselValueDouble: return TesselValue::Double(value.AsDouble());
    default: return value;
  }
}

int TesselValueToInt(const TesselValue& value) {
  switch (value.kind) {
    case kTesselValueFloat:
    case kTesselValueLong:
    case kTesselValueBool:
    case kTesselValueDouble: return value.AsLong();
    default: return 0;
  }
}

// At least one slot is allocated even for a count of 0, so index 0 always has storage, while
// count_ keeps the given number.
ValuedControl::ValuedControl(int count)
    : count_(count),
      current_(new TesselValue[count > 0 ? count : 1]),
      minimum_(new TesselValue[count > 0 ? count : 1]),
      maximum_(new TesselValue[count > 0 ? count : 1]),
      default_(new TesselValue[count > 0 ? count : 1]),
      keys_(new ValueLinkKey[count > 0 ? count : 1]) {}

ValuedControl::~ValuedControl() = default;

TesselValue ValuedControl::ConvertValue(int, const TesselValue& value, bool) { return value; }

TesselValue ValuedControl::StepValue(int index, int steps) {
  const TesselValue& v = current_[index];
  switch (v.kind) {
    case kTesselValueFloat: return TesselValue::Float(v.AsFloat() + static_cast<float>(steps));
    case kTesselValueLong:
      // Adding as unsigned makes an overflow wrap instead of being undefined: 2147483647 plus one
      // step gives -2147483648.
      return TesselValue::Long(static_cast<int32_t>(static_cast<uint32_t>(v.AsLong()) + static_cast<uint32_t>(steps)));
    // The direction decides, not the current value: a positive step gives true, zero or a negative
    // one false.
    case kTesselValueBool: return TesselValue::Bool(steps > 0);
    case kTesselValueDouble: return TesselValue::Double(v.AsDouble() + steps);
    default: return v;
  }
}

TesselValue ValuedControl::GetValue(int index) {
  const TesselValue& v = current_[index];
  if (v.kind == 0) return v;
  return ConvertValue(index, v, false);
}

TesselValue ValuedControl::ClampValue(const TesselValue& value, const TesselValue& minimum,
                                      const TesselValue& maximum) {
  if (value.kind == 0) return value;
  // The maximum is applied last and so wins when the bounds cross: 4 with minimum 10 and maximum 0
  // becomes 10, then 0. A bound that takes effect keeps its own kind.
  const TesselValue x = minimum > value ? minimum : value;
  return maximum < x ? maximum : x;
}

LRESULT ValuedControl::Notify(WORD code, int index) {
  const HWND window = ValueWindow();
  const HWND parent = window ? ::GetParent(window) : nullptr;
  const bool whole = index == -1 || (index & 0xFFFF) == 0xFFFF;
  const bool bound = index >= 0 && index < count_ && keys_[index].IsBound();
  // A notification for the whole control needs no binding, only at least one value; a single index
  // needs its own bound key.
  if (count_ > 0 && (whole || bound)) {
    const WPARAM wParam = MAKEWPARAM(code, whole ? 0xFFFF : static_cast<WORD>(index));
    const LRESULT result = ::SendMessageW(parent, RWM_VALUE_NOTIFY, wParam, reinterpret_cast<LPARAM>(this));
    if (result != 0) return result;
  }
  return ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(::GetDlgCtrlID(window) & 0xFFFF), code),
                        reinterpret_cast<LPARAM>(window));
}

void ValuedControl::ShowDefaultMenu(int x, int y) {
  HMENU menu = LoadMenuW(CDibCache::ResourceModule(), MAKEINTRESOURCEW(kPotContextMenuId));
  if (!menu) return;
  HMENU popup = GetSubMenu(menu, 0);
  const HWND window = ValueWindow();
  const HWND owner = window ? GetAncestor(window, GA_ROOT) : nullptr;
  if (popup) {
    // TPM_RETURNCMD returns the chosen id instead of sending a command; a dismissed menu returns
    // 0, so nothing is reset.
    const UINT command =
        static_cast<UINT>(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, owner, nullptr));
    if (command == kPotContextDefaultId) ResetToDefault();
  }
  DestroyMenu(menu);
}

void ValuedControl::ForwardContextMenu(int x, int y) {
  const HWND window = ValueWindow();
  const HWND parent = window ? ::GetParent(window) : nullptr;
  // PostMessageW with a null window would post to the thread's own queue.
  if (!parent) return;
  ::PostMessageW(parent, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(parent),
                 static_cast<LPARAM>(MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y))));
}

void ValuedControl::SetValueSilently(const TesselValue& value) {
  force_ = false;
  SetValue(0, ConvertValue(0, value, true), false, false);
}

void ValuedControl::SetDefault(int index, const TesselValue& value) {
  default_[index] = ConvertValue(index, value, true);
  // Only an unset current value takes the default, and the parent is not notified.
  if (current_[index].kind == 0) current_[index] = default_[index];
}

void ValuedControl::ConvertAndSetValue(int index, const TesselValue& value, bool oneGesture) {
  force_ = false;
  SetValue(index, ConvertValue(index, value, true), true, oneGesture);
}

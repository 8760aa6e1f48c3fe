// User-interface thread.
#include "controls/DibKnob.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "controls/UiUtilities.h"

namespace {
// Relaxed ordering is enough because the mode is a lone number that publishes no other data.
std::atomic<int> gKnobTracking{kKnobRotary};
const double kPi = std::acos(-1.0);
}  // namespace

int GetKnobTrackingMode() { return gKnobTracking.load(std::memory_order_relaxed); }
void SetKnobTrackingMode(int mode) {
  gKnobTracking.store(mode == kKnobHorizontal || mode == kKnobVertical ? mode : kKnobRotary,
                      std::memory_order_relaxed);
}

CDibKnob::CDibKnob(uint32_t bitmapId, uint32_t maskId, int centre, int sweep, POINT pivot, int framesPerRow)
    : CDibPotentiometer(bitmapId, maskId), pivot_(pivot) {
  // RecomputeFrameSize takes no arguments, so the row and column counts have to be set before it
  // runs.
  rows_ = 2;
  columns_ = framesPerRow;
  RecomputeFrameSize();
  // Centre 0 and sweep 260 give -130 to +130 degrees, stored in radians. The halving is in whole
  // degrees; adding the full sweep back keeps an odd sweep at its full width.
  start_ = (centre - sweep / 2) * kPi / 180.0;
  end_ = (centre - sweep / 2 + sweep) * kPi / 180.0;
}

namespace {
// minimum + fraction x range, in the value's kind.
TesselValue Offset(const TesselValue& base, double amount) {
  switch (base.kind) {
    case kTesselValueFloat: return TesselValue::Float(base.AsFloat() + static_cast<float>(amount));
    case kTesselValueLong: {
      // The sum is clamped while still a double, because converting an out-of-range double to
      // int32_t is undefined.
      const double sum = static_cast<double>(base.AsLong()) + std::trunc(amount);
      return TesselValue::Long(static_cast<int32_t>(std::clamp(sum, -2147483648.0, 2147483647.0)));
    }
    case kTesselValueDouble: return TesselValue::Double(base.AsDouble() + amount);
    default: return base;
  }
}

double Range(const TesselValue& value, const TesselValue& minimum, const TesselValue& maximum) {
  switch (value.kind) {
    case kTesselValueFloat: return static_cast<double>(maximum.AsFloat() - minimum.AsFloat());
    case kTesselValueLong: return static_cast<double>(static_cast<int64_t>(maximum.AsLong()) - minimum.AsLong());
    case kTesselValueDouble: return maximum.AsDouble() - minimum.AsDouble();
    default: return 1.0;
  }
}
}  // namespace

TesselValue CDibKnob::ValueFromPoint(POINT point) {
  const TesselValue& v = current_[0];
  const double range = Range(v, minimum_[0], maximum_[0]);
  const int mode = GetKnobTrackingMode();
  if (mode == kKnobRotary) {
    // The pivot itself has no angle, so the value stays.
    if (point.x == pivot_.x && point.y == pivot_.y) return v;
    // With the arguments in this order 0 is straight up and angles grow clockwise. A point
    // directly right of the pivot is 90 degrees, which in a -130 to +130 sweep is 220/260, about
    // 0.85 of the range.
    const double angle = std::atan2(static_cast<double>(point.x - pivot_.x), static_cast<double>(pivot_.y - point.y));
    const double fraction = (angle - start_) / (end_ - start_);
    TesselValue base = minimum_[0];
    if (kitvalue::IsNumber(v)) base = ConvertTesselKind(base, v.kind);
    return ClampValue(Offset(base, fraction * range), minimum_[0], maximum_[0]);
  }
  const POINT press = PressPoint();
  // OnLButtonDown passes the press point itself, which stores the current value as the drag's
  // anchor and changes nothing.
  if (point.x == press.x && point.y == press.y) {
    anchor_ = v;
    return v;
  }
  if (anchor_.kind == 0) anchor_ = v;
  const int delta = mode == kKnobHorizontal ? point.x - press.x : press.y - point.y;
  // The distance counts from the press, not from the last move. 200 pixels cover the range, so 50
  // pixels up in vertical mode add 25 to a 0..100 value. The result may leave the range; SetValue
  // clamps it.
  return Offset(anchor_, delta * range / 200.0);
}

void CDibKnob::PointFromValue(const TesselValue& value, int* column, int* row) {
  *row = IsWindowEnabled() ? 0 : 1;
  if (force_) {
    *column = columns_ - 1;
    return;
  }
  // The last column is reserved for the force_ state, so 66 columns leave 0..64 for values and a
  // fraction of 0.5 shows column 32.
  const int last = std::max(columns_ - 2, 0);
  const double fraction = kitvalue::Fraction(value, minimum_[0], maximum_[0]);
  *column = std::clamp(RoundDoubleToInt(last * fraction), 0, last);
}

void CDibKnob::OnMouseMove(POINT point) {
  if (!HasCapture() || !gesture_) return;
  const TesselValue next = ValueFromPoint(point);
  const double lo = kitvalue::ToDouble(minimum_[0]);
  const double hi = kitvalue::ToDouble(maximum_[0]);
  const double cur = kitvalue::ToDouble(current_[0]);
  const double val = kitvalue::ToDouble(next);
  const double third = (hi - lo) / 3.0;
  // In a 0..99 range a knob at 0 ignores values from 66 up, and one at 99 ignores values from 33
  // down.
  if (cur == lo && val >= hi - third) return;
  if (cur == hi && val <= lo + third) return;
  SetValue(0, next, true, false);
  RefreshToolTip();
}

CTesselUnipolarKnob::CTesselUnipolarKnob() : CDibKnob(4336, 4334, 0, 260, POINT{13, 13}, 66) {}
CTesselBipolarKnob::CTesselBipolarKnob() : CDibKnob(4335, 4334, 0, 260, POINT{13, 13}, 66) {}
CTesselSmallBipolarKnob::CTesselSmallBipolarKnob() : CDibKnob(4320, 4321, 0, 260, POINT{10, 10}, 66) {}

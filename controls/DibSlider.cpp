// User-interface thread.
#include "controls/DibSlider.h"

#include <algorithm>
#include <cmath>

#include "controls/MemDC.h"
#include "controls/UiUtilities.h"

// Turns a position along a frame into a value and back, and paints the sliders built on that.
// OnFrameSizeChanged has to set travel_ before the mapping is used; ValueFromPoint then goes from
// mouse to value, ValueToPosition back to pixels, and ValueSpan gives the stretch a fill covers.
// The wheels show a value by choosing a frame, while the other sliders paint themselves, one with
// a separate thumb over its track, the other by uncovering part of a full image.
CDibSlider::CDibSlider(uint32_t bitmapId, uint32_t maskId, int thumbLength)
    : CDibPotentiometer(bitmapId, maskId), thumbLength_(thumbLength) {}

void CDibSlider::OnFrameSizeChanged() {
  vertical_ = frameHeight_ > frameWidth_;
  travel_ = (vertical_ ? frameHeight_ : frameWidth_) - thumbLength_;
}

// Puts the thumb's centre under the point; vertical distances count from the bottom, so values
// grow upwards. With a frame of 100, a thumb of 10 and a range of 0 to 100, x = 50 gives pos 45 of
// a travel of 90, so 50. Points beyond the ends are brought back by ClampValue.
TesselValue CDibSlider::ValueFromPoint(POINT point) {
  int pos = vertical_ ? frameHeight_ - point.y : point.x;
  pos -= thumbLength_ / 2;
  const TesselValue& v = current_[0];
  // A frame no longer than its thumb has no travel: the value stays where it is.
  if (travel_ <= 0) return v;
  TesselValue out;
  switch (v.kind) {
    case kTesselValueFloat: {
      const float lo = minimum_[0].AsFloat();
      const float hi = maximum_[0].AsFloat();
      out = TesselValue::Float(lo + (hi - lo) * static_cast<float>(pos) / static_cast<float>(travel_));
      break;
    }
    case kTesselValueLong: {
      const int64_t lo = minimum_[0].AsLong();
      const int64_t hi = maximum_[0].AsLong();
      // The product of a wide range and pos can pass 32 bits, so it is taken in 64 and limited
      // before the cast. The division drops the fraction.
      out = TesselValue::Long(static_cast<int32_t>(
          std::clamp<int64_t>(lo + ((hi - lo) * pos) / travel_, INT32_MIN, INT32_MAX)));
      break;
    }
    case kTesselValueDouble: {
      const double lo = minimum_[0].AsDouble();
      const double hi = maximum_[0].AsDouble();
      out = TesselValue::Double(lo + (hi - lo) * pos / travel_);
      break;
    }
    default: return TesselValue{};
  }
  return ClampValue(out, minimum_[0], maximum_[0]);
}

void CDibSlider::PointFromValue(const TesselValue& value, int* column, int* row) {
  *row = 0;
  // The last column is kept for the forced state and values spread over the others: with 129
  // columns, a fraction of 0.25 gives 31.75, shown as column 32.
  if (force_) {
    *column = columns_ - 1;
    return;
  }
  const double ratio = kitvalue::Fraction(value, minimum_[0], maximum_[0]);
  const int last = std::max(columns_ - 2, 0);
  *column = std::clamp(RoundDoubleToInt(last * ratio), 0, last);
}

// The thumb's centre, counted from the low end: half of a travel of 90 with a thumb of 10 gives 45
// + 5 = 50.
int CDibSlider::ValueToPosition(const TesselValue& value) const {
  const double ratio = kitvalue::Fraction(value, minimum_[0], maximum_[0]);
  return static_cast<int>(ratio * std::max(travel_, 0) + thumbLength_ / 2);
}

// Both results are pixels from the low end. A double range of -1 to 1 with value 0.5, a travel of
// 100 and no thumb spans 0 to 75, or 50 to 75 from the centre. A value of kind 0 gives an empty
// span.
void CDibSlider::ValueSpan(bool fromCentre, int* lo, int* hi) const {
  *lo = *hi = 0;
  const TesselValue& v = current_[0];
  if (v.kind == 0) return;
  int pValue = ValueToPosition(v);
  if (!fromCentre) {
    *lo = std::min(0, pValue);
    *hi = std::max(0, pValue);
    return;
  }
  TesselValue centre;
  const TesselValue& mn = minimum_[0];
  const TesselValue& mx = maximum_[0];
  const bool straddles = mn.AsDouble() < 0.0 && mx.AsDouble() > 0.0;
  switch (v.kind) {
    case kTesselValueFloat:
      centre = TesselValue::Float(straddles ? 0.0f : (mx.AsFloat() - mn.AsFloat()) / 2.0f);
      break;
    case kTesselValueLong:
      centre = TesselValue::Long(straddles ? 0 : (mx.AsLong() - mn.AsLong()) / 2);
      break;
    case kTesselValueDouble:
      centre = TesselValue::Double(straddles ? 0.0 : (mx.AsDouble() - mn.AsDouble()) / 2.0);
      break;
    default: break;
  }
  const int pCentre = ValueToPosition(centre);
  // A value at the centre would give an empty span and no fill; two pixels keep a mark visible.
  if (pCentre == pValue) pValue += 2;
  *lo = std::min(pCentre, pValue);
  *hi = std::max(pCentre, pValue);
}

// ---- the program's wheels ----

namespace {
constexpr int kWheelFrames = 129;
constexpr int kWheelThumb = 2;
}  // namespace

CTesselUnipolarWheel::CTesselUnipolarWheel() : CDibSlider(4331, 0, kWheelThumb) {
  columns_ = kWheelFrames;
  RecomputeFrameSize();
}

CTesselBipolarWheel::CTesselBipolarWheel() : CDibSlider(4330, 0, kWheelThumb) {
  columns_ = kWheelFrames;
  RecomputeFrameSize();
}

// ---- the slider with a separate thumb ----

CDibSliderLite::CDibSliderLite(uint32_t trackId, uint32_t trackMaskId, uint32_t thumbId, uint32_t thumbMaskId,
                               int thumbFrames)
    : CDibSlider(trackId, trackMaskId, 0), thumbId_(thumbId), thumbMaskId_(thumbMaskId), thumbFrames_(thumbFrames) {
  // The base got a thumb length of 0; the real one comes from this bitmap, so it is acquired
  // before OnFrameSizeChanged runs.
  thumb_ = CDibCache::Acquire(thumbId, thumbMaskId, 0);
  OnFrameSizeChanged();
}

CDibSliderLite::~CDibSliderLite() {
  if (thumbId_) CDibCache::Release(thumbId_, thumbMaskId_);
}

void CDibSliderLite::EnableFill(bool fromCentre) {
  fill_ = true;
  fillFromCentre_ = fromCentre;
  // Row 0 is the bare track, row 1 the fill and row 2 the fill when disabled. More rows change the
  // frame's height, so the geometry is worked out again.
  rows_ = 3;
  RecomputeFrameSize();
  OnFrameSizeChanged();
}

void CDibSliderLite::OnFrameSizeChanged() {
  vertical_ = frameHeight_ > frameWidth_;
  if (thumb_ && thumb_->bitmap && thumbFrames_ > 0)
    thumbLength_ = vertical_ ? thumb_->height / 2 : thumb_->width / thumbFrames_;
  travel_ = (vertical_ ? frameHeight_ : frameWidth_) - thumbLength_;
}

// Floating kinds round to the nearest frame while integers drop the fraction: with 11 frames and a
// range of 0 to 100, 59 gives frame 6 as a float and 5 as an int. An empty range gives frame 0.
int CDibSliderLite::ThumbImageIndex() const {
  const int f = std::max(thumbFrames_ - 1, 0);
  const TesselValue& v = current_[0];
  switch (v.kind) {
    case kTesselValueFloat: {
      const float span = maximum_[0].AsFloat() - minimum_[0].AsFloat();
      if (span == 0.0f) return 0;
      return RoundFloatToInt((v.AsFloat() - minimum_[0].AsFloat()) * static_cast<float>(f) / span);
    }
    case kTesselValueLong: {
      const int64_t span = static_cast<int64_t>(maximum_[0].AsLong()) - minimum_[0].AsLong();
      if (span == 0) return 0;
      return static_cast<int>(((static_cast<int64_t>(v.AsLong()) - minimum_[0].AsLong()) * f) / span);
    }
    case kTesselValueDouble: {
      const double span = maximum_[0].AsDouble() - minimum_[0].AsDouble();
      if (span == 0.0) return 0;
      return RoundDoubleToInt((v.AsDouble() - minimum_[0].AsDouble()) * f / span);
    }
    default: return 0;
  }
}

void CDibSliderLite::DrawThumb(HDC dc, int position) {
  if (!thumb_ || !thumb_->bitmap || force_ || thumbFrames_ <= 0) return;
  RECT client;
  GetClientRect(&client);
  RECT dest = client;
  if (vertical_) {
    // position is the thumb's centre counted from the bottom: in a client 100 high with a thumb of
    // 10, position 30 gives 65 to 75.
    dest.bottom = client.bottom + thumbLength_ / 2 - position;
    dest.top = dest.bottom - thumbLength_;
  } else {
    dest.left = client.left - thumbLength_ / 2 + position;
    dest.right = dest.left + thumbLength_;
  }
  const int imageWidth = thumb_->width / thumbFrames_;
  const int imageHeight = thumb_->height / 2;
  const int index = std::clamp(ThumbImageIndex(), 0, thumbFrames_ - 1);
  RECT source{index * imageWidth, 0, (index + 1) * imageWidth, imageHeight};
  if (!IsWindowEnabled()) OffsetRect(&source, 0, imageHeight);
  BlitDib(dest, dc, thumb_, source, true);
}

void CDibSliderLite::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  RECT client;
  GetClientRect(&client);
  {
    CMemDC mem(dc, client);
    if (MaskRegion()) SelectClipRgn(mem, MaskRegion());
    if (Entry()) BlitDib(client, mem, Entry(), RECT{0, 0, frameWidth_, frameHeight_}, true);
    if (fill_ && Entry() && !force_) {
      int lo = 0, hi = 0;
      ValueSpan(fillFromCentre_, &lo, &hi);
      const int row = (IsWindowEnabled() ? 1 : 2) * frameHeight_;
      RECT dest = client;
      RECT source;
      if (!vertical_) {
        dest.left = lo;
        dest.right = hi;
        source = RECT{lo, row, hi, row + frameHeight_};
      } else {
        dest.top = client.bottom - hi;
        dest.bottom = client.bottom - lo;
        // The fill is cut from the place in its row that it takes on screen, so its picture stays
        // still as the value moves. In a frame of 100, an enabled span of 0 to 30 reads 170 to 200
        // and paints 70 to 100.
        source = RECT{0, row + frameHeight_ - hi, frameWidth_, row + frameHeight_ - lo};
      }
      if (dest.right > dest.left && dest.bottom > dest.top) BlitDib(dest, mem, Entry(), source, true);
    }
    DrawFocusOverlay(this, mem, client);
    DrawThumb(mem, ValueToPosition(current_[0]));
  }
  ::EndPaint(m_hWnd, &ps);
}

// ---- the filled bar ----

CDibFilledSlider::CDibFilledSlider(uint32_t bitmapId, bool fillFromCentre)
    : CDibSlider(bitmapId, 0, 0), fillFromCentre_(fillFromCentre) {
  // Column 0 is the empty bar and column 1 the full one, with row 1 for the disabled state. The
  // thumb length is 0, so the travel is the whole frame.
  rows_ = 2;
  columns_ = 2;
  RecomputeFrameSize();
  OnFrameSizeChanged();
}

void CDibFilledSlider::FillSpan(int* lo, int* hi) { ValueSpan(fillFromCentre_, lo, hi); }

void CDibFilledSlider::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  if (MaskRegion()) SelectClipRgn(dc, MaskRegion());
  RECT client;
  GetClientRect(&client);
  {
    CMemDC mem(dc, client);
    const bool disabled = !IsWindowEnabled();
    DrawFrame(mem, 0, disabled ? 1 : 0);
    if (!force_ && Entry()) {
      int lo = 0, hi = 0;
      FillSpan(&lo, &hi);
      RECT dest = client;
      RECT source;
      if (!vertical_) {
        dest.left = lo;
        dest.right = hi;
        // Shifts the span into the full image: with a frame 100 wide, 50 to 75 reads 150 to 175.
        source = RECT{lo + frameWidth_, 0, hi + frameWidth_, frameHeight_};
      } else {
        dest.top = client.bottom - hi;
        dest.bottom = client.bottom - lo;
        source = RECT{frameWidth_, frameHeight_ - hi, 2 * frameWidth_, frameHeight_ - lo};
      }
      if (disabled) OffsetRect(&source, 0, frameHeight_);
      if (dest.right > dest.left && dest.bottom > dest.top) BlitDib(dest, mem, Entry(), source, true);
    }
    DrawFocusOverlay(this, mem, client);
  }
  ::EndPaint(m_hWnd, &ps);
}

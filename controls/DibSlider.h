#pragma once
// Linear potentiometers. CDibSlider shows its value as one whole frame of a sheet (one frame per
// position, the last one for the forced state); CDibSliderLite draws a track and moves a separate
// thumb over it; CDibFilledSlider draws a bar that fills from the start of its travel or from its
// centre value. The orientation follows the frame's shape. User-interface thread only.

#include "controls/DibPotentiometer.h"

class CDibSlider : public CDibPotentiometer {
 public:
  CDibSlider(uint32_t bitmapId, uint32_t maskId, int thumbLength);

  TesselValue ValueFromPoint(POINT point) override;
  void PointFromValue(const TesselValue& value, int* column, int* row) override;
  void OnFrameSizeChanged() override;
  // The thumb centre along the axis: from the left edge, or from the bottom edge when vertical.
  int ValueToPosition(const TesselValue& value) const;
  // The span [lo, hi) along the axis between the value and the start of the travel, or its centre
  // value (zero when the range straddles it, else the middle of the range).
  void ValueSpan(bool fromCentre, int* lo, int* hi) const;

  bool vertical_ = true;
  int travel_ = 0;
  int thumbLength_;
};

// The program's wheels: horizontal sliders of 129 frames of 85 x 16 (frames 0-127 the positions,
// 128 the forced state) with a thumb of 2 pixels. Unipolar and bipolar wheels differ only in their
// pictures; the pages set their ranges, defaults and steps.
class CTesselUnipolarWheel : public CDibSlider {
 public:
  CTesselUnipolarWheel();
};
class CTesselBipolarWheel : public CDibSlider {
 public:
  CTesselBipolarWheel();
};

class CDibSliderLite : public CDibSlider {
 public:
  CDibSliderLite(uint32_t trackId, uint32_t trackMaskId, uint32_t thumbId, uint32_t thumbMaskId, int thumbFrames);
  ~CDibSliderLite() override;

  void OnFrameSizeChanged() override;
  // The track then is a sheet of three rows (bare, filled, filled and disabled), and the part
  // between the start of the travel (or its centre) and the thumb shows the filled row.
  void EnableFill(bool fromCentre);
  void DrawThumb(HDC dc, int position);
  // The thumb image that shows the current value.
  int ThumbImageIndex() const;

 protected:
  void OnPaint() override;

 private:
  DibBitmap* thumb_ = nullptr;
  uint32_t thumbId_;
  uint32_t thumbMaskId_;
  int thumbFrames_;
  bool fill_ = false;
  bool fillFromCentre_ = false;
};

class CDibFilledSlider : public CDibSlider {
 public:
  CDibFilledSlider(uint32_t bitmapId, bool fillFromCentre);
  // The lit span [lo, hi) along the axis (from the left, or from the bottom when vertical).
  void FillSpan(int* lo, int* hi);

 protected:
  void OnPaint() override;

 private:
  bool fillFromCentre_;
};

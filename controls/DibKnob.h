#pragma once
// The rotary knob: one frame per position, turned by the angle around its pivot or by a straight
// drag ("Knob Tracking"), refusing jumps across the dead zone at the bottom of its sweep.
// User-interface thread only.

#include "controls/DibPotentiometer.h"

enum KnobTrackingMode { kKnobRotary = 0, kKnobHorizontal = 1, kKnobVertical = 2 };
// The process-wide mode from the "Knob Tracking" setting; values outside 1..2 are rotary.
int GetKnobTrackingMode();
void SetKnobTrackingMode(int mode);

class CDibKnob : public CDibPotentiometer {
 public:
  // centre and sweep in whole degrees, measured from straight up, clockwise.
  CDibKnob(uint32_t bitmapId, uint32_t maskId, int centre, int sweep, POINT pivot, int framesPerRow);

  TesselValue ValueFromPoint(POINT point) override;
  void PointFromValue(const TesselValue& value, int* column, int* row) override;

  POINT pivot_;
  double start_;
  double end_;
  TesselValue anchor_;

 protected:
  void OnMouseMove(POINT point) override;
};

// The program's knobs.
class CTesselUnipolarKnob : public CDibKnob {
 public:
  CTesselUnipolarKnob();
};
class CTesselBipolarKnob : public CDibKnob {
 public:
  CTesselBipolarKnob();
};
class CTesselSmallBipolarKnob : public CDibKnob {
 public:
  CTesselSmallBipolarKnob();
};

#pragma once
// A controller or level value that slews linearly toward a target by a fixed step per block.
// Audio thread; each voice has 25, each real-time preset its own, the execution core one for the
// master level.

class TesselTableSet;

class CTesselRTCCLag {
 public:
  // The step per block is the envelope rate at 1/128 of the table set (the same every block).
  static double SlewFor(const TesselTableSet& tables);

  explicit CTesselRTCCLag(double slewPerBlock = 0.0, float value = 0.0f)
      : current(value), target(value), slew(slewPerBlock) {}
  virtual ~CTesselRTCCLag() = default;

  void SetSlew(double slewPerBlock) { slew = slewPerBlock; }

  // Glide toward a new target from the next step on.
  void GlideTo(float value) {
    target = value;
    moving = true;
  }
  // Jump: current and target together, not moving.
  void Jump(float value) {
    current = target = value;
    moving = false;
  }

  // One block of smoothing; true while still moving. Without a slew the value jumps.
  bool Step() {
    if (!moving) return false;
    if (current < target) {
      current = slew > 0.0 ? static_cast<float>(current + slew) : target;
      if (current >= target) {
        current = target;
        moving = false;
      }
    } else if (current > target) {
      current = slew > 0.0 ? static_cast<float>(current - slew) : target;
      if (current <= target) {
        current = target;
        moving = false;
      }
    } else {
      moving = false;
    }
    return moving;
  }

  float current;
  float target;
  bool moving = false;
  double slew;
};

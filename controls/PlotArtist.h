#pragma once
// Artists draw into a rectangle of a control's context in place of text (a combo item, a curve
// display). The table plot artists draw a table of numbers as an anti-aliased polyline with an
// optional one-line label in a corner, recomputing their points only when the rectangle or the
// table changes. User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/window/GdiPlus.h"

class DibArtist {
 public:
  virtual ~DibArtist() = default;
  virtual void Draw(HDC dc, const RECT& r) = 0;
};

class TesselPlotArtist : public DibArtist {
 public:
  TesselPlotArtist(uint32_t lineColour, int entries, int scale, int lineWidth, uint32_t labelColour, int labelPosition);
  // Replaces the table (not owned) and forces the next draw to recompute the points.
  virtual void SetTable(const void* table);
  void Draw(HDC dc, const RECT& r) override;

  std::u16string label_;
  int labelPosition_;  // 0 top left, 1 top right, 2 bottom left, other bottom right
  // What the last draw computed (tests).
  int PointCount() const { return count_; }
  const Gdiplus::PointF* Points() const { return points_.get(); }
  int Builds() const { return builds_; }

 protected:
  virtual void BuildPoints() = 0;
  RECT cached_{};
  std::unique_ptr<Gdiplus::PointF[]> points_;
  int count_ = 0;
  uint32_t lineColour_;
  uint32_t labelColour_;
  int lineWidth_;
  const void* table_ = nullptr;
  int entries_;
  int scale_;
  int builds_ = 0;
};

// Floats around the middle line: +scale reaches the top, -scale the bottom.
class TesselFloatTablePlotArtist : public TesselPlotArtist {
 public:
  TesselFloatTablePlotArtist(uint32_t lineColour, const float* table, int entries, int scale, int lineWidth,
                             uint32_t labelColour, int labelPosition);

 protected:
  void BuildPoints() override;
};

// Bytes rising from the bottom row: an entry equal to the scale lies one row above the top.
class TesselByteTablePlotArtist : public TesselPlotArtist {
 public:
  TesselByteTablePlotArtist(uint32_t lineColour, const uint8_t* table, int entries, int scale, int lineWidth,
                            uint32_t labelColour, int labelPosition);

 protected:
  void BuildPoints() override;
};

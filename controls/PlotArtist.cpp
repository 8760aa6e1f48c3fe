// User-interface thread.
#include "controls/PlotArtist.h"

#include <new>

// Draws a table of numbers as a polyline, with an optional label on top. Draw compares its
// rectangle with the cached one and, when they differ, has the derived class's BuildPoints turn
// table_ into points_ and count_; otherwise it reuses the points. The table is read only while
// building, so it must then still exist and hold at least entries_ values.
TesselPlotArtist::TesselPlotArtist(uint32_t lineColour, int entries, int scale, int lineWidth, uint32_t labelColour,
                                   int labelPosition)
    : labelPosition_(labelPosition),
      lineColour_(lineColour),
      labelColour_(labelColour),
      lineWidth_(lineWidth),
      entries_(entries),
      scale_(scale) {}

void TesselPlotArtist::SetTable(const void* table) {
  table_ = table;
  // An empty cached rectangle differs from any rectangle with an area, so the next such Draw
  // rebuilds. Values changed in place inside the same table go unnoticed until SetTable is called
  // or the rectangle changes.
  cached_ = RECT{};
}

void TesselPlotArtist::Draw(HDC dc, const RECT& r) {
  if (!EqualRect(&r, &cached_)) {
    points_.reset();
    count_ = 0;
    // Set before building because BuildPoints takes its geometry from cached_. It also means that
    // a failed build is not tried again for the same rectangle.
    cached_ = r;
    ++builds_;
    BuildPoints();
  }
  if (!points_ || count_ == 0) return;
  Gdiplus::Graphics graphics(dc);
  Gdiplus::Pen pen(Gdiplus::Color(lineColour_), static_cast<Gdiplus::REAL>(lineWidth_));
  graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
  graphics.DrawLines(&pen, points_.get(), count_);
  if (label_.empty()) return;
  LOGFONTW lf;
  lf.lfHeight = 11;
  lf.lfWeight = FW_NORMAL;
  lf.lfQuality = 5;  // ClearType quality
  const char16_t face[] = u"Tahoma";
  for (size_t i = 0; i < sizeof face / sizeof face[0]; ++i) lf.lfFaceName[i] = face[i];
  Gdiplus::Font font(lf);
  graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintClearTypeGridFit);
  Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
  format.SetAlignment(labelPosition_ == 0 || labelPosition_ == 2 ? Gdiplus::StringAlignmentNear
                                                                : Gdiplus::StringAlignmentFar);
  Gdiplus::SolidBrush brush{Gdiplus::Color(labelColour_)};
  const Gdiplus::REAL fontHeight = 11;
  Gdiplus::RectF layout{static_cast<Gdiplus::REAL>(r.left + 1), static_cast<Gdiplus::REAL>(r.top + 1),
                        static_cast<Gdiplus::REAL>(RectWidth(r) + 1), fontHeight};
  // For a rectangle from row 100 to 140, Y becomes 101 + 40 - 11 - 2 = 128, so the 11-pixel label
  // ends at 139, just inside the bottom edge.
  if (labelPosition_ != 0 && labelPosition_ != 1) layout.Y += static_cast<Gdiplus::REAL>(RectHeight(r)) - fontHeight - 2;
  graphics.DrawString(label_.c_str(), static_cast<INT>(label_.size()), &font, layout, &format, &brush);
}

TesselFloatTablePlotArtist::TesselFloatTablePlotArtist(uint32_t lineColour, const float* table, int entries, int scale,
                                                       int lineWidth, uint32_t labelColour, int labelPosition)
    : TesselPlotArtist(lineColour, entries, scale, lineWidth, labelColour, labelPosition) {
  table_ = table;
}

void TesselFloatTablePlotArtist::BuildPoints() {
  if (!table_ || entries_ <= 0) return;
  points_.reset(new (std::nothrow) Gdiplus::PointF[static_cast<size_t>(entries_)]());
  // With points_ null and count_ still 0 from Draw, nothing is drawn.
  if (!points_) return;
  const auto* t = static_cast<const float*>(table_);
  const RECT& r = cached_;
  const int half = (r.bottom - r.top - 1) / 2;
  // With top 0 and bottom 100, half and middle are both 49: a value of +scale lands at Y 0, zero
  // at 49 and -scale at 98.
  const int middle = (r.bottom + r.top) / 2 - 1;
  for (int i = 0; i < entries_; ++i) {
    // Dividing by the number of entries leaves the last point one step short of the right edge: 4
    // entries over 100 pixels lie at 0, 25, 50 and 75.
    points_[i].X = static_cast<float>(r.left) + static_cast<float>(i * (r.right - r.left)) / static_cast<float>(entries_);
    const float product = static_cast<float>(static_cast<double>(half) * static_cast<double>(t[i]));
    points_[i].Y = static_cast<float>(middle) - product / static_cast<float>(scale_);
  }
  count_ = entries_;
}

TesselByteTablePlotArtist::TesselByteTablePlotArtist(uint32_t lineColour, const uint8_t* table, int entries, int scale,
                                                     int lineWidth, uint32_t labelColour, int labelPosition)
    : TesselPlotArtist(lineColour, entries, scale, lineWidth, labelColour, labelPosition) {
  table_ = table;
}

void TesselByteTablePlotArtist::BuildPoints() {
  if (!table_ || entries_ <= 0) return;
  points_.reset(new (std::nothrow) Gdiplus::PointF[static_cast<size_t>(entries_)]());
  if (!points_) return;
  const auto* t = static_cast<const uint8_t*>(table_);
  const RECT& r = cached_;
  for (int i = 0; i < entries_; ++i) {
    points_[i].X = static_cast<float>(r.left) + static_cast<float>(i * (r.right - r.left)) / static_cast<float>(entries_);
    const float product = static_cast<float>(static_cast<double>(r.bottom - r.top) * t[i]);
    // With top 0, bottom 100 and scale 255, entry 0 lies at Y 99, 128 at about 48.8 and 255 at -1.
    points_[i].Y = static_cast<float>(r.bottom - 1) - product / static_cast<float>(scale_);
  }
  count_ = entries_;
}

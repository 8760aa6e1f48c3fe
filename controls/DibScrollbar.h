#pragma once
// A skinned proportional scroll bar (track, two arrows, a thumb as long as the visible page is
// against the whole range) whose position is the control's one integer value, and a repeat button
// that sends its click again and again, faster and faster, while it is held. User-interface thread
// only.

#include "controls/ValuedControl.h"

constexpr UINT_PTR kScrollFirstRepeatTimer = 100762;
constexpr UINT_PTR kScrollFastRepeatTimer = 12959;
constexpr UINT_PTR kRepeatButtonTimer = 4567;

class CDibScrollbar : public CDibValuedControl {
 public:
  enum Part { kNone = 0, kStartArrow = 1, kTrackBefore = 2, kThumb = 3, kTrackAfter = 4, kEndArrow = 5 };

  CDibScrollbar(uint32_t trackId, uint32_t thumbId, uint32_t endArrowId, uint32_t startArrowId, uint32_t arrowMaskId,
                int thumbInset);
  ~CDibScrollbar() override;

  void SetRange(int minimum, int maximum, int page, int line);
  void SetValue(int index, const TesselValue& value, bool notify, bool oneGesture) override;
  void OnFrameSizeChanged() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  int HitTest(POINT point) const;
  void LayoutThumb();
  int Value() const { return TesselValueToInt(current_[0]); }
  int Page() const { return page_; }
  const RECT& ThumbRect() const { return thumb_; }
  const RECT& TrackRect() const { return track_; }
  const RECT& StartArrowRect() const { return startArrow_; }
  const RECT& EndArrowRect() const { return endArrow_; }
  bool Vertical() const { return vertical_; }
  int PressedPart() const { return pressed_; }
  bool StartArrowPressed() const { return startPressed_; }
  bool EndArrowPressed() const { return endPressed_; }

 private:
  void RepeatStep();
  void Press(POINT point);
  void Release();
  void OnPaint();
  int ArrowLength(const DibBitmap* arrow) const;
  int Minimum() const { return TesselValueToInt(minimum_[0]); }
  int Maximum() const { return TesselValueToInt(maximum_[0]); }

  DibBitmap* thumbDib_ = nullptr;
  DibBitmap* endDib_ = nullptr;
  DibBitmap* startDib_ = nullptr;
  uint32_t thumbId_;
  uint32_t endId_;
  uint32_t startId_;
  uint32_t arrowMaskId_;
  int thumbInset_;
  bool vertical_ = false;
  int page_ = 10;
  int line_ = 1;
  bool endPressed_ = false;
  bool startPressed_ = false;
  int pressed_ = kNone;
  UINT_PTR repeatTimer_ = 0;
  int grabOffset_ = 0;
  RECT endArrow_{};
  RECT startArrow_{};
  RECT track_{};
  RECT thumb_{};
};

// Skin: one row of three frames (normal, pressed, disabled).
class CDibRepeatButton : public CDibControl {
 public:
  CDibRepeatButton(uint32_t bitmapId, uint32_t maskId, int focusInset);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  bool Pressed() const { return pressed_; }
  double RepeatInterval() const { return interval_; }

 private:
  void OnPaint();

  int focusInset_;
  bool pressed_ = false;
  UINT_PTR timer_ = 0;
  double interval_ = 250.0;
};

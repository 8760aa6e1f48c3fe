// The thin scroll bars the controls draw inside themselves, and the "ScrollBar" control's
// geometry: a track with a rounded thumb whose length shows the page. Not for use outside the
// window layer.
#pragma once

#include "platform/window/Controls.h"

namespace controls {

constexpr int kScrollBarWidth = 12;

struct ScrollModel {
  int min = 0;
  int max = 0;   // inclusive
  int page = 0;  // 0: no page (the thumb has a fixed length)
  int pos = 0;
  int Limit() const { return page > 0 ? max - page + 1 : max; }  // the largest position
  void Clamp() {
    const int top = std::max(min, Limit());
    pos = pos < min ? min : pos > top ? top : pos;
  }
  bool Needed() const { return page > 0 && max - min + 1 > page; }
};

// The thumb's rectangle within the track.
RECT ScrollThumb(const RECT& track, bool vertical, const ScrollModel& m);
// The position for a thumb whose leading edge lies at `edge` (track coordinates along the bar).
int ScrollPosFromThumb(const RECT& track, bool vertical, const ScrollModel& m, int edge);
void PaintScrollBar(HDC dc, const RECT& track, bool vertical, const ScrollModel& m, bool hot, bool dragging);

// A scroll bar inside a control: its model, where it lies, and a thumb drag in progress.
struct InnerScrollBar {
  bool vertical = true;
  ScrollModel model;
  RECT rect;
  bool hot = false;
  bool dragging = false;
  int grab = 0;  // where in the thumb the drag started
  // Mouse down in the bar: starts a drag on the thumb or pages; true when the point is in it.
  // *pos gets the new position.
  bool Down(POINT p, int* pos);
  // Mouse move during a drag: true with *pos when the drag goes on.
  bool Move(POINT p, int* pos);
  void Up() { dragging = false; }
};

}  // namespace controls

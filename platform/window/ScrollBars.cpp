// Scroll bar geometry and drawing shared by the controls, and the "ScrollBar" control.
#include "platform/window/detail/ScrollBars.h"

#include <algorithm>

#include "platform/window/detail/ControlsInternal.h"

namespace controls {

// The thumb takes the share of the track that a page takes of the range. A track of 200 with min
// 0, max 99 and page 25 gives 200 * 25 / 100 = 50, leaving 150 of travel. If Limit() is 75,
// position 30 sits at 150 * 30 / 75 = 60. Without a page the thumb is an eighth of the track.
RECT ScrollThumb(const RECT& track, bool vertical, const ScrollModel& m) {
  const int length = vertical ? RectHeight(track) : RectWidth(track);
  const int range = std::max(1, m.max - m.min + 1);
  int thumb = m.page > 0 ? static_cast<int>(static_cast<int64_t>(length) * m.page / range) : length / 8;
  // The lower bound shrinks with a track under 18, because std::clamp needs its bounds in order.
  // Such a track is all thumb, with no travel.
  thumb = std::clamp(thumb, std::min(length, 18), length);
  const int travel = length - thumb;
  const int span = std::max(1, m.Limit() - m.min);
  const int offset = static_cast<int>(static_cast<int64_t>(travel) * (m.pos - m.min) / span);
  if (vertical) return RECT{track.left, track.top + offset, track.right, track.top + offset + thumb};
  return RECT{track.left + offset, track.top, track.left + offset + thumb, track.bottom};
}

// The inverse of ScrollThumb, with edge measured from the track's start. Adding travel / 2 rounds
// to the nearest position: with travel 150 and span 75, edge 60 gives 30 and edge 61 gives 31.
int ScrollPosFromThumb(const RECT& track, bool vertical, const ScrollModel& m, int edge) {
  const RECT t = ScrollThumb(track, vertical, m);
  const int length = vertical ? RectHeight(track) : RectWidth(track);
  const int thumb = vertical ? RectHeight(t) : RectWidth(t);
  const int travel = std::max(1, length - thumb);
  const int span = m.Limit() - m.min;
  const int e = std::clamp(edge, 0, travel);
  return m.min + static_cast<int>((static_cast<int64_t>(e) * span + travel / 2) / travel);
}

void PaintScrollBar(HDC dc, const RECT& track, bool vertical, const ScrollModel& m, bool hot, bool dragging) {
  theme::Fill(dc, track, theme::kTrack);
  RECT t = ScrollThumb(track, vertical, m);
  if (vertical) {
    InflateRect(&t, -3, -1);
  } else {
    InflateRect(&t, -1, -3);
  }
  const COLORREF c = dragging ? theme::kBorderStrong : hot ? RGB(90, 96, 108) : RGB(70, 75, 85);
  theme::Round(dc, t, 3, c, CLR_INVALID);
}

// Returns true when the press is on the bar and puts the wanted position in pos. The model stays
// as it is, so the caller must apply the position itself.
bool InnerScrollBar::Down(POINT p, int* pos) {
  if (!PtInRect(&rect, p)) return false;
  const RECT t = ScrollThumb(rect, vertical, model);
  const int along = vertical ? p.y : p.x;
  const int start = vertical ? t.top : t.left;
  const int end = vertical ? t.bottom : t.right;
  if (along >= start && along < end) {
    dragging = true;
    // Move subtracts this distance, so the thumb does not jump to the pointer when a drag starts.
    grab = along - start;
    *pos = model.pos;
    return true;
  }
  const int page = std::max(1, model.page);
  *pos = std::clamp(model.pos + (along < start ? -page : page), model.min, std::max(model.min, model.Limit()));
  return true;
}

bool InnerScrollBar::Move(POINT p, int* pos) {
  if (!dragging) return false;
  const int along = (vertical ? p.y - rect.top : p.x - rect.left) - grab;
  *pos = ScrollPosFromThumb(rect, vertical, model, along);
  return true;
}

}  // namespace controls

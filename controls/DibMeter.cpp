/*
 * Keeps bar meters current from one worker thread and paints them on the window's own thread. In a
 * round the worker reads new levels into a meter's atomics and, if the level, peak or clip state
 * changed, posts a message; the window procedure turns that into an invalidation, and painting
 * reads the atomics again. The updater's mutex guards the meter list and the run flags and is held
 * for the whole round, so a meter's update must not wait for a thread that may want that mutex.
 */
#include "controls/DibMeter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "controls/MemDC.h"

namespace {
// Posted by the meter worker to the meter's window: invalidate (the repaint runs on its thread).
constexpr UINT kMeterInvalidate = WM_APP + 0x3A1;
}  // namespace

void CDibMeter::PreSubclassWindow() {
  CDibControl::PreSubclassWindow();
  ModifyStyle(WS_TABSTOP, 0);
}

CDibBarMeter::CDibBarMeter(uint32_t bitmapId, int segment, float minimum, float maximum, bool reversed, int peakDecay,
                           int clipLampSize, int clipHold, int clipLevel)
    : CDibMeter(bitmapId, 0),
      minimum_(minimum),
      maximum_(maximum),
      segment_(segment > 0 ? segment : 1),
      peakDecay_(peakDecay),
      clipLampSize_(clipLampSize),
      reversed_(reversed),
      level_(minimum),
      peak_(minimum),
      clipHold_(clipHold),
      clipLevel_(clipLevel) {
  // Orientation comes from the whole bitmap with both columns side by side: 20 by 100 is vertical.
  // Without a bitmap the meter stays horizontal.
  if (Entry()) vertical_ = Entry()->height > Entry()->width;
  rows_ = 1;
  columns_ = 2;
  RecomputeFrameSize();
}

// A meter without a level source (a subclass reads the engine) has no levels: it shows nothing.
bool CDibBarMeter::GetLevels(float*, float*) { return false; }

void CDibBarMeter::PostInvalidate() {
  posted_.fetch_add(1, std::memory_order_relaxed);
  // Posting returns at once. A sent message could deadlock: the worker holds the updater's mutex
  // here while the window's thread may be waiting for it in Run.
  if (m_hWnd) ::PostMessageW(m_hWnd, kMeterInvalidate, 0, 0);
}

void CDibBarMeter::Update() {
  const float oldLevel = Level();
  const float oldPeak = Peak();
  const bool oldClipped = Clipped();
  float level = minimum_;
  float peak = minimum_;
  if (GetLevels(&level, &peak)) {
    level_.store(level, std::memory_order_relaxed);
    // A higher peak is taken immediately. A lower one lets the held peak sink by peakDecay_ per
    // round, so the speed of the fall depends on the updater's period.
    if (peak >= oldPeak) {
      peak_.store(peak, std::memory_order_relaxed);
    } else if (oldPeak > minimum_) {
      peak_.store(oldPeak - static_cast<float>(peakDecay_), std::memory_order_relaxed);
    }
    if (peak >= static_cast<float>(clipLevel_)) {
      clipped_.store(true, std::memory_order_relaxed);
      // Starting at -1 makes the increment below yield 0 in the clipping round. With a hold of 2
      // the following rounds count 1, 2, 3, and the third puts the lamp out. Without auto release
      // the lamp stays lit until ClearClip or Reset.
      clipCounter_.store(-1, std::memory_order_relaxed);
    }
  }
  if (Clipped() && autoRelease_.load(std::memory_order_relaxed)) {
    if (clipCounter_.fetch_add(1, std::memory_order_relaxed) + 1 > clipHold_) clipped_.store(false, std::memory_order_relaxed);
  }
  if (Level() != oldLevel || Peak() != oldPeak || Clipped() != oldClipped) PostInvalidate();
}

void CDibBarMeter::Reset() {
  clipped_.store(false, std::memory_order_relaxed);
  clipCounter_.store(0, std::memory_order_relaxed);
  level_.store(minimum_, std::memory_order_relaxed);
  peak_.store(minimum_, std::memory_order_relaxed);
  PostInvalidate();
}

void CDibBarMeter::ClearClip() {
  clipped_.store(false, std::memory_order_relaxed);
  clipCounter_.store(clipHold_, std::memory_order_relaxed);
  if (m_hWnd) Invalidate(FALSE);
}

// Maps a value to a length along the bar, leaving out the clip lamp's strip. An empty range gives
// 0.
int CDibBarMeter::Pixels(float value) {
  RECT client{};
  if (m_hWnd) GetClientRect(&client);
  const int length = (vertical_ ? RectHeight(client) : RectWidth(client)) - clipLampSize_;
  float fraction = maximum_ != minimum_ ? (value - minimum_) / (maximum_ - minimum_) : 0.0f;
  // Written as a negated test so that a NaN also becomes 0.
  if (!(fraction > 0.0f)) fraction = 0.0f;
  if (fraction > 1.0f) fraction = 1.0f;
  int pixels = static_cast<int>(std::lround(static_cast<double>(length) * ScaleFraction(fraction)));
  // Rounds to the nearest whole segment, with an exact half going down: for segments of 4, 10
  // pixels become 8 and 11 become 12.
  const int r = pixels % segment_;
  pixels -= r;
  if (r > segment_ / 2) pixels += segment_;
  return pixels;
}

void CDibBarMeter::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(m_hWnd, &ps);
  if (MaskRegion()) SelectClipRgn(dc, MaskRegion());
  RECT client;
  GetClientRect(&client);
  {
    // The buffer is built on dc, so its block must close before EndPaint takes dc back.
    CMemDC mem(dc, client);
    DrawFrame(mem, 0, 0);
    if (const DibBitmap* dib = Entry()) {
      const int fw = frameWidth_;
      // Copies the same place of the lit column.
      auto lit = [&](RECT r, bool stretch) {
        if (RectWidth(r) <= 0 || RectHeight(r) <= 0) return;
        RECT source = r;
        // Column 1 holds the lit picture, so the source is the target rectangle moved one frame to
        // the right.
        OffsetRect(&source, fw, 0);
        BlitDib(r, mem, dib, source, stretch);
      };
      const int a = Pixels(Level());
      if (!vertical_) {
        lit(reversed_ ? RECT{client.right - a, client.top, client.right, client.bottom}
                      : RECT{client.left, client.top, client.left + a, client.bottom},
            true);
      } else {
        lit(reversed_ ? RECT{client.left, client.top, client.right, client.top + a}
                      : RECT{client.left, client.bottom - a, client.right, client.bottom},
            true);
      }
      const int g = Pixels(Peak());
      // The peak marker is drawn only beyond the lit bar, and is at least 2 pixels thick even when
      // segments are 1 pixel.
      if (g > a) {
        const int h = std::max(segment_, 2);
        if (!vertical_) {
          lit(reversed_ ? RECT{client.right - g, client.top, client.right - g + h, client.bottom}
                        : RECT{client.left + g - h, client.top, client.left + g, client.bottom},
              true);
        } else {
          lit(reversed_ ? RECT{client.left, client.top + g, client.right, client.top + g + h}
                        : RECT{client.left, client.bottom - g, client.right, client.bottom - g + h},
              true);
        }
      }
      if (clipLampSize_ != 0 && Clipped()) {
        lit(vertical_ ? RECT{client.left, client.top, client.right, client.top + clipLampSize_}
                      : RECT{client.right - clipLampSize_, client.top, client.right, client.bottom},
            false);
      }
    }
  }
  ::EndPaint(m_hWnd, &ps);
}

LRESULT CDibBarMeter::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: OnPaint(); return 0;
    case WM_LBUTTONDOWN:
      ClearClip();
      // ClearClip does not pass the call on, so two meters may be each other's partner without
      // looping.
      if (partner_) partner_->ClearClip();
      return 0;
    default:
      if (message == kMeterInvalidate) {
        Invalidate(FALSE);
        return 0;
      }
      break;
  }
  return CDibMeter::WindowProc(message, wParam, lParam);
}

// ---- the updater ----

CDibMeterUpdater::CDibMeterUpdater(int periodMs) : period_(std::max(periodMs, 1)) {}

// Destroying a std::thread that is still joinable ends the process, so the join in Stop is
// required.
CDibMeterUpdater::~CDibMeterUpdater() { Stop(); }

void CDibMeterUpdater::Add(DibMeter* meter) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the bare pointer is kept and there is no removal, so a meter must outlive the worker's
  // last round.
  meters_.push_back(meter);
}

void CDibMeterUpdater::Run(bool resume) {
  if (!worker_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = false;
      // The new worker starts paused, so it cannot update a meter before the resets below are
      // done.
      paused_ = true;
    }
    worker_ = std::thread(&CDibMeterUpdater::Work, this);
    ++created_;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Resetting under the lock keeps a round from running in between. After Stop, a further Run gets
  // here with a fresh worker.
  for (DibMeter* m : meters_) m->Reset();
  paused_ = !resume;
  wake_.notify_all();
}

void CDibMeterUpdater::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  // The join happens outside the lock, because the worker needs the mutex to wake up and see
  // stop_.
  if (worker_.joinable()) worker_.join();
}

void CDibMeterUpdater::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (paused_) {
      wake_.wait(lock, [this] { return stop_ || !paused_; });
      continue;
    }
    // The wait releases the mutex, which is when Add, Run and Stop can get in. True means stop or
    // pause was requested, so no round runs; false means the period has passed.
    if (wake_.wait_for(lock, std::chrono::milliseconds(period_), [this] { return stop_ || paused_; })) continue;
    for (DibMeter* m : meters_) m->Update();
    rounds_.fetch_add(1);
  }
}

#pragma once
// Level meters that follow the audio engine without message traffic from the audio thread: one
// worker of the user interface (CDibMeterUpdater) wakes every period and asks each registered meter
// to update itself; a bar meter reads its level and peak from its owner (lock-free reads of the
// engine's meter values), keeps a decaying peak and a clip lamp, and asks for a repaint only when
// something changed. The repaint request is posted to the window's own thread.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "controls/DibControl.h"

class DibMeter {
 public:
  virtual ~DibMeter() = default;
  virtual void Update() = 0;  // any thread
  virtual void Reset() = 0;   // any thread
};

class CDibMeter : public CDibControl, public DibMeter {
 public:
  using CDibControl::CDibControl;
  void PreSubclassWindow() override;
};

class CDibBarMeter : public CDibMeter {
 public:
  CDibBarMeter(uint32_t bitmapId, int segment, float minimum, float maximum, bool reversed, int peakDecay,
               int clipLampSize, int clipHold, int clipLevel);

  void Update() override;
  void Reset() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  // New values from the owner; false when there are none. Any thread, without locks.
  virtual bool GetLevels(float* level, float* peak);
  // The part of the bar to light for a fraction of the level range.
  virtual float ScaleFraction(float fraction) { return fraction; }

  // The lit length of a level or peak, quantised to segments.
  int Pixels(float value);

  void SetPartner(CDibBarMeter* partner) { partner_ = partner; }
  void SetAutoRelease(bool on) { autoRelease_ = on; }
  void ClearClip();
  float Level() const { return level_.load(std::memory_order_relaxed); }
  float Peak() const { return peak_.load(std::memory_order_relaxed); }
  bool Clipped() const { return clipped_.load(std::memory_order_relaxed); }
  bool Vertical() const { return vertical_; }
  // Repaint requests posted so far (the worker never paints).
  int InvalidationsPosted() const { return posted_.load(std::memory_order_relaxed); }

 private:
  void OnPaint();
  void PostInvalidate();

  float minimum_;
  float maximum_;
  int segment_;
  int peakDecay_;
  int clipLampSize_;
  bool reversed_;
  bool vertical_ = false;
  std::atomic<float> level_;
  std::atomic<float> peak_;
  std::atomic<bool> clipped_{false};
  std::atomic<int> clipCounter_{0};
  int clipHold_;
  int clipLevel_;
  std::atomic<bool> autoRelease_{false};
  CDibBarMeter* partner_ = nullptr;
  std::atomic<int> posted_{0};
};

// The worker that updates a page's meters. Meters are added while it is paused (before the first
// Run or after Run(false)); Run(false) pauses it at its next wake-up (no thread suspension).
class CDibMeterUpdater {
 public:
  explicit CDibMeterUpdater(int periodMs);
  // Stops the worker and waits for it.
  ~CDibMeterUpdater();
  CDibMeterUpdater(const CDibMeterUpdater&) = delete;
  CDibMeterUpdater& operator=(const CDibMeterUpdater&) = delete;

  void Add(DibMeter* meter);
  // Creates the worker on the first call; resets every meter; resumes or pauses the worker.
  void Run(bool resume);
  void Stop();

  bool HasWorker() const { return worker_.joinable(); }
  int WorkersCreated() const { return created_; }
  // Update rounds completed (tests wait on it).
  uint64_t Rounds() const { return rounds_.load(); }

 private:
  void Work();

  std::vector<DibMeter*> meters_;
  int period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool paused_ = true;
  std::thread worker_;
  int created_ = 0;
  std::atomic<uint64_t> rounds_{0};
};

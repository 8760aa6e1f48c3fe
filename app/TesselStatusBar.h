#pragma once
// The main frame's status bar: the message text, the bank's memory, live CPU and disk meters, the
// active voice count, the edit-learn indicator, the MIDI channel and the selected bridge's status
// text. The meters are fed by the frame's 100 ms timer from values the audio and streaming threads
// write without locks (the engine's block times, the voice count, the stream manager's counters);
// nothing here ever makes those threads wait. Panes repaint only when what they show changed, and
// the meter panes paint off-screen (CMemDC), so an update never flickers.
//
// User-interface thread.

#include <cstdint>
#include <string>

#include "platform/window/AfxBars.h"

class TesselNexus;

// What one timer tick reads of the instrument.
struct TesselMeterReadings {
  bool valid = false;      // the hub has an engine and a data manager
  double cpuLoad = 0.0;    // the engine's block time over the block's length (1.0 = all of it)
  int cpuCap = 60;         // percent ("CPU Cap")
  double diskLoad = 0.0;   // the disk's share of the service period since the last tick
  bool streamingLate = false;  // a streamed voice missed its data since the last tick
  int voices = 0;
};

// Reads the hub's meters; `lateSeen` carries the stream manager's late-request count between
// ticks (a rise is an overrun). Reads the disk load, which restarts its accumulation.
TesselMeterReadings ReadTesselMeters(TesselNexus* hub, int64_t* lateSeen);

class CTesselStatusBar : public CStatusBar {
 public:
  enum Pane { kMessage, kMemory, kCpu, kDisk, kVoices, kMidi, kChannel, kStatus, kPaneCount };
  // Indicator ids of the panes.
  static constexpr UINT kIdMemory = 53252;
  static constexpr UINT kIdVoices = 53250;
  static constexpr UINT kIdMidi = 53254;
  static constexpr UINT kIdChannel = 53248;
  static constexpr UINT kIdStatus = 53249;
  static constexpr int kMeterWidth = 80;
  static constexpr uint64_t kHoldMs = 500;

  struct Meter {
    int percent = 0;
    bool over = false;
    uint64_t holdUntil = 0;
  };

  // The bar with its eight panes, sized from their texts in the bar's font.
  BOOL CreateBar(CWnd* parent);
  void SizePanes();

  // One tick of the meters at `nowMs`; bit (1 << pane) is set for each pane that changed (and was
  // invalidated).
  unsigned UpdateMeters(const TesselMeterReadings& readings, uint64_t nowMs);
  // The frame's tick: reads the hub (nothing without an engine and a data manager).
  void UpdateMeters(TesselNexus* hub);
  // Paints a meter pane (kCpu or kDisk) into `dc` over `r`: the label, then the level bar over the
  // rest, clipped at 100 %; the label in white on red while the meter is over.
  void DrawMeterPane(HDC dc, const RECT& r, int pane) const;
  // The frame's WM_DRAWITEM from this bar.
  void DrawItem(const DRAWITEMSTRUCT* draw);

  const Meter& Cpu() const { return cpu_; }
  const Meter& Disk() const { return disk_; }
  int VoicesShown() const { return voices_; }

  SIZE CalcFixedLayout(int length, BOOL horizontal) override;

 private:
  void Invalidate(int pane);
  static bool Step(Meter& meter, int percent, bool over, uint64_t now);

  Meter cpu_;
  Meter disk_;
  int cpuCap_ = 60;
  int voices_ = -1;
  int64_t lateSeen_ = -1;
};

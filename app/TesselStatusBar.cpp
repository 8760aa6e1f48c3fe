// User-interface thread; the values read here are written by the audio and streaming threads
// without locks.
#include "app/TesselStatusBar.h"

#include <algorithm>
#include <cmath>

#include "app/TesselAppStrings.h"
#include "controls/MemDC.h"
#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "hub/TesselNexus.h"
#include "model/TesselDataManager.h"
#include "model/TesselStreamManager.h"
#include "platform/PlatformText.h"
#include "platform/window/Controls.h"
#include "platform/window/Palette.h"

namespace {

// Turns the instrument's counters into the text and meters of the status bar. On a tick
// ReadTesselMeters takes a snapshot of the hub, UpdateMeters stores it in the two meters and the
// voice count, and Step tells whether a meter pane needs painting again. Painting comes later and
// apart: DrawItem gets the owner-drawn panes, and DrawMeterPane works from the stored state
// without touching the hub. CreateBar has to make the window before anything shows, but the meter
// state also steps without one.
constexpr UINT kIndicators[CTesselStatusBar::kPaneCount] = {
    ID_SEPARATOR, CTesselStatusBar::kIdMemory, ID_SEPARATOR,           ID_SEPARATOR,
    CTesselStatusBar::kIdVoices, CTesselStatusBar::kIdMidi, CTesselStatusBar::kIdChannel, CTesselStatusBar::kIdStatus};

// The pane rectangles leave this much padding on each side of the width they are given.
constexpr int kPanePadding = 6;

// The result depends on the font selected into dc, so callers select the bar's font first.
int TextWidth(HDC dc, const std::u16string& text) {
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

}  // namespace

// Without an engine or a data manager the result stays invalid and lateSeen is left as it was;
// UpdateMeters then keeps the last values on show.
TesselMeterReadings ReadTesselMeters(TesselNexus* hub, int64_t* lateSeen) {
  TesselMeterReadings r;
  CTesselEngine* engine = hub ? hub->GetEngine() : nullptr;
  CTesselDataManager* bank = hub ? hub->GetDataManager() : nullptr;
  if (!engine || !bank) return r;
  r.valid = true;
  const int blockUs = engine->GetBlockTimeUs();
  // A block length of 0 reads as no load instead of dividing by zero. An average of 3000 us in a
  // block of 5000 us gives 0.6.
  r.cpuLoad = blockUs > 0 ? static_cast<double>(engine->GetAverageBlockUs()) / blockUs : 0.0;
  r.cpuCap = engine->GetCpuLimit();
  r.diskLoad = bank->TakeDiskLoad();
  if (CTsSampleStreamManager* streams = bank->GetStreamManager()) {
    const int64_t late = streams->LateRequests();
    if (lateSeen) {
      // A negative lateSeen means no count was taken yet, so the first reading just sets the
      // baseline: from -1, a count of 7 is stored without an overrun, and a 9 on the next tick
      // reports one.
      r.streamingLate = *lateSeen >= 0 && late > *lateSeen;
      *lateSeen = late;
    }
  }
  if (CTesselExecution* execution = hub->GetExecution()) r.voices = execution->GetVoiceCount();
  return r;
}

BOOL CTesselStatusBar::CreateBar(CWnd* parent) {
  if (!Create(parent) || !SetIndicators(kIndicators, kPaneCount)) return FALSE;
  SizePanes();
  return TRUE;
}

void CTesselStatusBar::SizePanes() {
  HDC dc = ::GetDC(m_hWnd);
  HGDIOBJ old = SelectObject(dc, GetFont() ? static_cast<HGDIOBJ>(GetFont()) : GetStockObject(DEFAULT_GUI_FONT));
  SetPaneInfo(kMessage, ID_SEPARATOR, SBPS_NOBORDERS | SBPS_STRETCH, 0);
  SetPaneInfo(kMemory, kIdMemory, SBPS_NORMAL, TextWidth(dc, u"12345 MB"));
  // The padding is added around the width given here, so it is taken off first: 80 - 2 * 6 = 68
  // leaves a pane 80 pixels wide in all.
  SetPaneInfo(kCpu, ID_SEPARATOR, SBPS_OWNERDRAW | SBPS_NOBORDERS, kMeterWidth - 2 * kPanePadding);
  SetPaneInfo(kDisk, ID_SEPARATOR, SBPS_OWNERDRAW | SBPS_NOBORDERS, kMeterWidth - 2 * kPanePadding);
  SetPaneInfo(kVoices, kIdVoices, SBPS_NORMAL, TextWidth(dc, u"999"));
  SetPaneInfo(kMidi, kIdMidi, SBPS_NORMAL, TextWidth(dc, TesselAppString(kStringMidiIndicator)));
  SetPaneInfo(kChannel, kIdChannel, SBPS_NORMAL, TextWidth(dc, u"Ch. 32"));
  SetPaneInfo(kStatus, kIdStatus, SBPS_NORMAL, TextWidth(dc, std::u16string(24, u'W')));
  SelectObject(dc, old);
  ::ReleaseDC(m_hWnd, dc);
  SetPaneText(kMemory, u"");
  // voices_ starts at -1, which no real count equals, so the first valid reading replaces this
  // text.
  SetPaneText(kVoices, u"0");
  SetPaneText(kMidi, TesselAppString(kStringMidiIndicator));
  SetPaneText(kChannel, u"");
  SetPaneText(kStatus, u"");
}

SIZE CTesselStatusBar::CalcFixedLayout(int length, BOOL horizontal) {
  SIZE size = CStatusBar::CalcFixedLayout(length, horizontal);
  (horizontal ? size.cy : size.cx) += 2;
  return size;
}

// An overrun stays lit for kHoldMs after the last tick that had one, so that a single late block
// can be seen. Over at 1000 ms sets holdUntil to 1500: a good tick at 1400 leaves it lit, one at
// 1500 clears it. A hold that is merely extended does not count as a change, which saves a
// repaint.
bool CTesselStatusBar::Step(Meter& meter, int percent, bool over, uint64_t now) {
  const Meter before = meter;
  meter.percent = percent;
  if (over) {
    meter.over = true;
    meter.holdUntil = now + kHoldMs;
  } else if (meter.over && now >= meter.holdUntil) {
    meter.over = false;
  }
  return meter.percent != before.percent || meter.over != before.over;
}

void CTesselStatusBar::Invalidate(int pane) {
  if (!m_hWnd) return;
  RECT r;
  GetItemRect(pane, &r);
  InvalidateRect(&r, FALSE);
}

unsigned CTesselStatusBar::UpdateMeters(const TesselMeterReadings& readings, uint64_t nowMs) {
  if (!readings.valid) return 0;
  unsigned changed = 0;
  cpuCap_ = readings.cpuCap;
  // The cap is compared with the rounded percentage: at a cap of 60, a load of 0.604 becomes 60
  // and passes, 0.606 becomes 61 and is over.
  const int cpu = static_cast<int>(std::lround(readings.cpuLoad * 100.0));
  if (Step(cpu_, cpu, cpu > readings.cpuCap, nowMs)) changed |= 1u << kCpu;
  const int disk = static_cast<int>(std::lround(readings.diskLoad * 100.0));
  // The disk meter is over when a streamed voice missed its data, whatever its percentage says.
  if (Step(disk_, disk, readings.streamingLate, nowMs)) changed |= 1u << kDisk;
  if (readings.voices != voices_) {
    voices_ = readings.voices;
    if (m_hWnd) SetPaneText(kVoices, calder::platform::Utf8ToWide(std::to_string(voices_)));
    changed |= 1u << kVoices;
  }
  if (changed & (1u << kCpu)) Invalidate(kCpu);
  if (changed & (1u << kDisk)) Invalidate(kDisk);
  return changed;
}

void CTesselStatusBar::UpdateMeters(TesselNexus* hub) {
  UpdateMeters(ReadTesselMeters(hub, &lateSeen_), GetWindowTickCount());
}

void CTesselStatusBar::DrawItem(const DRAWITEMSTRUCT* draw) {
  if (!draw || (static_cast<int>(draw->itemID) != kCpu && static_cast<int>(draw->itemID) != kDisk)) return;
  CMemDC memory(draw->hDC, draw->rcItem);
  DrawMeterPane(memory, draw->rcItem, static_cast<int>(draw->itemID));
}

void CTesselStatusBar::DrawMeterPane(HDC dc, const RECT& area, int pane) const {
  using namespace palette;
  const Meter& meter = pane == kCpu ? cpu_ : disk_;
  const std::u16string label = pane == kCpu ? u"CPU" : u"Disk";
  HBRUSH face = CreateSolidBrush(kFace);
  FillRect(dc, &area, face);
  DeleteObject(face);
  RECT r = area;
  InflateRect(&r, -1, -1);
  // The well the bar runs in.
  HBRUSH well = CreateSolidBrush(kTrack);
  FillRect(dc, &r, well);
  DeleteObject(well);

  HGDIOBJ oldFont = SelectObject(dc, GetFont() ? static_cast<HGDIOBJ>(GetFont()) : GetStockObject(DEFAULT_GUI_FONT));
  SIZE text{0, 0};
  GetTextExtentPoint32W(dc, label.c_str(), static_cast<int>(label.size()), &text);
  // The label takes its text width plus 2 pixels before and 4 after, but never runs past the pane.
  RECT labelRect{r.left, r.top, std::min<LONG>(r.right, r.left + 2 + text.cx + 4), r.bottom};
  if (meter.over) {
    HBRUSH red = CreateSolidBrush(kWarning);
    FillRect(dc, &labelRect, red);
    DeleteObject(red);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, meter.over ? kWarningText : kTextDim);
  RECT textRect{labelRect.left + 2, r.top, labelRect.right, r.bottom};
  DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &textRect, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  SelectObject(dc, oldFont);

  // The level over what is left, clipped at 100 %; it turns amber near the cap and red above it.
  RECT bar{labelRect.right + 2, r.top + 3, r.right - 2, r.bottom - 3};
  // A pane too narrow for its label has no room left for a bar.
  if (bar.right <= bar.left || bar.bottom <= bar.top) return;
  const int percent = std::clamp(meter.percent, 0, 100);
  const LONG width = (bar.right - bar.left) * percent / 100;
  if (width <= 0) return;
  const int cap = pane == kCpu ? cpuCap_ : 100;
  // Amber starts at three quarters of the cap, compared in whole numbers: with a cap of 60 that is
  // 45, as 45 * 4 = 60 * 3. The unclamped percentage is used here, and red lasts as long as the
  // hold in Step.
  const COLORREF colour = meter.over ? kMeterHigh : meter.percent * 4 >= cap * 3 ? kMeterMid : kMeterLow;
  RECT filled{bar.left, bar.top, bar.left + width, bar.bottom};
  HBRUSH level = CreateSolidBrush(colour);
  FillRect(dc, &filled, level);
  DeleteObject(level);
}

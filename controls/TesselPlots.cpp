// User-interface thread.
#include "controls/TesselPlots.h"

#include "platform/window/Palette.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "controls/MemDC.h"
#include "engine/TesselExecution.h"
#include "engine/TesselMidi.h"
#include "platform/window/Gdi.h"

namespace {

// The curve line takes the window text colour; the label the plots' pale cyan.
constexpr uint32_t kPlotLabelColour = 0xF2B5FFFFu;

// COLORREF keeps red in its lowest byte, while the plot artists take 0xAARRGGBB, so red and blue
// trade places here: RGB(255, 0, 0), which is 0x000000FF, comes back as 0xFFFF0000.
uint32_t OpaqueSystemColour(int index) {
  const COLORREF c = GetSysColor(index);
  return 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}

// Same type and equal payload (floats compared as floating point).
bool SameValue(const TesselValue& a, const TesselValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case kTesselValueFloat: return a.AsFloat() == b.AsFloat();
    case kTesselValueDouble: return a.AsDouble() == b.AsDouble();
    case kTesselValueLong: return a.AsLong() == b.AsLong();
    case kTesselValueBool: return a.AsBool() == b.AsBool();
    // A kind without a payload case above counts as equal as soon as the kinds match.
    default: return true;
  }
}

}  // namespace

// ---- curve controls ----

CTesselCurveControl::CTesselCurveControl()
    : artist_(std::make_unique<TesselByteTablePlotArtist>(OpaqueSystemColour(COLOR_WINDOWTEXT), nullptr, 128, 128,
                                                          2, kPlotLabelColour, 3)) {}

// The window goes while this class is still the dynamic type, so messages sent during destruction
// still reach its WindowProc and find artist_ alive.
CTesselCurveControl::~CTesselCurveControl() {
  if (m_hWnd) DestroyWindow();
}

// Only the pointer is kept in curve_, so the table has to outlive its use through Curve(). May be
// called before the window exists; the repaint is then skipped.
void CTesselCurveControl::ShowCurve(const uint8_t* curve) {
  curve_ = curve;
  artist_->SetTable(curve);
  if (m_hWnd) Invalidate(FALSE);
}

LRESULT CTesselCurveControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Reports the background as erased. WM_PAINT covers the whole client area itself, and a
    // separate erase would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      CPaintDC dc(this);
      RECT r;
      GetClientRect(&r);
      // A 1-px frame, then the plot's field inside it.
      HBRUSH frame = CreateSolidBrush(palette::kBorder);
      // The frame is what remains of this full fill once the field is painted over it. In a 100 x
      // 60 client the field is 98 x 58, and the second inset leaves the plot 96 x 56. The brush is
      // created here and deleted here; the system brush used for the field must not be deleted.
      FillRect(dc, &r, frame);
      DeleteObject(frame);
      InflateRect(&r, -1, -1);
      FillRect(dc, &r, GetSysColorBrush(COLOR_APPWORKSPACE));
      InflateRect(&r, -1, -1);
      if (artist_) artist_->Draw(dc, r);
      return 0;
    }
    default: return CWnd::WindowProc(message, wParam, lParam);
  }
}

void CTesselVelocityCurveControl::SelectCurve(int index) {
  ShowCurve(kTesselVelocityCurves[std::clamp(index, 0, kTesselVelocityCurveCount - 1)]);
}

void CTesselVolumeCurveControl::SelectCurve(int index) {
  ShowCurve(TesselVolumeCurveBytes(std::clamp(index, 0, kTesselVolumeCurveCount - 1)));
}

// The tables are built on the first call and live until the program ends, so the returned pointer
// stays valid. Curve c starts at c * 128; an index outside the range gives the nearest curve.
const uint8_t* TesselVolumeCurveBytes(int curve) {
  // Sampled once from the engine's own curve function.
  static const auto tables = [] {
    std::vector<uint8_t> t(kTesselVolumeCurveCount * 128);
    // Rounds to the nearest step, then clamps so that the cast to a byte cannot wrap: 0.5 gives
    // 63.5 and is stored as 64, while 1.01 gives 128 and is stored as 127.
    for (int c = 0; c < kTesselVolumeCurveCount; ++c)
      for (int i = 0; i < 128; ++i)
        t[c * 128 + i] = static_cast<uint8_t>(
            std::clamp(std::lround(127.0 * TesselVolumeCurve(c, static_cast<float>(i) / 127.0f)), 0L, 127L));
    return t;
  }();
  return tables.data() + std::clamp(curve, 0, kTesselVolumeCurveCount - 1) * 128;
}

// ---- dialog button ----

TesselDialogItemList::const_iterator CTesselDialogButton::CurrentItem() const {
  const TesselDialogItemList& list = Items();
  return std::find_if(list.begin(), list.end(),
                      [&](const TesselDialogItem& item) { return SameValue(item.value, current_[0]); });
}

// The text stays empty both while force_ is set and when no item carries the current value; the
// display can tell the two apart by the last argument.
void CTesselDialogButton::ShowSelection() {
  std::u16string text;
  if (!force_) {
    const auto it = CurrentItem();
    if (it != Items().end()) text = it->text;
  }
  if (display_) display_->ShowText(text, current_[0], force_);
}

// The focus comes first for a reason: when the button did not have it, WM_SETFOCUS passes the
// first item to SetDefault before default_ is read here for the Alt reset.
void CTesselDialogButton::Activate() {
  SetFocus();
  if (GetKeyState(VK_MENU) < 0) SetValue(0, ConvertValue(0, default_[0], false), true, true);
}

void CTesselDialogButton::KeyDown(int key) {
  const TesselDialogItemList& list = Items();
  // With no items, std::prev(list.end()) below would be undefined.
  if (list.empty()) return;
  const auto current = CurrentItem();
  const bool none = current == list.end();
  auto target = list.end();
  switch (key) {
    case VK_PRIOR:
    case VK_HOME: target = list.begin(); break;
    case VK_NEXT:
    case VK_END: target = std::prev(list.end()); break;
    case VK_LEFT:
    case VK_UP:
      // Without a current item, stepping back enters the list at its last item and stepping
      // forward at its first. At either end target stays end(), so the selection does not wrap:
      // with A, B, C, Up on B gives A and Up on A does nothing.
      if (none) target = std::prev(list.end());
      else if (current != list.begin()) target = std::prev(current);
      break;
    case VK_RIGHT:
    case VK_DOWN:
      if (none) target = list.begin();
      else if (std::next(current) != list.end()) target = std::next(current);
      break;
    default: return;
  }
  // Skips keys that lead nowhere, such as Home on the first item, so an unchanged value is not set
  // and notified again.
  if (target != list.end() && target != current) SetValue(0, target->value, true, true);
}

LRESULT CTesselDialogButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Without this a dialog would use the arrow keys to move the focus, and KeyDown would not see
    // them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN:
      // Space is left to the base class; other keys end here, whether KeyDown uses them or not.
      if (wParam == VK_SPACE) return CDibDialogButton::WindowProc(message, wParam, lParam);
      KeyDown(static_cast<int>(wParam));
      return 0;
    case WM_SETFOCUS: {
      const LRESULT r = CDibDialogButton::WindowProc(message, wParam, lParam);
      const TesselDialogItemList& list = Items();
      if (!list.empty()) SetDefault(0, list.front().value);
      return r;
    }
    default: return CDibDialogButton::WindowProc(message, wParam, lParam);
  }
}

// ---- filter plot ----

CTesselFilterPlot::CTesselFilterPlot(uint32_t bitmapId)
    : CDibValuedControl(bitmapId, 0, kValues),
      filter_(std::make_unique<CTesselFilter>()),
      table_(std::make_unique<float[]>(kTableSize)) {
  // table_ is declared before artist_, so at destruction the artist goes first, while the buffer
  // it was given still exists. The buffer starts out all zero.
  artist_ = std::make_unique<TesselFloatTablePlotArtist>(kPlotLabelColour, table_.get(), kTableSize, 75, 1,
                                                         kPlotLabelColour, 3);
}

CTesselFilterPlot::~CTesselFilterPlot() {
  if (m_hWnd) DestroyWindow();
}

// Without settings or an engine the table becomes a flat zero line and dirty_ is left as it was,
// so Paint tries again each time until an engine is there.
void CTesselFilterPlot::UpdateResponse() {
  const CTesselExecution* execution = source_ ? source_->CurrentExecution() : nullptr;
  if (filter_ && execution) {
    std::vector<float> frequencies(kResponsePoints);
    std::vector<float> levels(kResponsePoints);
    execution->ComputeFilterResponse(part_, *filter_, kResponsePoints, frequencies.data(), levels.data());
    // Each entry keeps the largest of its four points, sign and all (the first of equals).
    for (int i = 0; i < kTableSize; ++i) {
      // Four points fold into one entry, the last being 4 * 1999 + 3 = 7999. Levels -3, 2, 3, 1
      // give -3, because the strict comparison does not let the later 3 replace it.
      float best = levels[4 * i];
      for (int k = 1; k < 4; ++k)
        if (std::fabs(levels[4 * i + k]) > std::fabs(best)) best = levels[4 * i + k];
      table_[i] = best;
    }
    dirty_ = false;
  } else {
    std::fill(table_.get(), table_.get() + kTableSize, 0.0f);
  }
  artist_->SetTable(table_.get());
}

void CTesselFilterPlot::SetValue(int index, const TesselValue& value, bool, bool) {
  if (filter_) {
    const bool inRange = index >= 0 && index < count_;
    if (inRange) current_[index] = value;
    // The parameter number is the low 16 bits of the binding key: 0x20015 gives 0x0015. An index
    // out of range or an unbound key gives 0xFFFF, which is still handed to the filter and still
    // marks the plot dirty.
    const int32_t id = inRange && keys_[index].IsBound() ? (keys_[index].parameter & 0xFFFF) : 0xFFFF;
    filter_->SetParameter(id, value);
    dirty_ = true;
  }
  if (m_hWnd) Invalidate(TRUE);
}

// The text is not shown; the call only marks the response as outdated. It asks for no repaint, so
// the new curve appears with the next one.
void CTesselFilterPlot::ShowText(const std::u16string&, const TesselValue&, bool) { dirty_ = true; }

void CTesselFilterPlot::Paint() {
  CPaintDC dc(this);
  RECT client;
  GetClientRect(&client);
  CMemDC memory(dc, client);
  DrawFrame(memory, 0, 0);
  // Only the frame is drawn while force_ is set. dirty_ is not touched, so a pending response is
  // computed at a later paint.
  if (force_) return;
  if (dirty_) UpdateResponse();
  artist_->Draw(memory, client);
}

LRESULT CTesselFilterPlot::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: Paint(); return 0;
    case WM_LBUTTONDOWN:
      if (button_) {
        button_->Activate();
        return 0;
      }
      return CDibValuedControl::WindowProc(message, wParam, lParam);
    default: return CDibValuedControl::WindowProc(message, wParam, lParam);
  }
}

// User-interface thread, except the meters' GetLevels (the meter thread).
#include "app/editor/MultiPageControls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "app/editor/EditorSkinIds.h"
#include "app/editor/EditorStrings.h"
#include "browser/BridgeItemSelectDialog.h"
#include "engine/TesselEngine.h"
#include "engine/TesselExecution.h"
#include "platform/PlatformText.h"

namespace {

// Sets up the ranges, defaults and menu items of the mixer page's controls, and translates between
// the values the engine stores and those a control shows. A control's ConvertValue turns a stored
// value into a shown one on the way in and back on the way out, and FormatValue makes text from
// the shown one. The empty value, kind 0, passes through the conversions unchanged and leaves the
// text alone. The meters go another way: they fetch the engine through a shared TesselMeterSource
// at each reading and turn linear peaks or gains into dB.
struct TaperPoint {
  float stored;
  float position;
};
// Both columns must rise strictly, because Interpolate searches either one and divides by the
// distance between neighbours. The two columns also share their end values, so one slider range of
// -96 to 10 serves both stored dB and positions.
constexpr TaperPoint kMasterTaper[] = {{-96.0f, -96.0f}, {-70.0f, -92.0f}, {-50.0f, -70.0f},
                                       {-20.0f, -48.0f}, {0.0f, 0.0f},     {10.0f, 10.0f}};

// Piecewise-linear through the point pairs from one column to the other.
float Interpolate(float x, bool forward) {
  // Swapping the two columns here gives both directions from one loop, so they stay inverses of
  // each other. Stored -35 lies halfway between -50 and -20 and gives position -70 + 22 * 15 / 30
  // = -59; position -59 gives -50 + 30 * 11 / 22 = -35.
  const auto from = [forward](const TaperPoint& p) { return forward ? p.stored : p.position; };
  const auto to = [forward](const TaperPoint& p) { return forward ? p.position : p.stored; };
  constexpr size_t n = std::size(kMasterTaper);
  // The negated comparison also catches NaN, which ends at the bottom of the table instead of
  // falling through the loop.
  if (!(x > from(kMasterTaper[0]))) return to(kMasterTaper[0]);
  if (x >= from(kMasterTaper[n - 1])) return to(kMasterTaper[n - 1]);
  for (size_t i = 1; i < n; ++i) {
    const TaperPoint& a = kMasterTaper[i - 1];
    const TaperPoint& b = kMasterTaper[i];
    // A value exactly on a table point returns its partner without arithmetic, so rounding cannot
    // shift it.
    if (x == from(b)) return to(b);
    if (x < from(b)) return to(a) + (to(b) - to(a)) * (x - from(a)) / (from(b) - from(a));
  }
  return to(kMasterTaper[n - 1]);
}

template <typename Control>
void Setup(Control* c, const TesselValue& minimum, const TesselValue& maximum, const TesselValue& storedDefault,
           float step, int pageStep) {
  c->SetRange(minimum, maximum);
  // The control starts with the empty value, not with its default, so it shows no setting until
  // one is given to it.
  c->current_[0] = TesselValue{};
  c->SetDefault(0, storedDefault);
  c->stepSize_ = step;
  c->pageStep_ = pageStep;
}

// The filter codes in the button's order: not set, no filter, then the 55 types.
constexpr int kFilterCodes[CTesselMultiFilterButton::kItems] = {
    255, 127, 1,   0,   2,   8,   9,   16,  17,  18,  32,  33,  34,  64,  65,  66,  72,  80,  81,
    96,  97,  98,  104, 108, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144,
    145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163};

// The string ids naming the items after the first two: 776..796, 999, 801..833.
uint32_t FilterNameId(int type) {
  // Plain counting would give type 21 the id 797, which already names "No Filter", so it takes
  // 999. The second run starts at 801, just after the "Not Set" id 800; the last type, 54, gets
  // 833.
  if (type < 21) return 776u + static_cast<uint32_t>(type);
  if (type == 21) return 999u;
  return 801u + static_cast<uint32_t>(type - 22);
}

constexpr uint32_t kNotSetStringId = 800;
constexpr uint32_t kOffStringId = 538;
constexpr uint32_t kOnStringId = 536;
constexpr uint32_t kNoFilterStringId = 797;

// The browser's preset picker as the dialog button runs it.
class PresetPicker : public DibValueDialog {
 public:
  PresetPicker(CWnd* page, int channel) : dialog_(page, channel) {}
  INT_PTR DoModal(HWND) override {
    // The picker opens on the button's current value, and the dialog's value is copied back
    // whatever the result. The returned result is what tells an accepted choice from a cancelled
    // one. The window handle argument is ignored because the constructor already received the
    // page.
    dialog_.value = value;
    const INT_PTR result = dialog_.DoModal();
    value = dialog_.value;
    return result;
  }

 private:
  CTesselMultiPresetSelectDialog dialog_;
};

}  // namespace

// ---- conversions ----

float MasterVolumeToPosition(float decibels) { return Interpolate(decibels, true); }
float MasterVolumeFromPosition(float position) { return Interpolate(position, false); }

// The trip is not lossless: a stored 5 shows as 0, and writing that back stores 0. Only -1 and 0
// survive unchanged.
TesselValue AuxToButton(const TesselValue& stored) {
  if (stored.kind == 0) return stored;
  return TesselValue::Long(TesselValueToInt(stored) == -1 ? 1 : 0);
}
TesselValue AuxFromButton(const TesselValue& shown) {
  if (shown.kind == 0) return shown;
  return TesselValue::Long(TesselValueToInt(shown) == 1 ? -1 : 0);
}

TesselValue SingleAuxToButton(const TesselValue& stored) {
  if (stored.kind == 0) return stored;
  const int v = TesselValueToInt(stored);
  // A stored 5 becomes the empty value here, and SingleAuxFromButton hands an empty value back as
  // it is, so an unknown state is not turned into off.
  return v == -1 ? TesselValue::Long(1) : v == 0 ? TesselValue::Long(0) : TesselValue{};
}
TesselValue SingleAuxFromButton(const TesselValue& shown) {
  if (shown.kind == 0) return shown;
  const int v = TesselValueToInt(shown);
  return v == 1 ? TesselValue::Long(-1) : v == 0 ? TesselValue::Long(0) : TesselValue{};
}

float PeakToDecibels(float peak, float bottom, float top) {
  // The logarithm needs a positive finite argument. Zero, negative values and NaN fail the first
  // test and read as the bottom, while positive infinity reads as the top.
  if (!(peak > 0.0f) || !std::isfinite(peak)) return std::isinf(peak) && peak > 0.0f ? top : bottom;
  // A peak of 0.5 gives about -6.02 dB. With limits of -96 and 0, a peak of 0.00001 (-100 dB) is
  // raised to -96 and a peak of 2 (+6.02 dB) is cut to 0. The bottom must not exceed the top, as
  // std::clamp requires.
  return std::clamp(20.0f * std::log10(peak), bottom, top);
}

float GainReductionDecibels(float gain, float top) {
  // A gain of 0, a negative one or NaN stops here, before the logarithm, and counts as full
  // reduction.
  if (!(gain > 0.0f)) return top;
  if (gain >= 1.0f) return 0.0f;
  // The sign is turned so that reduction reads as a positive number: a gain of 0.5 gives about
  // 6.02, and 0.01 gives 40, which a top of 24 cuts to 24.
  return std::min(-20.0f * std::log10(gain), top);
}

// ---- sliders and wheels ----

CTesselSlider::CTesselSlider(uint32_t trackId, uint32_t thumbId, uint32_t thumbMaskId)
    : CDibSliderLite(trackId, 0, thumbId, thumbMaskId, 1) {}

CTesselMultiChannelVolumeSlider::CTesselMultiChannelVolumeSlider()
    : CTesselSlider(edskin::kVolumeTrack, edskin::kVolumeThumb, edskin::kStripThumbMask) {
  EnableFill(false);
  Setup(this, TesselValue::Long(0), TesselValue::Long(127), TesselValue::Long(100), 1.0f, 16);
}

CTesselMultiChannelPanSlider::CTesselMultiChannelPanSlider()
    : CTesselSlider(edskin::kPanTrack, edskin::kPanThumb, edskin::kStripThumbMask) {
  EnableFill(true);
  // The range has 128 steps like the volume's, with 0 as the centre, so there is one more step to
  // the left than to the right.
  Setup(this, TesselValue::Long(-64), TesselValue::Long(63), TesselValue::Long(0), 1.0f, 16);
}

CTesselMultiSingleVolumeWheel::CTesselMultiSingleVolumeWheel() {
  Setup(this, TesselValue::Long(0), TesselValue::Long(127), TesselValue::Long(100), 1.0f, 16);
}

CTesselMultiSinglePanWheel::CTesselMultiSinglePanWheel() {
  Setup(this, TesselValue::Long(-64), TesselValue::Long(63), TesselValue::Long(0), 1.0f, 16);
}

CTesselMultiMasterVolumeSlider::CTesselMultiMasterVolumeSlider()
    : CTesselSlider(edskin::kMasterTrack, edskin::kMasterThumb, edskin::kMasterThumbMask) {
  // The range is in slider positions while the default is in stored dB. The taper maps 0 to 0, so
  // the default is the same number in both.
  Setup(this, TesselValue::Float(-96.0f), TesselValue::Float(10.0f), TesselValue::Float(0.0f), 1.0f, 6);
}
TesselValue CTesselMultiMasterVolumeSlider::ConvertValue(int, const TesselValue& value, bool incoming) {
  if (value.kind == 0) return value;
  const float v = value.AsFloat();
  return TesselValue::Float(incoming ? MasterVolumeToPosition(v) : MasterVolumeFromPosition(v));
}
void CTesselMultiMasterVolumeSlider::FormatValue(const TesselValue& value, std::u16string& text) {
  // The value handed in is a position, so it goes back through the taper before printing: position
  // -48 reads "-20.0".
  if (value.kind != 0) text = SignedTenthsText(TesselValue::Float(MasterVolumeFromPosition(value.AsFloat())));
}

CTesselMultiWetDrySlider::CTesselMultiWetDrySlider() : CDibFilledSlider(edskin::kWetDrySlider, false) {
  columns_ = 2;
  rows_ = 2;
  // The base constructor has already run with its own layout, so the frame size must be worked out
  // again once the columns and rows change.
  RecomputeFrameSize();
}
void CTesselMultiWetDrySlider::FormatValue(const TesselValue& value, std::u16string& text) {
  if (value.kind != 0) text = PercentText(value);
}

// ---- knobs ----

CTesselMultiOffsetKnob::CTesselMultiOffsetKnob() {
  Setup(this, TesselValue::Long(0), TesselValue::Long(127), TesselValue::Long(0), 1.0f, 16);
}

CTesselMultiTempoKnob::CTesselMultiTempoKnob() {
  // The range starts at 20 with no extra step for "off", unlike the preset page's tempo knob,
  // which starts at 19.
  Setup(this, TesselValue::Float(20.0f), TesselValue::Float(240.0f), TesselValue::Float(120.0f), 1.0f, 10);
}

CTesselMultiLimitReleaseKnob::CTesselMultiLimitReleaseKnob() {
  Setup(this, TesselValue::Long(0), TesselValue::Long(100), TesselValue::Long(50), 1.0f, 10);
}

CTesselMultiSignedKnob::CTesselMultiSignedKnob(int range, int pageStep) {
  // One number gives both ends, so 0 is always the middle; the range must be positive.
  Setup(this, TesselValue::Long(-range), TesselValue::Long(range), TesselValue::Long(0), 1.0f, pageStep);
}
void CTesselMultiSignedKnob::FormatValue(const TesselValue& value, std::u16string& text) {
  if (value.kind != 0) text = SignedIntegerText(value);
}

// ---- buttons ----

CTesselBigPlainButton::CTesselBigPlainButton()
    : CTesselPlainButton(edskin::kBigPlainButton, edskin::kBigPlainButtonMask) {}

TesselValue CTesselMultiAuxButton::ConvertValue(int, const TesselValue& value, bool incoming) {
  return incoming ? AuxToButton(value) : AuxFromButton(value);
}

TesselValue CTesselMultiSingleAuxButton::ConvertValue(int, const TesselValue& value, bool incoming) {
  return incoming ? SingleAuxToButton(value) : SingleAuxFromButton(value);
}

CTesselMultiBypassButton::CTesselMultiBypassButton() : CDibButton(edskin::kBypassButton, 0, 1, -1, 1, 3, 2) {
  // This button starts at 0 rather than empty, so it has a definite state before any value
  // arrives.
  minimum_[0] = TesselValue::Long(0);
  maximum_[0] = TesselValue::Long(1);
  current_[0] = TesselValue::Long(0);
}
// The direction does not matter because the negation is its own inverse: a stored 1 shows as 0,
// and a shown 0 stores 1.
TesselValue CTesselMultiBypassButton::ConvertValue(int, const TesselValue& value, bool) {
  if (value.kind == 0) return value;
  // Shown as an int so that the sheet's rows follow it; the negation keeps the stored kind.
  return !value;
}

CTesselMultiSingleCategoryButton::CTesselMultiSingleCategoryButton()
    : CDibButton(edskin::kCategoryButton, edskin::kPlainButtonMask, 1, -1, 0, 3, 1) {}

CTesselMultiFilterButton::CTesselMultiFilterButton() {
  AddItem(EditorString(kNotSetStringId), false, TesselValue::Long(kFilterCodes[0]));
  AddItem(EditorString(kNoFilterStringId), false, TesselValue::Long(kFilterCodes[1]));
  // Types are counted from 0 after the two special items, hence i - 2. Item 23 is type 21, named
  // by string 999 with code 108. The code table and the name ids must keep the same order, or a
  // name would select another filter.
  for (int i = 2; i < kItems; ++i)
    AddItem(EditorString(FilterNameId(i - 2)), false, TesselValue::Long(kFilterCodes[i]));
}

// The table has static storage, so the pointer stays valid. It carries no end mark, so readers
// must stop at kItems.
const int* MultiFilterCodes() { return kFilterCodes; }

CTesselMultiLockTempoButton::CTesselMultiLockTempoButton() {
  AddItem(EditorString(kNotSetStringId), false, TesselValue::Long(-1));
  AddItem(EditorString(kOffStringId), false, TesselValue::Long(0));
  AddItem(EditorString(kOnStringId), false, TesselValue::Long(1));
}

CTesselMultiPresetButton::CTesselMultiPresetButton() : CTesselDialogButton(edskin::kDropdown, 0, -1) {}

// Returns a new object to the caller and keeps no pointer to it. The channel is read now, so a
// later SetChannel does not reach a picker already made.
DibValueDialog* CTesselMultiPresetButton::MakeDialog() { return new PresetPicker(GetParent(), channel_); }

// ---- edits ----

void CTesselMultiEdit::CommitText() {
  // Sent as an ordinary control notification: the id in the low word, the code in the high word
  // and the edit's handle in lParam. SendMessage waits, so the parent has dealt with the text
  // before this returns. Without a parent nothing happens.
  if (const HWND parent = ::GetParent(m_hWnd))
    ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID()), kCommitted),
                   reinterpret_cast<LPARAM>(m_hWnd));
}

LRESULT CTesselMultiEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN)) {
    if (const HWND parent = ::GetParent(m_hWnd))
      ::SendMessageW(parent, WM_COMMAND,
                     MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID()), wParam == VK_UP ? kStepUp : kStepDown),
                     reinterpret_cast<LPARAM>(m_hWnd));
    // Runs after the parent has handled the step, so the selection covers whatever number the
    // parent has written into the edit, and typing then replaces it.
    SendMessage(EM_SETSEL, 0, static_cast<LPARAM>(-1));
    // The key ends here; passed on, it would also move the caret and undo the selection. A held
    // key repeats WM_KEYDOWN and so steps repeatedly.
    return 0;
  }
  return CDibEdit::WindowProc(message, wParam, lParam);
}

// ---- meters ----

CTesselMultiVuMeter::CTesselMultiVuMeter(int channel, const TesselMeterSource* source)
    : CDibBarMeter(channel == 0 ? edskin::kMeterLeft : edskin::kMeterRight, 2, kBottom, 0.0f, false, 2, 8, 100, 0),
      channel_(channel),
      source_(source) {}

bool CTesselMultiVuMeter::GetLevels(float* level, float* peak) {
  // The pointer is loaded once and kept in a local, so the null test and the call below use the
  // same engine.
  CTesselEngine* engine = source_ ? source_->Engine() : nullptr;
  // Without an engine the outputs are left unwritten, so the caller must look at the result first.
  if (!engine) return false;
  const float db = PeakToDecibels(engine->GetOutputPeak(channel_), kBottom, 0.0f);
  *level = db;
  *peak = db;
  return true;
}

float CTesselMultiVuMeter::ScaleFraction(float fraction) {
  // Squaring twice gives the fourth power: 0 and 1 stay in place, 0.5 becomes 0.0625 and 0.75
  // about 0.316, which leaves most of the bar to the loudest levels.
  const float squared = fraction * fraction;
  return squared * squared;
}

CTesselMultiLimitMeter::CTesselMultiLimitMeter(const TesselMeterSource* source)
    : CDibBarMeter(edskin::kLimitMeter, 2, 0.0f, kTop, false, 1, 0, 100, 1000), source_(source) {}

bool CTesselMultiLimitMeter::GetLevels(float* level, float* peak) {
  CTesselEngine* engine = source_ ? source_->Engine() : nullptr;
  CTesselExecution* execution = engine ? engine->GetExecution() : nullptr;
  if (!execution) return false;
  // Taking the gain also starts a new record, so each reading covers the time since the previous
  // take. Another caller would remove minima that this meter then never shows.
  const float db = GainReductionDecibels(execution->TakeLimiterLowestGain(), kTop);
  *level = db;
  *peak = db;
  return true;
}

void CTesselMultiLimitMeter::Reset() {
  CTesselEngine* engine = source_ ? source_->Engine() : nullptr;
  // The taken gain is dropped on purpose: it clears what the limiter did before the reset, so the
  // next reading does not bring it back. The bar itself is reset even when there is no engine.
  if (CTesselExecution* execution = engine ? engine->GetExecution() : nullptr) execution->TakeLimiterLowestGain();
  CDibBarMeter::Reset();
}

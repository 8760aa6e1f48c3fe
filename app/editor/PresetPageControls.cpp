// User-interface thread (the conversions: any thread).
#include "app/editor/PresetPageControls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/editor/EditorSkinIds.h"
#include "app/editor/EditorStrings.h"
#include "controls/MidiRemote.h"
#include "controls/TvSkinIds.h"
#include "controls/UiUtilities.h"
#include "platform/PlatformText.h"

namespace {

// Converts preset values between their stored form, a knob's position and the text beside it, and
// sets up the preset page's controls with them. A stored value enters through ConvertValue, is
// held as a position, and FormatValue turns that position into text; an edit travels back through
// ConvertValue or ValueFromText. Some values mean "off" instead of an amount: -1 for a controller
// and 0 for a tempo, and both print the same word. The empty value, kind 0, is returned unchanged
// by the converters and leaves the text untouched. The text functions are shared with the mixer
// page.
constexpr uint32_t kOffStringId = 538;

// The format must take exactly one double. The result is cut to 63 characters if it would be
// longer, because snprintf respects the buffer size and ends the text.
std::u16string Printf(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return calder::platform::Utf8ToWide(buffer);
}

// Kept apart from Printf because a variadic argument must match its format: "%d" needs an int, and
// a double there would be undefined behaviour.
std::u16string PrintInt(const char* format, int value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return calder::platform::Utf8ToWide(buffer);
}

double AsNumber(const TesselValue& value) {
  switch (value.kind) {
    case kTesselValueFloat:
    case kTesselValueDouble:
    case kTesselValueLong: return value.AsDouble();
    case kTesselValueBool: return value.AsBool() ? 1.0 : 0.0;
    // Empty and non-numeric kinds count as 0, so callers for which empty differs from 0 must test
    // the kind first.
    default: return 0.0;
  }
}

std::u16string OffText() {
  std::u16string off = EditorString(kOffStringId);
  // The fallback keeps the word from being blank. Printing and parsing both use this function, so
  // a text printed as off is also read back as off.
  return off.empty() ? std::u16string(u"Off") : off;
}

// A knob's range, default (stored) and steps.
template <typename Knob>
void Setup(Knob* knob, const TesselValue& minimum, const TesselValue& maximum, const TesselValue& storedDefault,
           float step, int pageStep) {
  knob->SetRange(minimum, maximum);
  // The knob stays empty until a value is given to it; the default is only registered on the next
  // line.
  knob->current_[0] = TesselValue{};
  knob->SetDefault(0, storedDefault);
  knob->stepSize_ = step;
  knob->pageStep_ = pageStep;
}

// Indexed by tuning number, so the order is part of the stored meaning. The ids jump from 313 to
// 1343 after the twelfth entry, which is why they are listed and not computed.
constexpr uint32_t kTuningIds[CTesselTuningButton::kTunings] = {302, 303, 304, 305, 306, 307, 308, 309,
                                                                310, 311, 312, 313, 1343, 1344, 1345, 1346};

}  // namespace

// ---- conversions ----

float RampPositionFromSeconds(float seconds) {
  // A value a bank holds below the floor would make the logarithm's argument fall to 0 or below.
  const float v = std::isfinite(seconds) ? std::clamp(seconds, 0.0f, kRampTaperCeiling - kRampTaperBase) : 0.0f;
  // Adding the base before dividing by it makes 0 seconds the logarithm of 1, so position 0. The
  // clamp's upper end, ceiling minus base, makes both logarithms equal, so position 1. Short times
  // therefore get more of the knob's travel than long ones. NaN and infinity were already turned
  // into 0 seconds.
  return static_cast<float>(std::log((v + kRampTaperBase) / kRampTaperBase) /
                            std::log(kRampTaperCeiling / kRampTaperBase));
}

float RampSecondsFromPosition(float position) {
  // Positions outside 0 to 1 are pulled to the nearer end, and NaN or infinity counts as 0, so the
  // taper is given a position within its range.
  const float p = std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f;
  return LogTaper(true, p, kRampTaperBase, kRampTaperCeiling, false);
}

// The plus flag gives zero a sign too, so 0 reads "+0".
std::u16string SignedIntegerText(const TesselValue& value) { return PrintInt("%+d", TesselValueToInt(value)); }

std::u16string SignedTenthsText(const TesselValue& value) { return Printf("%+.1f", AsNumber(value)); }

std::u16string PercentText(const TesselValue& value) {
  // "%d" needs an int, so the number is rounded first; the doubled percent sign prints one.
  return PrintInt("%d%%", RoundDoubleToInt(AsNumber(value)));
}

std::u16string CordAmountText(const TesselValue& value) {
  const double v = AsNumber(value);
  // Dropping a decimal near 100 keeps the text to six characters within the knob's range: 99.99
  // prints "+99.99" and 100 prints "+100.0", where two decimals would make it "+100.00".
  return Printf(std::fabs(v) > 99.99 ? "%+.1f" : "%+.2f", v);
}

std::u16string ControllerAmountText(const TesselValue& value) {
  const int v = TesselValueToInt(value);
  // Only -1 is off; 0 is a real amount and prints "0".
  return v == -1 ? OffText() : PrintInt("%d", v);
}

int32_t ControllerAmountFromText(const std::u16string& text) {
  std::u16string lower;
  // Only the letters A to Z are folded, in the typed text and in the off word alike, so "OFF" and
  // "off" match while other characters must be identical.
  for (char16_t c : text) lower += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  std::u16string off;
  for (char16_t c : OffText()) off += (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
  // The whole text must equal the off word; otherwise it is read as a number.
  if (lower == off) return -1;
  const std::string narrow = calder::platform::WideToUtf8(text);
  const char* p = narrow.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  // Requires a digit, or a sign followed by a digit, so text without a leading number gives 0.
  // Reading p[1] stays inside the string, because *p is a sign there and the terminator comes
  // later.
  if (!((*p >= '0' && *p <= '9') || ((*p == '-' || *p == '+') && p[1] >= '0' && p[1] <= '9'))) return 0;
  // Reading stops at the first character that is not a digit, so "12of" gives 12. A number too
  // large for a long comes back as the nearest limit.
  const long v = std::strtol(p, nullptr, 10);
  // Matters where long has 64 bits; on Windows it has 32 and the value already fits.
  return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

std::u16string TempoText(const TesselValue& value) {
  const double v = AsNumber(value);
  // The same limit as in TempoFromKnob, so both a stored 0 and its knob position 19 read as off,
  // while 120 reads "120.00".
  return v < 20.0 ? OffText() : Printf("%0.2f", v);
}

TesselValue TempoToKnob(const TesselValue& stored) {
  if (stored.kind == 0) return stored;
  const float v = static_cast<float>(AsNumber(stored));
  // Off is stored as 0, far below the lowest tempo of 20, so it is moved to 19, one knob step
  // under 20. Only an exact 0 is moved.
  return TesselValue::Float(v == 0.0f ? 19.0f : v);
}

TesselValue TempoFromKnob(const TesselValue& position) {
  if (position.kind == 0) return position;
  const float v = static_cast<float>(AsNumber(position));
  // Everything below 20 goes back to 0, not just 19, since the knob may stop in between: 19.5
  // stores 0, 20 stores 20.
  return TesselValue::Float(v < 20.0f ? 0.0f : v);
}

// ---- knobs and wheels ----

CTesselPresetGlobalsVolumeWheel::CTesselPresetGlobalsVolumeWheel() {
  // The wheel works directly in dB, without the taper of the mixer's master slider.
  Setup(this, TesselValue::Float(-96.0f), TesselValue::Float(10.0f), TesselValue::Float(0.0f), 1.0f, 12);
}
void CTesselPresetGlobalsVolumeWheel::FormatValue(const TesselValue& value, std::u16string& text) {
  if (value.kind != 0) text = SignedTenthsText(value);
}
std::u16string CTesselPresetGlobalsVolumeWheel::AllowedChars() { return u"+-0123456789."; }

CTesselPresetGlobalsTransposeKnob::CTesselPresetGlobalsTransposeKnob() {
  Setup(this, TesselValue::Long(-12), TesselValue::Long(12), TesselValue::Long(0), 1.0f, 2);
}
void CTesselPresetGlobalsTransposeKnob::FormatValue(const TesselValue& value, std::u16string& text) {
  if (value.kind != 0) text = SignedIntegerText(value);
}
std::u16string CTesselPresetGlobalsTransposeKnob::AllowedChars() { return u"+-0123456789"; }

CTesselPresetGlobalsLagKnob::CTesselPresetGlobalsLagKnob() {
  Setup(this, TesselValue::Float(0.0f), TesselValue::Float(10.0f), TesselValue::Float(0.0f), 0.01f, 10);
}
std::u16string CTesselPresetGlobalsLagKnob::AllowedChars() { return u"0123456789."; }

CTesselPresetGlobalsRampKnob::CTesselPresetGlobalsRampKnob() {
  // The range is a position from 0 to 1, not seconds. The default of 0 seconds is also position 0.
  Setup(this, TesselValue::Float(0.0f), TesselValue::Float(1.0f), TesselValue::Float(0.0f), 0.01f, 10);
}
TesselValue CTesselPresetGlobalsRampKnob::ConvertValue(int, const TesselValue& value, bool incoming) {
  if (value.kind == 0) return value;
  const float v = static_cast<float>(AsNumber(value));
  return TesselValue::Float(incoming ? RampPositionFromSeconds(v) : RampSecondsFromPosition(v));
}
void CTesselPresetGlobalsRampKnob::FormatValue(const TesselValue& value, std::u16string& text) {
  if (value.kind == 0) return;
  // The value here is a position, so it is turned into seconds for display.
  text = Printf("%.2f", RampSecondsFromPosition(static_cast<float>(AsNumber(value))));
}
std::u16string CTesselPresetGlobalsRampKnob::AllowedChars() { return u"0123456789."; }
int CTesselPresetGlobalsRampKnob::MaxTextLength(CWnd*) { return 6; }  // "163.60"

CTesselPresetGlobalsControllerKnob::CTesselPresetGlobalsControllerKnob() {
  // The range begins at -1 so that off is a step of its own, just below 0; it is also the default.
  Setup(this, TesselValue::Long(-1), TesselValue::Long(127), TesselValue::Long(-1), 1.0f, 16);
}
void CTesselPresetGlobalsControllerKnob::FormatValue(const TesselValue& value, std::u16string& text) {
  if (value.kind != 0) text = ControllerAmountText(value);
}
bool CTesselPresetGlobalsControllerKnob::ValueFromText(const std::u16string& text, TesselValue* value) {
  *value = TesselValue::Long(ControllerAmountFromText(text));
  // No text is refused: what is neither the off word nor a number has become 0.
  return true;
}
// There is no minus sign, so off is entered as a word and not as -1.
std::u16string CTesselPresetGlobalsControllerKnob::AllowedChars() { return u"0123456789ofOF"; }

CTesselPresetGlobalsCordKnob::CTesselPresetGlobalsCordKnob() {
  Setup(this, TesselValue::Float(-100.0f), TesselValue::Float(100.0f), TesselValue::Float(0.0f), 1.0f, 10);
}
void CTesselPresetGlobalsCordKnob::FormatValue(const TesselValue& value, std::u16string& text) {
  if (value.kind != 0) text = CordAmountText(value);
}
std::u16string CTesselPresetGlobalsCordKnob::AllowedChars() { return u"+-0123456789."; }

CTesselPresetPostFxSendKnob::CTesselPresetPostFxSendKnob() {
  Setup(this, TesselValue::Long(0), TesselValue::Long(100), TesselValue::Long(0), 1.0f, 10);
}

CTesselPresetTempoKnob::CTesselPresetTempoKnob() {
  // The lowest position, 19, is the off step. The default is in stored form, and TempoToKnob maps
  // its 0 to 19.
  Setup(this, TesselValue::Float(19.0f), TesselValue::Float(240.0f), TesselValue::Float(0.0f), 1.0f, 10);
}
TesselValue CTesselPresetTempoKnob::ConvertValue(int, const TesselValue& value, bool incoming) {
  return incoming ? TempoToKnob(value) : TempoFromKnob(value);
}
void CTesselPresetTempoKnob::FormatValue(const TesselValue& value, std::u16string& text) {
  if (value.kind != 0) text = TempoText(value);
}
std::u16string CTesselPresetTempoKnob::AllowedChars() { return u"0123456789."; }

// ---- sliders, lists, buttons ----

CTesselPresetWetDrySlider::CTesselPresetWetDrySlider() : CDibFilledSlider(edskin::kPresetWetDrySlider, false) {
  columns_ = 2;
  rows_ = 2;
  RecomputeFrameSize();
}
void CTesselPresetWetDrySlider::FormatValue(const TesselValue& value, std::u16string& text) {
  if (value.kind != 0) text = PercentText(value);
}

DibComboSkin EffectComboSkin(bool preset) {
  DibComboSkin skin;
  // The preset and mixer pages differ only in these two bitmaps; the rest of the skin is common to
  // both.
  skin.comboBitmap = preset ? edskin::kPresetFxCombo : edskin::kFxCombo;
  skin.listBitmap = preset ? edskin::kPresetFxList : edskin::kFxList;
  skin.buttonBitmap = edskin::kFxComboButton;
  skin.scrollBar[0] = tvskin::kScrollTrack;
  skin.scrollBar[1] = tvskin::kScrollThumb;
  skin.scrollBar[2] = tvskin::kScrollStart;
  skin.scrollBar[3] = tvskin::kScrollEnd;
  skin.textColour = RGB(0xAE, 0xBA, 0xD2);
  skin.borderColour = RGB(0x94, 0xB6, 0xB5);
  skin.highlightColour = 0x60C0C0C0u;
  skin.vertical = false;
  return skin;
}

LRESULT CTesselFxDropdown::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Swallowed so that the base class does not act on the right button; the menu waits for its
    // release.
    case WM_RBUTTONDOWN: return 0;
    case WM_RBUTTONUP: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // The mouse message gives client coordinates and the menu is opened at screen ones.
      // WM_CONTEXTMENU below already carries screen coordinates, so converting there would shift
      // the menu.
      ClientToScreen(&p);
      SetFocus();
      ShowDefaultMenu(p.x, p.y);
      // Ending here matters: the default handling of a right-button release sends WM_CONTEXTMENU,
      // which would open the menu a second time.
      return 0;
    }
    case WM_CONTEXTMENU:
      SetFocus();
      ShowDefaultMenu(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
      return 0;
    default: return CTesselCombo::WindowProc(message, wParam, lParam);
  }
}

CTesselDropdownMenuButton::CTesselDropdownMenuButton() : CTesselMenuButton(edskin::kDropdown, 0, -1) {}

CTesselTuningButton::CTesselTuningButton() {
  // An item's value is its index, the same number TuningNameId takes.
  for (int i = 0; i < kTunings; ++i) AddItem(EditorString(kTuningIds[i]), false, TesselValue::Long(i));
  minimum_[0] = TesselValue::Long(0);
  maximum_[0] = TesselValue::Long(kTunings - 1);
}

uint32_t TuningNameId(int tuning) {
  // Any number outside the table gives 0, which is not an id in it, so callers can recognise a
  // tuning without a name.
  return tuning >= 0 && tuning < CTesselTuningButton::kTunings ? kTuningIds[tuning] : 0;
}

CTesselPlainButton::CTesselPlainButton() : CTesselPlainButton(edskin::kPlainButton, edskin::kPlainButtonMask) {}

CTesselPlainButton::CTesselPlainButton(uint32_t bitmapId, uint32_t maskId)
    : CDibButton(bitmapId, maskId, 1, -1, 1, 3, 2) {
  // A two-state switch that starts at 0 instead of empty; the mixer's aux buttons build on this
  // and change only the conversion.
  minimum_[0] = TesselValue::Long(0);
  maximum_[0] = TesselValue::Long(1);
  default_[0] = TesselValue::Long(0);
  current_[0] = TesselValue::Long(0);
}

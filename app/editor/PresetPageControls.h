#pragma once
// The preset page's control classes: each fixes the kind of value one control edits on the page
// (its type, range, default, step and page step), the text its linked edit and tooltip show, the
// characters that edit accepts and, where the stored value and the control's position differ, the
// conversion between them. The mixer page reuses several. User-interface thread only, except the
// pure conversion functions, which any thread may call.

#include <cstdint>
#include <string>

#include "controls/DibButton.h"
#include "controls/DibDisplay.h"
#include "controls/DibKnob.h"
#include "controls/DibSlider.h"
#include "controls/DibTabControl.h"
#include "controls/TesselCombo.h"
#include "controls/TesselMenuButton.h"
#include "controls/TesselTvControl.h"
#include "platform/window/Palette.h"

// ---- conversions and texts shared by both pages (pure functions) ----

// The ramp taper of the channel ramp time and the poly-key timer: stored seconds v and knob
// position p are related by v = b (c / b)^p - b. Stored values below 0 (a bank can hold them)
// are taken as 0 before the logarithm, values above c - b as c - b.
inline constexpr float kRampTaperBase = 0.07f;
inline constexpr float kRampTaperCeiling = 163.67f;
float RampPositionFromSeconds(float seconds);
float RampSecondsFromPosition(float position);

// "%+d" of the value turned into an int (float and double truncated, bool 0/1).
std::u16string SignedIntegerText(const TesselValue& value);
// "%+.1f".
std::u16string SignedTenthsText(const TesselValue& value);
// The value rounded half away from zero, then "%d%%".
std::u16string PercentText(const TesselValue& value);
// "%+.2f" while the magnitude is at most 99.99, "%+.1f" above.
std::u16string CordAmountText(const TesselValue& value);
// -1 gives "Off" (string 538), any other value "%d".
std::u16string ControllerAmountText(const TesselValue& value);
// "Off" (any case) gives -1; otherwise the text's leading decimal integer, 0 without digits.
int32_t ControllerAmountFromText(const std::u16string& text);
// Below 20 "Off", otherwise "%0.2f".
std::u16string TempoText(const TesselValue& value);
// The preset tempo between stored value and knob position: stored 0 (no tempo) is the knob's
// bottom, 19; a position below 20 stores 0.
TesselValue TempoToKnob(const TesselValue& stored);
TesselValue TempoFromKnob(const TesselValue& position);

// ---- knobs and wheels ----

class CTesselPresetGlobalsVolumeWheel : public CTesselUnipolarWheel {
 public:
  CTesselPresetGlobalsVolumeWheel();
  void FormatValue(const TesselValue& value, std::u16string& text) override;
  std::u16string AllowedChars() override;
  using CDibPotentiometer::AllowedChars;
};

class CTesselPresetGlobalsTransposeKnob : public CTesselBipolarKnob {
 public:
  CTesselPresetGlobalsTransposeKnob();
  void FormatValue(const TesselValue& value, std::u16string& text) override;
  std::u16string AllowedChars() override;
  using CDibPotentiometer::AllowedChars;
};

class CTesselPresetGlobalsLagKnob : public CTesselUnipolarKnob {
 public:
  CTesselPresetGlobalsLagKnob();
  std::u16string AllowedChars() override;
  using CDibPotentiometer::AllowedChars;
};

// Position 0..1 on the knob, seconds in the model (the ramp taper); the text shows the seconds.
class CTesselPresetGlobalsRampKnob : public CTesselUnipolarKnob {
 public:
  CTesselPresetGlobalsRampKnob();
  TesselValue ConvertValue(int index, const TesselValue& value, bool incoming) override;
  void FormatValue(const TesselValue& value, std::u16string& text) override;
  std::u16string AllowedChars() override;
  using CDibPotentiometer::AllowedChars;
  int MaxTextLength(CWnd* edit) override;
};

class CTesselPresetGlobalsControllerKnob : public CTesselUnipolarKnob {
 public:
  CTesselPresetGlobalsControllerKnob();
  void FormatValue(const TesselValue& value, std::u16string& text) override;
  bool ValueFromText(const std::u16string& text, TesselValue* value) override;
  std::u16string AllowedChars() override;
  using CDibPotentiometer::AllowedChars;
};

class CTesselPresetGlobalsCordKnob : public CTesselSmallBipolarKnob {
 public:
  CTesselPresetGlobalsCordKnob();
  void FormatValue(const TesselValue& value, std::u16string& text) override;
  std::u16string AllowedChars() override;
  using CDibPotentiometer::AllowedChars;
};

class CTesselPresetPostFxSendKnob : public CTesselUnipolarKnob {
 public:
  CTesselPresetPostFxSendKnob();
};

class CTesselPresetTempoKnob : public CTesselUnipolarKnob {
 public:
  CTesselPresetTempoKnob();
  TesselValue ConvertValue(int index, const TesselValue& value, bool incoming) override;
  void FormatValue(const TesselValue& value, std::u16string& text) override;
  std::u16string AllowedChars() override;
  using CDibPotentiometer::AllowedChars;
};

// ---- sliders, lists, buttons ----

class CTesselPresetWetDrySlider : public CDibFilledSlider {
 public:
  CTesselPresetWetDrySlider();
  void FormatValue(const TesselValue& value, std::u16string& text) override;
};

// The skin record of an effect type drop-down.
DibComboSkin EffectComboSkin(bool preset);

// An effect type drop-down: a right click opens the value menu (the default entry) instead of the
// list.
class CTesselFxDropdown : public CTesselCombo {
 public:
  explicit CTesselFxDropdown(bool preset) : CTesselCombo(EffectComboSkin(preset)) {}
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
class CTesselPresetFxDropdown : public CTesselFxDropdown {
 public:
  CTesselPresetFxDropdown() : CTesselFxDropdown(true) {}
};

class CTesselDropdownMenuButton : public CTesselMenuButton {
 public:
  CTesselDropdownMenuButton();
};

// The 16 tuning tables, value = position.
class CTesselTuningButton : public CTesselDropdownMenuButton {
 public:
  static constexpr int kTunings = 16;
  CTesselTuningButton();
};
// The string ids of the tuning names in table order.
uint32_t TuningNameId(int tuning);

// An on/off toggle, int 0 or 1.
class CTesselPlainButton : public CDibButton {
 public:
  CTesselPlainButton();
  CTesselPlainButton(uint32_t bitmapId, uint32_t maskId);
};

// ---- edits, labels, displays, tabs: kit classes with the page's skins ----

// The text colours of the pages' edits and displays (32-bit ARGB and COLORREF), from the palette.
constexpr uint32_t OpaqueArgb(COLORREF c) {
  return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
inline constexpr uint32_t kEditorTextArgb = OpaqueArgb(palette::kText);
inline constexpr uint32_t kEditorDimTextArgb = OpaqueArgb(palette::kTextDisabled);
inline constexpr COLORREF kEditorEditText = palette::kText;

class CTesselSkinnedEdit : public CDibLinkedEdit {
 public:
  explicit CTesselSkinnedEdit(uint32_t bitmapId) : CDibLinkedEdit(bitmapId, 0, kEditorEditText) {}
};
using CTesselPresetGlobalsEdit = CTesselSkinnedEdit;

// A section label: frame 0 normal, frame 1 while its section is current.
class CTesselSectionLabel : public CDibIndicator {
 public:
  explicit CTesselSectionLabel(uint32_t bitmapId) : CDibIndicator(bitmapId, 0, 0, 1, 2) {}
};

class CTesselButtonTextDisplay : public CDibButtonTextDisplay {
 public:
  explicit CTesselButtonTextDisplay(uint32_t bitmapId) : CDibButtonTextDisplay(bitmapId, kEditorTextArgb) {}
};

class CTesselTwoTabs : public CDibTabControl {
 public:
  explicit CTesselTwoTabs(uint32_t bitmapId) : CDibTabControl(bitmapId, 0, 2, false, true) {}
};

#pragma once
// The mixer page's control classes: the strip and single-channel controls of a MIDI channel, the
// master section's controls, the two meters that read the engine, the number edits that step with
// the arrow keys, and the preset button with its picker. Several texts and conversions are the
// preset page's (PresetPageControls.h). User-interface thread only, except the meters' reads (the
// meter thread) and the pure conversion functions.

#include <atomic>
#include <cstdint>
#include <string>

#include "app/editor/PresetPageControls.h"
#include "controls/DibMeter.h"
#include "controls/MidiRemote.h"
#include "controls/TesselPlots.h"

class CTesselEngine;

// ---- conversions (pure functions) ----

// The master volume's taper between stored dB and slider position (both -96..10): piecewise
// linear between (-96, -96), (-70, -92), (-50, -70), (-20, -48), (0, 0), (10, 10).
float MasterVolumeToPosition(float decibels);
float MasterVolumeFromPosition(float position);
// The strip aux switch: stored -1 is on (1), anything else off (0); back: 1 stores -1, else 0.
TesselValue AuxToButton(const TesselValue& stored);
TesselValue AuxFromButton(const TesselValue& shown);
// The single-channel aux switch: as the strip's, but a stored value other than -1 and 0 (and a
// shown value other than 1 and 0) gives an empty value (the button shows no state).
TesselValue SingleAuxToButton(const TesselValue& stored);
TesselValue SingleAuxFromButton(const TesselValue& shown);
// A level meter's reading of a peak (linear): 20 log10(peak) dB, the bottom for silence, at most
// the top; the limiter meter's reading of the lowest gain: -20 log10(gain) dB, 0 for a gain of 1
// or more, the top for no gain.
float PeakToDecibels(float peak, float bottom, float top);
float GainReductionDecibels(float gain, float top);

// ---- sliders and wheels ----

// A skinned slider with a separate thumb that an external MIDI controller can edit.
class CTesselSlider : public CDibSliderLite, public MidiInterface {
 public:
  CTesselSlider(uint32_t trackId, uint32_t thumbId, uint32_t thumbMaskId);
  void BeginEdit() override {}
  void EndEdit() override {}
  using CDibPotentiometer::BeginEdit;
  using CDibPotentiometer::EndEdit;
  bool HandleMidi(const MidiShortMessage& message) override { return HandleControlMidi(this, message); }
};

class CTesselMultiChannelVolumeSlider : public CTesselSlider {
 public:
  CTesselMultiChannelVolumeSlider();
};

class CTesselMultiChannelPanSlider : public CTesselSlider {
 public:
  CTesselMultiChannelPanSlider();
  std::u16string AllowedChars() override { return u"1234567890+-"; }
  using CDibPotentiometer::AllowedChars;
};

class CTesselMultiSingleVolumeWheel : public CTesselUnipolarWheel {
 public:
  CTesselMultiSingleVolumeWheel();
};

class CTesselMultiSinglePanWheel : public CTesselBipolarWheel {
 public:
  CTesselMultiSinglePanWheel();
  std::u16string AllowedChars() override { return u"1234567890+-"; }
  using CDibPotentiometer::AllowedChars;
};

// Stored dB through the taper; "%+.1f".
class CTesselMultiMasterVolumeSlider : public CTesselSlider {
 public:
  CTesselMultiMasterVolumeSlider();
  TesselValue ConvertValue(int index, const TesselValue& value, bool incoming) override;
  void FormatValue(const TesselValue& value, std::u16string& text) override;
  std::u16string AllowedChars() override { return u"+-0123456789."; }
  using CDibPotentiometer::AllowedChars;
};

class CTesselMultiWetDrySlider : public CDibFilledSlider {
 public:
  CTesselMultiWetDrySlider();
  void FormatValue(const TesselValue& value, std::u16string& text) override;
};

// ---- knobs ----

class CTesselMultiOffsetKnob : public CTesselUnipolarKnob {
 public:
  CTesselMultiOffsetKnob();
};

class CTesselMultiTempoKnob : public CTesselUnipolarKnob {
 public:
  CTesselMultiTempoKnob();
  std::u16string AllowedChars() override { return u"0123456789."; }
  using CDibPotentiometer::AllowedChars;
};

class CTesselMultiLimitReleaseKnob : public CTesselUnipolarKnob {
 public:
  CTesselMultiLimitReleaseKnob();
};

// "%+d" knobs: tune -100..100 (page step 10), transpose -12..12 (page step 2).
class CTesselMultiSignedKnob : public CTesselBipolarKnob {
 public:
  CTesselMultiSignedKnob(int range, int pageStep);
  void FormatValue(const TesselValue& value, std::u16string& text) override;
  std::u16string AllowedChars() override { return u"+-0123456789"; }
  using CDibPotentiometer::AllowedChars;
};
class CTesselMultiTuneKnob : public CTesselMultiSignedKnob {
 public:
  CTesselMultiTuneKnob() : CTesselMultiSignedKnob(100, 10) {}
};
class CTesselMultiTransposeKnob : public CTesselMultiSignedKnob {
 public:
  CTesselMultiTransposeKnob() : CTesselMultiSignedKnob(12, 2) {}
};

// ---- buttons ----

class CTesselBigPlainButton : public CTesselPlainButton {
 public:
  CTesselBigPlainButton();
};

class CTesselMultiAuxButton : public CTesselPlainButton {
 public:
  CTesselMultiAuxButton() = default;
  CTesselMultiAuxButton(uint32_t bitmapId, uint32_t maskId) : CTesselPlainButton(bitmapId, maskId) {}
  TesselValue ConvertValue(int index, const TesselValue& value, bool incoming) override;
};

class CTesselMultiSingleAuxButton : public CTesselBigPlainButton {
 public:
  TesselValue ConvertValue(int index, const TesselValue& value, bool incoming) override;
};

// Lights while the effect does not run: the stored flag says whether it runs.
class CTesselMultiBypassButton : public CDibButton {
 public:
  CTesselMultiBypassButton();
  TesselValue ConvertValue(int index, const TesselValue& value, bool incoming) override;
};

// The category filter switch: the category button's skin.
class CTesselMultiSingleCategoryButton : public CDibButton {
 public:
  CTesselMultiSingleCategoryButton();
};

// One item per filter type: "- Not Set - " 255, "No Filter" 127, then the 55 filter types.
class CTesselMultiFilterButton : public CTesselDropdownMenuButton {
 public:
  static constexpr int kItems = 57;
  CTesselMultiFilterButton();
};
// The filter codes of the button's items, in order (kItems of them).
const int* MultiFilterCodes();

// "- Not Set - " -1, "Off" 0, "On" 1.
class CTesselMultiLockTempoButton : public CTesselDropdownMenuButton {
 public:
  CTesselMultiLockTempoButton();
};

class CTesselMultiFxDropdown : public CTesselFxDropdown {
 public:
  CTesselMultiFxDropdown() : CTesselFxDropdown(false) {}
};

// The channel's program button: a click runs the preset picker (the browser's preset selection
// dialog) for the button's channel with the current value; OK takes the picked preset with
// notification.
class CTesselMultiPresetButton : public CTesselDialogButton {
 public:
  CTesselMultiPresetButton();
  DibValueDialog* MakeDialog() override;
  void SetChannel(int channel) { channel_ = channel; }
  int Channel() const { return channel_; }

 private:
  int channel_ = 0;
};

// ---- edits ----

// The single-channel program and channel number edits: the Up key sends notification 108 and the
// Down key 109 to the parent and select the whole text; a commit (Enter, focus loss) sends 102.
class CTesselMultiEdit : public CDibEdit {
 public:
  static constexpr WORD kStepUp = 108;
  static constexpr WORD kStepDown = 109;
  static constexpr WORD kCommitted = 102;
  explicit CTesselMultiEdit(uint32_t bitmapId) : CDibEdit(bitmapId, 0, kEditorEditText) {}
  void CommitText() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// ---- meters ----

// Where the page's meters read the engine: set and cleared on the user-interface thread while the
// meter thread is paused or stopped; read by the meter thread.
class TesselMeterSource {
 public:
  void SetEngine(CTesselEngine* engine) { engine_.store(engine, std::memory_order_release); }
  CTesselEngine* Engine() const { return engine_.load(std::memory_order_acquire); }

 private:
  std::atomic<CTesselEngine*> engine_{nullptr};
};

// An output level meter (channel 0 or 1; read channel 0 first, it latches both peaks).
class CTesselMultiVuMeter : public CDibBarMeter {
 public:
  static constexpr float kBottom = -96.0f;
  CTesselMultiVuMeter(int channel, const TesselMeterSource* source);
  bool GetLevels(float* level, float* peak) override;
  float ScaleFraction(float fraction) override;

 private:
  int channel_;
  const TesselMeterSource* source_;
};

// The output limiter's gain reduction in dB.
class CTesselMultiLimitMeter : public CDibBarMeter {
 public:
  static constexpr float kTop = 24.0f;
  explicit CTesselMultiLimitMeter(const TesselMeterSource* source);
  bool GetLevels(float* level, float* peak) override;
  float ScaleFraction(float fraction) override { return fraction * fraction; }
  // Also starts a new gain record in the engine.
  void Reset() override;

 private:
  const TesselMeterSource* source_;
};

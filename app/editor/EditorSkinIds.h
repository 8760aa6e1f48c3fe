#pragma once
// Resource ids and geometry of the editor pages' skins (drawn by tools/skingen into the kit's
// module): the mixer page, the preset page and the controls they share. The kit's own knobs,
// wheels, effect panels and scroll bars keep their ids (controls/KitSkinIds*.h, TvSkinIds.h).

#include <cstdint>

namespace edskin {

// ---- shared by both pages ----
constexpr uint32_t kDropdown = 4310;        // menu and dialog button: 3 x 1 of 16 x 13
constexpr uint32_t kPlainButton = 4322;     // toggle: 3 columns (normal, pressed, disabled) x 2 rows (off, on) of 28 x 15
constexpr uint32_t kPlainButtonMask = 4323;
constexpr uint32_t kFxComboButton = 4324;   // effect type drop-down's button: 3 x 1 of 14 x 14

// ---- mixer page ----
constexpr uint32_t kMixerPage = 4209;       // page background: 700 x 572
constexpr uint32_t kStripPage = 4221;       // strip area: 3 rows (view modes) of 698 x 286
constexpr uint32_t kChannelTabs = 4700;     // 2 tabs of 84 x 18: 2 rows of 168 x 18
constexpr uint32_t kEffectsTabs = 4701;     // 4 tabs of 48 x 18: 4 rows x 2 columns (enabled, disabled) of 192 x 18
constexpr uint32_t kTempoLockDisplay = 4702;  // 72 x 13
constexpr uint32_t kLight = 4099;           // MIDI light: 2 frames of 8 x 8
constexpr uint32_t kLightMask = 4098;
constexpr uint32_t kChannelNumber = 4113;   // 128 frames of 22 x 15 (64 channels, then the same current)
constexpr uint32_t kChannelNumberMask = 4116;
constexpr uint32_t kStripPresetDisplay = 4094;  // 144 x 13
constexpr uint32_t kStripOutputDisplay = 4097;  // 82 x 13
constexpr uint32_t kVolumeTrack = 4090;     // strip volume slider track: 104 x 15
constexpr uint32_t kPanTrack = 4096;        // strip pan slider track: 104 x 15
constexpr uint32_t kVolumeThumb = 4337;     // 1 x 2 rows (enabled, disabled) of 9 x 13
constexpr uint32_t kPanThumb = 4338;
constexpr uint32_t kStripThumbMask = 4339;  // 9 x 13
constexpr uint32_t kVolumeEdit = 4102;      // 32 x 13
constexpr uint32_t kPanEdit = 4095;         // 32 x 13
constexpr uint32_t kMasterEdit = 4093;      // 40 x 13 (master volume, limiter release)
constexpr uint32_t kKnobEdit = 4103;        // 40 x 13 (tune, transpose, tempo)
constexpr uint32_t kControllerLabel = 4109; // 60 x 13
constexpr uint32_t kControllerEdit = 4110;  // 30 x 13
constexpr uint32_t kFilterGraphic = 4107;   // 137 x 72
constexpr uint32_t kFilterDisplay = 4108;   // 120 x 13
constexpr uint32_t kAuxOutputDisplay = 4114;  // 84 x 13
constexpr uint32_t kMasterTrack = 4120;     // master volume: 24 x 166
constexpr uint32_t kMasterThumb = 4117;     // 1 x 2 rows of 24 x 12
constexpr uint32_t kMasterThumbMask = 4118;
constexpr uint32_t kMeterLeft = 4101;       // output meters: 2 columns (unlit, lit) of 12 x 194, clip lamp 8 on top
constexpr uint32_t kMeterRight = 4100;
constexpr uint32_t kLimitMeter = 4105;      // gain reduction: 2 columns of 48 x 9
constexpr uint32_t kFxCombo = 4211;         // master effect type drop-down: 190 x 16
constexpr uint32_t kFxList = 4212;          // one list row: 190 x 15
constexpr uint32_t kWetDrySlider = 4204;    // filled slider: 2 x 2 frames of 120 x 10
constexpr uint32_t kBypassButton = 4205;    // 3 x 2 of 48 x 15
constexpr uint32_t kWetDryLabel = 4206;     // 2 frames of 18 x 12
constexpr uint32_t kSingleOutputDisplay = 4233;   // 106 x 16
constexpr uint32_t kCategoryDisplay = 4234;       // 230 x 20
constexpr uint32_t kCategoryIndicator = 4235;     // 2 frames of 22 x 14
constexpr uint32_t kSinglePresetDisplay = 4236;   // 400 x 38
constexpr uint32_t kBankProgramDisplay = 4237;    // 96 x 26
constexpr uint32_t kSingleChannelEdit = 4238;     // 44 x 26
constexpr uint32_t kSinglePresetEdit = 4239;      // 96 x 26
constexpr uint32_t kCategoryButton = 4240;        // 3 x 2 of 28 x 15 (mask kPlainButtonMask)
constexpr uint32_t kIncrement = 4306;       // 3 x 1 of 16 x 16
constexpr uint32_t kDecrement = 4307;
constexpr uint32_t kStepperMask = 4344;
constexpr uint32_t kBigPlainButton = 4341;  // 3 x 2 of 38 x 20
constexpr uint32_t kBigPlainButtonMask = 4342;
constexpr uint32_t kStripFxA = 4345;        // the strips' insert effect and aux toggles: as kPlainButton
constexpr uint32_t kStripFxB = 4346;
constexpr uint32_t kStripAux = 4347;

// ---- preset page ----
constexpr uint32_t kPresetPage = 4470;      // page background: 694 x 572
constexpr uint32_t kControllersLabel = 4471;  // section labels: 2 frames (normal, current) each
constexpr uint32_t kCordsLabel = 4472;
constexpr uint32_t kCordDestinationDisplay = 4473;  // 94 x 14
constexpr uint32_t kEffectsLabel = 4474;
constexpr uint32_t kPresetFxTabs = 4475;    // 2 tabs of 52 x 16: 2 rows of 104 x 16
constexpr uint32_t kLabelEdit = 4479;       // 62 x 14
constexpr uint32_t kGlobalsLabel = 4477;
constexpr uint32_t kKeyWindowLabel = 4478;
constexpr uint32_t kGlobalsEdit = 4480;     // 44 x 14
constexpr uint32_t kModulatorsLabel = 4481;
constexpr uint32_t kCordSourceDisplay = 4482;  // 64 x 14
constexpr uint32_t kTuningDisplay = 4483;   // 128 x 14
constexpr uint32_t kLoopLabel = 4484;
constexpr uint32_t kCordNumbers = 4485;     // 2 frames of 20 x 224 (cords 1-8, 9-16)
constexpr uint32_t kPresetFxCombo = 4487;   // 228 x 16
constexpr uint32_t kPresetFxList = 4488;    // one list row: 228 x 15
constexpr uint32_t kPresetWetDryLabel = 4490;  // 2 frames of 18 x 12
constexpr uint32_t kPresetWetDrySlider = 4492;  // filled slider: 2 x 2 frames of 206 x 10
constexpr uint32_t kTempoLabel = 4495;
constexpr uint32_t kCordEdit = 4496;        // 40 x 14
constexpr uint32_t kCordTabs = 4497;        // 2 tabs of 52 x 16: 2 rows of 104 x 16
constexpr uint32_t kKeyEdit = 4505;         // 26 x 14

}  // namespace edskin

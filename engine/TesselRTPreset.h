#pragma once
// The part-level modulation of the preset a part plays: the channel's controller lags (which the
// voices follow too), the four send levels, the eight insert-effect modulation values and the up
// to 16 preset cords; it gives the part render its part gain and send gains. It is rebuilt lazily:
// program selection and edits set a flag, and the audio thread rebuilds at the part's next block.
//
// Thread: audio thread (Update, Rebuild, the gains, FirstNoteTrigger); ApplyParameter on the
// user-interface thread only stores values and flags. The channel lags and ramp (modulator kinds
// 127-129) bind behind BindModulators once those modulators exist.

#include <atomic>
#include <cstdint>

#include "dsp/TesselDestination.h"
#include "engine/TesselCord.h"
#include "engine/TesselExecution.h"
#include "engine/TesselModulator.h"
#include "engine/TesselRTCCLag.h"

class CTesselBuffer;
class CTesselRouting;
class TesselTableSet;

// A part's controller values as the MIDI input last set them (0..1; pitch wheel -1..1; volume
// after the volume curve).
struct CTesselPartControls {
  float controllers[16] = {};
  float pitchWheel = 0.0f;
  float modWheel = 0.0f;
  float pressure = 0.0f;
  float volume = 1.0f;
  float pan = 0.5f;
  float expression = 1.0f;
  float pedal = 0.0f;
  float footswitch[3] = {};
  float footswitchToggle[3] = {};
};

// What the real-time preset reads of its preset.
struct CTesselRTPresetSettings {
  float postFxSends[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // main, aux 1..3
  const CTesselRouting* cords = nullptr;            // up to 16
  int32_t cordCount = 0;
  // The channel lags (modulator kinds 127, 128) and the channel ramp (129).
  bool hasLag[2] = {false, false};
  CTesselModulatorSettings lagBase[2];
  float lagRate[2] = {0.0f, 0.0f};
  bool hasRamp = false;
  CTesselModulatorSettings rampBase;
  float rampRate = 0.25f;
};

class CTesselRTPreset : public CTesselPartPreset {
 public:
  static constexpr int kCordSlots = 16;
  static constexpr int kControllerLags = 23;
  enum ControllerLag {
    kLagPitchWheel = 16,
    kLagModWheel = 17,
    kLagPressure = 18,
    kLagVolume = 19,
    kLagPan = 20,
    kLagExpression = 21,
    kLagMaster = 22,
  };

  CTesselRTPreset(const TesselTableSet* tables, int32_t part, int32_t blockSize,
                  const CTesselPartControls* controls, const float* masterTarget);
  ~CTesselRTPreset() override = default;

  // User-interface thread: a new preset (null for none) to bind at the next block.
  void SetPreset(const CTesselRTPresetSettings* preset, int32_t presetIndex);
  void RequestRebuild() { rebuild_.store(true, std::memory_order_release); }
  void ApplyParameter(int32_t id);

  // Audio thread, at the start of each part render.
  void Update() override;
  void Rebuild();
  // The first key of a phrase went down: the channel ramp restarts.
  void FirstNoteTrigger();
  // A channel controller moved: its lag glides to the new value (audio thread).
  void ControllerChanged(int lag, float value) {
    lags_[lag].GlideTo(value);
    lagsMoving_ = true;
  }
  void SwitchesChanged(const CTesselPartControls& c) {
    pedal_ = c.pedal;
    for (int i = 0; i < 3; ++i) {
      footswitch_[i] = c.footswitch[i];
      footswitchToggle_[i] = c.footswitchToggle[i];
    }
  }

  double PartGain() const;
  // The execution core's part render: the part gain, main send and aux send ramps of this block
  // (the master volume ramp comes from the execution's master lag).
  TesselRamp PartGain(TesselRamp master) override;
  TesselRamp MainSend() override;
  TesselRamp AuxSend(int effect) override;
  void ApplyPartGain(CTesselBuffer* partBuffer);
  void GetAuxSend(int i, float* start, float* step);
  float GetModulationValue(int index, int effect) { return fxModulation_[effect][index].GetValue(); }

  // Sources the voices and preset cords read.
  const float* LagOutput(int i) const { return &lags_[i].current; }
  // Channel lag 1 and 2 (i = 0, 1) and the channel ramp outputs, read by voice cords.
  const float* ChannelLagOutput(int i) const { return channelLag_[i].OutputPointer(); }
  const float* ChannelRampOutput() const { return channelRamp_.OutputPointer(); }
  float LagValue(int i) const { return lags_[i].current; }
  int32_t Part() const { return part_; }
  int32_t PresetIndex() const { return presetIndex_; }
  int32_t CordCount() const { return cordCount_; }
  CTesselRTPresetRouting& Cord(int i) { return cords_[i]; }
  CTesselDestination& Send(int i) { return sends_[i]; }

 private:
  friend struct CTesselCordBinders;

  const TesselTableSet* tables_;
  const CTesselPartControls* controls_;
  const float* masterTarget_;
  const CTesselRTPresetSettings* preset_ = nullptr;
  double blockSizeInverse_;
  double partGain_ = 1.0;
  float partLevel_ = 1.0f;  // (expression x volume)^2 of the last block
  int32_t presetIndex_ = -1;
  int32_t part_;
  std::atomic<bool> rebuild_{false};
  std::atomic<bool> amountsChanged_{false};
  bool lagsMoving_ = false;
  float pedal_ = 0.0f;
  float footswitch_[3] = {};
  float footswitchToggle_[3] = {};
  float lastSendGain_[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // the aux sends start silent
  float dcOffset_ = 1.0f;
  CTesselDestination sends_[4] = {CTesselDestination{CTesselDestination::kModeClampedSum, 1.0f},
                                  CTesselDestination{CTesselDestination::kModeClampedSum, 1.0f},
                                  CTesselDestination{CTesselDestination::kModeClampedSum, 1.0f},
                                  CTesselDestination{CTesselDestination::kModeClampedSum, 1.0f}};
  CTesselDestination fxModulation_[2][4];
  CTesselRTCCLag lags_[kControllerLags];
  int32_t cordCount_ = 0;
  CTesselRTPresetRouting cords_[kCordSlots];
  CTesselModulationContext context_;
  CTesselRTLag channelLag_[2] = {CTesselRTLag{&context_}, CTesselRTLag{&context_}};
  CTesselRTRamp channelRamp_{&context_};
  // Bound modulators, stepped every block in this order; the lags are triggered after the first
  // cord pass of a rebuild, the ramp by the first note of a phrase.
  CTesselRTModulator* bound_[3] = {};
  int32_t boundCount_ = 0;
  CTesselRTLag* lagList_[2] = {};
  int32_t lagCount_ = 0;
  bool hasRamp_ = false;

  void BindModulators();
};

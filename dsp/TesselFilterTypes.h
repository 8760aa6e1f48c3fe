#pragma once
// Filter types: each turns a voice's filter settings into the corner frames of the voice filter.
// Most copy fixed frames from tables made for four sample-rate classes; the morph types compute
// their frames from the eight morph parameters and the resonance; the Morph Designer builds up to
// six sections from the designer sections of the settings.
//
// Thread: the registry is built with the execution core (user-interface thread) and read-only
// afterwards; LoadFrames runs on whatever thread owns the filter it is given.

#include <cstdint>
#include <memory>

#include "dsp/TesselFilterTables.h"

class CTesselFilter;
class CTesselRTFilter;

class CTesselFilterPlugin {
 public:
  explicit CTesselFilterPlugin(int32_t sampleRate);
  CTesselFilterPlugin(const CTesselFilterPlugin&) = delete;
  CTesselFilterPlugin& operator=(const CTesselFilterPlugin&) = delete;
  virtual ~CTesselFilterPlugin() = default;

  virtual void LoadFrames(const CTesselFilter* settings, CTesselRTFilter* filter) const = 0;
  virtual int32_t GetTailCount() const { return tailCount_; }

  int32_t SampleRate() const { return sampleRate_; }
  uint16_t RateIndex() const { return rateIndex_; }

 protected:
  // The tail count of the rate (0 at rates other than 44.1, 48, 96 and 192 kHz).
  void SetTailCounts(int32_t at48, int32_t at96, int32_t at192);

  int32_t sampleRate_;
  uint16_t rateIndex_;
  int32_t tailCount_ = 0;
};

// Types that copy a table row: `sections` sections, each with its own frames, or the first
// section's frames for all of them (`shared`).
class CTesselTableFilter : public CTesselFilterPlugin {
 public:
  CTesselTableFilter(int32_t sampleRate, const uint16_t* rows, int sections, bool shared);
  void LoadFrames(const CTesselFilter* settings, CTesselRTFilter* filter) const override;

 protected:
  const uint16_t* rows_;  // [rate][section][frame][word]
  int sections_;
  bool shared_;
  float coefficientGain_ = 4.0f;
};

class CTesselLPFilter : public CTesselTableFilter {
 public:
  CTesselLPFilter(int32_t rate, int sections);
};
class CTesselLP2Pole : public CTesselLPFilter {
 public:
  explicit CTesselLP2Pole(int32_t rate);
};
class CTesselLP4Pole : public CTesselLPFilter {
 public:
  explicit CTesselLP4Pole(int32_t rate);
};
class CTesselLP6Pole : public CTesselLPFilter {
 public:
  explicit CTesselLP6Pole(int32_t rate);
};
class CTesselHPFilter : public CTesselTableFilter {
 public:
  CTesselHPFilter(int32_t rate, int sections);
};
class CTesselHP2Pole : public CTesselHPFilter {
 public:
  explicit CTesselHP2Pole(int32_t rate);
};
class CTesselHP4Pole : public CTesselHPFilter {
 public:
  explicit CTesselHP4Pole(int32_t rate);
};
class CTesselBPFilter : public CTesselTableFilter {
 public:
  CTesselBPFilter(int32_t rate, int sections);
};
class CTesselBP2Pole : public CTesselBPFilter {
 public:
  explicit CTesselBP2Pole(int32_t rate);
};
class CTesselBP4Pole : public CTesselBPFilter {
 public:
  explicit CTesselBP4Pole(int32_t rate);
};
class CTesselContraryBandpass : public CTesselTableFilter {
 public:
  explicit CTesselContraryBandpass(int32_t rate);
};
// The swept EQs run with a coefficient gain of 5.
class CTesselSweptEq1 : public CTesselTableFilter {
 public:
  explicit CTesselSweptEq1(int32_t rate);
};
class CTesselSweptEq2 : public CTesselTableFilter {
 public:
  explicit CTesselSweptEq2(int32_t rate);
};
class CTesselSweptEq3 : public CTesselTableFilter {
 public:
  explicit CTesselSweptEq3(int32_t rate);
};
class CTesselPhaser1 : public CTesselTableFilter {
 public:
  explicit CTesselPhaser1(int32_t rate);
};
class CTesselPhaser2 : public CTesselTableFilter {
 public:
  explicit CTesselPhaser2(int32_t rate);
};
class CTesselBatman : public CTesselTableFilter {
 public:
  explicit CTesselBatman(int32_t rate);
};
class CTesselFlanger1 : public CTesselTableFilter {
 public:
  explicit CTesselFlanger1(int32_t rate);
};
class CTesselVocal1 : public CTesselTableFilter {
 public:
  explicit CTesselVocal1(int32_t rate);
};
class CTesselVocal2 : public CTesselTableFilter {
 public:
  explicit CTesselVocal2(int32_t rate);
};
class CTesselFilterQm7 : public CTesselTableFilter {
 public:
  CTesselFilterQm7(int32_t rate, uint16_t variant);
  uint16_t Variant() const { return variant_; }

 private:
  uint16_t variant_;
};

// The computed types read the resonance through b = trunc(63 r) - 32, taken when the frames load.
class CTesselMorph1Basic : public CTesselFilterPlugin {
 public:
  using CTesselFilterPlugin::CTesselFilterPlugin;
  void LoadFrames(const CTesselFilter* settings, CTesselRTFilter* filter) const override;

 protected:
  // The resonance value b' and the six words of section 0's pole pair.
  virtual void Words(float resonance, int32_t b, int32_t* bPrime, uint16_t w[6]) const = 0;
};
class CTesselMorph1 : public CTesselMorph1Basic {
 public:
  using CTesselMorph1Basic::CTesselMorph1Basic;

 protected:
  void Words(float resonance, int32_t b, int32_t* bPrime, uint16_t w[6]) const override;
};
class CTesselMorphLP : public CTesselMorph1Basic {
 public:
  using CTesselMorph1Basic::CTesselMorph1Basic;

 protected:
  void Words(float resonance, int32_t b, int32_t* bPrime, uint16_t w[6]) const override;
};
class CTesselMorphLPX : public CTesselMorph1Basic {
 public:
  using CTesselMorph1Basic::CTesselMorph1Basic;

 protected:
  void Words(float resonance, int32_t b, int32_t* bPrime, uint16_t w[6]) const override;
};
class CTesselMorph2 : public CTesselFilterPlugin {
 public:
  using CTesselFilterPlugin::CTesselFilterPlugin;
  void LoadFrames(const CTesselFilter* settings, CTesselRTFilter* filter) const override;
};
class CTesselMorphDesigner : public CTesselMorph2 {
 public:
  using CTesselMorph2::CTesselMorph2;
  void LoadFrames(const CTesselFilter* settings, CTesselRTFilter* filter) const override;
};

// All types of one engine, by id (0..163; 127 and the gaps have none).
class CTesselFilterPluginList {
 public:
  static constexpr int kEntries = 164;
  explicit CTesselFilterPluginList(int32_t sampleRate);
  CTesselFilterPluginList(const CTesselFilterPluginList&) = delete;
  CTesselFilterPluginList& operator=(const CTesselFilterPluginList&) = delete;

  int Count() const { return kEntries; }
  // The type under an id, null for none (no filter).
  const CTesselFilterPlugin* Entry(int id) const {
    return id >= 0 && id < kEntries ? entries_[id].get() : nullptr;
  }

 private:
  std::unique_ptr<CTesselFilterPlugin> entries_[kEntries];
};

// The registry of a sample rate, shared by every filter of that rate for as long as one holds it.
// User-interface thread (engine start); null when out of memory.
std::shared_ptr<const CTesselFilterPluginList> TesselSharedFilterTypes(int32_t sampleRate);

// The pass-through section frame.
extern const uint16_t kTesselPassThroughFrame[5];

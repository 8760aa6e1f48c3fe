#pragma once
// Small pieces shared by the modulation, delay and reverb effect libraries: the smoothed wet/dry
// mix with its two laws, a data class whose list texts map out-of-range items, and helpers for
// the constant parameter tables.
//
// Thread: TsFxKitMix runs on the audio thread (and in the processor's constructor); the data
// class on the user-interface thread.

#include <cstdint>
#include <span>

#include "effects/base/TsFxBlocks.h"
#include "effects/base/TsFxEffect.h"
#include "effects/base/TsFxParams.h"

// The wet/dry mix driven by modulation input 0: a smoothed parameter (depth 1, range 0 to 1,
// 0.01 s ramp) whose ramp output c sets the gains by the square law (dry 1 - c^2, wet c (2 - c))
// or the linear law (dry 1 - c, wet c).
struct TsFxKitMix {
  TsFxSmoothedParam param;
  bool squareLaw = true;

  void Init(TsFxRTMaster* master, int32_t sampleRate, bool square) {
    param.Init(master, 0, 1.0f, 0.0f, 1.0f, 0.01f, sampleRate);
    squareLaw = square;
  }
  // Wet/Dry Mix in percent.
  void SetPercent(float percent) { param.SetBase(percent * 0.01f); }
  void Poll() { param.Poll(); }
  bool Ramping() const { return param.ramp.ramping; }
  // One frame of the running ramp: the gains follow its output.
  void Step(float& mix, float& dry, float& wet) {
    const float c = param.Step();
    mix = c;
    if (squareLaw) {
      dry = 1.0f - c * c;
      wet = c * (2.0f - c);
    } else {
      dry = 1.0f - c;
      wet = c;
    }
  }
};

// How a data object names a list item number outside its list.
enum class TsFxItemRule : int32_t {
  kClamp,  // the nearest end of the list
  kFirst,  // the first item
  kLast,   // the last item
  kItem,   // the item given in TsFxItemMap::item
};

struct TsFxItemMap {
  int32_t index;  // the list parameter
  TsFxItemRule rule;
  int32_t item = 0;
};

// A table data object whose list texts follow a per-parameter rule for out-of-range items
// (lists without a rule give an empty text for them).
class TsFxKitData : public TsFxTableData {
 public:
  TsFxKitData(const TsFxEffectSpec& desc, std::span<const TsFxItemMap> maps)
      : TsFxTableData(desc), maps_(maps) {}

  void GetListItemName(int32_t index, int32_t item, char16_t* name) override {
    if (index >= 0 && index < ParamCount()) {
      const int32_t count = static_cast<int32_t>(Description().params[index].items.size());
      if (count > 0 && (item < 0 || item >= count)) {
        for (const TsFxItemMap& m : maps_) {
          if (m.index != index) continue;
          switch (m.rule) {
            case TsFxItemRule::kClamp: item = item < 0 ? 0 : count - 1; break;
            case TsFxItemRule::kFirst: item = 0; break;
            case TsFxItemRule::kLast: item = count - 1; break;
            case TsFxItemRule::kItem: item = m.item; break;
          }
          break;
        }
      }
    }
    TsFxTableData::GetListItemName(index, item, name);
  }

 private:
  std::span<const TsFxItemMap> maps_;
};

// Helpers for the constant tables.
constexpr TsFxParamSpec TsFxFloatParam(const char16_t* name, const char16_t* units, int32_t kind,
                                       float lo, float hi, float step, float def,
                                       const char16_t* description, int32_t field) {
  return TsFxParamSpec{name, units, kind, kTsFxDisplayFloatSlider, lo, hi, step, def,
                       description, field, kTsFxValueFloat, {}};
}
constexpr TsFxParamSpec TsFxListParam(const char16_t* name, float hi, float def,
                                      const char16_t* description, int32_t field,
                                      std::span<const char16_t* const> items) {
  return TsFxParamSpec{name, u"", kTsFxKindEnumerated, kTsFxDisplayList, 0.0f, hi, 1.0f, def,
                       description, field, kTsFxValueListItem, items};
}
// A trigger parameter: no field in the block, reports {0, 0}.
constexpr TsFxParamSpec TsFxTriggerParam(const char16_t* name, const char16_t* description,
                                         std::span<const char16_t* const> items) {
  return TsFxParamSpec{name, u"", kTsFxKindTrigger, kTsFxDisplayTrigger, 0.0f, 1.0f, 1.0f, 0.0f,
                       description, -1, kTsFxValueTrigger, items};
}

inline constexpr const char16_t* kTsFxWetDryName = u"Wet/Dry Mix";
inline constexpr const char16_t* kTsFxWetDryHelp = u"Adjusts the wet/dry mix";

constexpr TsFxWord TsFxF(float v) { return TsFxWord::Float(v); }
constexpr TsFxWord TsFxI(int32_t v) { return TsFxWord::Int(v); }

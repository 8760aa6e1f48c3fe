#pragma once
// What an effect panel's owner does with it: reads the parameter descriptors of the slot's effect,
// adds one row per parameter in parameter order, binds each row's control to the parameter's id,
// shows the effect's values and writes a control's changes back into the effect.
// User-interface thread only.

#include <cstdint>
#include <vector>

#include "controls/TesselTvControl.h"
#include "controls/ValueBindingMap.h"
#include "effects/include/TsFx.h"

class CTesselEffect;

// The row record of one parameter descriptor; `kind` says which of the three records was filled
// (0 trigger, 1 list, 2 slider; -1 when the descriptor names no control the panel has).
struct TvRowDescription {
  int kind = -1;
  TvSliderParameter slider;
  TvListParameter list;
  TvTriggerParameter trigger;
};
TvRowDescription DescribeEffectParameter(TsFxData* data, int32_t index);

class TesselEffectPanelBinding {
 public:
  // firstId: the parameter id of the effect's parameter 0 (its wet/dry mix); channel: the
  // parameters' scope. Rows for every parameter of the effect (none for a null effect or one
  // without a data object).
  void Attach(CTesselTvControl* panel, CTesselEffect* effect, int32_t firstId, int32_t channel);
  // Removes the rows and their bindings.
  void Detach();
  // Shows the effect's current values in the row controls (silently).
  void Refresh();
  // For the panel's parent: a value notification (RWM_VALUE_NOTIFY's wParam and lParam). A change
  // of one of the panel's controls is written into the effect; true when it was one of them.
  bool OnValueNotify(WPARAM wParam, LPARAM lParam);

  const ValueBindingMap& Map() const { return map_; }
  // The control of parameter `index` (null when its row has none).
  ValuedControl* ControlOf(int index) const;

 private:
  CTesselTvControl* panel_ = nullptr;
  CTesselEffect* effect_ = nullptr;
  int32_t firstId_ = 0;
  int32_t channel_ = 0;
  ValueBindingMap map_;
  std::vector<ValuedControl*> controls_;
};

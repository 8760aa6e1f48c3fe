#pragma once
// The editor page's index from parameter keys to the controls and value indices that show them:
// binding and unbinding controls, collecting the live keys in order, pushing model values into
// every control of a key silently, and marking controls whose bound objects disagree.
// User-interface thread only.

#include <cstdint>
#include <map>
#include <vector>

#include "controls/ValuedControl.h"

struct BoundControl {
  ValuedControl* control = nullptr;
  int index = 0;
};

// Keys ordered by channel, then parameter id, both unsigned.
struct ValueLinkKeyLess {
  bool operator()(const ValueLinkKey& a, const ValueLinkKey& b) const {
    const auto ac = static_cast<uint32_t>(a.channel), bc = static_cast<uint32_t>(b.channel);
    if (ac != bc) return ac < bc;
    return static_cast<uint32_t>(a.parameter) < static_cast<uint32_t>(b.parameter);
  }
};

// Entries of one key stay in insertion order (std::multimap keeps equal keys in insertion order).
using ValueBindingMap = std::multimap<ValueLinkKey, BoundControl, ValueLinkKeyLess>;

void BindValuedControl(ValueBindingMap& map, ValuedControl* control, const ValueLinkKey* keys);
bool IsBindingAbsent(const ValueLinkKey& key, const BoundControl& entry, const ValueBindingMap& map);
void UnbindValuedControl(ValuedControl* control, ValueBindingMap& map);
// The distinct keys of live controls, in key order; `out` needs room for one key per entry.
size_t CollectBoundKeys(const ValueBindingMap& map, ValueLinkKey* out);
void PropagateBoundValue(const ValueBindingMap& map, const ValueLinkKey* keys, size_t count, const TesselValue* values,
                         const ValuedControl* excepted);
void SetBoundControlValues(const ValueBindingMap& map, const ValueLinkKey* keys, const TesselValue* values,
                           size_t count);

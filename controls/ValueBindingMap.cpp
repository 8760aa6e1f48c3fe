// User-interface thread.
#include "controls/ValueBindingMap.h"

namespace {
// An entry may outlive its control's window, but not the control object, which is dereferenced
// here. Unbind a control before deleting it.
bool Live(const ValuedControl* control) {
  const HWND w = control->ValueWindow();
  return w && IsWindow(w);
}

// Values of different kinds are unequal even when the numbers agree, such as long 1 and float 1.0.
// Two values of the same kind outside the listed ones count as equal.
bool SameValue(const TesselValue& a, const TesselValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case kTesselValueFloat: return a.AsFloat() == b.AsFloat();
    case kTesselValueLong: return a.AsLong() == b.AsLong();
    case kTesselValueBool: return a.payload[0] == b.payload[0];
    case kTesselValueDouble: return a.AsDouble() == b.AsDouble();
    default: return true;
  }
}
}  // namespace

// `keys` holds one key per value index of the control. Binding again with the same keys adds no
// duplicates, but entries under earlier keys remain until UnbindValuedControl.
void BindValuedControl(ValueBindingMap& map, ValuedControl* control, const ValueLinkKey* keys) {
  for (int i = 0; i < control->count_; ++i) control->keys_[i] = keys[i];
  for (int i = 0; i < control->count_; ++i) {
    const BoundControl entry{control, i};
    if (IsBindingAbsent(keys[i], entry, map)) map.emplace(keys[i], entry);
  }
}

// The index is compared too, so one control may show the same key through two of its values.
bool IsBindingAbsent(const ValueLinkKey& key, const BoundControl& entry, const ValueBindingMap& map) {
  const auto range = map.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second.control == entry.control && it->second.index == entry.index) return false;
  return true;
}

// Scans the whole map instead of looking up keys_, so entries left from earlier keys go as well.
void UnbindValuedControl(ValuedControl* control, ValueBindingMap& map) {
  for (auto it = map.begin(); it != map.end();) it = it->second.control == control ? map.erase(it) : std::next(it);
  for (int i = 0; i < control->count_; ++i) control->keys_[i] = ValueLinkKey{};
}

size_t CollectBoundKeys(const ValueBindingMap& map, ValueLinkKey* out) {
  size_t n = 0;
  for (const auto& [key, entry] : map) {
    if (!Live(entry.control)) continue;
    // Equal keys are adjacent in the map, so comparing with the last one written removes all
    // duplicates.
    if (n > 0 && out[n - 1] == key) continue;
    out[n++] = key;
  }
  return n;
}

// `values` runs parallel to `keys`. The excepted control is passed over entirely, keeping its
// value and its force_ flag; null excepts none.
void PropagateBoundValue(const ValueBindingMap& map, const ValueLinkKey* keys, size_t count, const TesselValue* values,
                         const ValuedControl* excepted) {
  for (size_t i = 0; i < count; ++i) {
    const auto range = map.equal_range(keys[i]);
    for (auto it = range.first; it != range.second; ++it) {
      ValuedControl* c = it->second.control;
      if (c == excepted || !Live(c)) continue;
      // The pushed value settles any disagreement that SetBoundControlValues marked.
      c->force_ = false;
      const TesselValue converted = c->ConvertValue(it->second.index, values[i], true);
      c->SetValue(it->second.index, converted, false, false);
    }
  }
}

// The control's own value is not changed here. If it shows 0.2 and another bound object reports
// 0.5, force_ is set and the control redrawn.
void SetBoundControlValues(const ValueBindingMap& map, const ValueLinkKey* keys, const TesselValue* values,
                           size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const auto range = map.equal_range(keys[i]);
    for (auto it = range.first; it != range.second; ++it) {
      ValuedControl* c = it->second.control;
      if (!Live(c)) continue;
      TesselValue current = c->current_[it->second.index];
      // Converted outwards, so that the comparison is made in the model's terms. A value of kind 0
      // is compared unconverted.
      if (current.kind != 0) current = c->ConvertValue(it->second.index, current, false);
      // A control already marked is skipped, which avoids repeated redraws for further differing
      // objects.
      if (SameValue(current, values[i]) || c->force_) continue;
      c->force_ = true;
      c->UpdateLinkedText();
      InvalidateRect(c->ValueWindow(), nullptr, TRUE);
    }
  }
}

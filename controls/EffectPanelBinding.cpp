// User-interface thread.
#include "controls/EffectPanelBinding.h"

#include "controls/DibCache.h"
#include "model/TesselEffect.h"
#include "platform/window/Resources.h"

namespace {

constexpr UINT kOnStringId = 536;
constexpr UINT kOffStringId = 538;

// Reads a fixed-size text field. The scan stops at the terminator or at the capacity, so a field
// filled to its last character without a terminator is not read past its end.
std::u16string Text(const char16_t* s, size_t capacity) {
  size_t n = 0;
  while (n < capacity && s[n] != u'\0') ++n;
  return std::u16string(s, n);
}

// The fallback keeps the list's items named when the resource string is missing or empty.
std::u16string KitString(UINT id, const char16_t* fallback) {
  std::u16string s = LoadResourceString(CDibCache::ResourceModule(), id);
  return s.empty() ? std::u16string(fallback) : s;
}

}  // namespace

// Builds the row record from the parameter's display type, not its value type. Null data and
// display types without a case both leave kind at -1, for which Attach adds no row.
TvRowDescription DescribeEffectParameter(TsFxData* data, int32_t index) {
  TvRowDescription d;
  if (!data) return d;
  TsFxParamInfo info{};
  data->GetParamInfo(index, &info);
  const std::u16string name = Text(info.name, kTsFxNameChars);
  const std::u16string description = Text(info.description, kTsFxDescriptionChars);
  switch (info.display) {
    case kTsFxDisplayTrigger:
      d.kind = 0;
      d.trigger = TvTriggerParameter{name, description};
      break;
    case kTsFxDisplaySwitch:
      d.kind = 1;
      d.list.name = name;
      d.list.description = description;
      d.list.defaultItem = info.defaultValue.AsInt();
      // Values and names are paired by position: 0 shows the off text and 1 the on text.
      d.list.itemValues = {0, 1};
      d.list.itemNames = {KitString(kOffStringId, u"Off"), KitString(kOnStringId, u"On")};
      break;
    case kTsFxDisplayList: {
      d.kind = 1;
      d.list.name = name;
      d.list.description = description;
      d.list.defaultItem = info.defaultValue.AsInt();
      int32_t count = 0;
      data->GetListCount(index, &count);
      // count stays 0 if the call does not write it, and the bound of 4096 limits the work when a
      // descriptor reports a huge list.
      for (int32_t i = 0; i < count && i < 4096; ++i) {
        char16_t item[kTsFxNameChars] = {};
        data->GetListItemName(index, i, item);
        d.list.itemValues.push_back(i);
        d.list.itemNames.push_back(Text(item, kTsFxNameChars));
      }
      break;
    }
    case kTsFxDisplayFloatSlider:
    case kTsFxDisplayIntSlider: {
      const bool floats = info.display == kTsFxDisplayFloatSlider;
      // The same word holds either a float or an int, so it must be read by the slider's type. An
      // int 5 becomes 5.0f; reading its bits as a float would give another number.
      auto number = [&](TsFxWord w) { return floats ? w.AsFloat() : static_cast<float>(w.AsInt()); };
      d.kind = 2;
      d.slider.name = name;
      d.slider.units = Text(info.units, kTsFxNameChars);
      d.slider.description = description;
      d.slider.minimum = number(info.minimum);
      d.slider.maximum = number(info.maximum);
      d.slider.defaultValue = number(info.defaultValue);
      d.slider.step = number(info.step);
      // An int slider gets 0 here whatever its kind says.
      d.slider.logarithmic = floats && info.kind == kTsFxKindLogarithmic ? 1 : 0;
      break;
    }
    default: break;
  }
  return d;
}

void TesselEffectPanelBinding::Attach(CTesselTvControl* panel, CTesselEffect* effect, int32_t firstId,
                                      int32_t channel) {
  // Attaching again starts from an empty panel, so rows and bindings of an earlier effect do not
  // mix with the new ones.
  Detach();
  panel_ = panel;
  effect_ = effect;
  firstId_ = firstId;
  channel_ = channel;
  TsFxData* data = effect ? effect->Data() : nullptr;
  if (!panel_ || !data) return;
  int32_t count = 0;
  data->GetParamCount(&count);
  for (int32_t i = 0; i < count; ++i) {
    const TvRowDescription d = DescribeEffectParameter(data, i);
    // The row count before the add is also the index of the row about to be added. An unchanged
    // count afterwards means that no row came, and control stays null.
    const int before = panel_->RowCount();
    switch (d.kind) {
      case 0: panel_->AddTriggerParameter(d.trigger); break;
      case 1: panel_->AddListParameter(d.list); break;
      case 2: panel_->AddSliderParameter(d.slider); break;
      default: break;
    }
    ValuedControl* control = nullptr;
    if (panel_->RowCount() > before) {
      TvParameterRow& row = panel_->Row(before);
      if (row.slider) control = row.slider.get();
      else if (row.list) control = row.list.get();
      else if (row.trigger) control = row.trigger.get();
    }
    // Null is stored too, so that a position in controls_ equals the parameter index. Refresh,
    // ControlOf and OnValueNotify rely on this.
    controls_.push_back(control);
    if (control) {
      // With firstId 100, parameter 3 is bound to id 103 in the given channel.
      const ValueLinkKey key{firstId_ + i, channel_};
      BindValuedControl(map_, control, &key);
    }
  }
  Refresh();
}

void TesselEffectPanelBinding::Detach() {
  // controls_ holds plain pointers taken from the rows, so the controls are unbound before the
  // rows are removed.
  for (ValuedControl* c : controls_)
    if (c) UnbindValuedControl(c, map_);
  map_.clear();
  controls_.clear();
  if (panel_) panel_->RemoveAllParameters();
  panel_ = nullptr;
  effect_ = nullptr;
}

ValuedControl* TesselEffectPanelBinding::ControlOf(int index) const {
  return index >= 0 && index < static_cast<int>(controls_.size()) ? controls_[static_cast<size_t>(index)] : nullptr;
}

void TesselEffectPanelBinding::Refresh() {
  if (!effect_) return;
  for (size_t i = 0; i < controls_.size(); ++i) {
    ValuedControl* c = controls_[i];
    if (!c) continue;
    TesselValue value;
    // A first argument of 0 reads the effect's parameter into value; OnValueNotify passes 1 to
    // write it.
    effect_->AccessParameter(0, static_cast<int>(i), value);
    // Sliders hold floats; lists and triggers their items' ints.
    const bool slider = dynamic_cast<CTesselTvSlider*>(c) != nullptr;
    value = slider ? TesselValue::Float(value.AsFloat()) : TesselValue::Long(value.AsLong());
    c->SetValueSilently(value);
  }
}

// The pointer from the message is only compared with the known controls until a match is found, so
// a notification from elsewhere returns false without the pointer being used.
bool TesselEffectPanelBinding::OnValueNotify(WPARAM wParam, LPARAM lParam) {
  auto* control = reinterpret_cast<ValuedControl*>(lParam);
  if (!effect_ || !control) return false;
  int index = -1;
  for (size_t i = 0; i < controls_.size(); ++i)
    if (controls_[i] == control) index = static_cast<int>(i);
  if (index < 0) return false;
  const WORD code = LOWORD(wParam);
  // Other codes from a known control still return true but write nothing to the effect.
  if (code == NotifyChanged || code == NotifySelChange || code == NotifyClicked) {
    TesselValue value = control->GetValue(0);
    if (value.kind != 0) effect_->AccessParameter(1, index, value);
  }
  return true;
}

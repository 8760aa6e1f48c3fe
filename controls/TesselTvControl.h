#pragma once
// The effect parameter panel: a scrollable list with one row per parameter of an effect, each row
// made of the kit's skinned controls. A continuous parameter gets a name, a filled slider, a value
// edit linked to it and a units label; a switched or enumerated one a name and a drop-down list; a
// momentary one a name and a trigger button. A tooltip shows the description of the row under the
// mouse. The panel knows nothing about effects: its owner describes the rows, binds their controls
// to parameter ids and receives their value notifications, which the panel forwards to its own
// parent. User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "controls/DibDisplay.h"
#include "controls/DibScrollbar.h"
#include "controls/DibSlider.h"
#include "controls/DibTextDisplay.h"
#include "controls/DibButton.h"
#include "controls/TesselCombo.h"

// The skins and places of a panel's row controls. Positions are inside a row.
struct TvPanelLayout {
  uint32_t rowSkin = 0;  // three row backgrounds side by side: slider, list and trigger rows
  uint32_t sliderName = 0;
  uint32_t units = 0;
  uint32_t valueEdit = 0;
  uint32_t slider = 0;  // a filled slider sheet
  uint32_t listName = 0;
  uint32_t triggerName = 0;
  DibComboSkin list;
  POINT namePos{};
  POINT sliderPos{};
  POINT editPos{};
  POINT unitsPos{};
  POINT listPos{};
  POINT triggerPos{};
};

struct TvSliderParameter {
  std::u16string name;
  std::u16string units;
  std::u16string description;
  float minimum = 0.0f;
  float maximum = 1.0f;
  float defaultValue = 0.0f;
  float step = 0.01f;
  int logarithmic = 0;  // 1: logarithmic scale
};

struct TvListParameter {
  std::u16string name;
  std::u16string description;
  int defaultItem = 0;
  std::vector<int> itemValues;
  std::vector<std::u16string> itemNames;
};

struct TvTriggerParameter {
  std::u16string name;
  std::u16string description;
};

// The slider of a continuous parameter: linear, or logarithmic with the travel 0..1 shown through
// the taper logLow x (logHigh / logLow)^x - logLow.
class CTesselTvSlider : public CDibFilledSlider, public MidiInterface {
 public:
  explicit CTesselTvSlider(uint32_t bitmapId);

  void SetLinear(bool linear);
  bool Linear() const { return linear_; }
  float LogLow() const { return logLow_; }
  float LogHigh() const { return logHigh_; }

  TesselValue ConvertValue(int index, const TesselValue& value, bool incoming) override;
  void FormatValue(const TesselValue& value, std::u16string& text) override;
  std::u16string AllowedChars() override;
  using CDibPotentiometer::AllowedChars;

  // MidiInterface
  void BeginEdit() override;
  void EndEdit() override;
  using CDibPotentiometer::BeginEdit;
  using CDibPotentiometer::EndEdit;
  bool HandleMidi(const MidiShortMessage& message) override;

 private:
  bool linear_ = true;
  float logLow_ = 0.0f;
  float logHigh_ = 0.0f;
};

// A momentary button: a press sets its value to 1, the release (or 100 ms, whichever comes first)
// back to 0.
class CTvTriggerButton : public CDibButton {
 public:
  static constexpr UINT_PTR kReleaseTimer = 1;
  static constexpr UINT kReleaseMs = 100;

  CTvTriggerButton();
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void Release();
  UINT_PTR timer_ = 0;
};

// One row's controls (null where the row has none) and its tooltip text.
struct TvParameterRow {
  std::unique_ptr<CDibTextDisplay> name;
  std::unique_ptr<CTesselTvSlider> slider;
  std::unique_ptr<CDibLinkedEdit> edit;
  std::unique_ptr<CDibTextDisplay> units;
  std::unique_ptr<CTesselCombo> list;
  std::unique_ptr<CTvTriggerButton> trigger;
  std::u16string description;
};

class CTesselTvControl : public CDibDisplay {
 public:
  static constexpr UINT kScrollBarId = 101;
  // Row labels and the value edit.
  static constexpr uint32_t kLabelColour = 0xFF07183Bu;

  // The scroll bar skin: track, thumb, the arrow at the end, the arrow at the start.
  CTesselTvControl(uint32_t bitmapId, const TvPanelLayout& layout, uint32_t scrollTrack, uint32_t scrollThumb,
                   uint32_t scrollEnd, uint32_t scrollStart);
  ~CTesselTvControl() override;

  BOOL Create(DWORD style, POINT point, CWnd* parent, UINT id) override;
  using CDibDisplay::Create;

  void AddSliderParameter(const TvSliderParameter& parameter);
  void AddListParameter(const TvListParameter& parameter);
  void AddTriggerParameter(const TvTriggerParameter& parameter);
  void RemoveAllParameters();
  void UpdateScrollRange();
  void LayoutRows();
  // The row under a client point, -1 for none.
  int HitRow(POINT point) const;

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  int RowHeight() const;
  bool HasRowSkin() const;
  int VisibleRows() const { return visibleRows_; }
  int FirstRow() const { return firstRow_; }
  int HoverRow() const { return hoverRow_; }
  int RowCount() const { return static_cast<int>(rows_.size()); }
  TvParameterRow& Row(int index) { return *rows_[static_cast<size_t>(index)]; }
  CDibScrollbar& ScrollBar() { return scrollBar_; }
  HFONT Font() const { return font_; }
  const TvPanelLayout& Layout() const { return layout_; }
  // The description of the hovered row (empty when no row is hovered), at most 79 characters.
  std::u16string HoverText() const;

 private:
  void AppendRow(std::unique_ptr<TvParameterRow> row);
  template <typename T>
  T* Place(std::unique_ptr<T>& control, POINT at, int rowIndex, bool setFont);
  void OnScroll();
  void Paint();

  CDibScrollbar scrollBar_;
  TvPanelLayout layout_;
  DibBitmap* rowSkin_ = nullptr;
  int visibleRows_ = 0;
  int firstRow_ = 0;
  std::vector<std::unique_ptr<TvParameterRow>> rows_;
  HFONT font_ = nullptr;
  HFONT editFont_ = nullptr;
  int hoverRow_ = -1;
  HWND tooltip_ = nullptr;
};

// The two panels of the program: the master effect panel of the multisetup page and the preset
// effect panel of the preset page.
const TvPanelLayout& MasterTvLayout();
const TvPanelLayout& PresetTvLayout();

class CTesselMultiTv : public CTesselTvControl {
 public:
  CTesselMultiTv();
};

class CTesselPresetTv : public CTesselTvControl {
 public:
  CTesselPresetTv();
};

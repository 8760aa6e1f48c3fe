#pragma once
// The program's display controls: the response-curve graphs of the MIDI settings (velocity and
// volume curves, drawn from the very tables the engine applies), the dialog button whose value is
// one of a list of {value, text} items, and the filter plot that draws the frequency response of a
// voice filter setting as the engine computes it. User-interface thread only.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "controls/DibButton.h"
#include "controls/PlotArtist.h"
#include "model/TesselVoiceBlocks.h"

class CTesselExecution;

// A graph of one fixed response curve (128 bytes, input -> output 0..127).
class CTesselCurveControl : public CWnd {
 public:
  CTesselCurveControl();
  ~CTesselCurveControl() override;

  // Picks the curve by index (clamped to the curves there are) and repaints.
  virtual void SelectCurve(int index) = 0;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  TesselByteTablePlotArtist* Artist() const { return artist_.get(); }
  const uint8_t* Curve() const { return curve_; }

 protected:
  void ShowCurve(const uint8_t* curve);

 private:
  std::unique_ptr<TesselByteTablePlotArtist> artist_;
  const uint8_t* curve_ = nullptr;
};

// The 24 velocity curves of the MIDI input.
class CTesselVelocityCurveControl : public CTesselCurveControl {
 public:
  void SelectCurve(int index) override;
};

// The 3 volume curves of the parts' volume controller.
class CTesselVolumeCurveControl : public CTesselCurveControl {
 public:
  void SelectCurve(int index) override;
};

// The display bytes of volume curve 0..2: entry i is the curve at volume i / 127, scaled to 0..127.
const uint8_t* TesselVolumeCurveBytes(int curve);

struct TesselDialogItem {
  TesselValue value;
  std::u16string text;
};
using TesselDialogItemList = std::list<TesselDialogItem>;

// A dialog button whose value is one of a list of items: its display shows the current item's
// text, the arrow keys and Home/End/Page Up/Page Down step through the items, Alt+click on the
// display resets to the default. Subclasses supply the dialog.
class CTesselDialogButton : public CDibDialogButton {
 public:
  using CDibDialogButton::CDibDialogButton;

  void AddItem(const TesselValue& value, const std::u16string& text) { items_.push_back({value, text}); }
  // Another list replaces the own one while set (not owned; null: the own list again).
  void UseItemList(const TesselDialogItemList* list) { external_ = list; }
  const TesselDialogItemList& Items() const { return external_ ? *external_ : items_; }

  void ShowSelection() override;
  void Activate() override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  // The first item carrying the current value, or end().
  TesselDialogItemList::const_iterator CurrentItem() const;
  void KeyDown(int key);

  TesselDialogItemList items_;
  const TesselDialogItemList* external_ = nullptr;
};

// Where the filter plot finds the engine that computes a response: the instrument's current
// engine (TesselNexusFilterSource of the hub); null while none runs.
class FilterResponseSource {
 public:
  virtual ~FilterResponseSource() = default;
  virtual const CTesselExecution* CurrentExecution() const = 0;
};

// The frequency response of a voice filter setting. Its 39 values feed the parameters named by
// their binding keys into its own copy of the filter settings; the response is computed again
// before the next drawing after any change.
class CTesselFilterPlot : public CDibValuedControl, public DibButtonDisplay {
 public:
  static constexpr int kValues = 39;
  static constexpr int kTableSize = 2000;
  static constexpr int kResponsePoints = 8000;

  explicit CTesselFilterPlot(uint32_t bitmapId);
  ~CTesselFilterPlot() override;

  // Not owned; null: no engine.
  void SetSource(const FilterResponseSource* source) { source_ = source; }
  // Replaces the settings (owned; null: none) or the part whose settings the engine applies
  // (-1: none). Call UpdateResponse after either.
  void SetFilter(std::unique_ptr<CTesselFilter> filter) { filter_ = std::move(filter); }
  void SetPart(int part) { part_ = part; }
  CTesselFilter* Filter() const { return filter_.get(); }

  void UpdateResponse();
  void SetValue(int index, const TesselValue& value, bool notify, bool oneGesture) override;
  void ShowText(const std::u16string& text, const TesselValue& value, bool blank) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  const float* Table() const { return table_.get(); }
  bool Dirty() const { return dirty_; }
  TesselFloatTablePlotArtist* Artist() const { return artist_.get(); }

 private:
  void Paint();

  const FilterResponseSource* source_ = nullptr;
  std::unique_ptr<CTesselFilter> filter_;
  std::unique_ptr<float[]> table_;
  std::unique_ptr<TesselFloatTablePlotArtist> artist_;
  int part_ = -1;
  bool dirty_ = true;
};

#pragma once
// The gallery section of the program's display controls and effect panels: the velocity and
// volume curve graphs, the item dialog button with its display, the filter plot drawing the
// response a running engine computes, the program combo, and the master and preset effect panels
// showing two installed effect libraries. And a sheet with a master effect panel for every
// installed library.

#include <memory>
#include <string>
#include <vector>

#include "controls/EffectPanelBinding.h"
#include "controls/TesselPlots.h"
#include "controls/TesselTvControl.h"
#include "engine/TsPCEffectCreator.h"
#include "engine/TesselEngine.h"
#include "model/TesselEffect.h"

// The installed effects with a data object each, made by the effect creator.
struct Kit2Effects {
  std::unique_ptr<UTsPCEffectCreatorManager> manager;
  std::vector<std::unique_ptr<CTesselEffect>> effects;  // in the creator's order
  std::vector<std::u16string> names;
  std::vector<std::string> files;  // the libraries' file names, without folder
  // The effect of the library file `lib<name>.so`, or null.
  CTesselEffect* Find(const std::string& name) const;
};
void LoadKit2Effects(Kit2Effects* effects);

// One panel and the binding that fills it.
struct Kit2Panel {
  std::unique_ptr<CTesselTvControl> panel;
  std::unique_ptr<TesselEffectPanelBinding> binding;
};

struct Kit2Panels {
  std::vector<std::unique_ptr<CWnd>> controls;
  std::vector<Kit2Panel> panels;
  std::unique_ptr<CTesselEngine> engine;
  std::unique_ptr<FilterResponseSource> source;
  CTesselFilterPlot* plot = nullptr;
  // Hands a panel's value notification to its binding; true when one took it.
  bool OnValueNotify(WPARAM wParam, LPARAM lParam);
};

constexpr int kKit2PanelsWidth = 960;
constexpr int kKit2PanelsHeight = 220;

// Builds the section with its top-left corner at `origin` of `parent`.
void BuildKit2Panels(CWnd* parent, POINT origin, const Kit2Effects& effects, Kit2Panels* panels);
void PaintKit2PanelCaptions(HDC dc, POINT origin, const Kit2Effects& effects);

// The sheet of every installed library's master panel: columns x rows cells of this size.
constexpr int kKit2SheetColumns = 6;
constexpr int kKit2SheetCellWidth = 214;
constexpr int kKit2SheetCellHeight = 206;
void BuildKit2Sheet(CWnd* parent, POINT origin, const Kit2Effects& effects, Kit2Panels* panels);
void PaintKit2SheetCaptions(HDC dc, POINT origin, const Kit2Effects& effects);

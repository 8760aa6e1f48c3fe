#pragma once
// The one operation of the views that follow the main frame's current bridge: the tree views, the
// instrument strip, the left-pane views and the tab view that holds them. The frame calls it on
// its left pane after every selection. User-interface thread only.

class CTesselUiBridge;

class TesselSelectBridge {
 public:
  // Shows `bridge` as selected (null: nothing is).
  virtual void SelectBridge(CTesselUiBridge* bridge) = 0;

 protected:
  ~TesselSelectBridge() = default;
};

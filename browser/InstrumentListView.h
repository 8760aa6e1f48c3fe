#pragma once
// The strip at the top of every left-pane view: one large row standing for the loaded instrument
// (its name and bank file in bold). A click makes the instrument bridge the frame's current
// bridge, a press and move drags the instrument, the right button opens its context menu, and
// drops onto the row go to the instrument bridge; commands reach the instrument bridge after the
// view. User-interface thread only.

#include <string>

#include "browser/DropListView.h"
#include "browser/TesselSelectBridge.h"

class CTesselUiBridge;
class TesselNode;

class CInstrumentListView : public CDropListView, public TesselSelectBridge {
 public:
  // The height the left-pane views give the strip.
  static constexpr int kStripHeight = 34;

  CInstrumentListView();
  ~CInstrumentListView() override;

  // "<name>\r\n(<file name>)", "Untitled" without a file name.
  static std::u16string InstrumentText(const std::u16string& name, const std::u16string& documentPath);

  void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
  void OnInitialUpdate() override;
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;
  void SelectBridge(CTesselUiBridge* bridge) override;
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  CTesselUiBridge* InstrumentBridge() const { return instrumentBridge_; }
  std::u16string RowText() const;

 protected:
  // Drops go to the instrument bridge, on the row only.
  CTesselUiBridge* DropTargetAt(POINT point, int* row) override;

 private:
  TesselNode* InstrumentNode() const;
  std::u16string CurrentText() const;
  void FirstFill();
  void ClickLoop(POINT point, bool rightButton);
  void StartDrag();
  void ContextMenu(POINT screen);
  void OnCustomDraw(NMLVCUSTOMDRAW* cd, LRESULT* result);
  void OnItemChanged(const NMLISTVIEW* nm);
  bool RowHit(POINT client) const;

  HIMAGELIST images_ = nullptr;
  HFONT boldFont_ = nullptr;
  CTesselUiBridge* instrumentBridge_ = nullptr;
  // Set while the row follows the frame's selection: that change is not reported back.
  bool following_ = false;
};

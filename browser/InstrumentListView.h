#pragma once
// The strip at the top of every left-pane view: one large row standing for the loaded instrument
// (its name and bank file in bold). A click makes the instrument bridge the frame's current
// bridge, a press and move drags the instrument, the right button opens its context menu, and
// drops onto the row go to the instrument bridge; commands reach the instrument bridge after the
// view. User-interface thread only.

#include <string>

#include "browser/TesselSelectBridge.h"
#include "platform/window/AfxCtrls.h"
#include "platform/window/AfxOle.h"

class CTesselUiBridge;
class TesselNode;

class CInstrumentListView : public CListView, public TesselSelectBridge {
 public:
  static constexpr UINT_PTR kDragTimerId = 0x7144;
  static constexpr UINT kDragTimerMs = 75;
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
  int DropHighlightRow() const { return dropRow_; }
  std::u16string RowText() const;

  DROPEFFECT OnDragOver(COleDataObject* data, DWORD keyState, POINT point);
  DROPEFFECT OnDrop(COleDataObject* data, DROPEFFECT effect, DROPEFFECT allowed, POINT point);
  void OnDragLeave();

 private:
  class DropTarget : public COleDropTarget {
   public:
    explicit DropTarget(CInstrumentListView* view) : view_(view) {}
    DROPEFFECT OnDragEnter(CWnd*, COleDataObject* data, DWORD keyState, POINT client) override;
    DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD keyState, POINT client) override;
    void OnDragLeave(CWnd*) override;
    BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, POINT client) override;

   private:
    CInstrumentListView* view_;
  };

  TesselNode* InstrumentNode() const;
  std::u16string CurrentText() const;
  void FirstFill();
  void SetDropRow(int row);
  void ClickLoop(POINT point, bool rightButton);
  void StartDrag();
  void ContextMenu(POINT screen);
  void OnCustomDraw(NMLVCUSTOMDRAW* cd, LRESULT* result);
  void OnItemChanged(const NMLISTVIEW* nm);
  void OnDragTimer();
  void StopDrag();
  bool RowHit(POINT client) const;

  HIMAGELIST images_ = nullptr;
  HFONT boldFont_ = nullptr;
  DropTarget dropTarget_{this};
  int dropRow_ = -1;
  UINT_PTR dragTimer_ = 0;
  CTesselUiBridge* instrumentBridge_ = nullptr;
  // Set while the row follows the frame's selection: that change is not reported back.
  bool following_ = false;
};

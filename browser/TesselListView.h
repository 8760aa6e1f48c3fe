#pragma once
// The right-pane view of a folder-like bridge: its children in a report list whose columns, row
// texts, sort order and edit rules come from the bridge. It follows the model through the
// document's update hints and batches refills, re-sorts and redraws until the next idle update;
// it is a drop target for its rows and for the listed folder. User-interface thread only.

#include <vector>

#include "browser/TesselListCtrl.h"
#include "platform/window/AfxOle.h"

class CTesselUiBridge;
class TesselNode;

class CTesselListView : public CTesselListCtrlView {
 public:
  static constexpr int kPendingRedraw = 1;
  static constexpr int kPendingSort = 2;
  static constexpr int kPendingRefill = 4;
  static constexpr UINT_PTR kDragTimerId = 0x7142;
  static constexpr UINT kDragTimerMs = 75;

  CTesselListView();
  ~CTesselListView() override;

  void AttachBridge(CTesselUiBridge* bridge);
  void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
  void OnInitialUpdate() override;
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  int PendingWork() const { return pending_; }
  // The bridge the frame keeps for the listed node (null when none).
  CTesselUiBridge* ListedBridge() const;

  // Drop target operations.
  DROPEFFECT OnDragOver(COleDataObject* data, DWORD keyState, POINT point);
  DROPEFFECT OnDrop(COleDataObject* data, DROPEFFECT effect, DROPEFFECT allowed, POINT point);
  void OnDragLeave();
  void OnDragTimer();
  int DropHighlightRow() const { return dropRow_; }
  bool DragTimerRunning() const { return dragTimer_ != 0; }

 protected:
  bool ViewMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  bool ViewNotify(NMHDR* header, LRESULT* result) override;

 private:
  class DropTarget : public COleDropTarget {
   public:
    explicit DropTarget(CTesselListView* view) : view_(view) {}
    DROPEFFECT OnDragEnter(CWnd*, COleDataObject* data, DWORD keyState, POINT client) override;
    DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD keyState, POINT client) override;
    void OnDragLeave(CWnd*) override;
    BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, POINT client) override;

   private:
    CTesselListView* view_;
  };

  void Kick(int bits);
  void RunIdleUpdate();
  CTesselUiBridge* DropTargetAt(POINT point, int* row);
  void SetDropRow(int row);
  void StopDrag();
  void RefreshRow(int row, TesselNode* node);
  void OnDoubleClick();
  void OnBeginDrag();
  void Open();
  bool CanRename() const;
  int SelectedCount() const;
  int FirstSelected() const;
  void SelectNodes(const std::vector<TesselNode*>* nodes);

  DropTarget dropTarget_{this};
  int dropRow_ = -1;
  UINT_PTR dragTimer_ = 0;
  int pending_ = 0;
};

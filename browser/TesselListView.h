#pragma once
// The right-pane view of a folder-like bridge: its children in a report list whose columns, row
// texts, sort order and edit rules come from the bridge. It follows the model through the
// document's update hints and batches refills, re-sorts and redraws until the next idle update;
// it is a drop target for its rows and for the listed folder. User-interface thread only.

#include <vector>

#include "browser/TesselListCtrl.h"

class CTesselUiBridge;
class TesselNode;

class CTesselListView : public CTesselListCtrlView {
 public:
  static constexpr int kPendingRedraw = 1;
  static constexpr int kPendingSort = 2;
  static constexpr int kPendingRefill = 4;

  CTesselListView();
  ~CTesselListView() override;

  void AttachBridge(CTesselUiBridge* bridge);
  void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
  void OnInitialUpdate() override;
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;
  int PendingWork() const { return pending_; }
  // The bridge the frame keeps for the listed node (null when none).
  CTesselUiBridge* ListedBridge() const;

 protected:
  bool ViewMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  bool ViewNotify(NMHDR* header, LRESULT* result) override;
  // Drops go to the row under the point, else to the listed folder.
  CTesselUiBridge* DropTargetAt(POINT point, int* row) override;

 private:
  void Kick(int bits);
  void RunIdleUpdate();
  void RefreshRow(int row, TesselNode* node);
  void OnDoubleClick();
  void OnBeginDrag();
  void Open();
  bool CanRename() const;
  int SelectedCount() const;
  int FirstSelected() const;
  void SelectNodes(const std::vector<TesselNode*>* nodes);

  int pending_ = 0;
};

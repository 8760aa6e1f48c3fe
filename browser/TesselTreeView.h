#pragma once
// The explorer trees of the left pane: one tree control over one subtree of the document's node
// tree (the instrument, the file system seen from the desktop, the library). An item stands for
// a node and shows what the node's UI bridge says about it; the tree follows the model only
// through the document's update hints. Changes turn redraw off and leave pending-work bits; the
// redraw and the re-sorts happen once, at the next idle update. A node-to-item map answers every
// hint without searching the tree. User-interface thread only.

#include <unordered_map>

#include "browser/TesselDragDrop.h"
#include "browser/TesselSelectBridge.h"
#include "controls/RestrictedEdit.h"
#include "platform/window/AfxCtrls.h"
#include "platform/window/AfxOle.h"

class CTesselDoc;
class CTesselUiBridge;
class TesselNode;

class CTesselTreeView : public CTreeView, public TesselSelectBridge {
 public:
  // Pending work.
  static constexpr int kPendingRedraw = 1;
  static constexpr int kPendingSort = 2;
  static constexpr UINT_PTR kDragTimerId = 0x7141;
  static constexpr UINT kDragTimerMs = 75;

  CTesselTreeView();
  ~CTesselTreeView() override;

  // The node whose subtree the view shows (cached; null in the base class).
  virtual TesselNode* GetTopNode();

  void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;
  void OnInitialUpdate() override;
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;
  void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView) override;
  void SelectBridge(CTesselUiBridge* bridge) override;

  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  // The item of a node (null when it has none).
  HTREEITEM FindItem(const TesselNode* node) const;
  // The node of an item (the top node for TVI_ROOT; null for a null item).
  TesselNode* NodeOfItem(HTREEITEM item);
  // The node's bridge in this view's frame (null: absent here).
  CTesselUiBridge* BridgeOf(TesselNode* node) const;
  int PendingWork() const { return pending_; }
  HTREEITEM PendingSortItem() const { return pendingSortItem_; }

  // Drop target operations (also reached through the view's registered drop target).
  DROPEFFECT OnDragEnter(COleDataObject* data, DWORD keyState, POINT point);
  DROPEFFECT OnDragOver(COleDataObject* data, DWORD keyState, POINT point);
  void OnDragLeave();
  DROPEFFECT OnDrop(COleDataObject* data, DROPEFFECT effect, DROPEFFECT allowed, POINT point);
  // One tick of the drag timer (auto-scroll near the edges, expand after a rest).
  void OnDragTimer();

  // The common ancestor of two items for merging pending re-sorts (TVI_ROOT when either is null).
  HTREEITEM CommonAncestor(HTREEITEM a, HTREEITEM b);

 protected:
  // The kind of the top node this view shows (0: none).
  virtual int TopKind() const { return 0; }

 private:
  CTesselDoc* Doc() const;
  void SetRedraw(bool on);
  void Kick(int bits);
  void RequestSort(HTREEITEM under);
  void RunIdleUpdate();
  void SortSubtree(HTREEITEM item);
  void Fill(TesselNode* node, HTREEITEM parent);
  void RefillItem(HTREEITEM item);
  HTREEITEM Insert(CTesselUiBridge* bridge, HTREEITEM parent);
  void DeleteAllItems();
  void SetItemLabel(HTREEITEM item, CTesselUiBridge* bridge);
  void UpdateChildren(CTesselUiBridge* bridge, HTREEITEM item);
  bool InSubtree(TesselNode* node);
  void Populate(HTREEITEM item, TesselNode* node);
  void Relabel(HTREEITEM item);
  void StopDrag();

  LRESULT OnItemExpanding(NMTREEVIEWW* nm);
  void OnSelChanged(NMTREEVIEWW* nm);
  LRESULT OnBeginLabelEdit(NMTVDISPINFOW* di);
  LRESULT OnEndLabelEdit(NMTVDISPINFOW* di);
  void OnBeginDrag(NMTREEVIEWW* nm);
  void OnContextMenu(POINT screen);
  void OnSetFocus(HWND previous);
  void OnKeyDown(WPARAM key, LPARAM lParam);
  void OnCustomDraw(NMTVCUSTOMDRAW* cd, LRESULT* result);
  void OnRename();
  void OnEditLabel(CTesselUiBridge* bridge);
  HTREEITEM TargetItem() const;

  HIMAGELIST images_ = nullptr;
  CRestrictedEdit renameEdit_;
  CViewDropTarget<CTesselTreeView> dropTarget_{this};
  HTREEITEM savedCaret_ = nullptr;
  UINT_PTR dragTimer_ = 0;
  POINT lastCursor_{-1, -1};
  int hoverTicks_ = 0;
  int pending_ = 0;
  TesselNode* topNode_ = nullptr;
  HTREEITEM pendingSortItem_ = nullptr;
  bool settingFocus_ = false;
  std::unordered_map<const TesselNode*, HTREEITEM> items_;
};

class CTesselInstrumentTreeView : public CTesselTreeView {
 protected:
  int TopKind() const override;
};

class CTesselSystemTreeView : public CTesselTreeView {
 protected:
  int TopKind() const override;
};

class CTesselLibraryTreeView : public CTesselTreeView {
 protected:
  int TopKind() const override;
};

#pragma once
// A small frame for the views' tests and benchmarks: it keeps the bridges as the main frame does,
// tells the views about added, removed and changed nodes, and shows the left pane (the tab view)
// beside a right pane, in headless windows.
#include <algorithm>
#include <functional>
#include <vector>

#include "browser/BrowserViews.h"
#include "browser/LeftPaneViews.h"
#include "browser/TesselBridgeFactory.h"
#include "browser/TesselTabView.h"
#include "browser/TesselUiBridge.h"
#include "controls/RegisteredMessages.h"
#include "hub/TesselDoc.h"
#include "platform/window/AfxBars.h"
#include "platform/window/AfxFrame.h"

namespace calder::testing {

// The frame: the bridges by node, the left pane and the right pane, and a log of what the views
// asked of it.
class ViewsFrame : public CFrameWnd, public TesselBridgeFrame, public TesselNodeUiClient {
 public:
  explicit ViewsFrame(CTesselDoc* doc,
                      std::function<CTesselUiBridge*(TesselNode*, CTesselUiBridge*, CTesselUiBridgeMap*)> make = nullptr)
      : makeBridge(std::move(make)), doc_(doc) {
    m_bAutoDelete = false;
    map.frame = this;
    map.document = doc;
    MakeBridges(&doc->rootNode);
    doc->rootNode.UiClients().push_back(this);
    // The view modes of the right pane's list (the main frame's commands).
    MapCommandRange(59408, 59411, [this](UINT id) { commands.push_back(id); });
  }
  ~ViewsFrame() override {
    if (m_hWnd) DestroyWindow();
    auto& clients = doc_->rootNode.UiClients();
    clients.erase(std::remove(clients.begin(), clients.end(), this), clients.end());
    map.DeleteAll();
  }

  // Makes the window (left pane, right pane of the class) and runs the views' first update.
  bool Make(const CRuntimeClass* right, SIZE size = SIZE{960, 600}) {
    right_ = right;
    CCreateContext context;
    context.m_pCurrentDoc = doc_;
    context.m_pCurrentFrame = this;
    if (!Create(nullptr, u"Views", WS_OVERLAPPEDWINDOW, RECT{0, 0, size.cx, size.cy}, nullptr, nullptr, 0, &context))
      return false;
    InitialUpdateFrame(doc_, TRUE);
    return true;
  }
  BOOL OnCreateClient(CREATESTRUCTW*, CCreateContext* context) override {
    if (!splitter.CreateStatic(this, 1, 2)) return FALSE;
    return splitter.CreateView(0, 0, RUNTIME_CLASS(CTesselTabView), SIZE{250, 570}, context) &&
           splitter.CreateView(0, 1, right_, SIZE{690, 570}, context);
  }
  CTesselTabView* Left() const { return dynamic_cast<CTesselTabView*>(splitter.GetPane(0, 0)); }
  CView* Right() const { return dynamic_cast<CView*>(splitter.GetPane(0, 1)); }

  // ---- TesselNodeUiClient ----
  void NodeAdded(TesselNode* node) override {
    MakeBridge(node);
    if (!teardown) Hint(kHintNodeAdded, node);
  }
  void NodeRemoved(TesselNode* node) override {
    if (!teardown) Hint(kHintNodeRemoved, node);
    delete map.Take(node);
  }
  void NodeUpdated(TesselNode* node, const CommandUpdateHint* update) override {
    CTesselHint hint(node, 0, update);
    doc_->UpdateAllViews(nullptr, kHintNodeUpdated, &hint);
  }
  void TreeDeleting(TesselNode*) override { map.DeleteAll(); }
  void Hint(int code, TesselNode* node) {
    CTesselHint hint(node, 0);
    doc_->UpdateAllViews(nullptr, code, &hint);
  }

  // ---- TesselBridgeFrame ----
  CTesselUiBridgeMap* GetBridgeMap() override { return &map; }
  CTesselUiBridge* FindUiBridge(const TesselNode* node) override { return map.Find(node); }
  CTesselUiBridge* GetInstrumentUiBridge() override { return map.Find(doc_->rootNode.GetInstrumentNode()); }
  void SelectNode(TesselNode* node, bool activate) override { SelectBridge(map.Find(node), activate, true); }
  void SelectBridge(CTesselUiBridge* bridge, bool, bool) override {
    selections.push_back(bridge);
    current = bridge;
    if (CTesselTabView* left = Left()) left->SelectBridge(bridge);
  }
  CTesselUiBridge* GetCurrentBridge() override { return current ? current : GetInstrumentUiBridge(); }
  CTesselDoc* GetTesselDocument() override { return doc_; }
  CWnd* GetFrameWnd() override { return this; }
  CView* GetEditorView() override { return Right(); }
  void SetTeardown(bool on) override { teardown = on; }
  bool IsTearingDown() const override { return teardown; }
  void DelayUpdateFrameTitle() override { ++titleUpdates; }

  // Commands: the active view, then the current bridge (which climbs its chain), then the frame.
  BOOL OnCmdMsg(UINT id, int code, void* extra) override {
    if (CView* view = GetActiveView(); view && view->OnCmdMsg(id, code, extra)) return TRUE;
    if (CTesselUiBridge* bridge = GetCurrentBridge(); bridge && bridge->OnCmdMsg(id, code, extra)) return TRUE;
    return CFrameWnd::OnCmdMsg(id, code, extra);
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == RWM_SELECT_BRIDGE) {
      SelectBridge(reinterpret_cast<CTesselUiBridge*>(wParam), true, true);
      return 0;
    }
    if (message == RWM_ACTIVATE_EDITOR_VIEW) {
      ++editorActivations;
      return 0;
    }
    return CFrameWnd::WindowProc(message, wParam, lParam);
  }

  // A test's own bridges for some nodes (null: the factory's or the base bridge).
  std::function<CTesselUiBridge*(TesselNode*, CTesselUiBridge*, CTesselUiBridgeMap*)> makeBridge;
  CTesselUiBridgeMap map;
  CSplitterWnd splitter;
  std::vector<CTesselUiBridge*> selections;
  std::vector<UINT> commands;
  CTesselUiBridge* current = nullptr;
  bool teardown = false;
  int titleUpdates = 0;
  int editorActivations = 0;

 private:
  // The factory's bridge; kinds it does not make (yet) get the base bridge, not shown in the trees
  // for the instrument and library nodes (the tree views' top nodes).
  struct TopBridge : CTesselUiBridge {
    TopBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map) : CTesselUiBridge(node, parent, map) {
      shownInTree_ = false;
    }
  };
  void MakeBridge(TesselNode* node) {
    CTesselUiBridge* parent = node->GetParent() ? map.Find(node->GetParent()) : nullptr;
    if (makeBridge) {
      if (CTesselUiBridge* bridge = makeBridge(node, parent, &map)) {
        map.Set(node, bridge);
        bridge->Initialize();
        return;
      }
    }
    if (CreateUiBridgeForNode(&map, node, parent)) return;
    const int kind = node->GetKind();
    CTesselUiBridge* bridge = kind == TesselNode::kKindInstrument || kind == TesselNode::kKindLibrary
                                  ? new TopBridge(node, parent, &map)
                                  : new CTesselUiBridge(node, parent, &map);
    map.Set(node, bridge);
    bridge->Initialize();
  }
  void MakeBridges(TesselNode* node) {
    MakeBridge(node);
    for (int i = 0; i < node->GetChildCount(); ++i) MakeBridges(node->GetChild(i));
  }

  CTesselDoc* doc_;
  const CRuntimeClass* right_ = nullptr;
};

}  // namespace calder::testing

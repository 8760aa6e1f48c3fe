#pragma once
// What the bridge tests share: a plain node of any kind, a small frame that keeps one bridge a node
// as the main frame does (made on NodeAdded, deleted on NodeRemoved and with the tree), and a view
// that records the hints its document sends.
#include <string>
#include <utility>
#include <vector>

#include "browser/TesselBridgeFactory.h"
#include "browser/TesselUiBridge.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNode.h"

namespace calder::testing {

struct PlainNode : TesselNode {
  PlainNode(TesselNode* parent, std::u16string name, int kind = 100, uint32_t flags = 0, int index = -1)
      : TesselNode(parent, 0), kind_(kind), index_(index) {
    name_ = std::move(name);
    flags_ = flags;
    AttachToParent();
  }
  int GetKind() const override { return kind_; }
  int ObjectIndex() const override { return index_; }
  void SetForbidden(std::u16string chars, int maxLength) {
    forbiddenNameChars_ = std::move(chars);
    maxNameLength_ = maxLength;
  }
  int kind_;
  int index_;
};

// Keeps the bridges of a tree as the main frame does; kinds the factory does not know get a plain
// base bridge, so every node of a test tree has one.
class BridgeKeeper : public TesselNodeUiClient, public TesselBridgeFrame {
 public:
  explicit BridgeKeeper(CDocument* document = nullptr) { map.document = document; map.frame = this; }
  void NodeAdded(TesselNode* node) override {
    CTesselUiBridge* parent = node->GetParent() ? map.Find(node->GetParent()) : nullptr;
    if (!CreateUiBridgeForNode(&map, node, parent)) {
      auto* bridge = new CTesselUiBridge(node, parent, &map);
      map.Set(node, bridge);
      bridge->Initialize();
    }
  }
  void NodeRemoved(TesselNode* node) override { delete map.Take(node); }
  void NodeUpdated(TesselNode*, const CommandUpdateHint*) override {}
  void TreeDeleting(TesselNode*) override { map.DeleteAll(); }

  CTesselUiBridgeMap* GetBridgeMap() override { return &map; }
  CTesselUiBridge* FindUiBridge(const TesselNode* node) override { return map.Find(node); }
  CTesselUiBridge* GetInstrumentUiBridge() override { return nullptr; }
  void SelectNode(TesselNode* node, bool) override { selected = node; }
  void SelectBridge(CTesselUiBridge* bridge, bool, bool) override { selected = bridge ? bridge->GetNode() : nullptr; }
  CTesselUiBridge* GetCurrentBridge() override { return nullptr; }
  CTesselDoc* GetTesselDocument() override { return nullptr; }
  CWnd* GetFrameWnd() override { return nullptr; }
  CView* GetEditorView() override { return nullptr; }
  void SetTeardown(bool on) override { teardown = on; }
  bool IsTearingDown() const override { return teardown; }
  void DelayUpdateFrameTitle() override {}

  CTesselUiBridge* operator[](const TesselNode* node) const { return map.Find(node); }

  CTesselUiBridgeMap map;
  TesselNode* selected = nullptr;
  bool teardown = false;
};

// A view of a document that keeps the hints it hears (code, node, value).
struct HintView : CView {
  HintView() { m_bAutoDelete = false; }
  void OnUpdate(CView*, LPARAM hint, CObject* object) override {
    auto* h = dynamic_cast<CTesselHint*>(object);
    hints.push_back({static_cast<int>(hint), h ? h->node : nullptr});
  }
  std::vector<std::pair<int, TesselNode*>> hints;
};

}  // namespace calder::testing

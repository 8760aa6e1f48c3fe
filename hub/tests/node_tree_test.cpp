// The document's node tree: the instrument node keeps the memory folders in step with the bank as
// commands change it and tells the UI clients; the base's lookups, population and removal order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hub/K8Command.h"
#include "hub/K8LoadMergeCommand.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNode.h"
#include "hub/tests/HubFixture.h"

namespace calder::testing {
namespace {

// Records what the root's UI clients hear.
struct ClientLog : TesselNodeUiClient {
  void NodeAdded(TesselNode* node) override { events.emplace_back('+', node); }
  void NodeRemoved(TesselNode* node) override { events.emplace_back('-', node); }
  void NodeUpdated(TesselNode* node, const CommandUpdateHint*) override { events.emplace_back('u', node); }
  int Count(char kind) const {
    int n = 0;
    for (const auto& e : events) n += e.first == kind;
    return n;
  }
  std::vector<std::pair<char, TesselNode*>> events;
};

// A plain node for the base's own rules.
struct PlainNode : TesselNode {
  PlainNode(TesselNode* parent, const std::u16string& name, int index = -1) : TesselNode(parent, 0), index_(index) {
    name_ = name;
    AttachToParent();
  }
  int GetKind() const override { return 100; }
  int ObjectIndex() const override { return index_; }
  int index_;
};

class NodeTreeTest : public HubFixture {
 protected:
  TesselNexus& OpenDemo() {
    document_ = std::make_unique<CTesselDoc>();
    TesselNexus& hub = *document_->CreateNexus();
    TesselEngineStartParams params;
    params.bufferSize = 441;
    EXPECT_EQ(hub.StartEngine(params), 0);
    document_->rootNode.UiClients().push_back(&log_);
    EXPECT_TRUE(hub.Submit(new K8LoadFileObjectsCommand(&hub, false, false, Wide(demoPath_)), true));
    return hub;
  }
  void TearDown() override {
    document_.reset();
    HubFixture::TearDown();
  }
  CTesselData& Bank() { return *document_->GetNexus()->GetBank(); }
  TesselInstrumentNode& Instrument() { return *document_->rootNode.GetInstrumentNode(); }
  TesselNode& Presets() { return *Instrument().FindMemoryFolder(kTagPreset); }
  std::vector<int> Indexes(TesselNode& folder) {
    std::vector<int> out;
    for (int i = 0; i < folder.GetChildCount(); ++i) out.push_back(folder.GetChild(i)->ObjectIndex());
    return out;
  }
  std::vector<int> BankPresets() {
    std::vector<int> out;
    for (int i = 0; i < Bank().presets->Count(); ++i)
      if (Bank().presets->At(i)) out.push_back(i);
    return out;
  }

  std::unique_ptr<CTesselDoc> document_;
  ClientLog log_;
};

TEST_F(NodeTreeTest, TheInstrumentNodeFollowsTheBankThroughCommands) {
  TesselNexus& hub = OpenDemo();
  ASSERT_NE(document_->rootNode.GetInstrumentNode(), nullptr);
  EXPECT_EQ(document_->GetLibraryNode(), nullptr) << "the library joins the tree with the browser";
  ASSERT_NE(Instrument().FindMemoryFolder(kTagMultiSetup), nullptr);
  // The opened bank refreshed the whole instrument: one node a preset, in index order.
  EXPECT_EQ(Indexes(Presets()), BankPresets());
  TesselNode* pluck = Instrument().FindMemoryObject(kTagPreset, 2);
  ASSERT_NE(pluck, nullptr);
  EXPECT_EQ(pluck->GetName(), u"Pluck");
  EXPECT_EQ(pluck->GetKind(), TesselNode::kKindMemoryPreset);

  // A rename re-reads the node (trailing blanks dropped) and tells the clients once.
  log_.events.clear();
  ASSERT_TRUE(hub.Submit(new K8SetObjectNameCommand(&hub, kTagPreset, 2, u"Plucked   ", u"Pluck"), true));
  EXPECT_EQ(pluck->GetName(), u"Plucked");
  EXPECT_EQ(log_.events, (std::vector<std::pair<char, TesselNode*>>{{'u', pluck}}));

  // Delete, undo: the node goes and comes back in its place.
  log_.events.clear();
  ASSERT_TRUE(hub.Submit(new K8DeleteObjectCommand(&hub, kTagPreset, 2), true));
  EXPECT_EQ(Instrument().FindMemoryObject(kTagPreset, 2), nullptr);
  EXPECT_EQ(log_.Count('-'), 1);
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(Indexes(Presets()), BankPresets());
  ASSERT_NE(Instrument().FindMemoryObject(kTagPreset, 2), nullptr);
  EXPECT_EQ(Instrument().FindMemoryObject(kTagPreset, 2)->GetName(), u"Plucked");

  // Renumbering moves the node.
  const int free = Bank().presets->FindFreeSlot(0);
  ASSERT_TRUE(hub.Submit(new K8RenumberObjectCommand(&hub, kTagPreset, 2, free), true));
  EXPECT_EQ(Instrument().FindMemoryObject(kTagPreset, 2), nullptr);
  ASSERT_NE(Instrument().FindMemoryObject(kTagPreset, free), nullptr);
  EXPECT_EQ(Indexes(Presets()), BankPresets());

  // The category through the node is an undoable command.
  TesselNode* moved = Instrument().FindMemoryObject(kTagPreset, free);
  auto* object = static_cast<TesselMemoryObjectNode*>(moved);
  EXPECT_TRUE(object->SetCategory(u"Plucked Strings"));
  EXPECT_FALSE(object->SetCategory(u"Plucked Strings")) << "unchanged";
  EXPECT_EQ(Bank().presets->At(free)->GetCategory(), u"Plucked Strings");
  ASSERT_TRUE(hub.Undo());
  EXPECT_NE(object->GetCategory(), u"Plucked Strings");
}

TEST_F(NodeTreeTest, ParameterHintsAndTheirPendingFlag) {
  OpenDemo();
  TesselNode* preset = Instrument().FindMemoryObject(kTagPreset, 0);
  ASSERT_NE(preset, nullptr);
  struct Case {
    int32_t kind, tag;
    uint8_t pending;
    TesselNode* updated;
  };
  // A parameter edit's first report (pending) leaves the tree alone; a multisetup parameter
  // updates the instrument node; a voice or zone change (8) changes nothing.
  const Case cases[] = {{kHintParameters, kTagPreset, 1, nullptr},
                        {kHintParameters, kTagPreset, 0, preset},
                        {kHintParameters, kTagMultiSetup, 0, &Instrument()},
                        {kHintMultiSetupLoaded, kTagMultiSetup, 0, &Instrument()},
                        {8, kTagPreset, 0, nullptr}};
  for (const Case& c : cases) {
    log_.events.clear();
    CommandUpdateHint hint;
    hint.kind = c.kind;
    hint.tag = c.tag;
    hint.index = 0;
    hint.pending = c.pending;
    Instrument().Update(&hint);
    if (c.updated)
      EXPECT_EQ(log_.events, (std::vector<std::pair<char, TesselNode*>>{{'u', c.updated}})) << c.kind;
    else
      EXPECT_TRUE(log_.events.empty()) << c.kind;
  }
}

TEST_F(NodeTreeTest, TheBaseRules) {
  TesselRootNode root;
  ClientLog log;
  root.UiClients().push_back(&log);
  auto* a = new PlainNode(&root, u"Drive");
  auto* b = new PlainNode(a, u"Folder");
  new PlainNode(b, u"File");
  new PlainNode(a, u"Other");
  std::u16string path;
  EXPECT_EQ(b->GetChild(0)->GetPath(path), u"Drive\\Folder\\File");
  EXPECT_EQ(a->GetChild(-1), nullptr);
  EXPECT_EQ(a->GetChild(2), nullptr);
  EXPECT_EQ(b->IndexInParent(), 0);
  EXPECT_EQ(root.IndexInParent(), -1);
  EXPECT_EQ(b->GetChild(0)->GetRoot(), &root);
  EXPECT_TRUE(TesselNode::IsSelfOrAncestorIn(b->GetChild(0), a));
  EXPECT_FALSE(TesselNode::IsSelfOrAncestorIn(a, nullptr));
  // Deleting a node tells the clients about its descendants first, deepest first.
  log.events.clear();
  TesselNode* file = b->GetChild(0);
  delete b;
  ASSERT_EQ(log.events.size(), 2u);
  EXPECT_EQ(log.events[0], std::make_pair('-', file));
  EXPECT_EQ(log.events[1].first, '-');
  EXPECT_EQ(a->GetChildCount(), 1);

  // Looking up by object index over sorted children.
  auto* folder = new PlainNode(&root, u"Folder");
  EXPECT_EQ(folder->FindChildByIndex(3), nullptr) << "empty";
  for (int index : {1, 3, 4, 7, 9, 12, 40}) new PlainNode(folder, u"x", index);
  for (int index : {1, 3, 4, 7, 9, 12, 40}) {
    ASSERT_NE(folder->FindChildByIndex(static_cast<uint16_t>(index)), nullptr) << index;
    EXPECT_EQ(folder->FindChildByIndex(static_cast<uint16_t>(index))->ObjectIndex(), index);
  }
  EXPECT_EQ(folder->FindChildByIndex(5), nullptr);
  EXPECT_EQ(folder->FindChildByIndex(41), nullptr);
  log.events.clear();
  root.UiClients().clear();  // as the root's destructor does: deleting the tree tells no client
}

}  // namespace
}  // namespace calder::testing

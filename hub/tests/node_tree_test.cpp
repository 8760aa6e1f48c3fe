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

TEST_F(NodeTreeTest, OneNodeASlotThroughHintsAndRefresh) {
  OpenDemo();
  const std::vector<int> before = Indexes(Presets());
  ASSERT_GE(before.size(), 2u);
  const int first = before[0];
  const int second = before[1];
  TesselNode* node = Instrument().FindMemoryObject(kTagPreset, second);
  CommandUpdateHint hint;
  hint.pending = 0;
  hint.tag = kTagPreset;

  // An add hint repeated for a slot that has its node: the node stays and reads itself again.
  log_.events.clear();
  hint.kind = kHintAdded;
  hint.index = second;
  Instrument().Update(&hint);
  EXPECT_EQ(Indexes(Presets()), before);
  EXPECT_EQ(Instrument().FindMemoryObject(kTagPreset, second), node);
  EXPECT_EQ(log_.events, (std::vector<std::pair<char, TesselNode*>>{{'u', node}}));

  // A renumber onto an occupied slot: the old node goes, the slot keeps one node.
  log_.events.clear();
  hint.kind = kHintMoved;
  hint.index = first;
  hint.index2 = second;
  Instrument().Update(&hint);
  std::vector<int> after(before.begin() + 1, before.end());
  EXPECT_EQ(Indexes(Presets()), after);
  EXPECT_EQ(Instrument().FindMemoryObject(kTagPreset, second), node);
  EXPECT_EQ(log_.Count('-'), 1);
  EXPECT_EQ(log_.Count('+'), 0);

  // A refresh keeps the nodes of the objects still there, drops the emptied slots and adds the
  // filled ones (the renumber above was only a hint: slot `first` still holds its preset).
  CTesselObject* taken = Bank().presets->DetachAt(second);
  ASSERT_NE(taken, nullptr);
  TesselNode* kept = Instrument().FindMemoryObject(kTagPreset, before.back());
  Presets().Refresh();
  std::vector<int> without(before);
  without.erase(without.begin() + 1);
  EXPECT_EQ(Indexes(Presets()), without);
  ASSERT_TRUE(Bank().presets->SetAt(second, taken));
  Presets().Refresh();
  EXPECT_EQ(Indexes(Presets()), before);
  EXPECT_EQ(Instrument().FindMemoryObject(kTagPreset, before.back()), kept) << "kept, not made anew";
}

TEST_F(NodeTreeTest, TheBaseRules) {
  ClientLog log;
  TesselRootNode root;
  root.UiClients().push_back(&log);
  auto* a = new PlainNode(&root, u"Drive");
  auto* b = new PlainNode(a, u"Folder");
  auto* c = new PlainNode(b, u"File");
  auto* d = new PlainNode(a, u"Other");
  std::u16string path;
  EXPECT_EQ(c->GetPath(path), u"Drive/Folder/File");
  EXPECT_EQ(root.GetPath(path), u"");
  EXPECT_EQ(a->GetPath(path), u"Drive") << "a child of the root is its name";
  a->SetName(u"/");
  EXPECT_EQ(b->GetPath(path), u"/Folder") << "no second separator after a root that ends in one";
  EXPECT_EQ(a->GetChild(-1), nullptr);
  EXPECT_EQ(a->GetChild(2), nullptr);
  EXPECT_EQ(b->IndexInParent(), 0);
  EXPECT_EQ(d->IndexInParent(), 1);
  EXPECT_EQ(root.IndexInParent(), -1);
  EXPECT_EQ(c->GetRoot(), &root);
  EXPECT_TRUE(TesselNode::IsSelfOrAncestorIn(c, a));
  EXPECT_TRUE(TesselNode::IsSelfOrAncestorIn(c, c));
  EXPECT_FALSE(TesselNode::IsSelfOrAncestorIn(a, c));
  EXPECT_FALSE(TesselNode::IsSelfOrAncestorIn(a, nullptr));

  // Deleting a node tells the clients about its descendants first: last children first, each
  // child's own children before it; the parent's observers hear one event for the node detached.
  struct Counter : Observer<TesselNode, TesselNodeEvent> {
    void Update(TesselNode*, TesselNodeEvent*) override { ++events; }
    int events = 0;
  } rootObserver;
  root.Attach(&rootObserver);
  log.events.clear();
  // The expected order is built before the delete: the addresses are only compared afterwards.
  const std::vector<std::pair<char, TesselNode*>> deletionOrder{{'-', d}, {'-', c}, {'-', b}, {'-', a}};
  delete a;
  EXPECT_EQ(log.events, deletionOrder);
  EXPECT_EQ(rootObserver.events, 1);
  EXPECT_EQ(root.GetChildCount(), 0);
  root.Detach(&rootObserver);

  // Looking up by object index over sorted children: a binary search that finds every child of a
  // large folder (a walk that ends in single steps would miss the far ones) and nothing else.
  auto* folder = new PlainNode(&root, u"Folder");
  EXPECT_EQ(folder->FindChildByIndex(3), nullptr) << "empty";
  new PlainNode(folder, u"x", 7);
  EXPECT_NE(folder->FindChildByIndex(7), nullptr) << "one child";
  EXPECT_EQ(folder->FindChildByIndex(8), nullptr);
  folder->DeleteChildren();
  for (int index = 0; index < 3000; index += 3) new PlainNode(folder, u"x", index);
  for (int index : {0, 3, 1500, 2997, 2001, 1}) {
    TesselNode* found = folder->FindChildByIndex(static_cast<uint16_t>(index));
    if (index % 3 == 0) {
      ASSERT_NE(found, nullptr) << index;
      EXPECT_EQ(found->ObjectIndex(), index);
    } else {
      EXPECT_EQ(found, nullptr) << index;
    }
  }
  EXPECT_EQ(folder->FindChildByIndex(60000), nullptr) << "beyond every child";
  log.events.clear();
}

// A node whose Populate is scripted, for the lazy population rules.
struct LazyNode : TesselNode {
  LazyNode(TesselNode* parent, uint32_t flags, bool ok = true) : TesselNode(parent, 0), ok(ok) {
    flags_ = flags;
    AttachToParent();
  }
  int GetKind() const override { return 101; }
  bool Populate() override {
    ++populates;
    for (int i = 0; i < makes; ++i) new LazyNode(this, childFlags);
    return ok;
  }
  void SortChildren() override { ++sorts; }
  void UpdateSelf() override { ++updates; }
  bool ok;
  int makes = 0;
  uint32_t childFlags = 0;
  int populates = 0, sorts = 0, updates = 0;
};

TEST(NodeTree, LazyPopulation) {
  TesselRootNode root;
  auto* node = new LazyNode(&root, TesselNode::kHasChildren);
  node->makes = 2;
  node->childFlags = TesselNode::kExpandEagerly;
  EXPECT_TRUE(node->EnsurePopulated());
  EXPECT_TRUE(node->HasFlags(TesselNode::kPopulated));
  ASSERT_EQ(node->GetChildCount(), 2);
  // Eager children were populated in turn (their own children: none).
  auto* child = static_cast<LazyNode*>(node->GetChild(0));
  EXPECT_EQ(child->populates, 1);
  // A populated node answers at once and leaves its children alone.
  child->ClearFlags(TesselNode::kPopulated);
  EXPECT_TRUE(node->EnsurePopulated());
  EXPECT_EQ(node->populates, 1);
  EXPECT_EQ(child->populates, 1);

  // A failed Populate leaves the flag clear, but the children were still sorted.
  auto* failing = new LazyNode(&root, TesselNode::kHasChildren, false);
  EXPECT_FALSE(failing->EnsurePopulated());
  EXPECT_FALSE(failing->HasFlags(TesselNode::kPopulated));
  EXPECT_EQ(failing->sorts, 1);

  // RefreshTree(false) on a node neither populated nor eager only reads itself.
  auto* idle = new LazyNode(&root, 0);
  idle->RefreshTree(false);
  EXPECT_EQ(idle->updates, 1);
  EXPECT_EQ(idle->populates, 0);
  idle->RefreshTree(true);
  EXPECT_EQ(idle->populates, 1);
}

TEST(NodeTree, TheRootMakesTheBranchesAndLetsItsClientsGoFirst) {
  static int made = 0;
  TesselRootNode::SetBranchMaker([](TesselRootNode& root) {
    ++made;
    new LazyNode(&root, 0);
  });
  struct Deleting : ClientLog {
    void TreeDeleting(TesselNode* root) override { events.emplace_back('x', root); }
  } client;
  auto* root = new TesselRootNode();
  root->UiClients().push_back(&client);
  EXPECT_TRUE(root->EnsurePopulated());
  EXPECT_EQ(made, 1);
  ASSERT_EQ(root->GetChildCount(), 2);
  EXPECT_EQ(root->GetChild(0)->GetKind(), TesselNode::kKindInstrument);
  EXPECT_EQ(root->GetChild(1)->GetKind(), 101);
  client.events.clear();
  TesselNode* const deleted = root;
  delete root;
  EXPECT_EQ(client.events, (std::vector<std::pair<char, TesselNode*>>{{'x', deleted}})) << "one TreeDeleting, no NodeRemoved";
  TesselRootNode::SetBranchMaker(nullptr);
}

}  // namespace
}  // namespace calder::testing

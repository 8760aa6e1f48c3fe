// Opening, merging and dropping banks through the instrument bridge: what is refused changes
// nothing; what runs leaves the history, the modified flag, the document and the tree as a
// musician expects.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/tests/BridgeFixture.h"
#include "browser/TesselBridgeFactory.h"
#include "browser/TesselSystemBridges.h"
#include "browser/TesselSystemNodes.h"
#include "platform/window/AfxOle.h"

namespace calder::testing {
namespace {

namespace fs = std::filesystem;

// A window inside the frame that records the nodes it is asked to expand (as the tree does).
class ExpandLog : public CWnd {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == RWM_EXPAND_NODE)
      nodes.push_back(reinterpret_cast<TesselNode*>(wParam));
    return CWnd::WindowProc(message, wParam, lParam);
  }
  std::vector<TesselNode*> nodes;
};

class InstrumentLoadTest : public BridgeFixture {
 protected:
  TesselNexus& Open(bool load = true) {
    TesselNexus& hub = OpenFrame(load);
    EXPECT_TRUE(expand_.Create(nullptr, u"tree", WS_CHILD, RECT{0, 0, 10, 10}, frame_.get(), 100));
    return hub;
  }
  void TearDown() override {
    expand_.DestroyWindow();
    BridgeFixture::TearDown();
  }
  // One undoable edit so that the history and the modified flag have something to lose.
  void Edit() {
    ASSERT_TRUE(Hub().Submit(new K8AddObjectCommand(&Hub(), kTagPreset, 0), true));
  }
  std::vector<TesselNode*> PresetNodes() {
    std::vector<TesselNode*> nodes;
    for (int i = 0; i < Presets()->GetChildCount(); ++i) nodes.push_back(Presets()->GetChild(i));
    return nodes;
  }

  ExpandLog expand_;
};

TEST_F(InstrumentLoadTest, RefusedRequestsChangeNothing) {
  TesselNexus& hub = Open();
  Edit();
  fs::create_directory(folder_ + "/Folder.kvb");
  std::ofstream(folder_ + "/notes.txt") << "text";
  fs::create_directory(folder_ + "/sub");
  fs::create_symlink(demoPath_, folder_ + "/Link.kvb");
  const struct {
    std::string path;
    bool merge;
    const char16_t* message;
  } rows[] = {
      {folder_ + "/Missing.kvb", false, u"The file does not exist."},
      {folder_ + "/Missing.kvb", true, u"The file does not exist."},
      {folder_ + "/Folder.kvb", false, u"The file does not exist."},
      {folder_ + "/notes.txt", false, u"is not a valid ULV or Tamberline bank file."},
      // The bank itself, however the path spells it.
      {demoPath_, true, u"A bank cannot be merged with itself."},
      {folder_ + "/sub/../Demo.kvb", true, u"A bank cannot be merged with itself."},
      {folder_ + "/Link.kvb", true, u"A bank cannot be merged with itself."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    ScriptedMessages box;
    const std::vector<TesselNode*> nodes = PresetNodes();
    const int reloads = frame_->reloads;
    hints.codes.clear();
    EXPECT_FALSE(Bridge().LoadBankFile(Wide(row.path), row.merge));
    ASSERT_EQ(box.texts.size(), 1u) << "one message, and no save question";
    EXPECT_NE(box.texts[0].find(row.message), std::u16string::npos);
    EXPECT_EQ(hub.HistoryCount(), 1);
    EXPECT_TRUE(hub.IsModified());
    EXPECT_EQ(PresetNodes(), nodes) << "the tree is the same nodes";
    EXPECT_EQ(frame_->reloads, reloads);
    EXPECT_TRUE(hints.codes.empty());
    EXPECT_EQ(hub.GetName(), Wide(demoPath_));
  }
  // A different file whose name differs only in case is merged.
  WriteBank("DEMO.KVB", {{9, u"Other", u""}});
  ScriptedMessages box;
  EXPECT_TRUE(Bridge().LoadBankFile(Wide(folder_ + "/DEMO.KVB"), true));
  EXPECT_TRUE(box.texts.empty());
  EXPECT_EQ(hub.HistoryCount(), 2);
}

TEST_F(InstrumentLoadTest, LoadAndMergeOutcomes) {
  TesselNexus& hub = Open();
  const std::string other = WriteBank("Other.kvb", {{0, u"Alpha", u""}, {1, u"Beta", u""}});
  const std::string broken = folder_ + "/Broken.kvb";
  std::ofstream(broken) << "this is not a bank";
  struct Row {
    const char* what;
    std::string path;
    bool merge;
    bool result;
    bool modified;
    int history;  // after one edit before the request
    bool recent;
    int reloads;
  };
  const Row rows[] = {
      {"merge", other, true, true, true, 2, false, 1},
      {"failed merge", broken, true, false, true, 1, false, 2},
      {"load", other, false, true, false, 0, true, 1},
      {"failed load", broken, false, false, true, 0, false, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(hub.Submit(new K8LoadFileObjectsCommand(&hub, false, false, Wide(demoPath_)), true));
    Bridge().FinishLoad(true, false, false);
    Edit();
    ScriptedMessages box;
    box.answers = {kButtonNo};  // the save question of a load
    recentFiles.clear();
    hints.codes.clear();
    expand_.nodes.clear();
    const int reloads = frame_->reloads;
    EXPECT_EQ(Bridge().LoadBankFile(Wide(row.path), row.merge), row.result);
    EXPECT_EQ(hub.IsModified(), row.modified);
    EXPECT_EQ(hub.HistoryCount(), row.history);
    EXPECT_EQ(recentFiles.size(), row.recent ? 1u : 0u);
    EXPECT_EQ(frame_->reloads - reloads, row.reloads);
    // The views drop the instrument's items (9) and see it anew (1).
    ASSERT_GE(hints.codes.size(), 2u);
    EXPECT_EQ(hints.codes.front(), 9);
    EXPECT_EQ(hints.Count(1), 1);
    EXPECT_EQ(expand_.nodes, row.result ? std::vector<TesselNode*>{Presets()} : std::vector<TesselNode*>{});
    if (!row.merge && row.result) {
      EXPECT_EQ(hub.GetName(), Wide(other));
      EXPECT_EQ(document_->GetPathName(), Wide(other));
      EXPECT_EQ(Presets()->GetChildCount(), 2);
    }
    if (!row.merge && !row.result) {
      EXPECT_FALSE(box.texts.empty()) << "the command says what went wrong";
    }
  }
}

TEST_F(InstrumentLoadTest, OlderAndFloppyBanksOpen) {
  TesselNexus& hub = Open();
  for (const char* name : {"Older.K8B", "Floppy.b8k"}) {
    SCOPED_TRACE(name);
    std::u16string path = Wide(folder_ + "/" + name);
    const bool floppy = std::string(name).find("b8k") != std::string::npos;
    ASSERT_TRUE(hub.SaveBank(path, floppy ? 7 : 4, nullptr));
    ScriptedMessages box;
    EXPECT_TRUE(Bridge().LoadBankFile(path, false));
    EXPECT_TRUE(box.texts.empty());
    EXPECT_EQ(hub.GetName(), path);
    EXPECT_GT(Presets()->GetChildCount(), 0);
  }
}

TEST_F(InstrumentLoadTest, SaveQuestionBeforeALoad) {
  TesselNexus& hub = Open();
  const std::string other = WriteBank("Other.kvb", {{0, u"Alpha", u""}});
  Edit();
  {
    // Cancel: nothing happens.
    ScriptedMessages box;
    box.answers = {kButtonCancel};
    EXPECT_FALSE(Bridge().LoadBankFile(Wide(other), false));
    EXPECT_EQ(hub.GetName(), Wide(demoPath_));
    EXPECT_EQ(hub.HistoryCount(), 1);
  }
  {
    // Yes, and the save dialog cancelled: nothing happens either.
    ScriptedMessages box;
    ScriptedServices services;
    box.answers = {kButtonYes};
    hub.SetModified(true);
    // The demo bank's own file is native: Save writes it without a dialog. Make it a new bank.
    ASSERT_TRUE(hub.NewBank());
    Edit();
    EXPECT_FALSE(Bridge().LoadBankFile(Wide(other), false));
    EXPECT_EQ(services.requests.size(), 1u) << "the bank was never saved: Save asks for a file";
    EXPECT_TRUE(hub.IsModified());
    EXPECT_EQ(hub.GetName(), std::u16string(TesselNexus::kUntitled));
  }
  {
    // Yes, and an export to an older format chosen: that does not save the bank; nothing is lost.
    ScriptedMessages box;
    ScriptedServices services;
    box.answers = {kButtonYes};
    services.files = {Wide(folder_ + "/Old.k8b")};
    EXPECT_FALSE(Bridge().LoadBankFile(Wide(other), false));
    EXPECT_TRUE(fs::exists(folder_ + "/Old.k8b"));
    EXPECT_TRUE(hub.IsModified());
    EXPECT_EQ(hub.GetName(), std::u16string(TesselNexus::kUntitled));
  }
  {
    // Yes and a native save: the load goes on.
    ScriptedMessages box;
    ScriptedServices services;
    box.answers = {kButtonYes};
    services.files = {Wide(folder_ + "/Saved.kvb")};
    EXPECT_TRUE(Bridge().LoadBankFile(Wide(other), false));
    EXPECT_EQ(hub.GetName(), Wide(other));
    EXPECT_FALSE(hub.IsModified());
  }
}

TEST_F(InstrumentLoadTest, ClosingWithUnsavedEdits) {
  TesselNexus& hub = Open(false);
  Edit();
  {
    ScriptedMessages box;
    box.answers = {kButtonNo};
    EXPECT_TRUE(Bridge().SaveModifiedOnClose());
    EXPECT_FALSE(hub.IsModified());
  }
  hub.SetModified(true);
  {
    // Yes, and the dialog cancelled: the instrument stays open with its changes.
    ScriptedMessages box;
    ScriptedServices services;
    box.answers = {kButtonYes};
    EXPECT_FALSE(Bridge().SaveModifiedOnClose());
    EXPECT_TRUE(hub.IsModified());
  }
  {
    // Yes, and the save fails (a full disk, emulated with a file-size limit): the user is told,
    // and the instrument stays open.
    ScriptedMessages box;
    ScriptedServices services;
    box.answers = {kButtonYes};
    services.files = {Wide(folder_ + "/Full.kvb")};
    {
      FileSizeLimit limit(64);
      EXPECT_FALSE(Bridge().SaveModifiedOnClose());
    }
    EXPECT_TRUE(hub.IsModified());
    ASSERT_EQ(box.texts.size(), 2u);
    EXPECT_NE(box.texts[1].find(u"The file could not be saved."), std::u16string::npos);
  }
  {
    // The document's own questions go to the bridge.
    ScriptedMessages box;
    box.answers = {kButtonCancel, kButtonNo};
    EXPECT_FALSE(document_->SaveModified());
    EXPECT_TRUE(document_->PromptSaveModified(frame_.get()));
    EXPECT_FALSE(hub.IsModified());
    hub.SetModified(true);
  }
  {
    // Yes and saved: may close.
    ScriptedMessages box;
    ScriptedServices services;
    box.answers = {kButtonYes};
    services.files = {Wide(folder_ + "/Closing.kvb")};
    EXPECT_TRUE(Bridge().SaveModifiedOnClose());
    EXPECT_FALSE(hub.IsModified());
  }
}

TEST_F(InstrumentLoadTest, DroppedObjectsMergeByBank) {
  TesselNexus& hub = Open();
  const std::string one = WriteBank("One.kvb", {{3, u"Three", u""}, {7, u"Seven", u""}});
  const std::string two = WriteBank("Two.kvb", {{0, u"Zero", u""}});
  // The file-system side: two bank files with their objects, a folder, and a bank file that has
  // gone from the tree.
  PlainNode outside(nullptr, u"outside");
  auto* fileOne = new FileNode(&outside, Wide(one));
  auto* fileTwo = new FileNode(&outside, Wide(two));
  auto* gone = new FileNode(&outside, Wide(folder_ + "/Gone.kvb"));
  auto* folder = new PlainNode(&outside, u"Some Folder");
  auto* a = new ObjectNode(fileOne, kTagPreset, 3, u"Three", fileOne);
  auto* b = new ObjectNode(fileTwo, kTagPreset, 0, u"Zero", fileTwo);
  auto* c = new ObjectNode(fileOne, kTagPreset, 7, u"Seven", fileOne);
  auto* d = new ObjectNode(gone, kTagPreset, 1, u"Lost", gone);
  std::vector<std::unique_ptr<CTesselUiBridge>> bridges;
  auto bridgeOf = [&](TesselNode* node, bool inMap) {
    bridges.push_back(std::make_unique<CRootUiBridge>(node, nullptr, &frame_->map));
    if (inMap) frame_->map.Set(node, bridges.back().get());
    return bridges.back().get();
  };
  bridgeOf(fileOne, true);
  bridgeOf(fileTwo, true);
  const std::vector<CTesselUiBridge*> dragged = {bridgeOf(a, false), bridgeOf(folder, false), bridgeOf(b, false),
                                                 bridgeOf(c, false), bridgeOf(d, false)};
  const int before = Bank().presets->CountUsed();
  ScriptedMessages box;
  EXPECT_TRUE(Bridge().MergeDroppedObjects(dragged));
  // One undoable merge per bank: three presets arrived.
  EXPECT_EQ(hub.HistoryCount(), 2);
  EXPECT_EQ(Bank().presets->CountUsed(), before + 3);
  std::set<std::u16string> names;
  for (int i = 0; i < Bank().presets->Count(); ++i)
    if (Bank().presets->At(i)) names.insert(Bank().presets->At(i)->GetName());
  for (const char16_t* name : {u"Three", u"Seven", u"Zero"}) EXPECT_TRUE(names.count(name));
  // The gone bank and the folder were reported.
  ASSERT_EQ(box.texts.size(), 2u);
  EXPECT_NE(box.texts[0].find(u"The bank file no longer exists."), std::u16string::npos);
  EXPECT_NE(box.texts[1].find(u"Some Folder"), std::u16string::npos);
  ASSERT_TRUE(hub.Undo());
  EXPECT_EQ(Bank().presets->CountUsed(), before + 2) << "the second bank's merge is its own undo step";
  frame_->map.Take(fileOne);
  frame_->map.Take(fileTwo);
}

TEST_F(InstrumentLoadTest, DropsAnswerWithTheirRealOutcome) {
  TesselNexus& hub = Open();
  // Bank files of the file system, as the explorer shows them.
  fs::create_directories(folder_ + "/drops");
  const std::string other = WriteBank("drops/Other.kvb", {{0, u"Alpha", u""}});
  WriteBank("drops/Second.kvb", {{0, u"Beta", u""}});
  PlainNode root(nullptr, u"root", TesselNode::kKindRoot);
  auto* drops = new TesselSystemFolderNode(&root, folder_ + "/drops");
  ASSERT_TRUE(drops->EnsurePopulated());
  std::vector<CTesselUiBridge*> files;
  for (int i = 0; i < drops->GetChildCount(); ++i) {
    auto* bridge = new CTesselUiBridge(drops->GetChild(i), nullptr, &frame_->map);
    frame_->map.Set(drops->GetChild(i), bridge);
    if (drops->GetChild(i)->GetKind() == TesselNode::kKindKvFile) files.push_back(bridge);
  }
  ASSERT_EQ(files.size(), 2u);
  auto drag = [&](std::vector<CTesselUiBridge*> bridges) {
    auto source = std::make_unique<CTesselUiBridgeDataSource>();
    source->bridges = std::move(bridges);
    source->OpenSession();
    source->DelayRenderData(source->bridges.front()->GetDragFormat());
    return source;
  };
  {
    // Two banks at once are refused.
    auto both = drag(files);
    COleDataObject data(both.get());
    EXPECT_EQ(QueryDrop(MK_LBUTTON, &Bridge(), &data), DROPEFFECT_NONE);
  }
  ScriptedMessages box;
  {
    // One bank, left button: the drop menu's checked item, Open.
    auto one = drag({files[0]});
    COleDataObject data(one.get());
    ASSERT_EQ(QueryDrop(MK_LBUTTON, &Bridge(), &data), DROPEFFECT_COPY);
    EXPECT_EQ(Bridge().GetDropMenuId(), IDR_DROP_OPEN_MERGE);
    EXPECT_EQ(Drop(&Bridge(), &data, DROPEFFECT_COPY, DROPEFFECT_COPY), 1);
    EXPECT_EQ(hub.GetName(), Wide(other));
    EXPECT_EQ(hub.HistoryCount(), 0);
  }
  {
    // Merge, and a bank that has gone meanwhile: the real outcome each time.
    DragRecord second({files[1]});
    EXPECT_EQ(Bridge().DropBank(second.get(), DROPEFFECT_COPY, ID_DROP_MERGE), 1);
    EXPECT_EQ(hub.HistoryCount(), 1) << "merged";
    fs::remove(folder_ + "/drops/Second.kvb");
    EXPECT_EQ(Bridge().DropBank(second.get(), DROPEFFECT_COPY, ID_DROP_MERGE), 0);
    EXPECT_EQ(hub.HistoryCount(), 1) << "a refused drop keeps the history";
  }
  for (auto& [node, bridge] : std::map<const TesselNode*, CTesselUiBridge*>(frame_->map.All()))
    if (TesselNode::IsSelfOrAncestorIn(const_cast<TesselNode*>(node), &root)) delete frame_->map.Take(node);
}

TEST_F(InstrumentLoadTest, ABankFilesMenuLoadsAndMergesIt) {
  TesselNexus& hub = Open();
  fs::create_directories(folder_ + "/menu");
  const std::string other = WriteBank("menu/Other.kvb", {{0, u"Alpha", u""}});
  PlainNode root(nullptr, u"root", TesselNode::kKindRoot);
  auto* folder = new TesselSystemFolderNode(&root, folder_ + "/menu");
  ASSERT_TRUE(folder->EnsurePopulated());
  TesselNode* bankNode = folder->FindChildByKind(TesselNode::kKindKvFile);
  ASSERT_NE(bankNode, nullptr);
  CTesselUiBridge* file = CreateUiBridgeForNode(&frame_->map, bankNode, nullptr);
  ASSERT_NE(file, nullptr);
  ScriptedMessages box;
  EXPECT_TRUE(Update(ID_BANK_MERGE, file).enabled);
  ASSERT_TRUE(file->OnCmdMsg(ID_BANK_MERGE, CN_COMMAND, nullptr));
  EXPECT_EQ(hub.HistoryCount(), 1) << "merged, one undo step";
  EXPECT_EQ(hub.GetName(), Wide(demoPath_));
  hub.SetModified(false);
  ASSERT_TRUE(file->OnCmdMsg(ID_BANK_LOAD, CN_COMMAND, nullptr));
  EXPECT_EQ(hub.GetName(), Wide(other));
  EXPECT_EQ(Bank().presets->CountUsed(), 1);
  EXPECT_TRUE(box.texts.empty());
  delete frame_->map.Take(bankNode);
}

TEST_F(InstrumentLoadTest, FilesDroppedFromOtherPrograms) {
  TesselNexus& hub = Open();
  // A long path (well past 260 characters) in folders with braces in their names.
  std::string relative;
  for (int i = 0; i < 14; ++i) relative += "a-rather-long-folder-name-{" + std::to_string(i) + "}/";
  const std::string deep = folder_ + "/" + relative;
  fs::create_directories(deep);
  const std::string other = WriteBank(relative + "Other.kvb", {{0, u"Alpha", u""}});
  ASSERT_GT(other.size(), 400u);
  std::ofstream(folder_ + "/notes.txt") << "text";
  for (const std::vector<std::u16string>& refused :
       {std::vector<std::u16string>{Wide(other), Wide(demoPath_)}, {Wide(folder_ + "/notes.txt")}}) {
    HGLOBAL block = MakeDropFilesBlock(refused);
    EXPECT_EQ(Bridge().QueryFileDrop(block), DROPEFFECT_NONE);
    GlobalFree(block);
  }
  ScriptedMessages box;
  EXPECT_EQ(DropFiles(&Bridge(), {Wide(other)}), 1);
  EXPECT_EQ(hub.GetName(), Wide(other)) << "the whole path, not a cut one";
  EXPECT_EQ(DropFiles(&Bridge(), {Wide(deep + "Missing.kvb")}), 0);
  ASSERT_EQ(box.texts.size(), 1u);
  // The path shows whole in the message, braces and all.
  EXPECT_NE(box.texts[0].find(Wide(deep + "Missing.kvb")), std::u16string::npos);
}

TEST_F(InstrumentLoadTest, NewEmptiesTheInstrument) {
  TesselNexus& hub = Open();
  Edit();
  ScriptedMessages box;
  box.answers = {kButtonNo};
  Run(CTesselInstrumentUiBridge::kNew);
  EXPECT_EQ(hub.GetName(), std::u16string(TesselNexus::kUntitled));
  EXPECT_EQ(Presets()->GetChildCount(), 0);
  EXPECT_EQ(hub.HistoryCount(), 0);
  EXPECT_FALSE(hub.IsModified());
  EXPECT_TRUE(recentFiles.empty());
  EXPECT_EQ(hints.codes.front(), 9);
}

}  // namespace
}  // namespace calder::testing

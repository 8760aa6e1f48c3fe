#pragma once
// The instrument's bridges as a frame holds them, without a screen: a frame window (the window
// layer's headless back end) that keeps the node-to-bridge map in step with the document's tree,
// answers the selection query with a selection the test sets, and records what the bridges send
// it; a view that records the document's hints; application services whose dialogs answer from a
// script; the recent-file list recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "browser/TesselAppServices.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "browser/TesselMemoryBridges.h"
#include "browser/tests/BridgeTestSupport.h"
#include "browser/tests/InstrumentFixture.h"
#include "controls/RegisteredMessages.h"
#include "platform/window/AfxApp.h"
#include "platform/window/AfxDoc.h"
#include "platform/window/AfxFrame.h"
#include "platform/window/User.h"

namespace calder::testing {

// A bank file of the file system and the objects inside it, as the file-system nodes show them
// (a bank file by its path; an object by its tag, kind, number and the node of its bank).
struct FileNode : TesselNode {
  FileNode(TesselNode* parent, std::u16string path) : TesselNode(parent, 0), path_(std::move(path)) {
    name_ = path_.substr(path_.find_last_of(u'/') + 1);
    AttachToParent();
  }
  int GetKind() const override { return kKindKvFile; }
  std::u16string& GetPath(std::u16string& out) const override { return out = path_; }
  std::u16string path_;
};
struct ObjectNode : TesselNode, TesselBankObjectInterface {
  ObjectNode(TesselNode* parent, int32_t tag, int number, std::u16string name, TesselNode* source,
             int kind = kKindBankPreset)
      : TesselNode(parent, tag), number_(number), source_(source), kind_(kind) {
    name_ = std::move(name);
    AttachToParent();
  }
  int GetKind() const override { return kind_; }
  TesselNode* GetSourceNode() const override { return source_; }
  const std::u16string& GetCategory() const override { return category_; }
  uint16_t GetObjectNumber() const override { return static_cast<uint16_t>(number_); }
  int32_t GetObjectSize() const override { return 0; }
  int number_;
  TesselNode* source_;
  int kind_;
  std::u16string category_;
};
// Application services whose dialogs answer from queues (an empty queue answers Cancel).
struct ScriptedServices : TesselAppServices {
  ScriptedServices() { SetTesselAppServices(this); }
  ~ScriptedServices() override { SetTesselAppServices(nullptr); }

  bool ChooseFile(CWnd*, const TesselFileDialogRequest& request, std::u16string& path) override {
    requests.push_back(request);
    if (files.empty()) return false;
    path = files.front();
    files.pop_front();
    return !path.empty();
  }
  bool ChoosePasteTargets(CWnd*, CTesselDataManager*, int32_t, std::set<int>& targets) override {
    proposedTargets.push_back(targets);
    if (pasteTargets.empty()) return false;
    targets = pasteTargets.front();
    pasteTargets.pop_front();
    return true;
  }
  bool EditCategory(CWnd*, const std::set<std::u16string>& offered, std::u16string& text) override {
    offeredCategories = offered;
    proposedCategory = text;
    if (categories.empty()) return false;
    text = categories.front();
    categories.pop_front();
    return true;
  }
  bool ChooseMultisetupSlot(CWnd*, TesselNode*, int& slot, std::u16string& name) override {
    proposedSlot = slot;
    proposedName = name;
    if (!storeAnswer) return false;
    slot = storeSlot;
    name = storeName;
    return true;
  }
  bool RunPreferences(CTesselInstrumentUiBridge*, CWnd*, int& outputBuses) override {
    ++preferencesRuns;
    outputBuses = preferencesBuses < 0 ? outputBuses : preferencesBuses;
    return true;
  }
  int ObjectNumberDisplay() override { return numberDisplay; }

  std::deque<std::u16string> files;
  std::vector<TesselFileDialogRequest> requests;
  std::deque<std::set<int>> pasteTargets;
  std::vector<std::set<int>> proposedTargets;
  std::deque<std::u16string> categories;
  std::set<std::u16string> offeredCategories;
  std::u16string proposedCategory;
  bool storeAnswer = false;
  int storeSlot = 0;
  std::u16string storeName;
  int proposedSlot = -1;
  std::u16string proposedName;
  int preferencesRuns = 0;
  int preferencesBuses = -1;
  int numberDisplay = 0;
};

// The view: the hint codes the document sent, in order.
class HintLog : public CView {
 public:
  HintLog() { m_bAutoDelete = false; }
  void OnUpdate(CView*, LPARAM hint, CObject*) override { codes.push_back(static_cast<int>(hint & 0xFFFF)); }
  int Count(int code) const { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }
  std::vector<int> codes;
};

class TestBridgeFrame : public CFrameWnd, public TesselBridgeFrame, public TesselNodeUiClient {
 public:
  explicit TestBridgeFrame(CTesselDoc* document) : document_(document) {
    map.frame = this;
    map.document = document;
  }
  ~TestBridgeFrame() override { map.DeleteAll(); }

  // Bridges for the whole tree as it stands (through the factory, as the main frame makes them);
  // the root's clients then keep them in step.
  void Attach() {
    document_->rootNode.UiClients().push_back(this);
    AddBridges(&document_->rootNode);
  }
  void Detach() {
    auto& clients = document_->rootNode.UiClients();
    clients.erase(std::remove(clients.begin(), clients.end(), static_cast<TesselNodeUiClient*>(this)), clients.end());
  }

  // TesselBridgeFrame
  CTesselUiBridgeMap* GetBridgeMap() override { return &map; }
  CTesselUiBridge* FindUiBridge(const TesselNode* node) override { return map.Find(node); }
  CTesselUiBridge* GetInstrumentUiBridge() override { return map.Find(document_->rootNode.GetInstrumentNode()); }
  void SelectNode(TesselNode* node, bool) override { selectedNodes.push_back(node); }
  void SelectBridge(CTesselUiBridge* bridge, bool, bool) override { selectedBridges.push_back(bridge); }
  CTesselUiBridge* GetCurrentBridge() override { return GetInstrumentUiBridge(); }
  CTesselDoc* GetTesselDocument() override { return document_; }
  CWnd* GetFrameWnd() override { return this; }
  CView* GetEditorView() override { return nullptr; }
  void SetTeardown(bool on) override {
    teardown = on;
    if (on) ++teardowns;
  }
  bool IsTearingDown() const override { return teardown; }
  void DelayUpdateFrameTitle() override { ++titleUpdates; }

  // TesselNodeUiClient
  void NodeAdded(TesselNode* node) override { AddBridges(node); }
  void NodeRemoved(TesselNode* node) override { delete map.Take(node); }
  void NodeUpdated(TesselNode*, const CommandUpdateHint*) override {}
  void TreeDeleting(TesselNode*) override { map.DeleteAll(); }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == RWM_GET_SELECTED_BRIDGES) {
      *reinterpret_cast<std::vector<CTesselUiBridge*>*>(wParam) = selection;
      return 1;
    }
    if (message == RWM_INSTRUMENT_RELOADED) ++reloads;
    if (message == WM_COMMAND) commands.push_back(static_cast<UINT>(wParam));
    return CFrameWnd::WindowProc(message, wParam, lParam);
  }

  CTesselInstrumentUiBridge& Instrument() { return *static_cast<CTesselInstrumentUiBridge*>(GetInstrumentUiBridge()); }
  template <class Bridge = CTesselUiBridge>
  Bridge* BridgeOf(TesselNode* node) {
    return dynamic_cast<Bridge*>(map.Find(node));
  }

  CTesselUiBridgeMap map;
  std::vector<CTesselUiBridge*> selection;
  std::vector<TesselNode*> selectedNodes;
  std::vector<CTesselUiBridge*> selectedBridges;
  std::vector<UINT> commands;
  int reloads = 0;
  bool teardown = false;
  int teardowns = 0;
  int titleUpdates = 0;

 private:
  void AddBridges(TesselNode* node) {
    if (!map.Find(node)) {
      CTesselUiBridge* parent = node->GetParent() ? map.Find(node->GetParent()) : nullptr;
      if (!CreateUiBridgeForNode(&map, node, parent)) {
        auto* bridge = new CTesselUiBridge(node, parent, &map);
        map.Set(node, bridge);
        bridge->Initialize();
      }
    }
    for (int i = 0; i < node->GetChildCount(); ++i) AddBridges(node->GetChild(i));
  }

  CTesselDoc* document_;
};

// The record a drag of these bridges hands its drop targets, while the object lives.
class DragRecord {
 public:
  explicit DragRecord(std::vector<CTesselUiBridge*> bridges) {
    source_.bridges = std::move(bridges);
    source_.OpenSession();
    source_.RenderBridgePointer(&record_);
  }
  ~DragRecord() {
    source_.CloseSession();
    GlobalFree(record_);
  }
  DragRecord(const DragRecord&) = delete;
  DragRecord& operator=(const DragRecord&) = delete;
  HGLOBAL get() const { return record_; }

 private:
  CTesselUiBridgeDataSource source_;
  HANDLE record_ = nullptr;
};

class BridgeFixture : public InstrumentFixture {
 protected:
  void SetUp() override {
    InstrumentFixture::SetUp();
    CDocument::SetRecentFileList([this](const std::u16string& path) { recentFiles.push_back(path); });
  }
  void TearDown() override {
    if (frame_) {
      frame_->Detach();
      document_->RemoveView(&hints);
      app_.m_pMainWnd = nullptr;
      // A frame deletes itself with its window.
      frame_.release()->DestroyWindow();
    }
    CDocument::SetRecentFileList(nullptr);
    InstrumentFixture::TearDown();
  }

  // The document (with the demo bank unless `load` is false) in a frame with its bridges.
  TesselNexus& OpenFrame(bool load = true) {
    TesselNexus& hub = OpenDocument(load);
    frame_ = std::make_unique<TestBridgeFrame>(document_.get());
    EXPECT_TRUE(frame_->Create(nullptr, u"Instrument", WS_OVERLAPPEDWINDOW, RECT{0, 0, 640, 480}));
    app_.m_pMainWnd = frame_.get();
    document_->AddView(&hints);
    frame_->Attach();
    return hub;
  }

  CTesselInstrumentUiBridge& Bridge() { return frame_->Instrument(); }
  TesselNode* Presets() { return Instrument().FindMemoryFolder(kTagPreset); }
  TesselNode* Multisetups() { return Instrument().FindMemoryFolder(kTagMultiSetup); }
  // Runs a command through the bridge chain from `bridge` (the instrument's by default).
  bool Run(UINT id, CTesselUiBridge* bridge = nullptr) {
    return (bridge ? bridge : &Bridge())->OnCmdMsg(id, CN_COMMAND, nullptr);
  }
  struct UpdateState : CCmdUI {
    void Enable(BOOL on) override { enabled = on; }
    void SetText(LPCWSTR value) override { text = value; }
    void SetRadio(BOOL on) override { radio = on; }
    bool enabled = false;
    bool radio = false;
    std::u16string text;
  };
  UpdateState Update(UINT id, CTesselUiBridge* bridge = nullptr) {
    UpdateState state;
    state.m_nID = id;
    (bridge ? bridge : &Bridge())->OnCmdMsg(id, CN_UPDATE_COMMAND_UI, &state);
    return state;
  }
  // Selects the bridges of these nodes.
  void Select(std::initializer_list<TesselNode*> nodes) {
    frame_->selection.clear();
    for (TesselNode* node : nodes) frame_->selection.push_back(frame_->map.Find(node));
  }
  // The bytes of the bank in memory as the hub would save it (the bank's name left alone).
  std::string BankBytes(const std::string& name) {
    const std::string path = folder_ + "/" + name;
    CTesselTocEntryList all;
    EXPECT_EQ(TsSaveBankFile(*Hub().GetBank(), path, kTesselFormatNative), 0);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  CWinApp app_{u"Calder Nova"};
  std::unique_ptr<TestBridgeFrame> frame_;
  HintLog hints;
  std::vector<std::u16string> recentFiles;
};

}  // namespace calder::testing

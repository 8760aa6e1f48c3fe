// The memory folder and object bridges: every edit one undo step that leaves the bank as it was
// when undone and as it was edited when redone; renumbering, Bank:Prog, paste with room made.
#include <gtest/gtest.h>

#include "browser/TesselInstrumentStrings.h"
#include "browser/TesselObjectClipboard.h"
#include "browser/tests/BridgeFixture.h"
#include "model/TesselClipboard.h"
#include "model/TesselMultiSetup.h"

namespace calder::testing {
namespace {

// Adds a clipboard and lookups by slot number to the bridge fixture. The lookups take an index and
// search again on each call, because renumbering, paste, undo and redo can leave an earlier node
// or bridge pointer stale.
class MemoryBridgesTest : public BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    // A clipboard that already exists is kept, so this creates one only when the global is null.
    if (!gTesselClipboard) gTesselClipboard = new CTesselClipboard;
  }
  void TearDown() override {
    // The clipboard goes before the base fixture is torn down, the reverse of the order in SetUp.
    delete gTesselClipboard;
    BridgeFixture::TearDown();
  }
  // Searches the tree, while UsedPresets and NameAt read the bank, so a test that checks both
  // shows that the two agree. The result is null when the tree has no node for that slot.
  TesselNode* Preset(int index) { return Instrument().FindMemoryObject(kTagPreset, index); }
  CMemoryObjectUiBridge* BridgeOfPreset(int index) { return frame_->BridgeOf<CMemoryObjectUiBridge>(Preset(index)); }
  CMemoryFolderUiBridge* PresetsBridge() { return frame_->BridgeOf<CMemoryFolderUiBridge>(Presets()); }
  // Walks the slots upward and skips the empty ones, so the result is ascending and compares
  // directly with a sorted list.
  std::vector<int> UsedPresets() {
    std::vector<int> used;
    for (int i = 0; i < Bank().presets->Count(); ++i)
      if (Bank().presets->At(i)) used.push_back(i);
    return used;
  }
  std::u16string NameAt(int index) {
    // The list can be shorter than the slot asked for, so an index past its end counts as an empty
    // slot and gives an empty name. Negative indexes are not caught here.
    const CTesselPreset* preset = index < Bank().presets->Count() ? Bank().presets->At(index) : nullptr;
    return preset ? preset->GetName() : u"";
  }
  // Reads the name of the command that the next undo would take back; with nothing to undo the
  // name stays empty.
  std::u16string UndoName() {
    std::u16string name;
    if (Command* command = Hub().UndoCommand()) command->GetName(name);
    return name;
  }
  // The edit runs, then its undo and redo: the bank before and after must come back byte for byte.
  void ExpectOneUndoStep(const char* what, const std::function<void()>& edit, const std::u16string& name) {
    SCOPED_TRACE(what);
    const std::string before = BankBytes("before.kvb");
    const int history = Hub().HistoryCount();
    edit();
    // A failed ASSERT leaves this helper but not the calling test, so later steps there still run,
    // on whatever state the edit left.
    ASSERT_EQ(Hub().HistoryCount(), history + 1) << "one undo step";
    EXPECT_EQ(UndoName(), name);
    const std::string after = BankBytes("after.kvb");
    // Without this check an edit that recorded a step but changed nothing would pass, since all
    // four snapshots would be equal.
    EXPECT_NE(after, before);
    ASSERT_TRUE(Hub().Undo());
    EXPECT_EQ(BankBytes("undone.kvb"), before);
    // Ending on the redo leaves the edit in force, so a test can chain calls and build each edit
    // on the one before.
    ASSERT_TRUE(Hub().Redo());
    EXPECT_EQ(BankBytes("redone.kvb"), after);
  }
};

TEST_F(MemoryBridgesTest, RenumberAsksForTheNextFreeId) {
  TesselNexus& hub = OpenFrame();
  ASSERT_EQ(UsedPresets(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  struct Row {
    const char* what;
    const char16_t* typed;
    std::vector<int> answers;
    int expectedIndex;  // where preset "Pluck" (2) ends, -1 unchanged
    // Text that the message box must contain; null means that no box may appear.
    const char16_t* message;
  };
  // The rows share one bank and run in order. Pluck stays at 2 for two rows, goes to 6 because 0
  // to 5 are taken, then to 100. Slot 2 is free by then, so 40000, being out of range, falls back
  // to the first free slot and the message offers P002.
  const Row rows[] = {
      {"own id", u"2", {}, -1, nullptr},
      {"taken, enter another", u"5", {static_cast<int>(kStringEnterNewId)}, -1, u"The next highest available ID number is P006."},
      {"taken, use the next", u"5", {static_cast<int>(kStringUseNextId)}, 6, u"P006"},
      {"free", u"100", {}, 100, nullptr},
      {"out of range", u"40000", {static_cast<int>(kStringUseNextId)}, 2, u"P002"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int index = -1;
    // Earlier rows may have moved Pluck, so it is found by name before the edit rather than
    // assumed to be at 2.
    for (int i : UsedPresets())
      if (NameAt(i) == u"Pluck") index = i;
    ASSERT_GE(index, 0);
    ScriptedMessages box;
    box.answers = row.answers;
    BridgeOfPreset(index)->ApplyColumnEdit(1, row.typed);
    EXPECT_EQ(box.texts.size(), row.message ? 1u : 0u);
    if (row.message && !box.texts.empty()) {
      EXPECT_NE(box.texts[0].find(row.message), std::u16string::npos);
    }
    // For an unchanged row the preset must still be where it was found before the edit.
    EXPECT_EQ(NameAt(row.expectedIndex < 0 ? index : row.expectedIndex), u"Pluck");
    EXPECT_NE(Preset(row.expectedIndex < 0 ? index : row.expectedIndex), nullptr) << "the tree follows";
  }
  EXPECT_EQ(UndoName(), u"Renumber Objects");
  (void)hub;
}

TEST_F(MemoryBridgesTest, BankAndProgramColumn) {
  OpenFrame();
  const struct {
    const char16_t* text;
    int index;  // -1: refused with message 137
  } rows[] = {{u"1:5", 133}, {u"256:0", -1}, {u"1:128", -1}, {u"15", -1}, {u"000:009", 9}};
  // Follows the preset through the accepted rows. A number is bank times 128 plus program, so 1:5
  // gives 128 + 5 = 133. The three refused rows then run against slot 133: bank 256 and program
  // 128 are each one too high, and 15 has no separator. The last row moves it to 9.
  int at = 2;
  for (const auto& row : rows) {
    ScriptedMessages box;
    BridgeOfPreset(at)->ApplyColumnEdit(2, row.text);
    if (row.index < 0) {
      ASSERT_EQ(box.texts.size(), 1u);
      EXPECT_NE(box.texts[0].find(u"where bbb is the bank number (0 to 255)"), std::u16string::npos);
      EXPECT_EQ(NameAt(at), u"Pluck");
    } else {
      EXPECT_TRUE(box.texts.empty());
      EXPECT_EQ(NameAt(row.index), u"Pluck");
      at = row.index;
    }
  }
  // The display setting 2 names a preset by bank and program.
  ScriptedServices services;
  services.numberDisplay = 2;
  // Back to 133, so that both the bank and the program in the display name are other than zero.
  ASSERT_TRUE(BridgeOfPreset(9)->Renumber(133));
  std::u16string name;
  BridgeOfPreset(133)->GetDisplayName(name);
  EXPECT_EQ(name, u"001:005 Pluck");
  services.numberDisplay = 1;
  BridgeOfPreset(133)->GetDisplayName(name);
  EXPECT_EQ(name, u"P133 Pluck");
}

TEST_F(MemoryBridgesTest, IdsWidenPastNineHundredNinetyNine) {
  TesselNexus& hub = OpenFrame();
  std::u16string id;
  BridgeOfPreset(5)->FormatObjectNumber(id, 5);
  EXPECT_EQ(id, u"P005");
  // 999 still fits three digits, so the width must not change yet; the step to 1000 below is the
  // first that widens it.
  ASSERT_TRUE(BridgeOfPreset(5)->Renumber(999));
  BridgeOfPreset(0)->FormatObjectNumber(id, 0);
  EXPECT_EQ(id, u"P000");
  ASSERT_TRUE(BridgeOfPreset(999)->Renumber(1000));
  // Preset 0 has not moved, yet its ID gains a digit, because the padding follows the highest
  // number in use and not the object's own.
  BridgeOfPreset(0)->FormatObjectNumber(id, 0);
  EXPECT_EQ(id, u"P0000");
  ASSERT_TRUE(BridgeOfPreset(1000)->Renumber(10000));
  // The number comes from the argument and the width from the list: 7 is formatted with five
  // digits although no preset is in slot 7.
  BridgeOfPreset(0)->FormatObjectNumber(id, 7);
  EXPECT_EQ(id, u"P00007");
  auto* setup = frame_->BridgeOf<CMemoryObjectUiBridge>(Instrument().FindMemoryObject(kTagMultiSetup, 0));
  ASSERT_NE(setup, nullptr);
  // Multisetups take their width from their own list, so a preset at 10000 does not widen their
  // IDs.
  setup->FormatObjectNumber(id, 0);
  EXPECT_EQ(id, u"M000");
  (void)hub;
}

TEST_F(MemoryBridgesTest, PasteMakesRoomAsOneUndoStep) {
  TesselNexus& hub = OpenFrame();
  ScriptedServices services;
  // Presets 0..5 are used; 6 and 7 free. Copy presets 0 and 1, paste onto 3 and 4.
  Select({Preset(0), Preset(1)});
  EXPECT_TRUE(Update(CMemoryFolderUiBridge::kCopy, BridgeOfPreset(0)).enabled);
  Run(CMemoryFolderUiBridge::kCopy, BridgeOfPreset(0));
  EXPECT_EQ(TesselClipboardList(kTagPreset)->CountUsed(), 2);
  EXPECT_TRUE(Update(CMemoryFolderUiBridge::kPaste, BridgeOfPreset(0)).enabled);
  Select({Preset(3), Preset(4)});
  // One scripted answer for the paste dialog. The first paste uses it up, so the second paste at
  // the end of the test finds none and counts as cancelled.
  services.pasteTargets = {{3, 4}};
  // The names are taken before the paste, since the checks afterwards compare the moved presets
  // with their old slots.
  const std::vector<std::u16string> names = {NameAt(0), NameAt(1), NameAt(2), NameAt(3), NameAt(4), NameAt(5)};
  ExpectOneUndoStep("paste", [&] { Run(CMemoryFolderUiBridge::kPaste, BridgeOfPreset(3)); }, u"Paste");
  ASSERT_EQ(services.proposedTargets.size(), 1u);
  // The dialog is offered the slots of the selected presets as its targets.
  EXPECT_EQ(services.proposedTargets[0], (std::set<int>{3, 4}));
  // 5 went to 7, 4 to 6, 3 to 5 (their order kept), and the copies of 0 and 1 are at 3 and 4.
  EXPECT_EQ(UsedPresets(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(NameAt(3), names[0]);
  EXPECT_EQ(NameAt(4), names[1]);
  EXPECT_EQ(NameAt(5), names[3]);
  EXPECT_EQ(NameAt(6), names[4]);
  EXPECT_EQ(NameAt(7), names[5]);
  EXPECT_EQ(Presets()->GetChildCount(), 8);
  // Cancel in the paste dialog changes nothing.
  const int history = hub.HistoryCount();
  Select({Preset(3)});
  Run(CMemoryFolderUiBridge::kPaste, BridgeOfPreset(3));
  EXPECT_EQ(hub.HistoryCount(), history);
}

TEST_F(MemoryBridgesTest, ARedoSelectsWhatThePasteOrTheNewObjectSelected) {
  OpenFrame();
  ScriptedServices services;
  // Clears the recorded selection between undo and redo, so what it returns was selected by the
  // redo alone. The edit is in force again when it returns.
  const auto selectedByRedo = [&] {
    Run(CTesselInstrumentUiBridge::kUndo);
    frame_->selectedNodes.clear();
    frame_->selectedBridges.clear();
    Run(CTesselInstrumentUiBridge::kRedo);
    return frame_->selectedNodes;
  };
  // Pluck (2) pasted onto itself: the presets from 2 on move up to make room, and the copy is
  // selected at 2, after the paste and after its redo alike.
  Select({Preset(2)});
  Run(CMemoryFolderUiBridge::kCopy, BridgeOfPreset(2));
  services.pasteTargets = {{2}};
  Run(CMemoryFolderUiBridge::kPaste, BridgeOfPreset(2));
  EXPECT_EQ(frame_->selectedNodes, std::vector<TesselNode*>{Preset(2)});
  std::vector<TesselNode*> selected = selectedByRedo();
  // Preset(2) is looked up again after the redo, so the comparison is with the node now in the
  // tree and not with the one the first paste selected.
  EXPECT_EQ(selected, std::vector<TesselNode*>{Preset(2)}) << "the node made again by the redo";
  EXPECT_EQ(NameAt(2), u"Pluck");
  // The original, moved up one place from 2 by the room made for its copy.
  EXPECT_EQ(NameAt(3), u"Pluck");
  EXPECT_EQ(UsedPresets(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));

  // A new preset: the first free slot, 7.
  Run(CMemoryFolderUiBridge::kNewObject, PresetsBridge());
  selected = selectedByRedo();
  EXPECT_EQ(selected, std::vector<TesselNode*>{Preset(7)});

  // Two presets pasted select neither, nor does their redo; an undo selects nothing.
  Select({Preset(0), Preset(1)});
  Run(CMemoryFolderUiBridge::kCopy, BridgeOfPreset(0));
  services.pasteTargets = {{20, 21}};
  // The new preset's redo left a selection recorded; without this the check for an empty selection
  // would fail on that leftover.
  frame_->selectedNodes.clear();
  Run(CMemoryFolderUiBridge::kPaste, BridgeOfPreset(0));
  EXPECT_TRUE(frame_->selectedNodes.empty());
  EXPECT_TRUE(selectedByRedo().empty());
  EXPECT_NE(Preset(21), nullptr);
  Run(CTesselInstrumentUiBridge::kUndo);
  EXPECT_TRUE(frame_->selectedNodes.empty());
  EXPECT_TRUE(frame_->selectedBridges.empty());
}

TEST_F(MemoryBridgesTest, EveryEditIsOneUndoStep) {
  TesselNexus& hub = OpenFrame();
  ScriptedServices services;
  ScriptedMessages box;
  // The trailing blanks are there to be dropped: the name read back is Harp alone.
  ExpectOneUndoStep("rename", [&] { EXPECT_TRUE(BridgeOfPreset(2)->Rename(u"Harp   ")); }, u"Rename");
  EXPECT_EQ(Preset(2)->GetName(), u"Harp");
  // Moving the preset to 40 also empties slot 2, which the new object further down is expected to
  // fill.
  ExpectOneUndoStep("renumber", [&] { EXPECT_TRUE(BridgeOfPreset(2)->Renumber(40)); }, u"Renumber Objects");
  ExpectOneUndoStep("category", [&] { BridgeOfPreset(1)->ApplyColumnEdit(3, u"Leads"); }, u"Edit Category");
  ExpectOneUndoStep("new", [&] { Run(CMemoryFolderUiBridge::kNewObject, PresetsBridge()); }, u"New Object");
  EXPECT_EQ(frame_->selectedBridges.size(), 1u) << "the new preset was selected";
  EXPECT_EQ(NameAt(2), u"New Preset") << "in the first free slot";
  Select({Preset(0), Preset(3)});
  ExpectOneUndoStep("duplicate", [&] { Run(CMemoryFolderUiBridge::kDuplicate, BridgeOfPreset(0)); },
                    u"Duplicate Objects");
  // Slots 0 to 5 and 40 are in use here, so the two copies take 6 and 7 in the order of their
  // originals.
  EXPECT_EQ(NameAt(6), u"Copy of Sine Pad");
  EXPECT_EQ(NameAt(7), u"Copy of Pluck Echo");
  Select({Preset(0), Preset(3)});
  ExpectOneUndoStep("delete", [&] { Run(CMemoryFolderUiBridge::kDelete, BridgeOfPreset(0)); }, u"Delete");
  EXPECT_EQ(Preset(0), nullptr);
  Select({Preset(1), Preset(4)});
  services.categories = {u"Plucked"};
  ExpectOneUndoStep("categories", [&] { Run(CMemoryFolderUiBridge::kCategory, BridgeOfPreset(1)); },
                    u"Edit Category");
  // Leads is the category given to preset 1 earlier in this test, so the offer depends on that
  // step.
  EXPECT_EQ(services.offeredCategories, std::set<std::u16string>{u"Leads"});
  EXPECT_TRUE(services.proposedCategory.empty()) << "the two had different categories";
  Select({Preset(1), Preset(4)});
  // A cut is recorded under the name of its deletion. The clipboard is not part of the undo step:
  // it still holds both presets after the undo and redo.
  ExpectOneUndoStep("cut", [&] { Run(CMemoryFolderUiBridge::kCut, BridgeOfPreset(1)); }, u"Delete");
  EXPECT_EQ(TesselClipboardList(kTagPreset)->CountUsed(), 2);
  // Multisetups: store the current one, load one.
  services.storeAnswer = true;
  services.storeSlot = 3;
  services.storeName = u"Evening";
  ExpectOneUndoStep("store", [&] { Run(CTesselInstrumentUiBridge::kStoreMultisetup); }, u"Store Multisetup");
  // Slot 0 already holds a multisetup, so 1 is proposed; the scripted answer overrides both the
  // slot and the name.
  EXPECT_EQ(services.proposedSlot, 1);
  EXPECT_EQ(services.proposedName, u"New Multisetup");
  EXPECT_EQ(Bank().multisetups->At(3)->GetName(), u"Evening");
  EXPECT_NE(Instrument().FindMemoryObject(kTagMultiSetup, 3), nullptr);
  (void)hub;
}

TEST_F(MemoryBridgesTest, CommandsOnTheFolderItselfAndCutOfWhatWasCopied) {
  TesselNexus& hub = OpenFrame();
  Select({Presets()});
  // With the folder itself selected there is no object to act on, so these are disabled, while New
  // Object needs no selection.
  for (UINT id : {CMemoryFolderUiBridge::kCut, CMemoryFolderUiBridge::kCopy, CMemoryFolderUiBridge::kDuplicate,
                  CMemoryFolderUiBridge::kCategory})
    EXPECT_FALSE(Update(id, PresetsBridge()).enabled) << id;
  EXPECT_TRUE(Update(CMemoryFolderUiBridge::kNewObject, PresetsBridge()).enabled);
  EXPECT_FALSE(Update(CMemoryFolderUiBridge::kPaste, PresetsBridge()).enabled) << "the clipboard is empty";
  // A selection reaching into another folder: the cut deletes only the presets it copied.
  Select({Preset(2), Instrument().FindMemoryObject(kTagMultiSetup, 0)});
  ASSERT_TRUE(PresetsBridge()->Cut());
  EXPECT_EQ(Preset(2), nullptr);
  EXPECT_NE(Instrument().FindMemoryObject(kTagMultiSetup, 0), nullptr) << "not copied, so not deleted";
  EXPECT_EQ(TesselClipboardList(kTagPreset)->CountUsed(), 1);
  (void)hub;
}

TEST_F(MemoryBridgesTest, InstrumentDropsStoreIntoTheirOwnInstrument) {
  TesselNexus& hub = OpenFrame();
  auto* folder = frame_->BridgeOf<CMemoryMultisetupsUiBridge>(Multisetups());
  DragRecord own({&Bridge()});
  EXPECT_EQ(folder->QueryStoreDrop(own.get()), DROPEFFECT_COPY);
  // Returns 1 when the multisetup was stored and 0 when the drop was refused. It lands in slot 1,
  // the first free one.
  EXPECT_EQ(folder->DropStoreNewMultisetup(own.get(), DROPEFFECT_COPY, 32869), 1);
  EXPECT_EQ(Bank().multisetups->At(1)->GetName(), u"New Multisetup");
  auto* setup = frame_->BridgeOf<CMemoryMultisetupUiBridge>(Instrument().FindMemoryObject(kTagMultiSetup, 1));
  // Renamed first so that the replacement shows: the drop on this multisetup must bring the
  // default name back.
  ASSERT_TRUE(hub.Submit(new K8SetObjectNameCommand(&hub, kTagMultiSetup, 1, u"Renamed", u"New Multisetup"), true));
  EXPECT_EQ(setup->DropStoreMultisetup(own.get(), DROPEFFECT_COPY, 32869), 1);
  EXPECT_EQ(Bank().multisetups->At(1)->GetName(), u"New Multisetup") << "replaced";
  // An instrument of another document is not stored here.
  CTesselDoc other;
  other.CreateNexus();
  CTesselUiBridgeMap otherMap;
  CTesselInstrumentUiBridge otherBridge(other.rootNode.GetInstrumentNode(), nullptr, &otherMap);
  DragRecord foreign({&otherBridge});
  EXPECT_EQ(folder->QueryStoreDrop(foreign.get()), DROPEFFECT_NONE);
  const int history = hub.HistoryCount();
  // The drop is tried although the query already refused it, which shows that the drop refuses a
  // foreign instrument by itself and records no undo step.
  EXPECT_EQ(folder->DropStoreNewMultisetup(foreign.get(), DROPEFFECT_COPY, 32869), 0);
  EXPECT_EQ(hub.HistoryCount(), history);
}

}  // namespace
}  // namespace calder::testing

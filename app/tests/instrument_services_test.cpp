// The application's dialogs behind the instrument's bridges: Paste, Category and Store open the
// real dialogs, and what the user confirms there becomes one undoable command.
#include <gtest/gtest.h>

#include <memory>

#include "app/TesselAppServicesImpl.h"
#include "app/tests/DialogTestSupport.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "browser/TesselMemoryBridges.h"
#include "browser/TesselObjectClipboard.h"
#include "hub/K8Command.h"
#include "hub/K8LoadMergeCommand.h"
#include "hub/TesselDoc.h"
#include "hub/tests/HubFixture.h"
#include "model/TesselClipboard.h"
#include "model/TesselMultiSetup.h"

namespace calder::testing {
namespace {

// Presses a button of the next modal dialog once it shows (from the dialog's own loop).
void PressInNextDialog(int id) {
  static int pressed = 0;
  pressed = id;
  SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    PostMessageW(GetActiveWindow(), WM_COMMAND, static_cast<WPARAM>(pressed), 0);
  });
}

class InstrumentServicesTest : public HubFixture {
 protected:
  void SetUp() override {
    HubFixture::SetUp();
    SetDefaultResourceModule(CalderResources_kit());
    CDibCache::SetResourceModule(CalderResources_kit());
    DialogsModule();
    if (!gTesselClipboard) gTesselClipboard = new CTesselClipboard;
    SetTesselAppServices(&services_);
    document_ = std::make_unique<CTesselDoc>();
    TesselNexus& hub = *document_->CreateNexus();
    TesselEngineStartParams params;
    params.bufferSize = 441;
    ASSERT_EQ(hub.StartEngine(params), 0);
    ASSERT_TRUE(hub.Submit(new K8LoadFileObjectsCommand(&hub, false, false, Wide(demoPath_)), true));
    map_.document = document_.get();
    TesselInstrumentNode* instrument = document_->rootNode.GetInstrumentNode();
    instrumentBridge_ = new CTesselInstrumentUiBridge(instrument, nullptr, &map_);
    map_.Set(instrument, instrumentBridge_);
    presets_ = new CMemoryPresetsUiBridge(instrument->FindMemoryFolder(kTagPreset), instrumentBridge_, &map_);
    map_.Set(instrument->FindMemoryFolder(kTagPreset), presets_);
  }
  void TearDown() override {
    map_.DeleteAll();
    document_.reset();
    SetTesselAppServices(nullptr);
    delete gTesselClipboard;
    dialogtest::Pump();
    HubFixture::TearDown();
  }
  TesselNexus& Hub() { return *document_->GetNexus(); }

  CTesselAppServices services_{nullptr};
  std::unique_ptr<CTesselDoc> document_;
  CTesselUiBridgeMap map_;
  CTesselInstrumentUiBridge* instrumentBridge_ = nullptr;
  CMemoryPresetsUiBridge* presets_ = nullptr;
  dialogtest::Messages messages_;
};

TEST_F(InstrumentServicesTest, PasteStoreThroughTheRealDialogs) {
  TesselNexus& hub = Hub();
  // Two presets on the clipboard, pasted through the Paste dialog's proposal (after the bank's end).
  TesselCopyObjectsToClipboard({0, 1}, hub.GetBank(), kTagPreset, -1, 0xFFFF);
  const int before = hub.GetBank()->presets->CountUsed();
  PressInNextDialog(IDOK);
  ASSERT_TRUE(presets_->Paste());
  EXPECT_EQ(hub.GetBank()->presets->CountUsed(), before + 2);
  std::u16string name;
  hub.UndoCommand()->GetName(name);
  EXPECT_EQ(name, u"Paste");
  // Cancel in the dialog: nothing.
  PressInNextDialog(IDCANCEL);
  EXPECT_FALSE(presets_->Paste());
  EXPECT_EQ(hub.GetBank()->presets->CountUsed(), before + 2);

  // Store: the dialog proposes the first free slot and "New Multisetup"; OK stores it there.
  PressInNextDialog(IDOK);
  ASSERT_TRUE(instrumentBridge_->OnCmdMsg(CTesselInstrumentUiBridge::kStoreMultisetup, CN_COMMAND, nullptr));
  ASSERT_NE(hub.GetBank()->multisetups->At(1), nullptr);
  EXPECT_EQ(hub.GetBank()->multisetups->At(1)->GetName(), u"New Multisetup");
}

TEST_F(InstrumentServicesTest, CategoryThroughTheRealDialog) {
  std::u16string text = u"Strings";
  PressInNextDialog(IDOK);
  ASSERT_TRUE(services_.EditCategory(nullptr, {u"Keys", u"Strings"}, text));
  EXPECT_EQ(text, u"Strings");
  PressInNextDialog(IDCANCEL);
  EXPECT_FALSE(services_.EditCategory(nullptr, {u"Keys"}, text));
}

}  // namespace
}  // namespace calder::testing

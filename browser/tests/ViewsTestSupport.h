#pragma once
// What the view tests share: a document holding the demo bank in a real hub (with the desktop and
// library branches of the node tree) shown in the views' frame (ViewsFrame.h).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/BrowserViews.h"
#include "browser/LeftPaneViews.h"
#include "browser/TesselBridgeFactory.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselBrowserBranches.h"
#include "browser/TesselLibraryNodes.h"
#include "browser/TesselSystemNodes.h"
#include "browser/TesselTabView.h"
#include "browser/TesselUiBridge.h"
#include "browser/tests/BrowserFixture.h"
#include "browser/tests/ViewsFrame.h"
#include "controls/RegisteredMessages.h"
#include "hub/K8Command.h"
#include "hub/K8LoadMergeCommand.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNexus.h"
#include "platform/window/AfxBars.h"
#include "platform/window/AfxFrame.h"

namespace calder::testing {

// Keys for a menu about to open: the item with the mnemonic.
inline void ChooseByMnemonic(char16_t mnemonic) {
  const int vk = mnemonic >= u'a' && mnemonic <= u'z' ? mnemonic - u'a' + 'A' : mnemonic;
  InjectKeyInput(vk, true, mnemonic);
  InjectKeyInput(vk, false);
}

// A window that takes drops and notes the dragged bridges.
struct Catcher : COleDropTarget {
  DROPEFFECT OnDragEnter(CWnd*, COleDataObject*, DWORD, POINT) override { return DROPEFFECT_COPY; }
  DROPEFFECT OnDragOver(CWnd*, COleDataObject*, DWORD, POINT) override { return DROPEFFECT_COPY; }
  BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT, POINT) override {
    if (auto* source = dynamic_cast<CTesselUiBridgeDataSource*>(data->Source())) dropped = source->bridges;
    return TRUE;
  }
  std::vector<CTesselUiBridge*> dropped;
};

// Dispatches what waits in the queue (injected input included).
inline void Pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// A press at `from` (screen), a move past the drag distance, and the release at `to`.
inline void DragWithPointer(POINT from, POINT to) {
  InjectMouseInput(WM_MOUSEMOVE, from);
  InjectMouseInput(WM_LBUTTONDOWN, from);
  InjectMouseInput(WM_MOUSEMOVE, POINT{from.x + 12, from.y + 2});
  InjectMouseInput(WM_MOUSEMOVE, to);
  InjectMouseInput(WM_LBUTTONUP, to);
  Pump();
}

// The demo bank loaded into a document's hub, the desktop and library branches made by the root.
class ViewsTest : public BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    RegisterBrowserViews();
    WriteDemoBank("Demo.kvb");
    InstallBrowserBranches();
    doc_ = std::make_unique<CTesselDoc>();
    hub_ = doc_->CreateNexus();
    TesselEngineStartParams params;
    params.bufferSize = 441;
    ASSERT_EQ(hub_->StartEngine(params), 0);
    ASSERT_TRUE(hub_->Submit(new K8LoadFileObjectsCommand(hub_, false, false, Wide(Path("Demo.kvb"))), true));
    doc_->SetPathName(Wide(Path("Demo.kvb")), false);
  }
  void TearDown() override {
    frame_.reset();
    doc_.reset();
    TesselRootNode::SetBranchMaker(nullptr);
    BrowserFixture::TearDown();
  }
  ViewsFrame& MakeFrame(const CRuntimeClass* right = RUNTIME_CLASS(CNullView), SIZE size = SIZE{960, 600},
                        decltype(ViewsFrame::makeBridge) makeBridge = nullptr) {
    frame_ = std::make_unique<ViewsFrame>(doc_.get(), std::move(makeBridge));
    EXPECT_TRUE(frame_->Make(right, size));
    return *frame_;
  }
  TesselInstrumentNode* Instrument() const { return doc_->rootNode.GetInstrumentNode(); }
  TesselNode* Presets() const { return Instrument()->FindMemoryFolder(kTagPreset); }
  CTesselUiBridge* BridgeOf(const TesselNode* node) const { return frame_->map.Find(node); }
  // Runs the documents' idle pass (the views' pending work).
  void Idle() { doc_->OnIdle(); }

  std::unique_ptr<CTesselDoc> doc_;
  TesselNexus* hub_ = nullptr;
  std::unique_ptr<ViewsFrame> frame_;
};

}  // namespace calder::testing

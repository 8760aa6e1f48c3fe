// User-interface thread.
#include "hub/TesselDoc.h"

#include <filesystem>

#include "controls/BusyCursor.h"
#include "controls/RegisteredMessages.h"
#include "engine/TesselEngine.h"
#include "engine/TesselEngineBlock.h"
#include "hub/TesselEngineSettings.h"
#include "hub/TesselHubStrings.h"
#include "hub/TesselNexus.h"
#include "platform/PlatformText.h"
#include "platform/window/User.h"

// Ties the life of an instrument's hub to its document and passes changes in the node tree and the
// audio driver on to the views. CreateNexus has to run first; until then there is no driver to
// poll and a reset does nothing. On idle a pending driver reset is dealt with before the views are
// told to update, so they see the engine as it is afterwards. Questions about unsaved changes go
// to callbacks installed from outside.
CTesselDoc::CTesselDoc(std::u16string settingsKey) : settingsKey_(std::move(settingsKey)) {}

CTesselDoc::~CTesselDoc() {
  CTesselHint closing(&rootNode, 0);
  UpdateAllViews(nullptr, kHintClosing, &closing);
  // The views have dropped their items by now, and the hub must still exist here because the
  // engine settings are saved through the document that holds it.
  SaveEngineSettings(*this);
  delete hub_;
  hub_ = nullptr;
}

TesselNexus* CTesselDoc::CreateNexus(CommandUpdateSubscriber* instrumentNode) {
  if (!hub_) hub_ = new TesselNexus();
  rootNode.nexus = hub_;
  // The tree is filled before the instrument node is looked up, since that node is part of it. A
  // second call keeps the same hub and only sets the subscriber again.
  rootNode.EnsurePopulated();
  TesselInstrumentNode* node = rootNode.GetInstrumentNode();
  hub_->SetInstrumentSubscriber(instrumentNode ? instrumentNode : node);
  return hub_;
}

bool CTesselDoc::PromptSaveModified(CFrameWnd* frame) {
  return frame && saveModifiedOnClose ? saveModifiedOnClose(frame) : false;
}

void RefreshNodeAndViews(TesselNode* node, CTesselDoc* document) {
  if (!node) return;
  BusyCursorScope busy(500);
  node->UpdateSelf();
  node->Refresh();
  for (int i = 0; i < node->GetChildCount(); ++i) node->GetChild(i)->ClearFlags(TesselNode::kPopulated);
  if (document) {
    CTesselHint hint(node, 0);
    document->UpdateAllViews(nullptr, kHintNodeRefreshed, &hint);
  }
}

namespace {
TesselNode* ComputerNode(CTesselDoc& document) {
  TesselNode* desktop = document.GetDesktopNode();
  return desktop ? desktop->FindChildByKind(TesselNode::kKindComputer) : nullptr;
}
}  // namespace

void CTesselDoc::RefreshDriveNode(int drive) {
  TesselNode* computer = ComputerNode(*this);
  if (TesselNode* node = computer ? computer->GetChild(drive) : nullptr) RefreshNodeAndViews(node, this);
}

void CTesselDoc::RefreshDrives() {
  if (TesselNode* computer = ComputerNode(*this)) RefreshNodeAndViews(computer, this);
}

void CTesselDoc::SetPathName(const std::u16string& path, bool addToRecentFiles) {
  if (path.empty()) {
    CDocument::SetPathName(TesselHubString(kStringUntitled), false);
    return;
  }
  std::error_code error;
  // With an error code the test does not throw: a path that cannot be examined counts as missing,
  // so it still names the document but stays out of the recent files.
  const bool exists = std::filesystem::exists(calder::platform::WideToUtf8(path), error);
  CDocument::SetPathName(path, addToRecentFiles && exists);
}

bool CTesselDoc::SaveModified() { return querySaveModified ? querySaveModified() : true; }

void CTesselDoc::OnIdle() {
  PollDriver();
  SendToAllViews(RWM_IDLE_UPDATE);
}

bool CTesselDoc::PollDriver() {
  TesselNexusDriver* driver = hub_ ? hub_->GetDriver() : nullptr;
  if (!driver || !driver->TakeResetRequest()) return false;
  OnDriverReset();
  return true;
}

void CTesselDoc::OnDriverReset() {
  TesselNexusDriver* driver = hub_ ? hub_->GetDriver() : nullptr;
  CTesselEngine* engine = hub_ ? hub_->GetEngine() : nullptr;
  if (!driver || !engine) return;
  driver->Stop();
  driver->Reopen();
  // The comparison comes after Reopen, because the driver may return with another rate or buffer
  // size. A different preferred buffer size matters only while the hub follows the optimal block
  // size; otherwise the engine keeps its own.
  const bool rateChanged = driver->SampleRate() != engine->GetSampleRate();
  const bool blockChanged =
      hub_->UsesOptimalBlockSize() &&
      ComputeEngineBlockSize(driver->PreferredBufferSize(), driver->SampleRate()) != engine->GetBlockSize();
  if (rateChanged || blockChanged) {
    driver->Stop();
    ApplyEngineSettings(*this, driver->SampleRate(), engine->GetBlockSize());
  } else {
    hub_->ResetAsioBuffers();
  }
}

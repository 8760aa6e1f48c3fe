#pragma once
// The document of one instrument: it owns the instrument's hub, tells its views about changes with
// update hints, answers an audio driver's reset request, and writes the engine settings when it
// closes. It owns the root of its node tree (the explorer), whose instrument node is the hub's
// subscriber of the bank commands' hints.
//
// User-interface thread, except the driver callbacks, which only post a message.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/TesselEngineStart.h"
#include "hub/TesselNode.h"
#include "hub/TesselSettings.h"
#include "platform/window/AfxDoc.h"

class CFrameWnd;
class CommandUpdateSubscriber;
struct CommandUpdateHint;
class TesselNexus;

// Hint codes of UpdateAllViews.
enum TesselHintCode : LPARAM {
  kHintNodeRefreshed = 1,         // a node's subtree was refreshed or rebuilt
  kHintNodeAdded = 2,
  kHintNodeRemoved = 3,
  kHintNodeRenamed = 4,
  kHintNodeUpdated = 5,           // changed by a command: the hint's update is the command's record
  kHintClosing = 6,               // the document closes: views drop their items and their bridge
  kHintInstrumentReplacing = 9,   // views drop the items of the instrument subtree
  kHintEngineRestarting = 10,
  kHintEngineRestarted = 11,
  kHintSettingsChanged = 12,
  kHintLibraryRebuilding = 13,
  kHintChildrenAdded = 14,        // children added or renumbered: sort again, keep the selection seen
  kHintListAnew = 15,             // list the children anew (a filter changed which are hidden)
  kHintCurrentPresetChanged = 16, // the preset played on the current MIDI channel changed
  kHintInstrumentRestored = 32,   // restored from a host's saved state: editors read their values again
};

class CTesselHint : public CObject {
 public:
  CTesselHint(TesselNode* node, int32_t value, const CommandUpdateHint* update = nullptr)
      : node(node), value(value), update(update) {}
  TesselNode* node;  // not owned
  int32_t value;
  // With code 5 (a node updated by a command): the command's update (not owned; valid during the
  // call).
  const CommandUpdateHint* update;
};

class CTesselDoc : public CDocument {
 public:
  // The settings key below HKEY_CURRENT_USER (the stand-alone program's or the plug-in's).
  explicit CTesselDoc(std::u16string settingsKey = kTesselSettingsKey);
  ~CTesselDoc() override;

  // Makes the hub, gives it to the root node and populates the tree; the instrument node (or the
  // subscriber given, in its place) receives the hints of the bank commands.
  TesselNexus* CreateNexus(CommandUpdateSubscriber* instrumentNode = nullptr);
  TesselNexus* GetNexus() const { return hub_; }
  const std::u16string& GetSettingsKey() const { return settingsKey_; }
  // The settings of this instrument: what it read and wrote, so that it writes back only what it
  // changed itself (another instance's newer values stay).
  TesselSettings& Settings() { return settings_; }

  // An empty path names the document "Untitled"; only an existing file joins the recent files.
  void SetPathName(const std::u16string& path, bool addToRecentFiles = true) override;
  // Asks the instrument's UI bridge (installed by the application); true without one.
  bool SaveModified() override;
  std::function<bool()> querySaveModified;
  // Before the plug-in saves its state: the instrument bridge's question for the frame (false
  // without a frame or without a bridge).
  bool PromptSaveModified(CFrameWnd* frame);
  std::function<bool(CFrameWnd*)> saveModifiedOnClose;
  // Sends RWM_IDLE_UPDATE to every view.
  void OnIdle() override;

  // The audio driver asks for a reset (driver message 3): the driver is opened again; a changed
  // rate or optimal block size restarts the engine with the engine settings, otherwise only the
  // driver's buffers restart.
  void OnDriverReset();
  // Answers a reset the hub's driver asked for since the last call (called on idle, and by
  // programs that run no message loop); true when there was one.
  bool PollDriver();

  // The root of the document's node tree, and the children the views look up by kind (null when
  // the tree has none).
  TesselRootNode rootNode;
  TesselNode* GetDesktopNode() { return rootNode.FindChildByKind(TesselNode::kKindDesktop); }
  TesselNode* GetLibraryNode() { return rootNode.FindChildByKind(TesselNode::kKindLibrary); }
  // Drives have no letters here: drive n is the computer node's n-th drive (0 the first, in the
  // mount table's order); it is refreshed, with its views.
  void RefreshDriveNode(int drive);
  // File systems came or went (the mount watcher's notice): the computer lists its drives anew,
  // with its views. Nothing before the desktop branch exists.
  void RefreshDrives();

 private:
  std::u16string settingsKey_;
  TesselSettings settings_{settingsKey_};
  TesselNexus* hub_ = nullptr;
};

// Behind a busy cursor (after 500 ms): the node updates itself and its children anew, every child is
// marked for a refresh, and the document's views hear code 1 for the node.
void RefreshNodeAndViews(TesselNode* node, CTesselDoc* document);

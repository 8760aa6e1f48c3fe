#pragma once
// The instrument node's UI bridge: every whole-bank operation of the user interface. New, Open
// and Merge of bank files; loads and merges of banks and objects dropped from the file system,
// the library and CD-ROMs; Save, Save As, the exports and the text listing; Undo and Redo;
// audition; the MIDI modes; the status bar's channel; Preferences; storing and loading
// multisetups. Because commands climb the bridge chain, every bridge below the instrument offers
// these commands too.
//
// Every change of the bank is a command built here and submitted to the instrument's hub with
// recording on (a merge is undoable, a load is not); the bridge never touches the bank itself.
// A request the bridge refuses (a missing file, a folder, a file that is no bank, a merge of the
// bank with itself) changes nothing: the history, the modified flag and the tree stay as they
// were.
//
// User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "browser/EditorViewStates.h"
#include "browser/TesselUiBridge.h"
#include "controls/MciAudioPlayer.h"

class TesselNexus;
class TesselProgressClient;

class CTesselInstrumentUiBridge : public CTesselUiBridge {
 public:
  // Commands.
  static constexpr UINT kUndo = 57643;
  static constexpr UINT kRedo = 57644;
  static constexpr UINT kNew = 32809;
  static constexpr UINT kOpen = 32810;
  static constexpr UINT kMerge = 32814;
  static constexpr UINT kMergeSelected = 32830;
  static constexpr UINT kSave = 32811;
  static constexpr UINT kSaveAs = 32812;
  static constexpr UINT kExport = 32816;
  static constexpr UINT kSaveTextListing = 32928;
  static constexpr UINT kExportMultisetup = 32973;
  static constexpr UINT kStoreMultisetup = 32872;
  static constexpr UINT kPreferences = 32803;
  static constexpr UINT kAudition = 32942;
  static constexpr UINT kAuditionOnChannel = 32943;
  static constexpr UINT kAuditionMemory = 32944;
  static constexpr UINT kPlayFromStart = 32883;
  static constexpr UINT kPlayFromStartCd = 33305;
  static constexpr UINT kStopAudition = 32882;
  static constexpr UINT kMultiMode = 32948;
  static constexpr UINT kPolyMode = 32949;
  static constexpr UINT kOmniMode = 32950;
  static constexpr UINT kChannelPane = 53248;
  static constexpr UINT kImport = 32788;
  static constexpr UINT kAcquire = 32779;
  static constexpr UINT kImportSelected = 32974;
  static constexpr UINT kAcquireSelected = 32975;

  // Resources.
  static constexpr int kIcon = 156;
  static constexpr int kContextMenu = 168;
  static constexpr int kFrameMenu = 263;
  static constexpr int kApplicationTitle = 57344;

  // Bank format codes of the save paths.
  static constexpr int kFormatNative = 2;
  static constexpr int kFormatLegacy = 4;
  static constexpr int kFormatFloppy = 7;

  CTesselInstrumentUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  ~CTesselInstrumentUiBridge() override;

  // Registers the drop handlers.
  void Initialize() override;

  // The hub of the instrument above the bridge's node (null when there is none).
  TesselNexus* GetHub() const;

  // ---- new, open, merge ----
  void New();
  // Asks for a bank file and opens (merge false) or merges it.
  void OpenWithDialog(bool merge);
  // The whole load or merge of a bank file: the checks, the save question (a load), the load
  // behind a busy cursor, the tree rebuilt. True when the bank was loaded or merged.
  bool LoadBankFile(const std::u16string& path, bool merge);
  // The same for a bank-file node of the file system or a bank on a CD-ROM.
  bool LoadBankNode(TesselNode* node, bool merge);
  // The checks and the command for one file, without question, busy cursor or tree rebuild.
  bool LoadOrMergeFile(const std::u16string& path, bool merge);
  bool LoadCdBank(TesselNode* cdBankNode, bool merge);
  // Brings the document, the tree and the frame in line after a load or merge that ran.
  void FinishLoad(bool loaded, bool merge, bool addToRecentFiles);
  void MergeSelectedObjects();
  // Merges objects of bank files and of the library, grouped by their bank: one undoable command
  // a bank. Objects that stand in no bank are skipped, and the user is told which. The result of
  // the last group merged (false when none was).
  bool MergeDroppedObjects(const std::vector<CTesselUiBridge*>& objects);
  bool MergeFromBankFile(const std::u16string& path, const std::vector<CTesselUiBridge*>& group);
  bool MergeCdObjects(const std::vector<CTesselUiBridge*>& objects);

  // ---- unsaved changes ----
  // True when the caller may go on: nothing to save, the user chose No, or the bank was saved as
  // a native bank (an export to an older format does not count as saving it).
  bool QuerySaveModified();
  // The question when the instrument closes: Yes saves (always through the dialog), No lets the
  // changes go. True when the instrument may close; false when the user chose Yes and the save
  // was cancelled or failed (the failure was shown): the instrument stays, still modified.
  bool SaveModifiedOnClose();

  // ---- saving, exporting, listing ----
  bool Save(bool forceDialog);
  bool SaveBankAs(const std::u16string& currentName, int formatCode);
  bool SaveBankToPath(const std::u16string& path, int formatCode);
  void ExportMultisetupPresets();
  // The bank of one preset of the bank in memory (the memory preset bridge's Export).
  bool ExportPreset(TesselNode* presetNode);
  // The same without a question into `folder` (a preset dragged out to another program): a bank
  // file at a free name there (its samples in the pool folder beside it), its path as *written.
  // False when nothing was written.
  bool ExportPresetToFolder(TesselNode* presetNode, const std::u16string& folder, std::u16string* written);
  // Writes the preset (with the samples it uses) as a native bank at `path` (extended to the bank
  // inside the folder a new bank is made as).
  bool WritePresetBank(TesselNode* presetNode, std::u16string& path);
  void SaveTextListing();
  // The preset numbers the current multisetup's channels play, each once, ascending.
  std::vector<int> ChannelPresetNumbers() const;

  // ---- undo, audition, modes, multisetups ----
  bool StopAudition();
  bool IsPlaying() const;
  void SelectPresetOnCurrentChannel(int presetNumber);
  bool LoadMultisetup(int index);
  // index -1: the first free slot; a null name: "New Multisetup".
  bool StoreMultisetup(int index, const char16_t* name);
  void RunPreferences();
  MciAudioPlayer& GetAuditionPlayer() { return player_; }

  // ---- drops ----
  DROPEFFECT QueryBankDrop(HGLOBAL data);
  int DropBank(HGLOBAL data, DROPEFFECT effect, int command);
  DROPEFFECT QueryMultisetupDrop(HGLOBAL data);
  int DropMultisetup(HGLOBAL data, DROPEFFECT effect, int command);
  DROPEFFECT QueryFileDrop(HGLOBAL data);
  int DropFiles(HGLOBAL data, DROPEFFECT effect, int command);
  DROPEFFECT QueryObjectDrop(HGLOBAL data);
  int DropBankObjects(HGLOBAL data, DROPEFFECT effect, int command);
  int DropCdObjects(HGLOBAL data, DROPEFFECT effect, int command);

  // The state the multisetup mixer page keeps here while it is detached.
  MultisetupViewState multisetupViewState;

 private:
  // The load or merge command for a checked file, with what goes before it.
  bool RunLoadCommand(const std::u16string& path, bool merge);
  // The checks, the save question (a load), the command behind a busy cursor (a negative delay:
  // none of its own), FinishLoad. A refused request returns false before anything changed.
  bool LoadFileChecked(const std::u16string& path, bool merge, int busyDelay);
  // The checks alone: a missing file, a folder, a file that is no bank, a merge of the bank
  // itself; the message shown. True when the file may be loaded.
  bool CheckBankFile(const std::u16string& path, bool merge);
  void MapCommands();
  void SetTeardown(bool on);
  void ShowProgressText(const std::u16string& text);
  void SendToFrame(UINT message, WPARAM wParam, LPARAM lParam);
  void SendToFrameDescendants(UINT message, WPARAM wParam, LPARAM lParam);
  void RepaintFrame();
  CWnd* FrameWindow() const;
  void SetDocumentPath(const std::u16string& path, bool addToRecentFiles);
  void RefreshDesktop();
  std::u16string BankDirectory() const;
  void RememberBankDirectory(const std::u16string& chosenPath);
  std::vector<CTesselUiBridge*> DraggedBridges(HGLOBAL data) const;
  // Undo and Redo with their progress text.
  void UndoOrRedo(bool redo);
  void MapCommands7125();
  // Holds the progress window open across several steps (Undo and Redo of a nested command).
  void SetProgressHold(bool on);
  // Audition of a sample (or preview of a preset) of a bank on a CD-ROM.
  void AuditionCdObject(TesselNode* node, bool sample);
  void AuditionSelected(UINT command);
  void SetMidiMode(int mode);

  MciAudioPlayer player_;
};

// Load (32926) and Merge (32927) of a bank file's or a disc bank's context menu: the bank goes
// into the instrument of the bridge's frame (LoadBankNode: the checks, the save question, the
// load). Mapped on the bank's bridge; enabled while the frame has an instrument.
void MapBankLoadCommands(CTesselUiBridge& bankBridge);
bool LoadBankIntoInstrument(CTesselUiBridge& bankBridge, bool merge);

// The settings values the instrument's bridges read and write (in the document's settings).
inline constexpr char16_t kSettingBankDirectory[] = u"Bank Directory";
inline constexpr char16_t kSettingOutputBuses[] = u"Output Buses";

#pragma once
// The bridges of the instrument's memory: the presets and multisetups folders and one bridge per
// preset and multisetup. They give the objects their list columns and number formats, in-place
// editing of the ID, Bank:Prog and Category columns, and the editing commands New, Cut, Copy,
// Paste, Delete, Duplicate, Category, Rename, Load, Export and Select on Current Channel. Every
// change is one undoable command of the hub (several objects at a time one nested command); the
// memory nodes then follow the bank through the instrument node.
//
// The object bridges leave Cut, Copy, Paste, Delete, Duplicate and Category to their folder (the
// commands climb the bridge chain), which acts on the selection.
//
// User-interface thread only.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "browser/EditorViewStates.h"
#include "browser/TesselUiBridge.h"

class CTesselInstrumentUiBridge;
class CTesselList;
class TesselNexus;

// Sets the node's name to the text without its trailing blanks.
void SetNodeNameTrimmed(const char16_t* text, TesselNode* node);

// The object that a command made and selected when it first ran (the object of a paste of one
// object, or a new object), for its redo to select again; null for any other command and when
// the object is not in the instrument's memory.
TesselNode* ObjectMadeBy(const Command* command, const TesselInstrumentNode& instrument);

// ---- folders ----
class CMemoryFolderUiBridge : public CTesselUiBridge {
 public:
  static constexpr UINT kNewObject = 32795;
  static constexpr UINT kCut = 57635;
  static constexpr UINT kCopy = 57634;
  static constexpr UINT kPaste = 57637;
  static constexpr UINT kDelete = 32789;
  static constexpr UINT kDuplicate = 32906;
  static constexpr UINT kCategory = 32913;
  static constexpr int kIcon = 142;

  CMemoryFolderUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);

  int InsertListColumns(CListCtrl* list) override;
  PFNLVCOMPARE GetColumnCompareFunc(int column) override;

  TesselNexus* GetHub() const;
  // The bank's list the folder mirrors (null without a bank).
  CTesselList* GetObjectList() const;
  // The instrument's bridge in this frame (null when it has none).
  CTesselInstrumentUiBridge* GetInstrumentBridge() const;

  // The commands, on the current selection.
  bool NewObject();
  bool Delete();
  // The numbers whose copies the clipboard holds afterwards.
  std::set<int> Copy();
  bool Cut();
  bool Paste();
  bool Duplicate();
  bool EditCategory();

  // The renumberings that make room for pasting at the targets, in front of the paste commands.
  bool MakeRoom(std::vector<Command*>& commands, const CTesselList& list, const std::set<int>& targets);

  // Drops of objects dragged in from bank files and CD banks: merged through the instrument.
  DROPEFFECT QueryObjectDrop(HGLOBAL data);
  int DropBankObjects(HGLOBAL data, DROPEFFECT effect, int command);
  int DropCdObjects(HGLOBAL data, DROPEFFECT effect, int command);

 protected:
  // The selected bridges, and whether the selection is anything but the folder itself.
  std::vector<CTesselUiBridge*> SelectedBridges() const;
  bool SelectionIsObjects(const std::vector<CTesselUiBridge*>& selection) const;
  // The object indexes of the selected memory objects (each once, ascending).
  std::set<int> SelectedIndexes(const std::vector<CTesselUiBridge*>& selection) const;
  void SendExpandNode(TesselNode* node);

 private:
  void MapFolderCommands();
  bool CanCopy() const;
};

class CMemoryPresetsUiBridge : public CMemoryFolderUiBridge {
 public:
  static constexpr int kFrameMenu = 369;
  static constexpr int kName = 333;
  CMemoryPresetsUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  void Initialize() override;
};

class CMemoryMultisetupsUiBridge : public CMemoryFolderUiBridge {
 public:
  static constexpr int kContextMenu = 258;
  static constexpr int kName = 330;
  CMemoryMultisetupsUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  void Initialize() override;

  // The instrument dragged onto the folder stores its current multisetup in the first free slot.
  DROPEFFECT QueryStoreDrop(HGLOBAL data);
  int DropStoreNewMultisetup(HGLOBAL data, DROPEFFECT effect, int command);
};

// ---- objects ----
class CMemoryObjectUiBridge : public CTesselUiBridge {
 public:
  CMemoryObjectUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);

  // The ID as the folder shows it: the prefix and the number zero-padded to the folder's width.
  virtual void FormatObjectNumber(std::u16string& out, int number) = 0;

  bool Rename(const char16_t* text) override;
  // Moves the object to `number`, or (after asking) to the next free number; false when nothing
  // moved.
  bool Renumber(int number);

  void GetStatusText(std::u16string& out) override { GetDisplayName(out); }
  bool CanEditColumn(int column) override;
  void InitColumnEdit(int column, CWnd* edit) override;
  bool ApplyColumnEdit(int column, const char16_t* text) override;
  const char16_t* GetColumnAllowedChars(int column) override;
  int GetColumnMaxLength(int column) override;

  TesselNexus* GetHub() const { return hub_; }
  int GetIndex() const { return node_ ? static_cast<uint16_t>(node_->ObjectIndex()) : -1; }

 protected:
  // The digits of the folder's IDs (from its highest object number).
  int NumberWidth() const;
  // The column text a column starts its edit with.
  virtual std::u16string ColumnText(int column);

  TesselNexus* hub_;
};

class CMemoryPresetUiBridge : public CMemoryObjectUiBridge {
 public:
  static constexpr int kContextMenu = 361;
  static constexpr int kFrameMenu = 260;
  static constexpr int kIcon = 153;
  static constexpr UINT kExport = 32908;
  static constexpr UINT kSelectOnChannel = 32790;

  CMemoryPresetUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);

  void FormatObjectNumber(std::u16string& out, int number) override;
  void GetDisplayName(std::u16string& out) override;
  void FillListRow(CListCtrl* list, int row) override;
  // Dragged out to another program, the preset becomes a bank of its own (with its samples).
  void AddDragFormats(CTesselUiBridgeDataSource& source) override;
  bool ExportToFolder(const std::u16string& folder, std::u16string* path) override;

  PresetViewState presetViewState;

 protected:
  std::u16string ColumnText(int column) override;
};

class CMemoryMultisetupUiBridge : public CMemoryObjectUiBridge {
 public:
  static constexpr int kContextMenu = 191;
  static constexpr int kIcon = 152;
  static constexpr UINT kLoad = 32920;

  CMemoryMultisetupUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  void Initialize() override;

  void FormatObjectNumber(std::u16string& out, int number) override;
  void GetDisplayName(std::u16string& out) override;
  void FillListRow(CListCtrl* list, int row) override;

  // The instrument dragged onto a multisetup replaces it with its current multisetup.
  DROPEFFECT QueryStoreDrop(HGLOBAL data);
  int DropStoreMultisetup(HGLOBAL data, DROPEFFECT effect, int command);
};

// The drop menu of an instrument dragged onto multisetups ("&Store").
inline constexpr int kInstrumentDropMenu = 359;

// The characters the Category column accepts: printable ASCII but the vertical bar.
extern const char16_t kCategoryCharacters[];

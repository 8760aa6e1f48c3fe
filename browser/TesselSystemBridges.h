#pragma once
// The bridges of the desktop branch: folder lists that sort like a file manager's, status texts,
// the file operations the user starts from the browser (Explore, Properties, New Folder, Delete to
// the Trash, renaming in place), and the folder's drops: bank files dragged from other folders are
// copied or moved with their sample pools, presets dragged out of bank files and objects and banks
// of ULV discs are written as bank files, and files from a file manager are copied or moved.
//
// A drop answers what it did: no effect when it wrote nothing (so the source of a move is never
// deleted after a failed copy).
//
// User-interface thread.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "browser/TesselUiBridge.h"

class CTesselStream;
class CTesselTocEntry;
class TesselProgressClient;
class TesselSystemNode;

// Commands of the file-system bridges.
constexpr UINT ID_SHELL_EXPLORE = 32785;
constexpr UINT ID_SHELL_RENAME = 32786;
constexpr UINT ID_SHELL_DELETE = 32789;
constexpr UINT ID_SHELL_PROPERTIES = 32794;
constexpr UINT ID_BANK_LOAD = 32926;
constexpr UINT ID_BANK_MERGE = 32927;
constexpr UINT ID_OBJECT_MERGE = 32830;
constexpr UINT ID_AUDITION = 32942;
constexpr UINT ID_AUDITION_ON_CHANNEL = 32943;
constexpr UINT ID_AUDITION_SAMPLE = 33305;

// Menus of the file-system, bank-file and CD-ROM bridges.
constexpr int IDR_SYSTEM_FOLDER = 110;
constexpr int IDR_BANK_FILE = 173;
constexpr int IDR_CD_BANK = 108;
constexpr int IDR_EXTERNAL_SAMPLE = 363;
constexpr int IDR_EXTERNAL_PRESET = 364;
constexpr int IDR_EXTERNAL_OBJECT = 365;
constexpr int IDR_FRAME_PRESET = 366;
constexpr int IDR_FRAME_SAMPLE = 367;
constexpr int IDR_FRAME_MULTISETUP = 368;

// Messages of the file operations (RTF texts of the browser's resources).
constexpr uint32_t kMessageNoTrash = 690;
constexpr uint32_t kMessageDeleteFailed = 691;
constexpr uint32_t kMessageTransferFailed = 692;
constexpr uint32_t kMessageRenameFailed = 693;
constexpr uint32_t kMessageNewFolderFailed = 694;

// The base of the bridges of objects outside the instrument (inside bank files, on discs, in the
// library): their menus (whose "&Merge" and audition commands the instrument bridge answers) and
// icon, and no list of their own; a sample's command 33305 auditions it.
enum class ExternalObjectKind { kSample, kPreset, kMultisetup };
class CExternalObjectUiBridge : public CTesselUiBridge {
 public:
  CExternalObjectUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map, ExternalObjectKind kind);
};

// The base of the desktop, computer, drive, folder and bank-file bridges.
class CTesselSystemUiBridge : public CTesselUiBridge {
 public:
  CTesselSystemUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);

  // Renames the item itself (and, for a native bank file, its sample pool files), then the node.
  bool Rename(const char16_t* text) override;
  int InsertListColumns(CListCtrl* list) override;
  PFNLVCOMPARE GetColumnCompareFunc(int column) override;
  // Its own row in its parent's list: ("In Folder" under the library,) size, type, modified.
  void FillListRow(CListCtrl* list, int row) override;

  void Explore();
  void Properties();
  // Makes "New Folder" (or the first free "New Folder (n)") in this folder and starts renaming it.
  // The new folder's node, or null.
  TesselNode* NewFolder();
  // Deletes the selected items to the Trash (a native bank with its own pool files); items without
  // a Trash only after the user said so. The number of items deleted.
  int DeleteSelection();
  // The same for a given list of bridges (the selection).
  int DeleteBridges(const std::vector<CTesselUiBridge*>& bridges);

  TesselSystemNode* GetSystemNode() const;

 protected:
  void MapSystemCommands();
};

class CTesselDesktopUiBridge : public CTesselSystemUiBridge {
 public:
  CTesselDesktopUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};

class CTesselMyComputerUiBridge : public CTesselSystemUiBridge {
 public:
  CTesselMyComputerUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  int InsertListColumns(CListCtrl* list) override;
  PFNLVCOMPARE GetColumnCompareFunc(int column) override;
};

class CTesselSystemDriveUiBridge : public CTesselSystemUiBridge {
 public:
  CTesselSystemDriveUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  int InsertListColumns(CListCtrl* list) override;
  PFNLVCOMPARE GetColumnCompareFunc(int column) override;
  // Total and free space in the computer's list (a disc image: as a file).
  void FillListRow(CListCtrl* list, int row) override;
  void GetStatusText(std::u16string& out) override;
  // A drive holding a ULV disc: 640 MB, 0 free (the disc is not asked).
  bool DiskSpace(int64_t* total, int64_t* freeForUser) const;
};

class CTesselSystemFolderUiBridge : public CTesselSystemUiBridge {
 public:
  CTesselSystemFolderUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  void GetStatusText(std::u16string& out) override;
  void Initialize() override;

  // Drop handlers (data: the drag record, or the file list of another program).
  DROPEFFECT QueryCopy(HGLOBAL data);
  int DropBankFiles(HGLOBAL data, DROPEFFECT effect, int command);
  int DropShellFiles(HGLOBAL data, DROPEFFECT effect, int command);
  int DropBankObjects(HGLOBAL data, DROPEFFECT effect, int command);
  int DropCdObjects(HGLOBAL data, DROPEFFECT effect, int command);
  int DropCdBank(HGLOBAL data, DROPEFFECT effect, int command);

  // What the drops do, for their nodes and paths (the views' drops and tests come through the
  // handlers above): the effect that took place, 0 when nothing was written.
  DROPEFFECT TransferBankFiles(const std::vector<TesselNode*>& banks, bool move);
  DROPEFFECT TransferShellFiles(const std::vector<std::u16string>& files, bool move);
  // Objects of bank files or of disc banks, each written as a bank file of its own.
  DROPEFFECT WriteBankObjects(const std::vector<TesselNode*>& objects);
  DROPEFFECT CopyCdBanks(const std::vector<TesselNode*>& banks);
};

class CTesselSystemBankFileUiBridge : public CTesselSystemUiBridge {
 public:
  CTesselSystemBankFileUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  ~CTesselSystemBankFileUiBridge() override;
  int InsertListColumns(CListCtrl* list) override;
  PFNLVCOMPARE GetColumnCompareFunc(int column) override;
  void GetStatusText(std::u16string& out) override;
  // A copy of the bank file and its sample pool in the folder.
  bool ExportToFolder(const std::u16string& folder, std::u16string* path) override;
};

// The presets, samples or multisetups inside a bank file (and, as a base, inside a disc bank).
class CTesselSystemBankFolderUiBridge : public CTesselUiBridge {
 public:
  CTesselSystemBankFolderUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map, int nameId);
  int InsertListColumns(CListCtrl* list) override;
  PFNLVCOMPARE GetColumnCompareFunc(int column) override;
  void GetStatusText(std::u16string& out) override;

 protected:
  bool HoldsPresets() const;
};

class CTesselSystemBankSamplesUiBridge : public CTesselSystemBankFolderUiBridge {
 public:
  CTesselSystemBankSamplesUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};
class CTesselSystemBankPresetsUiBridge : public CTesselSystemBankFolderUiBridge {
 public:
  CTesselSystemBankPresetsUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};
class CTesselSystemBankMultisetupsUiBridge : public CTesselSystemBankFolderUiBridge {
 public:
  CTesselSystemBankMultisetupsUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};

// One object inside a bank file.
class CTesselSystemBankObjectUiBridge : public CExternalObjectUiBridge {
 public:
  CTesselSystemBankObjectUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map,
                                  ExternalObjectKind kind, int sizeUnit);
  // Number (and bank:program for presets) and size in the bank's list.
  void FillListRow(CListCtrl* list, int row) override;
  void GetStatusText(std::u16string& out) override;
  // The object (with the samples a preset uses) as a bank file of its own in the folder.
  bool ExportToFolder(const std::u16string& folder, std::u16string* path) override;
  void AddDragFormats(CTesselUiBridgeDataSource& source) override;

 protected:
  int sizeUnit_;
};

class CTesselSystemBankSampleUiBridge : public CTesselSystemBankObjectUiBridge {
 public:
  CTesselSystemBankSampleUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};
class CTesselSystemBankPresetUiBridge : public CTesselSystemBankObjectUiBridge {
 public:
  CTesselSystemBankPresetUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};
class CTesselSystemBankMultisetupUiBridge : public CTesselSystemBankObjectUiBridge {
 public:
  CTesselSystemBankMultisetupUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};

// List comparisons of the file-system lists (item data: the row's node; ascending non-zero).
int CompareShellName(LPARAM first, LPARAM second, LPARAM ascending);
int CompareFileSize(LPARAM first, LPARAM second, LPARAM ascending);
int CompareShellType(LPARAM first, LPARAM second, LPARAM ascending);
int CompareModified(LPARAM first, LPARAM second, LPARAM ascending);
int CompareDriveSize(LPARAM first, LPARAM second, LPARAM ascending);
int CompareDriveFree(LPARAM first, LPARAM second, LPARAM ascending);
// Objects of a bank's table of contents (inside bank files and on discs) by number and chunk size.
int CompareObjectNumber(LPARAM first, LPARAM second, LPARAM ascending);
int CompareObjectSize(LPARAM first, LPARAM second, LPARAM ascending);

// A modification time (nanoseconds since 1970) in the user's short date and a time without seconds.
std::u16string FormatModifiedTime(int64_t nanoseconds);
// A text of the browser's resources with its %s/%d filled in order.
std::u16string FormatBrowserString(uint32_t id, std::initializer_list<std::u16string> arguments);
// Shows a message of the browser's resources (its %s/%d filled in order) with one OK button.
void ShowBrowserMessage(uint32_t id, std::initializer_list<std::u16string> arguments);
// Writes one object of a bank (a preset with the samples it uses) read through `stream` as a bank
// file of the format code (native: ".kvb" with its sample pool; 4: an older ULV bank ".k8b") at a
// free name in `folder`; the path written, or empty. *cancelled tells a cancel through the progress
// client.
std::u16string WriteObjectAsBank(CTesselStream& stream, const CTesselTocEntry& entry, const std::u16string& folder,
                                  TesselProgressClient* progress, bool* cancelled, int formatCode = 2);

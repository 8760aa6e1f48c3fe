#pragma once
// The bridges of the banks on a ULV disc (the CD-ROM nodes): their lists and texts, Load and Merge
// of a whole disc bank, audition of its samples, and dragging banks and objects out of the disc
// as files: a bank as the file lies on the disc, a preset or sample as a bank file holding just
// that object (with the samples a preset uses).
//
// User-interface thread.

#include <cstdint>
#include <string>

#include "browser/TesselSystemBridges.h"
#include "browser/TesselUiBridge.h"

class TesselK8CdBankNode;

// The folder of banks on the disc.
class CTesselK8CdFolderUiBridge : public CTesselUiBridge {
 public:
  CTesselK8CdFolderUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  int InsertListColumns(CListCtrl* list) override;
  PFNLVCOMPARE GetColumnCompareFunc(int column) override;
};

class CTesselK8CdBankUiBridge : public CTesselUiBridge {
 public:
  CTesselK8CdBankUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  int InsertListColumns(CListCtrl* list) override;
  PFNLVCOMPARE GetColumnCompareFunc(int column) override;
  // Its position in the folder and its size in kilobytes.
  void FillListRow(CListCtrl* list, int row) override;
  void GetStatusText(std::u16string& out) override;
  void AddDragFormats(CTesselUiBridgeDataSource& source) override;
  // The bank's bytes as they lie on the disc; false on a read error or a cancel.
  bool RenderFileContents(UINT format, HGLOBAL* out) override;
  bool ExportToFolder(const std::u16string& folder, std::u16string* path) override;
  TesselK8CdBankNode* GetBankNode() const;
};

// The presets or samples of a disc bank: the columns of a bank file's folders, the base's status.
class CK8CdBankFolderUiBridge : public CTesselSystemBankFolderUiBridge {
 public:
  CK8CdBankFolderUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map, int nameId);
  void GetStatusText(std::u16string& out) override;
};

class CK8CdBankSamplesUiBridge : public CK8CdBankFolderUiBridge {
 public:
  CK8CdBankSamplesUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};

class CK8CdBankPresetsUiBridge : public CK8CdBankFolderUiBridge {
 public:
  CK8CdBankPresetsUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};

class CK8CdBankObjectUiBridge : public CExternalObjectUiBridge {
 public:
  CK8CdBankObjectUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map, ExternalObjectKind kind);
  void FillListRow(CListCtrl* list, int row) override;
  void GetStatusText(std::u16string& out) override;
  void AddDragFormats(CTesselUiBridgeDataSource& source) override;
  // A bank file of the object alone, in its disc bank's format (older ULV banks stay older ULV
  // banks); objects of other bank types cannot leave the disc this way.
  bool RenderFileContents(UINT format, HGLOBAL* out) override;
  bool ExportToFolder(const std::u16string& folder, std::u16string* path) override;

  // The unit of the object's size (FormatByteSize) and the printf format of its number.
  virtual int GetSizeUnit() const = 0;
  virtual const char* GetNumberFormat() const = 0;
};

class CK8CdBankSampleUiBridge : public CK8CdBankObjectUiBridge {
 public:
  CK8CdBankSampleUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  int GetSizeUnit() const override;
  const char* GetNumberFormat() const override { return "S%03d"; }
};

class CK8CdBankPresetUiBridge : public CK8CdBankObjectUiBridge {
 public:
  CK8CdBankPresetUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  int GetSizeUnit() const override;
  const char* GetNumberFormat() const override { return "P%03d"; }
};

// List comparisons of the disc's lists (item data: the row's node; ascending non-zero).
int CompareCdBankPosition(LPARAM first, LPARAM second, LPARAM ascending);
int CompareCdBankSize(LPARAM first, LPARAM second, LPARAM ascending);

// The bank format code an object of a disc bank of that type is written in: 4 (older ULV bank) for
// "K8B0", 1 (native) for "K9B0", 0 (cannot be written) for the others.
int CdObjectFormatCode(int32_t bankTag);

#pragma once
// The desktop branch of the node tree: the desktop (the user's home folder) with the computer as
// its first child, the computer's drives, folders, and bank files, which open into folders of
// their presets and multisetups read from the file's table of contents. Drives whose device holds
// a ULV CD-ROM volume (an optical drive, or a disc image file in a folder) show the volume's
// folders and banks instead (TesselCdNodes.h). Only bank files and disc images holding a ULV
// volume become file nodes; other files are not shown.
//
// A shell node keeps what it last read of its item (ItemInfo): the lists sort and fill their rows
// from it, and UpdateSelf reads it again.
//
// User-interface thread.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "browser/ShellItems.h"
#include "browser/TesselBankEntryNode.h"
#include "hub/TesselNode.h"
#include "model/TesselToc.h"

class BlockDevice;
class SamplerCdVolume;

// The base of every node that stands for a file-system item.
class TesselSystemNode : public TesselNode {
 public:
  // The item at path (UTF-8); `known` is what the caller already read of it (null: read here).
  TesselSystemNode(TesselNode* parent, std::string path, int32_t tag, const calder::shell::ItemInfo* known = nullptr);

  std::u16string& GetPath(std::u16string& out) const override;
  // The name becomes the item's display name (its attributes are what the node read when it was
  // made, or at the last ReadItem).
  void UpdateSelf() override;
  // Reads the item's size, time and kind again (a list fills its rows after it); what the item
  // allows (rename, delete, drops) stays as the node read it when it was made.
  void ReadItem();
  // Folders first, then by name without regard to case.
  void SortChildren() override;
  bool Populate() override { return ScanShellChildren(false); }
  // Deletes the children whose items are gone, adds nodes for new items, sorts.
  void Refresh() override;

  // Makes a node for each shown item of the folder; with rescan, items that already have a node
  // are skipped. False when the folder cannot be read.
  virtual bool ScanShellChildren(bool rescan);
  virtual void CreateFolderNode(const std::string& path, const calder::shell::ItemInfo& info);
  // A bank file node, a disc image drive, or nothing, by the file's extension.
  void CreateFileNode(const std::string& path, const calder::shell::ItemInfo& info);

  const std::string& NativePath() const { return path_; }
  const calder::shell::ItemInfo& Info() const { return info_; }
  // After the item was renamed: its new path and name (the views are told by the caller).
  void SetItemPath(std::string path);

 protected:
  // Flags from the item's attributes (the constructor's mapping).
  void ApplyAttributes();

  std::string path_;
  calder::shell::ItemInfo info_;
};

// True when a comes before b in a shell folder (both shell nodes): folders first, then by name.
bool CompareShellItems(const TesselNode* a, const TesselNode* b);
// Sorts a run of children in that order (shell nodes first when others are among them).
void SortShellItems(std::vector<TesselNode*>::iterator first, std::vector<TesselNode*>::iterator last);

// The user's home folder, root of the file-system branch; its first child is the computer.
class TesselDesktopNode : public TesselSystemNode {
 public:
  explicit TesselDesktopNode(TesselNode* parent);
  int GetKind() const override { return kKindDesktop; }
  void UpdateSelf() override;
  bool Populate() override;
  // The computer stays first.
  void SortChildren() override;
};

// The computer: its drives.
class TesselMyComputerNode : public TesselSystemNode {
 public:
  // Lists the CD-ROM layer's devices afresh before it joins the tree.
  explicit TesselMyComputerNode(TesselNode* parent);
  int GetKind() const override { return kKindComputer; }
  std::u16string& GetPath(std::u16string& out) const override;
  void UpdateSelf() override;
  // The drives keep the mount table's order.
  void SortChildren() override {}
  // Every drive node is made again.
  void Refresh() override { TesselNode::Refresh(); }
  bool ScanShellChildren(bool rescan) override;
};

// A drive: a mounted file system, an optical drive, or a disc image file. With a device that holds
// one ULV volume it shows the volume's folders.
class TesselSystemDriveNode : public TesselSystemNode {
 public:
  TesselSystemDriveNode(TesselNode* parent, const calder::shell::Drive& drive, std::shared_ptr<BlockDevice> device);
  // A disc image file holding a ULV volume (its device is made when first needed).
  TesselSystemDriveNode(TesselNode* parent, const std::string& imagePath, const calder::shell::ItemInfo& info);
  ~TesselSystemDriveNode() override;
  int GetKind() const override { return kKindDrive; }
  void UpdateSelf() override;
  void SortChildren() override;
  bool ScanShellChildren(bool rescan) override;

  // The ULV volume on the drive's device, mounted afresh, or null (no device, no volume, or more
  // than one). The volume stays valid while the caller holds it.
  std::shared_ptr<SamplerCdVolume> GetCdVolume();
  std::shared_ptr<BlockDevice> GetDevice();
  bool HoldsUlvVolume() const { return holdsUlv_; }
  bool IsDiscImage() const { return !imagePath_.empty(); }
  const std::u16string& DriveName() const { return driveName_; }

 private:
  std::shared_ptr<BlockDevice> device_;
  std::string imagePath_;  // a disc image file: the device is opened from it on demand
  std::u16string driveName_;
  bool holdsUlv_ = false;
};

class TesselSystemFolderNode : public TesselSystemNode {
 public:
  TesselSystemFolderNode(TesselNode* parent, const std::string& path, const calder::shell::ItemInfo* known = nullptr);
  int GetKind() const override { return kKindFolder; }
};

// The base of the two bank file classes.
class TesselSystemFileNode : public TesselSystemNode {
 public:
  using TesselSystemNode::TesselSystemNode;
};

class TesselSystemK7FileNode : public TesselSystemFileNode {
 public:
  TesselSystemK7FileNode(TesselNode* parent, const std::string& path, const calder::shell::ItemInfo* known = nullptr);
  int GetKind() const override { return kKindK7File; }
  bool Populate() override { return true; }
  void Refresh() override {}
};

// A bank file (".kvb", ".k8b"), also made by the library's banks folder for the index's paths.
class TesselSystemKvFileNode : public TesselSystemFileNode {
 public:
  TesselSystemKvFileNode(TesselNode* parent, const std::string& path, int32_t tag,
                         const calder::shell::ItemInfo* known = nullptr);
  int GetKind() const override { return kKindKvFile; }
  // Reads the table of contents again; the children stay.
  void Refresh() override;
  // The table of contents, then the presets and multisetups folders.
  bool Populate() override;
  void SortChildren() override {}
  const CTesselTocEntryList& GetToc() const { return toc_; }

 private:
  CTesselTocEntryList toc_;
};

// The presets or multisetups inside a bank file (not shell items of their own).
class TesselSystemBankFolderNode : public TesselNode {
 public:
  // Tag "PRST" or "MMAP": the group of table-of-contents entries the folder shows.
  TesselSystemBankFolderNode(TesselNode* parent, int32_t tag);
  // One object node for each entry of the group, in the table's order (no sorting).
  bool Populate() override;
  virtual void CreateObjectNode(const CTesselTocEntry& entry) = 0;
};

class TesselSystemBankPresetsNode : public TesselSystemBankFolderNode {
 public:
  explicit TesselSystemBankPresetsNode(TesselNode* parent);
  int GetKind() const override { return kKindBankPresets; }
  void CreateObjectNode(const CTesselTocEntry& entry) override;
};

class TesselSystemBankMultisetupsNode : public TesselSystemBankFolderNode {
 public:
  explicit TesselSystemBankMultisetupsNode(TesselNode* parent);
  int GetKind() const override { return kKindBankMultisetups; }
  void CreateObjectNode(const CTesselTocEntry& entry) override;
};

// One object inside a bank file.
class TesselSystemBankObjectNode : public TesselBankEntryNode {
 public:
  TesselSystemBankObjectNode(TesselNode* parent, const CTesselTocEntry& entry);
  // The bank file node above.
  TesselNode* GetSourceNode() const override;
};

class TesselSystemBankPresetNode : public TesselSystemBankObjectNode {
 public:
  TesselSystemBankPresetNode(TesselNode* parent, const CTesselTocEntry& entry);
  int GetKind() const override { return kKindBankPreset; }
};

class TesselSystemBankMultisetupNode : public TesselSystemBankObjectNode {
 public:
  TesselSystemBankMultisetupNode(TesselNode* parent, const CTesselTocEntry& entry);
  int GetKind() const override { return kKindBankMultisetup; }
};

// The node itself or its nearest ancestor of that class; null when none.
TesselSystemDriveNode* FindDriveNode(TesselNode* node);
TesselSystemKvFileNode* FindKvFileNode(TesselNode* node);

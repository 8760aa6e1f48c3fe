#pragma once
// The library branch of the node tree: what the library index knows, as one folder of bank files
// and one folder of presets. Populating the library node runs one query over the whole index and
// turns each row into a node; the folders then keep only what still exists on disk. The bank files
// are file-system bank nodes (they expand, load and drag like bank files anywhere); the presets are
// bank objects whose source is their bank's node in the banks folder.
//
// User-interface thread; the query runs on the index's own thread, and Populate reads its rows
// as they arrive, waiting the node's poll interval between two reads.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "hub/Subject.h"
#include "hub/TesselNode.h"

class VTesselLibIndex;
struct LibraryIndexEntry;

class TesselLibraryNode : public TesselNode {
 public:
  // index: the library index to ask (null: the process-wide one at the time of populating).
  explicit TesselLibraryNode(TesselNode* parent, VTesselLibIndex* index = nullptr);
  int GetKind() const override { return kKindLibrary; }
  // The banks folder and the presets folder, filled from one query of every row; true even when
  // the index cannot be asked (the folders stay empty).
  bool Populate() override;

  // The wait between two reads of a running query's rows, in milliseconds (0: no wait).
  void SetPollInterval(int milliseconds) { pollMilliseconds_ = milliseconds; }
  int GetPollInterval() const { return pollMilliseconds_; }

 private:
  VTesselLibIndex* index_;
  int pollMilliseconds_ = 20;
};

// The base of the two folders: sorted by name without regard to case.
class TesselLibraryFolderNode : public TesselNode {
 public:
  TesselLibraryFolderNode(TesselNode* parent, int32_t tag);
  void SortChildren() override;
  // Makes the row's node when its bank file still exists.
  virtual void CreateObjectNode(const LibraryIndexEntry& row) = 0;
  // Forgets what it learnt of the files while populating.
  void ForgetFiles() { fileExists_.clear(); }

 protected:
  // Whether the path names an existing file that is no folder (asked once per path).
  bool FileExists(const std::u16string& path);

 private:
  std::unordered_map<std::u16string, bool> fileExists_;
};

class TesselLibraryBanksFolderNode : public TesselLibraryFolderNode, public Observer<TesselNode, TesselNodeEvent> {
 public:
  explicit TesselLibraryBanksFolderNode(TesselNode* parent);
  ~TesselLibraryBanksFolderNode() override;
  int GetKind() const override { return kKindLibraryBanks; }
  // Deletes the bank nodes whose files are gone (no new query is made).
  void Refresh() override;
  void CreateObjectNode(const LibraryIndexEntry& row) override;
  // The bank node with exactly this path (letter case counts); null when none.
  TesselNode* FindBank(const std::u16string& path);
  void Update(TesselNode* subject, TesselNodeEvent* event) override;

 private:
  std::unordered_map<std::u16string, TesselNode*> byPath_;
  bool stale_ = true;
};

class TesselLibraryPresetsFolderNode : public TesselLibraryFolderNode {
 public:
  explicit TesselLibraryPresetsFolderNode(TesselNode* parent);
  int GetKind() const override { return kKindLibraryPresets; }
  // Deletes the presets whose bank is no longer in the banks folder.
  void Refresh() override;
  void CreateObjectNode(const LibraryIndexEntry& row) override;
};

class TesselLibraryObjectNode : public TesselNode, public TesselBankObjectInterface {
 public:
  TesselLibraryObjectNode(TesselNode* parent, int32_t tag, const LibraryIndexEntry& row);
  // The bank file node in the library's banks folder whose path is this object's bank path.
  TesselNode* GetSourceNode() const override;
  const std::u16string& GetCategory() const override { return category_; }
  uint16_t GetObjectNumber() const override { return number_; }
  int32_t GetObjectSize() const override { return 0; }
  // The path of the bank file that holds the object.
  const std::u16string& GetBankPath() const { return path_; }

 private:
  std::u16string path_;
  std::u16string category_;
  uint16_t number_;
};

class TesselLibraryPresetNode : public TesselLibraryObjectNode {
 public:
  TesselLibraryPresetNode(TesselNode* parent, const LibraryIndexEntry& row);
  int GetKind() const override { return kKindLibraryPreset; }
};

// The folder tag ("BANK", "PRST", "SMPL", as node tags) of a library row's type; other types are
// returned as they are.
int32_t LibraryFolderTag(int32_t rowType);

#pragma once
// The banks on a ULV CD-ROM volume, below the drive node that holds it (an optical drive or a disc
// image file): the volume's folders, the banks in each folder, and in each bank its presets and
// samples, read from the bank's table of contents on the volume. Every CD-ROM node is read-only
// and refuses drops.
//
// Paths: a CD folder's path is "<drive path>:/<folder>" and a bank's "<drive path>:/<folder>/<bank>",
// the form in which the program's tools and the hub name a bank on a disc image.
//
// User-interface thread; the volume and device take their own locks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "browser/TesselBankEntryNode.h"
#include "hub/TesselNode.h"
#include "model/TesselToc.h"

class BlockDevice;
class CTesselTsFSFile;
class SamplerCdVolume;

class TesselK8CdFolderNode : public TesselNode {
 public:
  TesselK8CdFolderNode(TesselNode* drive, const std::u16string& name);
  int GetKind() const override { return kKindCdFolder; }
  std::u16string& GetPath(std::u16string& out) const override;
  // The folder's bank files in the volume's order (other files are not shown); false when the
  // volume is gone or cannot list the folder.
  bool Populate() override;
};

class TesselK8CdBankNode : public TesselNode {
 public:
  TesselK8CdBankNode(TesselNode* folder, const std::u16string& name, uint32_t size, int32_t tag);
  int GetKind() const override { return kKindCdBank; }
  std::u16string& GetPath(std::u16string& out) const override;
  // Reads the table of contents from the volume (empty when the file cannot be read), then makes
  // the presets and samples folders; false without a volume.
  bool Populate() override;

  uint32_t GetSize() const { return size_; }
  const CTesselTocEntryList& GetToc() const { return toc_; }
  // The name of the folder on the volume that holds the bank.
  std::u16string GetFolderName() const;

 private:
  uint32_t size_;
  CTesselTocEntryList toc_;
};

// The presets or samples of a CD bank, in the table's order.
class TesselK8CdBankFolderNode : public TesselNode {
 public:
  TesselK8CdBankFolderNode(TesselNode* bank, int32_t tag);
  bool Populate() override;
  virtual void CreateObjectNode(const CTesselTocEntry& entry) = 0;
};

class TesselK8CdBankSamplesNode : public TesselK8CdBankFolderNode {
 public:
  explicit TesselK8CdBankSamplesNode(TesselNode* bank);
  int GetKind() const override { return kKindCdBankSamples; }
  void CreateObjectNode(const CTesselTocEntry& entry) override;
};

class TesselK8CdBankPresetsNode : public TesselK8CdBankFolderNode {
 public:
  explicit TesselK8CdBankPresetsNode(TesselNode* bank);
  int GetKind() const override { return kKindCdBankPresets; }
  void CreateObjectNode(const CTesselTocEntry& entry) override;
};

class TesselK8CdBankObjectNode : public TesselBankEntryNode {
 public:
  TesselK8CdBankObjectNode(TesselNode* folder, const CTesselTocEntry& entry);
  // The disc bank node above.
  TesselNode* GetSourceNode() const override;
};

class TesselK8CdBankSampleNode : public TesselK8CdBankObjectNode {
 public:
  TesselK8CdBankSampleNode(TesselNode* folder, const CTesselTocEntry& entry);
  int GetKind() const override { return kKindCdBankSample; }
};

class TesselK8CdBankPresetNode : public TesselK8CdBankObjectNode {
 public:
  TesselK8CdBankPresetNode(TesselNode* folder, const CTesselTocEntry& entry);
  int GetKind() const override { return kKindCdBankPreset; }
};

// The node itself or its nearest ancestor of that class; null when none.
TesselK8CdBankNode* FindCdBankNode(TesselNode* node);
TesselK8CdFolderNode* FindCdFolderNode(TesselNode* node);

// A new read-only file for the bank on its drive's volume, or null (no volume, no such file). When
// *volume is set on return it has been acquired: the caller deletes the file, then releases it.
CTesselTsFSFile* OpenCdNodeFile(TesselK8CdBankNode* bank, std::shared_ptr<SamplerCdVolume>* volume);

// Where a CD bank lies, as the hub's CD load command takes it: the drive's device, the folder path
// on the volume and the bank's name. False when the drive has no device.
bool GetCdBankLocation(TesselK8CdBankNode* bank, std::shared_ptr<BlockDevice>* device,
                       std::vector<std::u16string>* folder, std::u16string* name);

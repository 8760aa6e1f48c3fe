#pragma once
// Opening a bank and merging objects of another bank into the instrument, as commands. A load
// replaces the bank and is not undoable (it runs and is deleted); a merge is recorded, and its undo
// removes exactly the presets, samples and multisetups it added. Problems are shown in message
// boxes. User-interface thread.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hub/K8Command.h"
#include "model/TesselToc.h"

class BlockDevice;

class K8LoadMergeCommand : public K8ObjCommand {
 public:
  K8LoadMergeCommand(TesselNexus* hub, bool merge, bool selectAddedPreset);

  bool Do() override;
  // Merges only: deletes what the merge added (samples go to the deleted samples).
  bool Undo() override;

  // Shows the message for a load result; true for 0 and 7. Before a load (not a merge) that ran
  // out of memory or was cancelled, the hub is emptied.
  bool ReportLoadProblem(const std::u16string& path, int result);

  const std::set<uint16_t>& AddedPresets() const { return addedPresets_; }
  const std::set<uint16_t>& AddedSamples() const { return addedSamples_; }
  const std::set<uint16_t>& AddedMultiSetups() const { return addedMultiSetups_; }

 protected:
  virtual bool Load() = 0;

  bool merge_;

 private:
  std::set<uint16_t> addedPresets_;
  std::set<uint16_t> addedSamples_;
  std::set<uint16_t> addedMultiSetups_;
  bool selectAddedPreset_;
  uint16_t previousProgram_ = 0xFFFF;
};

// A bank file on disk: the whole bank, or the listed objects.
class K8LoadFileObjectsCommand : public K8LoadMergeCommand {
 public:
  K8LoadFileObjectsCommand(TesselNexus* hub, bool merge, bool selectAddedPreset,
                           const std::u16string& path, const CTesselTocEntryList& entries);
  K8LoadFileObjectsCommand(TesselNexus* hub, bool merge, bool selectAddedPreset,
                           const std::u16string& path);

 protected:
  bool Load() override;

 private:
  std::u16string path_;
  CTesselTocEntryList entries_;
};

// A bank on the first volume of a CD-ROM device, found by its folder and name.
class K8LoadCdObjectsCommand : public K8LoadMergeCommand {
 public:
  K8LoadCdObjectsCommand(TesselNexus* hub, bool merge, bool selectAddedPreset,
                         std::shared_ptr<BlockDevice> device, const std::vector<std::u16string>& folder,
                         const std::u16string& bankName, const CTesselTocEntryList& entries);
  K8LoadCdObjectsCommand(TesselNexus* hub, bool merge, bool selectAddedPreset,
                         std::shared_ptr<BlockDevice> device, const std::vector<std::u16string>& folder,
                         const std::u16string& bankName);

  // The bank's name with every character a file name cannot hold replaced by "-".
  static std::u16string LoadPathFor(const std::u16string& bankName);

 protected:
  bool Load() override;

 private:
  std::shared_ptr<BlockDevice> device_;
  std::vector<std::u16string> folder_;
  std::u16string bankName_;
  CTesselTocEntryList entries_;
};

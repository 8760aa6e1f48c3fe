// User-interface thread.
#include "browser/TesselCdNodes.h"

#include "browser/TesselNodeTags.h"
#include "browser/TesselSystemNodes.h"
#include "hub/TsSamplerCdVolume.h"
#include "model/TesselCdFile.h"
#include "model/TesselData.h"
#include "model/TesselStream.h"
#include "platform/PlatformText.h"

namespace {

// Builds the tree of a disc below its drive, one level at a time. A folder lists its files and
// makes a node for each bank, a bank scans its table of contents and makes a presets and a samples
// folder, and those two pick their entries from the bank's table. The nodes attach themselves to
// their parent on construction, which is why the results of new are not kept. Whoever opens a bank
// with OpenCdNodeFile closes the file first and then releases the volume.
constexpr uint32_t kCdFlags = TesselNode::kReadOnly | TesselNode::kOnCdRom;

// The volume of the drive above the node, mounted afresh; null when there is none.
std::shared_ptr<SamplerCdVolume> VolumeAbove(TesselNode* node) {
  TesselSystemDriveNode* drive = FindDriveNode(node);
  return drive ? drive->GetCdVolume() : nullptr;
}

// The first four characters of a file's type text as bytes (blanks when it is shorter).
int32_t TagFromTypeText(const std::u16string& type) {
  // The first character ends in the highest byte: "K8B0" gives 0x4B384230, and a three-letter type
  // gets 0x20 as its lowest byte. A character outside code page 1252 becomes a question mark.
  uint32_t tag = 0;
  for (size_t i = 0; i < 4; ++i) {
    unsigned char byte = ' ';
    if (i < type.size() && !calder::platform::WideToCp1252(type[i], byte)) byte = '?';
    tag = (tag << 8) | byte;
  }
  return static_cast<int32_t>(tag);
}

}  // namespace

// ---- folders --------------------------------------------------------------------------------------------

TesselK8CdFolderNode::TesselK8CdFolderNode(TesselNode* drive, const std::u16string& name) : TesselNode(drive, kNodeTagNull) {
  flags_ = kCdFlags | kHasChildren | kFileFolder;
  name_ = name;
  AttachToParent();
}

// The parent writes its part first and each level appends its own: drive path D, folder Y and bank
// X give D:/Y/X.
std::u16string& TesselK8CdFolderNode::GetPath(std::u16string& out) const {
  GetParent()->GetPath(out);
  out += u":/";
  out += name_;
  return out;
}

bool TesselK8CdFolderNode::Populate() {
  std::shared_ptr<SamplerCdVolume> volume = VolumeAbove(this);
  if (!volume) return false;
  const CdVolume::Path folder{name_};
  std::vector<std::u16string> files;
  if (volume->ListFolderEntries(folder, &files) != 0) return false;
  for (const std::u16string& file : files) {
    std::u16string type;
    uint32_t size = 0;
    // A file whose type or size cannot be read is passed over, and the rest of the folder is still
    // listed.
    if (volume->GetEntryType(folder, file, &type) != 0 || volume->GetEntrySize(folder, file, &size) != 0) continue;
    const int32_t tag = TagFromTypeText(type);
    if (IsBankTag(tag)) new TesselK8CdBankNode(this, file, size, tag);
  }
  return true;
}

// ---- banks ----------------------------------------------------------------------------------------------

TesselK8CdBankNode::TesselK8CdBankNode(TesselNode* folder, const std::u16string& name, uint32_t size, int32_t tag)
    : TesselNode(folder, tag), size_(size) {
  flags_ = kCdFlags | kHasChildren | kFile;
  name_ = name;
  AttachToParent();
}

std::u16string& TesselK8CdBankNode::GetPath(std::u16string& out) const {
  GetParent()->GetPath(out);
  out += u'/';
  out += name_;
  return out;
}

std::u16string TesselK8CdBankNode::GetFolderName() const {
  const TesselNode* folder = GetParent();
  return folder ? folder->GetName() : std::u16string();
}

bool TesselK8CdBankNode::Populate() {
  std::shared_ptr<SamplerCdVolume> volume;
  CTesselTsFSFile* file = OpenCdNodeFile(this, &volume);
  // Only a missing or unacquired volume fails. If just the file is missing or unreadable, the bank
  // still gets its two folders, with nothing in them.
  if (!volume) return false;
  // Emptied first, so populating again does not list the entries twice.
  toc_.DeleteAll();
  if (file) {
    // The stream (and its file) closes before the volume is let go.
    CTesselFileStream stream(file, true, kTesselFileRead);
    if (stream.error == kTesselOk) CTesselData::ScanToc(stream, toc_);
  }
  volume->Release();
  // The folders come after the scan because their Populate reads the table filled above.
  new TesselK8CdBankPresetsNode(this);
  new TesselK8CdBankSamplesNode(this);
  return true;
}

// ---- folders inside banks -------------------------------------------------------------------------------

TesselK8CdBankFolderNode::TesselK8CdBankFolderNode(TesselNode* bank, int32_t tag) : TesselNode(bank, tag) {
  // Attaching is left to the derived constructors: while this one runs, virtual calls do not yet
  // reach the derived class.
  flags_ = kCdFlags | kExpandEagerly | kObjectFolder;
}

bool TesselK8CdBankFolderNode::Populate() {
  TesselK8CdBankNode* bank = FindCdBankNode(this);
  if (!bank) return false;
  // Presets and samples of either bank generation (K8P1/K9P1, K7S1/K9S1...).
  const bool presets = GetKind() == kKindCdBankPresets;
  const CTesselTocEntryList& toc = bank->GetToc();
  // The table mixes presets and samples, so each folder walks all of it and keeps its own kind, in
  // table order.
  for (int i = 0; i < toc.Count(); ++i) {
    const CTesselTocEntry* entry = toc.At(i);
    if (entry && (presets ? TsIsPresetTag(entry->tag) : TsIsSampleTag(entry->tag))) CreateObjectNode(*entry);
  }
  return true;
}

TesselK8CdBankSamplesNode::TesselK8CdBankSamplesNode(TesselNode* bank) : TesselK8CdBankFolderNode(bank, kNodeTagSample) {
  AttachToParent();
}

void TesselK8CdBankSamplesNode::CreateObjectNode(const CTesselTocEntry& entry) { new TesselK8CdBankSampleNode(this, entry); }

TesselK8CdBankPresetsNode::TesselK8CdBankPresetsNode(TesselNode* bank) : TesselK8CdBankFolderNode(bank, kNodeTagPreset) {
  AttachToParent();
}

void TesselK8CdBankPresetsNode::CreateObjectNode(const CTesselTocEntry& entry) { new TesselK8CdBankPresetNode(this, entry); }

// ---- objects --------------------------------------------------------------------------------------------

TesselK8CdBankObjectNode::TesselK8CdBankObjectNode(TesselNode* folder, const CTesselTocEntry& entry)
    : TesselBankEntryNode(folder, entry, kCdFlags | kBankObject) {}

TesselNode* TesselK8CdBankObjectNode::GetSourceNode() const {
  return FindCdBankNode(const_cast<TesselK8CdBankObjectNode*>(this));
}

TesselK8CdBankSampleNode::TesselK8CdBankSampleNode(TesselNode* folder, const CTesselTocEntry& entry)
    : TesselK8CdBankObjectNode(folder, entry) {
  AttachToParent();
}

TesselK8CdBankPresetNode::TesselK8CdBankPresetNode(TesselNode* folder, const CTesselTocEntry& entry)
    : TesselK8CdBankObjectNode(folder, entry) {
  AttachToParent();
}

// ---- look-ups -------------------------------------------------------------------------------------------

TesselK8CdBankNode* FindCdBankNode(TesselNode* node) {
  // The search starts at the node itself, so a bank finds itself. The static_cast relies on this
  // kind being used by bank nodes alone.
  for (; node; node = node->GetParent())
    if (node->GetKind() == TesselNode::kKindCdBank) return static_cast<TesselK8CdBankNode*>(node);
  return nullptr;
}

TesselK8CdFolderNode* FindCdFolderNode(TesselNode* node) {
  for (; node; node = node->GetParent())
    if (node->GetKind() == TesselNode::kKindCdFolder) return static_cast<TesselK8CdFolderNode*>(node);
  return nullptr;
}

// There are three outcomes. With no volume or a failed Acquire, both results are null and nothing
// is to be released. With the file missing, the result is null but the volume is set and must be
// released. Otherwise the caller owns the file too, and deletes it before the release.
CTesselTsFSFile* OpenCdNodeFile(TesselK8CdBankNode* bank, std::shared_ptr<SamplerCdVolume>* volume) {
  *volume = VolumeAbove(bank);
  if (!*volume) return nullptr;
  if ((*volume)->Acquire() != 0) {
    // Cleared so that the caller does not release a volume that was never acquired.
    volume->reset();
    return nullptr;
  }
  // The file is given a bare pointer, so the caller's shared pointer has to outlive it.
  auto* file = new CTesselTsFSFile(volume->get(), {bank->GetFolderName()}, bank->GetName());
  if (!file->Exists()) {
    delete file;
    return nullptr;
  }
  return file;
}

// Acquires no volume, so there is nothing to release afterwards. On false the device is null, and
// folder and name are left as they were.
bool GetCdBankLocation(TesselK8CdBankNode* bank, std::shared_ptr<BlockDevice>* device,
                       std::vector<std::u16string>* folder, std::u16string* name) {
  TesselSystemDriveNode* drive = FindDriveNode(bank);
  *device = drive ? drive->GetDevice() : nullptr;
  if (!*device) return false;
  *folder = {bank->GetFolderName()};
  *name = bank->GetName();
  return true;
}

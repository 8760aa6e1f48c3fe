// User-interface thread.
#include "browser/TesselSystemNodes.h"

#include <algorithm>
#include <unordered_set>

#include "browser/TesselCdNodes.h"
#include "browser/TesselNodeTags.h"
#include "controls/UiUtilities.h"
#include "hub/TsSamplerCdVolume.h"
#include "hub/TsScsiTransports.h"
#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "model/TesselStream.h"
#include "platform/PlatformText.h"

using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;
namespace shell = calder::shell;

namespace {

// Copied into every shell node as the characters a new name may not contain. Linux itself refuses
// only the slash; the rest are the ones Windows file systems reject.
constexpr char16_t kForbiddenNameChars[] = u"/\\:*?\"<>|";
constexpr char16_t kUlvDriveName[] = u"ULV CD-ROM";
constexpr char16_t kDesktopName[] = u"Home";
constexpr char16_t kComputerName[] = u"Computer";

// The device of the CD-ROM layer's list whose device node is that of an optical drive.
std::shared_ptr<BlockDevice> FindOpticalDevice(const std::string& deviceNode) {
  // Both sides are resolved with realpath, so a link such as /dev/cdrom matches a device listed as
  // /dev/sr0. When a path cannot be resolved, its text is compared as it stands. realpath
  // allocates the result here, hence the free; freeing null is harmless.
  char* real = ::realpath(deviceNode.c_str(), nullptr);
  const std::string wanted = real ? real : deviceNode;
  std::free(real);
  for (const auto& device : ScsiDeviceList()) {
    // Only a pass-through device of kind 1 has a device path to compare here; the others are
    // skipped.
    if (device->GetKind() != 1) continue;
    const auto* passThrough = dynamic_cast<const PassThroughDevice*>(device.get());
    if (!passThrough) continue;
    char* path = ::realpath(passThrough->GetDevicePath().c_str(), nullptr);
    const bool same = (path ? std::string(path) : passThrough->GetDevicePath()) == wanted;
    std::free(path);
    if (same) return device;
  }
  return nullptr;
}

}  // namespace

// ---- shell nodes ------------------------------------------------------------------------------------

TesselSystemNode::TesselSystemNode(TesselNode* parent, std::string path, int32_t tag, const shell::ItemInfo* known)
    : TesselNode(parent, tag), path_(std::move(path)) {
  forbiddenNameChars_ = kForbiddenNameChars;
  // A folder scan has already queried the item and hands the result over; without it the item is
  // looked up here. Either way info_ must be filled before ApplyAttributes reads it.
  if (known)
    info_ = *known;
  else
    shell::QueryItem(path_, &info_);
  ApplyAttributes();
  name_ = shell::DisplayName(path_);
}

void TesselSystemNode::ApplyAttributes() {
  // The flags are built from nothing, so whatever a derived constructor adds or takes away has to
  // come after this base constructor has run.
  flags_ = kShellItem;
  if (info_.folder && shell::FolderHasBrowsableContent(path_)) flags_ |= kHasChildren;
  if (info_.canRename) flags_ |= kRenamable;
  if (info_.canDelete) flags_ |= kDeletable;
  if (info_.readOnly) flags_ |= kReadOnly;
  // Items on a removable medium: the drive says so for everything below it.
  if (TesselNode* parent = GetParent(); parent && (parent->GetFlags() & kRemovable) && parent->GetKind() != kKindComputer)
    flags_ |= kRemovable;
  // An item that does not exist gets neither flag, and Refresh of its parent then passes over the
  // node.
  if (info_.exists) flags_ |= info_.folder ? kFileFolder : kFile;
}

std::u16string& TesselSystemNode::GetPath(std::u16string& out) const {
  out = Utf8ToWide(path_);
  return out;
}

void TesselSystemNode::UpdateSelf() { name_ = shell::DisplayName(path_); }

void TesselSystemNode::ReadItem() {
  // Size, time and kind again (one lstat); what the item allows was read when the node was made.
  shell::ItemInfo now;
  // The access record is made up from what the node already knows, so the parent folder is not
  // asked again. The permissions that come back are not copied into info_ for the same reason.
  shell::FolderAccess folder;
  folder.writable = info_.canRename;
  folder.device = ~uint64_t{0};
  if (!shell::QueryItemIn(path_, folder, &now)) {
    // Only the existence mark changes; size, time and kind keep their last known values, and the
    // flags stay, so Refresh can still recognize the node as a file and delete it.
    info_.exists = false;
    return;
  }
  info_.exists = true;
  info_.folder = now.folder;
  info_.link = now.link;
  info_.size = now.size;
  info_.modified = now.modified;
}

void TesselSystemNode::SetItemPath(std::string path) {
  // The path comes first because both calls below read it. The flags and the tag are not worked
  // out again.
  path_ = std::move(path);
  ReadItem();
  UpdateSelf();
}

bool CompareShellItems(const TesselNode* a, const TesselNode* b) {
  const auto* x = dynamic_cast<const TesselSystemNode*>(a);
  const auto* y = dynamic_cast<const TesselSystemNode*>(b);
  // A pair with a node that is no shell item is false both ways round, which a sort reads as
  // equal.
  if (!x || !y) return false;
  // Folders come before files whatever their names: a folder "zeta" precedes a file "Alpha".
  if (x->Info().folder != y->Info().folder) return x->Info().folder;
  return calder::platform::CompareWideNoCase(x->GetName(), y->GetName()) < 0;
}

void SortShellItems(std::vector<TesselNode*>::iterator first, std::vector<TesselNode*>::iterator last) {
  // Each name is folded once; shell nodes first (in order), then the others as they were.
  struct Key {
    bool shell;
    bool folder;
    std::u16string name;
    TesselNode* node;
  };
  std::vector<Key> keys;
  keys.reserve(static_cast<size_t>(last - first));
  for (auto it = first; it != last; ++it) {
    // A node of another class gets a null item, and with it an empty name and no folder mark;
    // neither is used when the keys are compared.
    const auto* item = dynamic_cast<const TesselSystemNode*>(*it);
    keys.push_back({item != nullptr, item && item->Info().folder,
                    item ? calder::platform::FoldWide((*it)->GetName()) : std::u16string(), *it});
  }
  // With the input CD folder, file "b", folder "Z", file "A" the result is "Z", "A", "b", CD
  // folder. Stability matters twice: nodes that are no shell items keep their order, and so do
  // names that differ only in case.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.shell != b.shell) return a.shell;
    if (!a.shell) return false;
    if (a.folder != b.folder) return a.folder;
    return a.name < b.name;
  });
  // The range can be overwritten in place because the keys hold their own copies of the node
  // pointers.
  for (const Key& key : keys) *first++ = key.node;
}

void TesselSystemNode::SortChildren() {
  std::vector<TesselNode*> order;
  order.reserve(static_cast<size_t>(GetChildCount()));
  for (int i = 0; i < GetChildCount(); ++i) order.push_back(GetChild(i));
  SortShellItems(order.begin(), order.end());
  // The sort works on a copy of the child list; only this call changes the order of the children
  // themselves.
  ReorderChildren(order);
}

bool TesselSystemNode::ScanShellChildren(bool rescan) {
  std::vector<shell::FolderEntry> entries;
  // A folder that cannot be listed reports failure before any node is made.
  if (!shell::ListFolder(path_, true, true, &entries)) return false;
  // Filled on a rescan only, with the full paths of the present shell children, so that just the
  // new items get nodes. Nothing is deleted here; Refresh does that beforehand.
  std::unordered_set<std::string> existing;
  if (rescan) {
    for (int i = 0; i < GetChildCount(); ++i)
      if (const auto* child = dynamic_cast<const TesselSystemNode*>(GetChild(i))) existing.insert(child->NativePath());
  }
  // Asked once for the whole folder and reused for each entry.
  const shell::FolderAccess access = shell::QueryFolderAccess(path_);
  for (const shell::FolderEntry& entry : entries) {
    const std::string path = shell::Join(path_, entry.name);
    if (rescan && existing.count(path)) continue;
    // Files that become no node are not looked at further.
    if (!entry.folder && TagFromExtension(Utf8ToWide(shell::ExtensionOf(entry.name))) == kNullFileTag &&
        !shell::IsDiscImageName(entry.name))
      continue;
    shell::ItemInfo info;
    // An entry that can no longer be queried, such as one deleted since the listing, is left out
    // without failing the scan.
    if (!shell::QueryItemIn(path, access, &info)) continue;
    if (info.folder)
      CreateFolderNode(path, info);
    else
      CreateFileNode(path, info);
  }
  return true;
}

void TesselSystemNode::CreateFolderNode(const std::string& path, const shell::ItemInfo& info) {
  // The pointer is not kept because the constructor attaches the node to this one as its parent.
  new TesselSystemFolderNode(this, path, &info);
}

void TesselSystemNode::CreateFileNode(const std::string& path, const shell::ItemInfo& info) {
  // The extension decides first. The look into the file for a ULV volume comes last and is made
  // only for names of disc images that are no bank, since it is the costly test.
  const int32_t tag = NodeTagFromLowFirst(TagFromExtension(Utf8ToWide(shell::ExtensionOf(path))));
  if (tag == kNodeTagK7Bank) {
    new TesselSystemK7FileNode(this, path, &info);
  } else if (tag == kNodeTagLegacyBank || tag == kNodeTagNativeBank) {
    new TesselSystemKvFileNode(this, path, tag, &info);
  } else if (shell::IsDiscImageName(path) && shell::HoldsUlvVolume(path)) {
    // Reached only when the image does hold a ULV volume; any other image gets no node.
    new TesselSystemDriveNode(this, path, info);
  }
}

void TesselSystemNode::Refresh() {
  // Backwards, because deleting a child takes it out of the list and moves the later ones down.
  for (int i = GetChildCount() - 1; i >= 0; --i) {
    auto* child = dynamic_cast<TesselSystemNode*>(GetChild(i));
    // Leaves alone children that stand for no file or folder, such as the computer node under the
    // desktop.
    if (!child || !(child->GetFlags() & (kFile | kFileFolder))) continue;
    // Drives stay (the computer makes them anew); a disc image is a file like the others.
    if (const auto* drive = dynamic_cast<const TesselSystemDriveNode*>(child); drive && !drive->IsDiscImage()) continue;
    // Only the path is checked. An item renamed by another program loses its node here and gets a
    // fresh one from the scan below.
    if (!shell::Exists(child->NativePath())) delete child;
  }
  ScanShellChildren(true);
  // Sorting follows the scan so that the newly made nodes also find their places.
  SortChildren();
}

// ---- desktop --------------------------------------------------------------------------------------------

TesselDesktopNode::TesselDesktopNode(TesselNode* parent) : TesselSystemNode(parent, shell::DesktopFolder(), kNodeTagNull) {
  // The home folder is neither renamed nor deleted from here.
  flags_ = (flags_ | kExpandEagerly) & ~(kRenamable | kDeletable);
  // Replaces the folder's real name, which the base constructor has just set; UpdateSelf does the
  // same on later updates.
  name_ = kDesktopName;
  AttachToParent();
}

void TesselDesktopNode::UpdateSelf() { name_ = kDesktopName; }

bool TesselDesktopNode::Populate() {
  // Made before the scan so that it is the first child, where SortChildren looks for it.
  new TesselMyComputerNode(this);
  return ScanShellChildren(false);
}

void TesselDesktopNode::SortChildren() {
  std::vector<TesselNode*> order;
  for (int i = 0; i < GetChildCount(); ++i) order.push_back(GetChild(i));
  auto first = order.begin();
  // The computer stays on top: only the children after it are sorted.
  if (first != order.end() && (*first)->GetKind() == kKindComputer) ++first;
  SortShellItems(first, order.end());
  ReorderChildren(order);
}

// ---- the computer ---------------------------------------------------------------------------------------

TesselMyComputerNode::TesselMyComputerNode(TesselNode* parent) : TesselSystemNode(parent, std::string(), kNodeTagNull) {
  // Brings the device list up to date, since ScanShellChildren later matches optical drives
  // against it.
  RescanScsiDevices();
  // The base constructor queried an empty path; its findings and flags are thrown away and set by
  // hand.
  info_ = shell::ItemInfo{};
  flags_ = kShellItem | kHasChildren | kReadOnly;
  name_ = kComputerName;
  AttachToParent();
}

std::u16string& TesselMyComputerNode::GetPath(std::u16string& out) const {
  // The computer has no place in the file system, so its name stands in for a path.
  out = name_;
  return out;
}

void TesselMyComputerNode::UpdateSelf() { name_ = kComputerName; }

// The rescan argument is ignored: each call makes a node for every listed drive, without looking
// for one that is already there.
bool TesselMyComputerNode::ScanShellChildren(bool) {
  for (const shell::Drive& drive : shell::ListDrives())
    new TesselSystemDriveNode(this, drive, drive.optical ? FindOpticalDevice(drive.device) : nullptr);
  return true;
}

// ---- drives ---------------------------------------------------------------------------------------------

TesselSystemDriveNode::TesselSystemDriveNode(TesselNode* parent, const shell::Drive& drive, std::shared_ptr<BlockDevice> device)
    : TesselSystemNode(parent, drive.path, kNodeTagNull), device_(std::move(device)), driveName_(drive.name) {
  // A drive is never renamed or deleted; an optical drive that is not mounted is no folder.
  flags_ = (flags_ & ~(kRenamable | kDeletable | kFile)) | kHasChildren;
  // Has to be set before any child is made, because children copy this flag from their parent in
  // ApplyAttributes.
  if (drive.removable) flags_ |= kRemovable;
  if (device_ && (device_->GetKind() == 1 || device_->GetKind() == 2)) flags_ |= kReadOnly | kRemovable;
  // Not just a name: this acquires the device and mounts its volumes to learn whether it holds a
  // ULV disc. It needs device_ and driveName_, both set in the initializer list.
  UpdateSelf();
  AttachToParent();
}

TesselSystemDriveNode::TesselSystemDriveNode(TesselNode* parent, const std::string& imagePath, const shell::ItemInfo& info)
    : TesselSystemNode(parent, imagePath, kNodeTagNull, &info), imagePath_(imagePath) {
  // For an image this is the name that is shown, with or without a ULV volume.
  driveName_ = shell::DisplayName(imagePath);
  // The image is a file that may be renamed, moved and deleted; the disc in it refuses drops.
  flags_ |= kHasChildren | kReadOnly | kRemovable;
  UpdateSelf();
  AttachToParent();
}

TesselSystemDriveNode::~TesselSystemDriveNode() {
  // The children (CD-ROM nodes) go first, then the volumes this node's device had mounted.
  DeleteChildren();
  // Only an image's device is opened by this node. A real drive's device comes from the shared
  // device list, so its volumes are left mounted.
  if (device_ && !imagePath_.empty()) DropCdVolumes(device_.get());
}

std::shared_ptr<BlockDevice> TesselSystemDriveNode::GetDevice() {
  // An image is opened on first use and then kept; if that gives no device, the next call tries
  // again. A drive without a device simply returns null.
  if (!device_ && !imagePath_.empty()) device_ = OpenCdImageDevice(imagePath_);
  return device_;
}

std::shared_ptr<SamplerCdVolume> TesselSystemDriveNode::GetCdVolume() {
  std::shared_ptr<BlockDevice> device = GetDevice();
  // Every successful Acquire is matched by the Release below, so do not add a return between them.
  if (!device || device->Acquire() != 0) return nullptr;
  MountCdVolumes(device);
  const auto& volumes = GetCdVolumes(device.get());
  // Exactly one volume counts; with none or with two the result is null. The shared pointer is
  // copied before the release, so the caller keeps the volume.
  std::shared_ptr<SamplerCdVolume> volume = volumes.size() == 1 ? volumes.front() : nullptr;
  device->Release();
  return volume;
}

void TesselSystemDriveNode::UpdateSelf() {
  TesselSystemNode::UpdateSelf();
  // Kept for SortChildren, which would otherwise have to ask the disc again.
  holdsUlv_ = GetCdVolume() != nullptr;
  // An image keeps its file name (several may lie side by side).
  name_ = holdsUlv_ && imagePath_.empty() ? std::u16string(kUlvDriveName) : driveName_;
}

void TesselSystemDriveNode::SortChildren() {
  // The folders of a ULV disc stay in the order in which the volume lists them.
  if (!holdsUlv_) TesselSystemNode::SortChildren();
}

bool TesselSystemDriveNode::ScanShellChildren(bool rescan) {
  std::shared_ptr<SamplerCdVolume> volume = GetCdVolume();
  // Determined again on each scan, as the disc in the drive may have changed.
  holdsUlv_ = volume != nullptr;
  // Without a ULV volume a real drive is listed like a normal folder, while an image has no folder
  // to list and fails.
  if (!volume) return imagePath_.empty() && TesselSystemNode::ScanShellChildren(rescan);
  // The volume's folders are made anew each time.
  for (int i = GetChildCount() - 1; i >= 0; --i)
    if (GetChild(i)->GetKind() == kKindCdFolder) delete GetChild(i);
  std::vector<std::u16string> folders;
  // The old CD folder nodes are already gone at this point, so a failed listing leaves the drive
  // without any.
  if (volume->ListTopEntries({}, &folders) != 0) return false;
  for (const std::u16string& folder : folders) new TesselK8CdFolderNode(this, folder);
  return true;
}

// ---- folders and bank files -----------------------------------------------------------------------------

TesselSystemFolderNode::TesselSystemFolderNode(TesselNode* parent, const std::string& path, const shell::ItemInfo* known)
    : TesselSystemNode(parent, path, kNodeTagNull, known) {
  // The base constructor does not attach the node; each concrete class does it as its last step,
  // once flags and name are set. A new subclass must do the same or it never appears in the tree.
  AttachToParent();
}

TesselSystemK7FileNode::TesselSystemK7FileNode(TesselNode* parent, const std::string& path, const shell::ItemInfo* known)
    : TesselSystemFileNode(parent, path, kNodeTagK7Bank, known) {
  AttachToParent();
}

TesselSystemKvFileNode::TesselSystemKvFileNode(TesselNode* parent, const std::string& path, int32_t tag,
                                               const shell::ItemInfo* known)
    : TesselSystemFileNode(parent, path, tag, known) {
  // Set without opening the file, so that listing a folder of banks stays cheap; the contents are
  // read in Populate.
  flags_ |= kHasChildren | kObjectFolder;
  AttachToParent();
}

void TesselSystemKvFileNode::Refresh() {
  // Emptied first, so a file that cannot be opened leaves an empty table and not the entries of an
  // earlier read. Child nodes are not touched here.
  toc_.DeleteAll();
  // Buffered: a table of contents is many small reads.
  CTesselFileStream stream(new CTesselPCFile(path_), true, kTesselFileReadBuffered);
  if (stream.error == kTesselOk) CTesselData::ScanToc(stream, toc_);
}

bool TesselSystemKvFileNode::Populate() {
  // Reads the table before the two folder nodes exist, because they take their objects from it.
  // Both are made even when it is empty, and the result is still true.
  Refresh();
  new TesselSystemBankPresetsNode(this);
  new TesselSystemBankMultisetupsNode(this);
  return true;
}

// ---- inside bank files ----------------------------------------------------------------------------------

TesselSystemBankFolderNode::TesselSystemBankFolderNode(TesselNode* parent, int32_t tag) : TesselNode(parent, tag) {
  flags_ = kReadOnly | kHasChildren | kObjectFolder | kShellItem;
}

bool TesselSystemBankFolderNode::Populate() {
  // The table belongs to the bank file node further up the tree; a folder node outside a bank file
  // has nothing to show and fails.
  TesselSystemKvFileNode* bank = FindKvFileNode(this);
  if (!bank) return false;
  // The entries of the folder's group in the table's order (one pass: NthOfKind counts from the
  // start each time).
  const TesselTag group = TesselTagFromNodeTag(tag_);
  // The bank's table must have been read by now. Each entry of the matching group goes to
  // CreateObjectNode, with which the subclass chooses the node class.
  const CTesselTocEntryList& toc = bank->GetToc();
  for (int i = 0; i < toc.Count(); ++i)
    if (const CTesselTocEntry* entry = toc.At(i); entry && TsIsOfKind(entry->tag, group)) CreateObjectNode(*entry);
  return true;
}

TesselSystemBankPresetsNode::TesselSystemBankPresetsNode(TesselNode* parent)
    : TesselSystemBankFolderNode(parent, kNodeTagPresets) {
  AttachToParent();
}

void TesselSystemBankPresetsNode::CreateObjectNode(const CTesselTocEntry& entry) { new TesselSystemBankPresetNode(this, entry); }

TesselSystemBankMultisetupsNode::TesselSystemBankMultisetupsNode(TesselNode* parent)
    : TesselSystemBankFolderNode(parent, kNodeTagMultisetups) {
  AttachToParent();
}

void TesselSystemBankMultisetupsNode::CreateObjectNode(const CTesselTocEntry& entry) {
  new TesselSystemBankMultisetupNode(this, entry);
}

TesselSystemBankObjectNode::TesselSystemBankObjectNode(TesselNode* parent, const CTesselTocEntry& entry)
    : TesselBankEntryNode(parent, entry, kBankObject | kShellItem) {}

TesselNode* TesselSystemBankObjectNode::GetSourceNode() const {
  // The cast is needed only because the look-up takes a non-const node; it just walks up the
  // parents and changes nothing.
  return FindKvFileNode(const_cast<TesselSystemBankObjectNode*>(this));
}

TesselSystemBankPresetNode::TesselSystemBankPresetNode(TesselNode* parent, const CTesselTocEntry& entry)
    : TesselSystemBankObjectNode(parent, entry) {
  AttachToParent();
}

TesselSystemBankMultisetupNode::TesselSystemBankMultisetupNode(TesselNode* parent, const CTesselTocEntry& entry)
    : TesselSystemBankObjectNode(parent, entry) {
  AttachToParent();
}

// ---- look-ups -------------------------------------------------------------------------------------------

TesselSystemDriveNode* FindDriveNode(TesselNode* node) {
  // The search starts at the node itself, so a drive finds itself, and a null node gives null. The
  // static cast relies on this kind being reported by drive nodes alone.
  for (; node; node = node->GetParent())
    if (node->GetKind() == TesselNode::kKindDrive) return static_cast<TesselSystemDriveNode*>(node);
  return nullptr;
}

TesselSystemKvFileNode* FindKvFileNode(TesselNode* node) {
  // Works like FindDriveNode, up to the nearest bank file node; null when none of the parents is
  // one.
  for (; node; node = node->GetParent())
    if (node->GetKind() == TesselNode::kKindKvFile) return static_cast<TesselSystemKvFileNode*>(node);
  return nullptr;
}


#pragma once
// The file system as the explorer tree shows it: the desktop (the user's home folder), the
// computer with its drives (the mounted file systems on block devices, and the optical drives the
// CD-ROM layer lists), folders and files with their attributes, display and type names, and the
// space on a drive. This is the part of the Windows shell namespace the tree needs, on Linux:
//
// - an item is a file-system path; hidden items are those whose name begins with a dot;
// - an item may be renamed or deleted when its folder is writable, and is read-only when it is
//   not writable itself; the home folder and the mount points are never renamed or deleted;
// - type names and the "has something to browse" test go by the file's extension;
// - a file of a disc image type (".iso", ".img", ".bin", ".ulv") whose first block holds a ULV
//   volume is shown as a CD-ROM drive.
//
// Paths are UTF-8 (the file system's names as they are); the tree shows them as UTF-16.
// User-interface thread.

#include <cstdint>
#include <string>
#include <vector>

namespace calder::shell {

// What one item is, from one stat (links followed), one lstat and access checks.
struct ItemInfo {
  bool exists = false;
  bool folder = false;     // a directory
  bool link = false;       // a symbolic link (to a file or a directory)
  bool readOnly = false;   // the user may not write it
  bool canRename = false;  // its folder is writable and it is not the home folder or a mount point
  bool canDelete = false;
  int64_t size = 0;        // bytes of a file; 0 for a folder
  int64_t modified = 0;    // modification time, nanoseconds since 1970 (UTC)
};
bool QueryItem(const std::string& path, ItemInfo* info);
// Whether anything (a link too) has that path.
bool Exists(const std::string& path);
// What one look at a folder tells about every item in it.
struct FolderAccess {
  bool writable = false;            // items may be renamed, deleted and added
  bool readOnlyFileSystem = false;  // every item is read-only
  uint64_t device = 0;              // the folder's file system (a sub-folder elsewhere is a mount point)
};
FolderAccess QueryFolderAccess(const std::string& folder);
// The item in a folder already looked at: one lstat (and a stat for a link).
bool QueryItemIn(const std::string& path, const FolderAccess& folder, ItemInfo* info);

// One visible item of a folder.
struct FolderEntry {
  std::string name;
  bool folder = false;
};
// The visible items of a folder in the order the file system gives them; false when the folder
// cannot be read.
bool ListFolder(const std::string& folder, bool folders, bool files, std::vector<FolderEntry>* out);

// Whether a folder holds something the tree shows below it: a visible sub-folder, or a bank or
// audio file. The listing stops at the first one.
bool FolderHasBrowsableContent(const std::string& folder);
// A bank file (".kvb", ".k8b", ".b8k") or an audio file (".wav", ".aif", ".aiff", ".rx2", ".mp3"),
// by its extension in any letter case.
bool IsBrowsableFileName(const std::string& name);
// A file whose extension is one of the disc image types, in any letter case.
bool IsDiscImageName(const std::string& name);
// Whether the file's first bytes are a ULV volume's tag.
bool HoldsUlvVolume(const std::string& path);

// The item's name as the tree shows it: the last component of its path ("/" for the root).
std::u16string DisplayName(const std::string& path);
// The item's type as the lists show it: "Folder", the bank and audio types by name, otherwise
// the extension in capitals followed by " File", or "File".
std::u16string TypeName(const std::string& path, bool folder);

// The last component, the path without it ("/" for an item of the root), and the extension with
// its dot (empty when the name has none or is only a dot name).
std::string NameOf(const std::string& path);
std::string FolderOf(const std::string& path);
std::string ExtensionOf(const std::string& name);
// The path with links and dots resolved (the path itself when it does not exist).
std::string RealPath(const std::string& path);
// folder + "/" + name, with one slash.
std::string Join(const std::string& folder, const std::string& name);

// A drive of the computer: a mounted file system on a block device (the root always), or an
// optical drive of the CD-ROM layer that is not mounted (its path is then its device node).
struct Drive {
  std::string path;        // the mount point, or the device node of an unmounted optical drive
  std::string device;      // the device node the file system lies on ("" when it has none)
  std::string fsType;
  std::u16string name;     // "File System" for the root, else the mount point's last component
  bool removable = false;  // the kernel calls the device removable
  bool optical = false;    // the device is a CD-ROM drive (/dev/sr*)
  bool mounted = true;
};
// The drives in the mount table's order (then the unmounted optical drives). Pseudo and system
// file systems (proc, sysfs, cgroups, loop-mounted packages, anything below /proc, /sys, /dev,
// /run but /run/media, /boot, /snap) are left out.
std::vector<Drive> ListDrives();
// The same from a mount table's text (mountinfo form) and a list of optical device nodes that the
// caller found (those not named by any mount are appended, unmounted).
std::vector<Drive> DrivesFromMountTable(const std::string& mountinfo, const std::vector<std::string>& opticalDevices);

// Total and free bytes (free for the user) of the file system holding path; false when unknown.
bool DiskSpace(const std::string& path, int64_t* total, int64_t* freeForUser);

// The desktop folder: $HOME, else the password database's home folder.
std::string DesktopFolder();
// Tests point the drive list at a mount table file of their own (empty: /proc/self/mountinfo).
void SetMountTableForTesting(const std::string& path);
std::string MountTablePath();

}  // namespace calder::shell

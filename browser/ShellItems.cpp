// User-interface thread.
#include "browser/ShellItems.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/PlatformText.h"

namespace calder::shell {

namespace {

// Answers the browser's questions about files, folders and drives on Linux, using POSIX calls, the
// mount table and sysfs. Path helpers split and join names as text, and the type table drives both
// the type names and the choice of browsable files. Item queries combine an item's own status with
// its folder's access, which can be fetched once and reused for many items. Drive listing reads
// the mount table, adds optical devices that are not mounted, and shares one piece of state: the
// table's path, which can be replaced for testing.
std::string g_mountTable;

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through untouched and the
// locale plays no part.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// Extensions must be lower case and include the dot, because FindType compares them with a lowered
// extension.
struct TypeRow {
  const char* extension;
  const char16_t* name;
  bool browsable;
};
// Bank document types, audio types the browser shows, and a few more it names.
constexpr TypeRow kTypes[] = {
    {".kvb", u"Tamberline Bank File", true}, {".k8b", u"ULV Bank File", true},
    {".b8k", u"ULV Floppy Bank File", true},  {".wav", u"WAV Audio", true},
    {".aif", u"AIFF Audio", true},            {".aiff", u"AIFF Audio", true},
    {".rx2", u"REX2 Loop", true},             {".mp3", u"MP3 Audio", true},
    {".mid", u"MIDI File", false},            {".kbl", u"Sample Pool File", false},
    {".txt", u"Text File", false},            {".xml", u"XML File", false},
};
constexpr const char* kImageExtensions[] = {".iso", ".img", ".bin", ".ulv"};

const TypeRow* FindType(const std::string& name) {
  // Accepts a bare name or a whole path: "/a/Loop.WAV" is looked up as ".wav".
  const std::string ext = Lower(ExtensionOf(name));
  if (ext.empty()) return nullptr;
  for (const TypeRow& row : kTypes)
    if (ext == row.extension) return &row;
  return nullptr;
}

bool IsFolderEntry(const std::string& folder, const dirent* e) {
  // The type given by readdir usually settles it without a further call. Only links and file
  // systems that report no type need stat, which follows links: a link to a folder counts as a
  // folder, a broken one does not.
  if (e->d_type == DT_DIR) return true;
  if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
  struct stat st{};
  return ::stat(Join(folder, e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Octal escapes of the mount table (\040 for a blank, \011, \012, \134).
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash without three digits after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(field[i + 2])) && std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
      // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

bool StartsWithFolder(const std::string& path, const char* folder) {
  const size_t n = std::strlen(folder);
  // The character after the prefix must end the path or be a slash, so "/run" matches "/run/user"
  // but not "/runner".
  return path.compare(0, n, folder) == 0 && (path.size() == n || path[n] == '/');
}

bool IsSystemMountPoint(const std::string& point) {
  // Must come before the loop, whose "/run" entry would otherwise hide media mounted under
  // /run/media.
  if (StartsWithFolder(point, "/run/media")) return false;
  for (const char* folder : {"/proc", "/sys", "/dev", "/run", "/boot", "/snap", "/var/lib"})
    if (StartsWithFolder(point, folder)) return true;
  return false;
}

bool IsOpticalNode(const std::string& device) {
  const std::string name = NameOf(device);
  // The length test is needed because all_of is true for an empty range: "sr0" passes, "sr" does
  // not.
  return name.size() > 2 && name.compare(0, 2, "sr") == 0 &&
         std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The kernel's removable attribute of the disk that holds a device node (a partition's disk).
bool IsRemovableDevice(const std::string& device) {
  // Links to the device are resolved first, since sysfs knows it by its kernel name. The resolved
  // sysfs path of a partition lies inside its disk's folder.
  const std::string block = RealPath("/sys/class/block/" + NameOf(RealPath(device)));
  struct stat st{};
  std::string disk = block;
  // A partition has no removable attribute of its own, so sdb1 is answered by its parent folder,
  // sdb.
  if (::stat((block + "/partition").c_str(), &st) == 0) disk = FolderOf(block);
  std::ifstream in(disk + "/removable");
  int value = 0;
  // A missing or unreadable attribute counts as not removable.
  return in >> value && value == 1;
}

// Whether the user may write an item of that mode and owner (what access(W_OK) answers on a
// file system that is not read-only, without a call for each item).
bool ModeWritable(const struct stat& st) {
  // User and groups are read once per process; a later change of identity is not noticed.
  static const uid_t user = ::geteuid();
  if (user == 0) return true;
  // The first matching class decides, as in the kernel: with mode 0464 the owner may not write,
  // even if a group of theirs may.
  if (st.st_uid == user) return (st.st_mode & S_IWUSR) != 0;
  static const std::vector<gid_t> groups = [] {
    // The first call asks for the count and the second fills the list; a failure (-1) becomes 0
    // entries. The effective group is added because getgroups need not include it.
    std::vector<gid_t> g(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    g.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(g.size()), g.data()), 0)));
    g.push_back(::getegid());
    return g;
  }();
  if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end()) return (st.st_mode & S_IWGRP) != 0;
  return (st.st_mode & S_IWOTH) != 0;
}

bool ReadFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  // Reads to the end of the stream without asking for a size, because files under /proc report a
  // size of 0.
  s << in.rdbuf();
  *text = s.str();
  return true;
}

}  // namespace

std::string RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  // Falls back to the path as given, so callers can still compare it as text when it does not
  // resolve.
  if (!resolved) return path;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string NameOf(const std::string& path) {
  // Trailing slashes are ignored, so "/a/b/" gives "b"; the root keeps its slash as its name.
  if (path == "/") return path;
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  // A bare name lies in the current folder: "a" gives ".", while "/a" and "/" both give "/".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string ExtensionOf(const std::string& name) {
  const std::string last = NameOf(name);
  const size_t dot = last.find_last_of('.');
  // A leading dot marks a hidden file, not an extension: ".wav" has none, and "a.tar.gz" gives
  // ".gz".
  return dot == std::string::npos || dot == 0 ? std::string() : last.substr(dot);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  // Adds no second slash after a folder that already ends in one, such as "/".
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

FolderAccess QueryFolderAccess(const std::string& folder) {
  FolderAccess access;
  // Adding, renaming or deleting entries needs both write and search permission on the folder.
  access.writable = ::access(folder.c_str(), W_OK | X_OK) == 0;
  struct statvfs fs{};
  access.readOnlyFileSystem = ::statvfs(folder.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY);
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0) access.device = static_cast<uint64_t>(st.st_dev);
  return access;
}

bool QueryItemIn(const std::string& path, const FolderAccess& folder, ItemInfo* info) {
  *info = ItemInfo{};
  struct stat st{};
  struct stat lst{};
  // Looks at the link itself, so a broken link still counts as an existing item.
  if (::lstat(path.c_str(), &lst) != 0) return false;
  info->link = S_ISLNK(lst.st_mode);
  // An item that is not a link reuses the lstat result, which saves a second call. For a broken
  // link followed is false, and folder, size and time keep their defaults.
  const bool followed = info->link ? ::stat(path.c_str(), &st) == 0 : (st = lst, true);
  info->exists = true;
  if (followed) {
    info->folder = S_ISDIR(st.st_mode);
    info->size = info->folder ? 0 : static_cast<int64_t>(st.st_size);
    // Seconds and nanoseconds are joined into one count of nanoseconds: 2 s and 5 ns give
    // 2000000005.
    info->modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  info->readOnly = folder.readOnlyFileSystem || !(followed ? ModeWritable(st) : ModeWritable(lst));
  // A mount point lies on another file system than its folder; the home folder is the desktop.
  const bool fixed = path == "/" || path == DesktopFolder() ||
                     (info->folder && !info->link && static_cast<uint64_t>(st.st_dev) != folder.device);
  // Renaming and deleting change the folder, so its permission decides and not the item's: a
  // read-only file in a writable folder can still be deleted.
  info->canRename = folder.writable && !fixed;
  info->canDelete = info->canRename;
  return true;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Queries the folder afresh for each call; for many items of one folder, call QueryFolderAccess
// once and use QueryItemIn.
bool QueryItem(const std::string& path, ItemInfo* info) { return QueryItemIn(path, QueryFolderAccess(FolderOf(path)), info); }

bool ListFolder(const std::string& folder, bool folders, bool files, std::vector<FolderEntry>* out) {
  // Cleared first, so a folder that cannot be opened leaves an empty list as well as false. An
  // empty folder returns true, and entries keep readdir's order, unsorted.
  out->clear();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;  // hidden, and "." and ".."
    const bool isFolder = IsFolderEntry(folder, e);
    if (isFolder ? folders : files) out->push_back({e->d_name, isFolder});
  }
  ::closedir(dir);
  return true;
}

bool FolderHasBrowsableContent(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (!found) {
    const dirent* e = ::readdir(dir);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    // The name test goes first because it needs no system call. A subfolder counts without a look
    // inside, and the loop ends at the first match.
    found = IsBrowsableFileName(e->d_name) || IsFolderEntry(folder, e);
  }
  ::closedir(dir);
  return found;
}

bool IsBrowsableFileName(const std::string& name) {
  const TypeRow* row = FindType(name);
  return row && row->browsable;
}

bool IsDiscImageName(const std::string& name) {
  const std::string ext = Lower(ExtensionOf(name));
  for (const char* image : kImageExtensions)
    if (ext == image) return true;
  return false;
}

bool HoldsUlvVolume(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char tag[4] = {};
  // A file shorter than four bytes fails the length test, and so does a folder, which can be
  // opened but not read.
  const bool ok = ::pread(fd, tag, 4, 0) == 4 && std::memcmp(tag, "VSK3", 4) == 0;
  ::close(fd);
  return ok;
}

std::u16string DisplayName(const std::string& path) { return calder::platform::Utf8ToWide(NameOf(path)); }

std::u16string TypeName(const std::string& path, bool folder) {
  if (folder) return u"Folder";
  if (const TypeRow* row = FindType(path)) return row->name;
  // Reached only when the table has no row for the extension. After it the extension itself makes
  // the name: "x.flac" gives "FLAC File".
  if (IsDiscImageName(path)) return u"Disc Image";
  std::string ext = ExtensionOf(path);
  if (ext.empty()) return u"File";
  for (char& c : ext)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return calder::platform::Utf8ToWide(ext.substr(1)) + u" File";
}

std::vector<Drive> DrivesFromMountTable(const std::string& mountinfo, const std::vector<std::string>& opticalDevices) {
  std::vector<Drive> drives;
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    // Splitting at blanks works because the table escapes blanks inside a field; fields are
    // unescaped only after the split.
    for (std::string field; fields >> field;) f.push_back(field);
    // id parent major:minor root point options [optional...] - type source super-options
    const auto dash = std::find(f.begin(), f.end(), "-");
    // Optional fields vary in number, so type and source are counted from the dash. In "36 25 8:17
    // / /media/USB\040Key rw shared:5 - vfat /dev/sdb1 rw", f[4] is the mount point, vfat follows
    // the dash and /dev/sdb1 follows that.
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 3) continue;
    Drive d;
    d.path = Unescape(f[4]);
    d.fsType = *(dash + 1);
    d.device = Unescape(*(dash + 2));
    const bool root = d.path == "/";
    // The root is kept whatever its source; other mounts need a device under /dev, which drops
    // tmpfs, proc and network shares.
    if (!root && (d.device.compare(0, 5, "/dev/") != 0 || IsSystemMountPoint(d.path) || d.fsType == "squashfs"))
      continue;
    // If a path is mounted more than once, the first line wins.
    if (std::any_of(drives.begin(), drives.end(), [&](const Drive& o) { return o.path == d.path; })) continue;
    d.name = root ? u"File System" : DisplayName(d.path);
    d.optical = IsOpticalNode(RealPath(d.device));
    d.removable = d.device.compare(0, 5, "/dev/") == 0 && (d.optical || IsRemovableDevice(d.device));
    drives.push_back(std::move(d));
  }
  for (const std::string& node : opticalDevices) {
    const std::string real = RealPath(node);
    // Compared by resolved path, so a disc mounted through a link such as /dev/cdrom is not listed
    // again as /dev/sr0.
    if (std::any_of(drives.begin(), drives.end(), [&](const Drive& o) { return RealPath(o.device) == real; }))
      continue;
    Drive d;
    // An unmounted device has no folder, so its path is the device node itself.
    d.path = node;
    d.device = node;
    d.name = u"CD-ROM Drive (" + DisplayName(node) + u")";
    d.optical = true;
    d.removable = true;
    d.mounted = false;
    drives.push_back(std::move(d));
  }
  return drives;
}

std::vector<Drive> ListDrives() {
  std::string text;
  // A failed read leaves the text empty; the optical devices are then still listed.
  ReadFile(MountTablePath(), &text);
  std::vector<std::string> optical;
  if (DIR* dir = ::opendir("/dev")) {
    while (const dirent* e = ::readdir(dir))
      if (IsOpticalNode(e->d_name)) optical.push_back(std::string("/dev/") + e->d_name);
    ::closedir(dir);
  }
  // readdir gives no fixed order; sorting keeps the drives in a stable one.
  std::sort(optical.begin(), optical.end());
  return DrivesFromMountTable(text, optical);
}

bool DiskSpace(const std::string& path, int64_t* total, int64_t* freeForUser) {
  struct statvfs s{};
  // Both outputs stay untouched on failure. Block counts are in units of f_frsize, so 1000 blocks
  // of 4096 give 4096000 bytes, and f_bavail leaves out the blocks reserved for root.
  if (::statvfs(path.c_str(), &s) != 0) return false;
  *total = static_cast<int64_t>(s.f_blocks) * static_cast<int64_t>(s.f_frsize);
  *freeForUser = static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
  return true;
}

std::string DesktopFolder() {
  // An unset or empty HOME falls through to the user database. Trailing slashes are removed
  // because QueryItemIn compares this path as text.
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::string h(home);
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h;
  }
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

void SetMountTableForTesting(const std::string& path) { g_mountTable = path; }

// An empty override means the kernel's table for this process, so setting an empty path restores
// the default.
std::string MountTablePath() { return g_mountTable.empty() ? "/proc/self/mountinfo" : g_mountTable; }

}  // namespace calder::shell

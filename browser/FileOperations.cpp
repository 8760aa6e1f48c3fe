// User-interface thread.
#include "browser/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "browser/ShellItems.h"
#include "controls/KitHelpers.h"
#include "model/TesselPCFile.h"
#include "platform/PlatformText.h"

namespace calder::fileops {

namespace {

using calder::shell::FolderOf;
using calder::shell::Join;
using calder::shell::NameOf;
using calder::shell::RealPath;

// Deletes, copies, moves and renames files, folders and banks, and turns failed system calls into
// error texts. Copies and moves of single items start in PlanTransfer, which settles the target
// path; a move tries a rename first and copies only across file systems. CopyInto runs the
// recursive CopyTree with one shared CopyState for byte counts, cancellation and the error number,
// and removes the target when the copy fails. Bank operations keep lists of sources and targets
// paired by index, so that the bank file and its pool files change together.
constexpr size_t kCopyChunk = 1 << 20;

bool Fail(std::string* error, int number) {
  if (error) *error = ErrorText(number);
  return false;
}

// lstat looks at the name itself, so a link whose target is gone still counts as existing and its
// name as taken.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Bytes of the regular files below path (links not followed).
int64_t TotalBytes(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return 0;
  int64_t total = 0;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) total += TotalBytes(Join(path, e->d_name));
    ::closedir(dir);
  }
  return total;
}

// One state serves a whole CopyTree recursion, so done keeps growing from file to file. progress
// must not be null, though the function it points to may be empty, and then nothing is called.
struct CopyState {
  const CopyProgress* progress;
  int64_t done = 0;
  int64_t total = 0;
  bool cancelled = false;
  int error = 0;
};

// write may take fewer bytes than offered: if it takes 600 of 1000, the loop offers the other 400
// from data + 600. A signal (EINTR) only repeats the call.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool Report(CopyState& state, int64_t bytes) {
  state.done += bytes;
  if (*state.progress && !(*state.progress)(state.done, state.total)) {
    state.cancelled = true;
    return false;
  }
  return true;
}

bool CopyFileData(int in, int out, CopyState& state) {
  bool plain = false;
  std::vector<char> buffer;
  for (;;) {
    ssize_t n;
    if (!plain) {
      // Null offsets make the kernel use and advance both descriptors' own positions, so if the
      // call proves unsupported, read and write go on from where it stopped. Asking for at most 1
      // MiB at a time lets the progress callback cancel between chunks.
      n = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
      if (n < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP)) {
        plain = true;
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(kCopyChunk);
      n = ::read(in, buffer.data(), buffer.size());
      // A failed write becomes n = -1 and so shares the error exit below with a failed read.
      if (n > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(n))) n = -1;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      state.error = errno ? errno : EIO;
      return false;
    }
    if (n == 0) return true;
    if (!Report(state, n)) return false;
  }
}

// Copies source to target, which must not exist; what was made stays on failure (the caller
// removes the top).
bool CopyTree(const std::string& source, const std::string& target, CopyState& state) {
  struct stat st{};
  if (::lstat(source.c_str(), &st) != 0) {
    state.error = errno;
    return false;
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (S_ISLNK(st.st_mode)) {
    // Some file systems report a link's size as 0, so room for 4096 bytes is offered then.
    // readlink adds no terminator, hence the cut to n characters below.
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    const ssize_t n = ::readlink(source.c_str(), link.data(), link.size());
    if (n < 0 || ::symlink(link.substr(0, static_cast<size_t>(n)).c_str(), target.c_str()) != 0) {
      state.error = errno;
      return false;
    }
    return true;
  }
  if (S_ISDIR(st.st_mode)) {
    // The owner's full rights are added while the folder is filled: a source of mode 0555 is made
    // with 0755 (less the umask), or its children could not be created. The chmod below sets the
    // real mode.
    if (::mkdir(target.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) {
      state.error = errno;
      return false;
    }
    DIR* dir = ::opendir(source.c_str());
    if (!dir) {
      state.error = errno;
      return false;
    }
    // The names are gathered and the folder closed before going deeper, so a deep tree does not
    // hold one open directory per level.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(dir);
    // Mode and times are set after the children, because a read-only mode would block creating
    // them and each new entry renews the modification time.
    for (const std::string& name : names)
      if (!CopyTree(Join(source, name), Join(target, name), state)) return false;
    ::chmod(target.c_str(), st.st_mode & 07777);
    ::utimensat(AT_FDCWD, target.c_str(), times, 0);
    return true;
  }
  if (!S_ISREG(st.st_mode)) {  // devices, sockets and pipes are not copied
    // This fails the whole copy instead of skipping the item: one socket inside a folder makes
    // CopyInto remove everything copied so far.
    state.error = ENOTSUP;
    return false;
  }
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    state.error = errno;
    return false;
  }
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    state.error = errno;
    ::close(in);
    return false;
  }
  bool ok = CopyFileData(in, out, state);
  if (ok) ::futimens(out, times);
  // close can report a write error that was held back, so a copy that looked complete can still
  // fail here.
  if (::close(out) != 0 && ok) {
    state.error = errno;
    ok = false;
  }
  ::close(in);
  return ok;
}

// The target path in folder for source's name: free, or a "Copy of" name, or empty (taken).
std::string TargetFor(const std::string& source, const std::string& folder, bool renameOnCollision) {
  const std::string direct = Join(folder, NameOf(source));
  if (!Exists(direct)) return direct;
  if (!renameOnCollision) return {};
  using calder::platform::Utf8ToWide;
  return calder::platform::WideToUtf8(MakeUniqueCopyPath(Utf8ToWide(folder), Utf8ToWide(NameOf(source))));
}

// The character after the common part must be a slash, or a sibling with a longer name would pass
// for a child: for source /a/b, folder /a/b/c is below it and /a/bc is not.
bool IsSelfOrBelow(const std::string& folder, const std::string& source) {
  const std::string f = RealPath(folder);
  const std::string s = RealPath(source);
  return f == s || (f.size() > s.size() && f.compare(0, s.size(), s) == 0 && f[s.size()] == '/');
}

TransferResult CopyInto(const std::string& source, const std::string& target, const CopyProgress& progress) {
  TransferResult result;
  result.target = target;
  CopyState state{&progress};
  state.total = progress ? TotalBytes(source) : 0;
  if (CopyTree(source, target, state)) {
    result.ok = true;
    return result;
  }
  // Nothing partial stays: the target did not exist before.
  DeletePermanently(target);
  result.cancelled = state.cancelled;
  result.error = state.cancelled ? std::string("cancelled") : ErrorText(state.error ? state.error : EIO);
  return result;
}

}  // namespace

std::string ErrorText(int error) { return std::strerror(error); }

// A link is not followed: unlink removes the link itself and what it points to stays. Folders are
// emptied by recursion first, since rmdir takes only empty ones.
bool DeletePermanently(const std::string& path, std::string* error) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return Fail(error, errno);
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return Fail(error, errno);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(dir);
    bool ok = true;
    // The call stands before "&& ok" so that it runs even after a failure. The remaining children
    // are still deleted, and error ends up with the last failure's text.
    for (const std::string& name : names) ok = DeletePermanently(Join(path, name), error) && ok;
    // After a failed child, rmdir fails merely because the folder is not empty, so the child's
    // more telling text is kept.
    if (::rmdir(path.c_str()) != 0) return ok ? Fail(error, errno) : false;
    return ok;
  }
  return ::unlink(path.c_str()) == 0 || Fail(error, errno);
}

// Works in two passes, so that the caller is asked once for the whole group. With paths a, b and
// c, where b has no Trash, a and c are trashed first and confirmForGood then gets just b.
DeleteReport DeleteItems(const std::vector<std::string>& paths,
                         const std::function<bool(const std::vector<std::string>&)>& confirmForGood) {
  DeleteReport report;
  std::vector<std::string> noTrash;
  for (const std::string& path : paths) {
    std::string error;
    switch (MoveToTrash(path, &error)) {
      case TrashResult::kTrashed:
        report.deleted.push_back(path);
        break;
      case TrashResult::kNoTrash:
        noTrash.push_back(path);
        break;
      case TrashResult::kFailed:
        report.kept.push_back(path);
        if (report.error.empty()) report.error = error;
        break;
    }
  }
  if (noTrash.empty()) return report;
  if (!confirmForGood || !confirmForGood(noTrash)) {
    report.kept.insert(report.kept.end(), noTrash.begin(), noTrash.end());
    return report;
  }
  for (const std::string& path : noTrash) {
    std::string error;
    if (DeletePermanently(path, &error)) {
      report.deleted.push_back(path);
    } else {
      report.kept.push_back(path);
      if (report.error.empty()) report.error = error;
    }
  }
  return report;
}

namespace {

// What a copy and a move check first: the source is there, a folder does not go into itself, and
// the target's name (a free "Copy of" name when asked). False with the result's error otherwise.
bool PlanTransfer(const std::string& source, const std::string& folder, bool renameOnCollision, const char* verb,
                  TransferResult* result) {
  if (!Exists(source)) {
    result->error = ErrorText(ENOENT);
    return false;
  }
  if (IsSelfOrBelow(folder, source)) {
    result->error = std::string("a folder cannot be ") + verb + " into itself";
    return false;
  }
  result->target = TargetFor(source, folder, renameOnCollision);
  if (result->target.empty()) result->error = ErrorText(EEXIST);
  return !result->target.empty();
}

}  // namespace

TransferResult CopyItem(const std::string& source, const std::string& folder, bool renameOnCollision,
                        const CopyProgress& progress) {
  TransferResult result;
  if (!PlanTransfer(source, folder, renameOnCollision, "copied", &result)) return result;
  return CopyInto(source, result.target, progress);
}

TransferResult MoveItem(const std::string& source, const std::string& folder, bool renameOnCollision,
                        const CopyProgress& progress) {
  TransferResult result;
  // Asked before PlanTransfer, which would find the item's own name taken and could choose a "Copy
  // of" name.
  if (Exists(source) && RealPath(FolderOf(source)) == RealPath(folder)) {
    result.ok = true;
    result.target = source;
    return result;
  }
  if (!PlanTransfer(source, folder, renameOnCollision, "moved", &result)) return result;
  const std::string target = result.target;
  // RENAME_NOREPLACE makes the kernel refuse a target that appeared after TargetFor looked; a
  // plain rename would replace it.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    result.ok = true;
    return result;
  }
  if (errno == EINVAL || errno == ENOSYS) {  // a file system without RENAME_NOREPLACE: checked above
    if (!Exists(target) && ::rename(source.c_str(), target.c_str()) == 0) {
      result.ok = true;
      return result;
    }
  }
  if (errno != EXDEV) {
    result.error = ErrorText(errno);
    return result;
  }
  // Across file systems: the source goes only when the whole copy is there.
  result = CopyInto(source, target, progress);
  if (!result.ok) return result;
  std::string error;
  // ok remains true here, so a filled error alone does not mean that the move failed.
  if (!DeletePermanently(source, &error)) result.error = error;  // the copy stands; the source stays in part
  return result;
}

TransferResult TransferBank(const std::string& bankPath, const std::string& folder, bool move, bool renameOnCollision,
                            const CopyProgress& progress) {
  using calder::platform::Utf8ToWide;
  using calder::platform::WideToUtf8;
  TransferResult result;
  if (!Exists(bankPath)) {
    result.error = ErrorText(ENOENT);
    return result;
  }
  if (RealPath(FolderOf(bankPath)) == RealPath(folder)) {
    if (move) {  // already there
      result.ok = true;
      result.target = bankPath;
      return result;
    }
  }
  // Each pool file keeps what follows the bank's stem ("SL001.kbl").
  const std::string bankName = NameOf(bankPath);
  const std::string stem = bankName.substr(0, bankName.size() - calder::shell::ExtensionOf(bankName).size());
  std::vector<std::string> pools = CTesselPCFile::PoolFilesOf(bankPath);
  std::vector<std::string> suffixes;
  // Cutting by length relies on each pool name beginning with the bank's stem: "PianoSL001.kbl"
  // less the 5 characters of "Piano" leaves "SL001.kbl".
  for (const std::string& pool : pools) suffixes.push_back(NameOf(pool).substr(stem.size()));
  const std::string poolFolder = Join(folder, "SamplePool");
  // Lists the bank's target first and then the pool files' in the order of suffixes. sources below
  // has the same order, and the loops pair targets[i] with sources[i].
  auto targetsOf = [&](const std::string& target) {
    const std::string name = NameOf(target);
    const std::string targetStem = name.substr(0, name.size() - calder::shell::ExtensionOf(name).size());
    std::vector<std::string> out{target};
    for (const std::string& suffix : suffixes) out.push_back(Join(poolFolder, targetStem + suffix));
    return out;
  };
  // Judges a candidate by the whole set: "Copy of Piano.kvb" is refused when "Copy of
  // PianoSL001.kbl" exists, even if the bank name itself is free.
  auto taken = [&](const std::u16string& candidate) {
    for (const std::string& path : targetsOf(WideToUtf8(candidate)))
      if (Exists(path)) return true;
    return false;
  };
  std::string target = Join(folder, NameOf(bankPath));
  if (taken(Utf8ToWide(target))) {
    if (!renameOnCollision) {
      result.error = ErrorText(EEXIST);
      return result;
    }
    target = WideToUtf8(MakeUniqueCopyPath(Utf8ToWide(folder), Utf8ToWide(NameOf(bankPath)), taken));
  }
  const std::vector<std::string> targets = targetsOf(target);
  std::vector<std::string> sources{bankPath};
  sources.insert(sources.end(), pools.begin(), pools.end());
  result.target = target;

  const bool madePoolFolder = !pools.empty() && !Exists(poolFolder);
  if (madePoolFolder && ::mkdir(poolFolder.c_str(), 0777) != 0) {
    result.error = ErrorText(errno);
    return result;
  }
  auto undoPoolFolder = [&] {
    if (madePoolFolder) ::rmdir(poolFolder.c_str());  // only when it is empty again
  };

  // A move within one file system renames every file, and on a failure renames back what moved.
  if (move) {
    size_t done = 0;
    int error = 0;
    for (; done < sources.size(); ++done) {
      if (::renameat2(AT_FDCWD, sources[done].c_str(), AT_FDCWD, targets[done].c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
        break;
      }
    }
    if (done == sources.size()) {
      result.ok = true;
      return result;
    }
    // Takes the renames back, last one first. After EXDEV the copying below needs the sources at
    // their old paths again.
    for (size_t i = done; i-- > 0;) ::rename(targets[i].c_str(), sources[i].c_str());
    if (error != EXDEV) {
      undoPoolFolder();
      result.error = ErrorText(error);
      return result;
    }
  }
  // Copies (also a move across file systems): every file or none.
  int64_t total = 0;
  for (const std::string& source : sources) total += TotalBytes(source);
  int64_t before = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    const int64_t offset = before;
    CopyProgress step;
    // CopyInto counts each file from 0, so the bytes of the finished files are added: after a bank
    // of 10 MB, a pool file of 30 MB reports from 10 up to 40 of 40.
    if (progress) step = [&, offset](int64_t done, int64_t) { return progress(offset + done, total); };
    TransferResult one = CopyInto(sources[i], targets[i], step);
    if (!one.ok) {
      for (size_t k = 0; k < i; ++k) DeletePermanently(targets[k]);
      undoPoolFolder();
      one.target = target;
      return one;
    }
    before += TotalBytes(sources[i]);
  }
  result.ok = true;
  // The sources go only after the last copy is complete. One that cannot be deleted leaves ok true
  // and its text in error.
  if (move) {
    std::string error;
    for (const std::string& source : sources)
      if (!DeletePermanently(source, &error) && result.error.empty()) result.error = error;
  }
  return result;
}

namespace {

// The path a new name gives the item; empty (with the error) for a name that cannot be one.
std::string RenameTarget(const std::string& path, const std::string& newName, std::string* error) {
  // A slash would lead out of the item's folder, and "." and ".." name folders that exist already.
  if (newName.empty() || newName == "." || newName == ".." || newName.find('/') != std::string::npos) {
    Fail(error, EINVAL);
    return {};
  }
  return Join(FolderOf(path), newName);
}

}  // namespace

bool RenameItem(const std::string& path, const std::string& newName, std::string* newPath, std::string* error) {
  const std::string target = RenameTarget(path, newName, error);
  if (target.empty()) return false;
  if (target == path) {
    if (newPath) *newPath = target;
    return true;
  }
  // Only a change of letter case may name the same item (a file system that ignores case).
  struct stat a{};
  struct stat b{};
  // Where case is ignored, "bass" and "Bass" lead to the same device and inode, so the new name
  // looks taken by the item itself. Without this test such a rename would be refused.
  const bool same = ::lstat(path.c_str(), &a) == 0 && ::lstat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
                    a.st_ino == b.st_ino;
  if (!same && Exists(target)) return Fail(error, EEXIST);
  if (::rename(path.c_str(), target.c_str()) != 0) return Fail(error, errno);
  if (newPath) *newPath = target;
  return true;
}

bool RenameBank(const std::string& path, const std::string& newName, std::string* newPath, std::string* error) {
  const std::string target = RenameTarget(path, newName, error);
  if (target.empty()) return false;
  if (target == path) {
    if (newPath) *newPath = target;
    return true;
  }
  auto stemOf = [](const std::string& name) { return name.substr(0, name.size() - calder::shell::ExtensionOf(name).size()); };
  const std::string oldStem = stemOf(NameOf(path));
  const std::string newStem = stemOf(newName);
  std::vector<std::string> sources{path};
  std::vector<std::string> targets{target};
  for (const std::string& pool : CTesselPCFile::PoolFilesOf(path)) {
    sources.push_back(pool);
    targets.push_back(Join(FolderOf(pool), newStem + NameOf(pool).substr(oldStem.size())));
  }
  // Tests all targets before the first rename. A target equal to its source is no clash: when only
  // the extension changes, the stem and so the pool names stay the same.
  for (size_t i = 0; i < targets.size(); ++i)
    if (Exists(targets[i]) && targets[i] != sources[i]) return Fail(error, EEXIST);
  for (size_t i = 0; i < sources.size(); ++i) {
    if (::rename(sources[i].c_str(), targets[i].c_str()) != 0) {
      // Kept because the renames back may overwrite errno.
      const int failure = errno;
      for (size_t k = i; k-- > 0;) ::rename(targets[k].c_str(), sources[k].c_str());
      return Fail(error, failure);
    }
  }
  if (newPath) *newPath = target;
  return true;
}

// numbered must contain %d, since the changing number is what ends the loop. With "New Folder" and
// "New Folder (2)" taken, the result is "New Folder (3)".
std::string FirstFreeName(const std::string& folder, const std::string& base, const std::string& numbered) {
  std::string candidate = Join(folder, base);
  for (int n = 2; Exists(candidate); ++n) {
    std::string name = numbered;
    if (const size_t at = name.find("%d"); at != std::string::npos) name.replace(at, 2, std::to_string(n));
    candidate = Join(folder, name);
  }
  return candidate;
}

}  // namespace calder::fileops

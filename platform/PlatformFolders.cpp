/*
 * Finds the per-user data folder from the environment, creates folder paths, asks whether a path
 * lies on a read-only mount and makes text usable as a single file name.
 */
#include "platform/PlatformFolders.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace calder::platform {

std::string DataFolder() {
  // A variable that is set but empty counts as unset, here and for HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/calder/";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/calder/";
}

bool CreateDirectoryPath(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  // The error of the creation is dropped on purpose: the answer depends only on whether a folder
  // is there now.
  return std::filesystem::is_directory(path, ec);
}

bool OnReadOnlyFileSystem(const std::string& path) {
  std::filesystem::path at = path.empty() ? std::filesystem::path(".") : std::filesystem::path(path);
  struct statvfs fs{};
  while (::statvfs(at.c_str(), &fs) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
    // For "data/x" with neither present the walk tries data/x, then data, then runs out of
    // parents, so the current folder answers instead.
    const std::filesystem::path up = at.has_relative_path() ? at.parent_path() : std::filesystem::path();
    if (up.empty() || up == at) {
      if (::statvfs(".", &fs) != 0) return false;
      break;
    }
    at = up;
  }
  return (fs.f_flag & ST_RDONLY) != 0;
}

std::u16string ReplaceInvalidPathChars(const std::u16string& text) {
  std::u16string out = text;
  bool onlyDots = !out.empty();
  for (char16_t& c : out) {
    if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'/' || c == u'\\' || c == u'|' ||
        c == u'?' || c == u'*')
      c = u'-';
    if (c != u'.') onlyDots = false;
  }
  // ".." becomes "--", while "a.." keeps its dots.
  if (onlyDots) out.assign(out.size(), u'-');
  return out;
}

}  // namespace calder::platform

#include "platform/PlatformFolders.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace calder::platform {

std::string DataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/calder/";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share/calder/";
}

bool CreateDirectoryPath(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return std::filesystem::is_directory(path, ec);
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
  if (onlyDots) out.assign(out.size(), u'-');
  return out;
}

}  // namespace calder::platform

// The version reader on arbitrary module files: the ELF header and section table walk, the
// section-name lookup and the block parser. The bytes are a file in memory (memfd).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "controls/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = ::memfd_create("version-info-fuzz", MFD_CLOEXEC);
  static const std::u16string path = [] {
    const std::string p = "/proc/self/fd/" + std::to_string(fd);
    return std::u16string(p.begin(), p.end());
  }();
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  VersionInfo info;
  if (info.Load(path)) {
    (void)info.GetValue(u"FileVersion");
    (void)info.GetValue(u"ProductName", 0x040904b0);
  }
  VersionInfo block;
  if (block.LoadBlock(std::string_view(reinterpret_cast<const char*>(data), size)))
    (void)block.GetValue(u"FileVersion");
  return 0;
}

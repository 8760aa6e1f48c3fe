/*
 * Stamps a version block into the module as an ELF section and reads such blocks back from program
 * or library files. Load checks the ELF identification, picks the 32-bit or 64-bit section reader
 * and hands the section's bytes to LoadBlock, which splits them into key and value pairs. GetValue
 * answers from those pairs without going back to the file. The object is filled only after a whole
 * block has parsed, so a failed load leaves it empty.
 */
#include "controls/VersionInfo.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/PlatformText.h"

#ifndef CALDER_FILE_VERSION
#define CALDER_FILE_VERSION "0.0.0.0"
#endif
#ifndef CALDER_PRODUCT_NAME
#define CALDER_PRODUCT_NAME "Calder Nova"
#endif

namespace {

constexpr char kSectionName[] = ".calder.version";
// The length is explicit because the NUL belongs to the magic and would otherwise end the view.
constexpr std::string_view kMagic{"CNVERS1\0", 8};
constexpr char kTranslationKey[] = "\\VarFileInfo\\Translation";

// The block: the magic, then NUL-ended key and value strings in turn, ended by an empty key.
// English (United States), Unicode: 0x0409, 0x04b0.
#define CALDER_STRINGS "\\StringFileInfo\\040904b0\\"
// Each NUL escape closes its own literal, because digits straight after it would be read as part
// of an octal escape, as with the 04 of the translation. The last explicit NUL is the empty key
// that ends the block.
[[gnu::used, gnu::section(".calder.version")]] const char kStampedBlock[] =
    "CNVERS1\0"
    "\\VarFileInfo\\Translation\0" "040904b0\0"
    CALDER_STRINGS "FileVersion\0" CALDER_FILE_VERSION "\0"
    CALDER_STRINGS "ProductVersion\0" CALDER_FILE_VERSION "\0"
    CALDER_STRINGS "ProductName\0" CALDER_PRODUCT_NAME "\0"
    CALDER_STRINGS "FileDescription\0" CALDER_PRODUCT_NAME "\0"
    "\0";
#undef CALDER_STRINGS

class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool Ok() const { return fd_ >= 0; }
  uint64_t Size() const {
    // Moving the file position does not disturb Read, which gives pread its own offset. A failed
    // seek counts as size 0, and ReadSection then rejects the file.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
  }
  // Exactly `size` bytes at `offset`, or false.
  bool Read(uint64_t offset, void* out, size_t size) const {
    auto* p = static_cast<char*>(out);
    while (size > 0) {
      if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
      const ssize_t n = ::pread(fd_, p, size, static_cast<off_t>(offset));
      // pread may deliver less than asked, hence the loop; 0 means the file ended before `size`
      // bytes were read.
      if (n <= 0) return false;
      p += n;
      offset += static_cast<uint64_t>(n);
      size -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// The contents of the named section of an ELF file of either class (this machine's byte order).
template <typename Ehdr, typename Shdr>
bool ReadSection(const File& file, uint64_t fileSize, std::string* out) {
  Ehdr eh;
  if (!file.Read(0, &eh, sizeof eh)) return false;
  // The table is read straight into an array of Shdr, so the entry size must match exactly.
  if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shstrndx >= eh.e_shnum) return false;
  const uint64_t tableBytes = uint64_t{eh.e_shnum} * sizeof(Shdr);
  // Subtracting after the first test avoids the overflow a sum could have. In a 1000-byte file, a
  // table at 900 leaves 100 bytes, so two 64-byte headers are refused.
  if (eh.e_shoff > fileSize || tableBytes > fileSize - eh.e_shoff) return false;
  std::vector<Shdr> sections(eh.e_shnum);
  if (!file.Read(eh.e_shoff, sections.data(), static_cast<size_t>(tableBytes))) return false;
  auto contents = [&](const Shdr& s, uint64_t limit, std::string* bytes) {
    // A SHT_NOBITS section occupies no file space, so there is nothing to read. The limit bounds
    // the memory before the resize: 16 MiB for the names, 1 MiB for the block.
    if (s.sh_type == SHT_NOBITS || s.sh_offset > fileSize || s.sh_size > fileSize - s.sh_offset ||
        s.sh_size > limit)
      return false;
    bytes->resize(static_cast<size_t>(s.sh_size));
    return s.sh_size == 0 || file.Read(s.sh_offset, bytes->data(), bytes->size());
  };
  std::string names;
  if (!contents(sections[eh.e_shstrndx], 16u << 20, &names)) return false;
  for (const Shdr& s : sections) {
    if (s.sh_name >= names.size()) continue;
    const size_t end = names.find('\0', s.sh_name);
    if (end == std::string::npos) continue;
    if (names.compare(s.sh_name, end - s.sh_name, kSectionName) != 0) continue;
    // The first section of this name decides, even when its contents cannot be read.
    return contents(s, 1u << 20, out);
  }
  return false;
}

bool ParseHex32(std::string_view text, uint32_t* out) {
  if (text.size() != 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Each digit moves the earlier ones up four bits, so "1f" goes from 1 to 0x1F; eight digits
    // exactly fill the 32 bits.
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

}  // namespace

bool VersionInfo::Load(const std::u16string& path) {
  Clear();
  const File file(calder::platform::WideToUtf8(path));
  if (!file.Ok()) return false;
  const uint64_t size = file.Size();
  unsigned char ident[EI_NIDENT];
  if (!file.Read(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
  const unsigned char native = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  // The headers are used without byte swapping, so a file of the other byte order would be
  // misread.
  if (ident[EI_DATA] != native) return false;
  std::string block;
  bool found = false;
  if (ident[EI_CLASS] == ELFCLASS64) found = ReadSection<Elf64_Ehdr, Elf64_Shdr>(file, size, &block);
  else if (ident[EI_CLASS] == ELFCLASS32) found = ReadSection<Elf32_Ehdr, Elf32_Shdr>(file, size, &block);
  return found && LoadBlock(block);
}

bool VersionInfo::LoadBlock(std::string_view block) {
  Clear();
  if (block.substr(0, kMagic.size()) != kMagic) return false;
  std::vector<std::pair<std::string, std::string>> entries;
  size_t at = kMagic.size();
  auto next = [&](std::string_view* s) {
    const size_t end = block.find('\0', at);
    if (end == std::string_view::npos) return false;
    *s = block.substr(at, end - at);
    // Steps over the NUL; once `at` reaches the end of the block, the next search fails.
    at = end + 1;
    return true;
  };
  for (;;) {
    std::string_view key;
    std::string_view value;
    if (!next(&key)) return false;  // no end marker
    if (key.empty()) break;
    if (!next(&value)) return false;
    // Copies both views into strings, since the block they point into is a local of Load.
    entries.emplace_back(key, value);
  }
  uint32_t translation = 0;
  bool haveTranslation = false;
  for (const auto& [key, value] : entries) {
    if (key == kTranslationKey) {
      // The first translation entry decides; if it is not eight hex digits, the whole block is
      // refused.
      haveTranslation = ParseHex32(value, &translation);
      break;
    }
  }
  if (!haveTranslation) return false;
  entries_ = std::move(entries);
  translation_ = translation;
  return true;
}

std::u16string VersionInfo::GetValue(const std::u16string& name, uint32_t translation) const {
  if (entries_.empty()) return {};
  if (translation == 0) translation = translation_;
  char prefix[40];
  // The digits come out zero-padded in lower case and the match is exact, so keys must be stamped
  // that way: 0x040904B0 gives "040904b0".
  std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%08lx\\", static_cast<unsigned long>(translation));
  const std::string query = prefix + calder::platform::WideToUtf8(name);
  for (const auto& [key, value] : entries_)
    if (key == query) return calder::platform::Utf8ToWide(value);
  return {};
}

void VersionInfo::Clear() {
  entries_.clear();
  translation_ = 0;
}

std::u16string VersionInfo::ModulePath() {
  Dl_info info{};
  // dladdr names the module that contains the address, so an object defined in this module finds
  // its own file, even in a shared library.
  if (::dladdr(reinterpret_cast<const void*>(&kStampedBlock), &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  // The main program is named as it was started; /proc names it in full.
  if (path.find('/') == std::string::npos || path.empty()) {
    char buffer[4096];
    // readlink adds no NUL, so its returned length sets the path; on failure the name from dladdr
    // stays.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) path.assign(buffer, static_cast<size_t>(n));
  }
  return calder::platform::Utf8ToWide(path);
}

// The size includes the literal's own final NUL, which LoadBlock never reaches because it stops at
// the empty key.
std::string_view VersionInfo::StampedBlock() { return {kStampedBlock, sizeof kStampedBlock}; }

// The version section: the block the build stamps into a module, read back from the module file,
// and files that are not what they claim.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "controls/VersionInfo.h"
#include "platform/PlatformText.h"

namespace {

namespace fs = std::filesystem;

// A minimal ELF64 file: the null section, the section-name table and one section holding `block`.
std::string MakeElf(const std::string& sectionName, const std::string& block) {
  // The length is given because the literal holds zero bytes, at which a plain C string would end.
  // Those 11 bytes are one zero, the nine characters of .shstrtab and its terminator, so
  // sectionName starts at offset 11.
  const std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS64;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_DYN;
  eh.e_machine = EM_X86_64;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof eh;
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = 3;
  eh.e_shstrndx = 1;
  // The file is laid out as header, names, block and section table, each directly after the one
  // before. The offsets below must follow the order in which the parts are appended to out.
  const uint64_t namesAt = sizeof eh;
  const uint64_t blockAt = namesAt + names.size();
  eh.e_shoff = blockAt + block.size();
  // Zeroed, so entry 0 is the null section that ELF requires and the fields not set here are 0.
  Elf64_Shdr sh[3]{};
  sh[1].sh_name = 1;
  sh[1].sh_type = SHT_STRTAB;
  sh[1].sh_offset = namesAt;
  sh[1].sh_size = names.size();
  sh[2].sh_name = 11;
  sh[2].sh_type = SHT_PROGBITS;
  sh[2].sh_offset = blockAt;
  sh[2].sh_size = block.size();
  std::string out(reinterpret_cast<const char*>(&eh), sizeof eh);
  out += names;
  out += block;
  out.append(reinterpret_cast<const char*>(sh), sizeof sh);
  return out;
}

// The bytes of a literal without its own terminator.
template <size_t N>
std::string Bytes(const char (&s)[N]) {
  // Built from the array size, so zero bytes inside the literal are kept.
  return std::string(s, N - 1);
}

// The magic comes first, then keys and values in turn, each ended by a zero byte, and an empty key
// closes the block. The literals are split after \0 where a digit follows, since the compiler
// would otherwise read that digit as part of the octal escape.
const std::string kBlock = Bytes(
    "CNVERS1\0"
    "\\VarFileInfo\\Translation\0" "04070000\0"
    "\\StringFileInfo\\04070000\\FileVersion\0" "2.5.1.0\0"
    "\\StringFileInfo\\040904b0\\FileVersion\0" "9.9\0"
    "\0");

class VersionFile : public ::testing::Test {
 protected:
  // The process id and the counter keep names apart between test processes and within one test.
  // The path is remembered so that the destructor can delete the file.
  std::u16string Write(const std::string& bytes) {
    const fs::path p = fs::temp_directory_path() / ("calder-version-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(count_++));
    std::ofstream(p, std::ios::binary) << bytes;
    files_.push_back(p);
    return calder::platform::Utf8ToWide(p.string());
  }
  ~VersionFile() override {
    for (const fs::path& p : files_) fs::remove(p);
  }
  std::vector<fs::path> files_;
  int count_ = 0;
};

TEST(VersionInfo, TheRunningModuleCarriesTheStampedVersion) {
  VersionInfo info;
  ASSERT_TRUE(info.Load(VersionInfo::ModulePath()));
  EXPECT_EQ(info.GetTranslation(), 0x040904b0u);
  const std::u16string version = info.GetValue(u"FileVersion");
  EXPECT_FALSE(version.empty());
  // Three dots mean four parts, as in 2.5.1.0.
  EXPECT_EQ(std::count(version.begin(), version.end(), u'.'), 3);
  EXPECT_EQ(info.GetValue(u"ProductVersion"), version);
  EXPECT_EQ(info.GetValue(u"ProductName", 0x040904b0), u"Calder Nova");
  EXPECT_EQ(info.GetValue(u"Comments"), u"");
  VersionInfo stamped;
  // The block in memory and the one read from the module's file must give the same version.
  ASSERT_TRUE(stamped.LoadBlock(VersionInfo::StampedBlock()));
  EXPECT_EQ(stamped.GetValue(u"FileVersion"), version);
  info.Clear();
  EXPECT_FALSE(info.IsLoaded());
  EXPECT_EQ(info.GetValue(u"FileVersion"), u"");
}

TEST_F(VersionFile, ValuesFollowTheTranslation) {
  VersionInfo info;
  ASSERT_TRUE(info.Load(Write(MakeElf(".calder.version", kBlock))));
  EXPECT_EQ(info.GetTranslation(), 0x04070000u);
  EXPECT_EQ(info.GetValue(u"FileVersion"), u"2.5.1.0");
  EXPECT_EQ(info.GetValue(u"FileVersion", 0x040904b0), u"9.9");
  // A translation without its own strings gives an empty text; there is no fallback to another
  // one.
  EXPECT_EQ(info.GetValue(u"FileVersion", 0x04090000), u"");
}

TEST_F(VersionFile, FilesWithoutAWellFormedBlockGiveNothing) {
  const std::string good = MakeElf(".calder.version", kBlock);
  // Works on a fresh copy each time, so every case differs from the good file in one field.
  auto patched = [&](size_t at, const void* bytes, size_t n) {
    std::string s = good;
    std::memcpy(s.data() + at, bytes, n);
    return s;
  };
  // Out of range because the file has just three sections.
  const uint16_t badIndex = 7;
  const uint64_t farOffset = uint64_t{1} << 40;
  const unsigned char bigEndian = ELFDATA2MSB;
  const Elf64_Ehdr* eh = reinterpret_cast<const Elf64_Ehdr*>(good.data());
  // Skips two headers in the section table to reach the one that describes the version block.
  const size_t sectionTwo = eh->e_shoff + 2 * sizeof(Elf64_Shdr);
  auto block = [](const std::string& b) { return MakeElf(".calder.version", b); };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"not ELF", "#!/bin/sh\necho hello\n"},
      {"header cut", good.substr(0, 40)},
      {"section table cut", good.substr(0, good.size() - 10)},
      {"other section name", MakeElf(".calder.versions", kBlock)},
      {"name table index out of range", patched(offsetof(Elf64_Ehdr, e_shstrndx), &badIndex, sizeof badIndex)},
      {"section beyond the file", patched(sectionTwo + offsetof(Elf64_Shdr, sh_offset), &farOffset, sizeof farOffset)},
      {"other byte order", patched(EI_DATA, &bigEndian, 1)},
      {"no magic", block(Bytes("CNVERS2\0\\VarFileInfo\\Translation\0" "040904b0\0\0"))},
      {"no end marker", block(Bytes("CNVERS1\0\\VarFileInfo\\Translation\0" "040904b0\0"))},
      {"key without value", block(Bytes("CNVERS1\0\\VarFileInfo\\Translation"))},
      {"no translation", block(Bytes("CNVERS1\0a\0b\0\0"))},
      {"translation not hex", block(Bytes("CNVERS1\0\\VarFileInfo\\Translation\0" "0409xxb0\0\0"))},
  };
  for (const Case& c : cases) {
    VersionInfo info;
    // A good block is loaded first, so the checks below also prove that a failed Load clears the
    // old values and does not leave them readable.
    ASSERT_TRUE(info.LoadBlock(kBlock));
    EXPECT_FALSE(info.Load(Write(c.bytes))) << c.what;
    EXPECT_FALSE(info.IsLoaded()) << c.what;
    EXPECT_EQ(info.GetValue(u"FileVersion"), u"") << c.what;
  }
  VersionInfo info;
  EXPECT_FALSE(info.Load(u"/nonexistent/calder/module.so"));
}

}  // namespace

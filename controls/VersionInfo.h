#pragma once
// The version resource of a program or plug-in file. Every module that links this reader carries
// one: the build stamps an ELF section ".calder.version" into it holding the default translation
// and the string values under their query paths ("\StringFileInfo\040904b0\FileVersion"). Any
// thread; one object is not shared between threads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class VersionInfo {
 public:
  // Forgets any earlier block, then reads the file's block and its default translation. False
  // (and nothing held) when the file cannot be read, is not an ELF file of this machine, or has
  // no well-formed block.
  bool Load(const std::u16string& path);
  // The value of "\StringFileInfo\<translation as 8 hex digits>\<name>"; translation 0 is the
  // default one. Empty without a block or without such a value.
  std::u16string GetValue(const std::u16string& name, uint32_t translation = 0) const;
  void Clear();

  bool IsLoaded() const { return !entries_.empty(); }
  // Language in the high word, code page in the low word.
  uint32_t GetTranslation() const { return translation_; }

  // Reads a block as it stands in the section (false and nothing held when malformed).
  bool LoadBlock(std::string_view block);
  // The file of the module (program or shared library) this code is linked into.
  static std::u16string ModulePath();
  // The block the build stamped into this module.
  static std::string_view StampedBlock();

 private:
  std::vector<std::pair<std::string, std::string>> entries_;  // query path, value (UTF-8)
  uint32_t translation_ = 0;
};

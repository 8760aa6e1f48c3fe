/*
 * Lists, orders, renames and deletes templates kept as one XML file each in a folder per module,
 * and fills those folders once from registry values. ListTemplates runs ConvertTemplatesToV2
 * before it reads the folder, so converted files are already in the first listing. The conversion
 * joins two tables: V1TemplateModuleIds tells which id a stored float belongs to by its position,
 * and BuildV1TemplateIndexMap tells whether that id holds an integer. The files on disk decide
 * which templates exist; the order file only sorts them, which is why deleting and renaming can
 * leave it untouched.
 */
#include "hub/TesselTemplateStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "controls/RegistryKey.h"
#include "hub/TesselParamTemplate.h"
#include "hub/TesselTemplateXml.h"
#include "platform/PlatformFolders.h"
#include "platform/PlatformText.h"

namespace fs = std::filesystem;
using calder::platform::ReplaceInvalidPathChars;
using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

namespace {

constexpr char kTocFile[] = "template.toc";
constexpr char16_t kConvertedValue[] = u"ConvertedToV2";
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyReadWrite = 0x20019 | 0x0004 | 0x0002;  // read, create subkey, set value

// Callers may pass the raw name, because the replacement happens here: module "LFO" with the name
// "A/B" gives the file "A-B.xml" in the folder "LFO".
std::string TemplateFile(const std::u16string& module, const std::u16string& name) {
  return TemplateModuleFolder(module) + WideToUtf8(ReplaceInvalidPathChars(name)) + ".xml";
}

// Consecutive ids from `first` to `last`, each `times` times.
struct IdRun {
  // Both ends are included: {83, 84, 2} stands for 83, 83, 84, 84.
  int32_t first, last, times;
};

struct V1Module {
  const char16_t* name;
  std::vector<IdRun> runs;
};

// The runs follow the order of the floats in a stored value, so moving or dropping one shifts the
// later floats of that module to other ids. In "Voice Processing" floats 0 to 4 belong to 39 to
// 43, floats 5 to 16 to 57 to 68, and floats 17 and 18 both to 83.
const std::vector<V1Module>& V1Modules() {
  static const std::vector<V1Module> modules = {
      {u"Filter", {{83, 84, 1}, {87, 92, 1}, {553, 553, 1}}},
      {u"Bend", {{666, 667, 1}}},
      {u"Tuning", {{41, 43, 1}, {57, 57, 1}}},
      {u"Key", {{61, 62, 1}, {65, 67, 1}, {552, 552, 1}}},
      {u"Glide", {{63, 64, 1}}},
      {u"Chorus", {{58, 60, 1}}},
      {u"LFO", {{105, 109, 1}, {675, 675, 1}}},
      {u"Lags", {{115, 116, 1}}},
      {u"Cords", {{129, 155, 1}}},
      {u"Amplifier", {{39, 40, 1}, {68, 68, 1}, {375, 378, 1}, {554, 554, 1}, {868, 868, 1}}},
      {u"Envelope", {{630, 641, 1}, {669, 670, 1}}},
      {u"Voice Processing",
       {{39, 43, 1}, {57, 68, 1}, {83, 84, 2}, {87, 92, 2}, {105, 116, 1}, {129, 182, 1}, {272, 289, 1},
        {375, 378, 1}, {552, 552, 1}, {553, 553, 2}, {554, 590, 1}, {630, 665, 2}, {666, 667, 1},
        {669, 676, 1}, {868, 868, 1}}},
      {u"Preset Globals", {{0, 1, 1}, {668, 668, 1}, {780, 782, 1}}},
      {u"Preset Modulators", {{684, 687, 1}}},
      {u"Preset Cords", {{688, 711, 1}}},
      {u"Effects", {{901, 913, 1}}},
      {u"Preset Initial Controllers", {{2, 5, 1}, {513, 524, 1}}},
  };
  return modules;
}

// The float truncated toward zero, within the 32-bit range (NaN gives 0).
int32_t TruncateToInt(float f) {
  if (std::isnan(f)) return 0;
  const double t = std::trunc(static_cast<double>(f));
  // The limits are tested before the cast, because converting an out-of-range floating value to
  // int32_t is undefined. 2.9 gives 2, -2.9 gives -2 and 3e9 gives 2147483647.
  if (t >= 2147483647.0) return 2147483647;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(t);
}

}  // namespace

std::string GetTemplatesFolder() { return calder::platform::DataFolder() + "Templates/"; }

std::string TemplateModuleFolder(const std::u16string& module) {
  return GetTemplatesFolder() + WideToUtf8(ReplaceInvalidPathChars(module)) + "/";
}

int32_t ListTemplates(const std::u16string& module, std::vector<std::u16string>& names) {
  ConvertTemplatesToV2();
  return ReadTemplateOrder(module, names);
}

int32_t ReadTemplateOrder(const std::u16string& module, std::vector<std::u16string>& names) {
  const std::string folder = TemplateModuleFolder(module);
  calder::platform::CreateDirectoryPath(folder);
  // Holds the files not yet listed: a matching order item moves its name to the result and erases
  // it here, so a repeated item is listed once and the rest can be appended at the end. With files
  // A, B, C and items B, X, A, B the result is B, A, C.
  std::set<std::u16string> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // The extension test also keeps out the order file and the temporary files WriteFileReplacing
    // makes, whose names end in ".tmp-" and six characters.
    if (path.extension() != ".xml" || it->is_directory(ec)) continue;
    files.insert(Utf8ToWide(path.stem().string()));
  }
  // The order file is optional: without one the list stays in character-code order.
  const std::string toc = folder + kTocFile;
  if (fs::exists(toc, ec)) {
    // An order file that does not parse gives null after a message box, and the list falls back to
    // character-code order.
    if (xercesc::DOMDocument* document = ParseXmlFile(GetXmlParser(), toc)) {
      if (const xercesc::DOMElement* root = FindElement(document, u"toc")) {
        for (const xercesc::DOMElement* item = root->getFirstElementChild(); item != nullptr;
             item = item->getNextElementSibling()) {
          if (GetElementName(item) != u"item") continue;
          const auto found = files.find(GetElementText(item));
          if (found == files.end()) continue;
          names.push_back(*found);
          files.erase(found);
        }
      }
      // The document may go only after the loop: item points into it, while names holds copies.
      ReleaseXmlDocuments();
    }
  }
  names.insert(names.end(), files.begin(), files.end());
  return static_cast<int32_t>(names.size());
}

bool WriteTemplateToc(const std::u16string& module, const std::vector<std::u16string>& names) {
  std::string out;
  WriteXmlDeclaration(out);
  out += "<toc>\r\n";
  // ReadTemplateOrder compares the items with file names without their extension, so the names
  // must already be in file form; one that still holds a replaced character would be passed over
  // there.
  for (const std::u16string& name : names) WriteTextElement(out, "item", WideToUtf8(name));
  WriteEndElement(out, "toc");
  return WriteFileReplacing(TemplateModuleFolder(module) + kTocFile, out);
}

bool DeleteTemplate(const std::u16string& module, const std::u16string& name) {
  return ::unlink(TemplateFile(module, name).c_str()) == 0;
}

bool RenameTemplate(const std::u16string& module, const std::u16string& oldName, const std::u16string& newName) {
  const std::string from = TemplateFile(module, oldName);
  const std::string to = TemplateFile(module, newName);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these two codes lead to the fallback. Another error, such as EEXIST for a taken name,
  // ends the rename here.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: a new link fails when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

std::u16string RenameV1TemplateGroup(const std::u16string& module) {
  if (module == u"Envelope") return u"Amp Envelope";
  if (module == u"LFO") return u"LFO 1";
  if (module == u"Effects") return u"Effects A";
  return {};
}

std::set<int32_t> BuildV1TemplateIndexMap() {
  std::set<int32_t> ids = {0, 40, 41, 43, 57, 60, 64, 68, 106, 109, 553, 554, 675, 751, 868};
  auto range = [&](int32_t first, int32_t last) {
    for (int32_t id = first; id <= last; ++id) ids.insert(id);
  };
  range(2, 5);
  range(87, 92);
  // Of each group of three ids the first two are integers: 129 and 130, 132 and 133, up to 153 and
  // 154. The third, 131 up to 155, stays a float.
  for (int cord = 0; cord < 9; ++cord) range(129 + 3 * cord, 130 + 3 * cord);  // sources and destinations
  range(375, 378);
  range(380, 409);
  range(513, 524);
  range(667, 670);
  // The same pattern for eight groups: 688 and 689 up to 709 and 710 are integers, while 690 up to
  // 711 stay floats.
  for (int cord = 0; cord < 8; ++cord) range(688 + 3 * cord, 689 + 3 * cord);
  range(780, 782);
  return ids;
}

std::vector<int32_t> V1TemplateModuleIds(const std::u16string& module) {
  std::vector<int32_t> ids;
  for (const V1Module& m : V1Modules()) {
    if (module != m.name) continue;
    for (const IdRun& run : m.runs) {
      // Repeats an id before going on to the next, so that index j of the result matches float j
      // of the stored value.
      for (int32_t id = run.first; id <= run.last; ++id) ids.insert(ids.end(), static_cast<std::size_t>(run.times), id);
    }
  }
  return ids;
}

bool ReadV1TemplateValues(const std::u16string& valueName, CRegistryKey& moduleKey, V1Template& out) {
  out = V1Template{};
  uint32_t size = 0;
  uint8_t probe = 0;
  // The size of 0 makes this call ask for the length; error 234 is the one failure that still lets
  // the read go on.
  if (!moduleKey.GetBinary(valueName.c_str(), &probe, &size) && moduleKey.GetLastError() != 234) return false;
  std::vector<uint8_t> data(size);
  if (size != 0 && !moduleKey.GetBinary(valueName.c_str(), data.data(), &size)) return false;
  // Only whole floats count: 10 bytes give 2 floats and the last 2 bytes are dropped.
  out.floats.resize(size / 4);
  if (!out.floats.empty()) std::memcpy(out.floats.data(), data.data(), out.floats.size() * 4);
  out.name = valueName;
  CRegistryKey strings(calder::platform::RegistryRoot::CurrentUser, nullptr);
  const std::u16string path = moduleKey.GetKeyPath() + u"\\" + valueName;
  // The strings are optional; without the subkey the read still succeeds with the floats alone.
  if (strings.OpenKey(path.c_str(), false, kKeyRead)) {
    for (int i = 0; i < 1000; ++i) {
      char number[8];
      std::snprintf(number, sizeof number, "%03d", i);
      std::u16string text;
      // The first missing number ends the list: with "000", "001" and "003" present, two strings
      // are read.
      if (!strings.GetString(Utf8ToWide(number).c_str(), text)) break;
      out.strings.push_back(text);
    }
  }
  return true;
}

void ConvertTemplatesToV2() {
  CRegistryKey templates(calder::platform::RegistryRoot::CurrentUser, nullptr);
  if (!templates.OpenKey(kTemplatesRegistryKey, false, kKeyReadWrite)) return;
  if (templates.GetDword(kConvertedValue, 0) != 0) return;
  const std::set<int32_t> integers = BuildV1TemplateIndexMap();
  bool everyTemplateWritten = true;
  std::u16string module, keyClass;
  for (uint32_t m = 0; templates.EnumKey(m, module, keyClass); ++m) {
    // An enumeration error ends the loop (and the conversion runs again next time).
    if (templates.GetLastError() != 0) {
      everyTemplateWritten = false;
      break;
    }
    CRegistryKey moduleKey(calder::platform::RegistryRoot::CurrentUser, nullptr);
    const std::u16string modulePath = templates.GetKeyPath() + u"\\" + module;
    if (!moduleKey.OpenKey(modulePath.c_str(), false, kKeyRead)) continue;
    const std::vector<int32_t> ids = V1TemplateModuleIds(module);
    // A module outside the table is skipped and does not hold back the flag.
    if (ids.empty()) continue;
    const std::u16string group = RenameV1TemplateGroup(module);
    std::vector<std::u16string> names;
    std::u16string valueName;
    uint32_t type = 0;
    for (uint32_t v = 0; moduleKey.EnumValue(v, valueName, nullptr, nullptr, &type); ++v) {
      V1Template old;
      ReadV1TemplateValues(valueName, moduleKey, old);  // unreadable: a template without values
      ParameterTemplate converted;
      // '/' and every other character a file name cannot hold become '-'.
      converted.templateName = ReplaceInvalidPathChars(valueName);
      converted.moduleName = module;
      converted.groupName = group;
      // Pairs floats and ids by position and stops at the shorter list. For "Bend" (666, 667) the
      // floats 0.5 and 2.7 become Float 0.5 for 666 and Long 2 for 667; a third float would have
      // no id and is ignored.
      for (std::size_t j = 0; j < old.floats.size() && j < ids.size(); ++j) {
        const int32_t id = ids[j];
        const float f = old.floats[j];
        TemplateValueMap::SetValue(
            id, integers.count(id) ? TesselValue::Long(TruncateToInt(f)) : TesselValue::Float(f), converted);
      }
      converted.stringList = old.strings;
      if (!converted.Save()) everyTemplateWritten = false;
      // Listed even when saving failed, since ReadTemplateOrder passes over items without a file.
      names.push_back(converted.templateName);
    }
    // Error 259 is accepted as the normal end of the values; another one means that some may not
    // have been reached.
    if (moduleKey.GetLastError() != 0 && moduleKey.GetLastError() != 259) everyTemplateWritten = false;
    // WriteTemplateToc does not create the folder, and its temporary file is made inside it.
    calder::platform::CreateDirectoryPath(TemplateModuleFolder(module));
    if (!WriteTemplateToc(module, names)) everyTemplateWritten = false;
  }
  // Set last, so that an interrupted or partly failed run leaves the flag unset and the next
  // ListTemplates converts again.
  if (everyTemplateWritten) templates.SetDword(kConvertedValue, 1);
}

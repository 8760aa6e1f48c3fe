/*
 * Writes a parameter template as XML text and reads it back. Serialize turns the id of a value
 * into a path, which TemplateWriter turns into nested elements; LoadDocument walks the elements,
 * rebuilds the paths and looks up the ids. The group name steers both directions through a path
 * prefix, which is left out of the file, and a cord offset, which is subtracted from indexes on
 * writing and added on reading, so both must run with the same group. Scoped values go into a list
 * of their own, by number instead of path. Reading fills a copy, which is taken over only when no
 * problem was found.
 */
#include "hub/TesselParamTemplate.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "hub/TesselParamPaths.h"
#include "hub/TesselTemplateStore.h"
#include "hub/TesselTemplateXml.h"
#include "model/TesselEffectCreator.h"
#include "platform/PlatformFolders.h"
#include "platform/PlatformText.h"

using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;
using xercesc::DOMElement;
using xercesc::DOMNode;

namespace {

struct GroupPrefix {
  const char16_t* group;
  const char* prefix;
};
// Values of a listed group are stored without the prefix: under "Amp Envelope",
// "envelope/amp/attack-1-time" becomes "attack-1-time". "Effects 2" to "Effects 4" map to
// aux-effect numbers one lower.
constexpr GroupPrefix kGroupPrefixes[] = {
    {u"Amp Envelope", "envelope/amp"},
    {u"Filter Envelope", "envelope/filter"},
    {u"Aux Envelope", "envelope/aux"},
    {u"LFO 1", "lfo/1"},
    {u"LFO 2", "lfo/2"},
    {u"Effects A", "effect/1"},
    {u"Effects B", "effect/2"},
    {u"Effects 2", "aux-effect/1"},
    {u"Effects 3", "aux-effect/2"},
    {u"Effects 4", "aux-effect/3"},
    {u"Function Generator 1", "function-generator/1"},
    {u"Function Generator 2", "function-generator/2"},
    {u"Function Generator 3", "function-generator/3"},
};

// Paths nest no deeper than a few steps; a deeper document is read this far.
constexpr int kMaxDepth = 32;

bool StartsWithDigit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// One step of a relative path: a name, with the number that follows it when there is one.
struct Step {
  std::string name;
  bool numbered = false;
  int32_t number = 0;
};

// Joins a number to the name before it: "voice-cord/12/amount" gives the step voice-cord with
// number 12, then the step amount.
std::vector<Step> SplitSteps(const std::string& path) {
  std::vector<std::string> parts;
  SplitPath(path, parts);
  std::vector<Step> steps;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Step step{parts[i]};
    if (i + 1 < parts.size() && StartsWithDigit(parts[i + 1])) {
      step.numbered = true;
      step.number = static_cast<int32_t>(std::strtol(parts[i + 1].c_str(), nullptr, 10));
      ++i;
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// The path a value is stored under in a group with a prefix: the last component, with the one
// before it when the last is a number.
std::string RelativePath(const std::string& path) {
  std::vector<std::string> parts;
  SplitPath(path, parts);
  // The number alone would lose the name it counts, and SplitSteps needs both to make one indexed
  // element: "a/b/3" gives "b/3", while "a/3/b" gives "b".
  if (parts.size() >= 2 && StartsWithDigit(parts.back())) return parts[parts.size() - 2] + "/" + parts.back();
  return parts.empty() ? path : parts.back();
}

// The writer's chain of open containers.
class TemplateWriter {
 public:
  TemplateWriter(std::string& out, int cordOffset) : out_(out), cordOffset_(cordOffset) {}

  void Write(const std::string& path, const char* type, const std::string& text) {
    const std::vector<Step> steps = SplitSteps(path);
    if (steps.empty()) return;
    // The last step is the leaf, which is written and closed at once and so does not join the open
    // chain.
    const std::size_t containers = steps.size() - 1;
    std::size_t same = 0;
    while (same < open_.size() && same < containers && open_[same].name == steps[same].name &&
           open_[same].number == steps[same].number)
      ++same;
    CloseTo(same);
    for (std::size_t i = same; i < containers; ++i) {
      WriteStartElement(out_, steps[i].name, IndexAttribute(steps[i]));
      open_.push_back({steps[i].name, steps[i].numbered, steps[i].numbered ? steps[i].number : 0});
    }
    const Step& leaf = steps.back();
    XmlAttributes attributes = IndexAttribute(leaf);
    if (type != nullptr) attributes.emplace_back("type", type);
    WriteStartElement(out_, leaf.name, std::move(attributes));
    out_ += EscapeXmlText(text);
    WriteEndElement(out_, leaf.name);
  }

  void CloseTo(std::size_t depth) {
    while (open_.size() > depth) {
      WriteEndElement(out_, open_.back().name);
      open_.pop_back();
    }
  }

 private:
  XmlAttributes IndexAttribute(const Step& step) const {
    if (!step.numbered) return {};
    // The offset comes off any number in the path: under "Cords 19 - 19" it is 18, so cord 19 is
    // written as 1.
    return {{"index", std::to_string(step.number - cordOffset_)}};
  }

  std::string& out_;
  int cordOffset_;
  std::vector<Step> open_;  // `number` is 0 for a step without one
};

std::u16string TrimLeading(const std::u16string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n')) ++i;
  return text.substr(i);
}

// Without an effect creator object the GUID is still looked up, through the free function.
float EffectTypeIdOfGuid(const TsFxGuid& guid) {
  return gTsEffectCreator != nullptr ? gTsEffectCreator->TypeIdOfGuid(guid) : TsEffectTypeIdOfGuid(guid);
}

// A leaf's text as a message shows it: leading white space removed, at most 40 characters.
std::u16string QuotedText(const DOMElement* leaf) {
  std::u16string text = TrimLeading(GetElementText(leaf));
  if (text.size() > 40) {
    // When the 40th unit is the first half of a surrogate pair, the cut falls before it, at 39, so
    // the pair is not split.
    const std::size_t cut = text[39] >= 0xD800 && text[39] <= 0xDBFF ? 39 : 40;  // whole characters
    text = text.substr(0, cut) + u"...";
  }
  return u"\"" + text + u"\"";
}

// Null tells Serialize to write the value without a type attribute.
const char* ValueTypeName(int32_t kind) {
  switch (kind) {
    case kTesselValueFloat: return "float";
    case kTesselValueLong: return "long";
    case kTesselValueBool: return "bool";
    case kTesselValueDouble: return "double";
    default: return nullptr;
  }
}

bool ReadUnsigned(const std::u16string& text, uint32_t limit, uint32_t* out) {
  // Ten digits are enough for 4294967295, and even 9999999999 fits in 64 bits, so the sum cannot
  // overflow before it is compared with the limit.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + static_cast<uint64_t>(c - u'0');
  }
  if (v > limit) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// The "scoped-values" element's values; the first one that does not fit is named in `problem`.
void ReadScopedValues(const DOMElement* root, std::vector<ScopedTemplateValue>& out, std::u16string& problem) {
  for (const DOMElement* list = root->getFirstElementChild(); list != nullptr; list = list->getNextElementSibling()) {
    if (GetElementName(list) != u"scoped-values") continue;
    for (const DOMElement* e = list->getFirstElementChild(); e != nullptr; e = e->getNextElementSibling()) {
      if (GetElementName(e) != u"value") continue;
      uint32_t id = 0, scope = 0, object = 0;
      if (!ReadUnsigned(GetAttributeText(e, u"id"), 0xFFFF, &id) ||
          !ReadUnsigned(GetAttributeText(e, u"scope"), 0xFFFF, &scope) ||
          !ReadUnsigned(GetAttributeText(e, u"object"), 0xFFFFFFFFu, &object)) {
        if (problem.empty()) problem = u" a scoped value has no valid id, scope or object";
        continue;
      }
      // The limits checked above make these casts exact: a scope is at most 0xFFFF and fits in 16
      // bits.
      ScopedTemplateValue v{static_cast<int32_t>(id), static_cast<uint16_t>(scope), object, TesselValue{}};
      if (GetTypeAttribute(e) == u"guid") {
        TsFxGuid guid{};
        if (!GuidFromString(TrimLeading(GetElementText(e)), guid)) {
          if (problem.empty()) problem = u" scoped value " + IntToWideString(v.id) + u" holds " + QuotedText(e) +
                                         u", which is not an effect type GUID";
          continue;
        }
        // An effect type is a GUID in the file but a float type id in memory.
        v.value = TesselValue::Float(EffectTypeIdOfGuid(guid));
      } else {
        bool fits = true;
        v.value = ReadTypedValue(e, &fits);
        if (!fits) {
          if (problem.empty()) problem = u" scoped value " + IntToWideString(v.id) + u" holds " + QuotedText(e) +
                                         u", which is not of the type \"" + GetTypeAttribute(e) + u"\"";
          continue;
        }
      }
      out.push_back(v);
    }
  }
}

// Reads the element's children into `target`; the number of element children. The first leaf
// whose value does not fit its type is named in `problem` (its value is not stored).
int ReadTemplateElements(ParameterTemplate& target, int cordOffset, const std::u16string& parentPath,
                         const DOMElement* element, int depth, std::u16string& problem) {
  int count = 0;
  for (const DOMElement* child = element->getFirstElementChild(); child != nullptr;
       child = child->getNextElementSibling()) {
    ++count;
    std::u16string part = GetElementName(child);
    std::u16string index = GetAttributeText(child, u"index");
    if (!index.empty()) {
      // Undoes the writer's subtraction: under "Cords 19 - 19" an index of 1 becomes 1 + 18 = 19.
      // With an offset of 0 the index text goes into the path as it stands.
      if (cordOffset != 0) {
        // An index beyond the int range is clamped to it, so adding the offset cannot overflow.
        const long n = std::clamp<long>(std::strtol(WideToUtf8(index).c_str(), nullptr, 10), INT_MIN, INT_MAX);
        index = Utf8ToWide(std::to_string(static_cast<long long>(n) + cordOffset));
      }
      part += u"/" + index;
    }
    const std::u16string path = parentPath + part;
    // At the depth limit the children are not visited, and the element is handled as a leaf.
    const int children =
        depth < kMaxDepth ? ReadTemplateElements(target, cordOffset, path + u"/", child, depth + 1, problem) : 0;
    if (children != 0) continue;
    // Tested before the id lookup, because a label needs no table row. Labels are taken in
    // document order, whatever their index, and those past kTemplateMaxLabels are dropped.
    if (GetTypeAttribute(child) == u"string") {
      if (target.stringList.size() < kTemplateMaxLabels) target.stringList.push_back(TrimLeading(GetElementText(child)));
      continue;
    }
    const int32_t id = ParameterPathToIdW(path);
    // A path without a row is passed over and sets no problem, so a file with unknown elements can
    // still load.
    if (id == -1) continue;
    if (IsEffectTypeParameter(id)) {
      TsFxGuid guid{};
      if (GuidFromString(TrimLeading(GetElementText(child)), guid))
        TemplateValueMap::SetValue(id, TesselValue::Float(EffectTypeIdOfGuid(guid)), target);
      else if (problem.empty())
        problem = u" " + path + u" holds " + QuotedText(child) + u", which is not an effect type GUID";
      continue;
    }
    bool fits = true;
    const TesselValue value = ReadTypedValue(child, &fits);
    if (fits) {
      TemplateValueMap::SetValue(id, value, target);
    } else if (problem.empty()) {
      problem = u" " + path + u" holds " + QuotedText(child) + u", which is not of the type \"" +
                GetTypeAttribute(child) + u"\"";
    }
  }
  return count;
}

}  // namespace

// An empty result means that full paths are written and read for the group.
std::string TemplateGroupPrefix(const std::u16string& group) {
  for (const GroupPrefix& g : kGroupPrefixes) {
    if (group == g.group) return g.prefix;
  }
  return {};
}

// One less than the cord number in the group's name, so that this cord is stored with index 1. A
// group that is not listed gets 0 and keeps its numbers.
int CordLayoutIndex(const std::u16string& group) {
  if (group == u"Cords 10 - 10") return 9;
  if (group == u"Cords 19 - 19") return 18;
  if (group == u"Cords 28 - 28") return 27;
  if (group == u"Preset Cords 09 - 09") return 8;
  return 0;
}

// Serialize and ReadTemplateElements both branch on this, so adding an id changes how its value is
// written and read alike; ReadScopedValues goes by the "guid" type attribute instead. The ids lie
// 4096 apart: 901 + 4096 = 4997.
bool IsEffectTypeParameter(int32_t id) {
  return id == 901 || id == 4997 || id == 9093 || id == 13189 || id == 17285;
}

std::string ParameterTemplate::FilePath() const {
  return TemplateModuleFolder(moduleName) + WideToUtf8(calder::platform::ReplaceInvalidPathChars(templateName)) +
         ".xml";
}

std::string ParameterTemplate::Serialize() const {
  const int cordOffset = CordLayoutIndex(groupName);
  const std::string prefix = TemplateGroupPrefix(groupName);
  std::string out;
  WriteXmlDeclaration(out);
  WriteStartElement(out, "template", {{"module", WideToUtf8(moduleName)}, {"name", WideToUtf8(templateName)}});
  TemplateWriter writer(out, cordOffset);
  if (moduleName == kInitialControllersModule) {
    for (std::size_t i = 0; i < stringList.size() && i < kTemplateMaxLabels; ++i) {
      // Labels count from 1 in the file: the first one is stored under index 1.
      writer.Write("initial-controller/" + std::to_string(i + 1) + "/label", "string", WideToUtf8(stringList[i]));
    }
  }
  for (const auto& [id, value] : valueMap) {
    const std::string path = ParameterIdToPath(id);
    const std::string relative = prefix.empty() ? path : RelativePath(path);
    if (IsEffectTypeParameter(id)) {
      writer.Write(relative, "guid", EffectTypeToGuidString(value.AsFloat()));
      continue;
    }
    writer.Write(relative, ValueTypeName(value.kind), WideToUtf8(value.ToString()));
  }
  // Must come before the scoped values, or they would land inside the last open container, where
  // ReadScopedValues does not look.
  writer.CloseTo(0);
  if (!scopedValues.empty()) {
    WriteStartElement(out, "scoped-values", {});
    for (const ScopedTemplateValue& v : scopedValues) {
      // The id is written as a plain number, with no path and no cord offset, so the group name
      // plays no part in reading it back.
      XmlAttributes attributes{{"id", std::to_string(v.id)},
                               {"object", std::to_string(v.object)},
                               {"scope", std::to_string(v.scope)}};
      std::string text;
      if (IsEffectTypeParameter(v.id)) {
        attributes.emplace_back("type", "guid");
        text = EffectTypeToGuidString(v.value.AsFloat());
      } else {
        const char* type = ValueTypeName(v.value.kind);
        if (type != nullptr) attributes.emplace_back("type", type);
        text = WideToUtf8(v.value.ToString());
      }
      WriteStartElement(out, "value", std::move(attributes));
      out += EscapeXmlText(text);
      WriteEndElement(out, "value");
    }
    WriteEndElement(out, "scoped-values");
  }
  WriteEndElement(out, "template");
  return out;
}

bool ParameterTemplate::Save() const {
  // The folder has to exist before the file is written; when it cannot be made, nothing is
  // written.
  if (!calder::platform::CreateDirectoryPath(TemplateModuleFolder(moduleName))) return false;
  return WriteFileReplacing(FilePath(), Serialize());
}

bool ParameterTemplate::Load() {
  const std::string path = FilePath();
  xercesc::DOMDocument* document = ParseXmlFile(GetXmlParser(), path);
  if (document == nullptr) return false;
  std::u16string problem;
  const bool loaded = LoadDocument(document, &problem);
  // Released only after LoadDocument has finished with the elements. `problem` owns its text, so
  // it can still be shown afterwards.
  ReleaseXmlDocuments();
  if (!loaded) ShowXmlFileError(path, problem);
  return loaded;
}

bool ParameterTemplate::LoadDocument(DOMNode* document, std::u16string* problem) {
  const DOMElement* root = FindElement(document, u"template");
  // A document without this element counts as loaded and leaves the template as it was.
  if (root == nullptr) return true;
  const std::string prefix = TemplateGroupPrefix(groupName);
  const std::u16string base = prefix.empty() ? std::u16string() : Utf8ToWide(prefix) + u"/";
  // Read into a copy: a document with a value that does not fit its type changes nothing.
  ParameterTemplate read = *this;
  std::u16string found;
  // The root's own name is not part of any path; `base` puts back the prefix that Serialize left
  // out.
  ReadTemplateElements(read, CordLayoutIndex(groupName), base, root, 0, found);
  ReadScopedValues(root, read.scopedValues, found);
  if (!found.empty()) {
    if (problem != nullptr) *problem = std::move(found);
    return false;
  }
  // Only the contents are taken over, and only after the check above. Labels and scoped values
  // from the document follow those the template already held, since the copy started with them.
  valueMap = std::move(read.valueMap);
  stringList = std::move(read.stringList);
  scopedValues = std::move(read.scopedValues);
  return true;
}

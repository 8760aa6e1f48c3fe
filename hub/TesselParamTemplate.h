#pragma once
// A parameter template: a named set of parameter values for one section of the editor (an
// envelope, an LFO, a block of cords, an effect slot, the initial controllers and their labels,
// ...), kept as one XML file in the folder of its module under the templates folder.
//
// The file stores each value under its path name (hub/TesselParamPaths.h). A group with a path
// prefix ("LFO 1" is lfo/1) stores paths relative to it, so a template saved from one LFO loads
// into the other; the cord groups ("Cords 19 - 19") store cord numbers relative to their first
// cord. The file format is described in hub/TesselTemplateXml.h; a value is a leaf element with a
// "type" attribute ("float", "long", "bool", "double", "guid" for effect types, "string" for the
// controller labels) inside container elements, one per path step, numbered steps carrying an
// "index" attribute.
//
// User-interface thread.

#include <xercesc/dom/DOM.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model/TesselValue.h"

// A value that belongs to one scope and object of its editor page (a channel of the mixer, the
// multisetup, the engine-wide values): a template of a section that spans several of them keeps
// each value where it was.
struct ScopedTemplateValue {
  int32_t id = 0;
  uint16_t scope = 0;
  uint32_t object = 0;
  TesselValue value;
};

class ParameterTemplate {
 public:
  std::u16string templateName;  // the file name without ".xml"
  std::u16string moduleName;    // the folder that holds the file
  std::u16string groupName;     // the editor section: path prefix and cord offset; not stored
  std::map<int32_t, TesselValue> valueMap;
  std::vector<std::u16string> stringList;  // controller labels ("Preset Initial Controllers")
  // Values with their scope and object, stored by id in a "scoped-values" element (one "value"
  // element each, with "id", "scope" and "object" attributes and the value's type); readers that
  // do not know the element pass over it.
  std::vector<ScopedTemplateValue> scopedValues;

  // Writes the file (through a temporary file, so an old file stays whole on failure). False
  // when the folder or the file cannot be written. The names become file and folder names with
  // every character a file name cannot hold replaced by "-".
  bool Save() const;
  // Adds the file's values and labels to the template. False, with a message shown and the
  // template as it was, when the file is missing or not XML or a value does not fit its type (a
  // type outside the table, a text that is not a number of its type, an effect type that is not
  // a GUID); parts that fit no parameter are passed over.
  bool Load();
  // Adds what a parsed document holds; false (the template unchanged, the first value that does
  // not fit its type named in `problem`) as for Load.
  bool LoadDocument(xercesc::DOMNode* document, std::u16string* problem = nullptr);

  // The bytes Save writes.
  std::string Serialize() const;
  // The file's path (UTF-8).
  std::string FilePath() const;
};

// Storing a value replaces an earlier value of the same id.
struct TemplateValueMap {
  static void SetValue(int32_t id, const TesselValue& value, ParameterTemplate& target) {
    target.valueMap[id] = value;
  }
};

// The path prefix of a group ("" when it stores full paths) and its cord offset.
std::string TemplateGroupPrefix(const std::u16string& group);
int CordLayoutIndex(const std::u16string& group);
// Whether the id is one of the effect-type parameters (stored as a GUID).
bool IsEffectTypeParameter(int32_t id);

inline constexpr size_t kTemplateMaxLabels = 16;
inline constexpr char16_t kInitialControllersModule[] = u"Preset Initial Controllers";

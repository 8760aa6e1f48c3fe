#pragma once
// The template store: the folder tree of the parameter template files, grouped in modules (one
// folder per module), each module with an optional order file "template.toc" that fixes the order
// in which its templates are listed; and the one-time conversion of the templates an earlier
// generation of the program kept in the registry.
//
// Templates folder: the data folder ($XDG_DATA_HOME/calder/) followed by "Templates/". Module and
// template names become folder and file names with every character a file name cannot hold
// replaced by "-", so no name reaches outside its module folder.
//
// The order file: the declaration line, "<toc>", one "<item>name</item>" line per template in
// list order, "</toc>", in the line form of the template files.
//
// User-interface thread.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class CRegistryKey;

// The templates folder, ending with a slash (UTF-8).
std::string GetTemplatesFolder();
// The folder of a module, ending with a slash.
std::string TemplateModuleFolder(const std::u16string& module);

// Runs the conversion of old templates (once per user), then ReadTemplateOrder.
int32_t ListTemplates(const std::u16string& module, std::vector<std::u16string>& names);
// Appends the module's template names in list order: the order file's items that name a file,
// then the other files in character-code order. Returns the vector's size.
int32_t ReadTemplateOrder(const std::u16string& module, std::vector<std::u16string>& names);
// Writes the module's order file (the module folder is not created); false when it cannot be
// written.
bool WriteTemplateToc(const std::u16string& module, const std::vector<std::u16string>& names);
// Deletes the template's file; true when it was deleted.
bool DeleteTemplate(const std::u16string& module, const std::u16string& name);
// Gives the template's file the new name; false when a file of that name exists or the rename
// fails. The order file is left alone.
bool RenameTemplate(const std::u16string& module, const std::u16string& oldName, const std::u16string& newName);

// ---------------------------------------------------------------------------------------------
// Old registry templates, under HKEY_CURRENT_USER in kTemplatesRegistryKey: one subkey per module,
// in it one binary value per template (32-bit floats, one per value index of the module) and
// optionally a subkey named by the template with its strings "000", "001", ...; the value
// "ConvertedToV2" is 1 once the conversion has run.

inline constexpr char16_t kTemplatesRegistryKey[] = u"Software\\Halvard Ziviridadizu\\\\Tamberline Family\\Templates\\";

struct V1Template {
  std::u16string name;
  std::vector<std::u16string> strings;
  std::vector<float> floats;
};

// Turns every old template into a template file and writes an order file per module; the flag
// is set only when every template was written.
void ConvertTemplatesToV2();
// Reads one old template from the open module key; false when its data cannot be read.
bool ReadV1TemplateValues(const std::u16string& valueName, CRegistryKey& moduleKey, V1Template& out);
// "Envelope" -> "Amp Envelope", "LFO" -> "LFO 1", "Effects" -> "Effects A", else "".
std::u16string RenameV1TemplateGroup(const std::u16string& module);
// The ids whose old values convert to integers.
std::set<int32_t> BuildV1TemplateIndexMap();
// The parameter id of each value index of an old module; empty for a module not in the table.
std::vector<int32_t> V1TemplateModuleIds(const std::u16string& module);

#pragma once
// The small XML layer of the parameter template files and the template order files: a
// process-wide DOM parser (Xerces-C) with helpers to find elements and read their names,
// attributes, texts and typed values, and the writer of the files' own line form.
//
// The writer's form, byte for byte: ASCII for every fixed part, names and texts in UTF-8, every
// line ending with a carriage return and a line feed. A start tag is "<", the name, one space,
// then name="value" followed by one space for each attribute (in alphabetical order of the
// names), then ">". An end tag is "</name>". Texts escape '&', '<' and '>'; attribute values '&',
// '<' and '"'.
//
// User-interface thread (the parser is shared and not guarded).

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "effects/include/TsFx.h"
#include "model/TesselValue.h"

// The process-wide parser; the XML library is initialised on first use and terminated at
// process end. A failed initialisation is shown in a message box.
xercesc::XercesDOMParser* GetXmlParser();

// Parses a file (UTF-8 path). A failure (a missing file included) shows "Error while parsing "
// + path + "\n  Exception message:" + the parser's message and gives null. The document stays
// valid until the parser's next parse.
xercesc::DOMDocument* ParseXmlFile(xercesc::XercesDOMParser* parser, const std::string& path);
// The same for bytes in memory; `name` stands for the path in the message.
xercesc::DOMDocument* ParseXmlMemory(xercesc::XercesDOMParser* parser, const void* data, std::size_t size,
                                     const std::string& name);

// Shows a file's content problem the way a parse failure is shown ("Error while parsing " + path
// + "\n  Exception message:" + the message).
void ShowXmlFileError(const std::string& path, const std::u16string& message);

// Frees every document the shared parser made (and the last parse's error text).
void ReleaseXmlDocuments();

// The document's root element or the element itself; then the first descendant element with the
// name, or that element when none has it. Null for any other node.
xercesc::DOMElement* FindElement(xercesc::DOMNode* node, const std::u16string& name);
std::u16string GetElementName(const xercesc::DOMElement* element);
// Empty when the attribute is missing.
std::u16string GetAttributeText(const xercesc::DOMElement* element, const std::u16string& name);
std::u16string GetTypeAttribute(const xercesc::DOMElement* element);
// The value of the element's first text child; empty when it has none.
std::u16string GetElementText(const xercesc::DOMElement* element);
// By the "type" attribute: "float" kind 1, "long" kind 2, "bool" kind 3, "double" kind 4; any
// other type, or a text that does not read as a number, kind 0. White space around the number is
// ignored. `fits`, when given, tells whether the value is what the writer makes of a value: false
// for a type outside the table or a text that is not wholly a number of its type (in range); an
// element without a type attribute (the writer's form of a value of no kind) fits.
TesselValue ReadTypedValue(const xercesc::DOMElement* element, bool* fits = nullptr);

// The writer: appends to `out`.
using XmlAttributes = std::vector<std::pair<std::string, std::string>>;  // name, UTF-8 value
void WriteXmlDeclaration(std::string& out);
// Attributes are written sorted by name.
void WriteStartElement(std::string& out, const std::string& name, XmlAttributes attributes);
void WriteEndElement(std::string& out, const std::string& name);
// Start tag without attributes and without a space, the text, the end tag, on one line.
void WriteTextElement(std::string& out, const std::string& name, const std::string& text);
std::string EscapeXmlText(const std::string& text);
std::string EscapeXmlAttribute(const std::string& text);

std::u16string IntToWideString(int32_t n);

// A GUID in the braced registry form ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case).
std::string GuidToString(const TsFxGuid& guid);
// False when the text is not that form (letters of either case are read).
bool GuidFromString(const std::u16string& text, TsFxGuid& guid);
// The GUID of the installed effect with this type id; the all-zero GUID when none has it.
std::string EffectTypeToGuidString(float typeId);

// Writes the bytes to a temporary file beside `path`, flushes it and renames it over `path`:
// the old file stays whole when the write fails. False on any failure.
bool WriteFileReplacing(const std::string& path, const std::string& bytes);

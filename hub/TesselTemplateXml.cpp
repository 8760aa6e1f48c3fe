/*
 * Parses XML into DOM documents with one shared Xerces parser, reads names, texts and typed values
 * out of them, and builds XML text that is written to disk by replacing the old file in one step.
 * GetXmlParser must come first, since it initialises the library and sets up the parser that
 * ParseXmlFile and ParseXmlMemory are given. Both go through Parse, which turns exceptions, errors
 * kept by the handler and overlong text into one message box and a null result. Documents belong
 * to the parser until ReleaseXmlDocuments, while the reading helpers return copies that outlive
 * them. The writing helpers only append to a string, which the caller hands to WriteFileReplacing.
 */
#include "hub/TesselTemplateXml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "controls/RvxMsgBox.h"
#include "model/TesselEffectCreator.h"
#include "platform/PlatformText.h"

using namespace xercesc;
using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

namespace {

// Copies the text, so the result stays valid after the document is released; null becomes an empty
// string.
std::u16string FromXml(const XMLCh* text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

// Keeps the first error of a parse (a fatal one stops the parse).
class ParseErrors : public ErrorHandler {
 public:
  // Warnings are dropped and do not fail a parse.
  void warning(const SAXParseException&) override {}
  // The parser may carry on after such an error, so Parse looks at the failed flag once parsing
  // has ended.
  void error(const SAXParseException& e) override { Keep(e); }
  void fatalError(const SAXParseException& e) override { Keep(e); }
  void resetErrors() override {
    failed = false;
    // The swap gives the buffer back as well, where clear() could keep its capacity.
    std::u16string().swap(message);
  }
  bool failed = false;
  std::u16string message;

 private:
  void Keep(const SAXParseException& e) {
    if (failed) return;
    failed = true;
    message = FromXml(e.getMessage()) + u" (line " + IntToWideString(static_cast<int32_t>(e.getLineNumber())) + u")";
  }
};

// Why the templates' parser stopped a parse.
struct TemplateRefusal {
  std::u16string message;
};

// The templates' parser. A template may not declare an entity (a few hundred bytes of entity
// declarations can stand for gigabytes of text; the writer never writes one): the first
// declaration stops the parse, so what a template holds is never larger than its file. No one
// text or attribute value may be longer than kMaxTextChars either; a longer one is dropped and
// fails the parse.
class TemplateParser : public XercesDOMParser {
 public:
  static constexpr XMLSize_t kMaxTextChars = 65536;

  void entityDecl(const DTDEntityDecl& entityDecl, const bool isPEDecl, const bool) override {
    // The scanner cleans up after an exception from its handlers and passes it on to the caller.
    throw TemplateRefusal{u"the file declares the entity \"" + std::u16string(isPEDecl ? u"%" : u"") +
                          FromXml(entityDecl.getName()) + u"\" (a template declares no entities)"};
  }
  bool TextTooLong() const { return textTooLong_; }

  // The parser is reused, so the count and the flag of the previous document must not carry over.
  void startDocument() override {
    textTooLong_ = false;
    textChars_ = 0;
    XercesDOMParser::startDocument();
  }
  void docCharacters(const XMLCh* const chars, const XMLSize_t length, const bool cdataSection) override {
    // One text can arrive in several pieces, so their lengths are added up. Pieces of 40000 and
    // 30000 characters make 70000: the second is dropped and the flag makes Parse refuse the whole
    // document, including the first piece already stored.
    textChars_ += length;
    if (textChars_ > kMaxTextChars) {
      textTooLong_ = true;
      return;
    }
    XercesDOMParser::docCharacters(chars, length, cdataSection);
  }
  void startElement(const XMLElementDecl& elemDecl, const unsigned int urlId, const XMLCh* const elemPrefix,
                    const RefVectorOf<XMLAttr>& attrList, const XMLSize_t attrCount, const bool isEmpty,
                    const bool isRoot) override {
    // The limit applies to the text between two tags, not to the document, so each start or end
    // tag begins a new count.
    textChars_ = 0;
    for (XMLSize_t i = 0; i < attrCount; ++i)
      if (XMLString::stringLen(attrList.elementAt(i)->getValue()) > kMaxTextChars) textTooLong_ = true;
    XercesDOMParser::startElement(elemDecl, urlId, elemPrefix, attrList, attrCount, isEmpty, isRoot);
  }
  void endElement(const XMLElementDecl& elemDecl, const unsigned int urlId, const bool isRoot,
                  const XMLCh* const elemPrefix) override {
    textChars_ = 0;
    XercesDOMParser::endElement(elemDecl, urlId, isRoot, elemPrefix);
  }

 private:
  XMLSize_t textChars_ = 0;  // of the text since the last tag
  bool textTooLong_ = false;
};

// Owns what the parser points to. The parser holds plain pointers to the security manager and the
// error handler, so both must outlive it.
struct XmlLibrary {
  bool initialised = false;
  std::unique_ptr<XercesDOMParser> parser;
  std::unique_ptr<SecurityManager> security;
  ParseErrors errors;
  ~XmlLibrary() {
    // Xerces objects must be gone before Terminate shuts the library down, so they are released
    // here by hand; left to the members' own destructors, they would be freed after it.
    parser.reset();
    security.reset();
    if (initialised) XMLPlatformUtils::Terminate();
  }
};

XmlLibrary& Library() {
  // Built on the first call and destroyed at process end, which is when the library is terminated.
  static XmlLibrary library;
  return library;
}

void ShowParseFailure(const std::string& path, const std::u16string& message) {
  RvxMsgBox(u"Error while parsing " + Utf8ToWide(path) + u"\n" + u"  Exception message:" + message, 0, 0,
            {kButtonOk | kButtonDefault | kButtonIsCancel});
}

DOMDocument* Parse(XercesDOMParser* parser, const InputSource& source, const std::string& path) {
  if (parser == nullptr) return nullptr;
  ParseErrors& errors = Library().errors;
  // Clears the error of an earlier parse, which would otherwise fail this one.
  errors.resetErrors();
  std::u16string failure;
  try {
    parser->parse(source);
  } catch (const XMLException& e) {
    failure = FromXml(e.getMessage());
  } catch (const SAXParseException& e) {
    failure = FromXml(e.getMessage());
  } catch (const DOMException& e) {
    failure = FromXml(e.getMessage());
  } catch (const OutOfMemoryException&) {
    failure = u"out of memory";
  } catch (const TemplateRefusal& refusal) {
    failure = refusal.message;
  } catch (...) {
    failure = u"unexpected failure";
  }
  // The first cause found is the one shown: an exception, then an error kept by the handler, then
  // the length check.
  if (failure.empty() && errors.failed) failure = errors.message;
  // The length check exists only in TemplateParser; with another parser the cast gives null and
  // the check is skipped.
  if (const auto* own = dynamic_cast<const TemplateParser*>(parser); failure.empty() && own && own->TextTooLong())
    failure = u"a text or attribute value is longer than " +
              IntToWideString(static_cast<int32_t>(TemplateParser::kMaxTextChars)) + u" characters";
  // After a failure the parser may still hold a partly built document, which is not handed out.
  DOMDocument* document = failure.empty() ? parser->getDocument() : nullptr;
  if (document == nullptr) {
    ShowParseFailure(path, failure.empty() ? u"no document" : failure);
    return nullptr;
  }
  return document;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Strips leading white space only; ReadNumber accepts what trails. A text of "12" followed by an
// accented letter becomes "12?", which ReadNumber then rejects.
std::string TrimmedAscii(const std::u16string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  std::string out;
  for (; i < text.size(); ++i) {
    // No number has other characters; one stands in for the rest, so that the text does not read
    // as the number before it.
    out.push_back(text[i] > 0x7F ? '?' : static_cast<char>(text[i]));
    if (text[i] > 0x7F) break;
  }
  return out;
}

// True when the text is wholly a number of T (trailing white space allowed), in range.
template <class T>
bool ReadNumber(const std::string& text, T& value) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // from_chars does not take a leading plus sign, so it is skipped here.
  if (begin != end && *begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr == begin) return false;
  // Whatever follows the number must be white space: "12 " reads as 12, but "12 3" fails, and so
  // does "1.5" read as an integer, where parsing stops at the point.
  for (const char* p = ptr; p != end; ++p) {
    if (!IsSpace(static_cast<char16_t>(*p))) return false;
  }
  return true;
}

}  // namespace

XercesDOMParser* GetXmlParser() {
  XmlLibrary& library = Library();
  // After a failed initialisation no parser is stored, so the next call tries again.
  if (library.parser) return library.parser.get();
  try {
    XMLPlatformUtils::Initialize();
    // Set only after Initialize has returned, so that the destructor calls Terminate only for an
    // initialisation that succeeded.
    library.initialised = true;
  } catch (const XMLException& e) {
    RvxMsgBox(u"Error during Xerces-c Initialization.\n" + std::u16string(u"  Exception message:") +
                  FromXml(e.getMessage()),
              0, 0, {kButtonOk | kButtonDefault | kButtonIsCancel});
    return nullptr;  // the library cannot make a parser without its initialisation
  }
  library.parser = std::make_unique<TemplateParser>();
  // Template files never need outside entities or DTDs: nothing is fetched from elsewhere (and a
  // document type declaration is refused outright).
  library.parser->setLoadExternalDTD(false);
  library.parser->setDisableDefaultEntityResolution(true);
  library.security = std::make_unique<SecurityManager>();
  // The parser does not take ownership, so the library object keeps the security manager alive.
  library.parser->setSecurityManager(library.security.get());
  library.parser->setErrorHandler(&library.errors);
  return library.parser.get();
}

DOMDocument* ParseXmlFile(XercesDOMParser* parser, const std::string& path) {
  if (parser == nullptr) return nullptr;
  std::u16string failure;
  try {
    const std::u16string wide = Utf8ToWide(path);
    LocalFileInputSource source(wide.c_str());
    // Parse reports its own failures and returns null, so the handlers below serve what fails
    // before it, such as building the input source, and no failure is shown twice.
    return Parse(parser, source, path);
  } catch (const XMLException& e) {
    failure = FromXml(e.getMessage());
  } catch (...) {
    failure = u"unexpected failure";
  }
  ShowParseFailure(path, failure);
  return nullptr;
}

DOMDocument* ParseXmlMemory(XercesDOMParser* parser, const void* data, std::size_t size, const std::string& name) {
  if (parser == nullptr) return nullptr;
  // The source reads the caller's bytes without taking them over; they must stay valid during the
  // call only.
  MemBufInputSource source(static_cast<const XMLByte*>(data), size, "memory");
  return Parse(parser, source, name);
}

void ShowXmlFileError(const std::string& path, const std::u16string& message) { ShowParseFailure(path, message); }

void ReleaseXmlDocuments() {
  XmlLibrary& library = Library();
  // Every DOMDocument and DOMElement pointer from this parser is invalid afterwards, so callers
  // must have copied what they need.
  if (library.parser) library.parser->resetDocumentPool();
  library.errors.resetErrors();
}

DOMElement* FindElement(DOMNode* node, const std::u16string& name) {
  if (node == nullptr) return nullptr;
  DOMElement* element = nullptr;
  if (node->getNodeType() == DOMNode::DOCUMENT_NODE) element = static_cast<DOMDocument*>(node)->getDocumentElement();
  else if (node->getNodeType() == DOMNode::ELEMENT_NODE) element = static_cast<DOMElement*>(node);
  if (element == nullptr) return nullptr;
  // This searches the descendants and not the element itself. Asking a document with the root
  // "toc" for "toc" therefore finds nothing here and gets the root through the fallback below. The
  // fallback also returns an element of another name, so a caller that depends on the name has to
  // check it.
  DOMNodeList* found = element->getElementsByTagName(name.c_str());
  if (found != nullptr && found->getLength() > 0) return static_cast<DOMElement*>(found->item(0));
  return element;
}

std::u16string GetElementName(const DOMElement* element) {
  return element != nullptr ? FromXml(element->getTagName()) : std::u16string();
}

// A missing attribute and an empty one both give an empty string; ReadTypedValue uses hasAttribute
// where the difference matters.
std::u16string GetAttributeText(const DOMElement* element, const std::u16string& name) {
  return element != nullptr ? FromXml(element->getAttribute(name.c_str())) : std::u16string();
}

std::u16string GetTypeAttribute(const DOMElement* element) { return GetAttributeText(element, u"type"); }

std::u16string GetElementText(const DOMElement* element) {
  if (element == nullptr) return {};
  // Stops at the first text or CDATA child, so text that follows a nested element is not included.
  for (DOMNode* child = element->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
    if (child->getNodeType() == DOMNode::TEXT_NODE || child->getNodeType() == DOMNode::CDATA_SECTION_NODE)
      return FromXml(child->getNodeValue());
  }
  return {};
}

TesselValue ReadTypedValue(const DOMElement* element, bool* fits) {
  bool fitting = true;
  // Keeps its default value unless a number is read successfully. Type "long" with " 12 " gives
  // Long 12; with "1.5" the result stays at the default and fits becomes false.
  TesselValue result;
  const std::u16string type = GetTypeAttribute(element);
  const std::string text = TrimmedAscii(GetElementText(element));
  if (type == u"float" || type == u"double") {
    double value = 0;
    fitting = ReadNumber(text, value);
    if (fitting) result = type == u"float" ? TesselValue::Float(static_cast<float>(value)) : TesselValue::Double(value);
  } else if (type == u"long" || type == u"bool") {
    int32_t value = 0;
    fitting = ReadNumber(text, value);
    // A bool is stored as a number, and one other than 0 counts as true.
    if (fitting) result = type == u"long" ? TesselValue::Long(value) : TesselValue::Bool(value != 0);
  } else {
    // An element without the attribute fits, but an empty or unknown type does not.
    fitting = element != nullptr && !element->hasAttribute(u"type");
  }
  if (fits != nullptr) *fits = fitting;
  return result;
}

std::string EscapeXmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is looked at once, so the ampersand of an inserted escape is not escaped
  // again. Bytes of multi-byte UTF-8 characters never equal these ASCII characters and pass
  // through unchanged.
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out.push_back(c);
  }
  return out;
}

std::string EscapeXmlAttribute(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The double quote has to be escaped because WriteStartElement encloses values in it; a '>' is
    // allowed inside an attribute value and stays.
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '"') out += "&quot;";
    else out.push_back(c);
  }
  return out;
}

void WriteXmlDeclaration(std::string& out) { out += "<?xml version=\"1.0\" ?>\r\n"; }

void WriteStartElement(std::string& out, const std::string& name, XmlAttributes attributes) {
  // The list was passed by value, so sorting leaves the caller's order alone. Only the values are
  // escaped later; element and attribute names go out as given.
  std::sort(attributes.begin(), attributes.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  out += '<';
  out += name;
  out += ' ';
  for (const auto& [attribute, value] : attributes) {
    out += attribute;
    out += "=\"";
    out += EscapeXmlAttribute(value);
    out += "\" ";
  }
  out += ">\r\n";
}

void WriteEndElement(std::string& out, const std::string& name) {
  out += "</";
  out += name;
  out += ">\r\n";
}

void WriteTextElement(std::string& out, const std::string& name, const std::string& text) {
  out += '<';
  out += name;
  out += '>';
  out += EscapeXmlText(text);
  out += "</";
  out += name;
  out += ">\r\n";
}

std::u16string IntToWideString(int32_t n) { return Utf8ToWide(std::to_string(n)); }

std::string GuidToString(const TsFxGuid& g) {
  // Two braces, 32 digits and 4 dashes make 38 characters, plus the terminating zero.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

bool GuidFromString(const std::u16string& text, TsFxGuid& guid) {
  if (text.size() != 38 || text[0] != u'{' || text[37] != u'}') return false;
  uint8_t nibbles[32];
  int n = 0;
  for (std::size_t i = 1; i < 37; ++i) {
    const char16_t c = text[i];
    // Text positions 9, 14, 19 and 24 hold the dashes. The other 32 of the 36 positions between
    // the braces fill nibbles exactly.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != u'-') return false;
      continue;
    }
    if (c >= u'0' && c <= u'9') nibbles[n++] = static_cast<uint8_t>(c - u'0');
    else if (c >= u'A' && c <= u'F') nibbles[n++] = static_cast<uint8_t>(c - u'A' + 10);
    else if (c >= u'a' && c <= u'f') nibbles[n++] = static_cast<uint8_t>(c - u'a' + 10);
    else return false;
  }
  // Joins digits with the highest first: 1 and A give 0x1A. The guid is written only from here on,
  // so a rejected text leaves it unchanged.
  auto field = [&](int from, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 4 | nibbles[from + i];
    return v;
  };
  guid.data1 = field(0, 8);
  guid.data2 = static_cast<uint16_t>(field(8, 4));
  guid.data3 = static_cast<uint16_t>(field(12, 4));
  // The last eight bytes start at digit 16, two digits each: i = 1 takes digits 18 and 19.
  for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<uint8_t>(field(16 + 2 * i, 2));
  return true;
}

std::string EffectTypeToGuidString(float typeId) {
  // Starts as all zeros and stays so when there is no effect creator or the type id is unknown.
  TsFxGuid guid{};
  if (gTsEffectCreator != nullptr) {
    const int index = gTsEffectCreator->IndexOfTypeId(typeId);
    if (index >= 0) guid = gTsEffectCreator->Guid(index);
  }
  return GuidToString(guid);
}

bool WriteFileReplacing(const std::string& path, const std::string& bytes) {
  const std::string temporary = path + ".tmp-XXXXXX";
  std::string name = temporary;
  // mkstemp overwrites the six X in name with the characters it chose, so name is the real path
  // from here on. Being in the target's folder keeps both on one file system, which rename needs.
  const int fd = mkstemp(name.data());
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop goes on from what is done.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // mkstemp creates the file readable by its owner only, hence the new mode. The fsync comes
  // before the rename so that the name does not point to data that has not reached the disk.
  ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  // close stands first in the condition so that the descriptor is closed after an earlier failure
  // too.
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(name.c_str(), path.c_str()) == 0;
  // Up to the rename the target has not been touched, so after a failure only the temporary file
  // has to go.
  if (!ok) unlink(name.c_str());
  return ok;
}

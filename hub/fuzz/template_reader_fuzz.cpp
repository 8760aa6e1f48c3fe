// The template reader on arbitrary bytes: the XML parser, the template element walk in the groups
// that shift paths and cord numbers, the order-file walk, and the writer on what was read.
#include <cstddef>
#include <cstdint>

#include "controls/RvxMsgBox.h"
#include "hub/TesselParamTemplate.h"
#include "hub/TesselTemplateXml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    SetRvxMessagePresenter([](const RvxMessage&) { return static_cast<int>(kButtonOk); });
    return true;
  }();
  (void)quiet;
  xercesc::DOMDocument* document = ParseXmlMemory(GetXmlParser(), data, size, "fuzz input");
  if (document == nullptr) {
    ReleaseXmlDocuments();
    return 0;
  }
  for (const char16_t* group : {u"", u"LFO 2", u"Cords 19 - 19", u"Function Generator 3"}) {
    ParameterTemplate t;
    t.moduleName = kInitialControllersModule;
    t.templateName = u"fuzz";
    t.groupName = group;
    t.LoadDocument(document);
    (void)t.Serialize();
  }
  if (const xercesc::DOMElement* toc = FindElement(document, u"toc")) {
    for (const xercesc::DOMElement* item = toc->getFirstElementChild(); item != nullptr;
         item = item->getNextElementSibling()) {
      (void)GetElementText(item);
    }
  }
  ReleaseXmlDocuments();
  return 0;
}

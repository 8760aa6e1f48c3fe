#pragma once
// The document templates: the instrument's (101: document and frame, no view; it makes documents
// but no frames, which CreateMainFrameWindow makes) and three that only describe the bank file types
// (104 ".k8b", 102 ".kvb", 103 ".b8k") for the type registration, the extension lists and the file
// dialogs. User-interface thread.

#include <string>
#include <vector>

#include "platform/window/AfxDoc.h"

constexpr UINT IDR_TESSEL_MAIN = 101;
constexpr UINT IDR_TESSEL_KVB = 102;
constexpr UINT IDR_TESSEL_B8K = 103;
constexpr UINT IDR_TESSEL_K8B = 104;

class CTesselDocTemplate : public CMultiDocTemplate {
 public:
  // `settingsKey`: the settings key the template's documents use (the program's or the plug-in's).
  CTesselDocTemplate(UINT resourceId, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                     std::u16string settingsKey);

  // A new document under a busy cursor (message 61700 when none can be made); with a path the
  // document opens the file. No frame and no view are made.
  CDocument* OpenDocumentFile(LPCWSTR path, BOOL makeVisible = TRUE) override;
  CDocument* CreateNewDocument() override;
  // Takes each document out and deletes it when it deletes itself.
  void CloseAllDocuments(BOOL endSession) override;
  // "Untitled" (string 61443).
  void SetDefaultTitle(CDocument* document);
  UINT GetResourceId() const { return resourceId_; }
  int UntitledCount() const { return untitled_; }

 private:
  std::u16string settingsKey_;
  int untitled_ = 0;
};

// The document strings of a template for the program's title (the window title field).
std::u16string TesselDocStrings(UINT resourceId, const std::u16string& appTitle);

// The file type a template registers, read from its document strings.
struct TesselFileType {
  UINT resourceId = 0;
  std::u16string extension;  // ".kvb"
  std::u16string typeId;     // "Tamberline.BankFile"
  std::u16string typeName;   // "Tamberline Bank File"
  bool hasIcon = false;      // icons 102 and 104 exist, 103 not
};
std::vector<TesselFileType> TesselFileTypes(const std::vector<const CDocTemplate*>& templates);

// Registers the bank file types where this system looks for them: the file-type keys of the
// registry store (extension -> type id -> type name, and DefaultIcon where the template has an
// icon), the audio file types the browser recognises, and for the desktop a shared-mime-info type
// per extension ($XDG_DATA_HOME/mime/packages/calder-nova.xml) with a .desktop entry that opens
// them with the program ($XDG_DATA_HOME/applications/calder-nova.desktop). Files are rewritten only
// when their text changes; the desktop's databases are refreshed then (when their tools exist).
// `programPath` is the command the .desktop entry runs (empty: no .desktop entry, as in the plug-in).
void RegisterTesselFileTypes(const std::vector<TesselFileType>& types, const std::u16string& programPath,
                             const std::u16string& appTitle);
// The shared-mime-info text and the .desktop entry text (for the tests and the registration).
std::string TesselMimeInfoText(const std::vector<TesselFileType>& types);
std::string TesselDesktopEntryText(const std::vector<TesselFileType>& types, const std::string& programPath,
                                   const std::string& appTitle);

// User-interface thread (the desktop database refresh runs on a thread of its own).
#include "app/TesselDocTemplate.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/TesselAppStrings.h"
#include "platform/window/Resources.h"
#include "controls/BusyCursor.h"
#include "controls/RvxMsgBox.h"
#include "hub/TesselDoc.h"
#include "platform/PlatformFolders.h"
#include "platform/PlatformText.h"
#include "platform/RegistryStore.h"

// Creates the instrument's documents and registers the bank and audio file types with the registry
// store and the user's desktop. The newline-separated text from TesselDocStrings is set on the
// templates, and TesselFileTypes reads it back as records. Those records feed the registry keys,
// the MIME package and the desktop entry. Generated files go through WriteWhenChanged, whose true
// result is what starts a database refresh, so a run with unchanged texts starts no tool.
extern char** environ;

namespace {

using calder::platform::RegistryRoot;
using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

// The audio files the browser recognises (their type names fill the audio list).
struct AudioType {
  const char16_t* extension;
  const char16_t* typeId;
  const char16_t* typeName;
};
constexpr AudioType kAudioTypes[] = {
    {u".wav", u"Calder.WaveAudio", u"Wave Audio File"},
    {u".aif", u"Calder.AiffAudio", u"AIFF Audio File"},
    {u".aiff", u"Calder.AiffAudio", u"AIFF Audio File"},
};

// Turns "Tamberline.BankFile" into "application/x-tamberline-bankfile". The MIME package and the
// desktop entry both take the name from here; if they differed, the desktop could not link the
// files to the program.
std::string MimeTypeOf(const TesselFileType& type) {
  std::string id = WideToUtf8(type.typeId);
  // tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : id) c = c == '.' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return "application/x-" + id;
}

// An empty variable counts as unset. With HOME=/home/user and no XDG_DATA_HOME the result is
// /home/user/.local/share.
std::string DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share";
}

// Writes the file when its text differs; true when it was (re)written.
bool WriteWhenChanged(const std::string& path, const std::string& text) {
  {
    // A file that cannot be opened counts as different, so a first run goes on to write it.
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream old;
      old << in.rdbuf();
      if (old.str() == text) return false;
    }
  }
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) calder::platform::CreateDirectoryPath(path.substr(0, slash));
  // The temporary file lies beside the target so that the rename stays within one file system and
  // replaces the old file in one step; a reader sees the old text or the new, not half of it.
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // Flushing here brings out a write error, such as a full disk, while the old file is still in
    // place.
    if (!out.flush()) return false;
  }
  // False therefore covers both an unchanged file and a failed write, and in both cases callers
  // skip the refresh.
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Runs a desktop database tool on its folder when it is installed (a few milliseconds on the
// user's own small database; only after a registration file changed).
void RefreshDatabase(const char* tool, const std::string& folder) {
  pid_t pid = 0;
  const char* args[] = {tool, folder.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 are the child's output and error streams; the tool's messages would
  // otherwise land in the program's own.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The tool is looked up in PATH. If it cannot be started, the result is an error number and the
  // refresh is skipped.
  if (posix_spawnp(&pid, tool, &actions, nullptr, const_cast<char* const*>(args), environ) == 0) {
    int status = 0;
    // Waiting collects the child so that it does not remain as a zombie; a signal can interrupt
    // the wait, which is then repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Works in a single pass, so the ampersands it adds are not escaped again: "A&B" becomes
// "A&amp;B". Bytes of multi-byte UTF-8 characters pass through unchanged.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

}  // namespace

// ---- templates ------------------------------------------------------------------------------

CTesselDocTemplate::CTesselDocTemplate(UINT resourceId, const CRuntimeClass* docClass,
                                       const CRuntimeClass* frameClass, std::u16string settingsKey)
    : CMultiDocTemplate(resourceId, docClass, frameClass, nullptr), settingsKey_(std::move(settingsKey)) {}

CDocument* CTesselDocTemplate::CreateNewDocument() {
  // The templates that only describe a bank type have no document class and so make no document.
  if (!docClass_) return nullptr;
  auto* document = new CTesselDoc(settingsKey_);
  AddDocument(document);
  return document;
}

CDocument* CTesselDocTemplate::OpenDocumentFile(LPCWSTR path, BOOL makeVisible) {
  CDocument* document = nullptr;
  {
    // The inner block ends the busy cursor before the message box below can open.
    BusyCursorScope busy(500);
    document = CreateNewDocument();
  }
  if (!document) {
    std::u16string text = TesselAppString(kStringNoEmptyDocument);
    RvxMsgBox(text, 0, kIconError, {kButtonOk | kButtonIsCancel});
    return nullptr;
  }
  if (path && *path) {
    document->SetPathName(path, true);
    BusyCursorScope busy(500);
    if (!document->OnOpenDocument(path)) {
      // After a failed load the caller gets null and has nothing to delete.
      delete document;
      return nullptr;
    }
    return document;
  }
  SetDefaultTitle(document);
  (void)makeVisible;  // no embedding here: every document is the user's
  if (!document->OnNewDocument()) {
    delete document;
    return nullptr;
  }
  // Counts only documents whose OnNewDocument succeeded; those opened from a path return earlier
  // and are not counted.
  ++untitled_;
  return document;
}

void CTesselDocTemplate::CloseAllDocuments(BOOL) {
  while (!documents_.empty()) {
    CDocument* document = documents_.front();
    // The document leaves the list before it is deleted, which also moves the loop on. One with
    // m_bAutoDelete off is only detached, and its owner must delete it.
    RemoveDocument(document);
    if (document->m_bAutoDelete) delete document;
  }
}

void CTesselDocTemplate::SetDefaultTitle(CDocument* document) {
  if (document) document->SetTitle(TesselAppString(kAppStringUntitled));
}

std::u16string TesselDocStrings(UINT resourceId, const std::u16string& appTitle) {
  // Seven fields separated by newlines, in the order GetDocString expects: window title, document
  // name, new-file name, filter name, filter extension, type id, type name. Empty fields must keep
  // their newline, or the later ones shift.
  switch (resourceId) {
    case IDR_TESSEL_MAIN: return appTitle + u"\n\n\n\n\n\n";
    case IDR_TESSEL_K8B:
      return appTitle + u"\n\nULV Bank\nULV Bank Files (*.k8b)\n.k8b\nULV.BankFile\nULV Bank File";
    case IDR_TESSEL_KVB:
      return appTitle + u"\n\nKV Bank\nTamberline Bank Files (*.kvb)\n.kvb\nTamberline.BankFile\nTamberline Bank File";
    case IDR_TESSEL_B8K: return appTitle + u"\n\n\n\n.b8k\nULV.FloppyBankFile\nULV Floppy Bank File";
    default: return {};
  }
}

std::vector<TesselFileType> TesselFileTypes(const std::vector<const CDocTemplate*>& templates) {
  std::vector<TesselFileType> types;
  for (const CDocTemplate* t : templates) {
    TesselFileType type;
    t->GetDocString(type.typeId, CDocTemplate::regFileTypeId);
    // The instrument's own template has an empty type id and is left out here, so it registers no
    // file type.
    if (type.typeId.empty()) continue;
    t->GetDocString(type.extension, CDocTemplate::filterExt);
    t->GetDocString(type.typeName, CDocTemplate::regFileTypeName);
    // A template of another class keeps resource id 0 and no icon.
    if (const auto* tessel = dynamic_cast<const CTesselDocTemplate*>(t)) {
      type.resourceId = tessel->GetResourceId();
      type.hasIcon = type.resourceId == IDR_TESSEL_KVB || type.resourceId == IDR_TESSEL_K8B;
    }
    types.push_back(type);
  }
  return types;
}

// ---- file types -----------------------------------------------------------------------------

std::string TesselMimeInfoText(const std::vector<TesselFileType>& types) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
  for (const TesselFileType& type : types) {
    if (type.extension.empty()) continue;
    text += "  <mime-type type=\"" + MimeTypeOf(type) + "\">\n";
    text += "    <comment>" + XmlEscape(WideToUtf8(type.typeName.empty() ? type.typeId : type.typeName)) +
            "</comment>\n";
    text += "    <glob pattern=\"*" + XmlEscape(WideToUtf8(type.extension)) + "\"/>\n";
    text += "  </mime-type>\n";
  }
  text += "</mime-info>\n";
  return text;
}

std::string TesselDesktopEntryText(const std::vector<TesselFileType>& types, const std::string& programPath,
                                   const std::string& appTitle) {
  std::string mime;
  // Skips the same types as the MIME package does, so the entry names no type that the package
  // leaves undefined.
  for (const TesselFileType& type : types)
    if (!type.extension.empty()) mime += MimeTypeOf(type) + ";";
  // Exec quotes the path as freedesktop desktop entries require (", `, $ and \ escaped); a file
  // opened from the desktop starts the program without its splash (or goes to the running one).
  std::string quoted;
  for (char c : programPath) {
    // The value is unescaped twice, first as a desktop-entry string and then as a quoted argument.
    // For example, a$b is written a\\$b, is read as a\$b and reaches the program as a$b.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    quoted += c;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + appTitle + "\n"
         "GenericName=Sampler\n"
         "Comment=Multi-timbral sampler\n"
         "Exec=\"" + quoted + "\" %f -ns\n"
         "Icon=calder-nova\n"
         "Terminal=false\n"
         "Categories=AudioVideo;Audio;Midi;\n"
         "MimeType=" + mime + "\n";
}

void RegisterTesselFileTypes(const std::vector<TesselFileType>& types, const std::u16string& programPath,
                             const std::u16string& appTitle) {
  using namespace calder::platform;
  // Reads before writing, so a key that already holds the text is left alone. A key that cannot be
  // created is passed over without an error.
  auto setDefault = [](const std::u16string& key, const std::u16string& text) {
    std::u16string old;
    if (RegistryGetString(RegistryRoot::ClassesRoot, key, u"", &old) && old == text) return;
    if (RegistryCreateKey(RegistryRoot::ClassesRoot, key) == kRegistryOk)
      RegistrySetString(RegistryRoot::ClassesRoot, key, u"", text);
  };
  for (const TesselFileType& type : types) {
    setDefault(type.typeId, type.typeName.empty() ? type.typeId : type.typeName);
    // Completes the chain from extension to type id to type name, for example ".kvb" to
    // "Tamberline.BankFile" to "Tamberline Bank File".
    if (!type.extension.empty()) setDefault(type.extension, type.typeId);
    if (type.hasIcon)
      setDefault(type.typeId + u"\\DefaultIcon", u"calder-nova,-" + Utf8ToWide(std::to_string(type.resourceId)));
  }
  // ".aif" and ".aiff" share one type id, so the second of them normally finds the type name
  // already stored.
  for (const AudioType& audio : kAudioTypes) {
    setDefault(audio.typeId, audio.typeName);
    setDefault(audio.extension, audio.typeId);
  }

  const std::string data = DataHome();
  if (WriteWhenChanged(data + "/mime/packages/calder-nova.xml", TesselMimeInfoText(types)))
    RefreshDatabase("update-mime-database", data + "/mime");
  if (!programPath.empty()) {
    // The icon the desktop entry names, from the program's own 48-pixel picture.
    if (HRSRC png = FindResourceW(TesselAppModule(), MAKEINTRESOURCEW(131), RT_BITMAP)) {
      const auto* bytes = static_cast<const char*>(LockResource(LoadResource(TesselAppModule(), png)));
      const DWORD size = SizeofResource(TesselAppModule(), png);
      if (bytes && size) {
        // The size is passed because picture data can contain zero bytes. The result is ignored,
        // as no refresh here depends on the icon.
        WriteWhenChanged(data + "/icons/hicolor/48x48/apps/calder-nova.png", std::string(bytes, size));
      }
    }
  }
  // The path is tested first, so a plug-in, which passes none, writes no desktop entry.
  if (!programPath.empty() &&
      WriteWhenChanged(data + "/applications/calder-nova.desktop",
                       TesselDesktopEntryText(types, WideToUtf8(programPath), WideToUtf8(appTitle))))
    RefreshDatabase("update-desktop-database", data + "/applications");
}

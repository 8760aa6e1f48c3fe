// The instrument bridge's save side: Save, Save As, the exports to older bank formats, the export
// of the presets the channels play and of one preset, and the text listing. The hub writes every
// bank (crash-safe: the bank on disk stays whole until the new one stands); this side chooses the
// file and the format and keeps the document, the tree and the settings in step.
// User-interface thread.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <system_error>

#include "browser/TesselAppServices.h"
#include "browser/TesselBrowserStrings.h"
#include "browser/TesselInstrumentStrings.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "browser/TesselPresetListing.h"
#include "controls/KitHelpers.h"
#include "controls/RvxMsgBox.h"
#include "controls/UiUtilities.h"
#include "hub/K8Command.h"
#include "hub/TesselNexus.h"
#include "model/TesselPCFile.h"
#include "model/TesselToc.h"
#include "platform/PlatformText.h"
#include "platform/window/AfxDialogs.h"

namespace fs = std::filesystem;
using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

namespace {

// These tags go on the entries that tell SaveBank which objects to write. Without an entry list,
// as in SaveBankToPath, it gets null instead.
constexpr TesselTag kTocPreset("K9P1");
constexpr TesselTag kTocCurrentMultisetup("QMSl");

// The extension of a name with its dot ("" when none), as the path functions find it.
std::u16string ExtensionOf(const std::u16string& name) {
  // A dot ahead of the last separator belongs to a folder: "/old.banks/Piano" has no extension,
  // "/old.banks/Piano.kvb" has ".kvb".
  const size_t slash = name.find_last_of(u"/\\");
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
  return name.substr(dot);
}

// Changes A to Z only, whatever the locale, which is enough for the extensions compared here.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// "a/Piano.k8b" with ".kvb" has 11 characters, loses the 4 of its extension and becomes
// "a/Piano.kvb". A name without an extension just gains one.
std::u16string WithExtension(const std::u16string& name, const std::u16string& extension) {
  const std::u16string current = ExtensionOf(name);
  return name.substr(0, name.size() - current.size()) + extension;
}

std::u16string FileNamePart(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// The caller takes over the entry and appends it to a list. The number has to fit 16 bits, and a
// name longer than kTesselNameChars is cut there.
CTesselTocEntry* NewEntry(TesselTag tag, int number, const std::u16string& name) {
  auto* entry = new CTesselTocEntry;
  entry->tag = tag;
  entry->index = static_cast<int16_t>(number);
  entry->targetIndex = static_cast<int16_t>(number);
  entry->SetName(static_cast<int>(std::min<size_t>(name.size(), kTesselNameChars)), name.c_str());
  return entry;
}

void ShowSaveFailed(const std::u16string& path) {
  ShowTesselBrowserMessage(kMessageSaveFailed, kIconWarning, {kButtonOk | kButtonDefault | kButtonIsCancel}, {path});
}

}  // namespace

// Writes straight to the bank's own file only if its name has a folder that still exists and ends
// in .kvb in any case. A bank without a name, or one that came from an older format, goes through
// the Save As dialog with the native format proposed.
bool CTesselInstrumentUiBridge::Save(bool forceDialog) {
  TesselNexus* hub = GetHub();
  if (!hub) return false;
  const std::u16string name = hub->GetName();
  std::error_code error;
  const fs::path folder = fs::path(WideToUtf8(name)).parent_path();
  if (!forceDialog && !name.empty() && !folder.empty() && fs::is_directory(folder, error) &&
      Lower(ExtensionOf(name)) == u".kvb")
    return SaveBankToPath(name, kFormatNative);
  return SaveBankAs(name, kFormatNative);
}

bool CTesselInstrumentUiBridge::SaveBankAs(const std::u16string& currentName, int formatCode) {
  // Only the dialog's look depends on this: the filter and the title. The format that is written
  // is settled after the choice.
  const bool legacy = formatCode == kFormatLegacy || formatCode == kFormatFloppy;
  const std::u16string extension = formatCode == kFormatLegacy   ? u".k8b"
                                   : formatCode == kFormatFloppy ? u".b8k"
                                                                 : u".kvb";
  TesselFileDialogRequest request;
  request.save = true;
  request.bankDialog = true;
  request.defaultExtension = extension.substr(1);
  request.initialFile = WithExtension(currentName, extension);
  request.flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST | OFN_ENABLESIZING;
  request.filter = TesselBrowserString(legacy ? kStringLegacyBankFilter : kStringNativeBankFilter);
  request.title = TesselBrowserString(legacy ? kStringExportTitle : kStringSaveAsTitle);
  std::u16string chosen;
  if (!GetTesselAppServices().ChooseFile(FrameWindow(), request, chosen)) return false;
  RepaintFrame();
  const std::u16string chosenExtension = Lower(ExtensionOf(chosen));
  // The chosen name decides, not the command: an export saved as "Piano.kvb" is a native save, and
  // SaveBankToPath then also makes it the document's file. Any other extension, or none, means
  // native too.
  const int format = chosenExtension == u".k8b"   ? kFormatLegacy
                     : chosenExtension == u".b8k" ? kFormatFloppy
                                                  : kFormatNative;
  const bool result = SaveBankToPath(chosen, format);
  // Comes after the save but does not depend on it, so the next dialog opens in the chosen folder
  // even when writing failed.
  RememberBankDirectory(chosen);
  return result;
}

bool CTesselInstrumentUiBridge::SaveBankToPath(const std::u16string& path, int formatCode) {
  TesselNexus* hub = GetHub();
  if (!hub) return false;
  ShowProgressText(FormatTesselBrowserString(kStringSaving, {FileNamePart(path)}));
  // A copy, because the hub can change the path it is given; the document must take the path the
  // bank really ended up at.
  std::u16string saved = path;
  const bool ok = hub->SaveBank(saved, formatCode, nullptr);
  // An export to an older format leaves the document with its own path and title, as the bank in
  // memory is still the native one.
  if (ok && formatCode != kFormatLegacy && formatCode != kFormatFloppy) {
    SetDocumentPath(saved, true);
    NotifyViews(4, 0);
  }
  if (ok) RefreshDesktop();
  if (!ok) ShowSaveFailed(path);
  return ok;
}

std::vector<int> CTesselInstrumentUiBridge::ChannelPresetNumbers() const {
  // The set removes duplicates and sorts: channels that play 5, 3 and 5 give 3, 5. A negative
  // program means the channel plays no preset and is left out.
  std::set<int> numbers;
  TesselNexus* hub = GetHub();
  if (hub && hub->GetEngine() && hub->GetExecution())
    for (int channel = 0; channel < TesselNexus::kPartCount; ++channel)
      if (const int number = hub->GetPartProgram(channel); number >= 0) numbers.insert(number);
  return {numbers.begin(), numbers.end()};
}

void CTesselInstrumentUiBridge::ExportMultisetupPresets() {
  TesselNexus* hub = GetHub();
  if (!hub) return;
  TesselFileDialogRequest request;
  request.save = true;
  request.defaultExtension = u"kvb";
  request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST |
                  OFN_ENABLESIZING;
  request.filter = TesselBrowserString(kStringNativeBankFilter);
  // Opens in the folder of the last bank chosen, not in that of the current bank.
  request.initialFolder = BankDirectory();
  std::u16string chosen;
  if (!GetTesselAppServices().ChooseFile(FrameWindow(), request, chosen)) return;
  RepaintFrame();
  ShowProgressText(FormatTesselBrowserString(kStringSaving, {FileNamePart(chosen)}));
  CTesselTocEntryList entries;
  for (int number : ChannelPresetNumbers()) entries.Append(NewEntry(kTocPreset, number, {}));
  // The entry for the current multisetup follows the presets, so the new bank holds the channel
  // setup along with what it plays.
  entries.Append(NewEntry(kTocCurrentMultisetup, 0, {}));
  // The hub works on this copy, while the message and the remembered folder use the name the user
  // chose. The document's path is not touched, as this writes a separate bank.
  std::u16string path = chosen;
  if (hub->SaveBank(path, kFormatNative, &entries))
    RefreshDesktop();
  else
    ShowSaveFailed(chosen);
  RememberBankDirectory(chosen);
}

// On return, path holds where the hub put the bank, which can differ from what was passed in;
// ExportPresetToFolder depends on that.
bool CTesselInstrumentUiBridge::WritePresetBank(TesselNode* presetNode, std::u16string& path) {
  TesselNexus* hub = GetHub();
  if (!hub || !presetNode || !hub->GetDataManager() || !hub->GetBank()) return false;
  CTesselTocEntryList entries;
  entries.Append(NewEntry(kTocPreset, presetNode->ObjectIndex(), presetNode->GetName()));
  return hub->SaveBank(path, kFormatNative, &entries);
}

bool CTesselInstrumentUiBridge::ExportPresetToFolder(TesselNode* presetNode, const std::u16string& folder,
                                                     std::u16string* written) {
  if (!presetNode || folder.empty()) return false;
  // The preset becomes a bank file in the folder, its samples in the pool folder beside it. A
  // name is free when neither the file nor pool files of its name are there.
  const std::u16string name =
      ReplaceInvalidPathChars(presetNode->GetName().empty() ? std::u16string(u"Preset") : presetNode->GetName()) + u".kvb";
  const std::u16string path = MakeUniqueCopyPath(folder, name, [](const std::u16string& candidate) {
    std::error_code error;
    const std::string file = WideToUtf8(candidate);
    // symlink_status looks at the link itself, so a link whose target is gone still counts as a
    // name in use.
    return fs::exists(fs::symlink_status(file, error)) || !CTesselPCFile::PoolFilesOf(file).empty();
  });
  // An empty file holds the name while the hub writes the bank over it: the hub puts a new
  // native bank at a path where nothing stands into a folder of that name, and a file named like
  // a bank must be a bank file.
  const std::string file = WideToUtf8(path);
  // O_EXCL makes the create fail if something took the name after the search above, so a file that
  // turns up in between is never overwritten.
  const int held = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (held < 0) return false;
  ::close(held);
  std::u16string target = path;
  // A bank that landed anywhere but at the held name counts as a failure. What was written there
  // is removed, with remove_all because it can be a folder, and then the placeholder goes too.
  if (!WritePresetBank(presetNode, target) || target != path) {
    std::error_code error;
    if (target != path) fs::remove_all(WideToUtf8(target), error);
    fs::remove(file, error);
    return false;
  }
  // Set only on success, so after a failure the caller's string is unchanged.
  if (written) *written = path;
  return true;
}

bool CTesselInstrumentUiBridge::ExportPreset(TesselNode* presetNode) {
  TesselNexus* hub = GetHub();
  if (!hub || !presetNode) return false;
  TesselFileDialogRequest request;
  request.save = true;
  request.defaultExtension = u"kvb";
  // A preset name may hold characters a file name can't, so they are replaced before the name is
  // proposed.
  request.initialFile = ReplaceInvalidPathChars(presetNode->GetName() + u".kvb");
  request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST |
                  OFN_ENABLESIZING;
  request.filter = TesselBrowserString(kStringNativeBankFilter);
  request.initialFolder = BankDirectory();
  std::u16string chosen;
  if (!GetTesselAppServices().ChooseFile(FrameWindow(), request, chosen)) return false;
  RepaintFrame();
  ShowProgressText(FormatTesselBrowserString(kStringSaving, {FileNamePart(chosen)}));
  std::u16string path = chosen;
  const bool ok = WritePresetBank(presetNode, path);
  // The tree of files is read again only when there is a new bank to show.
  if (ok) RefreshDesktop();
  if (!ok) ShowSaveFailed(chosen);
  RememberBankDirectory(chosen);
  return ok;
}

void CTesselInstrumentUiBridge::SaveTextListing() {
  TesselNexus* hub = GetHub();
  if (!hub) return;
  TesselFileDialogRequest request;
  request.save = true;
  request.defaultExtension = u"txt";
  request.initialFile = WithExtension(hub->GetName(), u".txt");
  request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_ENABLESIZING;
  request.filter = TesselBrowserString(kStringTextFilter);
  request.title = TesselBrowserString(kStringListingAsTitle);
  std::u16string chosen;
  if (!GetTesselAppServices().ChooseFile(FrameWindow(), request, chosen)) return;
  RepaintFrame();
  // Taken after the dialog closes, so the listing gets the local time of writing and not the time
  // at which the dialog opened.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (!WritePresetListing(FindInstrumentNode(node_), WideToUtf8(chosen), local)) ShowSaveFailed(chosen);
}

// User-interface thread.
#include "browser/TesselSystemBridges.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "browser/FileOperations.h"
#include "browser/ShellItems.h"
#include "browser/TesselBridgeIcons.h"
#include "browser/TesselBrowserStrings.h"
#include "browser/TesselCdNodes.h"
#include "browser/TesselDragDrop.h"
#include "browser/TesselInstrumentUiBridge.h"
#include "browser/TesselLibraryBridges.h"
#include "browser/TesselNodeTags.h"
#include "browser/TesselSystemNodes.h"
#include "controls/BusyCursor.h"
#include "controls/KitHelpers.h"
#include "controls/RegisteredMessages.h"
#include "controls/RvxMsgBox.h"
#include "controls/ShellContextMenu.h"
#include "controls/UiUtilities.h"
#include "hub/TesselNexus.h"
#include "hub/TsSamplerCdVolume.h"
#include "model/TesselCdFile.h"
#include "model/TesselData.h"
#include "model/TesselPCFile.h"
#include "model/TesselProgressClient.h"
#include "model/TesselStream.h"
#include "platform/PlatformText.h"
#include "platform/window/AfxApp.h"
#include "platform/window/AfxDialogs.h"

using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;
namespace shell = calder::shell;
namespace fileops = calder::fileops;

namespace {

// The quoted forms show how many arguments a text takes and in which order; the calls of
// FormatBrowserString below must pass them that way.
constexpr int kStringItems = 278;       // "%s (%d items)"
constexpr int kStringNameSize = 279;    // "%s (%s)"
constexpr int kStringDriveSpace = 281;  // "%s (%s, %s free)"
constexpr int kStringName = 407, kStringSize = 408, kStringType = 409, kStringModified = 410, kStringId = 411;
constexpr int kStringBankProgram = 414, kStringFree = 415;
constexpr int kStringNewFolder = 677, kStringNewFolderNumbered = 678;
constexpr int kStringCopying = 680, kStringExtracting = 684, kStringWriting = 685;
constexpr int kNamePresets = 333, kNameSamples = 332, kNameMultisetups = 330;
// Banks and objects larger than this are copied with a progress bar.
constexpr int64_t kProgressBytes = 0x80000;
// What a drive holding a ULV disc reports (the disc is not asked).
constexpr int64_t kUlvDiscBytes = 671088640;

// The list rows carry a TesselNode pointer, not a bridge, as their item data. A node of another
// class gives null, which the comparisons answer with 0.
TesselSystemNode* AsSystemNode(LPARAM item) {
  return dynamic_cast<TesselSystemNode*>(reinterpret_cast<TesselNode*>(item));
}

std::u16string Number(int64_t value) { return Utf8ToWide(std::to_string(value)); }

// The progress client of the hub the node's tree belongs to (the main frame's progress window).
TesselProgressClient* ProgressFor(TesselNode* node) {
  // Null when the node is null, its root is of another class or no hub is attached yet. Callers
  // pass that null on, and each use of the client tests for it.
  auto* root = node ? dynamic_cast<TesselRootNode*>(node->GetRoot()) : nullptr;
  return root && root->nexus ? root->nexus->GetProgressClient() : nullptr;
}

void SetProgressText(TesselProgressClient* progress, uint32_t id, std::initializer_list<std::u16string> arguments) {
  if (progress) progress->SetText(FormatBrowserString(id, arguments));
}

// Holds the progress display over the whole drop (several reads and writes).
class HeldProgress {
 public:
  // Set here and cleared in the destructor, so that every way out of a drop, early returns
  // included, ends the hold. A null client is allowed.
  explicit HeldProgress(TesselProgressClient* progress) : progress_(progress) {
    if (progress_) progress_->SetHold(true);
  }
  ~HeldProgress() {
    if (progress_) progress_->SetHold(false);
  }
  // A copy would end the hold a second time, while the first holder still needs it.
  HeldProgress(const HeldProgress&) = delete;
  HeldProgress& operator=(const HeldProgress&) = delete;

 private:
  TesselProgressClient* progress_;
};

// The nodes of the bridges a drag record names (the live drag of this process only).
std::vector<TesselNode*> DraggedNodes(HGLOBAL data) {
  // Keeps the order of the drag and leaves out bridges without a node. The result is empty when
  // the record names no live bridges, so callers test for that before they look at the first node.
  std::vector<TesselNode*> nodes;
  for (CTesselUiBridge* bridge : CTesselUiBridgeDataSource::DraggedBridges(data))
    if (bridge && bridge->GetNode()) nodes.push_back(bridge->GetNode());
  return nodes;
}

// A drive or folder comes before files (a file-system ancestor, as the shell calls it).
bool IsFolderLike(const TesselSystemNode* node) {
  // The computer has no path of its own: it lists like a folder, with no size.
  return node->Info().folder || node->GetKind() == TesselNode::kKindComputer ||
         (node->GetKind() == TesselNode::kKindDrive && !node->HasFlags(TesselNode::kFile));
}

// Applied to the final answer, the folder steps included, so a descending sort puts the folders
// last and reverses their names too.
int Order(int value, LPARAM ascending) { return ascending ? value : -value; }
template <class T>
int ThreeWay(T a, T b) {
  // Compares instead of subtracting, because the difference of two 64-bit sizes or times doesn't
  // fit the int result.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The steps every file-system column starts with: folders before files, folders by name. Returns
// true with the answer when those steps decide.
bool FolderSteps(const TesselSystemNode* a, const TesselSystemNode* b, int* answer) {
  // Two folders are ordered by name whatever the column is, so only a pair of files is left for
  // the column's own comparison. A folder against a file gives -1, and the reverse 1.
  const bool fa = IsFolderLike(a);
  const bool fb = IsFolderLike(b);
  if (fa != fb) {
    *answer = fa ? -1 : 1;
    return true;
  }
  if (fa) {
    *answer = calder::platform::CompareWideNoCase(a->GetName(), b->GetName());
    return true;
  }
  return false;
}

bool DriveSpace(TesselNode* node, int64_t* total, int64_t* freeForUser) {
  // Returns false when the space isn't known. The two sort functions ignore that and use the
  // numbers, while the list row and the status text show something else instead.
  auto* drive = dynamic_cast<TesselSystemDriveNode*>(node);
  if (drive && drive->HoldsUlvVolume()) {
    *total = kUlvDiscBytes;
    *freeForUser = 0;
    return true;
  }
  // `item` is null for a node outside the file system. Both numbers are zeroed before the query,
  // so a node without a path sorts as 0 bytes.
  auto* item = dynamic_cast<TesselSystemNode*>(node);
  *total = *freeForUser = 0;
  return item && !item->NativePath().empty() && shell::DiskSpace(item->NativePath(), total, freeForUser);
}

// The glyph of a file-system node.
TesselGlyph GlyphOf(TesselNode* node) {
  // The node must not be null: the constructor of CTesselSystemUiBridge passes its own node on
  // without a test.
  switch (node->GetKind()) {
    case TesselNode::kKindDesktop:
      return TesselGlyph::kDesktop;
    case TesselNode::kKindComputer:
      return TesselGlyph::kComputer;
    case TesselNode::kKindDrive: {
      // The cast is unchecked, so a node that reports kKindDrive has to be a
      // TesselSystemDriveNode.
      auto* drive = static_cast<TesselSystemDriveNode*>(node);
      // Tested before the removable flag, so a removable drive with a ULV disc in it shows the
      // disc glyph.
      if (drive->IsDiscImage() || drive->HoldsUlvVolume()) return TesselGlyph::kCdDrive;
      return drive->HasFlags(TesselNode::kRemovable) ? TesselGlyph::kRemovableDrive : TesselGlyph::kDrive;
    }
    case TesselNode::kKindKvFile:
      // Both generations of bank file share one node kind; only the tag tells them apart.
      return node->GetTag() == kNodeTagNativeBank ? TesselGlyph::kBankNative : TesselGlyph::kBankOlder;
    case TesselNode::kKindK7File:
      return TesselGlyph::kBankOther;
    default:
      return TesselGlyph::kFolder;
  }
}

// The controls' file-type table spells a tag with its first character in the low byte.
uint32_t FileTagOf(int32_t nodeTag) {
  const TesselTag t = TesselTagFromNodeTag(nodeTag);
  return MakeFileTag(t.c[0], t.c[1], t.c[2], t.c[3]);
}

bool IsNativeBankPath(const std::string& path) {
  std::string ext = shell::ExtensionOf(path);
  // Lower-cased so that "BASS.KVB" counts as well. The cast to unsigned char is needed because
  // tolower is undefined for negative values other than EOF, which bytes of a UTF-8 name can be
  // where char is signed.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".kvb";
}

}  // namespace

// ---- texts ----------------------------------------------------------------------------------------------

std::u16string FormatModifiedTime(int64_t nanoseconds) {
  // The fraction of a second is dropped: 1,500,000,000 becomes second 1.
  const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return {};
  char date[64];
  char time[16];
  // `%x` writes the date the way the current locale does. strftime returns 0 when the text doesn't
  // fit its buffer, and the result is then empty instead of cut off.
  if (!std::strftime(date, sizeof date, "%x", &local) || !std::strftime(time, sizeof time, "%H:%M", &local)) return {};
  return Utf8ToWide(std::string(date) + " " + time);
}

std::u16string FormatBrowserString(uint32_t id, std::initializer_list<std::u16string> arguments) {
  return FormatMessageText(TesselBrowserString(id), arguments);
}

void ShowBrowserMessage(uint32_t id, std::initializer_list<std::u16string> arguments) {
  std::u16string text;
  // Without its text the message isn't shown at all, and the caller isn't told.
  if (!LoadMessageText(TesselBrowserModule(), id, text)) return;
  std::vector<std::u16string> escaped;
  // The message box reads RTF, where a backslash or a brace in a file name would act as markup.
  // Only the arguments are escaped, so the text from the table can carry formatting of its own.
  for (const std::u16string& argument : arguments) escaped.push_back(RtfEscape(argument));
  std::u16string filled = text;
  // The arguments go in in order (FormatMessageText takes a fixed list).
  switch (escaped.size()) {
    case 0:
      break;
    case 1:
      filled = FormatMessageText(text, {escaped[0]});
      break;
    // Two arguments are the most a message can take here; further ones are ignored. A message that
    // needs three needs another case.
    default:
      filled = FormatMessageText(text, {escaped[0], escaped[1]});
      break;
  }
  RvxMsgBox(filled, 0, kIconWarning, {kButtonOk | kButtonDefault | kButtonIsCancel});
}

// ---- comparisons ----------------------------------------------------------------------------------------

int CompareShellName(LPARAM first, LPARAM second, LPARAM ascending) {
  // The comparison functions share one shape: turn the item data into nodes, answer 0 for a
  // foreign node, let the folder steps decide if they can, compare the column's value, and apply
  // the direction last.
  const TesselSystemNode* a = AsSystemNode(first);
  const TesselSystemNode* b = AsSystemNode(second);
  if (!a || !b) return 0;
  int answer = 0;
  if (!FolderSteps(a, b, &answer)) answer = calder::platform::CompareWideNoCase(a->GetName(), b->GetName());
  return Order(answer, ascending);
}

int CompareFileSize(LPARAM first, LPARAM second, LPARAM ascending) {
  const TesselSystemNode* a = AsSystemNode(first);
  const TesselSystemNode* b = AsSystemNode(second);
  if (!a || !b) return 0;
  int answer = 0;
  // Files of the same size compare as equal; there is no second key such as the name.
  if (!FolderSteps(a, b, &answer)) answer = ThreeWay(a->Info().size, b->Info().size);
  return Order(answer, ascending);
}

int CompareShellType(LPARAM first, LPARAM second, LPARAM ascending) {
  const TesselSystemNode* a = AsSystemNode(first);
  const TesselSystemNode* b = AsSystemNode(second);
  if (!a || !b) return 0;
  int answer = 0;
  // A pair that gets past the folder steps consists of two files, so both type names are asked for
  // with the folder argument false.
  if (!FolderSteps(a, b, &answer))
    answer = calder::platform::CompareWideNoCase(shell::TypeName(a->NativePath(), false), shell::TypeName(b->NativePath(), false));
  return Order(answer, ascending);
}

int CompareModified(LPARAM first, LPARAM second, LPARAM ascending) {
  const TesselSystemNode* a = AsSystemNode(first);
  const TesselSystemNode* b = AsSystemNode(second);
  if (!a || !b) return 0;
  int answer = 0;
  // Compares the stored times and not the texts in the column, so two files that both show 14:07
  // can still be put in order.
  if (!FolderSteps(a, b, &answer)) answer = ThreeWay(a->Info().modified, b->Info().modified);
  return Order(answer, ascending);
}

// Has no folder steps: drives are ordered by the number alone. A drive with a ULV disc counts with
// the fixed disc size.
int CompareDriveSize(LPARAM first, LPARAM second, LPARAM ascending) {
  int64_t ta = 0, fa = 0, tb = 0, fb = 0;
  if (!AsSystemNode(first) || !AsSystemNode(second)) return 0;
  DriveSpace(reinterpret_cast<TesselNode*>(first), &ta, &fa);
  DriveSpace(reinterpret_cast<TesselNode*>(second), &tb, &fb);
  return Order(ThreeWay(ta, tb), ascending);
}

// A drive with a ULV disc has 0 bytes free, so it sorts among the lowest.
int CompareDriveFree(LPARAM first, LPARAM second, LPARAM ascending) {
  int64_t ta = 0, fa = 0, tb = 0, fb = 0;
  if (!AsSystemNode(first) || !AsSystemNode(second)) return 0;
  DriveSpace(reinterpret_cast<TesselNode*>(first), &ta, &fa);
  DriveSpace(reinterpret_cast<TesselNode*>(second), &tb, &fb);
  return Order(ThreeWay(fa, fb), ascending);
}

// Serves the Bank:Prog column too: the number is bank * 128 + program, so both columns have the
// same order.
int CompareObjectNumber(LPARAM first, LPARAM second, LPARAM ascending) {
  auto* a = dynamic_cast<TesselBankEntryNode*>(reinterpret_cast<TesselNode*>(first));
  auto* b = dynamic_cast<TesselBankEntryNode*>(reinterpret_cast<TesselNode*>(second));
  if (!a || !b) return 0;
  return Order(ThreeWay(a->GetObjectNumber(), b->GetObjectNumber()), ascending);
}

int CompareObjectSize(LPARAM first, LPARAM second, LPARAM ascending) {
  auto* a = dynamic_cast<TesselBankEntryNode*>(reinterpret_cast<TesselNode*>(first));
  auto* b = dynamic_cast<TesselBankEntryNode*>(reinterpret_cast<TesselNode*>(second));
  if (!a || !b) return 0;
  return Order(ThreeWay(a->GetEntry().size, b->GetEntry().size), ascending);
}

// ---- objects outside the instrument ---------------------------------------------------------------------

CExternalObjectUiBridge::CExternalObjectUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map,
                                                 ExternalObjectKind kind)
    : CTesselUiBridge(node, parent, map) {
  listView_ = TesselPaneView::kNull;
  switch (kind) {
    case ExternalObjectKind::kSample:
      contextMenuId_ = IDR_EXTERNAL_SAMPLE;
      frameMenuId_ = IDR_FRAME_SAMPLE;
      // The icon is chosen once, when the bridge is made; a later change of the read-only flag
      // doesn't reach it here. A null node gets the plain icon.
      SetIcons(node && node->HasFlags(TesselNode::kReadOnly) ? kIconSampleReadOnly : kIconSample);
      // Auditioning is left to the main frame: the command is sent on under the frame's id and has
      // been handled when SendMessage returns. Without a main window nothing happens.
      MapCommand(ID_AUDITION_SAMPLE, [](UINT) {
        if (CWnd* main = AfxGetMainWnd()) main->SendMessage(WM_COMMAND, ID_AUDITION, 0);
      });
      break;
    case ExternalObjectKind::kPreset:
      contextMenuId_ = IDR_EXTERNAL_PRESET;
      frameMenuId_ = IDR_FRAME_PRESET;
      SetIcons(kIconPreset);
      break;
    case ExternalObjectKind::kMultisetup:
      contextMenuId_ = IDR_EXTERNAL_OBJECT;
      frameMenuId_ = IDR_FRAME_MULTISETUP;
      SetIcons(kIconMultisetup);
      break;
  }
}

// ---- objects written as banks ---------------------------------------------------------------------------

std::u16string WriteObjectAsBank(CTesselStream& stream, const CTesselTocEntry& entry, const std::u16string& folder,
                                  TesselProgressClient* progress, bool* cancelled, int formatCode) {
  // The caller sees success by a non-empty path. Cleared first, so that the flag is valid on every
  // way out.
  if (cancelled) *cancelled = false;
  CTesselTocEntryList selection;
  // The selection names this one entry, as a heap copy that is handed to the list, so the caller's
  // entry isn't touched.
  selection.Append(new CTesselTocEntry(entry));
  std::unique_ptr<CTesselData> data(CTesselData::ReadFrom(&selection, stream, kTesselLoadMemory, nullptr, progress, 0xFFFFFFFFu));
  // No data at all counts as a format error.
  const int result = data ? data->Result(stream) : kTesselErrFormat;
  // Only a cancel while the object is read is told apart from a failure, so that a loop over
  // several objects can stop. The other failures give just the empty path.
  if (result == kTesselErrCancelled && cancelled) *cancelled = true;
  if (result != kTesselOk) return {};
  // A bank file of the object's name in the written format (never a folder of that name), at a
  // free name.
  const bool legacy = formatCode == kTesselFormatLegacy;
  // The name's tag and the save below both follow `legacy`, so the file name always matches the
  // contents. Every format code other than the legacy one writes a native bank.
  const std::u16string name = FileNameForObject(TocEntryName(entry), legacy ? MakeFileTag('K', '8', 'B', '0') : MakeFileTag('K', '9', 'B', '0'));
  const std::u16string path = MakeUniqueCopyPath(folder, name);
  SetProgressText(progress, kStringWriting, {shell::DisplayName(WideToUtf8(path))});
  if (TsSaveBankFile(*data, WideToUtf8(path), legacy ? kTesselFormatLegacy : kTesselFormatNative, false, kTesselLoadMemory,
                     nullptr, progress) != kTesselOk)
    return {};
  return path;
}

// ---- the file-system base -------------------------------------------------------------------------------

CTesselSystemUiBridge::CTesselSystemUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselUiBridge(node, parent, map) {
  // Defaults for everything in the file system. The constructors of derived bridges run later and
  // put their own menu ids over these.
  contextMenuId_ = IDR_SYSTEM_FOLDER;
  listView_ = TesselPaneView::kList;
  smallIcon_ = TesselGlyphIcon(GlyphOf(node), 16);
  largeIcon_ = TesselGlyphIcon(GlyphOf(node), 32);
  MapSystemCommands();
}

TesselSystemNode* CTesselSystemUiBridge::GetSystemNode() const { return dynamic_cast<TesselSystemNode*>(node_); }

void CTesselSystemUiBridge::MapSystemCommands() {
  // Explore and Properties need an item on the disk (not the computer, not a ULV disc).
  auto onDisk = [this] {
    // Tested each time the menu is updated, not once, because the disc in a drive can change. A
    // disc image is a file itself, so it passes even though it holds a ULV volume.
    TesselSystemNode* node = GetSystemNode();
    auto* drive = dynamic_cast<TesselSystemDriveNode*>(node);
    return node && !node->NativePath().empty() && node->GetKind() != TesselNode::kKindComputer &&
           !(drive && drive->HoldsUlvVolume() && !drive->IsDiscImage());
  };
  MapCommand(ID_SHELL_EXPLORE, [this](UINT) { Explore(); });
  MapUpdate(ID_SHELL_EXPLORE, [onDisk](CCmdUI* ui) { ui->Enable(onDisk()); });
  MapCommand(ID_SHELL_PROPERTIES, [this](UINT) { Properties(); });
  MapUpdate(ID_SHELL_PROPERTIES, [onDisk](CCmdUI* ui) { ui->Enable(onDisk()); });
  MapCommand(ID_TESSEL_NEW_FOLDER, [this](UINT) { NewFolder(); });
  // The menu state goes by the flags alone; NewFolder tests the path and the read-only flag again
  // before it touches the disk.
  MapUpdate(ID_TESSEL_NEW_FOLDER, [this](CCmdUI* ui) {
    ui->Enable(node_ && !node_->HasFlags(TesselNode::kReadOnly) && node_->HasFlags(TesselNode::kFileFolder));
  });
  // Works on the whole selection and not just on this bridge, and the menu state below looks at
  // the same selection.
  MapCommand(ID_SHELL_DELETE, [this](UINT) { DeleteSelection(); });
  MapUpdate(ID_SHELL_DELETE, [](CCmdUI* ui) {
    std::vector<CTesselUiBridge*> selected;
    CollectSelectedBridges(selected);
    const bool all = std::all_of(selected.begin(), selected.end(), [](CTesselUiBridge* b) {
      return b && b->GetNode() && b->GetNode()->HasFlags(TesselNode::kDeletable);
    });
    // all_of is true for an empty selection, so that case is excluded separately. One item that
    // can't be deleted turns the command off for all of them.
    ui->Enable(!selected.empty() && all);
  });
}

bool CTesselSystemUiBridge::Rename(const char16_t* text) {
  TesselSystemNode* node = GetSystemNode();
  if (!node) return false;
  // A null text is taken as an empty name, which is refused below.
  const std::u16string name = text ? text : u"";
  // The node sets the limits: the length, in UTF-16 units, and the characters that may not appear.
  // A refused name returns false without a message.
  if (name.empty() || static_cast<int>(name.size()) > node->GetMaxNameLength() ||
      name.find_first_of(node->GetForbiddenNameChars()) != std::u16string::npos)
    return false;
  // An unchanged name succeeds without touching the disk. The test is exact, so a change of case
  // alone goes on to the rename.
  if (name == node->GetName()) return true;
  const std::string oldPath = node->NativePath();
  std::string newPath;
  std::string error;
  // A native bank's pool files follow its name, or the bank would lose its samples.
  const bool bank = node->HasFlags(TesselNode::kFile) && IsNativeBankPath(oldPath);
  const bool renamed = bank ? fileops::RenameBank(oldPath, WideToUtf8(name), &newPath, &error)
                            : fileops::RenameItem(oldPath, WideToUtf8(name), &newPath, &error);
  if (!renamed) {
    ShowBrowserMessage(kMessageRenameFailed, {Utf8ToWide(error)});
    return false;
  }
  // The node gets its new path before the views are told, as they read the name from the node.
  node->SetItemPath(newPath);
  NotifyViews(kHintNodeRenamed, 0);
  // Every path below a folder or a bank file changed.
  if (node->GetFlags() & (TesselNode::kFileFolder | TesselNode::kObjectFolder)) node->RefreshTree(true);
  return true;
}

int CTesselSystemUiBridge::InsertListColumns(CListCtrl* list) {
  // A bank file lists what is inside it and not files, so it takes the general columns.
  if (dynamic_cast<TesselSystemFileNode*>(node_)) return CTesselUiBridge::InsertListColumns(list);
  // The three arrays run in parallel, one element per column, and a format of 1 aligns to the
  // right. The order has to match GetColumnCompareFunc and FillListRow, which know the columns by
  // number only.
  static const int formats[] = {0, 1, 0, 0};
  static const int strings[] = {kStringName, kStringSize, kStringType, kStringModified};
  static const int widths[] = {180, 90, 120, 180};
  InsertColumns(formats, list, 4, strings, widths);
  return 4;
}

// `column` is the position that InsertListColumns gave. A position it doesn't know gets
// CompareNone.
PFNLVCOMPARE CTesselSystemUiBridge::GetColumnCompareFunc(int column) {
  switch (column) {
    case 0:
      return CompareShellName;
    case 1:
      return CompareFileSize;
    case 2:
      return CompareShellType;
    case 3:
      return CompareModified;
    default:
      return CompareNone;
  }
}

void CTesselSystemUiBridge::FillListRow(CListCtrl* list, int row) {
  TesselSystemNode* node = GetSystemNode();
  if (!list || !node) return;
  // Brings the item's data up to date before the size and the date are taken from it.
  node->ReadItem();
  const shell::ItemInfo& info = node->Info();
  // Starts at 1, as column 0, the name, isn't filled in here.
  int column = 1;
  // The library's list has a column for the containing folder right after the name, so there the
  // size, type and date each move one place: the size goes to column 2 instead of 1.
  if (TesselNode* parent = node->GetParent(); parent && parent->HasFlags(TesselNode::kLibrary)) {
    list->SetItemText(row, column++, Utf8ToWide(shell::FolderOf(node->NativePath())).c_str());
  }
  const bool folder = IsFolderLike(node);
  // The pointer from c_str() is into a temporary that lives until this statement ends; keeping it
  // in a variable would leave it dangling.
  list->SetItemText(row, column++, folder ? u"" : FormatByteSize(info.size, kByteSizeKB).c_str());
  list->SetItemText(row, column++, shell::TypeName(node->NativePath(), folder).c_str());
  // An item that is no longer on the disk gets a blank date.
  list->SetItemText(row, column, info.exists ? FormatModifiedTime(info.modified).c_str() : u"");
}

void CTesselSystemUiBridge::Explore() {
  TesselSystemNode* node = GetSystemNode();
  if (!node || node->NativePath().empty()) return;
  // A folder opens itself; a file the folder that holds it.
  ShellOpen(IsFolderLike(node) ? node->NativePath() : shell::FolderOf(node->NativePath()));
}

void CTesselSystemUiBridge::Properties() {
  TesselSystemNode* node = GetSystemNode();
  if (!node || node->NativePath().empty()) return;
  // Takes the shell's way to a property sheet: path to item id list, id list to context menu, then
  // a verb of that menu. A step that fails ends the method without a message.
  ItemIdList item;
  if (!item.ParseDisplayName(Utf8ToWide(node->NativePath()))) return;
  CWnd* main = AfxGetMainWnd();
  std::unique_ptr<CShellContextMenu> menu;
  if (item.GetUIObjectOf(IID_IContextMenu, &menu, main ? main->m_hWnd : nullptr) != S_OK || !menu) return;
  CMINVOKECOMMANDINFO info;
  info.hwnd = main ? main->m_hWnd : nullptr;
  // The verb's fixed name, not the text in the menu, so it works in every language.
  info.lpVerb = "properties";
  menu->InvokeCommand(info);
}

TesselNode* CTesselSystemUiBridge::NewFolder() {
  TesselSystemNode* node = GetSystemNode();
  if (!node || node->NativePath().empty() || node->HasFlags(TesselNode::kReadOnly)) return nullptr;
  // Uses the plain name when it is free, otherwise the numbered form. Both come from the string
  // table and so follow the program's language.
  const std::string path = fileops::FirstFreeName(node->NativePath(), WideToUtf8(TesselBrowserString(kStringNewFolder)),
                                                  WideToUtf8(TesselBrowserString(kStringNewFolderNumbered)));
  // mkdir makes the final decision: if the name was taken since the search, it fails with EEXIST
  // and the user sees that error.
  if (::mkdir(path.c_str(), 0777) != 0) {
    ShowBrowserMessage(kMessageNewFolderFailed, {Utf8ToWide(fileops::ErrorText(errno))});
    return nullptr;
  }
  // The folder joins the tree (the views insert it), then its name is edited in place.
  auto* folder = new TesselSystemFolderNode(node, path);
  // Posted and not sent, so the edit starts after the current message is done. The message carries
  // the bare bridge pointer, so the bridge has to exist until it arrives.
  if (CTesselUiBridge* bridge = BridgeOf(folder)) {
    if (HWND focus = GetFocus()) PostMessageW(focus, RWM_EDIT_LABEL, 0, reinterpret_cast<LPARAM>(bridge));
  }
  return folder;
}

int CTesselSystemUiBridge::DeleteSelection() {
  std::vector<CTesselUiBridge*> selected;
  CollectSelectedBridges(selected);
  return DeleteBridges(selected);
}

int CTesselSystemUiBridge::DeleteBridges(const std::vector<CTesselUiBridge*>& bridges) {
  // Paths and parents are gathered before anything is deleted, because the refreshes at the end
  // can remove the nodes and bridges that `bridges` points to. Don't use them after that.
  std::vector<std::string> paths;
  std::vector<TesselNode*> parents;
  for (CTesselUiBridge* bridge : bridges) {
    auto* node = bridge ? dynamic_cast<TesselSystemNode*>(bridge->GetNode()) : nullptr;
    // Items that can't be deleted are passed over, so a mixed selection loses only its deletable
    // part.
    if (!node || node->NativePath().empty() || !node->HasFlags(TesselNode::kDeletable)) continue;
    paths.push_back(node->NativePath());
    // A native bank goes with its own pool files, exactly those ("Bass" never takes "BassSlap"'s).
    if (!node->Info().folder && IsNativeBankPath(node->NativePath())) {
      const std::vector<std::string> pool = CTesselPCFile::PoolFilesOf(node->NativePath());
      paths.insert(paths.end(), pool.begin(), pool.end());
    }
    // Each parent is listed once, so ten files from one folder cost a single refresh.
    if (TesselNode* parent = node->GetParent(); parent && std::find(parents.begin(), parents.end(), parent) == parents.end())
      parents.push_back(parent);
  }
  if (paths.empty()) return 0;
  BusyCursorScope busy(500);
  // The question is asked from inside DeleteItems. No is both the default and the cancel button,
  // and a missing text counts as No as well.
  const fileops::DeleteReport report = fileops::DeleteItems(paths, [](const std::vector<std::string>& items) {
    std::u16string text;
    if (!LoadMessageText(TesselBrowserModule(), kMessageNoTrash, text)) return false;
    text = FormatMessageText(text, {Number(static_cast<int64_t>(items.size()))});
    return RvxMsgBox(text, 0, kIconWarning, {kButtonYes, kButtonNo | kButtonDefault | kButtonIsCancel}) == kButtonYes;
  });
  // An error doesn't end the method: other items may be gone already, and their folders still need
  // the refresh below.
  if (!report.error.empty()) ShowBrowserMessage(kMessageDeleteFailed, {Utf8ToWide(report.error)});
  if (report.deleted.empty()) return 0;
  auto* document = dynamic_cast<CTesselDoc*>(GetDocument());
  // With a document the views are brought up to date too; without one only the nodes are.
  for (TesselNode* parent : parents) {
    if (document)
      RefreshNodeAndViews(parent, document);
    else
      parent->Refresh();
  }
  // Counts paths and not bridges: one bank with three pool files can give 4.
  return static_cast<int>(report.deleted.size());
}

// ---- desktop, computer, drives --------------------------------------------------------------------------

CTesselDesktopUiBridge::CTesselDesktopUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselSystemUiBridge(node, parent, map) {}

CTesselMyComputerUiBridge::CTesselMyComputerUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselSystemUiBridge(node, parent, map) {}

int CTesselMyComputerUiBridge::InsertListColumns(CListCtrl* list) {
  // Size, free space and type are columns 1 to 3, the ones CTesselSystemDriveUiBridge fills for a
  // drive. GetColumnCompareFunc below uses the same numbers.
  static const int formats[] = {0, 1, 1, 0};
  static const int strings[] = {kStringName, kStringSize, kStringFree, kStringType};
  static const int widths[] = {180, 90, 90, 120};
  InsertColumns(formats, list, 4, strings, widths);
  return 4;
}

PFNLVCOMPARE CTesselMyComputerUiBridge::GetColumnCompareFunc(int column) {
  switch (column) {
    case 0:
      return CompareShellName;
    case 1:
      return CompareDriveSize;
    case 2:
      return CompareDriveFree;
    case 3:
      return CompareShellType;
    default:
      return CompareNone;
  }
}

CTesselSystemDriveUiBridge::CTesselSystemDriveUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselSystemUiBridge(node, parent, map) {}

bool CTesselSystemDriveUiBridge::DiskSpace(int64_t* total, int64_t* freeForUser) const {
  return DriveSpace(node_, total, freeForUser);
}

int CTesselSystemDriveUiBridge::InsertListColumns(CListCtrl* list) {
  auto* drive = dynamic_cast<TesselSystemDriveNode*>(node_);
  // With a ULV disc in it the drive lists the disc's contents and not files, so the file columns
  // don't apply. GetColumnCompareFunc makes the same test, and the two must agree.
  if (drive && drive->HoldsUlvVolume()) return CTesselUiBridge::InsertListColumns(list);
  return CTesselSystemUiBridge::InsertListColumns(list);
}

PFNLVCOMPARE CTesselSystemDriveUiBridge::GetColumnCompareFunc(int column) {
  auto* drive = dynamic_cast<TesselSystemDriveNode*>(node_);
  // Only the name can be sorted on such a disc.
  if (drive && drive->HoldsUlvVolume()) return column == 0 ? CompareByName : CompareNone;
  return CTesselSystemUiBridge::GetColumnCompareFunc(column);
}

void CTesselSystemDriveUiBridge::FillListRow(CListCtrl* list, int row) {
  auto* drive = dynamic_cast<TesselSystemDriveNode*>(node_);
  if (!list || !drive) return;
  // A disc image lies in a folder: a file row like the others.
  if (drive->IsDiscImage()) {
    CTesselSystemUiBridge::FillListRow(list, row);
    return;
  }
  int64_t total = 0, freeForUser = 0;
  // An unknown size leaves both cells blank, which keeps it apart from a real 0.
  const bool known = DiskSpace(&total, &freeForUser);
  list->SetItemText(row, 1, known ? FormatByteSize(total, kByteSizeMB).c_str() : u"");
  list->SetItemText(row, 2, known ? FormatByteSize(freeForUser, kByteSizeMB).c_str() : u"");
  // The disc is tested first, so a removable drive that holds one reads "ULV CD-ROM".
  list->SetItemText(row, 3, drive->HoldsUlvVolume() ? u"ULV CD-ROM" : (drive->HasFlags(TesselNode::kRemovable) ? u"Removable Drive" : u"Drive"));
}

void CTesselSystemDriveUiBridge::GetStatusText(std::u16string& out) {
  int64_t total = 0, freeForUser = 0;
  // When the space can't be read, for example with no disc in the drive, the status line falls
  // back to the name alone.
  if (!DiskSpace(&total, &freeForUser)) {
    GetDisplayName(out);
    return;
  }
  out = FormatBrowserString(kStringDriveSpace, {node_->GetName(), FormatByteSize(total, kByteSizeAuto),
                                                FormatByteSize(freeForUser, kByteSizeAuto)});
}

// ---- folders and their drops ----------------------------------------------------------------------------

CTesselSystemFolderUiBridge::CTesselSystemFolderUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselSystemUiBridge(node, parent, map) {
  dropMenuId_ = IDR_DROP_COPY_MOVE;
}

void CTesselSystemFolderUiBridge::GetStatusText(std::u16string& out) {
  out = FormatBrowserString(kStringItems, {node_->GetName(), Number(node_->GetChildCount())});
}

void CTesselSystemFolderUiBridge::Initialize() {
  using B = CTesselSystemFolderUiBridge;
  // Each class of dragged node has a format of its own, which leads to the method that can deal
  // with it. CF_HDROP is the system's format for a list of files.
  AddDropHandler(FormatOfClass<TesselSystemK7FileNode>(), &B::QueryCopy, &B::DropBankFiles);
  AddDropHandler(FormatOfClass<TesselSystemKvFileNode>(), &B::QueryCopy, &B::DropBankFiles);
  AddDropHandler(FormatOfClass<TesselSystemBankPresetNode>(), &B::QueryCopy, &B::DropBankObjects);
  AddDropHandler(FormatOfClass<TesselK8CdBankNode>(), &B::QueryCopy, &B::DropCdBank);
  AddDropHandler(FormatOfClass<TesselK8CdBankPresetNode>(), &B::QueryCopy, &B::DropCdObjects);
  AddDropHandler(FormatOfClass<TesselK8CdBankSampleNode>(), &B::QueryCopy, &B::DropCdObjects);
  AddDropHandler(CF_HDROP, &B::QueryCopy, &B::DropShellFiles);
}

// The answer is a copy whatever is dragged. The contents are looked at only when the drop happens,
// by the methods below.
DROPEFFECT CTesselSystemFolderUiBridge::QueryCopy(HGLOBAL) { return DROPEFFECT_COPY; }

int CTesselSystemFolderUiBridge::DropBankFiles(HGLOBAL data, DROPEFFECT, int command) {
  const std::vector<TesselNode*> nodes = DraggedNodes(data);
  // Only the first node's class is tested here; TransferBankFiles skips any other node that
  // doesn't fit. The result 0 is DROPEFFECT_NONE.
  if (nodes.empty() || !dynamic_cast<TesselSystemFileNode*>(nodes.front())) return 0;
  return static_cast<int>(TransferBankFiles(nodes, command == static_cast<int>(ID_DROP_MOVE)));
}

int CTesselSystemFolderUiBridge::DropShellFiles(HGLOBAL data, DROPEFFECT, int command) {
  // These are plain paths and not nodes, so there is no class to test. An empty list is turned
  // away in TransferShellFiles.
  return static_cast<int>(TransferShellFiles(ReadDropFilesBlock(data), command == static_cast<int>(ID_DROP_MOVE)));
}

// The chosen command is ignored: objects are written out as new banks and never taken out of the
// one they are in.
int CTesselSystemFolderUiBridge::DropBankObjects(HGLOBAL data, DROPEFFECT, int) {
  const std::vector<TesselNode*> nodes = DraggedNodes(data);
  if (nodes.empty() || !dynamic_cast<TesselSystemBankObjectNode*>(nodes.front())) return 0;
  return static_cast<int>(WriteBankObjects(nodes));
}

// Shares WriteBankObjects with DropBankObjects, which finds out for each object whether its bank
// is a file or on a disc.
int CTesselSystemFolderUiBridge::DropCdObjects(HGLOBAL data, DROPEFFECT, int) {
  const std::vector<TesselNode*> nodes = DraggedNodes(data);
  if (nodes.empty() || !dynamic_cast<TesselK8CdBankObjectNode*>(nodes.front())) return 0;
  return static_cast<int>(WriteBankObjects(nodes));
}

int CTesselSystemFolderUiBridge::DropCdBank(HGLOBAL data, DROPEFFECT, int) {
  const std::vector<TesselNode*> nodes = DraggedNodes(data);
  if (nodes.empty() || !dynamic_cast<TesselK8CdBankNode*>(nodes.front())) return 0;
  return static_cast<int>(CopyCdBanks(nodes));
}

DROPEFFECT CTesselSystemFolderUiBridge::TransferBankFiles(const std::vector<TesselNode*>& banks, bool move) {
  TesselSystemNode* folder = GetSystemNode();
  if (!folder) return DROPEFFECT_NONE;
  BusyCursorScope busy(0);
  // Moved banks are noted and their nodes deleted only after the loop, which still walks `banks`.
  // After a move the caller must not use those pointers.
  std::vector<TesselSystemNode*> moved;
  std::string error;
  int done = 0;
  for (TesselNode* node : banks) {
    auto* bank = dynamic_cast<TesselSystemFileNode*>(node);
    if (!bank) continue;
    const fileops::TransferResult result = fileops::TransferBank(bank->NativePath(), folder->NativePath(), move, true);
    if (!result.ok) {
      // The first error is kept for one message at the end, and the other banks are still tried.
      if (error.empty()) error = shell::NameOf(bank->NativePath()) + ": " + result.error;
      continue;
    }
    if (result.target == bank->NativePath()) continue;  // moved onto its own folder: nothing happened
    ++done;
    if (move) moved.push_back(bank);
  }
  if (!error.empty()) ShowBrowserMessage(kMessageTransferFailed, {Utf8ToWide(error)});
  // Nothing changed on the disk, so the refresh is saved. A partial success goes on and counts as
  // a copy or move.
  if (done == 0) return DROPEFFECT_NONE;
  // Moved banks leave their folders first (a folder refreshed below may hold them).
  for (TesselSystemNode* bank : moved)
    if (!shell::Exists(bank->NativePath())) delete bank;
  folder->RefreshTree(true);
  return move ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
}

DROPEFFECT CTesselSystemFolderUiBridge::TransferShellFiles(const std::vector<std::u16string>& files, bool move) {
  TesselSystemNode* folder = GetSystemNode();
  if (!folder || files.empty()) return DROPEFFECT_NONE;
  BusyCursorScope busy(0);
  std::string error;
  int done = 0;
  for (const std::u16string& file : files) {
    const std::string source = WideToUtf8(file);
    const fileops::TransferResult result = move ? fileops::MoveItem(source, folder->NativePath(), true)
                                                : fileops::CopyItem(source, folder->NativePath(), true);
    if (!result.ok) {
      if (error.empty()) error = shell::NameOf(source) + ": " + result.error;
      continue;
    }
    // A target equal to the source means that nothing was moved or copied, so it doesn't count.
    if (result.target != source) ++done;
  }
  if (!error.empty()) ShowBrowserMessage(kMessageTransferFailed, {Utf8ToWide(error)});
  if (done == 0) return DROPEFFECT_NONE;
  // From the outside in: the folder itself, then its list of children, then each child's own
  // subtree. The views are told last, when the tree is complete.
  folder->UpdateSelf();
  folder->Refresh();
  for (int i = 0; i < folder->GetChildCount(); ++i) folder->GetChild(i)->RefreshTree(false);
  NotifyViews(kHintNodeRefreshed, 0);
  return move ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
}

DROPEFFECT CTesselSystemFolderUiBridge::WriteBankObjects(const std::vector<TesselNode*>& objects) {
  TesselSystemNode* folder = GetSystemNode();
  if (!folder) return DROPEFFECT_NONE;
  TesselProgressClient* progress = ProgressFor(node_);
  // Lives to the end of the method, so the progress display stays up from one object to the next
  // and through the final refresh.
  HeldProgress hold(progress);
  int written = 0;
  bool cancelled = false;
  for (size_t i = 0; i < objects.size() && !cancelled; ++i) {
    auto* object = dynamic_cast<TesselBankEntryNode*>(objects[i]);
    if (!object) continue;
    // The bank that holds the object: a bank file, or a bank on a disc (read through its volume,
    // which is let go once the stream is closed).
    std::shared_ptr<SamplerCdVolume> volume;
    CTesselFile* file = nullptr;
    // The object's own bank is looked up each time, so one drop may mix objects from several
    // banks. An object with neither kind of bank is skipped.
    if (TesselSystemKvFileNode* bank = FindKvFileNode(object))
      file = new CTesselPCFile(bank->NativePath());
    else if (TesselK8CdBankNode* disc = FindCdBankNode(object))
      file = OpenCdNodeFile(disc, &volume);
    if (file) {
      // Nothing here deletes `file`; it is handed to the stream. The stream's block ends before
      // the volume is released below, and that order has to stay.
      CTesselFileStream stream(file, true, kTesselFileRead);
      if (stream.error == kTesselOk) {
        SetProgressText(progress, kStringExtracting, {object->GetName()});
        // Measures the whole bank and not the object. A single object from a bank of 524288 bytes
        // shows no progress, from one byte more it does, and two objects always do. Without a
        // progress client the user can't cancel either.
        const bool big = objects.size() > 1 || stream.GetLength() > kProgressBytes;
        if (!WriteObjectAsBank(stream, object->GetEntry(), Utf8ToWide(folder->NativePath()), big ? progress : nullptr, &cancelled)
                 .empty())
          ++written;
      }
    }
    if (volume) volume->Release();
  }
  // Objects written before a cancel or a failure stay, so the tree is refreshed for them.
  if (written) folder->RefreshTree(true);
  return written ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

DROPEFFECT CTesselSystemFolderUiBridge::CopyCdBanks(const std::vector<TesselNode*>& banks) {
  TesselSystemNode* folder = GetSystemNode();
  if (!folder) return DROPEFFECT_NONE;
  TesselProgressClient* progress = ProgressFor(node_);
  HeldProgress hold(progress);
  int copied = 0;
  bool cancelled = false;
  for (size_t i = 0; i < banks.size() && !cancelled; ++i) {
    auto* bank = dynamic_cast<TesselK8CdBankNode*>(banks[i]);
    if (!bank) continue;
    std::shared_ptr<SamplerCdVolume> volume;
    // Bytes are copied as they are, without reading the bank's structure.
    std::unique_ptr<CTesselTsFSFile> file(OpenCdNodeFile(bank, &volume));
    if (file && file->Open(kTesselFileRead)) {
      // The tag goes into the file name, so that the copy keeps the bank's type.
      const std::u16string target = MakeUniqueCopyPath(Utf8ToWide(folder->NativePath()),
                                                       FileNameForObject(bank->GetName(), FileTagOf(bank->GetTag())));
      SetProgressText(progress, kStringCopying, {bank->GetName(), folder->GetName()});
      const int64_t length = file->GetLength();
      const bool big = banks.size() > 1 || length > kProgressBytes;
      // The progress client counts in 32 bits, so a longer bank is cut to INT32_MAX here and at
      // each step.
      if (big && progress) progress->Begin(static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX)), true);
      const std::string path = WideToUtf8(target);
      // O_EXCL refuses a file that appeared since the free name was chosen, so nothing is
      // overwritten. The open then fails and the unlink below is never reached, which keeps that
      // other file in place.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      bool complete = fd >= 0;
      std::vector<char> piece(0x10000);
      for (int64_t done = 0; complete && done < length;) {
        // A bank of 150000 bytes goes in pieces of 65536, 65536 and 18928.
        const int64_t want = std::min<int64_t>(static_cast<int64_t>(piece.size()), length - done);
        const int64_t got = file->Read(piece.data(), want);
        // The end of the data before `length`, a read error or a write that doesn't take the whole
        // piece all end the copy as failed.
        complete = got > 0 && ::write(fd, piece.data(), static_cast<size_t>(got)) == got;
        // A read error can be negative, which must not move the position back.
        done += std::max<int64_t>(got, 0);
        // A true result is the user's cancel. It ends the outer loop as well, and the file begun
        // here is treated as failed and removed.
        if (complete && big && progress && progress->SetPosition(static_cast<int32_t>(std::min<int64_t>(done, INT32_MAX)))) {
          cancelled = true;
          complete = false;
        }
      }
      // A write error can show up only at the close, so the copy counts as complete only after it.
      if (fd >= 0 && ::close(fd) != 0) complete = false;
      // A copy that did not end leaves nothing behind.
      if (complete)
        ++copied;
      else if (fd >= 0)
        ::unlink(path.c_str());
      // The same condition as for Begin, so that the two stay paired, after a failed copy too.
      if (big && progress) progress->End();
    }
    // The file reads through the volume, so it has to go first.
    file.reset();
    if (volume) volume->Release();
  }
  if (copied) folder->RefreshTree(true);
  return copied ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

// ---- bank files -----------------------------------------------------------------------------------------

CTesselSystemBankFileUiBridge::CTesselSystemBankFileUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselSystemUiBridge(node, parent, map) {
  contextMenuId_ = IDR_BANK_FILE;
  // The base class turns this command on by the node's flags; inside a bank file there is no place
  // for a folder, so it stays off.
  MapUpdate(ID_TESSEL_NEW_FOLDER, [](CCmdUI* ui) { ui->Enable(FALSE); });
  MapBankLoadCommands(*this);
}

CTesselSystemBankFileUiBridge::~CTesselSystemBankFileUiBridge() {
  // A bank of the library leaves the library's filter lists with its bridge.
  if (CTesselLibraryUiBridge* library = CTesselLibraryUiBridge::Above(this)) library->LeaveFilterLists(this);
}

int CTesselSystemBankFileUiBridge::InsertListColumns(CListCtrl* list) { return CTesselUiBridge::InsertListColumns(list); }

// No column sorts here, whatever was clicked.
PFNLVCOMPARE CTesselSystemBankFileUiBridge::GetColumnCompareFunc(int) { return CompareNone; }

void CTesselSystemBankFileUiBridge::GetStatusText(std::u16string& out) {
  TesselSystemNode* node = GetSystemNode();
  if (!node) return;
  // Read first, so that the size in the text is the current one.
  node->ReadItem();
  out = FormatBrowserString(kStringNameSize, {node->GetName(), FormatByteSize(node->Info().size, kByteSizeAuto)});
}

bool CTesselSystemBankFileUiBridge::ExportToFolder(const std::u16string& folder, std::u16string* path) {
  TesselSystemNode* node = GetSystemNode();
  if (!node) return false;
  // The first flag is the move flag: an export always copies. `path` is written only on success.
  const fileops::TransferResult result = fileops::TransferBank(node->NativePath(), WideToUtf8(folder), false, true);
  if (!result.ok) return false;
  if (path) *path = Utf8ToWide(result.target);
  return true;
}

// ---- inside bank files ----------------------------------------------------------------------------------

CTesselSystemBankFolderUiBridge::CTesselSystemBankFolderUiBridge(TesselNode* node, CTesselUiBridge* parent,
                                                                 CTesselUiBridgeMap* map, int nameId)
    : CTesselUiBridge(node, parent, map) {
  listView_ = TesselPaneView::kList;
  SetIcons(kIconFolder);
  SetNodeNameFromString(nameId);
}

bool CTesselSystemBankFolderUiBridge::HoldsPresets() const {
  // Presets in a bank file and presets on a disc are two node kinds, but their folders have the
  // same columns.
  return node_ && (node_->GetKind() == TesselNode::kKindBankPresets || node_->GetKind() == TesselNode::kKindCdBankPresets);
}

int CTesselSystemBankFolderUiBridge::InsertListColumns(CListCtrl* list) {
  // Presets get a Bank:Prog column in the middle, which moves the size from column 2 to 3.
  // GetColumnCompareFunc and the rows' FillListRow make the same distinction, so a new column has
  // to go into all three.
  if (HoldsPresets()) {
    static const int formats[] = {0, 0, 0, 1};
    static const int strings[] = {kStringName, kStringId, kStringBankProgram, kStringSize};
    static const int widths[] = {130, 60, 90, 90};
    InsertColumns(formats, list, 4, strings, widths);
    return 4;
  }
  static const int formats[] = {0, 0, 1};
  static const int strings[] = {kStringName, kStringId, kStringSize};
  static const int widths[] = {130, 60, 90};
  InsertColumns(formats, list, 3, strings, widths);
  return 3;
}

PFNLVCOMPARE CTesselSystemBankFolderUiBridge::GetColumnCompareFunc(int column) {
  const bool presets = HoldsPresets();
  switch (column) {
    case 0:
      return CompareByName;
    case 1:
      return CompareObjectNumber;
    case 2:
      // Column 2 is Bank:Prog for presets, which sorts by the object number, and the size for the
      // others.
      return presets ? CompareObjectNumber : CompareObjectSize;
    case 3:
      return presets ? CompareObjectSize : CompareNone;
    default:
      return CompareNone;
  }
}

void CTesselSystemBankFolderUiBridge::GetStatusText(std::u16string& out) {
  out = FormatBrowserString(kStringItems, {node_->GetName(), Number(node_->GetChildCount())});
}

CTesselSystemBankSamplesUiBridge::CTesselSystemBankSamplesUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselSystemBankFolderUiBridge(node, parent, map, kNameSamples) {}
CTesselSystemBankPresetsUiBridge::CTesselSystemBankPresetsUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselSystemBankFolderUiBridge(node, parent, map, kNamePresets) {}
CTesselSystemBankMultisetupsUiBridge::CTesselSystemBankMultisetupsUiBridge(TesselNode* node, CTesselUiBridge* parent,
                                                                           CTesselUiBridgeMap* map)
    : CTesselSystemBankFolderUiBridge(node, parent, map, kNameMultisetups) {}

CTesselSystemBankObjectUiBridge::CTesselSystemBankObjectUiBridge(TesselNode* node, CTesselUiBridge* parent,
                                                                 CTesselUiBridgeMap* map, ExternalObjectKind kind, int sizeUnit)
    : CExternalObjectUiBridge(node, parent, map, kind), sizeUnit_(sizeUnit) {}

void CTesselSystemBankObjectUiBridge::FillListRow(CListCtrl* list, int row) {
  auto* object = dynamic_cast<TesselSystemBankObjectNode*>(node_);
  if (!list || !object) return;
  const int number = object->GetEntry().index;
  int column = 1;
  list->SetItemText(row, column++, Number(number).c_str());
  // Must hold for the rows whose folder shows the Bank:Prog column, or the size would land in the
  // wrong one.
  if (node_->GetKind() == TesselNode::kKindBankPreset) {
    char text[16];
    // Preset 133 gives "001:005": 133 / 128 is 1 and the remainder is 5.
    std::snprintf(text, sizeof text, "%03d:%03d", number / 128, number % 128);
    list->SetItemText(row, column++, Utf8ToWide(text).c_str());
  }
  list->SetItemText(row, column, FormatByteSize(object->GetEntry().size, sizeUnit_).c_str());
}

void CTesselSystemBankObjectUiBridge::GetStatusText(std::u16string& out) {
  auto* object = dynamic_cast<TesselSystemBankObjectNode*>(node_);
  if (!object) return;
  out = FormatBrowserString(kStringNameSize, {object->GetName(), FormatByteSize(object->GetEntry().size, kByteSizeAuto)});
}

bool CTesselSystemBankObjectUiBridge::ExportToFolder(const std::u16string& folder, std::u16string* path) {
  auto* object = dynamic_cast<TesselSystemBankObjectNode*>(node_);
  TesselSystemKvFileNode* bank = object ? FindKvFileNode(object) : nullptr;
  if (!bank) return false;
  // The bank is opened anew for each export and closed when the method ends. No progress client is
  // passed, so an export runs without a display and can't be cancelled.
  CTesselFileStream stream(new CTesselPCFile(bank->NativePath()), true, kTesselFileRead);
  if (stream.error != kTesselOk) return false;
  const std::u16string written = WriteObjectAsBank(stream, object->GetEntry(), folder, nullptr, nullptr);
  // An empty path is the only sign of failure, and `path` is left as it was.
  if (written.empty()) return false;
  if (path) *path = written;
  return true;
}

void CTesselSystemBankObjectUiBridge::AddDragFormats(CTesselUiBridgeDataSource& source) { source.OfferFiles(); }

// Samples show their size in KB; presets and multisetups below show it in bytes.
CTesselSystemBankSampleUiBridge::CTesselSystemBankSampleUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselSystemBankObjectUiBridge(node, parent, map, ExternalObjectKind::kSample, kByteSizeKB) {}

CTesselSystemBankPresetUiBridge::CTesselSystemBankPresetUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselSystemBankObjectUiBridge(node, parent, map, ExternalObjectKind::kPreset, kByteSizeBytes) {}

CTesselSystemBankMultisetupUiBridge::CTesselSystemBankMultisetupUiBridge(TesselNode* node, CTesselUiBridge* parent,
                                                                         CTesselUiBridgeMap* map)
    : CTesselSystemBankObjectUiBridge(node, parent, map, ExternalObjectKind::kMultisetup, kByteSizeBytes) {}

// Drag sources, drop queries and drops of the bridges. User-interface thread.
#include "browser/TesselDragDrop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unordered_set>

#include "controls/UiUtilities.h"
#include "platform/PlatformText.h"
#include "platform/window/AfxApp.h"
#include "platform/window/Menus.h"

namespace {

using calder::platform::Utf8ToWide;
using calder::platform::WideToUtf8;

// The node-class record: which process and which drag.
struct DragRecord {
  // Fixed value that FromRecord checks first, so that a block of sufficient size holding something
  // else is turned away.
  uint32_t magic;
  // Session numbers start at 1 in every process, so the session alone could match a drag of
  // another running copy; the process id tells the two apart.
  uint32_t process;
  // Matches the session_ of one live source while its drag runs. Zero means no drag and is never a
  // valid record.
  uint64_t session;
};
constexpr uint32_t kDragRecordMagic = 0x43445247;  // "CDRG"

// Every constructed source, so that a record can be matched and a deleted bridge forgotten without
// knowing which view started the drag. The source constructor calls this, so the vector is
// complete before a static source is, and at exit it is destroyed after that source, whose
// destructor still uses it.
std::vector<CTesselUiBridgeDataSource*>& LiveSources() {
  static std::vector<CTesselUiBridgeDataSource*> sources;
  return sources;
}

// One counter for all sources, so no two drags of this process share a number. The increment comes
// first: the first session is 1, which leaves 0 free to mean closed.
uint64_t NextSession() {
  static uint64_t last = 0;
  return ++last;
}

// Copies byte by byte because the record offsets need not suit T's alignment: the first
// descriptor's times start at byte 4 + 40 = 44, which is no multiple of 8.
template <class T>
void Put(unsigned char* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// Now as a FILETIME: 100-ns steps since 1601.
uint64_t FileTimeNow() {
  // The system clock counts from 1970. Its nanoseconds divided by 100 give FILETIME steps, and the
  // constant added is the span from 1601 to 1970 in the same steps.
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100) +
         116444736000000000ull;
}

// A node's four-character tag (first character in the high byte) as a file-type tag (first
// character in the low byte).
uint32_t FileTagOf(int32_t nodeTag) { return __builtin_bswap32(static_cast<uint32_t>(nodeTag)); }

// Temporary folders of drags out: "<tmp>/calder-drags/<unique>". Folders older than a day are
// removed when a new one is made (the programs the files went to have long copied them).
std::filesystem::path NewExportFolder() {
  std::error_code error;
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "calder-drags";
  std::filesystem::create_directories(base, error);
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
    // The folder's own write time decides its age. An entry whose time cannot be read is left
    // alone.
    const auto written = entry.last_write_time(error);
    if (!error && now - written > std::chrono::hours(24)) std::filesystem::remove_all(entry.path(), error);
  }
  std::string pattern = (base / "XXXXXX").string();
  // mkdtemp replaces the six X characters in the string's own buffer, so pattern holds the real
  // folder name afterwards.
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// Copies the bytes into a new global block that the caller owns, or returns null when it cannot be
// allocated or locked. The source bytes may be freed at once.
HGLOBAL BlockOf(const void* bytes, size_t size) {
  HANDLE block = GlobalAlloc(GMEM_FIXED, size);
  if (!block) return nullptr;
  void* at = GlobalLock(block);
  if (!at) {
    GlobalFree(block);
    return nullptr;
  }
  if (size) std::memcpy(at, bytes, size);
  GlobalUnlock(block);
  return block;
}

}  // namespace

UINT FileGroupDescriptorFormat() {
  static const UINT format = RegisterClipboardFormatW(u"FileGroupDescriptorW");
  return format;
}

UINT FileContentsFormat() {
  static const UINT format = RegisterClipboardFormatW(u"FileContents");
  return format;
}

UINT UriListFormat() {
  static const UINT format = RegisterClipboardFormatW(u"text/uri-list");
  return format;
}

// ---- the data source -------------------------------------------------------------------------------

CTesselUiBridgeDataSource::CTesselUiBridgeDataSource() { LiveSources().push_back(this); }

CTesselUiBridgeDataSource::~CTesselUiBridgeDataSource() {
  auto& live = LiveSources();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

uint64_t CTesselUiBridgeDataSource::OpenSession() {
  session_ = NextSession();
  return session_;
}

void CTesselUiBridgeDataSource::CloseSession() { session_ = 0; }

// Goes through all sources, since a bridge may stand in more than one list, and removes repeated
// entries too. The pointer is only compared, never followed, so the call is valid while the bridge
// is being destroyed.
void CTesselUiBridgeDataSource::ForgetBridge(const CTesselUiBridge* bridge) {
  for (CTesselUiBridgeDataSource* source : LiveSources())
    source->bridges.erase(std::remove(source->bridges.begin(), source->bridges.end(), bridge), source->bridges.end());
}

// The size test accepts larger blocks, because an allocation may be rounded up. The record is
// copied out before unlocking, and a source matches only while its session is open: once
// CloseSession has set it to 0, an old record finds nothing.
CTesselUiBridgeDataSource* CTesselUiBridgeDataSource::FromRecord(HGLOBAL data) {
  if (!data || GlobalSize(data) < sizeof(DragRecord)) return nullptr;
  DragRecord record;
  const void* at = GlobalLock(data);
  if (!at) return nullptr;
  std::memcpy(&record, at, sizeof record);
  GlobalUnlock(data);
  if (record.magic != kDragRecordMagic || record.process != static_cast<uint32_t>(getpid()) || record.session == 0)
    return nullptr;
  for (CTesselUiBridgeDataSource* source : LiveSources())
    if (source->session_ == record.session) return source;
  return nullptr;
}

// The list is a copy. ForgetBridge changes only the source's own list, so a caller that deletes
// bridges while walking the result must not follow later pointers to them.
std::vector<CTesselUiBridge*> CTesselUiBridgeDataSource::DraggedBridges(HGLOBAL data) {
  CTesselUiBridgeDataSource* source = FromRecord(data);
  return source ? source->bridges : std::vector<CTesselUiBridge*>{};
}

// Called when a format that was only promised is asked for. Node-class formats differ from view to
// view, so whatever is not one of the three file formats is answered with the drag record.
bool CTesselUiBridgeDataSource::OnRenderGlobalData(UINT format, HANDLE* data) {
  if (format == FileGroupDescriptorFormat()) return RenderFileGroupDescriptor(data);
  if (format == FileContentsFormat()) return RenderFileContents(0, data);
  if (format == UriListFormat()) return RenderUriList(data);
  return RenderBridgePointer(data);
}

// Refuses outside an open session, which is why StartDrag opens one before it runs the drag.
bool CTesselUiBridgeDataSource::RenderBridgePointer(HANDLE* data) {
  if (!data || session_ == 0) return false;
  const DragRecord record{kDragRecordMagic, static_cast<uint32_t>(getpid()), session_};
  *data = BlockOf(&record, sizeof record);
  return *data != nullptr;
}

bool CTesselUiBridgeDataSource::RenderFileGroupDescriptor(HANDLE* data) {
  if (!data) return false;
  const size_t count = bridges.size();
  // The count, one record for each bridge and one spare record. Two bridges take 2 * 592 + 592 + 4
  // = 1780 bytes, and the second record starts at 4 + 592 = 596.
  const size_t size = count * kFileDescriptorSize + kFileDescriptorSize + 4;
  HANDLE block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size);
  auto* bytes = static_cast<unsigned char*>(block ? GlobalLock(block) : nullptr);
  if (!bytes) {
    if (block) GlobalFree(block);
    return false;
  }
  std::memset(bytes, 0, size);
  Put<uint32_t>(bytes, static_cast<uint32_t>(count));
  const uint64_t now = FileTimeNow();
  bool fits = true;
  for (size_t i = 0; i < count && fits; ++i) {
    unsigned char* d = bytes + 4 + i * kFileDescriptorSize;
    const TesselNode* node = bridges[i] ? bridges[i]->GetNode() : nullptr;
    // A missing bridge or node keeps its place in the block with an empty name, so record i still
    // belongs to bridge i.
    const std::u16string name = node ? FileNameForObject(node->GetName(), FileTagOf(node->GetTag())) : std::u16string();
    // A name longer than the record holds is refused, never cut into another file's name.
    if (name.size() >= kFileDescriptorNameChars) {
      fits = false;
      break;
    }
    uint32_t flags = kFdFlagsTimes;
    uint64_t length = 0;
    // Only a shell item's path is looked up on disk. For other nodes, folders and files whose size
    // cannot be read, the size flag stays off and the size fields stay zero.
    if (node && node->HasFlags(TesselNode::kShellItem)) {
      std::u16string path;
      const_cast<TesselNode*>(node)->GetPath(path);
      std::error_code error;
      const std::filesystem::path file = WideToUtf8(path);
      if (std::filesystem::is_regular_file(file, error)) {
        const auto bytesLong = std::filesystem::file_size(file, error);
        if (!error) {
          flags |= kFdFlagsSize;
          length = bytesLong;
        }
      }
    }
    Put<uint32_t>(d + 0, flags);
    Put<uint32_t>(d + 36, 128);  // FILE_ATTRIBUTE_NORMAL
    Put<uint64_t>(d + 40, now);
    Put<uint64_t>(d + 48, now);
    Put<uint64_t>(d + 56, now);
    if (flags & kFdFlagsSize) {
      // The size is split with the high half first: 5 GiB, 0x140000000, is stored as 1 and then
      // 0x40000000.
      Put<uint32_t>(d + 64, static_cast<uint32_t>(length >> 32));
      Put<uint32_t>(d + 68, static_cast<uint32_t>(length));
    }
    // No terminator is written, as the block is already zero. The longest accepted name, 259
    // characters, ends at 72 + 518 = 590, which leaves the record's last two bytes for it.
    for (size_t c = 0; c < name.size(); ++c) Put<char16_t>(d + 72 + c * 2, name[c]);
  }
  GlobalUnlock(block);
  if (!fits) {
    GlobalFree(block);
    return false;
  }
  *data = block;
  return true;
}

bool CTesselUiBridgeDataSource::RenderFileContents(int index, HANDLE* data) {
  if (!data || index < 0 || static_cast<size_t>(index) >= bridges.size() || !bridges[static_cast<size_t>(index)])
    return false;
  return bridges[static_cast<size_t>(index)]->RenderFileContents(FileContentsFormat(), data);
}

void CTesselUiBridgeDataSource::OfferFiles() { DelayRenderData(UriListFormat()); }

bool CTesselUiBridgeDataSource::RenderUriList(HANDLE* data) {
  if (!data || bridges.empty()) return false;
  // Each request exports again into a folder of its own, so files handed out earlier are not
  // overwritten.
  const std::filesystem::path folder = NewExportFolder();
  if (folder.empty()) return false;
  exportFolder_ = Utf8ToWide(folder.string());
  std::vector<std::u16string> files;
  for (CTesselUiBridge* bridge : bridges) {
    std::u16string path;
    if (bridge && bridge->ExportToFolder(exportFolder_, &path) && !path.empty()) files.push_back(path);
  }
  // Whatever else the exports wrote goes along: a native bank's samples are pool files in a folder
  // beside it, and a bank without them has lost its sounds.
  if (!files.empty()) {
    std::vector<std::u16string> beside;
    std::error_code error;
    // Looks at the top level only, so a subfolder goes along as a single entry. Exported files are
    // recognised by comparing path text, so ExportToFolder has to return paths spelled as this
    // folder plus the name, or a file would be listed twice.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::u16string path = Utf8ToWide(entry.path().string());
      if (std::find(files.begin(), files.end(), path) == files.end()) beside.push_back(path);
    }
    // Directory order is unspecified; sorting gives the extra entries a stable order after the
    // exported files.
    std::sort(beside.begin(), beside.end());
    files.insert(files.end(), beside.begin(), beside.end());
  }
  // With nothing exported the list is empty, and the new folder is removed again rather than left
  // for the daily cleanup.
  const std::string list = MakeUriList(files);
  if (list.empty()) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return false;
  }
  *data = BlockOf(list.data(), list.size());
  return *data != nullptr;
}

CTesselUiBridgeDataSource& TreeViewsDataSource() {
  static CTesselUiBridgeDataSource source;
  return source;
}

CTesselUiBridgeDataSource& ListViewsDataSource() {
  static CTesselUiBridgeDataSource source;
  return source;
}

CTesselUiBridgeDataSource& InstrumentListDataSource() {
  static CTesselUiBridgeDataSource source;
  return source;
}

DROPEFFECT CTesselUiBridgeDataSource::StartDrag() { return ::StartDrag(*this); }

// ---- drags -------------------------------------------------------------------------------------------

DROPEFFECT AllowedDragEffects(const std::vector<CTesselUiBridge*>& bridges) {
  // Starts with everything allowed and takes move away as soon as one bridge is missing or its
  // node is not deletable, so a mixed selection can only be copied as a whole.
  DROPEFFECT allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_SCROLL;
  for (const CTesselUiBridge* bridge : bridges)
    if (!bridge || !bridge->GetNode() || !bridge->GetNode()->HasFlags(TesselNode::kDeletable)) allowed &= ~DROPEFFECT_MOVE;
  return allowed;
}

DROPEFFECT StartDrag(CTesselUiBridgeDataSource& source) {
  if (source.bridges.empty()) return DROPEFFECT_NONE;
  // Drops the formats offered by the previous drag. The sources live on between drags, and old
  // formats would otherwise be offered again.
  source.Empty();
  CTesselUiBridge* first = source.bridges.front();
  source.DelayRenderData(first->GetDragFormat());
  first->AddDragFormats(source);
  const DROPEFFECT allowed = AllowedDragEffects(source.bridges);
  // Stored as well as passed on, because the drop target's OnDrop reads it back from the source
  // while DoDragDrop is still running.
  source.SetAllowedEffects(allowed);
  source.OpenSession();
  const DROPEFFECT effect = source.DoDragDrop(allowed);
  // The session closes before the list is emptied, so a record kept from this drag cannot match
  // the next one. The first bridge is not touched after DoDragDrop, since the drop may have
  // deleted it.
  source.CloseSession();
  source.bridges.clear();
  return effect;
}

// ---- drops --------------------------------------------------------------------------------------------

DROPEFFECT QueryDrop(DWORD keyState, CTesselUiBridge* target, COleDataObject* data) {
  if (!target || !data || !data->Source()) return DROPEFFECT_NONE;
  // Updated only while a button is reported down. A query without button flags keeps the last
  // answer, which Drop needs later because it receives no key state.
  if (keyState & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) target->rightButtonDrag = (keyState & MK_RBUTTON) != 0;
  if (!target->GetNode() || target->GetNode()->HasFlags(TesselNode::kReadOnly)) return DROPEFFECT_NONE;
  for (UINT format : data->Source()->Formats()) {
    const CTesselUiBridge::DropHandler* handler = target->FindDropHandler(format);
    if (!handler || !handler->query) continue;
    HANDLE block = data->GetGlobalData(format);
    const DROPEFFECT effect = (target->*(handler->query))(block);
    // The block belongs to this loop and is freed after each handler, so a query handler must not
    // keep it.
    if (block) GlobalFree(block);
    if (effect) return effect;
  }
  return DROPEFFECT_NONE;
}

// The loop runs by position, but the result is a command id. Entries without an id, such as
// submenus, are skipped, and if several items are checked the last one wins.
int PrepareDropMenu(HMENU popup, DROPEFFECT allowed) {
  int command = -1;
  for (int i = 0; popup && i < GetMenuItemCount(popup); ++i) {
    const UINT id = GetMenuItemID(popup, i);
    if (id != static_cast<UINT>(-1) && (GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION) & MF_CHECKED)) {
      SetMenuDefaultItem(popup, id, FALSE);
      command = static_cast<int>(id);
    }
  }
  if (popup && !(allowed & DROPEFFECT_MOVE)) EnableMenuItem(popup, ID_DROP_MOVE, MF_BYCOMMAND | MF_GRAYED);
  return command;
}

// Settles the command first, then offers the data to the handlers. With the left button no menu is
// shown and the checked item's command is used at once.
int Drop(CTesselUiBridge* target, COleDataObject* data, DROPEFFECT effect, DROPEFFECT allowed) {
  if (!target || !data || !data->Source()) return 0;
  int command = -1;
  if (HMENU menu = LoadBrowserMenu(target->GetDropMenuId())) {
    HMENU popup = GetSubMenu(menu, 0);
    bool chosen = popup != nullptr;
    if (popup) {
      command = PrepareDropMenu(popup, allowed);
      if (target->rightButtonDrag) {
        POINT at{};
        GetCursorPos(&at);
        // The main window owns the menu (without one, the window with the keyboard does).
        CWnd* main = AfxGetMainWnd();
        HWND owner = main && main->m_hWnd ? main->m_hWnd : GetFocus();
        if (!owner) owner = GetActiveWindow();
        // TPM_RETURNCMD makes the call return the chosen id instead of posting it to the owner; 0
        // means the menu was dismissed, which counts as a cancel below.
        command = static_cast<int>(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, owner, nullptr));
        if (owner) UpdateWindow(GetAncestor(owner, GA_ROOT));
      }
      chosen = command != static_cast<int>(ID_DROP_CANCEL) && command != 0;
    }
    // Destroys the popup as well, so this has to come after the tracking and before either way
    // out.
    DestroyMenu(menu);
    if (!chosen) return 0;
  }
  // The formats are tried afresh, not remembered from QueryDrop. A handler that returns 0 passes
  // the drop on to the next format, and the first non-zero result ends it.
  for (UINT format : data->Source()->Formats()) {
    const CTesselUiBridge::DropHandler* handler = target->FindDropHandler(format);
    if (!handler || !handler->drop) continue;
    HANDLE block = data->GetGlobalData(format);
    const int result = (target->*(handler->drop))(block, effect, command);
    if (block) GlobalFree(block);
    if (result) return result;
  }
  return 0;
}

// ---- files from other programs -------------------------------------------------------------------

HGLOBAL MakeDropFilesBlock(const std::vector<std::u16string>& files) {
  // DROPFILES: the list's offset, the drop point, a non-client flag and the wide flag; then each
  // path with its zero, and one zero more.
  constexpr size_t kHeader = 20;
  // Starts at 1 for the closing zero. For "/a" and "/bc" that gives 1 + 3 + 4 = 8 characters and
  // 20 + 16 = 36 bytes: the paths start at 20 and 26, the closing zero at 34. An empty path in the
  // list would look like that closing zero and hide the paths after it.
  size_t chars = 1;
  for (const std::u16string& file : files) chars += file.size() + 1;
  std::vector<unsigned char> bytes(kHeader + chars * 2, 0);
  Put<uint32_t>(bytes.data(), kHeader);
  Put<uint32_t>(bytes.data() + 16, 1);
  size_t at = kHeader;
  for (const std::u16string& file : files) {
    for (char16_t c : file) {
      Put<char16_t>(bytes.data() + at, c);
      at += 2;
    }
    at += 2;
  }
  return BlockOf(bytes.data(), bytes.size());
}

// Reads the offset and the wide flag from the header and takes nothing from a block that is too
// short, not wide, or whose offset lies inside the header or past the end.
std::vector<std::u16string> ReadDropFilesBlock(HGLOBAL data) {
  std::vector<std::u16string> files;
  const size_t size = data ? GlobalSize(data) : 0;
  if (size < 20) return files;
  const auto* bytes = static_cast<const unsigned char*>(GlobalLock(data));
  if (!bytes) return files;
  uint32_t offset = 0;
  uint32_t wide = 0;
  std::memcpy(&offset, bytes, 4);
  std::memcpy(&wide, bytes + 16, 4);
  if (wide && offset >= 20 && offset < size) {
    std::u16string current;
    // Needs two whole bytes for each character, so an odd last byte is ignored. A path counts only
    // once its zero is read; one cut off by the end of the block is not returned.
    for (size_t at = offset; at + 1 < size; at += 2) {
      char16_t c;
      std::memcpy(&c, bytes + at, 2);
      if (c) {
        current += c;
        continue;
      }
      if (current.empty()) break;
      files.push_back(std::move(current));
      // A moved-from string has unspecified contents, so it is cleared before the next path is
      // gathered.
      current.clear();
    }
  }
  GlobalUnlock(data);
  return files;
}

int DropFiles(CTesselUiBridge* target, const std::vector<std::u16string>& files, DWORD keyState) {
  if (!target || files.empty()) return 0;
  COleDataSource source;
  source.CacheGlobalData(CF_HDROP, MakeDropFilesBlock(files));
  COleDataObject data(&source);
  // The added left button makes QueryDrop overwrite a right-button state left in the target by an
  // earlier drag, unless keyState itself reports the right button.
  const DROPEFFECT effect = QueryDrop(keyState | MK_LBUTTON, target, &data);
  if (!(effect & DROPEFFECT_COPY) && !(effect & DROPEFFECT_MOVE)) return 0;
  // Another program keeps its files: what comes in is copied.
  return Drop(target, &data, DROPEFFECT_COPY, DROPEFFECT_COPY);
}

std::vector<std::u16string> DroppedFilePaths(HDROP drop) {
  std::vector<std::u16string> files;
  const UINT count = drop ? DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) : 0;
  for (UINT i = 0; i < count; ++i) {
    // Asked without a buffer, DragQueryFileW returns the length without the terminator. The second
    // call is given one character more, and its zero lands on the string's own terminator.
    std::u16string file(DragQueryFileW(drop, i, nullptr, 0), u'\0');
    DragQueryFileW(drop, i, file.data(), static_cast<UINT>(file.size() + 1));
    files.push_back(std::move(file));
  }
  return files;
}

// The paths are copied out first because DragFinish frees the drop handle. No key state is passed,
// so the drop acts as a left-button one and shows no menu.
int DropFilesFromMessage(CTesselUiBridge* target, HDROP drop) {
  const std::vector<std::u16string> files = DroppedFilePaths(drop);
  if (drop) DragFinish(drop);
  return DropFiles(target, files);
}

// ---- a view's drop target --------------------------------------------------------------------------

DROPEFFECT CTesselBridgeDropTarget::OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keyState, POINT client) {
  return OnDragOver(wnd, data, keyState, client);
}

// The bridge is looked up anew at each step, so the answer follows the pointer from item to item.
DROPEFFECT CTesselBridgeDropTarget::OnDragOver(CWnd* wnd, COleDataObject* data, DWORD keyState, POINT client) {
  return QueryDrop(keyState, BridgeAt(wnd, client), data);
}

BOOL CTesselBridgeDropTarget::OnDrop(CWnd* wnd, COleDataObject* data, DROPEFFECT effect, POINT client) {
  // Data from this program's own drag carries the effects StartDrag stored; data from any other
  // source may only be copied.
  auto* source = dynamic_cast<CTesselUiBridgeDataSource*>(data ? data->Source() : nullptr);
  const DROPEFFECT allowed = source ? source->AllowedEffects() : DROPEFFECT_COPY;
  return Drop(BridgeAt(wnd, client), data, effect, allowed) != 0;
}

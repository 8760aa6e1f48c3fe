// Dragging nodes: the drag record and its session, the descriptor block byte for byte, drop menus
// and effects, a drag between two windows, files from other programs, and files for them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/TesselDragDrop.h"
#include "browser/tests/BridgeTestSupport.h"
#include "platform/PlatformText.h"
#include "platform/window/Menus.h"

namespace calder::testing {
namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

// A node standing for a file on disk.
struct FileNode : PlainNode {
  // kShellItem marks the node as an item on disk. The descriptor test relies on this together with
  // GetPath to get a size of 5 for the file it writes.
  FileNode(TesselNode* parent, std::u16string name, std::u16string path)
      : PlainNode(parent, std::move(name), 101, TesselNode::kShellItem | TesselNode::kDeletable), path_(std::move(path)) {}
  std::u16string& GetPath(std::u16string& out) const override {
    out = path_;
    return out;
  }
  std::u16string path_;
};

// A target that takes plain nodes (and files from other programs) and records what it was given.
struct TargetBridge : CTesselUiBridge {
  // Registers two handler pairs, so one target answers both a node drag and a CF_HDROP file list.
  // A dropMenu of -1 means no menu, and the drop handler then receives -1 as its command.
  TargetBridge(TesselNode* node, CTesselUiBridgeMap* map, int dropMenu) : CTesselUiBridge(node, nullptr, map) {
    dropMenuId_ = dropMenu;
    AddDropHandler(FormatOfClass<PlainNode>(), &TargetBridge::QueryNodes, &TargetBridge::DropNodes);
    AddDropHandler(CF_HDROP, &TargetBridge::QueryFiles, &TargetBridge::DropFilesHere);
  }
  // Offers copy at most, even for nodes that may be moved. A choice of Move therefore reaches the
  // handler through the command, not through this effect. The counter lets a test prove that a
  // refusal came without calling this method.
  DROPEFFECT QueryNodes(HGLOBAL data) {
    ++queries;
    return CTesselUiBridgeDataSource::DraggedBridges(data).empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
  }
  // Records its arguments before looking at `writes`, so a test can check what arrived even when
  // the drop reports failure. The return value counts as the number of items written, and 0 makes
  // the whole drop count as not done.
  int DropNodes(HGLOBAL data, DROPEFFECT effect, int command) {
    dropped = CTesselUiBridgeDataSource::DraggedBridges(data);
    effects.push_back(effect);
    commands.push_back(command);
    return writes ? 1 : 0;
  }
  DROPEFFECT QueryFiles(HGLOBAL data) { return ReadDropFilesBlock(data).empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY; }
  int DropFilesHere(HGLOBAL data, DROPEFFECT, int command) {
    files = ReadDropFilesBlock(data);
    commands.push_back(command);
    return 1;
  }
  int queries = 0;
  bool writes = true;
  std::vector<CTesselUiBridge*> dropped;
  std::vector<DROPEFFECT> effects;
  std::vector<int> commands;
  std::vector<std::u16string> files;
};

class DragTest : public ::testing::Test {
 protected:
  // The root exists before the keeper is listed as its client, so it is announced by hand. Nodes
  // that the tests add under root_ later get their bridges through that client entry. mkdtemp
  // overwrites the X characters in place, which is why the pattern is a writable array.
  void SetUp() override {
    root_.UiClients().push_back(&keeper_);
    keeper_.NodeAdded(&root_);
    char pattern[] = "/tmp/calder-drag-test-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  CTesselUiBridge* Bridge(TesselNode* node) { return keeper_[node]; }

  // Declared before root_ and so destroyed after it, because root_ holds a pointer to the keeper
  // in UiClients().
  BridgeKeeper keeper_;
  TesselRootNode root_;
  std::string folder_;
};

// Copies the bytes instead of casting the pointer, so reading a field makes no demand on its
// alignment.
uint32_t U32(const unsigned char* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
// Alignment matters here: the first time field lies at 4 + 40 = 44 bytes into the block, which is
// not a multiple of 8.
uint64_t U64(const unsigned char* at) {
  uint64_t v;
  std::memcpy(&v, at, 8);
  return v;
}

// Checks each condition for a valid record separately: an open session, the process number at
// offset 4, and a sufficient size. The test owns the rendered block and frees it itself, after the
// session has closed.
TEST_F(DragTest, TheRecordNamesALiveDragOfThisProcessOnly) {
  auto* a = new PlainNode(&root_, u"a", 100, TesselNode::kDeletable);
  auto* b = new PlainNode(&root_, u"b");
  CTesselUiBridgeDataSource source;
  source.bridges = {Bridge(a), Bridge(b)};
  HANDLE record = nullptr;
  EXPECT_FALSE(source.RenderBridgePointer(&record)) << "no drag running";
  source.OpenSession();
  ASSERT_TRUE(source.RenderBridgePointer(&record));
  EXPECT_EQ(CTesselUiBridgeDataSource::FromRecord(record), &source);
  EXPECT_EQ(CTesselUiBridgeDataSource::DraggedBridges(record), (std::vector<CTesselUiBridge*>{Bridge(a), Bridge(b)}));
  // A bridge deleted during the drag leaves it at once.
  delete b;
  // The record was rendered while both bridges existed and is not rendered again, so the list must
  // be read from the live source and not from the block.
  EXPECT_EQ(CTesselUiBridgeDataSource::DraggedBridges(record), (std::vector<CTesselUiBridge*>{Bridge(a)}));

  // The same record from another process, a block too short, and a record of an ended drag name
  // nothing.
  auto* bytes = static_cast<unsigned char*>(GlobalLock(record));
  uint32_t process;
  std::memcpy(&process, bytes + 4, 4);
  // Adding one is enough to make the number differ from that of the running process.
  const uint32_t other = process + 1;
  std::memcpy(bytes + 4, &other, 4);
  GlobalUnlock(record);
  EXPECT_EQ(CTesselUiBridgeDataSource::FromRecord(record), nullptr);
  bytes = static_cast<unsigned char*>(GlobalLock(record));
  // Puts the right process number back, so that the final check on this record can fail for one
  // reason alone, the closed session.
  std::memcpy(bytes + 4, &process, 4);
  GlobalUnlock(record);
  // Four bytes end exactly where the process number would begin, so the size has to be checked
  // before that field is read.
  HANDLE shortBlock = GlobalAlloc(GMEM_FIXED, 4);
  EXPECT_EQ(CTesselUiBridgeDataSource::FromRecord(shortBlock), nullptr);
  GlobalFree(shortBlock);
  source.CloseSession();
  EXPECT_TRUE(CTesselUiBridgeDataSource::DraggedBridges(record).empty());
  GlobalFree(record);
}

// The block starts with a 4-byte count, followed by records of 592 bytes. Within a record, flags
// are at 0, attributes at 36, three times at 40, 48 and 56, the high and low halves of the size at
// 64 and 68, and the name at 72.
TEST_F(DragTest, TheDescriptorBlockByteForByte) {
  const std::string file = folder_ + "/Bass.kvb";
  std::ofstream(file) << "12345";
  auto* onDisk = new FileNode(&root_, u"Bass.kvb", Utf8ToWide(file));
  // The longest name that fits: 259 characters and a terminator make 260, or 520 bytes, and 72 +
  // 520 = 592 fills the record to its end.
  auto* longName = new PlainNode(&root_, std::u16string(259, u'n'));
  CTesselUiBridgeDataSource source;
  source.bridges = {Bridge(onDisk), Bridge(longName)};
  HANDLE block = nullptr;
  ASSERT_TRUE(source.RenderFileGroupDescriptor(&block));
  // 596 is the count plus one record, and each of the two dragged nodes adds another 592, giving
  // 1780 bytes. The count field still says 2.
  ASSERT_EQ(GlobalSize(block), 2 * 592 + 596u);
  const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
  EXPECT_EQ(U32(bytes), 2u);
  const unsigned char* d0 = bytes + 4;
  const unsigned char* d1 = bytes + 4 + 592;
  // 0x407C is 0x4000 for progress, 0x40 for size, 0x20, 0x10 and 0x08 for the three times, and
  // 0x04 for attributes. The node without a file lacks the first two, which leaves 0x3C.
  EXPECT_EQ(U32(d0), 0x407Cu) << "times, attributes, size and progress";
  EXPECT_EQ(U32(d0 + 36), 128u);
  EXPECT_EQ(U32(d0 + 64), 0u);
  // The low half of the size, matching the five bytes written to Bass.kvb above.
  EXPECT_EQ(U32(d0 + 68), 5u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(d0 + 72)), u"Bass.kvb");
  EXPECT_EQ(U32(d1), 0x3Cu) << "not a file on disk";
  EXPECT_EQ(U32(d1 + 68), 0u);
  const char16_t* name = reinterpret_cast<const char16_t*>(d1 + 72);
  EXPECT_EQ(std::char_traits<char16_t>::length(name), 259u);
  // One time for all: creation, access and write, in both records.
  const uint64_t now = U64(d0 + 40);
  // The bound is 1 January 1970 as a FILETIME, in steps of 100 ns since 1601, so a Unix time
  // stored without conversion would fail here.
  EXPECT_GT(now, 116444736000000000ull);
  for (const unsigned char* d : {d0, d1})
    for (int at : {40, 48, 56}) EXPECT_EQ(U64(d + at), now);
  // Bytes 4 to 35 hold the class id, size and point fields. No flag announces them, and they must
  // stay zero rather than carry leftover memory.
  for (int at = 4; at < 36; ++at) EXPECT_EQ(d0[at], 0) << at;
  GlobalUnlock(block);
  GlobalFree(block);

  // A name longer than the record holds is refused, not cut.
  auto* tooLong = new PlainNode(&root_, std::u16string(260, u'n'));
  // Two valid names come before this one, yet a single name that does not fit refuses the whole
  // block and leaves the output handle untouched.
  source.bridges.push_back(Bridge(tooLong));
  block = nullptr;
  EXPECT_FALSE(source.RenderFileGroupDescriptor(&block));
  EXPECT_EQ(block, nullptr);
  // Contents: only for an index of the drag.
  EXPECT_FALSE(source.RenderFileContents(3, &block));
  // The source now holds three bridges, so valid indexes run from 0 to 2; 3 is the first one past
  // the end.
  EXPECT_FALSE(source.RenderFileContents(-1, &block));
}

TEST_F(DragTest, DropMenusAndEffects) {
  auto* movable = new PlainNode(&root_, u"movable", 100, TesselNode::kDeletable);
  auto* fixed = new PlainNode(&root_, u"fixed");
  EXPECT_EQ(AllowedDragEffects({Bridge(movable)}), DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_SCROLL);
  // One node that cannot be deleted removes move for the whole selection, since the effect applies
  // to all dragged nodes together.
  EXPECT_EQ(AllowedDragEffects({Bridge(movable), Bridge(fixed)}), DROPEFFECT_COPY | DROPEFFECT_SCROLL) << "copy only";

  HMENU menu = LoadBrowserMenu(IDR_DROP_COPY_MOVE);
  ASSERT_NE(menu, nullptr);
  HMENU popup = GetSubMenu(menu, 0);
  // The return value is the command of the default item, which a left-button drop uses without
  // opening the menu.
  EXPECT_EQ(PrepareDropMenu(popup, DROPEFFECT_COPY), static_cast<int>(ID_DROP_COPY));
  EXPECT_TRUE(GetMenuState(popup, ID_DROP_MOVE, MF_BYCOMMAND) & MF_GRAYED) << "\"&Move\" greyed";
  DestroyMenu(menu);

  CTesselUiBridgeDataSource source;
  source.bridges = {Bridge(movable)};
  source.OpenSession();
  // Only the format is announced here; the data is rendered when a target asks for it. That needs
  // the session opened above, because RenderBridgePointer fails without one.
  source.DelayRenderData(Bridge(movable)->GetDragFormat());
  COleDataObject data(&source);
  PlainNode targetNode(nullptr, u"target");

  // Left button over a Copy/Move menu: its checked item, at once.
  TargetBridge folder(&targetNode, &keeper_.map, IDR_DROP_COPY_MOVE);
  EXPECT_EQ(QueryDrop(MK_LBUTTON, &folder, &data), DROPEFFECT_COPY);
  EXPECT_EQ(Drop(&folder, &data, DROPEFFECT_COPY, DROPEFFECT_COPY | DROPEFFECT_MOVE), 1);
  EXPECT_EQ(folder.commands, std::vector<int>{static_cast<int>(ID_DROP_COPY)});
  EXPECT_EQ(folder.dropped, std::vector<CTesselUiBridge*>{Bridge(movable)});

  // Without a drop menu the command is -1.
  TargetBridge plain(&targetNode, &keeper_.map, -1);
  EXPECT_EQ(Drop(&plain, &data, DROPEFFECT_COPY, DROPEFFECT_COPY), 1);
  EXPECT_EQ(plain.commands, std::vector<int>{-1});

  // A handler that wrote nothing: no drop.
  plain.writes = false;
  EXPECT_EQ(Drop(&plain, &data, DROPEFFECT_COPY, DROPEFFECT_COPY), 0);

  // A read-only node refuses without asking its handlers.
  targetNode.SetFlags(TesselNode::kReadOnly);
  const int asked = folder.queries;
  EXPECT_EQ(QueryDrop(MK_LBUTTON, &folder, &data), DROPEFFECT_NONE);
  EXPECT_EQ(folder.queries, asked);
  targetNode.ClearFlags(TesselNode::kReadOnly);

  // Right button: the menu asks. Dismissed, or "Cancel" chosen: nothing is dropped.
  EXPECT_EQ(QueryDrop(MK_RBUTTON, &folder, &data), DROPEFFECT_COPY);
  // Drop takes no mouse-button argument. The button seen by QueryDrop is remembered on the target,
  // so QueryDrop has to run before Drop for the menu to open.
  EXPECT_TRUE(folder.rightButtonDrag);
  // The keys wait in the queue of a focused window before the menu opens.
  HWND owner = CreateWindowExW(0, WC_STATICW, u"", WS_POPUP | WS_VISIBLE, 50, 50, 200, 100, nullptr, nullptr, nullptr, nullptr);
  SetFocus(owner);
  // The menu keeps control inside Drop until it closes, so the key presses and releases must be
  // queued before the call.
  const auto dropWithKeys = [&](std::vector<std::pair<int, char16_t>> keys) {
    for (auto [vk, ch] : keys) {
      InjectKeyInput(vk, true, ch);
      InjectKeyInput(vk, false);
    }
    return Drop(&folder, &data, DROPEFFECT_COPY, DROPEFFECT_COPY | DROPEFFECT_MOVE);
  };
  folder.commands.clear();
  EXPECT_EQ(dropWithKeys({{VK_ESCAPE, 27}}), 0);
  EXPECT_EQ(dropWithKeys({{VK_UP, 0}, {VK_RETURN, u'\r'}}), 0) << "the last item is \"Cancel\"";
  EXPECT_TRUE(folder.commands.empty());
  // With nothing selected at first, one Down reaches Copy and the second reaches Move. In the case
  // above, Up wraps round to the last item instead.
  EXPECT_EQ(dropWithKeys({{VK_DOWN, 0}, {VK_DOWN, 0}, {VK_RETURN, u'\r'}}), 1);
  EXPECT_EQ(folder.commands, std::vector<int>{static_cast<int>(ID_DROP_MOVE)});
  DestroyWindow(owner);
}

TEST_F(DragTest, FilesFromOtherProgramsKeepTheirWholePaths) {
  // The path has 5 + 300 + 12 = 317 characters, beyond the classic limit of 260. It is only
  // carried as text and never opened, so no such file has to exist.
  const std::u16string deep = u"/tmp/" + std::u16string(300, u'd') + u"/Strings.kvb";
  const std::vector<std::u16string> files{deep, u"/tmp/Pads.kvb"};
  HGLOBAL block = MakeDropFilesBlock(files);
  EXPECT_EQ(ReadDropFilesBlock(block), files);
  GlobalFree(block);

  PlainNode targetNode(nullptr, u"folder");
  TargetBridge folder(&targetNode, &keeper_.map, IDR_DROP_COPY_MOVE);
  EXPECT_EQ(DropFiles(&folder, files), 1);
  EXPECT_EQ(folder.files, files);
  EXPECT_EQ(folder.commands, std::vector<int>{static_cast<int>(ID_DROP_COPY)});
  // This bridge has no handler added for CF_HDROP, so the files find no taker.
  CTesselUiBridge none(&targetNode, nullptr, &keeper_.map);
  EXPECT_EQ(DropFiles(&none, files), 0) << "a target that takes no files";
}

TEST_F(DragTest, DraggedOutNodesBecomeFiles) {
  struct ExportingBridge : CTesselUiBridge {
    using CTesselUiBridge::CTesselUiBridge;
    // The exporter chooses the file name and reports the full path through `path`; the source
    // supplies the folder and turns the path into a URI.
    bool ExportToFolder(const std::u16string& folder, std::u16string* path) override {
      *path = folder + u"/" + node_->GetName() + u".kvb";
      std::ofstream(WideToUtf8(*path)) << "bank";
      return true;
    }
  };
  auto* node = new PlainNode(&root_, u"Grand Piano");
  ExportingBridge exporting(node, nullptr, &keeper_.map);
  CTesselUiBridgeDataSource source;
  source.bridges = {Bridge(node)};
  HANDLE list = nullptr;
  EXPECT_FALSE(source.RenderUriList(&list)) << "the base bridge exports nothing";
  source.bridges = {&exporting};
  ASSERT_TRUE(source.RenderUriList(&list));
  // The length comes from the block size, so the text does not depend on a terminator.
  const std::string text(static_cast<const char*>(GlobalLock(list)), GlobalSize(list));
  GlobalUnlock(list);
  GlobalFree(list);
  const std::vector<std::u16string> paths = ParseUriList(text);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], source.ExportFolder() + u"/Grand Piano.kvb");
  // The space is escaped in the list itself, while ParseUriList gave back the plain name above.
  EXPECT_NE(text.find("Grand%20Piano.kvb"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(WideToUtf8(paths[0])));
  std::filesystem::remove_all(WideToUtf8(source.ExportFolder()));
}

// Two windows of one program: a drag from one to the other through the view's drop target.
TEST_F(DragTest, ADragBetweenTwoWindowsReachesTheTargetsHandler) {
  struct Target : CTesselBridgeDropTarget {
    CTesselUiBridge* bridge = nullptr;
    // Replaces the search for a bridge under the pointer with a fixed answer, so the test depends
    // on which window is hit but not on any view's contents.
    CTesselUiBridge* BridgeAt(CWnd*, POINT) override { return bridge; }
  };
  HWND frame = CreateWindowExW(0, WC_STATICW, u"", WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr, nullptr, nullptr);
  HWND left = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 190, 200, frame, nullptr, nullptr, nullptr);
  HWND right = CreateWindowExW(0, WC_STATICW, u"", WS_CHILD | WS_VISIBLE, 210, 0, 190, 200, frame, nullptr, nullptr, nullptr);
  (void)left;
  PlainNode targetNode(nullptr, u"target");
  TargetBridge folder(&targetNode, &keeper_.map, IDR_DROP_COPY_MOVE);
  Target target;
  target.bridge = &folder;
  ASSERT_TRUE(target.Register(CWnd::FromHandle(right)));

  auto* preset = new PlainNode(&root_, u"Strings", 100, TesselNode::kDeletable);
  // Static because the timer callback is a plain function pointer: its lambda cannot capture, but
  // it can use a static local.
  static std::vector<std::pair<UINT, POINT>> script;
  const auto drag = [&](std::vector<std::pair<UINT, POINT>> steps) {
    // Places the pointer over the left window and drains the queue, so no earlier mouse message is
    // taken for a step of the drag.
    InjectMouseInput(WM_MOUSEMOVE, POINT{50, 100});
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    script = std::move(steps);
    // StartDrag does not return until the drag ends, so the mouse steps come from a timer that
    // fires while it runs, one step per tick.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
      if (script.empty()) {
        KillTimer(nullptr, id);
        return;
      }
      InjectMouseInput(script.front().first, script.front().second);
      script.erase(script.begin());
    });
    CTesselUiBridgeDataSource source;
    source.bridges = {Bridge(preset)};
    const DROPEFFECT effect = StartDrag(source);
    EXPECT_TRUE(source.bridges.empty()) << "emptied when the drag ends";
    // The button release can end the drag before a tick finds the script empty, so the timer may
    // still be running here.
    KillTimer(nullptr, timer);
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    return effect;
  };
  const POINT inRight{300, 100};
  // The first tick moves the pointer from x = 50 to x = 300, inside the right window (210 to 400),
  // and the second releases the button there.
  EXPECT_EQ(drag({{WM_MOUSEMOVE, inRight}, {WM_LBUTTONUP, inRight}}), DROPEFFECT_COPY);
  EXPECT_EQ(folder.dropped, std::vector<CTesselUiBridge*>{Bridge(preset)});
  EXPECT_EQ(folder.commands, std::vector<int>{static_cast<int>(ID_DROP_COPY)});
  // A drop that wrote nothing has no effect: a move's source would stay where it is.
  folder.writes = false;
  EXPECT_EQ(drag({{WM_MOUSEMOVE, inRight}, {WM_LBUTTONUP, inRight}}), DROPEFFECT_NONE);
  target.Revoke();
  DestroyWindow(frame);
}

}  // namespace
}  // namespace calder::testing

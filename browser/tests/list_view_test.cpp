// The right-pane list of a folder: sorting by header clicks, column widths kept per bridge,
// batched additions, renaming and cell editing in place, menus, drops and the hints that empty it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/TesselListView.h"
#include "browser/tests/BridgeTestSupport.h"
#include "browser/tests/ViewsTestSupport.h"
#include "controls/RvxMsgBox.h"
#include "model/TesselList.h"
#include "platform/window/AfxApp.h"

HINSTANCE CalderResources_browsertest();

namespace calder::testing {
namespace {

constexpr int kColumns = 11;

int CompareByNumber(LPARAM first, LPARAM second, LPARAM ascending) {
  const auto* a = reinterpret_cast<const TesselNode*>(first);
  const auto* b = reinterpret_cast<const TesselNode*>(second);
  if (!a || !b) return 0;
  const int order = a->ObjectIndex() < b->ObjectIndex() ? -1 : a->ObjectIndex() > b->ObjectIndex() ? 1 : 0;
  return ascending ? order : -order;
}

// The folder's bridge: eleven columns (name, number, category, then more), sortable by name and
// number.
struct FolderBridge : CTesselUiBridge {
  FolderBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map) : CTesselUiBridge(node, parent, map) {
    listView_ = TesselPaneView::kList;
  }
  int InsertListColumns(CListCtrl* list) override {
    for (int i = 0; i < kColumns; ++i) {
      const std::u16string title = u"C" + std::u16string(1, static_cast<char16_t>(u'A' + i));
      list->InsertColumn(i, title.c_str(), i == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT, 60 + i, i);
    }
    return kColumns;
  }
  PFNLVCOMPARE GetColumnCompareFunc(int column) override {
    return column == 0 ? CompareByName : column == 1 ? &CompareByNumber : CompareNone;
  }
};

// A row's bridge: its number and category in columns 1 and 2; the category may be edited (letters
// only, eight at most), and both its edit and its renames may be refused.
struct RowBridge : CTesselUiBridge {
  RowBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map, std::vector<std::u16string>* applied,
            const bool* refuse)
      : CTesselUiBridge(node, parent, map), applied_(applied), refuse_(refuse) {}
  void FillListRow(CListCtrl* list, int row) override {
    const std::u16string number = platform::Utf8ToWide(std::to_string(GetNode()->ObjectIndex()));
    list->SetItemText(row, 1, number.c_str());
    list->SetItemText(row, 2, u"Keys");
  }
  bool CanEditColumn(int column) override { return column == 2; }
  void InitColumnEdit(int, CWnd* edit) override { edit->SetWindowText(u"Pads"); }
  bool ApplyColumnEdit(int, const char16_t* text) override {
    applied_->push_back(text);
    return !*refuse_;
  }
  const char16_t* GetColumnAllowedChars(int) override { return u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"; }
  int GetColumnMaxLength(int) override { return 8; }
  bool Rename(const char16_t* text) override { return !*refuse_ && CTesselUiBridge::Rename(text); }
  std::vector<std::u16string>* applied_;
  const bool* refuse_;
};

class ListViewTest : public ViewsTest {
 protected:
  CTesselListView& MakeList() {
    MakeFrame(RUNTIME_CLASS(CTesselListView), SIZE{960, 600},
              [this](TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map) -> CTesselUiBridge* {
                if (node->GetKind() == TesselNode::kKindMemoryPresets) return new FolderBridge(node, parent, map);
                if (node->GetKind() == TesselNode::kKindMemoryPreset)
                  return new RowBridge(node, parent, map, &applied_, &refuse_);
                return nullptr;
              });
    auto* list = dynamic_cast<CTesselListView*>(frame_->Right());
    EXPECT_NE(list, nullptr);
    Show(BridgeOf(Presets()));
    return *list;
  }
  // What the frame does when it shows a folder: binds the list to it, then its first update.
  void Show(CTesselUiBridge* bridge) {
    CView* list = frame_->Right();
    list->SendMessage(RWM_ATTACH_BRIDGE, reinterpret_cast<WPARAM>(bridge), 0);
    list->OnInitialUpdate();
  }
  CTesselListCtrl& Ctrl() { return dynamic_cast<CTesselListView*>(frame_->Right())->List(); }
  std::vector<TesselNode*> Rows() {
    std::vector<TesselNode*> out;
    for (int i = 0; i < Ctrl().GetItemCount(); ++i) out.push_back(Ctrl().GetRowNode(i));
    return out;
  }
  std::vector<int> Numbers() {
    std::vector<int> out;
    for (TesselNode* node : Rows()) out.push_back(node ? node->ObjectIndex() : -1);
    return out;
  }
  void ClickHeader(int column) {
    NMLISTVIEW nm;
    nm.hdr.hwndFrom = Ctrl().m_hWnd;
    nm.hdr.idFrom = static_cast<UINT_PTR>(Ctrl().GetDlgCtrlID());
    nm.hdr.code = LVN_COLUMNCLICK;
    nm.iSubItem = column;
    ::SendMessageW(::GetParent(Ctrl().m_hWnd), WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
  }
  std::vector<int> FreePresetIndexes(int count) {
    std::vector<int> out;
    CTesselList* presets = hub_->GetBank()->presets;
    for (int i = 127; i >= 0 && static_cast<int>(out.size()) < count; --i)
      if (i >= presets->Count() || !presets->GetAt(i)) out.push_back(i);
    return out;
  }
  // The client point in the middle of a cell.
  POINT CellPoint(int row, int column) {
    RECT r{};
    Ctrl().GetSubItemRect(row, column, LVIR_LABEL, r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // A press at `down` and a release at `up`, as real input (a move between may start a drag,
  // whose loop then ends at the release).
  void Click(POINT down, POINT up) {
    Ctrl().ClientToScreen(&down);
    Ctrl().ClientToScreen(&up);
    InjectMouseInput(WM_MOUSEMOVE, down);
    InjectMouseInput(WM_LBUTTONDOWN, down);
    InjectMouseInput(WM_MOUSEMOVE, up);
    InjectMouseInput(WM_LBUTTONUP, up);
    Pump();
  }
  static void Pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  std::vector<std::u16string> applied_;
  bool refuse_ = false;
};

TEST_F(ListViewTest, HeaderClicksCycleTheSortAndTheBridgeKeepsIt) {
  CTesselListView& list = MakeList();
  CTesselUiBridge* folder = BridgeOf(Presets());
  ASSERT_GE(Presets()->GetChildCount(), 3);
  EXPECT_EQ(Rows().size(), static_cast<size_t>(Presets()->GetChildCount()));
  std::vector<int> ascending = Numbers();
  std::sort(ascending.begin(), ascending.end());
  const std::vector<int> descending(ascending.rbegin(), ascending.rend());

  // Column 1 three times: ascending, descending, ascending again.
  ClickHeader(1);
  EXPECT_EQ(Numbers(), ascending);
  EXPECT_EQ(Ctrl().Header().SortColumn(), 1);
  EXPECT_TRUE(Ctrl().Header().Ascending());
  ClickHeader(1);
  EXPECT_EQ(Numbers(), descending);
  EXPECT_FALSE(Ctrl().Header().Ascending());
  ClickHeader(1);
  EXPECT_EQ(Numbers(), ascending);
  ClickHeader(1);
  EXPECT_EQ(folder->sortColumn, 1);
  EXPECT_FALSE(folder->sortAscending);

  // Another folder shown, then this one again: its column, direction and order come back.
  Show(BridgeOf(Instrument()));
  Show(folder);
  EXPECT_EQ(Ctrl().Header().SortColumn(), 1);
  EXPECT_FALSE(Ctrl().Header().Ascending());
  EXPECT_EQ(Numbers(), descending);
  (void)list;
}

TEST_F(ListViewTest, ColumnWidthsComeBackPerBridgeUnlessSqueezedShut) {
  MakeList();
  CTesselUiBridge* folder = BridgeOf(Presets());
  Ctrl().SetColumnWidth(0, 8);
  Ctrl().SetColumnWidth(1, 40);
  Ctrl().SetColumnWidth(10, 99);
  Show(BridgeOf(Instrument()));
  EXPECT_EQ(folder->columnWidths[0], 8);
  EXPECT_EQ(folder->columnWidths[1], 40);
  Show(folder);
  EXPECT_EQ(Ctrl().GetColumnWidth(0), 60) << "8 pixels: the bridge's own width";
  EXPECT_EQ(Ctrl().GetColumnWidth(1), 40);
  EXPECT_EQ(Ctrl().GetColumnWidth(10), 70) << "the eleventh column is not remembered";
  // Hiding the list stores the widths too.
  Ctrl().SetColumnWidth(2, 55);
  frame_->Right()->ShowWindow(SW_HIDE);
  EXPECT_EQ(folder->columnWidths[2], 55);
}

TEST_F(ListViewTest, AdditionsAreAppendedSelectedAndSortedOnceAtIdleTime) {
  MakeList();
  ClickHeader(1);
  const size_t before = Rows().size();
  std::vector<int> added = FreePresetIndexes(5);
  for (int index : added) ASSERT_TRUE(hub_->Submit(new K8AddObjectCommand(hub_, kTagPreset, index), true));
  auto* list = dynamic_cast<CTesselListView*>(frame_->Right());
  EXPECT_EQ(list->PendingWork() & (CTesselListView::kPendingSort | CTesselListView::kPendingRedraw),
            CTesselListView::kPendingSort | CTesselListView::kPendingRedraw);
  std::vector<int> shown = Numbers();
  ASSERT_EQ(shown.size(), before + 5);
  EXPECT_EQ(std::vector<int>(shown.end() - 5, shown.end()), added) << "appended as they came";
  EXPECT_EQ(static_cast<int>(Ctrl().GetSelectedCount()), 5) << "all five selected";
  doc_->OnIdle();
  EXPECT_EQ(list->PendingWork(), 0);
  shown = Numbers();
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(static_cast<int>(Ctrl().GetSelectedCount()), 5);
  // A rename reaches its row; a removal takes its row away.
  TesselNode* node = Presets()->FindChildByIndex(static_cast<uint16_t>(added[0]));
  ASSERT_TRUE(hub_->Submit(new K8SetObjectNameCommand(hub_, kTagPreset, added[0], u"Renamed", node->GetName()), true));
  doc_->OnIdle();
  EXPECT_EQ(Ctrl().GetItemText(Ctrl().FindNodeRow(node), 0), u"Renamed");
  ASSERT_TRUE(hub_->Submit(new K8DeleteObjectCommand(hub_, kTagPreset, added[0]), true));
  EXPECT_EQ(Ctrl().FindNodeRow(node), -1);
}

int gCompares = 0;

// A folder whose every column counts the comparisons of its sorts.
struct CountingBridge : CTesselUiBridge {
  using CTesselUiBridge::CTesselUiBridge;
  PFNLVCOMPARE GetColumnCompareFunc(int) override {
    return [](LPARAM, LPARAM, LPARAM) {
      ++gCompares;
      return 0;
    };
  }
};

TEST_F(ListViewTest, AFolderWithOneChildIsNeverSorted) {
  MakeFrame(RUNTIME_CLASS(CTesselListView), SIZE{960, 600},
            [](TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map) -> CTesselUiBridge* {
              return node->GetKind() == 101 ? new CountingBridge(node, parent, map) : nullptr;
            });
  auto* single = new PlainNode(Instrument(), u"Single", 101);
  new PlainNode(single, u"Only", 100);
  Show(BridgeOf(single));
  ASSERT_EQ(Ctrl().GetItemCount(), 1);
  gCompares = 0;
  Ctrl().Resort();
  ClickHeader(0);
  EXPECT_EQ(gCompares, 0);
  // With two children the sort runs.
  new PlainNode(single, u"Second", 100);
  Ctrl().Resort();
  EXPECT_GT(gCompares, 0);
}

TEST_F(ListViewTest, RenamingAndCellEditingInPlace) {
  MakeList();
  const int row = 0;
  TesselNode* node = Ctrl().GetRowNode(row);
  node->SetFlags(TesselNode::kRenamable);
  const std::u16string name = node->GetName();

  // A refused rename keeps the old name.
  refuse_ = true;
  CWnd* edit = Ctrl().EditLabel(row);
  ASSERT_NE(edit, nullptr);
  edit->SetWindowText(u"Refused");
  Ctrl().SendMessage(LVM_EDITLABELW, static_cast<WPARAM>(-1), 0);
  EXPECT_EQ(Ctrl().GetItemText(row, 0), name);
  EXPECT_EQ(node->GetName(), name);
  refuse_ = false;

  // A click on a column the row's bridge does not edit opens nothing; nor does a click that drags.
  Click(CellPoint(row, 1), CellPoint(row, 1));
  EXPECT_EQ(Ctrl().GetColumnEditor(), nullptr);
  POINT from = CellPoint(row, 2);
  Click(from, POINT{from.x + 20, from.y});
  EXPECT_EQ(Ctrl().GetColumnEditor(), nullptr);

  // A click on the editable column: the editor over the cell, starting text from the bridge, only
  // the characters it allows, at most eight.
  Click(from, from);
  CInPlaceEdit* editor = Ctrl().GetColumnEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetWindowText(), u"Pads");
  EXPECT_EQ(Ctrl().GetItemState(row, LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(static_cast<int>(Ctrl().GetSelectedCount()), 1);
  editor->SetWindowText(u"");
  for (char16_t c : std::u16string(u"Soft 1 Strings")) editor->SendMessage(WM_CHAR, c, 0);
  EXPECT_EQ(editor->GetWindowText(), u"SoftStri");
  editor->SendMessage(WM_CHAR, VK_RETURN, 0);
  ASSERT_EQ(applied_, std::vector<std::u16string>{u"SoftStri"});
  EXPECT_EQ(Ctrl().GetColumnEditor(), nullptr);

  // Scrolling ends an open edit.
  Click(from, from);
  ASSERT_NE(Ctrl().GetColumnEditor(), nullptr);
  Ctrl().SendMessage(WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(Ctrl().GetColumnEditor(), nullptr);
  EXPECT_EQ(applied_.size(), 2u);
}

TEST_F(ListViewTest, TheSpaceMenuFromTheKeyboardWithoutASelection) {
  SetDefaultResourceModule(CalderResources_browsertest());
  MakeList();
  for (int i = 0; i < Ctrl().GetItemCount(); ++i) Ctrl().SetItemState(i, 0, LVIS_SELECTED | LVIS_FOCUSED);
  Ctrl().SetFocus();
  // "&Details" from the "ListView Space" menu reaches the frame.
  ChooseByMnemonic(u'd');
  frame_->Right()->SendMessage(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(frame_->Right()->m_hWnd), MAKELPARAM(-1, -1));
  Pump();
  ASSERT_FALSE(frame_->commands.empty());
  EXPECT_EQ(frame_->commands.back(), 59411u);
  SetDefaultResourceModule(nullptr);
}

TEST_F(ListViewTest, DropsGoToTheRowOrToTheListedFolder) {
  CTesselListView& list = MakeList();
  CTesselUiBridge* folder = BridgeOf(Presets());
  // Over a row: the row's node is the target and its row is highlighted; over empty space the
  // folder itself.
  const POINT onRow = CellPoint(0, 0);
  list.OnDragOver(nullptr, 0, onRow);
  EXPECT_EQ(list.DropHighlightRow(), 0);
  EXPECT_TRUE(Ctrl().GetItemState(0, LVIS_DROPHILITED) & LVIS_DROPHILITED);
  RECT client;
  list.GetClientRect(&client);
  list.OnDragOver(nullptr, 0, POINT{client.right - 5, client.bottom - 5});
  EXPECT_EQ(list.DropHighlightRow(), -1);
  EXPECT_FALSE(Ctrl().GetItemState(0, LVIS_DROPHILITED) & LVIS_DROPHILITED);
  (void)folder;
  // After the drop the edge scrolling stops.
  ASSERT_TRUE(list.OnDragOver(nullptr, 0, onRow) == DROPEFFECT_NONE);
  list.OnDrop(nullptr, DROPEFFECT_COPY, DROPEFFECT_COPY, onRow);
  EXPECT_FALSE(list.DragTimerRunning());
  EXPECT_EQ(list.DropHighlightRow(), -1);
}

TEST_F(ListViewTest, ReplacingTheInstrumentLetsGoOfAListedMemoryFolder) {
  MakeList();
  ASSERT_FALSE(Rows().empty());
  frame_->Hint(kHintInstrumentReplacing, Instrument());
  EXPECT_EQ(Ctrl().GetBridge(), nullptr);
  EXPECT_EQ(Ctrl().GetItemCount(), 0);

  // A folder outside the replaced subtree keeps its rows.
  doc_->GetLibraryNode()->EnsurePopulated();
  Show(BridgeOf(doc_->GetLibraryNode()));
  const int rows = Ctrl().GetItemCount();
  ASSERT_GT(rows, 0);
  frame_->Hint(kHintInstrumentReplacing, Instrument());
  EXPECT_EQ(Ctrl().GetItemCount(), rows);
  EXPECT_NE(Ctrl().GetBridge(), nullptr);
}

}  // namespace
}  // namespace calder::testing

namespace calder::testing {
namespace {

TEST_F(ListViewTest, KeysCommandsAndTheFramesMessages) {
  CWinApp app(u"Views");
  CTesselListView& list = MakeList();
  app.m_pMainWnd = frame_.get();
  std::vector<UINT> commands;
  frame_->MapCommandRange(32782, 32789, [&](UINT id) { commands.push_back(id); });
  list.SendMessage(WM_KEYDOWN, VK_BACK, 0);
  list.SendMessage(WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(commands, (std::vector<UINT>{32782, 32789}));

  // Select All, then the selected bridges in row order.
  EXPECT_TRUE(list.OnCmdMsg(32827, CN_COMMAND, nullptr));
  EXPECT_EQ(static_cast<int>(Ctrl().GetSelectedCount()), Ctrl().GetItemCount());
  EXPECT_TRUE(Ctrl().GetItemState(0, LVIS_FOCUSED) & LVIS_FOCUSED);
  std::vector<CTesselUiBridge*> selected;
  list.SendMessage(RWM_GET_SELECTED_BRIDGES, reinterpret_cast<WPARAM>(&selected), 0);
  ASSERT_EQ(static_cast<int>(selected.size()), Ctrl().GetItemCount());
  for (int i = 0; i < Ctrl().GetItemCount(); ++i) EXPECT_EQ(selected[static_cast<size_t>(i)], Ctrl().GetRowBridge(i));

  // RWM_SELECT_ITEMS selects the rows of the nodes named.
  for (int i = 0; i < Ctrl().GetItemCount(); ++i) Ctrl().SetItemState(i, 0, LVIS_SELECTED | LVIS_FOCUSED);
  std::vector<TesselNode*> nodes{Ctrl().GetRowNode(1), Ctrl().GetRowNode(3)};
  list.SendMessage(RWM_SELECT_ITEMS, reinterpret_cast<WPARAM>(&nodes), 0);
  EXPECT_EQ(static_cast<int>(Ctrl().GetSelectedCount()), 2);
  EXPECT_TRUE(Ctrl().GetItemState(3, LVIS_SELECTED) & LVIS_SELECTED);

  // Open: the first selected row's bridge becomes the frame's, when it lists something.
  struct Probe : CCmdUI {
    BOOL enabled = -1;
    void Enable(BOOL on) override { enabled = on; }
  } probe;
  probe.m_nID = 32792;
  EXPECT_TRUE(list.OnCmdMsg(32792, CN_UPDATE_COMMAND_UI, &probe));
  EXPECT_EQ(probe.enabled, FALSE) << "a preset has no list of its own";
  Show(BridgeOf(Instrument()));
  const int folderRow = Ctrl().FindNodeRow(Presets());
  ASSERT_GE(folderRow, 0);
  Ctrl().SetItemState(folderRow, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_TRUE(list.OnCmdMsg(32792, CN_UPDATE_COMMAND_UI, &probe));
  EXPECT_EQ(probe.enabled, TRUE);
  EXPECT_TRUE(list.OnCmdMsg(32792, CN_COMMAND, nullptr));
  ASSERT_FALSE(frame_->selections.empty());
  EXPECT_EQ(frame_->selections.back(), BridgeOf(Presets()));
  app.m_pMainWnd = nullptr;
}

TEST_F(ListViewTest, ADoubleClickOnARowWhoseNodeIsGoneDeletesItAndSaysSo) {
  CTesselListView& list = MakeList();
  std::vector<std::u16string> shown;
  RvxMessagePresenter previous = SetRvxMessagePresenter([&](const RvxMessage& message) {
    shown.push_back(message.PlainText());
    return static_cast<int>(kButtonOk);
  });
  const int rows = Ctrl().GetItemCount();
  Ctrl().SetItemData(0, 0);
  POINT p = CellPoint(0, 0);
  Ctrl().ClientToScreen(&p);
  SetCursorPos(p.x, p.y);
  NMHDR nm;
  nm.hwndFrom = list.m_hWnd;
  nm.idFrom = static_cast<UINT_PTR>(list.GetDlgCtrlID());
  nm.code = NM_DBLCLK;
  ::SendMessageW(::GetParent(list.m_hWnd), WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm));
  EXPECT_EQ(Ctrl().GetItemCount(), rows - 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find(u"The object does not exist"), std::u16string::npos);
  // On a row with its node, the frame selects the row's bridge.
  p = CellPoint(0, 0);
  Ctrl().ClientToScreen(&p);
  SetCursorPos(p.x, p.y);
  ::SendMessageW(::GetParent(list.m_hWnd), WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm));
  ASSERT_FALSE(frame_->selections.empty());
  EXPECT_EQ(frame_->selections.back(), Ctrl().GetRowBridge(0));
  SetRvxMessagePresenter(previous);
}

}  // namespace
}  // namespace calder::testing

namespace calder::testing {
namespace {

TEST_F(ListViewTest, ADragCarriesEverySelectedRowsBridge) {
  MakeList();
  Ctrl().SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  Ctrl().SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
  // Another window, beside the frame, takes the drop.
  CWnd other;
  ASSERT_TRUE(other.CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP | WS_VISIBLE, RECT{1000, 100, 1200, 300}, nullptr, 0));
  Catcher catcher;
  catcher.Register(&other);
  POINT from = CellPoint(0, 0);
  Ctrl().ClientToScreen(&from);
  DragWithPointer(from, POINT{1100, 200});
  EXPECT_EQ(catcher.dropped, (std::vector<CTesselUiBridge*>{Ctrl().GetRowBridge(0), Ctrl().GetRowBridge(2)}));
  catcher.Revoke();
  other.DestroyWindow();
}

}  // namespace
}  // namespace calder::testing

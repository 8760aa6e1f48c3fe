// The item selection dialog: preview while moving through the list, the starting value put back
// on OK and Cancel, sorting by column clicks, the view-mode toolbar, the layout, and the geometry
// kept per caption in the application's settings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "KitTestSupport.h"
#include "controls/ItemSelectDialog.h"
#include "controls/TesselSaveBankDialog.h"
#include "platform/window/AfxApp.h"
#include "platform/window/AfxDoc.h"
#include "platform/window/ListView.h"
#include "platform/window/WindowHelpers.h"

using namespace kittest;

namespace {

constexpr UINT kCaption = 9005;  // "Select Object"
constexpr UINT kLabel = 9006;    // "Object"

// Five presets numbered 10..14.
class Picker : public CItemSelectDialog {
 public:
  explicit Picker(CWnd* parent) : CItemSelectDialog(parent, kCaption, kLabel) {}
  std::vector<int32_t> applied;
  std::vector<std::pair<int, bool>> sorts;

 protected:
  void FillList() override {
    const char16_t* titles[] = {u"Number", u"Name"};
    for (int c = 0; c < 2; ++c) {
      LVCOLUMNW column;
      column.mask = LVCF_TEXT | LVCF_WIDTH;
      column.cx = 60;
      column.pszText = const_cast<LPWSTR>(titles[c]);
      ::SendMessageW(List(), LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
    }
    const char16_t* names[] = {u"Piano", u"Strings", u"Choir", u"Organ", u"Bass"};
    for (int i = 0; i < 5; ++i) {
      LVITEMW item;
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = i;
      item.pszText = const_cast<LPWSTR>(names[i]);
      item.lParam = 10 + i;
      ::SendMessageW(List(), LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
  }
  void ApplyValue(const TesselValue& v) override { applied.push_back(v.AsLong()); }
  void SortByColumn(int column, bool ascending) override {
    sorts.emplace_back(column, ascending);
    Header().SetSortColumn(column, ascending);
  }
  TesselValue GetItemValue(int index) override {
    LVITEMW item;
    item.mask = LVIF_PARAM;
    item.iItem = index;
    ::SendMessageW(List(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return TesselValue::Long(static_cast<int32_t>(item.lParam));
  }
};

class ItemSelectTest : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    char pattern[] = "/tmp/calder-picker-XXXXXX";
    folder_ = mkdtemp(pattern);
    setenv("CALDER_REGISTRY_DIR", folder_.c_str(), 1);
    app_ = std::make_unique<CWinApp>(u"Picker");
    app_->SetRegistryKey(u"Calder Tests");
  }
  void TearDown() override {
    KitTest::TearDown();
    app_.reset();
    std::system(("rm -rf " + folder_).c_str());
    unsetenv("CALDER_REGISTRY_DIR");
  }
  int Selected(Picker& p) {
    return static_cast<int>(::SendMessageW(p.List(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  }
  void ClickColumn(Picker& p, int column) {
    NMLISTVIEW n;
    n.hdr.hwndFrom = p.List();
    n.hdr.idFrom = kItemSelectList;
    n.hdr.code = LVN_COLUMNCLICK;
    n.iSubItem = column;
    p.SendMessage(WM_NOTIFY, kItemSelectList, reinterpret_cast<LPARAM>(&n));
  }
  Parent parent{700, 500};
  std::unique_ptr<CWinApp> app_;
  std::string folder_;
};

TEST_F(ItemSelectTest, PreviewsEachItemPassedAndRestoresTheStartOnce) {
  Picker p(&parent);
  p.value = TesselValue::Long(12);
  ASSERT_TRUE(p.Create(kItemSelectTemplate, &parent));
  EXPECT_TRUE(p.Ready());
  EXPECT_EQ(p.GetWindowText(), u"Select Object");
  EXPECT_EQ(GetWindowString(::GetDlgItem(p.m_hWnd, kItemSelectLabel)), u"&Object:");
  EXPECT_EQ(Selected(p), 2);
  EXPECT_TRUE(p.applied.empty());  // the starting selection is no preview
  // The arrow keys preview every item passed.
  ::SetFocus(p.List());
  Key(VK_DOWN);
  Key(VK_DOWN);
  EXPECT_EQ(p.applied, (std::vector<int32_t>{13, 14}));
  // Cancel puts the start back once; the value holds the highlighted item.
  p.SendMessage(WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(p.applied, (std::vector<int32_t>{13, 14, 12}));
  EXPECT_EQ(p.value.AsLong(), 14);
  EXPECT_FALSE(::IsWindow(p.m_hWnd));
}

TEST_F(ItemSelectTest, AValueNoItemCarriesLeavesNoSelectionAndOkKeepsIt) {
  Picker p(&parent);
  p.value = TesselValue::Long(99);
  ASSERT_TRUE(p.Create(kItemSelectTemplate, &parent));
  EXPECT_EQ(Selected(p), -1);
  p.SendMessage(WM_COMMAND, IDOK, 0);
  EXPECT_EQ(p.applied, (std::vector<int32_t>{99}));  // the restore runs all the same
  EXPECT_EQ(p.value.AsLong(), 99);

  // OK after a move: the start is restored, the choice is left in value for the caller.
  Picker q(&parent);
  q.value = TesselValue::Long(10);
  ASSERT_TRUE(q.Create(kItemSelectTemplate, &parent));
  ::SetFocus(q.List());
  Key(VK_END);
  q.SendMessage(WM_COMMAND, IDOK, 0);
  EXPECT_EQ(q.applied, (std::vector<int32_t>{14, 10}));
  EXPECT_EQ(q.value.AsLong(), 14);
}

TEST_F(ItemSelectTest, SortingViewModeAndGeometryAreKeptPerCaption) {
  int width = 0;
  {
    Picker p(&parent);
    ASSERT_TRUE(p.Create(kItemSelectTemplate, &parent));
    // No stored geometry: sorted by column 1, ascending, in details view; never below the first size.
    ASSERT_FALSE(p.sorts.empty());
    EXPECT_EQ(p.sorts.back(), std::make_pair(1, true));
    EXPECT_EQ(::GetWindowLongW(p.List(), GWL_STYLE) & LVS_TYPEMASK, static_cast<LONG>(LVS_REPORT));
    MINMAXINFO info{};
    p.SendMessage(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, p.MinimumSize().cx);
    EXPECT_EQ(info.ptMinTrackSize.y, p.MinimumSize().cy);
    // Clicking a column twice: ascending, then descending; another column starts ascending.
    ClickColumn(p, 0);
    ClickColumn(p, 0);
    EXPECT_EQ(p.sorts.back(), std::make_pair(0, false));
    ClickColumn(p, 1);
    EXPECT_EQ(p.sorts.back(), std::make_pair(1, true));
    ClickColumn(p, 0);
    // The list view command, and the toolbar marking it at the next idle turn.
    p.ShowWindow(SW_SHOW);  // the toolbar follows only while it shows
    p.SendMessage(WM_COMMAND, ID_VIEW_LIST, 0);
    EXPECT_EQ(::GetWindowLongW(p.List(), GWL_STYLE) & LVS_TYPEMASK, static_cast<LONG>(LVS_LIST));
    p.SendMessage(WM_KICKIDLE, 0, 0);
    CObjectToolbar& bar = p.Toolbar();
    EXPECT_TRUE(bar.GetButtonStyle(bar.CommandToIndex(ID_VIEW_LIST)) & TBBS_CHECKED);
    EXPECT_FALSE(bar.GetButtonStyle(bar.CommandToIndex(ID_VIEW_DETAILS)) & TBBS_CHECKED);
    // Resizing lays the controls out against the right and bottom edges.
    RECT window;
    p.GetWindowRect(&window);
    p.SetWindowPos(nullptr, 0, 0, window.right - window.left + 120, window.bottom - window.top + 60,
                   SWP_NOMOVE | SWP_NOZORDER);
    RECT client, ok, list, grip;
    p.GetClientRect(&client);
    width = client.right;
    auto rectOf = [&](HWND h, RECT* r) {
      ::GetWindowRect(h, r);
      p.ScreenToClient(r);
    };
    rectOf(::GetDlgItem(p.m_hWnd, IDOK), &ok);
    rectOf(p.List(), &list);
    rectOf(::GetDlgItem(p.m_hWnd, kItemSelectGrip), &grip);
    const int margin = client.right - ok.right;
    EXPECT_GT(margin, 0);
    EXPECT_EQ(list.right - list.left, client.right - 3 * margin - (ok.right - ok.left));
    EXPECT_EQ(grip.left, client.right - 13);
    EXPECT_EQ(grip.top, client.bottom - 13);
    // The toolbar's right edge is as far from the left as the list is wide; its top at the bottom
    // margin.
    RECT barRect;
    rectOf(p.Toolbar().m_hWnd, &barRect);
    EXPECT_EQ(barRect.right, list.right - list.left);
    EXPECT_GT(barRect.right - barRect.left, 4 * 16);
    EXPECT_EQ(barRect.top, client.bottom - list.bottom);
    p.SendMessage(WM_COMMAND, IDCANCEL, 0);
  }
  // Reopened: the stored size, the sort column ascending again, the list view.
  Picker again(&parent);
  ASSERT_TRUE(again.Create(kItemSelectTemplate, &parent));
  RECT client;
  again.GetClientRect(&client);
  EXPECT_EQ(client.right, width);
  EXPECT_EQ(again.sorts.back(), std::make_pair(0, true));
  EXPECT_EQ(::GetWindowLongW(again.List(), GWL_STYLE) & LVS_TYPEMASK, static_cast<LONG>(LVS_LIST));
  again.SendMessage(WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

namespace {

TEST_F(ItemSelectTest, SaveBankNameFollowsTheChosenType) {
  struct Case {
    std::u16string pattern, extension;
  };
  for (const Case& c : {Case{u"*.kvb", u".kvb"}, Case{u"*.k8b;*.K8B", u".k8b"}, Case{u"*.*", u"."}})
    EXPECT_EQ(ExtensionOfFilterPattern(c.pattern), c.extension);
  EXPECT_EQ(ReplaceExtension(u"Strings.k8b", u".kvb"), u"Strings.kvb");
  EXPECT_EQ(ReplaceExtension(u"My.Strings", u".kvb"), u"My.kvb");
  EXPECT_EQ(ReplaceExtension(u"Strings", u".kvb"), u"Strings.kvb");
  EXPECT_EQ(ReplaceExtension(u"", u".kvb"), u".kvb");

  CTesselSaveBankDialog dialog(u"k8b", u"Strings.k8b", OFN_HIDEREADONLY,
                               u"Legacy banks (*.k8b)|*.k8b|Banks (*.kvb)|*.kvb;*.KVB||", &parent);
  dialog.m_initialDir = Utf8ToWide(folder_);
  ASSERT_TRUE(dialog.CreateModeless());
  EXPECT_EQ(dialog.GetFileNameText(), u"Strings.k8b");
  dialog.SelectFilter(2);
  EXPECT_EQ(dialog.GetFileNameText(), u"Strings.kvb");
  EXPECT_EQ(dialog.GetDefExt(), u"kvb");  // the first pattern's extension, never the pattern list
  dialog.SetFileNameText(u"Pads");
  dialog.SelectFilter(1);
  EXPECT_EQ(dialog.GetFileNameText(), u"Pads.k8b");
  EXPECT_EQ(dialog.GetDefExt(), u"k8b");
  dialog.DestroyWindow();
}

}  // namespace

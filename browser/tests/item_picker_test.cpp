// The item pickers filled from a bridge: the preset picker of a channel previews while the user
// browses and puts the channel back on Cancel, the "<None>" row stays first in every sort, the
// images are one per distinct icon, and the picker works on its own frame's instrument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browser/BridgeItemSelectDialog.h"
#include "browser/TesselBridgeIcons.h"
#include "browser/tests/ViewsTestSupport.h"
#include "controls/DibCache.h"
#include "platform/window/AfxApp.h"

HINSTANCE CalderResources_kit();

namespace calder::testing {
namespace {

// The channel's picker with what it applied (and the rows it made) noted.
struct RecordingPicker : CTesselMultiPresetSelectDialog {
  using CTesselMultiPresetSelectDialog::CTesselMultiPresetSelectDialog;
  std::vector<int> chosen;
  std::vector<int> rowImages;
  std::vector<int> rowValues;
  void OnItemChosen(const TesselValue& value) override {
    chosen.push_back(value.AsLong());
    CTesselMultiPresetSelectDialog::OnItemChosen(value);
  }
  void FillList() override {
    CTesselMultiPresetSelectDialog::FillList();
    Snapshot();
  }
  void SortByColumn(int column, bool ascending) override {
    CTesselMultiPresetSelectDialog::SortByColumn(column, ascending);
    Snapshot();
  }
  void Snapshot() {
    rowImages.clear();
    rowValues.clear();
    for (int i = 0, n = static_cast<int>(::SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0)); i < n; ++i) {
      LVITEMW item;
      item.mask = LVIF_IMAGE;
      item.iItem = i;
      ::SendMessageW(List(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
      rowImages.push_back(item.iImage);
      rowValues.push_back(GetItemValue(i).AsLong());
    }
  }
  using CBridgeItemSelectDialog::SortByColumn;
};

// Presets whose bridges all carry the preset icon.
struct IconBridge : CTesselUiBridge {
  IconBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map) : CTesselUiBridge(node, parent, map) {
    SetIcons(kIconPreset);
  }
};

class ItemPickerTest : public ViewsTest {
 protected:
  void SetUp() override {
    ViewsTest::SetUp();
    SetDefaultResourceModule(CalderResources_kit());
    CDibCache::SetResourceModule(CalderResources_kit());
    MakeFrame(RUNTIME_CLASS(CNullView), SIZE{960, 600},
              [](TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map) -> CTesselUiBridge* {
                return node->GetKind() == TesselNode::kKindMemoryPreset ? new IconBridge(node, parent, map) : nullptr;
              });
    app_.m_pMainWnd = frame_.get();
  }
  void TearDown() override {
    app_.m_pMainWnd = nullptr;
    SetDefaultResourceModule(nullptr);
    ViewsTest::TearDown();
  }
  std::vector<int> PresetNumbers() {
    std::vector<int> out;
    for (int i = 0; i < Presets()->GetChildCount(); ++i) out.push_back(Presets()->GetChild(i)->ObjectIndex());
    return out;
  }
  static void Keys(std::initializer_list<int> keys) {
    for (int vk : keys) {
      InjectKeyInput(vk, true, vk == VK_RETURN ? u'\r' : vk == VK_ESCAPE ? 27 : 0);
      InjectKeyInput(vk, false);
    }
  }

  CWinApp app_{u"Views"};
};

TEST_F(ItemPickerTest, BrowsingPreviewsOnTheChannelAndCancelPutsItBack) {
  const std::vector<int> numbers = PresetNumbers();
  ASSERT_GE(numbers.size(), 4u);
  RecordingPicker picker(frame_->Right(), 3);
  EXPECT_EQ(picker.Channel(), 3);
  EXPECT_EQ(picker.Hub(), hub_);
  picker.value = TesselValue::Long(numbers[0]);
  // Three rows down with the arrow keys, then Esc.
  Keys({VK_DOWN, VK_DOWN, VK_DOWN, VK_ESCAPE});
  EXPECT_EQ(picker.DoModal(), IDCANCEL);
  EXPECT_EQ(picker.chosen, (std::vector<int>{numbers[1], numbers[2], numbers[3], numbers[0]}));

  // Cancel at once: nothing is applied.
  RecordingPicker untouched(frame_->Right(), 3);
  untouched.value = TesselValue::Long(numbers[1]);
  Keys({VK_ESCAPE});
  EXPECT_EQ(untouched.DoModal(), IDCANCEL);
  EXPECT_TRUE(untouched.chosen.empty());
}

TEST_F(ItemPickerTest, NoneStaysFirstAndOkTakesIt) {
  const std::vector<int> numbers = PresetNumbers();
  RecordingPicker picker(frame_->Right(), 0);
  picker.value = TesselValue::Long(numbers[1]);
  // Home: "<None>"; Enter: OK. The kit puts the start back; the caller applies the value.
  Keys({VK_HOME, VK_RETURN});
  EXPECT_EQ(picker.DoModal(), IDOK);
  EXPECT_EQ(picker.value.AsLong(), -1);
  EXPECT_EQ(picker.chosen, (std::vector<int>{-1, numbers[1]}));
  // The rows as filled and sorted: "<None>" first, then the folder's presets in its order.
  std::vector<int> expected{-1};
  expected.insert(expected.end(), numbers.begin(), numbers.end());
  EXPECT_EQ(picker.rowValues, expected);
}

TEST_F(ItemPickerTest, SortingByNameInEitherDirectionKeepsNoneFirst) {
  // Names whose order is not the numbers'.
  const std::vector<int> numbers = PresetNumbers();
  ASSERT_GE(numbers.size(), 4u);
  const char16_t* names[] = {u"Delta", u"alpha", u"Charlie", u"bravo"};
  for (int i = 0; i < 4; ++i) Presets()->GetChild(i)->SetName(names[i]);
  RecordingPicker picker(frame_->Right(), 0);
  picker.value = TesselValue::Long(numbers[0]);
  ASSERT_TRUE(picker.Create(kItemSelectTemplate, frame_.get()));
  const std::vector<int> byName{-1, numbers[1], numbers[3], numbers[2], numbers[0]};
  picker.SortByColumn(0, true);
  EXPECT_EQ(std::vector<int>(picker.rowValues.begin(), picker.rowValues.begin() + 5), byName);
  picker.SortByColumn(0, false);
  ASSERT_FALSE(picker.rowValues.empty());
  EXPECT_EQ(picker.rowValues.front(), -1) << "<None> first descending too";
  std::vector<int> tail(picker.rowValues.end() - 4, picker.rowValues.end());
  EXPECT_EQ(tail, (std::vector<int>{numbers[0], numbers[2], numbers[3], numbers[1]}));
  picker.DestroyWindow();
}

TEST_F(ItemPickerTest, OneImagePerDistinctIconAndTheNoneImageLast) {
  RecordingPicker picker(frame_->Right(), 0);
  picker.value = TesselValue::Long(PresetNumbers()[0]);
  Keys({VK_ESCAPE});
  picker.DoModal();
  ASSERT_NE(picker.SmallImages(), nullptr);
  EXPECT_EQ(ImageList_GetImageCount(picker.SmallImages()), 2) << "the preset icon and the none icon";
  EXPECT_EQ(ImageList_GetImageCount(picker.LargeImages()), 2);
  ASSERT_FALSE(picker.rowImages.empty());
  EXPECT_EQ(picker.rowImages.front(), 1) << "<None> has the last image";
  for (size_t i = 1; i < picker.rowImages.size(); ++i) EXPECT_EQ(picker.rowImages[i], 0);
}

TEST_F(ItemPickerTest, ThePickerWorksOnItsOwnFramesInstrument) {
  // A second instrument with its frame; the application's main window stays the first one.
  CTesselDoc second;
  TesselNexus* secondHub = second.CreateNexus();
  ViewsFrame other(&second);
  ASSERT_TRUE(other.Make(RUNTIME_CLASS(CNullView)));
  RecordingPicker picker(other.Right(), 5);
  EXPECT_EQ(picker.Hub(), secondHub);
  EXPECT_EQ(picker.Bridge(), other.map.Find(second.rootNode.GetInstrumentNode()->FindMemoryFolder(kTagPreset)));
  RecordingPicker mine(frame_->Right(), 5);
  EXPECT_EQ(mine.Hub(), hub_);
}

TEST_F(ItemPickerTest, WithoutAFolderTheListIsEmptyAndOkChangesNothing) {
  app_.m_pMainWnd = nullptr;
  RecordingPicker picker(nullptr, 0);
  EXPECT_EQ(picker.Bridge(), nullptr);
  EXPECT_EQ(picker.Hub(), nullptr);
  picker.value = TesselValue::Long(7);
  Keys({VK_RETURN});
  EXPECT_EQ(picker.DoModal(), IDOK);
  EXPECT_TRUE(picker.rowValues.empty()) << "not even <None>";
  EXPECT_EQ(picker.value.AsLong(), 7);
  app_.m_pMainWnd = frame_.get();
}

}  // namespace
}  // namespace calder::testing

// The bridge-filled item pickers.
#include "browser/BridgeItemSelectDialog.h"

#include <map>

#include "browser/TesselBridgeIcons.h"
#include "browser/TesselBrowserStrings.h"
#include "browser/TesselUiBridge.h"
#include "browser/ViewSupport.h"
#include "hub/K8Command.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNexus.h"
#include "hub/TesselNode.h"
#include "platform/window/AfxApp.h"
#include "platform/window/AfxFrame.h"
#include "platform/window/Controls.h"

using namespace browser_views;

namespace {

constexpr UINT kStringNone = 413;
constexpr UINT kStringSelectPreset = 355;
constexpr UINT kStringPresets = 333;

// The frame a picker works for: the parent view's, else the application's main window.
CWnd* FrameFor(CWnd* parentView) {
  // A parent without a window has no parents to search, so the picker then works for the main
  // window.
  if (parentView && parentView->m_hWnd) {
    if (CWnd* frame = parentView->GetParentFrame()) return frame;
    if (parentView->GetTopLevelParent()) return parentView->GetTopLevelParent();
  }
  return AfxGetMainWnd();
}

// The comparison of the picker's sort: the "<None>" row (no node) stays first in either direction;
// the rows with nodes are ordered by the bridge's comparison.
struct PickerSort {
  // SortByColumn passes 1 or 0 for the direction. The bridge's function applies it, and
  // ComparePickerRows never negates a result.
  PFNLVCOMPARE compare;
  LPARAM ascending;
};

// The arguments are the rows' item data, which are node pointers. A null first against a node
// gives -1 and a node against a null second gives 1, whatever the direction, which pins "<None>"
// to the top. Without a comparison for the column, rows with nodes count as equal.
int ComparePickerRows(LPARAM first, LPARAM second, LPARAM data) {
  if (!first || !second) return first ? 1 : second ? -1 : 0;
  const auto* sort = reinterpret_cast<const PickerSort*>(data);
  return sort->compare ? sort->compare(first, second, sort->ascending) : 0;
}

}  // namespace

// Walks from the frame to its active document, then to the instrument, the folder with this tag,
// and that folder's bridge. If a step fails, bridge_ stays null, and FillList and SortByColumn
// then do nothing.
CBridgeItemSelectDialog::CBridgeItemSelectDialog(CWnd* parentView, UINT titleId, UINT captionId, int32_t tag,
                                                 bool includeNone)
    : CItemSelectDialog(parentView, TesselBrowserString(titleId), TesselBrowserString(captionId)),
      includeNone_(includeNone) {
  CWnd* frame = FrameFor(parentView);
  auto* framed = dynamic_cast<CFrameWnd*>(frame);
  auto* doc = framed ? dynamic_cast<CTesselDoc*>(framed->GetActiveDocument()) : nullptr;
  if (!doc) return;
  instrument_ = doc->rootNode.GetInstrumentNode();
  TesselNode* folder = instrument_ ? instrument_->FindMemoryFolder(tag) : nullptr;
  map_ = BridgeMapOf(frame);
  bridge_ = map_ && folder ? map_->Find(folder) : nullptr;
}

CBridgeItemSelectDialog::~CBridgeItemSelectDialog() {
  // list_ only borrows the dialog's list handle, so it lets go of it before its own destructor
  // runs. The image lists belong to this object.
  list_.m_hWnd = nullptr;
  if (small_) ImageList_Destroy(small_);
  if (large_) ImageList_Destroy(large_);
}

// The handle is fetched again on each call, so list_ follows the dialog's current list window.
CListCtrl& CBridgeItemSelectDialog::ListCtrl() {
  list_.m_hWnd = List();
  return list_;
}

// A plain picker only lists: the choice is its value after OK. Pickers that act on a choice while
// browsing (the channel's preset picker plays it) override this.
void CBridgeItemSelectDialog::OnItemChosen(const TesselValue&) {}

void CBridgeItemSelectDialog::FillList() {
  if (!bridge_ || !List()) return;
  CListCtrl& list = ListCtrl();
  // A refill replaces both image lists, so those of the previous fill are freed first.
  if (small_) ImageList_Destroy(small_);
  if (large_) ImageList_Destroy(large_);
  small_ = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
  large_ = ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, 1, 1);
  // One image per distinct icon of the listed items' bridges.
  std::map<HICON, int> imageOf;
  TesselNode* folder = bridge_->GetNode();
  // Small and large images must share one index, so every new small icon adds exactly one image to
  // each list, with the small icon standing in for a missing large one. Items with icons A, A, B
  // give A image 0 and B image 1, and the "none" image then gets 2.
  for (int i = 0, n = folder->GetChildCount(); i < n; ++i) {
    CTesselUiBridge* child = map_ ? map_->Find(folder->GetChild(i)) : nullptr;
    HICON icon = child ? child->GetSmallIcon() : nullptr;
    if (!icon || imageOf.count(icon)) continue;
    const int index = ImageList_AddIcon(small_, icon);
    ImageList_AddIcon(large_, child->GetLargeIcon() ? child->GetLargeIcon() : icon);
    imageOf[icon] = index;
  }
  // The "none" image last.
  const int noneImage = ImageList_AddIcon(small_, TesselBridgeIcon(kIconNone, 16));
  ImageList_AddIcon(large_, TesselBridgeIcon(kIconNone, 32));
  list.SetImageList(small_, LVSIL_SMALL);
  list.SetImageList(large_, LVSIL_NORMAL);
  // The columns come first because the rows' cells need them. Each inserted row raises
  // LVN_INSERTITEM, which WindowProc answers by filling that row.
  bridge_->InsertListColumns(&list);
  bridge_->FillListView(&list);
  if (includeNone_) {
    const std::u16string none = TesselBrowserString(kStringNone);
    // The item data of 0 is what marks this row as "<None>" for the sort, for GetItemValue and for
    // the loop below.
    list.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, 0, none.c_str(), 0, 0, noneImage, 0);
  }
  // Points each node's row at its image in this picker's own lists. The "<None>" row is skipped
  // because it was inserted with its image, and a row without a bridge or a known icon shows none.
  for (int row = 0, n = list.GetItemCount(); row < n; ++row) {
    auto* node = reinterpret_cast<TesselNode*>(list.GetItemData(row));
    if (!node) continue;
    CTesselUiBridge* child = map_ ? map_->Find(node) : nullptr;
    const auto found = child ? imageOf.find(child->GetSmallIcon()) : imageOf.end();
    LVITEMW item;
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    item.iImage = found != imageOf.end() ? found->second : I_IMAGENONE;
    list.SetItem(&item);
  }
}

void CBridgeItemSelectDialog::SortByColumn(int column, bool ascending) {
  if (!bridge_ || !List()) return;
  // The sort record can live on the stack because SortItems finishes before it returns.
  PickerSort sort{bridge_->GetColumnCompareFunc(column), ascending ? 1 : 0};
  Header().SetSortColumn(column, ascending);
  ListCtrl().SortItems(&ComparePickerRows, reinterpret_cast<LPARAM>(&sort));
}

// A picker's value is the node's object index, or -1 for the "<None>" row or when there is no
// list.
TesselValue CBridgeItemSelectDialog::GetItemValue(int row) {
  auto* node = List() ? reinterpret_cast<TesselNode*>(ListCtrl().GetItemData(row)) : nullptr;
  return TesselValue::Long(node ? node->ObjectIndex() : -1);
}

LRESULT CBridgeItemSelectDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NOTIFY) {
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    // Fills the cells of a row as it is inserted, reading the node back from the row's item data.
    // The "<None>" row has no node and keeps just its text. This notification stops here, while
    // all other messages go on to the base dialog.
    if (h && h->idFrom == kItemSelectList && h->code == LVN_INSERTITEM) {
      const int row = reinterpret_cast<const NMLISTVIEW*>(lParam)->iItem;
      auto* node = reinterpret_cast<TesselNode*>(ListCtrl().GetItemData(row));
      if (CTesselUiBridge* child = node && map_ ? map_->Find(node) : nullptr) child->FillListRow(&ListCtrl(), row);
      return 0;
    }
  }
  return CItemSelectDialog::WindowProc(message, wParam, lParam);
}

// ================================================================ the channel's preset picker

CTesselMultiPresetSelectDialog::CTesselMultiPresetSelectDialog(CWnd* parentView, int channel)
    : CBridgeItemSelectDialog(parentView, kStringSelectPreset, kStringPresets, kTagPreset, true),
      channel_(static_cast<uint16_t>(channel)) {
  // The base constructor has already looked up instrument_. Without an instrument hub_ stays null,
  // and choosing a preset does nothing.
  hub_ = instrument_ ? instrument_->GetNexus() : nullptr;
}

// ApplyValue leads here, so the value may be the -1 of the "<None>" row as well as a preset's
// index.
void CTesselMultiPresetSelectDialog::OnItemChosen(const TesselValue& value) {
  if (hub_) hub_->SelectPartPreset(false, channel_, value.AsLong());
}

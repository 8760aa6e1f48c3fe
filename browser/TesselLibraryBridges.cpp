// User-interface thread.
#include "browser/TesselLibraryBridges.h"

#include "browser/TesselBridgeIcons.h"
#include "browser/TesselBrowserStrings.h"
#include "browser/TesselLibraryNodes.h"
#include "browser/TesselNodeTags.h"
#include "browser/TesselSystemBridges.h"
#include "controls/BusyCursor.h"
#include "controls/UiUtilities.h"
#include "platform/PlatformText.h"
#include "platform/window/AfxApp.h"

using calder::platform::FoldWide;

namespace {

// Presents the library's banks, presets and samples as lists that can be sorted and filtered by
// name and category. A rebuild indexes the bridges found in the bridge map, and the filter pass
// then hides or shows each one and tells the folders' views to list anew. A filter change runs
// that pass again over the same index, so the index must be rebuilt when the library's content
// changes. Object bridges take themselves out of the index as they are destroyed. The folder
// bridges supply columns and the comparison for each, and the object bridges fill the rows.
constexpr int kStringAny = 412;  // "<Any>"
constexpr int kStringNameSize = 279;
constexpr int kStringName = 407, kStringSize = 408, kStringType = 409, kStringModified = 410;
constexpr int kStringInFolder = 416, kStringInBank = 417, kStringCategory = 418;
constexpr int kNameBanks = 334, kNamePresets = 333, kNameSamples = 332;

// The item value must have been made from a TesselNode pointer, because the reinterpret_cast
// checks nothing. A node of another kind gives null, which the comparisons treat as equal.
const TesselLibraryObjectNode* AsLibraryObject(LPARAM item) {
  return dynamic_cast<const TesselLibraryObjectNode*>(reinterpret_cast<const TesselNode*>(item));
}

template <class T>
int ThreeWay(T a, T b) {
  // Uses only the less-than operator, so it serves strings and sizes alike, and no subtraction can
  // overflow: 2 and 5 give -1, 5 and 5 give 0.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Folded because it is compared directly with categoryFilter_, which is kept folded.
std::u16string AnyCategory() { return FoldWide(TesselBrowserString(kStringAny)); }

}  // namespace

// ---- comparisons ----------------------------------------------------------------------------------------

int CompareLibraryPath(LPARAM first, LPARAM second, LPARAM ascending) {
  const TesselLibraryObjectNode* a = AsLibraryObject(first);
  const TesselLibraryObjectNode* b = AsLibraryObject(second);
  if (!a || !b) return 0;
  const int order = ThreeWay(a->GetBankPath(), b->GetBankPath());  // whole paths, letter case counts
  return ascending ? order : -order;
}

int CompareLibraryCategory(LPARAM first, LPARAM second, LPARAM ascending) {
  const TesselLibraryObjectNode* a = AsLibraryObject(first);
  const TesselLibraryObjectNode* b = AsLibraryObject(second);
  if (!a || !b) return 0;
  // Letter case is ignored here, unlike in the path comparison, so categories differing only in
  // case sort together.
  const int order = calder::platform::CompareWideNoCase(a->GetCategory(), b->GetCategory());
  return ascending ? order : -order;
}

int CompareLibrarySize(LPARAM first, LPARAM second, LPARAM ascending) {
  const TesselLibraryObjectNode* a = AsLibraryObject(first);
  const TesselLibraryObjectNode* b = AsLibraryObject(second);
  if (!a || !b) return 0;
  const int order = ThreeWay(a->GetObjectSize(), b->GetObjectSize());
  return ascending ? order : -order;
}

// ---- the library and its filters ------------------------------------------------------------------------

CTesselLibraryUiBridge::CTesselLibraryUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselUiBridge(node, parent, map), categoryFilter_(AnyCategory()) {
  shownInTree_ = false;
  SetIcons(kIconFolder);
}

// Climbs exactly two bridges, from an entry to its folder to the library. Gives null when either
// step is missing or the upper bridge is no library.
CTesselLibraryUiBridge* CTesselLibraryUiBridge::Above(const CTesselUiBridge* bridge) {
  const CTesselUiBridge* folder = bridge ? bridge->GetParentBridge() : nullptr;
  // Only the bridges are asked: the nodes above may be part way through their deletion.
  return dynamic_cast<CTesselLibraryUiBridge*>(folder ? folder->GetParentBridge() : nullptr);
}

void CTesselLibraryUiBridge::SetNameFilter(const std::u16string& text) {
  // Typing "Bass" over "bass" ends here, which spares a pass over every entry.
  if (calder::platform::CompareWideNoCase(text, nameFilter_) == 0) return;
  // Kept folded because Matches looks for it inside folded names. Empty text switches the name
  // filter off.
  nameFilter_ = FoldWide(text);
  ApplyFilters();
}

void CTesselLibraryUiBridge::SetCategoryFilter(const std::u16string& text) {
  if (calder::platform::CompareWideNoCase(text, categoryFilter_) == 0) return;
  categoryFilter_ = FoldWide(text);
  ApplyFilters();
}

void CTesselLibraryUiBridge::RebuildFilterLists() {
  banks_.clear();
  objects_.clear();
  where_.clear();
  // Counts the children first so that the vectors rarely need to grow. The figures are only a
  // capacity hint, since children without a bridge get no entry.
  size_t bankRoom = 0;
  size_t objectRoom = 0;
  for (int i = 0; node_ && i < node_->GetChildCount(); ++i) {
    TesselNode* folder = node_->GetChild(i);
    (folder->HasFlags(TesselNode::kFileFolder) ? bankRoom : objectRoom) += static_cast<size_t>(folder->GetChildCount());
  }
  banks_.reserve(bankRoom);
  objects_.reserve(objectRoom);
  if (map_) {
    for (const auto& [node, bridge] : map_->All()) {
      const TesselNode* parent = node ? node->GetParent() : nullptr;
      if (!bridge || !parent || !parent->HasFlags(TesselNode::kLibrary)) continue;
      Entry entry;
      entry.bridge = bridge;
      // Tested before the file flag, so a node carrying both flags is listed as an object. The
      // category is folded once here, and Matches uses it as it stands.
      if (node->HasFlags(TesselNode::kBankObject)) {
        if (auto* object = dynamic_cast<const TesselBankObjectInterface*>(node)) entry.foldedCategory = FoldWide(object->GetCategory());
        // Taken before the push, the size is the index the entry is about to get: with three
        // objects listed, the new one is recorded at 3.
        where_[bridge] = {true, objects_.size()};
        objects_.push_back(std::move(entry));
      } else if (node->HasFlags(TesselNode::kFile)) {
        where_[bridge] = {false, banks_.size()};
        banks_.push_back(std::move(entry));
      }
    }
  }
  // These count live entries. They fall as bridges leave, while the vectors keep their length.
  bankCount_ = banks_.size();
  objectCount_ = objects_.size();
  // A filter the view shows holds for the new lists too.
  ApplyFilters();
}

bool CTesselLibraryUiBridge::LeaveFilterLists(const CTesselUiBridge* bridge) {
  const auto it = where_.find(bridge);
  if (it == where_.end()) return false;
  auto& list = it->second.first ? objects_ : banks_;
  // The slot is emptied, not erased, because where_ holds positions. Erasing index 1 of three
  // would move the last entry to 1 while where_ still said 2.
  list[it->second.second].bridge = nullptr;
  (it->second.first ? objectCount_ : bankCount_)--;
  // Done last, since the iterator still selects the list and the count above. Once it is gone, a
  // second call for the same bridge returns false and the count drops only once.
  where_.erase(it);
  return true;
}

// The entry's bridge must not be null; ApplyFilters skips emptied slots before calling. An entry
// has to pass both filters when both are on.
bool CTesselLibraryUiBridge::Matches(Entry& entry, bool nameOn, bool categoryOn, bool object) {
  const TesselNode* node = entry.bridge->GetNode();
  if (nameOn) {
    // The folded name is cached, so a filter change folds again only the names that differ from
    // the cached ones. A new entry starts with an empty name and is filled on its first test.
    if (entry.name != node->GetName()) {  // renamed since the lists were made
      entry.name = node->GetName();
      entry.foldedName = FoldWide(entry.name);
    }
    if (entry.foldedName.find(nameFilter_) == std::u16string::npos) return false;
  }
  // The name may match anywhere, but the category must match whole. Banks pass object as false, so
  // a category filter never hides them.
  return !(object && categoryOn) || entry.foldedCategory == categoryFilter_;
}

void CTesselLibraryUiBridge::ApplyFilters() {
  BusyCursorScope busy(500);
  const bool nameOn = !nameFilter_.empty();
  const bool categoryOn = !categoryFilter_.empty() && categoryFilter_ != AnyCategory();
  // The folders are collected during the loops and notified once at the end, when all hidden flags
  // are set, instead of once per entry.
  TesselNode* banksFolder = nullptr;
  TesselNode* presetsFolder = nullptr;
  TesselNode* samplesFolder = nullptr;
  for (Entry& entry : banks_) {
    if (!entry.bridge) continue;
    entry.bridge->SetHidden(!Matches(entry, nameOn, categoryOn, false));
    if (!banksFolder) banksFolder = entry.bridge->GetNode()->GetParent();
  }
  for (Entry& entry : objects_) {
    if (!entry.bridge) continue;
    entry.bridge->SetHidden(!Matches(entry, nameOn, categoryOn, true));
    TesselNode* node = entry.bridge->GetNode();
    // Presets and samples share one list, so the tag tells which folder an entry leads to.
    if (!presetsFolder && node->GetTag() == kNodeTagPresets) presetsFolder = node->GetParent();
    if (!samplesFolder && node->GetTag() == kNodeTagSamples) samplesFolder = node->GetParent();
  }
  for (TesselNode* folder : {banksFolder, presetsFolder, samplesFolder}) {
    // A folder stays null when its kind has no live entry, and is then skipped.
    CTesselUiBridge* bridge = folder ? BridgeOf(folder) : nullptr;
    if (bridge) bridge->NotifyViews(kHintListAnew, 0);
  }
}

// ---- folders --------------------------------------------------------------------------------------------

CTesselLibraryBanksUiBridge::CTesselLibraryBanksUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselUiBridge(node, parent, map) {
  listView_ = TesselPaneView::kList;
  contextMenuId_ = IDR_LIBRARY_FOLDER;
  SetIcons(kIconFolder);
  SetNodeNameFromString(kNameBanks);
}

int CTesselLibraryBanksUiBridge::InsertListColumns(CListCtrl* list) {
  // The three arrays run in parallel, and their order must agree with the cases in
  // GetColumnCompareFunc: index 2 is the size here and sorts by CompareFileSize there.
  static const int formats[] = {0, 0, 1, 0, 0};
  static const int strings[] = {kStringName, kStringInFolder, kStringSize, kStringType, kStringModified};
  static const int widths[] = {120, 300, 90, 120, 120};
  InsertColumns(formats, list, 5, strings, widths);
  return 5;
}

PFNLVCOMPARE CTesselLibraryBanksUiBridge::GetColumnCompareFunc(int column) {
  switch (column) {
    case 0:
      return CompareByName;
    case 1:
      return CompareByPath;
    case 2:
      return CompareFileSize;
    case 3:
      return CompareShellType;
    case 4:
      return CompareModified;
    default:
      return CompareNone;
  }
}

CTesselLibraryObjectsUiBridge::CTesselLibraryObjectsUiBridge(TesselNode* node, CTesselUiBridge* parent,
                                                             CTesselUiBridgeMap* map, int nameId)
    : CTesselUiBridge(node, parent, map) {
  listView_ = TesselPaneView::kList;
  contextMenuId_ = IDR_LIBRARY_FOLDER;
  SetIcons(kIconFolder);
  SetNodeNameFromString(nameId);
}

int CTesselLibraryObjectsUiBridge::InsertListColumns(CListCtrl* list) {
  static const int formats[] = {0, 0, 0, 1};
  static const int strings[] = {kStringName, kStringInBank, kStringCategory, kStringSize};
  static const int widths[] = {120, 300, 120, 90};
  // Size stands last so that presets can drop it by passing a count of 3, with the same arrays
  // serving both kinds.
  const int count = samples_ ? 4 : 3;
  InsertColumns(formats, list, count, strings, widths);
  return count;
}

PFNLVCOMPARE CTesselLibraryObjectsUiBridge::GetColumnCompareFunc(int column) {
  switch (column) {
    case 0:
      return CompareByName;
    case 1:
      return CompareLibraryPath;
    case 2:
      return CompareLibraryCategory;
    case 3:
      return samples_ ? CompareLibrarySize : CompareNone;
    default:
      return CompareNone;
  }
}

CTesselLibraryPresetsUiBridge::CTesselLibraryPresetsUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselLibraryObjectsUiBridge(node, parent, map, kNamePresets) {}

CTesselLibrarySamplesUiBridge::CTesselLibrarySamplesUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselLibraryObjectsUiBridge(node, parent, map, kNameSamples) {
  // Set after the base constructor has run, so that constructor cannot depend on it. It is read
  // later, when columns are inserted or sorted.
  samples_ = true;
}

// ---- objects --------------------------------------------------------------------------------------------

CTesselLibraryObjectUiBridge::CTesselLibraryObjectUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map,
                                                           ExternalObjectKind kind)
    : CExternalObjectUiBridge(node, parent, map, kind) {}

CTesselLibraryObjectUiBridge::~CTesselLibraryObjectUiBridge() {
  // Without this the index would keep a dangling pointer that the next filter pass would follow.
  // The base part still exists at this point, so the parent chain can be climbed.
  if (CTesselLibraryUiBridge* library = CTesselLibraryUiBridge::Above(this)) library->LeaveFilterLists(this);
}

void CTesselLibraryObjectUiBridge::FillListRow(CListCtrl* list, int row) {
  auto* object = dynamic_cast<TesselLibraryObjectNode*>(node_);
  if (!list || !object) return;
  // Columns 1 and 2 match the bank and category positions in InsertListColumns. Column 0 is not
  // written here.
  list->SetItemText(row, 1, object->GetBankPath().c_str());
  list->SetItemText(row, 2, object->GetCategory().c_str());
}

CTesselLibraryPresetUiBridge::CTesselLibraryPresetUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselLibraryObjectUiBridge(node, parent, map, ExternalObjectKind::kPreset) {}

CTesselLibrarySampleUiBridge::CTesselLibrarySampleUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map)
    : CTesselLibraryObjectUiBridge(node, parent, map, ExternalObjectKind::kSample) {}

void CTesselLibrarySampleUiBridge::FillListRow(CListCtrl* list, int row) {
  CTesselLibraryObjectUiBridge::FillListRow(list, row);
  auto* object = dynamic_cast<TesselLibraryObjectNode*>(node_);
  // Column 3 exists only for samples. The text is for display; sorting compares the raw sizes, so
  // 900 comes before 1000, which a text comparison would reverse.
  if (list && object) list->SetItemText(row, 3, FormatByteSize(object->GetObjectSize(), kByteSizeAuto).c_str());
}

void CTesselLibrarySampleUiBridge::GetStatusText(std::u16string& out) {
  auto* object = dynamic_cast<TesselLibraryObjectNode*>(node_);
  // The caller's text is left unchanged when the node is no library object.
  if (!object) return;
  out = FormatBrowserString(kStringNameSize, {object->GetName(), FormatByteSize(object->GetObjectSize(), kByteSizeAuto)});
}

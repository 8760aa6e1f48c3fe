// User-interface thread.
#include "browser/TesselLibraryNodes.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "browser/TesselNodeTags.h"
#include "browser/TesselSystemNodes.h"
#include "controls/BusyCursor.h"
#include "hub/TesselLibIndex.h"
#include "platform/PlatformText.h"

namespace {

// Turns one query over the library index into child nodes of two folders. Populate makes the
// folders, reads rows in batches until the index reports the end, and hands each row to the folder
// whose tag matches the row's type; the folder makes a node only when the row's file exists. Both
// folders then drop their cached file checks and sort their children. A preset keeps only its
// bank's path and asks the banks folder for the node on each call.
constexpr uint32_t kLibraryFolderFlags = TesselNode::kReadOnly | TesselNode::kHasChildren | TesselNode::kLibrary;

std::u16string StripTrailingBlanks(std::u16string text) {
  while (!text.empty() && text.back() == u' ') text.pop_back();
  return text;
}

// Eleven slots are what the longest list needs: the samples list fills them all and so has no
// closing 0, and a twelfth type would need a larger array.
struct TypeRow {
  int32_t folder;
  int32_t types[11];
};
// Row types by folder (node tags); the lists end at the first 0.
constexpr TypeRow kTypeFolders[] = {
    {HintTag("BANK"),
     {HintTag("K8B0"), HintTag("K9B0"), HintTag("K7B0"), HintTag("Q2B0"), HintTag("KjB0"), HintTag("QAB0"),
      HintTag("A0B0"), HintTag("A3B0"), HintTag("R0B0"), HintTag("K8Br"), 0}},
    {HintTag("PRST"),
     {HintTag("C1P1"), HintTag("C2P1"), HintTag("Q2P1"), HintTag("K7P1"), HintTag("K9P1"), HintTag("QAP1"),
      HintTag("A0P1"), HintTag("A3P1"), HintTag("R0P1"), HintTag("KjP0"), 0}},
    {HintTag("SMPL"),
     {HintTag("MP3 "), HintTag("A0S1"), HintTag("A3S1"), HintTag("K7S1"), HintTag("K9S1"), HintTag("QAS1"),
      HintTag("R0S1"), HintTag("REX2"), HintTag("WAVE"), HintTag("AIFF"), HintTag("K9SL")}},
};

}  // namespace

// Converts the type before the search, because the table holds node tags. A type that converts to
// K9P1 is found in the second row and gives PRST; a type in no row comes back converted.
int32_t LibraryFolderTag(int32_t rowType) {
  const int32_t tag = NodeTagFromLowFirst(static_cast<uint32_t>(rowType));
  for (const TypeRow& row : kTypeFolders)
    for (int32_t type : row.types)
      if (type == tag) return row.folder;
  return tag;
}

// ---- the library ----------------------------------------------------------------------------------------

TesselLibraryNode::TesselLibraryNode(TesselNode* parent, VTesselLibIndex* index)
    : TesselNode(parent, kNodeTagNull), index_(index) {
  flags_ = kLibraryFolderFlags;
  AttachToParent();
}

bool TesselLibraryNode::Populate() {
  // The folders attach themselves in their constructors, so they exist even when the query cannot
  // be made. The banks folder comes first because GetSourceNode looks for it at child 0.
  TesselLibraryFolderNode* folders[] = {new TesselLibraryBanksFolderNode(this), new TesselLibraryPresetsFolderNode(this)};
  VTesselLibIndex* index = index_ ? index_ : gTesselLibIndex;
  VTesselLibIndex::CQuery* query = nullptr;
  if (!index || index->CreateQuery(kLibTypeAny, u"", u"", &query) != 0) return true;
  BusyCursorScope busy(0);
  bool done = false;
  while (!done) {
    if (pollMilliseconds_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pollMilliseconds_));
    LibraryIndexRows rows;
    rows.reserve(2000);
    // A failed read ends the loop but keeps the nodes made so far, and the query is still deleted
    // below. The last rows may arrive together with done, so they are handled before the loop
    // tests it.
    if (index->GetResults(query, rows, &done) != 0) break;
    for (const auto& row : rows) {
      const int32_t tag = LibraryFolderTag(row->Type);
      for (TesselLibraryFolderNode* folder : folders) {
        if (folder->GetTag() == tag) {
          folder->CreateObjectNode(*row);
          break;
        }
      }
    }
  }
  index->DeleteQuery(query);
  for (TesselLibraryFolderNode* folder : folders) {
    folder->ForgetFiles();
    folder->SortChildren();
  }
  return true;
}

// ---- folders --------------------------------------------------------------------------------------------

TesselLibraryFolderNode::TesselLibraryFolderNode(TesselNode* parent, int32_t tag) : TesselNode(parent, tag) {}

// Folds each name once, not at every comparison. The sort is stable, so names that differ only in
// case keep their present order.
void TesselLibraryFolderNode::SortChildren() {
  std::vector<std::pair<std::u16string, TesselNode*>> keyed;
  keyed.reserve(static_cast<size_t>(GetChildCount()));
  for (int i = 0; i < GetChildCount(); ++i)
    keyed.emplace_back(calder::platform::FoldWide(GetChild(i)->GetName()), GetChild(i));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TesselNode*> order;
  order.reserve(keyed.size());
  for (const auto& k : keyed) order.push_back(k.second);
  ReorderChildren(order);
}

bool TesselLibraryFolderNode::FileExists(const std::u16string& path) {
  // The false is only a placeholder: a new path is checked at once and the answer replaces it, so
  // many presets from one bank cost this folder one stat call.
  auto [it, fresh] = fileExists_.try_emplace(path, false);
  if (fresh) {
    struct stat st{};
    it->second = ::stat(calder::platform::WideToUtf8(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
  }
  return it->second;
}

TesselLibraryBanksFolderNode::TesselLibraryBanksFolderNode(TesselNode* parent)
    : TesselLibraryFolderNode(parent, kNodeTagBank) {
  flags_ = kLibraryFolderFlags | kFileFolder;
  Attach(this);
  AttachToParent();
}

// The base classes are destroyed after this body, the observer part before the node part, so an
// event sent by the node part would otherwise reach a destroyed observer.
TesselLibraryBanksFolderNode::~TesselLibraryBanksFolderNode() { Detach(this); }

// Only marks the path map as out of date; the next FindBank rebuilds it, so a run of events costs
// one rebuild.
void TesselLibraryBanksFolderNode::Update(TesselNode*, TesselNodeEvent*) { stale_ = true; }

void TesselLibraryBanksFolderNode::CreateObjectNode(const LibraryIndexEntry& row) {
  if (!FileExists(row.Path)) return;
  new TesselSystemKvFileNode(this, calder::platform::WideToUtf8(row.Path), NodeTagFromLowFirst(static_cast<uint32_t>(row.Type)));
  flags_ |= kPopulated;
}

void TesselLibraryBanksFolderNode::Refresh() {
  // Backwards, so deleting a child does not shift those still to be visited.
  for (int i = GetChildCount() - 1; i >= 0; --i) {
    TesselNode* child = GetChild(i);
    std::u16string path;
    struct stat st{};
    if (::stat(calder::platform::WideToUtf8(child->GetPath(path)).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) delete child;
  }
}

TesselNode* TesselLibraryBanksFolderNode::FindBank(const std::u16string& path) {
  if (stale_) {
    byPath_.clear();
    std::u16string p;
    for (int i = 0; i < GetChildCount(); ++i) byPath_.try_emplace(GetChild(i)->GetPath(p), GetChild(i));
    stale_ = false;
  }
  const auto it = byPath_.find(path);
  return it == byPath_.end() ? nullptr : it->second;
}

TesselLibraryPresetsFolderNode::TesselLibraryPresetsFolderNode(TesselNode* parent)
    : TesselLibraryFolderNode(parent, kNodeTagPresets) {
  flags_ = kLibraryFolderFlags | kObjectFolder;
  AttachToParent();
}

void TesselLibraryPresetsFolderNode::CreateObjectNode(const LibraryIndexEntry& row) {
  if (!FileExists(row.Path)) return;
  new TesselLibraryPresetNode(this, row);
  flags_ |= kPopulated;
}

// Goes by the banks folder's nodes and not by the disk, so that folder has to be refreshed first
// for the presets of a removed file to go.
void TesselLibraryPresetsFolderNode::Refresh() {
  for (int i = GetChildCount() - 1; i >= 0; --i) {
    auto* object = dynamic_cast<TesselBankObjectInterface*>(GetChild(i));
    if (object && !object->GetSourceNode()) delete GetChild(i);
  }
}

// ---- objects --------------------------------------------------------------------------------------------

TesselLibraryObjectNode::TesselLibraryObjectNode(TesselNode* parent, int32_t tag, const LibraryIndexEntry& row)
    : TesselNode(parent, tag),
      path_(row.Path),
      category_(StripTrailingBlanks(row.Category)),
      number_(static_cast<uint16_t>(row.ObjectId)) {
  flags_ = kBankObject;
  name_ = StripTrailingBlanks(row.Name);
}

TesselNode* TesselLibraryObjectNode::GetSourceNode() const {
  // Looked up each time: the banks folder's map follows its children, so a bank node that was
  // deleted is never handed out.
  TesselNode* library = GetParent() ? GetParent()->GetParent() : nullptr;
  auto* banks = library ? dynamic_cast<TesselLibraryBanksFolderNode*>(library->GetChild(0)) : nullptr;
  return banks ? banks->FindBank(path_) : nullptr;
}

TesselLibraryPresetNode::TesselLibraryPresetNode(TesselNode* parent, const LibraryIndexEntry& row)
    : TesselLibraryObjectNode(parent, kNodeTagPresets, row) {
  AttachToParent();
}

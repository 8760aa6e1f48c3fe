// User-interface thread.
#include "hub/TesselNode.h"

#include <algorithm>

#include "hub/K8Command.h"
#include "hub/TesselNexus.h"
#include "model/TesselData.h"
#include "model/TesselMultiSetup.h"
#include "model/TesselPreset.h"

namespace {

constexpr int kMemoryNameChars = 31;
constexpr size_t kShownChars = 32;

// Takes the text by value so callers can move their string in and it is trimmed in place. "Bass  "
// becomes "Bass", a text of nothing but blanks becomes empty, and leading or inner blanks stay.
std::u16string StripTrailingBlanks(std::u16string text) {
  while (!text.empty() && text.back() == u' ') text.pop_back();
  return text;
}

}  // namespace

// ---- the base ---------------------------------------------------------------------------------------

TesselNode::TesselNode(TesselNode* parent, int32_t tag) : tag_(tag), parent_(parent) {}

// The children go first, while this node's parent_ link still leads them to the root and its UI
// clients. This node then leaves its siblings, and the clients hear NodeRemoved last, when the
// tree no longer lists it.
TesselNode::~TesselNode() {
  DeleteChildren();
  TesselNode* root = parent_ ? parent_->GetRoot() : this;
  if (parent_) {
    // From the back: DeleteChildren takes the last child first. (The parent's own search may not
    // be asked: this node's subclass parts are gone.)
    auto& siblings = parent_->children_;
    // A node whose subclass destructor called UnlinkFromParent has linked_ cleared and skips this
    // search; the parent's observers are still told below.
    if (linked_) {
      // A reverse iterator's base() points one element past the one it names, hence the step by
      // next before erasing.
      if (auto it = std::find(siblings.rbegin(), siblings.rend(), this); it != siblings.rend())
        siblings.erase(std::next(it).base());
    }
    parent_->NotifyChildrenChanged();
  }
  // The loop runs over a copy, so a client that adds or removes itself in the root's list during
  // the call does not invalidate the iteration.
  const std::vector<TesselNodeUiClient*> clients = root->uiClients_;
  for (TesselNodeUiClient* client : clients) client->NodeRemoved(this);
}

// Call this last in a concrete class's constructor: NodeAdded hands the node to the clients, and
// pure virtuals such as GetKind resolve only once the concrete class is under construction. From
// here on the parent owns the node, because DeleteChildren deletes whatever is in its list. For a
// root it just sets linked_ and tells its own clients.
void TesselNode::AttachToParent() {
  if (parent_) {
    parent_->children_.push_back(this);
    parent_->NotifyChildrenChanged();
  }
  linked_ = true;
  const std::vector<TesselNodeUiClient*> clients = GetRoot()->uiClients_;
  for (TesselNodeUiClient* client : clients) client->NodeAdded(this);
}

// Searching from the back makes DeleteChildren cheap, since it removes the last child first. With
// three children and a match on the last, rend - it is 3 and the slot is 2.
int TesselNode::ChildSlot(const TesselNode* child) const {
  const auto it = std::find(children_.rbegin(), children_.rend(), child);
  return it == children_.rend() ? -1 : static_cast<int>(children_.rend() - it) - 1;
}

// Asks the parent's ChildSlot, which is virtual and may in turn call this node's ObjectIndex, so
// the subclass part must still exist. Clearing linked_ keeps the base destructor from searching
// again; a second call does nothing.
void TesselNode::UnlinkFromParent() {
  if (!parent_ || !linked_) return;
  const int slot = parent_->ChildSlot(this);
  if (slot >= 0) parent_->children_.erase(parent_->children_.begin() + slot);
  linked_ = false;
}

void TesselNode::DeleteChildren() {
  // Last first; each child unlinks itself.
  while (!children_.empty()) delete children_.back();
  // With the flag off, the next EnsurePopulated runs Populate again instead of trusting the
  // emptied list.
  flags_ &= ~kPopulated;
}

TesselNode* TesselNode::GetChild(int i) const {
  return i >= 0 && i < GetChildCount() ? children_[static_cast<size_t>(i)] : nullptr;
}

TesselNode* TesselNode::GetRoot() {
  TesselNode* node = this;
  while (node->parent_) node = node->parent_;
  return node;
}

TesselNode* TesselNode::FindChildByKind(int kind) const {
  for (TesselNode* child : children_)
    if (child->GetKind() == kind) return child;
  return nullptr;
}

// Walks from the node up to the root, so a node counts as being in itself. A null node or
// candidate gives false.
bool TesselNode::IsSelfOrAncestorIn(TesselNode* node, const TesselNode* candidate) {
  for (TesselNode* n = node; n && candidate; n = n->parent_)
    if (n == candidate) return true;
  return false;
}

int TesselNode::IndexInParent() const {
  if (!parent_) return -1;
  const auto& siblings = parent_->children_;
  const auto it = std::find(siblings.begin(), siblings.end(), this);
  return it == siblings.end() ? -1 : static_cast<int>(it - siblings.begin());
}

// Works only on children in ascending 16-bit index order. lower_bound stops at the first index not
// below the wanted one, so the equality test is what tells a hit from a gap: among 2, 5 and 9,
// looking for 4 stops at 5 and returns null.
TesselNode* TesselNode::FindChildByIndex(uint16_t index) const {
  const auto it = std::lower_bound(children_.begin(), children_.end(), index, [](const TesselNode* child, uint16_t wanted) {
    return static_cast<uint16_t>(child->ObjectIndex()) < wanted;
  });
  return it != children_.end() && static_cast<uint16_t>((*it)->ObjectIndex()) == index ? *it : nullptr;
}

std::u16string& TesselNode::GetPath(std::u16string& out) const {
  // The root's name takes no part: a direct child of the root yields just its own name, and a
  // child "B" of "A" yields "A/B". The recursion is virtual, so an ancestor that overrides GetPath
  // supplies its own prefix.
  if (!parent_ || !parent_->parent_) {
    out = name_;
    return out;
  }
  parent_->GetPath(out);
  if (!out.empty() && out.back() != u'/') out += u'/';
  out += name_;
  return out;
}

// Pointers to the old children are dead after this. When Populate fails, kPopulated stays off, so
// EnsurePopulated will try again.
void TesselNode::Refresh() {
  DeleteChildren();
  if (Populate()) flags_ |= kPopulated;
  SortChildren();
}

// Returns at once when the children are present. Otherwise it rebuilds them, then either descends
// into a child marked kExpandEagerly or just lets it read its own name and flags. A failed
// Populate still has its partial children sorted and visited, but returns false and is retried on
// the next call.
bool TesselNode::EnsurePopulated() {
  if (flags_ & kPopulated) return true;
  DeleteChildren();
  UpdateSelf();
  const bool ok = Populate();
  if (ok) flags_ |= kPopulated;
  SortChildren();
  for (int i = 0; i < GetChildCount(); ++i) {
    TesselNode* child = children_[static_cast<size_t>(i)];
    if (child->flags_ & kExpandEagerly)
      child->EnsurePopulated();
    else
      child->UpdateSelf();
  }
  return ok;
}

// The node re-reads itself in any case, but its children are refreshed only if it is forced,
// populated or eager. The force is not passed down, so branches nobody has opened stay unbuilt.
void TesselNode::RefreshTree(bool force) {
  UpdateSelf();
  if (!force && !(flags_ & (kPopulated | kExpandEagerly))) return;
  Refresh();
  for (int i = 0; i < GetChildCount(); ++i) children_[static_cast<size_t>(i)]->RefreshTree(false);
}

// ---- root -----------------------------------------------------------------------------------------------

namespace {
TesselRootNode::BranchMaker gBranchMaker = nullptr;
}  // namespace

void TesselRootNode::SetBranchMaker(BranchMaker maker) { gBranchMaker = maker; }
TesselRootNode::BranchMaker TesselRootNode::GetBranchMaker() { return gBranchMaker; }

// The root has no parent, so nothing is linked here; its children wait for Populate.
TesselRootNode::TesselRootNode() : TesselNode(nullptr, kTagWholeBank) { AttachToParent(); }

TesselRootNode::~TesselRootNode() {
  // Runs before the base destructor deletes the children, so clients hear TreeDeleting with the
  // tree still whole. Emptying the list afterwards is what keeps the children's destructors from
  // sending NodeRemoved.
  const std::vector<TesselNodeUiClient*> clients = UiClients();
  for (TesselNodeUiClient* client : clients) client->TreeDeleting(this);
  UiClients().clear();
}

std::u16string& TesselRootNode::GetPath(std::u16string& out) const {
  out.clear();
  return out;
}

bool TesselRootNode::Populate() {
  // The new node is not stored here: its constructor links it into this node's children, which own
  // it. The nexus member must be set before this runs, as the instrument node keeps the pointer it
  // is given.
  new TesselInstrumentNode(this, nexus);
  if (gBranchMaker) gBranchMaker(*this);
  return true;
}

// Null until Populate has made the node. The cast relies on kKindInstrument being returned by no
// other class than TesselInstrumentNode.
TesselInstrumentNode* TesselRootNode::GetInstrumentNode() const {
  return static_cast<TesselInstrumentNode*>(FindChildByKind(kKindInstrument));
}

// ---- instrument --------------------------------------------------------------------------------------

TesselInstrumentNode::TesselInstrumentNode(TesselNode* parent, TesselNexus* nexus)
    : TesselNode(parent, kTagWholeBank), nexus_(nexus) {
  flags_ = kHasChildren | kExpandEagerly;
  AttachToParent();
}

bool TesselInstrumentNode::Populate() {
  new TesselMemoryPresetsNode(this);
  new TesselMemoryMultisetupsNode(this);
  return true;
}

void TesselInstrumentNode::Refresh() {
  // The folders stay; each brings its objects up to date.
  for (int i = 0; i < GetChildCount(); ++i) {
    TesselNode* folder = GetChild(i);
    folder->UpdateSelf();
    folder->Refresh();
    for (int k = 0; k < folder->GetChildCount(); ++k) folder->GetChild(k)->RefreshTree(false);
  }
}

// Null for an unknown tag and also before Populate has made the folders; hints arriving then find
// no target and are dropped.
TesselNode* TesselInstrumentNode::FindMemoryFolder(int32_t tag) const {
  for (int i = 0; i < GetChildCount(); ++i)
    if (GetChild(i)->GetTag() == tag) return GetChild(i);
  return nullptr;
}

TesselNode* TesselInstrumentNode::FindMemoryObject(int32_t tag, int index) const {
  TesselNode* folder = FindMemoryFolder(tag);
  return folder ? folder->FindChildByIndex(static_cast<uint16_t>(index)) : nullptr;
}

void TesselInstrumentNode::NotifyClients(TesselNode* node, const CommandUpdateHint* update) {
  const std::vector<TesselNodeUiClient*> clients = GetRoot()->UiClients();
  for (TesselNodeUiClient* client : clients) client->NodeUpdated(node, update);
}

// Sorts hints by kind, then by tag: whole objects add, remove or re-read a node, parts of an
// object go through ApplyChange, and a whole-bank add or delete compares the folders with the bank
// again.
void TesselInstrumentNode::OnCommandUpdate(const CommandUpdateHint* update) {
  if (!update) return;
  const int32_t tag = update->tag;
  const bool object = tag == kTagPreset || tag == kTagMultiSetup;
  const bool part = tag == HintTag("K8L1") || tag == HintTag("K8V1") || tag == HintTag("K8Z1");
  switch (update->kind) {
    case kHintAdded:
      if (object) {
        AddObject(tag, update->index, *update);
      } else if (part) {
        ApplyChange(*update);
      } else if (tag == kTagWholeBank) {
        // Adding and deleting the whole bank need the same work, because the folders' Refresh
        // takes its result from what the bank's lists now hold, not from the hint.
        RefreshTree(true);
      }
      return;
    case kHintDeleted:
      if (object) {
        // Deleting null does nothing, so a slot without a node is harmless. The node's destructor
        // itself tells the folder's observers and the UI clients.
        delete FindMemoryObject(tag, update->index);
      } else if (part) {
        ApplyChange(*update);
      } else if (tag == kTagWholeBank) {
        RefreshTree(true);
      }
      return;
    case kHintChanged:
    case kHintCategory:
      if (!object) return;
      if (TesselNode* node = FindMemoryObject(tag, update->index)) {
        node->UpdateSelf();
        node->GetParent()->SortChildren();
        NotifyClients(node, update);
      }
      return;
    case kHintMoved:
      if (!object) return;
      if (FindMemoryFolder(tag)) {
        // A move from slot 5 to slot 9 deletes the node of 5 and makes one for 9, since a node's
        // index is fixed at construction. Pointers to the old node do not survive the move.
        delete FindMemoryObject(tag, update->index);
        AddObject(tag, update->index2, *update);
      }
      return;
    case 8:  // a voice or zone changed: the tree stays as it is
      return;
    default:
      ApplyChange(*update);
      return;
  }
}

void TesselInstrumentNode::AddObject(int32_t tag, int index, const CommandUpdateHint& update) {
  auto* folder = static_cast<TesselMemoryFolderNode*>(FindMemoryFolder(tag));
  // Indexes are narrowed to 16 bits below, so without the range check 65536 would wrap and land on
  // slot 0.
  if (!folder || index < 0 || index > 0xFFFF) return;
  // A slot that has a node already (a repeated add, a renumber onto an occupied slot) keeps it:
  // the node reads itself again and the clients hear of the change.
  const bool existed = folder->FindChildByIndex(static_cast<uint16_t>(index)) != nullptr;
  // The lookup above has to come first, because after this call the slot has a node either way. A
  // new node was already announced by NodeAdded, so only an existing one needs NodeUpdated.
  TesselNode* node = folder->InsertObjectNode(index);
  folder->SortChildren();
  if (existed && node) NotifyClients(node, &update);
}

// Finds the node a hint concerns: system and multisetup hints go to the instrument node, preset,
// K8V1 and K8Z1 hints to the preset at the given index. Other tags, or a preset without a node,
// end here.
void TesselInstrumentNode::ApplyChange(const CommandUpdateHint& update) {
  TesselNode* target = nullptr;
  if (update.tag == kTagSystem || update.tag == kTagMultiSetup)
    target = this;
  else if (update.tag == kTagPreset || update.tag == HintTag("K8V1") || update.tag == HintTag("K8Z1"))
    target = FindMemoryObject(kTagPreset, update.index);
  if (!target) return;
  // While a parameter hint is marked pending, neither the node nor the clients are touched.
  if (update.kind == kHintParameters && update.pending) return;
  target->UpdateSelf();
  // The folder is notified only when the hint names the node's own kind of object: a K8V1 hint
  // re-reads its preset, whose tag is kTagPreset, and skips this step.
  if (update.kind != kHintDeleted && update.kind != kHintParameters && update.tag == target->GetTag() &&
      target->GetParent())
    target->GetParent()->SortChildren();
  NotifyClients(target, &update);
}

// ---- memory folders and objects -------------------------------------------------------------------------

TesselMemoryFolderNode::TesselMemoryFolderNode(TesselNode* parent, int32_t tag) : TesselNode(parent, tag) {
  flags_ = kHasChildren | kExpandEagerly | kObjectFolder | kInstrumentMemory;
}

TesselMemoryPresetsNode::TesselMemoryPresetsNode(TesselNode* parent) : TesselMemoryFolderNode(parent, kTagPreset) {
  // Linking happens here and not in the shared base constructor, where GetKind and MakeObjectNode
  // are still pure virtual and clients would already receive the node.
  AttachToParent();
}

TesselNode* TesselMemoryPresetsNode::MakeObjectNode(int index) { return new TesselMemoryPresetNode(this, index); }

TesselMemoryMultisetupsNode::TesselMemoryMultisetupsNode(TesselNode* parent)
    : TesselMemoryFolderNode(parent, kTagMultiSetup) {
  AttachToParent();
}

TesselNode* TesselMemoryMultisetupsNode::MakeObjectNode(int index) {
  return new TesselMemoryMultisetupNode(this, index);
}

TesselInstrumentNode* TesselMemoryFolderNode::GetInstrument() const {
  TesselNode* parent = GetParent();
  return parent && parent->GetKind() == kKindInstrument ? static_cast<TesselInstrumentNode*>(parent) : nullptr;
}

// Each link of the chain may be null: no instrument parent, no hub, no bank. Populate and Refresh
// take a null result as nothing to mirror.
CTesselList* TesselMemoryFolderNode::GetObjectList() const {
  TesselInstrumentNode* instrument = GetInstrument();
  TesselNexus* nexus = instrument ? instrument->GetNexus() : nullptr;
  CTesselData* bank = nexus ? nexus->GetBank() : nullptr;
  if (!bank) return nullptr;
  return tag_ == kTagPreset ? static_cast<CTesselList*>(bank->presets) : static_cast<CTesselList*>(bank->multisetups);
}

TesselNode* TesselMemoryFolderNode::InsertObjectNode(int index) {
  if (TesselNode* existing = FindChildByIndex(static_cast<uint16_t>(index))) {
    existing->UpdateSelf();
    return existing;
  }
  TesselNode* node = MakeObjectNode(index);
  // It was linked at the end: move it to its place so the children stay in index order (objects
  // mostly arrive in ascending order, and then it is there already).
  std::vector<TesselNode*>& children = Children();
  // The new node is last, so the search covers only the ordered part before it. With 2, 5, 9 and a
  // new 4 at the end, it stops at 5, and the rotation gives 2, 4, 5, 9.
  const auto at = std::upper_bound(children.begin(), children.end() - 1, node, [](const TesselNode* a, const TesselNode* b) {
    return static_cast<uint16_t>(a->ObjectIndex()) < static_cast<uint16_t>(b->ObjectIndex());
  });
  std::rotate(at, children.end() - 1, children.end());
  return node;
}

void TesselMemoryFolderNode::SortChildren() {
  // Every child took its place when it was made (InsertObjectNode) and removals keep the order:
  // the children are in index order already, and a hint costs no pass over the whole folder.
  NotifyChildrenChanged();
}

int TesselMemoryFolderNode::ChildSlot(const TesselNode* child) const {
  // The index lookup counts only if it finds this very child; otherwise the base's linear search
  // decides. A child must still answer ObjectIndex correctly: once its subclass part is destroyed
  // it reports -1, which becomes 65535 here.
  const TesselNode* found = FindChildByIndex(static_cast<uint16_t>(child->ObjectIndex()));
  if (found != child) return TesselNode::ChildSlot(child);
  const auto& children = const_cast<TesselMemoryFolderNode*>(this)->Children();
  return static_cast<int>(std::lower_bound(children.begin(), children.end(), child, [](const TesselNode* a, const TesselNode* b) {
                            return static_cast<uint16_t>(a->ObjectIndex()) < static_cast<uint16_t>(b->ObjectIndex());
                          }) -
                          children.begin());
}

bool TesselMemoryFolderNode::Populate() {
  CTesselList* list = GetObjectList();
  // Returning false leaves kPopulated off, so the folder is tried again once there is a bank.
  if (!list) return false;
  for (int i = 0; i < list->Count(); ++i)
    if (list->GetAt(i)) InsertObjectNode(i);
  return true;
}

// Mirrors the list without disturbing nodes that still match. With slots 0, 2 and 3 filled and
// nodes for 0, 1 and 2, node 1 is deleted, 3 is inserted, and 0 and 2 keep their pointers.
void TesselMemoryFolderNode::Refresh() {
  CTesselList* list = GetObjectList();
  if (!list) {
    DeleteChildren();
    return;
  }
  // Both sides are in ascending index order: one walk finds the nodes whose slot was emptied
  // and the filled slots that have no node.
  std::vector<int> held;
  for (int i = 0; i < list->Count(); ++i)
    if (list->GetAt(i)) held.push_back(i);
  // Backwards, because a deleted child leaves the list and shifts the ones after it; those have
  // been checked already.
  for (int i = GetChildCount() - 1; i >= 0; --i)
    if (!std::binary_search(held.begin(), held.end(), static_cast<int>(static_cast<uint16_t>(GetChild(i)->ObjectIndex()))))
      delete GetChild(i);
  bool inserted = false;
  for (int index : held) {
    if (FindChildByIndex(static_cast<uint16_t>(index))) continue;
    InsertObjectNode(index);
    inserted = true;
  }
  // Removals need no extra notice, since the destructor of a deleted node notifies the folder's
  // observers.
  if (inserted) SortChildren();
}

TesselMemoryObjectNode::TesselMemoryObjectNode(TesselMemoryFolderNode* parent, int32_t tag, int index)
    : TesselNode(parent, tag), index_(static_cast<uint16_t>(index)) {
  flags_ = kRenamable | kDeletable | kBankObject | kInstrumentMemory;
  maxNameLength_ = kMemoryNameChars;
}

// Must stay in this class: the folder's ChildSlot searches by ObjectIndex, and by the time the
// base destructor runs index_ is gone.
TesselMemoryObjectNode::~TesselMemoryObjectNode() { UnlinkFromParent(); }

TesselMemoryPresetNode::TesselMemoryPresetNode(TesselMemoryFolderNode* parent, int index)
    : TesselMemoryObjectNode(parent, kTagPreset, index) {
  // Read before linking, so the clients receive NodeAdded with the name and category filled in. It
  // works this early because the base constructors have already set the parent and index_.
  UpdateSelf();
  AttachToParent();
}

TesselMemoryMultisetupNode::TesselMemoryMultisetupNode(TesselMemoryFolderNode* parent, int index)
    : TesselMemoryObjectNode(parent, kTagMultiSetup, index) {
  UpdateSelf();
  AttachToParent();
}

TesselNexus* TesselMemoryObjectNode::GetNexus() const {
  auto* folder = static_cast<TesselMemoryFolderNode*>(GetParent());
  TesselInstrumentNode* instrument = folder ? folder->GetInstrument() : nullptr;
  return instrument ? instrument->GetNexus() : nullptr;
}

CTesselData* TesselMemoryObjectNode::GetBankData() const {
  TesselNexus* nexus = GetNexus();
  return nexus ? nexus->GetBank() : nullptr;
}

// Builds both texts from scratch, so a missing bank, an index beyond the list or an empty slot
// leaves them empty rather than stale. Multisetups get no category. Each text is cut to 32
// characters first and trimmed afterwards, so blanks exposed by the cut go too.
void TesselMemoryObjectNode::UpdateSelf() {
  std::u16string name;
  std::u16string category;
  if (CTesselData* bank = GetBankData()) {
    if (tag_ == kTagPreset && bank->presets && index_ < bank->presets->Count()) {
      if (const CTesselPreset* preset = bank->presets->At(index_)) {
        name = preset->GetName().substr(0, kShownChars);
        category = preset->GetCategory().substr(0, kShownChars);
      }
    } else if (tag_ == kTagMultiSetup && bank->multisetups && index_ < bank->multisetups->Count()) {
      if (const CTesselMultiSetup* multisetup = bank->multisetups->At(index_))
        name = multisetup->GetName().substr(0, kShownChars);
    }
  }
  name = StripTrailingBlanks(std::move(name));
  category = StripTrailingBlanks(std::move(category));
  // Stops here when nothing changed, which spares the folder's observers a notification for hints
  // that alter neither text.
  if (name == name_ && category == category_) return;
  name_ = std::move(name);
  category_ = std::move(category);
  // Linked already (not while constructing): the folder orders its children again.
  if (GetParent() && IsLinked()) GetParent()->SortChildren();
}

bool TesselMemoryObjectNode::SetCategory(const std::u16string& text) {
  if (text == category_) return false;
  TesselNexus* nexus = GetNexus();
  // The command is given the current category as well as the new one, so category_ must not be
  // changed before Submit.
  if (!nexus || !nexus->Submit(new K8SetObjectCategoryCommand(nexus, tag_, index_, text, category_), true))
    return false;
  category_ = text;
  return true;
}

#pragma once
// The document's node tree: what the explorer pane browses. TesselNode is the base of every node
// (it owns its children, knows its parent, and tells its observers and the UI clients registered
// at the root about changes); the tree is built lazily (a node makes its children when asked to
// populate). Here are the nodes at the top of every document and those that mirror the bank the
// instrument holds: the root, the instrument node (also the receiver of every bank command's
// update hints), the presets and multisetups folders and one node per preset and multisetup.
//
// User-interface thread only; command updates arrive synchronously from the hub's Submit, Undo
// and Redo.

#include <cstdint>
#include <string>
#include <vector>

#include "hub/Command.h"
#include "hub/Subject.h"

class CTesselData;
class CTesselList;
class TesselNexus;
class TesselNode;

// Event of a node's observers: 0, its children changed.
using TesselNodeEvent = int;

// The UI clients the root keeps (the main frame): one UI bridge per node.
class TesselNodeUiClient {
 public:
  virtual void NodeAdded(TesselNode* node) = 0;
  // The node is being deleted: the pointer is only a key (its subclass parts are gone).
  virtual void NodeRemoved(TesselNode* node) = 0;
  virtual void NodeUpdated(TesselNode* node, const CommandUpdateHint* update) = 0;
  // The whole tree is about to be deleted (the document goes); no NodeRemoved follows, so a client
  // that keeps something per node lets it all go now.
  virtual void TreeDeleting(TesselNode* /*root*/) {}

 protected:
  ~TesselNodeUiClient() = default;
};

class TesselNode : public Subject<TesselNode, TesselNodeEvent> {
 public:
  // Flag bits.
  static constexpr uint32_t kRenamable = 0x1;         // may be given a new name in place
  static constexpr uint32_t kDeletable = 0x2;         // may be deleted and moved
  static constexpr uint32_t kReadOnly = 0x4;          // refuses drops
  static constexpr uint32_t kRemovable = 0x8;         // on a removable medium
  static constexpr uint32_t kHasChildren = 0x10;      // has or may have children
  static constexpr uint32_t kPopulated = 0x20;        // the children are present
  static constexpr uint32_t kExpandEagerly = 0x40;    // EnsurePopulated descends, RefreshTree refreshes
  static constexpr uint32_t kFile = 0x100;            // a file
  static constexpr uint32_t kBankObject = 0x200;      // stands for one bank object
  static constexpr uint32_t kFileFolder = 0x400;      // a folder of files
  static constexpr uint32_t kObjectFolder = 0x800;    // a folder of bank objects
  static constexpr uint32_t kLibrary = 0x1000;        // part of the library
  static constexpr uint32_t kShellItem = 0x10000;     // a file-system item (or inside a bank file)
  static constexpr uint32_t kOnCdRom = 0x20000;       // on a ULV CD-ROM
  static constexpr uint32_t kInstrumentMemory = 0x80000;

  // Kind numbers (GetKind); stable: views, bridges and the document look nodes up by them.
  static constexpr int kKindRoot = 1;
  static constexpr int kKindInstrument = 3;
  static constexpr int kKindMemoryPresets = 5;
  static constexpr int kKindMemoryMultisetups = 6;
  static constexpr int kKindMemoryPreset = 8;
  static constexpr int kKindMemoryMultisetup = 9;
  static constexpr int kKindCdFolder = 27;
  static constexpr int kKindCdBank = 28;
  static constexpr int kKindCdBankSamples = 29;
  static constexpr int kKindCdBankPresets = 30;
  static constexpr int kKindCdBankSample = 31;
  static constexpr int kKindCdBankPreset = 32;
  static constexpr int kKindComputer = 33;
  static constexpr int kKindDesktop = 34;
  static constexpr int kKindDrive = 35;
  static constexpr int kKindFolder = 36;
  static constexpr int kKindK7File = 37;
  static constexpr int kKindKvFile = 38;
  static constexpr int kKindBankSamples = 39;  // a bridge kind only
  static constexpr int kKindBankPresets = 40;
  static constexpr int kKindBankMultisetups = 41;
  static constexpr int kKindBankSample = 42;  // a bridge kind only
  static constexpr int kKindBankPreset = 43;
  static constexpr int kKindBankMultisetup = 44;
  static constexpr int kKindLibrary = 45;
  static constexpr int kKindLibraryBanks = 46;
  static constexpr int kKindLibraryPresets = 47;
  static constexpr int kKindLibrarySamples = 48;  // a bridge kind only
  static constexpr int kKindLibraryPreset = 49;
  static constexpr int kKindLibrarySample = 50;  // a bridge kind only

  // Not linked into the tree yet: every concrete class's constructor ends with AttachToParent.
  TesselNode(TesselNode* parent, int32_t tag);
  virtual ~TesselNode();
  TesselNode(const TesselNode&) = delete;
  TesselNode& operator=(const TesselNode&) = delete;

  virtual int GetKind() const = 0;
  virtual void SortChildren() {}
  // The node's path: the name below the root's children, joined with '/' (a parent path that ends
  // in '/' gets no second one). File-system nodes give their file-system path.
  virtual std::u16string& GetPath(std::u16string& out) const;
  // Brings the children up to date (the base makes them anew).
  virtual void Refresh();
  virtual bool Populate() { return true; }
  // Re-reads the node's own name and flags from what it stands for.
  virtual void UpdateSelf() {}

  void DeleteChildren();
  int GetChildCount() const { return static_cast<int>(children_.size()); }
  TesselNode* GetChild(int i) const;
  TesselNode* GetParent() const { return parent_; }
  TesselNode* GetRoot();
  TesselNode* FindChildByKind(int kind) const;
  static bool IsSelfOrAncestorIn(TesselNode* node, const TesselNode* candidate);
  int IndexInParent() const;
  // For folders whose children are object nodes kept sorted by their 16-bit object index: a
  // binary search; null when no child has the index.
  TesselNode* FindChildByIndex(uint16_t index) const;
  bool EnsurePopulated();
  void RefreshTree(bool force);

  const std::u16string& GetName() const { return name_; }
  void SetName(const std::u16string& name) { name_ = name; }
  int32_t GetTag() const { return tag_; }
  uint32_t GetFlags() const { return flags_; }
  bool HasFlags(uint32_t bits) const { return (flags_ & bits) == bits; }
  void SetFlags(uint32_t set) { flags_ |= set; }
  void ClearFlags(uint32_t clear) { flags_ &= ~clear; }
  int GetMaxNameLength() const { return maxNameLength_; }
  // Characters a new name may not hold (empty: any).
  const std::u16string& GetForbiddenNameChars() const { return forbiddenNameChars_; }
  // The object index of a memory object node (-1 for other nodes).
  virtual int ObjectIndex() const { return -1; }

  // The UI clients of the tree this node roots (only the root has any).
  std::vector<TesselNodeUiClient*>& UiClients() { return uiClients_; }

 protected:
  // Links the node at the end of its parent's children and tells the parent's observers and the
  // root's UI clients.
  void AttachToParent();
  bool IsLinked() const { return linked_; }
  // Where a child sits among the children, -1 when it is not there (the base looks from the back;
  // a folder that keeps its children in an order may search faster).
  virtual int ChildSlot(const TesselNode* child) const;
  // Leaves the parent's children now, while the node is whole (the base destructor then has
  // nothing left to unlink).
  void UnlinkFromParent();
  // Puts the children in the given order (the same nodes).
  void ReorderChildren(std::vector<TesselNode*> order) { children_ = std::move(order); }
  std::vector<TesselNode*>& Children() { return children_; }
  void NotifyChildrenChanged() {
    TesselNodeEvent event = 0;
    Notify(&event);
  }

  std::u16string name_;
  std::u16string forbiddenNameChars_;
  int maxNameLength_ = 260;
  int32_t tag_;
  uint32_t flags_ = 0;

 private:
  TesselNode* parent_;
  std::vector<TesselNode*> children_;
  std::vector<TesselNodeUiClient*> uiClients_;
  bool linked_ = false;
};

// The second interface of the nodes that stand for one object inside a bank (the presets and
// multisetups inside bank files, the presets and samples of CD-ROM banks, the library presets).
class TesselBankObjectInterface {
 public:
  virtual ~TesselBankObjectInterface() = default;
  // The node of the bank that holds the object; null when there is none. Dropped objects are
  // grouped by it.
  virtual TesselNode* GetSourceNode() const = 0;
  // A library object's category; empty for the others.
  virtual const std::u16string& GetCategory() const = 0;
  // The object's number as its bank's table of contents records it.
  virtual uint16_t GetObjectNumber() const = 0;
  // The size of the object's chunk from the table of contents (0 for library presets).
  virtual int32_t GetObjectSize() const = 0;
};
inline TesselBankObjectInterface* AsBankObject(TesselNode* node) {
  return dynamic_cast<TesselBankObjectInterface*>(node);
}

class TesselInstrumentNode;

// The root of a document's tree: it holds the document's hub and the UI clients.
class TesselRootNode : public TesselNode {
 public:
  TesselRootNode();
  // The clients hear TreeDeleting, then are forgotten: deleting the tree sends no NodeRemoved.
  ~TesselRootNode() override;
  int GetKind() const override { return kKindRoot; }
  std::u16string& GetPath(std::u16string& out) const override;
  // The instrument node, then the branches the browser adds (the desktop and the library).
  bool Populate() override;

  TesselNexus* nexus = nullptr;
  TesselInstrumentNode* GetInstrumentNode() const;

  // Makes the root's children after the instrument node; set once at start-up by the layer that
  // knows those node classes (the hub does not).
  using BranchMaker = void (*)(TesselRootNode& root);
  static void SetBranchMaker(BranchMaker maker);
  static BranchMaker GetBranchMaker();
};

// The loaded instrument: its memory folders, kept in step with the bank by the update hints of
// every bank command.
class TesselInstrumentNode : public TesselNode, public CommandUpdateSubscriber {
 public:
  TesselInstrumentNode(TesselNode* parent, TesselNexus* nexus);
  int GetKind() const override { return kKindInstrument; }
  bool Populate() override;
  void Refresh() override;
  void Update(CommandUpdateHint* update) override { OnCommandUpdate(update); }
  void OnCommandUpdate(const CommandUpdateHint* update);

  TesselNode* FindMemoryFolder(int32_t tag) const;
  TesselNode* FindMemoryObject(int32_t tag, int index) const;
  TesselNexus* GetNexus() const { return nexus_; }

 private:
  void ApplyChange(const CommandUpdateHint& update);
  void NotifyClients(TesselNode* node, const CommandUpdateHint* update);
  // Makes the object node of the slot in the folder of the tag, or, when the slot has a node
  // already, has that node read itself again and tells the clients.
  void AddObject(int32_t tag, int index, const CommandUpdateHint& update);

  TesselNexus* nexus_;
};

// A folder of the bank's objects in memory (presets or multisetups). Its children are kept in
// ascending object index at all times, so FindChildByIndex never misses.
class TesselMemoryFolderNode : public TesselNode {
 public:
  // By ascending object index; the folder's observers hear it.
  void SortChildren() override;
  bool Populate() override;
  // Keeps the nodes whose objects are still there; adds nodes for new objects.
  void Refresh() override;
  // The bank's list the folder mirrors; null when the instrument has no bank.
  virtual CTesselList* GetObjectList() const;
  // The node of the slot: made (in its place among the children), or the one already there, which
  // reads itself again; one node an index, always.
  TesselNode* InsertObjectNode(int index);
  TesselInstrumentNode* GetInstrument() const;

 protected:
  TesselMemoryFolderNode(TesselNode* parent, int32_t tag);
  // A binary search by the child's object index.
  int ChildSlot(const TesselNode* child) const override;
  // Makes the node of the slot (it links itself at the end of the children).
  virtual TesselNode* MakeObjectNode(int index) = 0;
};

class TesselMemoryPresetsNode : public TesselMemoryFolderNode {
 public:
  explicit TesselMemoryPresetsNode(TesselNode* parent);
  int GetKind() const override { return kKindMemoryPresets; }

 protected:
  TesselNode* MakeObjectNode(int index) override;
};

class TesselMemoryMultisetupsNode : public TesselMemoryFolderNode {
 public:
  explicit TesselMemoryMultisetupsNode(TesselNode* parent);
  int GetKind() const override { return kKindMemoryMultisetups; }

 protected:
  TesselNode* MakeObjectNode(int index) override;
};

// One preset or multisetup of the bank in memory.
class TesselMemoryObjectNode : public TesselNode {
 public:
  // Leaves the folder while it still knows its index.
  ~TesselMemoryObjectNode() override;
  // Name and category from the object (trailing blanks stripped); a change re-sorts the folder.
  void UpdateSelf() override;
  int ObjectIndex() const override { return index_; }
  const std::u16string& GetCategory() const { return category_; }
  // Sets the category through an undoable command; false when unchanged or refused.
  bool SetCategory(const std::u16string& text);
  CTesselData* GetBankData() const;
  TesselNexus* GetNexus() const;

 protected:
  TesselMemoryObjectNode(TesselMemoryFolderNode* parent, int32_t tag, int index);

 private:
  uint16_t index_;
  std::u16string category_;
};

class TesselMemoryPresetNode : public TesselMemoryObjectNode {
 public:
  TesselMemoryPresetNode(TesselMemoryFolderNode* parent, int index);
  int GetKind() const override { return kKindMemoryPreset; }
};

class TesselMemoryMultisetupNode : public TesselMemoryObjectNode {
 public:
  TesselMemoryMultisetupNode(TesselMemoryFolderNode* parent, int index);
  int GetKind() const override { return kKindMemoryMultisetup; }
};

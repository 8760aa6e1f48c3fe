#pragma once
// UI bridges: a node of the explorer tree knows nothing of windows; for each node the main frame
// keeps one bridge, which gives the node its icons, menus, list columns, display texts, command
// handlers, drag format and drop handlers. Views work only through bridges. A command a bridge
// does not handle climbs to the bridge of the parent node (so the instrument bridge answers Save
// for every node below it), up to the root bridge.
//
// The frame owns the bridges in a CTesselUiBridgeMap (node -> bridge); the factory
// (TesselBridgeFactory.h) makes the right class for a node's kind. A bridge lives exactly as long
// as its node is in the frame's tree. Bridges reach the frame through the map's TesselBridgeFrame,
// and the right-pane view classes (which live above this layer) through TesselPaneViews.
//
// User-interface thread only.

#include <cstdint>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

#include "browser/TesselBrowserStrings.h"
#include "hub/TesselDoc.h"
#include "hub/TesselNode.h"
#include "platform/window/AfxCtrls.h"
#include "platform/window/AfxOle.h"

class CTesselUiBridge;
class CTesselUiBridgeMap;
class CTesselUiBridgeDataSource;

// What bridges and views ask of the main frame that owns them; the frame implements it and names
// itself in its bridge map (CTesselUiBridgeMap::frame).
class TesselBridgeFrame {
 public:
  // The frame's bridges (node -> bridge) and one lookup in them (null for a node without one).
  virtual CTesselUiBridgeMap* GetBridgeMap() = 0;
  virtual CTesselUiBridge* FindUiBridge(const TesselNode* node) = 0;
  // The bridge of the document's instrument node.
  virtual CTesselUiBridge* GetInstrumentUiBridge() = 0;
  // Makes the node's bridge the current one (with history); nothing for a node without a bridge.
  virtual void SelectNode(TesselNode* node, bool activate) = 0;
  virtual void SelectBridge(CTesselUiBridge* bridge, bool activate, bool addToHistory) = 0;
  // The bridge commands and status texts go to (the instrument bridge when none is current).
  virtual CTesselUiBridge* GetCurrentBridge() = 0;
  // The frame's document, its window (owner of menus and messages) and its editor pane's view.
  virtual CTesselDoc* GetTesselDocument() = 0;
  virtual CWnd* GetFrameWnd() = 0;
  virtual CView* GetEditorView() = 0;
  // While the teardown flag is set the frame tells the views nothing of added and removed nodes.
  virtual void SetTeardown(bool on) = 0;
  virtual bool IsTearingDown() const = 0;
  // The frame's title is brought up to date at the next idle pass.
  virtual void DelayUpdateFrameTitle() = 0;

 protected:
  ~TesselBridgeFrame() = default;
};

// The right-pane views bridges name by role; the classes live in the views and the application and
// are set there at start-up (null until then: the frame shows nothing for that role).
enum class TesselPaneView { kNone, kList, kNull, kPresetPage, kMultisetupPage };
struct TesselPaneViews {
  static void Set(TesselPaneView role, const CRuntimeClass* viewClass);
  static const CRuntimeClass* Get(TesselPaneView role);
};

// One frame's bridges by node, in node order; owned by the frame. It also names the frame and the
// document the bridges report to.
class CTesselUiBridgeMap {
 public:
  CTesselUiBridgeMap() = default;
  // Deletes every bridge still held.
  ~CTesselUiBridgeMap();
  CTesselUiBridgeMap(const CTesselUiBridgeMap&) = delete;
  CTesselUiBridgeMap& operator=(const CTesselUiBridgeMap&) = delete;

  CTesselUiBridge* Find(const TesselNode* node) const;
  void Set(const TesselNode* node, CTesselUiBridge* bridge) { bridges_[node] = bridge; }
  // Forgets the node's bridge and hands it back (the caller deletes it); null when none.
  CTesselUiBridge* Take(const TesselNode* node);
  // Deletes every bridge, children before their parents.
  void DeleteAll();
  size_t Size() const { return bridges_.size(); }
  const std::map<const TesselNode*, CTesselUiBridge*>& All() const { return bridges_; }

  TesselBridgeFrame* frame = nullptr;
  CDocument* document = nullptr;

 private:
  std::map<const TesselNode*, CTesselUiBridge*> bridges_;
};

// The commands of the bridge base and of the drop menus.
constexpr UINT ID_TESSEL_REFRESH = 32781;
constexpr UINT ID_TESSEL_NEW_FOLDER = 32802;
constexpr UINT ID_DROP_COPY = 32797;
constexpr UINT ID_DROP_CANCEL = 32799;
constexpr UINT ID_DROP_MOVE = 32800;
constexpr UINT ID_DROP_OPEN = 32805;
constexpr UINT ID_DROP_MERGE = 32806;  // also "&Select", "&New Link", "&New Voice", "&New Zones"
constexpr UINT ID_DROP_LOAD = 32870;
constexpr UINT ID_DROP_IMPORT = 32788;

// Drop menus (menu resources of the browser).
constexpr int IDR_DROP_GENERIC = 155;
constexpr int IDR_DROP_OPEN_MERGE = 167;
constexpr int IDR_DROP_MERGE = 172;
constexpr int IDR_DROP_SELECT = 196;
constexpr int IDR_DROP_LINK = 198;
constexpr int IDR_DROP_VOICE = 200;
constexpr int IDR_DROP_ZONE = 201;
constexpr int IDR_DROP_MULTISETUP = 262;
constexpr int IDR_DROP_COPY_MOVE = 267;
constexpr int IDR_DROP_IMPORT = 268;

// Files dragged in from other programs (a drop handler's format).
constexpr UINT CF_HDROP = 15;

class CTesselUiBridge : public CCmdTarget {
 public:
  // A drop handler's two members: query(data) -> the effect a drop would have (0: none);
  // drop(data, effect, command) -> non-zero when it did something.
  using QueryMember = DROPEFFECT (CTesselUiBridge::*)(HGLOBAL data);
  using DropMember = int (CTesselUiBridge::*)(HGLOBAL data, DROPEFFECT effect, int command);
  struct DropHandler {
    QueryMember query;
    DropMember drop;
  };
  static constexpr int kColumnWidths = 10;

  CTesselUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
  ~CTesselUiBridge() override;
  CTesselUiBridge(const CTesselUiBridge&) = delete;
  CTesselUiBridge& operator=(const CTesselUiBridge&) = delete;

  // ---- the bridge's operations (subclasses replace them) ----
  // Gives the node the name and tells the views (hint 4). Refused (false) when the name is empty,
  // longer than the node allows or holds one of its forbidden characters.
  virtual bool Rename(const char16_t* text);
  // The tree view calls it before it inserts or refills this bridge's items.
  virtual void PrepareTreeItems() {}
  // One row a visible child in child order, then one sort by child order; the row count.
  virtual int FillListView(CListCtrl* list);
  // The columns of the child list: the base has one, "Name", 180 wide; returns the count.
  virtual int InsertListColumns(CListCtrl* list);
  virtual PFNLVCOMPARE GetColumnCompareFunc(int column);
  // Writes the texts of columns 1 and up of a row (its item data is the child node).
  virtual void FillListRow(CListCtrl* /*list*/, int /*row*/) {}
  // In-place editing of a column of this bridge's row.
  virtual bool CanEditColumn(int /*column*/) { return false; }
  virtual void InitColumnEdit(int /*column*/, CWnd* /*edit*/) {}
  virtual bool ApplyColumnEdit(int /*column*/, const char16_t* /*text*/) { return false; }
  virtual const char16_t* GetColumnAllowedChars(int /*column*/) { return nullptr; }
  virtual int GetColumnMaxLength(int /*column*/) { return 0; }
  // The context menu (the caller destroys it), null when the bridge has none; hideNewFolder takes
  // "&New Folder" out with the separators it leaves doubled or trailing.
  virtual HMENU CreateContextMenu(bool hideNewFolder);
  virtual void GetDisplayName(std::u16string& out);
  virtual void GetStatusText(std::u16string& out);
  // Further formats a drag of this bridge offers (the first dragged bridge is asked).
  virtual void AddDragFormats(CTesselUiBridgeDataSource& /*source*/) {}
  // Renders the node's contents for a drag out (as a file); false when it cannot.
  virtual bool RenderFileContents(UINT /*format*/, HGLOBAL* /*out*/) { return false; }
  // Writes the node as a file into the folder and gives the file's path; false when it cannot
  // (a drag out to another program asks for it, the file's name is FileNameForObject's).
  virtual bool ExportToFolder(const std::u16string& /*folder*/, std::u16string* /*path*/) { return false; }
  // Called once by the factory after the bridge is in the map; subclasses add their drop handlers.
  virtual void Initialize() {}

  // Commands: the bridge's own map, then the parent bridge's routing; unhandled at the root.
  BOOL OnCmdMsg(UINT id, int code, void* extra) override;

  // ---- helpers ----
  // A hint (code, value) for the node to every view of the frame's document (nothing without one).
  void NotifyViews(int code, int32_t value = 0);
  void NotifyViews(int code, const CommandUpdateHint* update);
  // Refresh: behind a busy cursor, the node reads itself and its children again; the views hear 1.
  void RefreshSubtree();
  // Names the node with a string of the browser's resources.
  void SetNodeNameFromString(int id);
  // The icon set's icon `id` at 16 and 32 pixels (shared: not freed by the bridge).
  void SetIcons(int id);
  static void InsertColumns(const int formats[], CListCtrl* list, int count, const int stringIds[], const int widths[]);
  // A row for the child (its node as item data, its name as text) unless it has no bridge or its
  // bridge is hidden; sortNow sorts the whole list by child order after it.
  bool AddListRow(TesselNode* child, CListCtrl* list, int index, bool sortNow);
  // An item for the node under parentItem; announces children when the node has kHasChildren.
  HTREEITEM InsertTreeItem(CTreeCtrl* tree, HTREEITEM parentItem, HTREEITEM insertAfter);
  void UpdateTreeItemChildren(HTREEITEM item, CTreeCtrl* tree);
  bool HasVisibleChildren() const;
  // Opens the in-place editor over a cell of the list (null when the column is not editable); the
  // editor reports its end to the list as an end-of-label-edit notification.
  CWnd* BeginColumnEdit(CListCtrl* list, int row, int column);
  // The bridges of the active view's selection (RWM_GET_SELECTED_BRIDGES to the main window).
  static void CollectSelectedBridges(std::vector<CTesselUiBridge*>& out);
  static TesselInstrumentNode* FindInstrumentNode(TesselNode* node);

  // ---- drops ----
  // The drop query and the drop on this bridge (TesselDragDrop.h: QueryDrop and Drop).
  DROPEFFECT QueryDrop(DWORD keyState, COleDataObject* data);
  int Drop(COleDataObject* data, DROPEFFECT effect, DROPEFFECT allowed);
  // Drop handlers by format (the node-class format of what is accepted, or CF_HDROP).
  void AddDropHandler(UINT format, QueryMember query, DropMember drop);
  template <class B>
  void AddDropHandler(UINT format, DROPEFFECT (B::*query)(HGLOBAL), int (B::*drop)(HGLOBAL, DROPEFFECT, int)) {
    AddDropHandler(format, static_cast<QueryMember>(query), static_cast<DropMember>(drop));
  }
  const DropHandler* FindDropHandler(UINT format) const;
  // The clipboard format of a node class (one a class, the same for every node of it).
  static UINT FormatOfNode(const TesselNode* node);
  template <class NodeClass>
  static UINT FormatOfClass() {
    return FormatOfTypeName(typeid(NodeClass).name());
  }
  static UINT FormatOfTypeName(const char* mangled);

  // ---- fields ----
  TesselNode* GetNode() const { return node_; }
  CTesselUiBridge* GetParentBridge() const { return parent_; }
  CTesselUiBridgeMap* GetBridgeMap() const { return map_; }
  CTesselUiBridge* BridgeOf(const TesselNode* node) const { return map_ ? map_->Find(node) : nullptr; }
  // The frame that owns the bridge: the map's, else the application's main window when it is one.
  TesselBridgeFrame* GetFrame() const;
  CDocument* GetDocument() const;

  HICON GetSmallIcon() const { return smallIcon_; }
  HICON GetLargeIcon() const { return largeIcon_; }
  int GetContextMenuId() const { return contextMenuId_; }
  int GetFrameMenuId() const { return frameMenuId_; }
  int GetDropMenuId() const { return dropMenuId_; }
  const CRuntimeClass* GetListViewClass() const;
  UINT GetDragFormat() const { return dragFormat_; }
  bool IsShownInTree() const { return shownInTree_; }
  bool IsHidden() const { return hidden_; }
  void SetHidden(bool hidden) { hidden_ = hidden; }

  // The list state the list control keeps per bridge.
  bool rightButtonDrag = false;
  int listStyle = 1;
  int sortColumn = 0;
  bool sortAscending = true;
  int columnWidths[kColumnWidths] = {};

 protected:
  TesselNode* node_;
  CTesselUiBridge* parent_;
  CTesselUiBridgeMap* map_;
  HICON smallIcon_ = nullptr;
  HICON largeIcon_ = nullptr;
  int contextMenuId_ = -1;
  int frameMenuId_ = -1;
  int dropMenuId_ = -1;
  TesselPaneView listView_ = TesselPaneView::kNone;
  UINT dragFormat_ = 0;
  bool shownInTree_ = true;
  bool hidden_ = false;

  // Sorts the list's rows in the order of the node's children.
  void SortByChildOrder(CListCtrl* list) const;

 private:
  std::map<UINT, DropHandler> dropHandlers_;
};

// The root node's bridge: the base bridge, not shown in the tree.
class CRootUiBridge : public CTesselUiBridge {
 public:
  CRootUiBridge(TesselNode* node, CTesselUiBridge* parent, CTesselUiBridgeMap* map);
};

// List-view compare callbacks: the item data of every row is its node; sortData non-zero sorts
// ascending.
int CompareByName(LPARAM first, LPARAM second, LPARAM ascending);
int CompareByPath(LPARAM first, LPARAM second, LPARAM ascending);
int CompareByChildOrder(LPARAM first, LPARAM second, LPARAM ascending);
int CompareNone(LPARAM first, LPARAM second, LPARAM ascending);


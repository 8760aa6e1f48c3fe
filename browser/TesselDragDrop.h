#pragma once
// Dragging nodes: between the views of this program, in from other programs (files), and out to
// other programs (as files).
//
// Inside the program a drag carries no object: its node-class format (one format per node class,
// so a target decides by format what it accepts) renders a small record naming this process and
// the drag's session. A drop handler gets the dragged bridges from that record only while the
// drag is live in this process (a record from another process, or from a drag that has ended,
// gives none), and the bridges it gets are alive: a bridge deleted during the drag leaves the
// drag's list at once.
//
// Files from other programs arrive as a CF_HDROP block (DropFiles); a drag out offers
// "text/uri-list", rendered when the other program asks by exporting each dragged node into a
// fresh temporary folder (the bridge's ExportToFolder). The byte-exact file-group descriptor
// ("FileGroupDescriptorW") and "FileContents" formats stay for the bridges that add them.
//
// User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "browser/TesselUiBridge.h"

// The formats the drag source renders beside the node-class format.
UINT FileGroupDescriptorFormat();  // "FileGroupDescriptorW"
UINT FileContentsFormat();         // "FileContents"
UINT UriListFormat();              // "text/uri-list" (UTF-8 bytes)

// The layout of the descriptor block (little-endian): a 4-byte count, then one 592-byte record a
// dragged item; the block has room for one record more than the count.
constexpr size_t kFileDescriptorSize = 592;
constexpr size_t kFileDescriptorNameChars = 260;  // with the terminating zero
constexpr uint32_t kFdFlagsTimes = 0x3C;          // attributes, creation, access and write times
constexpr uint32_t kFdFlagsSize = 0x4040;         // size valid, show progress

class CTesselUiBridgeDataSource : public COleDataSource {
 public:
  CTesselUiBridgeDataSource();
  ~CTesselUiBridgeDataSource() override;

  // The dragged bridges in the order the view collected them (not owned).
  std::vector<CTesselUiBridge*> bridges;
  void AddBridge(CTesselUiBridge* bridge) { bridges.push_back(bridge); }
  // Runs the drag of the bridges added (StartDrag below).
  DROPEFFECT StartDrag();

  bool OnRenderGlobalData(UINT format, HANDLE* data) override;
  // The node-class format's record (this process, this drag's session).
  bool RenderBridgePointer(HANDLE* data);
  // The descriptor block; false when a name does not fit its record (names are never cut).
  bool RenderFileGroupDescriptor(HANDLE* data);
  // Item `index`'s contents through its bridge; false for an index outside the drag.
  bool RenderFileContents(int index, HANDLE* data);
  // Exports the dragged nodes into a new temporary folder and lists the files, then whatever else
  // the exports wrote there (a native bank's sample pool folder), as file:// URIs; false when none
  // could be exported.
  bool RenderUriList(HANDLE* data);
  // Offers "text/uri-list" (a bridge that can export itself calls it from AddDragFormats).
  void OfferFiles();
  // The folder the last RenderUriList exported into (empty before).
  const std::u16string& ExportFolder() const { return exportFolder_; }

  // A drag's session: records rendered while it is open name it; closing it makes them void.
  uint64_t OpenSession();
  void CloseSession();
  uint64_t Session() const { return session_; }
  // What the running drag allows (set by StartDrag).
  DROPEFFECT AllowedEffects() const { return allowed_; }
  void SetAllowedEffects(DROPEFFECT allowed) { allowed_ = allowed; }

  // The live source a node-class record names, or null (another process, an ended drag, a block
  // that is no such record).
  static CTesselUiBridgeDataSource* FromRecord(HGLOBAL data);
  // The dragged bridges a record names (empty when FromRecord gives null).
  static std::vector<CTesselUiBridge*> DraggedBridges(HGLOBAL data);
  // A bridge is being deleted: every drag forgets it.
  static void ForgetBridge(const CTesselUiBridge* bridge);

 private:
  uint64_t session_ = 0;
  DROPEFFECT allowed_ = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  std::u16string exportFolder_;
};

// The drag sources of the three view families that start drags: the tree views, the list views and
// the instrument strip's list (made on first use, kept for the life of the process).
CTesselUiBridgeDataSource& TreeViewsDataSource();
CTesselUiBridgeDataSource& ListViewsDataSource();
CTesselUiBridgeDataSource& InstrumentListDataSource();

// Runs a drag of the source's bridges (the view filled them): offers the first bridge's
// node-class format and what that bridge adds, allows copy and scroll, and move only when every
// dragged node may be moved (kDeletable); empties the list when the drag ends. The effect the
// drop had (DROPEFFECT_NONE when nothing was dropped or the drop did nothing).
DROPEFFECT StartDrag(CTesselUiBridgeDataSource& source);
// The allowed effects of a drag of these bridges.
DROPEFFECT AllowedDragEffects(const std::vector<CTesselUiBridge*>& bridges);

// A view asks while a drag moves over the target's item: the first non-zero effect of the target's
// handlers for the data's formats, in the data's order; 0 when the node refuses drops (kReadOnly).
// Remembers in the target whether the right button drags.
DROPEFFECT QueryDrop(DWORD keyState, CTesselUiBridge* target, COleDataObject* data);
// The drop: the target's drop menu decides the command (its checked item; with a right-button
// drag the user chooses; "Cancel" or no choice drops nothing; "&Move" is greyed when moving is not
// allowed); without a menu the command is -1. The first non-zero handler result, or 0 when
// nothing was dropped (a view's OnDrop then reports no effect).
int Drop(CTesselUiBridge* target, COleDataObject* data, DROPEFFECT effect, DROPEFFECT allowed);
// The drop menu made ready: its checked item becomes the default, "&Move" is greyed when moving is
// not allowed. The default command (-1 when no item is checked).
int PrepareDropMenu(HMENU popup, DROPEFFECT allowed);

// Files dropped from another program onto a target: a CF_HDROP block through QueryDrop and Drop
// (copy only). 0 when the target took none of them.
int DropFiles(CTesselUiBridge* target, const std::vector<std::u16string>& files, DWORD keyState = 0);
// A view's WM_DROPFILES (files another program dropped, XDND on X11): the files of the drop to the
// bridge under its point (DropFiles); the drop is finished (DragFinish) either way.
int DropFilesFromMessage(CTesselUiBridge* target, HDROP drop);
std::vector<std::u16string> DroppedFilePaths(HDROP drop);
// The CF_HDROP block of a list of paths (wide, any length) and the paths of such a block.
HGLOBAL MakeDropFilesBlock(const std::vector<std::u16string>& files);
std::vector<std::u16string> ReadDropFilesBlock(HGLOBAL data);

// A view's drop target over its items: the view says which bridge is under a point; the target
// answers the drag through QueryDrop and drops through Drop.
class CTesselBridgeDropTarget : public COleDropTarget {
 public:
  // The bridge under the point (client coordinates of the window), null for none.
  virtual CTesselUiBridge* BridgeAt(CWnd* wnd, POINT client) = 0;
  DROPEFFECT OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keyState, POINT client) override;
  DROPEFFECT OnDragOver(CWnd* wnd, COleDataObject* data, DWORD keyState, POINT client) override;
  BOOL OnDrop(CWnd* wnd, COleDataObject* data, DROPEFFECT effect, POINT client) override;
};

// A view's registered drop target that hands every step of a drag to the view itself (its
// OnDragEnter, OnDragOver, OnDragLeave and OnDrop); a drop may copy or move.
template <class View>
class CViewDropTarget : public COleDropTarget {
 public:
  explicit CViewDropTarget(View* view) : view_(view) {}
  DROPEFFECT OnDragEnter(CWnd*, COleDataObject* data, DWORD keyState, POINT client) override {
    view_->OnDragEnter(data, keyState, client);
    return view_->OnDragOver(data, keyState, client);
  }
  DROPEFFECT OnDragOver(CWnd*, COleDataObject* data, DWORD keyState, POINT client) override {
    return view_->OnDragOver(data, keyState, client);
  }
  void OnDragLeave(CWnd*) override { view_->OnDragLeave(); }
  BOOL OnDrop(CWnd*, COleDataObject* data, DROPEFFECT effect, POINT client) override {
    return view_->OnDrop(data, effect, effect | DROPEFFECT_COPY | DROPEFFECT_MOVE, client) != DROPEFFECT_NONE;
  }

 private:
  View* view_;
};

// Class wrappers of the list view and the tree view in the manner of the rest of the class
// framework: a CWnd attached to the control, with its messages as member functions; and views of
// a document that are such a control. User-interface thread only.
#pragma once

#include <cstring>
#include <string>

#include "platform/window/Afx.h"
#include "platform/window/AfxDoc.h"
#include "platform/window/ListView.h"
#include "platform/window/TreeView.h"

// Turns typed calls on list, tree and check-list controls into messages to the wrapped window,
// packing arguments into WPARAM, LPARAM or a stack structure and casting the reply back. The
// wrappers keep no copy of items, text or selection, so calls are meaningful once the window
// exists. Where a structure has a mask, it names the fields that count, which lets short overloads
// leave an image or width out. A CCtrlView is itself the control's window: it is created with the
// control's class and leaves painting to it. CListView and CTreeView lend their handle to an inner
// wrapper, so both member sets address one window.
class CListCtrl : public CWnd {
 public:
  using CWnd::Create;
  // Declaring this overload would hide the base class's Create functions, hence the
  // using-declaration above it. WS_CHILD is added here, so callers pass just the list-view and
  // window styles they want.
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateEx(0, WC_LISTVIEWW, u"", style | WS_CHILD, rect, parent, id);
  }

  // Columns.
  int InsertColumn(int column, LPCWSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1) const {
    LVCOLUMNW c;
    // A negative width or subItem means "not given": its mask bit stays clear and the control
    // ignores the field, although -1 is still stored there. A width of 0 does count as given.
    // InsertColumn(0, text, LVCFMT_LEFT, 80) sets the text, format and width bits but not the
    // sub-item bit.
    c.mask = LVCF_TEXT | LVCF_FMT | (width >= 0 ? LVCF_WIDTH : 0u) | (subItem >= 0 ? LVCF_SUBITEM : 0u);
    c.pszText = const_cast<LPWSTR>(heading);
    c.fmt = format;
    c.cx = width;
    c.iSubItem = subItem;
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c)));
  }
  BOOL DeleteColumn(int column) const { return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(column))); }
  BOOL GetColumn(int column, LVCOLUMNW* c) const {
    return static_cast<BOOL>(SendMessage(LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(c)));
  }
  BOOL SetColumn(int column, const LVCOLUMNW* c) const {
    return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(c)));
  }
  int GetColumnWidth(int column) const { return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column))); }
  BOOL SetColumnWidth(int column, int width) const {
    // The width travels in the low 16 bits of LPARAM, so 120 arrives as 0x00000078.
    return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0)));
  }
  HWND GetHeaderCtrl() const { return reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER)); }

  // Items.
  int InsertItem(const LVITEMW* item) const { return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(item))); }
  // Returns the index the item really got, which can differ from the one asked for when the
  // control sorts its items. Use the result, not the argument, for later SetItemText or
  // SetItemData calls.
  int InsertItem(int index, LPCWSTR text, int image = -1) const {
    LVITEMW it;
    // With the default image of -1 the image bit stays clear, so the item is inserted without
    // naming an image; image 0 is a real index and sets the bit.
    it.mask = LVIF_TEXT | (image >= 0 ? LVIF_IMAGE : 0u);
    it.iItem = index;
    it.pszText = const_cast<LPWSTR>(text);
    it.iImage = image;
    return InsertItem(&it);
  }
  // Fills every field it has a parameter for and leaves the choice to mask: a value whose LVIF_
  // bit is missing is ignored. To store data, for instance, mask must include LVIF_PARAM.
  int InsertItem(UINT mask, int index, LPCWSTR text, UINT state, UINT stateMask, int image, LPARAM data) const {
    LVITEMW it;
    it.mask = mask;
    it.iItem = index;
    it.pszText = const_cast<LPWSTR>(text);
    it.state = state;
    it.stateMask = stateMask;
    it.iImage = image;
    it.lParam = data;
    return InsertItem(&it);
  }
  // Items after the deleted one move up by one, so a loop that deletes several should run from the
  // highest index down; going upward would skip the item following each deletion.
  BOOL DeleteItem(int index) const { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(index))); }
  BOOL DeleteAllItems() const { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
  int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
  BOOL GetItem(LVITEMW* item) const { return static_cast<BOOL>(SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL SetItem(const LVITEMW* item) const { return static_cast<BOOL>(SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item))); }
  std::u16string GetItemText(int index, int subItem) const {
    // Room for 1023 characters and the terminator; longer text comes back cut. The zero fill makes
    // the result an empty string when the control writes nothing, as for an index that does not
    // exist.
    WCHAR buffer[1024] = {};
    LVITEMW it;
    // No mask is set because this message always means text; the item index goes in WPARAM and the
    // structure supplies just the column and the buffer.
    it.iSubItem = subItem;
    it.pszText = buffer;
    it.cchTextMax = 1024;
    SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&it));
    return buffer;
  }
  BOOL SetItemText(int index, int subItem, LPCWSTR text) const {
    LVITEMW it;
    it.iSubItem = subItem;
    // The structure's text pointer is non-const because the same field serves as an output buffer
    // when reading. Setting text does not write through it, so casting away const here is sound.
    it.pszText = const_cast<LPWSTR>(text);
    return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&it)));
  }
  DWORD_PTR GetItemData(int index) const {
    LVITEMW it;
    it.mask = LVIF_PARAM;
    it.iItem = index;
    // A failed lookup and a stored value of 0 look the same to the caller. Code that stores 0 as
    // real data has to check the index against GetItemCount first.
    return GetItem(&it) ? static_cast<DWORD_PTR>(it.lParam) : 0;
  }
  BOOL SetItemData(int index, DWORD_PTR data) const {
    LVITEMW it;
    it.mask = LVIF_PARAM;
    it.iItem = index;
    it.lParam = static_cast<LPARAM>(data);
    return SetItem(&it);
  }
  UINT GetItemState(int index, UINT mask) const {
    return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(index), static_cast<LPARAM>(mask)));
  }
  // Bits outside mask keep their value. Passing state 0 with mask LVIS_SELECTED deselects the item
  // and leaves its focus and check mark alone.
  BOOL SetItemState(int index, UINT state, UINT mask) const {
    LVITEMW it;
    it.state = state;
    it.stateMask = mask;
    return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&it)));
  }
  // The check mark is a state-image index held in bits 12 to 15: 1 is unchecked, 2 is checked. A
  // state of 0x2000 shifts down to 2 and gives TRUE; 0x1000 gives 1 and FALSE, and an item without
  // a state image gives 0, also FALSE.
  BOOL GetCheck(int index) const { return (GetItemState(index, LVIS_STATEIMAGEMASK) >> 12) == 2; }
  BOOL SetCheck(int index, BOOL check = TRUE) const {
    // Writes the index that GetCheck reads back: 2 becomes 0x2000 and 1 becomes 0x1000. The mask
    // confines the change to the state-image bits, so selection and focus survive.
    return SetItemState(index, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
  }
  // The search begins after start, so -1 includes the first item. To walk the selection, call it
  // with -1 and LVNI_SELECTED, then feed each result back in until it returns -1.
  int GetNextItem(int start, UINT flags) const {
    return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(start), MAKELPARAM(flags, 0)));
  }
  UINT GetSelectedCount() const { return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT)); }
  int GetSelectionMark() const { return static_cast<int>(SendMessage(LVM_GETSELECTIONMARK)); }
  int SetSelectionMark(int index) const { return static_cast<int>(SendMessage(LVM_SETSELECTIONMARK, 0, index)); }
  int FindItem(const LVFINDINFOW* find, int start = -1) const {
    return static_cast<int>(SendMessage(LVM_FINDITEMW, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(find)));
  }
  // The comparison function receives the two items' data values (their lParam), not their indices,
  // so items need useful data set before sorting. Indices obtained earlier may name other items
  // afterwards.
  BOOL SortItems(PFNLVCOMPARE compare, DWORD_PTR data) const {
    return static_cast<BOOL>(SendMessage(LVM_SORTITEMS, data, reinterpret_cast<LPARAM>(compare)));
  }
  // Differs from SortItems in what the comparison function receives: the current indices of the
  // two items, which lets it compare by column text when the items carry no data.
  BOOL SortItemsEx(PFNLVCOMPARE compare, DWORD_PTR data) const {
    return static_cast<BOOL>(SendMessage(LVM_SORTITEMSEX, data, reinterpret_cast<LPARAM>(compare)));
  }

  // Views, images, colours.
  DWORD GetExtendedStyle() const { return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE)); }
  // A WPARAM of 0 makes the new value replace the whole extended style, so bits left out are
  // cleared. To add one style, combine it with GetExtendedStyle() first.
  DWORD SetExtendedStyle(DWORD style) const { return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, style)); }
  DWORD GetView() const { return static_cast<DWORD>(SendMessage(LVM_GETVIEW)); }
  // The reply is 1 for success and -1 for failure, so compare it with 1; a plain truth test would
  // accept both.
  int SetView(DWORD view) const { return static_cast<int>(SendMessage(LVM_SETVIEW, view)); }
  HIMAGELIST SetImageList(HIMAGELIST list, int which) const {
    return reinterpret_cast<HIMAGELIST>(SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(list)));
  }
  HIMAGELIST GetImageList(int which) const { return reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, static_cast<WPARAM>(which))); }
  BOOL SetBkColor(COLORREF c) const { return static_cast<BOOL>(SendMessage(LVM_SETBKCOLOR, 0, static_cast<LPARAM>(c))); }
  BOOL SetTextColor(COLORREF c) const { return static_cast<BOOL>(SendMessage(LVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(c))); }
  BOOL SetTextBkColor(COLORREF c) const { return static_cast<BOOL>(SendMessage(LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(c))); }

  // Geometry and scrolling.
  BOOL GetItemRect(int index, RECT* r, UINT code) const {
    if (!r) return FALSE;
    // The rectangle is input as well as output: the control reads from left which part is wanted,
    // such as LVIR_BOUNDS or LVIR_LABEL, then overwrites all four sides. This is why a null
    // pointer has to be turned away before the message is sent.
    r->left = static_cast<LONG>(code);
    return static_cast<BOOL>(SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(r)));
  }
  BOOL GetSubItemRect(int index, int subItem, int code, RECT& r) const {
    // Two inputs share the output rectangle: top carries the column and left the part wanted. Both
    // must be set before sending, and both are overwritten by the answer.
    r.top = subItem;
    r.left = code;
    return static_cast<BOOL>(SendMessage(LVM_GETSUBITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)));
  }
  int HitTest(LVHITTESTINFO* info) const { return static_cast<int>(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(info))); }
  int HitTest(POINT p, UINT* flags = nullptr) const {
    LVHITTESTINFO info;
    info.pt = p;
    const int i = HitTest(&info);
    // The flags are copied out on a miss too, since they then say where the point lies relative to
    // the items, while the returned index is -1.
    if (flags) *flags = info.flags;
    return i;
  }
  int SubItemHitTest(LVHITTESTINFO* info) const {
    return static_cast<int>(SendMessage(LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(info)));
  }
  BOOL EnsureVisible(int index, BOOL partialOk) const {
    return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), partialOk));
  }
  BOOL Scroll(SIZE by) const { return static_cast<BOOL>(SendMessage(LVM_SCROLL, static_cast<WPARAM>(by.cx), by.cy)); }
  int GetTopIndex() const { return static_cast<int>(SendMessage(LVM_GETTOPINDEX)); }
  int GetCountPerPage() const { return static_cast<int>(SendMessage(LVM_GETCOUNTPERPAGE)); }
  BOOL RedrawItems(int first, int last) const { return static_cast<BOOL>(SendMessage(LVM_REDRAWITEMS, static_cast<WPARAM>(first), last)); }
  BOOL Update(int index) const { return static_cast<BOOL>(SendMessage(LVM_UPDATE, static_cast<WPARAM>(index))); }
  int GetStringWidth(LPCWSTR text) const { return static_cast<int>(SendMessage(LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text))); }

  // Label editing.
  CWnd* EditLabel(int index) const { return FromHandle(reinterpret_cast<HWND>(SendMessage(LVM_EDITLABELW, static_cast<WPARAM>(index)))); }
  CWnd* GetEditControl() const { return FromHandle(reinterpret_cast<HWND>(SendMessage(LVM_GETEDITCONTROL))); }
};

class CTreeCtrl : public CWnd {
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CreateEx(0, WC_TREEVIEWW, u"", style | WS_CHILD, rect, parent, id);
  }

  // Items.
  HTREEITEM InsertItem(const TVINSERTSTRUCTW* insert) const {
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(insert)));
  }
  // The other field-by-field overloads end here, and this one ends in the structure overload. As
  // with the list, mask decides which values count; parent and after lie outside the item part and
  // always apply.
  HTREEITEM InsertItem(UINT mask, LPCWSTR text, int image, int selectedImage, UINT state, UINT stateMask, LPARAM data,
                       HTREEITEM parent, HTREEITEM after) const {
    TVINSERTSTRUCTW ins;
    ins.hParent = parent;
    ins.hInsertAfter = after;
    ins.item.mask = mask;
    ins.item.pszText = const_cast<LPWSTR>(text);
    ins.item.iImage = image;
    ins.item.iSelectedImage = selectedImage;
    ins.item.state = state;
    ins.item.stateMask = stateMask;
    ins.item.lParam = data;
    return InsertItem(&ins);
  }
  HTREEITEM InsertItem(LPCWSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST) const {
    // The zeros for images, state and data are fillers: with TVIF_TEXT alone in the mask the
    // control does not read them.
    return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
  }
  HTREEITEM InsertItem(LPCWSTR text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST) const {
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0, 0, parent, after);
  }
  BOOL DeleteItem(HTREEITEM item) const { return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item))); }
  // TVI_ROOT stands for the invisible parent of all top-level items, so deleting it empties the
  // tree. Item handles kept by the caller are invalid from then on.
  BOOL DeleteAllItems() const { return DeleteItem(TVI_ROOT); }
  UINT GetCount() const { return static_cast<UINT>(SendMessage(TVM_GETCOUNT)); }
  BOOL GetItem(TVITEMW* item) const { return static_cast<BOOL>(SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL SetItem(const TVITEMW* item) const { return static_cast<BOOL>(SendMessage(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(item))); }
  std::u16string GetItemText(HTREEITEM item) const {
    WCHAR buffer[1024] = {};
    TVITEMW it;
    // The tree identifies the item by the handle inside the structure and needs the text bit to
    // fill the buffer, unlike the list's text message. Up to 1023 characters fit, and a failed
    // call leaves the zeroed buffer, hence an empty string.
    it.mask = TVIF_TEXT;
    it.hItem = item;
    it.pszText = buffer;
    it.cchTextMax = 1024;
    GetItem(&it);
    return buffer;
  }
  BOOL SetItemText(HTREEITEM item, LPCWSTR text) const {
    TVITEMW it;
    it.mask = TVIF_TEXT;
    it.hItem = item;
    it.pszText = const_cast<LPWSTR>(text);
    return SetItem(&it);
  }
  DWORD_PTR GetItemData(HTREEITEM item) const {
    TVITEMW it;
    it.mask = TVIF_PARAM;
    it.hItem = item;
    // Gives 0 both for stored data of 0 and for a failed lookup, as the list wrapper does.
    return GetItem(&it) ? static_cast<DWORD_PTR>(it.lParam) : 0;
  }
  BOOL SetItemData(HTREEITEM item, DWORD_PTR data) const {
    TVITEMW it;
    it.mask = TVIF_PARAM;
    it.hItem = item;
    it.lParam = static_cast<LPARAM>(data);
    return SetItem(&it);
  }
  UINT GetItemState(HTREEITEM item, UINT mask) const {
    return static_cast<UINT>(SendMessage(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), static_cast<LPARAM>(mask)));
  }
  BOOL SetItemState(HTREEITEM item, UINT state, UINT mask) const {
    TVITEMW it;
    it.mask = TVIF_STATE;
    it.hItem = item;
    it.state = state;
    // Just the bits named here change; setting TVIS_BOLD with mask TVIS_BOLD leaves selection and
    // expansion as they were.
    it.stateMask = mask;
    return SetItem(&it);
  }
  BOOL SetItemImage(HTREEITEM item, int image, int selectedImage) const {
    TVITEMW it;
    // Both images are replaced together, so a caller changing one must pass the present value of
    // the other.
    it.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    it.hItem = item;
    it.iImage = image;
    it.iSelectedImage = selectedImage;
    return SetItem(&it);
  }
  // Non-zero when the item has (or says it has) children; I_CHILDRENCALLBACK when it asks.
  int ItemHasChildren(HTREEITEM item) const {
    TVITEMW it;
    it.mask = TVIF_CHILDREN;
    it.hItem = item;
    // A failed lookup counts as having no children. I_CHILDRENCALLBACK is negative, so a plain
    // non-zero test treats an item that asks its parent window as one that has children.
    return GetItem(&it) ? it.cChildren : 0;
  }

  // Navigation and selection.
  HTREEITEM GetNextItem(HTREEITEM item, UINT code) const {
    // The relation wanted goes in WPARAM and the starting item in LPARAM; the result is null when
    // there is no such item. The root, selection, drop-target and first-visible queries below pass
    // a null item because they concern the whole tree.
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
  }
  HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
  HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
  HTREEITEM GetPrevSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUS); }
  HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
  HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
  HTREEITEM GetDropHilightItem() const { return GetNextItem(nullptr, TVGN_DROPHILITE); }
  HTREEITEM GetFirstVisibleItem() const { return GetNextItem(nullptr, TVGN_FIRSTVISIBLE); }
  HTREEITEM GetNextVisibleItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXTVISIBLE); }
  HTREEITEM GetPrevVisibleItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUSVISIBLE); }
  // The code decides what "select" means: TVGN_CARET moves the selection, TVGN_DROPHILITE marks a
  // drop target without moving it, and TVGN_FIRSTVISIBLE scrolls. A null item with one of the
  // first two removes that mark.
  BOOL Select(HTREEITEM item, UINT code) const { return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, code, reinterpret_cast<LPARAM>(item))); }
  BOOL SelectItem(HTREEITEM item) const { return Select(item, TVGN_CARET); }
  BOOL SelectDropTarget(HTREEITEM item) const { return Select(item, TVGN_DROPHILITE); }
  BOOL SelectSetFirstVisible(HTREEITEM item) const { return Select(item, TVGN_FIRSTVISIBLE); }
  BOOL Expand(HTREEITEM item, UINT code) const { return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item))); }
  BOOL EnsureVisible(HTREEITEM item) const { return static_cast<BOOL>(SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL SortChildren(HTREEITEM item) const { return static_cast<BOOL>(SendMessage(TVM_SORTCHILDREN, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL SortChildrenCB(const TVSORTCB* sort) const {
    return static_cast<BOOL>(SendMessage(TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(sort)));
  }

  // Geometry.
  BOOL GetItemRect(HTREEITEM item, RECT* r, BOOL textOnly) const {
    if (!r) return FALSE;
    *r = RECT{};
    // The next step stores a handle in the rectangle's memory; this stops the build on a platform
    // where it would not fit.
    static_assert(sizeof(HTREEITEM) <= sizeof(RECT));
    // The message expects the item's handle in the first bytes of the rectangle it will fill.
    // Copying bytes avoids writing through a cast pointer, which would break aliasing rules and
    // could be misaligned. With 8-byte handles the copy covers left and top, with 4-byte ones just
    // left.
    std::memcpy(static_cast<void*>(r), &item, sizeof(item));
    // With textOnly TRUE the answer covers the label alone, otherwise the item's whole line. FALSE
    // comes back for an item that is not shown, such as one under a collapsed parent, so r is
    // meaningful after success alone.
    return static_cast<BOOL>(SendMessage(TVM_GETITEMRECT, textOnly, reinterpret_cast<LPARAM>(r)));
  }
  HTREEITEM HitTest(TVHITTESTINFO* info) const {
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
  }
  HTREEITEM HitTest(POINT p, UINT* flags = nullptr) const {
    TVHITTESTINFO info;
    info.pt = p;
    HTREEITEM item = HitTest(&info);
    if (flags) *flags = info.flags;
    return item;
  }
  UINT GetIndent() const { return static_cast<UINT>(SendMessage(TVM_GETINDENT)); }
  void SetIndent(UINT indent) const { SendMessage(TVM_SETINDENT, indent); }
  UINT GetVisibleCount() const { return static_cast<UINT>(SendMessage(TVM_GETVISIBLECOUNT)); }
  HIMAGELIST SetImageList(HIMAGELIST list, int which) const {
    return reinterpret_cast<HIMAGELIST>(SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(list)));
  }
  HIMAGELIST GetImageList(int which) const { return reinterpret_cast<HIMAGELIST>(SendMessage(TVM_GETIMAGELIST, static_cast<WPARAM>(which))); }
  COLORREF SetBkColor(COLORREF c) const { return static_cast<COLORREF>(SendMessage(TVM_SETBKCOLOR, 0, static_cast<LPARAM>(c))); }
  COLORREF SetTextColor(COLORREF c) const { return static_cast<COLORREF>(SendMessage(TVM_SETTEXTCOLOR, 0, static_cast<LPARAM>(c))); }

  // Label editing.
  CWnd* EditLabel(HTREEITEM item) const { return FromHandle(reinterpret_cast<HWND>(SendMessage(TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item)))); }
  CWnd* GetEditControl() const { return FromHandle(reinterpret_cast<HWND>(SendMessage(TVM_GETEDITCONTROL))); }
  // Ends a label edit in progress: TRUE drops what was typed, FALSE offers it as the new label.
  BOOL EndEditLabelNow(BOOL cancel) const { return static_cast<BOOL>(SendMessage(TVM_ENDEDITLABELNOW, cancel)); }
};

// A view that is a control: its window is of the control's class and the control paints it.
class CCtrlView : public CView {
 public:
  // Keeps the pointer, not a copy of the name, so the string must live until the window has been
  // created. A string constant meets this.
  CCtrlView(LPCWSTR className, DWORD style) : class_(className), style_(style) {}
  // Runs before the window exists, the one time its class can be chosen. Class and style are set
  // ahead of the base call so that CView sees the final values; the style is merged in, leaving
  // bits set by the creator in place.
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override {
    cs.lpszClass = class_;
    cs.style |= style_;
    return CView::PreCreateWindow(cs);
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    // These two messages skip CView's handling and go straight to CWnd, so the control draws its
    // own contents and background. Everything else still takes the view's path.
    if (message == WM_PAINT || message == WM_ERASEBKGND) return CWnd::WindowProc(message, wParam, lParam);
    return CView::WindowProc(message, wParam, lParam);
  }

 private:
  LPCWSTR class_;
  // Extra style bits for PreCreateWindow. Both views below pass 0, so a style such as LVS_REPORT
  // has to come from the creation parameters or be set later.
  DWORD style_;
};

// A view that is a list view; GetListCtrl gives the control's members.
class CListView : public CCtrlView {
 public:
  CListView() : CCtrlView(WC_LISTVIEWW, 0) {}
  // The inner wrapper borrows the view's handle. This body runs before the member is destroyed, so
  // clearing the handle here means the member's destructor finds no window to act on.
  ~CListView() override { control_.m_hWnd = nullptr; }
  CListCtrl& GetListCtrl() const {
    // The handle is copied again at each call, so the wrapper follows the view's window: null
    // before creation, current afterwards. Call GetListCtrl afresh rather than keeping the
    // reference across creation or destruction.
    control_.m_hWnd = m_hWnd;
    return control_;
  }

 private:
  mutable CListCtrl control_;  // the members over this view's own window, never attached to it
};

// A view that is a tree view; GetTreeCtrl gives the control's members.
class CTreeView : public CCtrlView {
 public:
  CTreeView() : CCtrlView(WC_TREEVIEWW, 0) {}
  // Gives up the borrowed handle before the member is destroyed, for the same reason as in
  // CListView.
  ~CTreeView() override { control_.m_hWnd = nullptr; }
  CTreeCtrl& GetTreeCtrl() const {
    control_.m_hWnd = m_hWnd;
    return control_;
  }

 private:
  // Mutable because the const accessor refreshes its handle. It shares the view's window and must
  // not be used to create or attach another.
  mutable CTreeCtrl control_;
};

// A check-list box ("CheckListBox"): a list box with a check box before every line. A click on a
// line's box, or Space on the focused line, toggles it and the parent gets CLBN_CHKCHANGE (with
// LBS_NOTIFY also the list box's selection notifications). Attach it to a dialog's control with
// SubclassDlgItem, or create it.
class CCheckListBox : public CWnd {
 public:
  using CWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    // The explicit CWnd:: selects the base overload that takes a class name, here the check-list
    // class, and keeps the call clear of the shorter Create being defined.
    return CWnd::Create(WC_CHECKLISTBOXW, u"", style | WS_CHILD, rect, parent, id);
  }
  int AddString(const std::u16string& text) const {
    return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
  }
  // An index of -1 appends. Unlike AddString, this message puts the line where asked even in a
  // list box with LBS_SORT, so mixing the two can leave the lines out of order.
  int InsertString(int index, const std::u16string& text) const {
    return static_cast<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.c_str())));
  }
  int DeleteString(int index) const { return static_cast<int>(SendMessage(LB_DELETESTRING, static_cast<WPARAM>(index))); }
  void ResetContent() const { SendMessage(LB_RESETCONTENT); }
  int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
  std::u16string GetText(int index) const {
    const auto length = SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index));
    // A line that does not exist answers LB_ERR, which is negative. Testing before the cast to
    // size_t keeps it from turning into an enormous length.
    if (length < 0) return {};
    // The list box writes a terminator after the text, which the reported length leaves out. For
    // "abc" the length is 3, the buffer holds 4, and the resize below cuts it back to 3 so that
    // the terminator is not part of the result.
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    SendMessage(LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
  }
  // BST_CHECKED or BST_UNCHECKED; LB_ERR for a line that does not exist.
  int SetCheck(int index, int check) const {
    return static_cast<int>(SendMessage(LB_SETCHECK, static_cast<WPARAM>(index), check));
  }
  // LB_ERR is -1 and therefore non-zero, so compare the result with BST_CHECKED; a plain truth
  // test would take a missing line for a checked one.
  int GetCheck(int index) const { return static_cast<int>(SendMessage(LB_GETCHECK, static_cast<WPARAM>(index))); }
  int GetCurSel() const { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
  // An index of -1 clears the selection in a single-selection list box; the reply is LB_ERR in
  // that case too, although nothing failed.
  int SetCurSel(int index) const { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index))); }
  DWORD_PTR GetItemData(int index) const {
    // For a missing line LB_ERR becomes a value with all bits set, not the 0 that the list and
    // tree wrappers return, so callers need a different test here.
    return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index)));
  }
  int SetItemData(int index, DWORD_PTR data) const {
    return static_cast<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
  }
};

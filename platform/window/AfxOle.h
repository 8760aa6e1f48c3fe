// Drag and drop inside the program, in the manner of OLE's: a data source offers formats (given
// now or rendered when asked), DoDragDrop tracks the pointer in a modal loop and asks the drop
// target registered for the window under it what would happen (copy, move, link, scroll), with
// the key state; targets are asked again every 50 ms while the pointer rests (auto-scroll near
// their edges, hover actions). Files dropped from other programs arrive as WM_DROPFILES with an
// HDROP (XDND on X11) in windows that accept files. User-interface thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/window/Afx.h"

using DROPEFFECT = DWORD;
constexpr DROPEFFECT DROPEFFECT_NONE = 0;
constexpr DROPEFFECT DROPEFFECT_COPY = 1;
constexpr DROPEFFECT DROPEFFECT_MOVE = 2;
constexpr DROPEFFECT DROPEFFECT_LINK = 4;
constexpr DROPEFFECT DROPEFFECT_SCROLL = 0x80000000;

// The data being dragged or pasted: formats with their data, or with a promise to render them.
class COleDataSource : public CObject {
 public:
  ~COleDataSource() override;
  // The source keeps the block (GlobalAlloc) and frees it.
  void CacheGlobalData(UINT format, HANDLE data);
  void CacheText(UINT format, const std::u16string& text);
  // The data of the format is made when a target asks (OnRenderGlobalData).
  void DelayRenderData(UINT format);
  // Makes the data of a delayed format (a GlobalAlloc block the caller then owns); false: none.
  virtual bool OnRenderGlobalData(UINT format, HANDLE* data);
  bool HasFormat(UINT format) const;
  // The formats in the order they were offered.
  std::vector<UINT> Formats() const;
  // Offers nothing any more (the data held is freed).
  void Empty();
  // A copy of the format's data (rendered if need be); the caller frees it. Null when absent.
  HANDLE GetGlobalData(UINT format);
  // Runs the drag: returns the effect the target chose (DROPEFFECT_NONE when cancelled by
  // Esc, dropped where no target takes it, or dropped with an effect not allowed). A drag begun
  // with the right button held (and not the left) is dropped when the right button is released,
  // with MK_RBUTTON in the key state the targets see.
  DROPEFFECT DoDragDrop(DROPEFFECT allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE);
  // How many times the data of each format was rendered (delayed formats).
  int RenderCount(UINT format) const;

 private:
  std::map<UINT, HANDLE> cache_;
  std::vector<UINT> order_;
  std::map<UINT, int> rendered_;
};

// The view a target has of the data being dropped.
class COleDataObject {
 public:
  explicit COleDataObject(COleDataSource* source = nullptr) : source_(source) {}
  bool IsDataAvailable(UINT format) const { return source_ && source_->HasFormat(format); }
  HANDLE GetGlobalData(UINT format) const { return source_ ? source_->GetGlobalData(format) : nullptr; }
  std::u16string GetText(UINT format) const;
  COleDataSource* Source() const { return source_; }

 private:
  COleDataSource* source_;
};

// A window's drop target. Register attaches it to the window (one per window).
class COleDropTarget {
 public:
  virtual ~COleDropTarget();
  BOOL Register(CWnd* wnd);
  void Revoke();
  CWnd* GetWindow() const { return wnd_; }
  static COleDropTarget* FromWindow(HWND hwnd);

  virtual DROPEFFECT OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keyState, POINT client);
  virtual DROPEFFECT OnDragOver(CWnd* wnd, COleDataObject* data, DWORD keyState, POINT client);
  virtual void OnDragLeave(CWnd* wnd);
  virtual BOOL OnDrop(CWnd* wnd, COleDataObject* data, DROPEFFECT effect, POINT client);
  // Scrolls the window (WM_VSCROLL / WM_HSCROLL line steps) while the point stays within
  // m_nScrollInset of an edge, first after m_nScrollDelay and then every m_nScrollInterval;
  // DROPEFFECT_SCROLL (with the effect it would have) while it scrolls, else DROPEFFECT_NONE.
  virtual DROPEFFECT OnDragScroll(CWnd* wnd, DWORD keyState, POINT client);
  int m_nScrollInset = 11;
  UINT m_nScrollDelay = 50;
  UINT m_nScrollInterval = 50;
  // The usual effect of the key state among the allowed: Ctrl copies, Ctrl+Shift links, else move.
  static DROPEFFECT DefaultEffect(DWORD keyState, DROPEFFECT allowed);
  // Milliseconds the pointer has rested on the current point (hover actions).
  DWORD HoverTime() const;

 private:
  friend class COleDataSource;
  CWnd* wnd_ = nullptr;
  DWORD scrollStart_ = 0;
  DWORD lastScroll_ = 0;
  bool scrolling_ = false;
  POINT hoverPoint_{-1, -1};
  DWORD hoverSince_ = 0;
};

// ---- files dropped from other programs ----
struct HDROP__;
using HDROP = HDROP__*;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
// The window (and its children) take dropped files (WS_EX_ACCEPTFILES).
void DragAcceptFiles(HWND hwnd, BOOL accept);
// Index 0xFFFFFFFF: the number of files; a null buffer: the length of the index-th name.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size);
BOOL DragQueryPoint(HDROP drop, POINT* client);
void DragFinish(HDROP drop);
// Makes the drop of the files at the point (client coordinates of the window) and posts
// WM_DROPFILES to the nearest window at or above `hwnd` that accepts files; false when none does.
bool PostDroppedFiles(HWND hwnd, POINT client, const std::vector<std::u16string>& files);
// The paths of a text/uri-list (file:// URIs; %-escapes decoded; other schemes skipped).
std::vector<std::u16string> ParseUriList(const std::string& text);
// The text/uri-list of paths: one file:// URI a line (CR LF), every byte but letters, digits and
// "/-_.~" %-escaped.
std::string MakeUriList(const std::vector<std::u16string>& files);

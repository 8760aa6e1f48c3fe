// Back ends show top-level windows. The headless back end (the default) keeps the pixels in memory
// for tests; the X11 back end shows them through Xlib and turns X events into window input.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/window/User.h"

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // A top-level window was created (its surface exists); nativeParent is 0 or a host window.
  virtual bool CreateNative(HWND top, uintptr_t nativeParent) = 0;
  virtual void DestroyNative(HWND top) = 0;
  virtual void ShowNative(HWND top, bool show) = 0;
  virtual void MoveNative(HWND top, const RECT& screen) = 0;  // position or size changed
  // Pixels of the surface within `dirty` (window coordinates) changed.
  virtual void Present(HWND top, const RECT& dirty) = 0;
  virtual void SetCursorShape(uintptr_t shape) = 0;  // an IDC_ value
  // A descriptor that becomes readable when native events wait, or -1.
  virtual int EventFd() const { return -1; }
  // Reads waiting native events and injects them as window input; called on the queue's thread.
  virtual void DispatchEvents() {}
  // The queue has nothing left to do (input handled, windows painted, no timer due); called on
  // the queue's thread before it waits. The X11 back end answers settle requests here.
  virtual void Idle() {}
  virtual SIZE ScreenSize() const { return SIZE{1280, 1024}; }
  // The screen's colour depth in bits per pixel.
  virtual int ScreenDepth() const { return 32; }
  // Raises a top-level window and gives it the input focus (through the window manager when one
  // runs, which may decline for a window of a program in the background).
  virtual void ActivateNative(HWND /*top*/) {}
  // The system clipboard's text, shared with other programs: offered when this program sets it;
  // fetched (true) when another program holds it. The headless back end has no other programs.
  virtual void OfferClipboardText(const std::string& /*utf8*/) {}
  virtual bool FetchClipboardText(std::string* /*utf8*/) { return false; }
  virtual bool ClipboardTextAvailable() { return false; }
  // The whole clipboard this program now holds, offered to other programs: its text (null: none)
  // and the data of its registered formats by name. By default only the text is offered.
  virtual void OfferClipboard(const std::string* utf8,
                              const std::vector<std::pair<std::string, std::string>>& /*named*/) {
    if (utf8) OfferClipboardText(*utf8);
  }
  // Data of a registered format another program holds on the clipboard (fetched: true).
  virtual bool FetchClipboardData(const std::string& /*name*/, std::string* /*bytes*/) { return false; }
  virtual bool ClipboardDataAvailable(const std::string& /*name*/) { return false; }
  // A top-level window's outline changed (SetWindowRgn): the rectangles, in window coordinates,
  // that make it up; null gives it its whole rectangle again. The headless back end clips to the
  // region itself.
  virtual void ShapeNative(HWND /*top*/, const std::vector<RECT>* /*outline*/) {}
  // A top-level window's title changed (SetWindowText).
  virtual void SetTitle(HWND /*top*/, const std::string& /*utf8*/) {}
  // The mouse capture went to a window of this top-level window (null: released): pointer input
  // anywhere on the screen then comes to it.
  virtual void CaptureNative(HWND /*top*/) {}
  // Moves a top-level window into a window of another program (at its top left corner); false
  // when the back end has no such windows.
  virtual bool ReparentNative(HWND /*top*/, uintptr_t /*nativeParent*/) { return false; }
  // Dragging files to other programs (XDND on X11). While a drag of this program offers files,
  // BeginForeignDrag gives the back end what makes them: `render` writes the text/uri-list when
  // the other program asks (false: nothing to give). Over a point that no window of this program
  // covers, ForeignDragOver tells the other program's window there of the drag and answers whether
  // it would take the files (a copy); ForeignDragLeave leaves it; ForeignDrop drops there and
  // answers whether the other program took them. The headless back end has no other programs.
  virtual void BeginForeignDrag(std::function<bool(std::string*)> /*render*/) {}
  virtual bool ForeignDragOver(POINT /*screen*/) { return false; }
  virtual void ForeignDragLeave() {}
  virtual bool ForeignDrop(POINT /*screen*/) { return false; }
  virtual void EndForeignDrag() {}
  // Whether another program's window is the topmost one at a screen point (above any window of
  // this program that also covers it, which WindowFromPoint would name).
  virtual bool OtherProgramAt(POINT /*screen*/) { return false; }
  // The part of the screen windows should use (without panels and docks).
  virtual RECT WorkArea() const {
    const SIZE s = ScreenSize();
    return RECT{0, 0, s.cx, s.cy - 40};
  }
};

// What the window manager learns of the program's windows made afterwards: the instance name and
// class they are grouped by (WM_CLASS; defaults: the program's file name and "Calder") and the
// program's icon in the _NET_WM_ICON layout (for each size: width, height, then the rows of
// 0xAARRGGBB pixels; empty: none).
void SetNativeApplicationIdentity(const std::string& instanceName, const std::string& className);
void SetNativeApplicationIcon(std::vector<uint32_t> icon);
std::string GetNativeApplicationName();
std::string GetNativeApplicationClass();
const std::vector<uint32_t>& GetNativeApplicationIcon();
// The screen's colour depth (the back end's).
int GetScreenBitsPerPixel();

// Replaces the back end; call before the first window is created. Null restores the headless one.
void SetWindowBackend(std::unique_ptr<WindowBackend> backend);
WindowBackend& GetWindowBackend();
// Opens the X11 back end on the display named (null: $DISPLAY); false when no display opens.
bool UseX11Backend(const char* display = nullptr);
// Places an existing top-level window inside a window of another program (a plug-in host's
// editor window); its coordinates are then relative to that window. FALSE without a native one.
BOOL SetNativeParent(HWND top, uintptr_t nativeParent);
// The native (X11) window of a top-level window, 0 when there is none.
uintptr_t GetNativeWindow(HWND top);
// Waits until the display has handled every request sent so far (X11; nothing headless).
void SyncNativeDisplay();
// The backing surface of a top-level window (not referenced), null for a child.
cairo_surface_t* GetTopLevelSurface(HWND top);
// Writes the pixels of a top-level window as PNG.
bool SaveWindowPng(HWND top, const std::string& path);
// Writes what the calling thread's visible top-level windows show together, each at its place
// (the area they cover, over a dark backdrop), as PNG: a screenshot with pop-ups and menus.
bool SaveScreenPng(const std::string& path);

// The X11 back end: one X window per top-level window, filled from its pixels with XPutImage; X
// input becomes window input on the thread that pumps the messages. Top-level windows may be
// created inside a foreign X window (a plug-in host's editor window).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <vector>

#include "platform/window/AfxOle.h"
#include "platform/window/Menus.h"
#include "platform/window/WindowBackend.h"
#include "platform/window/detail/GdiInternal.h"

// Xlib defines macros (None, True, Bool, ...) that clash with ordinary names: include it last.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

namespace {

class X11Backend : public WindowBackend {
 public:
  X11Backend(Display* display, const XVisualInfo& visual) : display_(display), visual_(visual) {
    wmDelete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    netWmName_ = XInternAtom(display_, "_NET_WM_NAME", False);
    utf8String_ = XInternAtom(display_, "UTF8_STRING", False);
    netWorkArea_ = XInternAtom(display_, "_NET_WORKAREA", False);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    textAtom_ = XInternAtom(display_, "TEXT", False);
    transfer_ = XInternAtom(display_, "CALDER_TRANSFER", False);
    incr_ = XInternAtom(display_, "INCR", False);
    xdndAware_ = XInternAtom(display_, "XdndAware", False);
    xdndEnter_ = XInternAtom(display_, "XdndEnter", False);
    xdndPosition_ = XInternAtom(display_, "XdndPosition", False);
    xdndStatus_ = XInternAtom(display_, "XdndStatus", False);
    xdndLeave_ = XInternAtom(display_, "XdndLeave", False);
    xdndDrop_ = XInternAtom(display_, "XdndDrop", False);
    xdndFinished_ = XInternAtom(display_, "XdndFinished", False);
    xdndSelection_ = XInternAtom(display_, "XdndSelection", False);
    xdndActionCopy_ = XInternAtom(display_, "XdndActionCopy", False);
    xdndTypeList_ = XInternAtom(display_, "XdndTypeList", False);
    uriList_ = XInternAtom(display_, "text/uri-list", False);
    netWmWindowType_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
    netWmIcon_ = XInternAtom(display_, "_NET_WM_ICON", False);
    netWmPid_ = XInternAtom(display_, "_NET_WM_PID", False);
    netActiveWindow_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    netSupportingWmCheck_ = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    settle_ = XInternAtom(display_, "CALDER_SETTLE", False);
    settled_ = XInternAtom(display_, "CALDER_SETTLED", False);
    // A window of no size that owns the clipboard selection and receives what is asked of others.
    selectionWindow_ = XCreateSimpleWindow(display_, RootWindow(display_, visual_.screen), -10, -10, 1, 1, 0, 0, 0);
    int shapeEvent = 0;
    int shapeError = 0;
    shapes_ = XShapeQueryExtension(display_, &shapeEvent, &shapeError) != 0;
    // Its property changes pace text that comes in pieces (INCR).
    XSelectInput(display_, selectionWindow_, PropertyChangeMask);
    // Windows of the screen's own visual take its colormap, the installed one. A private colormap
    // of the same visual shows the same pixels but is never installed (no window manager installs
    // the colormaps of pop-ups), and screen grabbers that honour colormaps (xwd) read all windows
    // of one colormap through the lowest of them, whose covered part the server leaves undefined:
    // a pop-up over the main window came out black.
    const Window root = RootWindow(display_, visual_.screen);
    ownColormap_ = visual_.visualid != XVisualIDFromVisual(DefaultVisual(display_, visual_.screen));
    colormap_ = ownColormap_ ? XCreateColormap(display_, root, visual_.visual, AllocNone)
                             : DefaultColormap(display_, visual_.screen);
  }
  ~X11Backend() override {
    for (auto& [shape, cursor] : cursors_) XFreeCursor(display_, cursor);
    for (auto& [hwnd, window] : windows_) XDestroyWindow(display_, window);
    XDestroyWindow(display_, selectionWindow_);
    if (gc_) XFreeGC(display_, gc_);
    if (ownColormap_) XFreeColormap(display_, colormap_);
    XCloseDisplay(display_);
  }

  bool CreateNative(HWND top, uintptr_t nativeParent) override {
    RECT r;
    GetWindowRect(top, &r);
    const Window parent = nativeParent ? static_cast<Window>(nativeParent) : RootWindow(display_, visual_.screen);
    XSetWindowAttributes attrs;
    std::memset(&attrs, 0, sizeof(attrs));
    attrs.colormap = colormap_;
    attrs.background_pixmap = 0;  // no background: the window's own pixels cover it
    attrs.border_pixel = 0;
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                       KeyReleaseMask | StructureNotifyMask | LeaveWindowMask | EnterWindowMask | FocusChangeMask |
                       PropertyChangeMask;
    const DWORD style = static_cast<DWORD>(GetWindowLongW(top, GWL_STYLE));
    attrs.override_redirect = !nativeParent && (style & WS_POPUP) && !(style & WS_CAPTION) && GetParent(top) ? True : False;
    const Window w = XCreateWindow(display_, parent, r.left, r.top, static_cast<unsigned>(std::max(1L, static_cast<long>(RectWidth(r)))),
                                   static_cast<unsigned>(std::max(1L, static_cast<long>(RectHeight(r)))), 0, visual_.depth,
                                   InputOutput, visual_.visual,
                                   CWColormap | CWBackPixmap | CWBorderPixel | CWEventMask | CWOverrideRedirect, &attrs);
    if (!w) return false;
    if (!nativeParent && !attrs.override_redirect) {
      DescribeToWindowManager(top, w, style);
      managed_.insert(w);
    }
    if (!nativeParent) {
      XSetWMProtocols(display_, w, &wmDelete_, 1);
      SetSizeHints(w, r, style);
    }
    if (!gc_) gc_ = XCreateGC(display_, w, 0, nullptr);
    // Files may be dropped here from other programs (XDND version 5).
    const long version = 5;
    XChangeProperty(display_, w, xdndAware_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&version), 1);
    windows_[top] = w;
    tops_[w] = top;
    XFlush(display_);
    return true;
  }

  void DestroyNative(HWND top) override {
    auto it = windows_.find(top);
    if (it == windows_.end()) return;
    tops_.erase(it->second);
    managed_.erase(it->second);
    pendingConfigures_.erase(it->second);
    XDestroyWindow(display_, it->second);
    windows_.erase(it);
    XFlush(display_);
  }

  void ShowNative(HWND top, bool show) override {
    const Window w = Native(top);
    if (!w) return;
    if (show) {
      SetTitle(top, WideToUtf8(GetWindowString(top)));
      XMapRaised(display_, w);
    } else {
      XUnmapWindow(display_, w);
    }
    XFlush(display_);
  }

  void MoveNative(HWND top, const RECT& r) override {
    const Window w = Native(top);
    if (!w || following_) return;
    if (embedded_.count(w)) {
      // Inside another program's window the window stays at that window's origin; only its size
      // follows (its screen position is where the host put it, see FollowEmbedded).
      XResizeWindow(display_, w, static_cast<unsigned>(std::max(1L, static_cast<long>(RectWidth(r)))),
                    static_cast<unsigned>(std::max(1L, static_cast<long>(RectHeight(r)))));
      ++pendingConfigures_[w];
      XFlush(display_);
      return;
    }
    // A window without a sizing border keeps its size fixed for the window manager too.
    const DWORD style = static_cast<DWORD>(GetWindowLongW(top, GWL_STYLE));
    if (!(style & WS_THICKFRAME) && managed_.count(w)) SetSizeHints(w, r, style);
    XMoveResizeWindow(display_, w, r.left, r.top, static_cast<unsigned>(std::max(1L, static_cast<long>(RectWidth(r)))),
                      static_cast<unsigned>(std::max(1L, static_cast<long>(RectHeight(r)))));
    ++pendingConfigures_[w];  // its ConfigureNotify only echoes this change
    XFlush(display_);
  }

  void Present(HWND top, const RECT& dirty) override {
    const Window w = Native(top);
    cairo_surface_t* s = GetTopLevelSurface(top);
    if (!w || !s || !gc_) return;
    cairo_surface_flush(s);
    const int width = cairo_image_surface_get_width(s);
    const int height = cairo_image_surface_get_height(s);
    RECT r;
    const RECT all{0, 0, width, height};
    if (!IntersectRect(&r, &dirty, &all)) return;
    // The surface's x8r8g8b8 pixels are what a 24-bit TrueColor visual takes at 32 bits a pixel.
    XImage* image = XCreateImage(display_, visual_.visual, static_cast<unsigned>(visual_.depth), ZPixmap, 0,
                                 reinterpret_cast<char*>(cairo_image_surface_get_data(s)), static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 32, cairo_image_surface_get_stride(s));
    if (!image) return;
    image->byte_order = LSBFirst;
    XPutImage(display_, w, gc_, image, r.left, r.top, r.left, r.top, static_cast<unsigned>(RectWidth(r)),
              static_cast<unsigned>(RectHeight(r)));
    image->data = nullptr;  // the pixels belong to the surface
    XDestroyImage(image);
    XFlush(display_);
  }

  void SetCursorShape(uintptr_t shape) override {
    unsigned glyph = XC_left_ptr;
    switch (shape) {
      case IDC_WAIT: glyph = XC_watch; break;
      case IDC_APPSTARTING: glyph = XC_watch; break;
      case IDC_IBEAM: glyph = XC_xterm; break;
      case IDC_CROSS: glyph = XC_crosshair; break;
      case IDC_HAND: glyph = XC_hand2; break;
      case IDC_SIZEWE: glyph = XC_sb_h_double_arrow; break;
      case IDC_SIZENS: glyph = XC_sb_v_double_arrow; break;
      case IDC_SIZENWSE: glyph = XC_bottom_right_corner; break;
      default: break;
    }
    auto it = cursors_.find(glyph);
    if (it == cursors_.end()) it = cursors_.emplace(glyph, XCreateFontCursor(display_, glyph)).first;
    for (auto& [hwnd, window] : windows_) XDefineCursor(display_, window, it->second);
    XFlush(display_);
  }

  // ---- the CLIPBOARD selection (text, and registered formats as targets of their names) ----
  void OfferClipboardText(const std::string& utf8) override {
    clipText_ = utf8;
    clipHasText_ = true;
    XSetSelectionOwner(display_, clipboard_, selectionWindow_, CurrentTime);
    XFlush(display_);
  }

  void OfferClipboard(const std::string* utf8, const std::vector<std::pair<std::string, std::string>>& named) override {
    clipHasText_ = utf8 != nullptr;
    clipText_ = utf8 ? *utf8 : std::string();
    clipData_.clear();
    for (const auto& [name, bytes] : named) clipData_.emplace_back(XInternAtom(display_, name.c_str(), False), bytes);
    if (!clipHasText_ && clipData_.empty()) return;
    XSetSelectionOwner(display_, clipboard_, selectionWindow_, CurrentTime);
    XFlush(display_);
  }

  // The targets another owner of the selection offers; empty when this program owns it or none does.
  std::vector<Atom> OtherOwnersTargets() {
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == 0 || owner == selectionWindow_) return {};
    XDeleteProperty(display_, selectionWindow_, transfer_);
    XConvertSelection(display_, clipboard_, targets_, transfer_, selectionWindow_, CurrentTime);
    XEvent e;
    if (!WaitForSelection(selectionWindow_, &e) || e.xselection.property == 0) return {};
    std::string bytes;
    Atom type = 0;
    if (!ReadProperty(selectionWindow_, transfer_, &bytes, &type) || type != XA_ATOM) return {};
    std::vector<Atom> atoms(bytes.size() / sizeof(long));
    for (size_t i = 0; i < atoms.size(); ++i) {
      long v = 0;
      std::memcpy(&v, bytes.data() + i * sizeof(long), sizeof v);
      atoms[i] = static_cast<Atom>(v);
    }
    return atoms;
  }

  bool ClipboardDataAvailable(const std::string& name) override {
    const Atom target = XInternAtom(display_, name.c_str(), False);
    for (Atom a : OtherOwnersTargets())
      if (a == target) return true;
    return false;
  }

  bool FetchClipboardData(const std::string& name, std::string* bytes) override {
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == 0 || owner == selectionWindow_) return false;  // ours: the local clipboard has it
    const Atom target = XInternAtom(display_, name.c_str(), False);
    XDeleteProperty(display_, selectionWindow_, transfer_);
    XConvertSelection(display_, clipboard_, target, transfer_, selectionWindow_, CurrentTime);
    XEvent e;
    if (!WaitForSelection(selectionWindow_, &e) || e.xselection.property == 0) return false;
    XEvent stale;
    while (XCheckTypedWindowEvent(display_, selectionWindow_, PropertyNotify, &stale)) {
    }
    Atom type = 0;
    if (!ReadProperty(selectionWindow_, transfer_, bytes, &type)) return false;
    if (type == incr_ && !ReadIncrementally(bytes, &type)) return false;
    return true;
  }

  bool ClipboardTextAvailable() override {
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    return owner != 0 && owner != selectionWindow_;
  }

  bool FetchClipboardText(std::string* utf8) override {
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == 0 || owner == selectionWindow_) return false;  // ours: the local clipboard has it
    for (Atom target : {utf8String_, static_cast<Atom>(XA_STRING)}) {
      XDeleteProperty(display_, selectionWindow_, transfer_);
      XConvertSelection(display_, clipboard_, target, transfer_, selectionWindow_, CurrentTime);
      XEvent e;
      if (!WaitForSelection(selectionWindow_, &e)) return false;
      if (e.xselection.property == 0) continue;  // the owner cannot give this type
      std::string bytes;
      Atom type = 0;
      // Property events of earlier transfers and of the owner's answer are past: drop them.
      XEvent stale;
      while (XCheckTypedWindowEvent(display_, selectionWindow_, PropertyNotify, &stale)) {
      }
      if (!ReadProperty(selectionWindow_, transfer_, &bytes, &type)) return false;
      // Text larger than one request comes in pieces: deleting the INCR property (done by the
      // read) asks for the first, deleting each piece for the next, an empty piece ends it.
      if (type == incr_ && !ReadIncrementally(&bytes, &type)) return false;
      *utf8 = type == XA_STRING ? Latin1ToUtf8(bytes) : bytes;
      return true;
    }
    return false;
  }

  bool ReparentNative(HWND top, uintptr_t nativeParent) override {
    const Window w = Native(top);
    if (!w) return false;
    XReparentWindow(display_, w, nativeParent ? static_cast<Window>(nativeParent) : DefaultRootWindow(display_), 0, 0);
    managed_.erase(w);  // inside another program's window: no window manager sizes it
    if (nativeParent) embedded_.insert(w);
    else embedded_.erase(w);
    XFlush(display_);
    return true;
  }

  void ShapeNative(HWND top, const std::vector<RECT>* outline) override {
    const Window w = Native(top);
    if (!w || !shapes_) return;
    if (!outline) {
      XShapeCombineMask(display_, w, ShapeBounding, 0, 0, 0, ShapeSet);
    } else {
      std::vector<XRectangle> rects;
      rects.reserve(outline->size());
      for (const RECT& r : *outline) {
        rects.push_back(XRectangle{static_cast<short>(r.left), static_cast<short>(r.top),
                                   static_cast<unsigned short>(RectWidth(r)), static_cast<unsigned short>(RectHeight(r))});
      }
      XShapeCombineRectangles(display_, w, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                              YXBanded);
    }
    XFlush(display_);
  }

  void SetTitle(HWND top, const std::string& utf8) override {
    const Window w = Native(top);
    if (!w) return;
    XStoreName(display_, w, utf8.c_str());
    XChangeProperty(display_, w, netWmName_, utf8String_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    XFlush(display_);
  }

  void CaptureNative(HWND top) override {
    const Window w = Native(top);
    if (!w) {
      if (grabbed_) XUngrabPointer(display_, CurrentTime);
      grabbed_ = false;
      XFlush(display_);
      return;
    }
    // Events over this program's other windows still come to them (owner events): their
    // points are turned into screen points and routed to the capture.
    const auto grab = [this](Window on) {
      return XGrabPointer(display_, on, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                          GrabModeAsync, 0, 0, CurrentTime) == GrabSuccess;
    };
    grabbed_ = grab(w);
    // A hidden window (a drag's tracker) cannot hold the grab: a shown window of this program holds
    // it for it, so the pointer is followed over other programs' windows too.
    for (auto it = tops_.begin(); !grabbed_ && it != tops_.end(); ++it) {
      XWindowAttributes attributes;
      if (it->first != w && XGetWindowAttributes(display_, it->first, &attributes) && attributes.map_state == IsViewable)
        grabbed_ = grab(it->first);
    }
    XFlush(display_);
  }

  RECT WorkArea() const override {
    const SIZE screen = ScreenSize();
    RECT area{0, 0, screen.cx, screen.cy};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Window root = RootWindow(display_, visual_.screen);
    if (XGetWindowProperty(display_, root, netWorkArea_, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32 && count >= 4) {
      const auto* v = reinterpret_cast<const long*>(data);
      area = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]), static_cast<LONG>(v[1] + v[3])};
    }
    if (data) XFree(data);
    return area;
  }

  int EventFd() const override { return ConnectionNumber(display_); }

  void DispatchEvents() override {
    while (XPending(display_) > 0) {
      XEvent e;
      XNextEvent(display_, &e);
      Handle(e);
    }
  }

  // Settle requests: another client (a test driving the program with synthetic input) sets
  // CALDER_SETTLE on a top-level window and waits for CALDER_SETTLED to take the same value. The
  // answer is written once the queue has run dry, so everything the server sent before the request
  // (input, exposures) has been handled and painted, and the pixels reach the server first.
  void Idle() override {
    if (settleRequests_.empty()) return;
    for (const auto& [w, value] : settleRequests_) {
      XChangeProperty(display_, w, settled_, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value),
                      1);
    }
    settleRequests_.clear();
    XFlush(display_);
  }

  int ScreenDepth() const override { return DefaultDepth(display_, visual_.screen); }

  void ActivateNative(HWND top) override {
    const Window w = Native(top);
    if (!w) return;
    const Window root = RootWindow(display_, visual_.screen);
    if (WindowManagerRuns()) {
      // Through the window manager (a request from an application, source 1), which raises the
      // window and gives it the focus when its focus rules allow.
      XEvent e;
      std::memset(&e, 0, sizeof(e));
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = netActiveWindow_;
      e.xclient.format = 32;
      e.xclient.data.l[0] = 1;
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(display_, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
      XRaiseWindow(display_, w);
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, w, &attributes) && attributes.map_state == IsViewable)
        XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    }
    XFlush(display_);
  }

  SIZE ScreenSize() const override {
    return SIZE{DisplayWidth(display_, visual_.screen), DisplayHeight(display_, visual_.screen)};
  }

  Window Native(HWND top) const {
    auto it = windows_.find(top);
    return it == windows_.end() ? 0 : it->second;
  }

  void Sync() { XSync(display_, False); }

 private:
  // Whether a window manager that follows the desktop conventions runs (its check window is alive).
  bool WindowManagerRuns() const {
    const Window root = RootWindow(display_, visual_.screen);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool runs = false;
    if (XGetWindowProperty(display_, root, netSupportingWmCheck_, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && count == 1)
      runs = *reinterpret_cast<const Window*>(data) != 0;
    if (data) XFree(data);
    return runs;
  }

  // Where the window wants to be, and for a window without a sizing border its one size.
  void SetSizeHints(Window w, const RECT& r, DWORD style) {
    XSizeHints hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.flags = PPosition | PSize;
    hints.x = r.left;
    hints.y = r.top;
    hints.width = RectWidth(r);
    hints.height = RectHeight(r);
    if (!(style & WS_THICKFRAME)) {
      hints.flags |= PMinSize | PMaxSize;
      hints.min_width = hints.max_width = std::max(1, static_cast<int>(RectWidth(r)));
      hints.min_height = hints.max_height = std::max(1, static_cast<int>(RectHeight(r)));
    }
    XSetWMNormalHints(display_, w, &hints);
  }

  // The hints a window manager places and decorates a window by: its class (WM_CLASS), its kind
  // (_NET_WM_WINDOW_TYPE), the window it belongs to (WM_TRANSIENT_FOR), the process and the icon.
  void DescribeToWindowManager(HWND top, Window w, DWORD style) {
    const std::string name = GetNativeApplicationName();
    const std::string cls = GetNativeApplicationClass();
    XClassHint classHint;
    classHint.res_name = const_cast<char*>(name.c_str());
    classHint.res_class = const_cast<char*>(cls.c_str());
    XSetClassHint(display_, w, &classHint);

    char16_t className[64] = {};
    GetClassNameW(top, className, 64);
    const std::u16string kind = className;
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(top, GWL_EXSTYLE));
    const HWND owner = GetParent(top);
    const char* type = "_NET_WM_WINDOW_TYPE_NORMAL";
    if (kind == u"#32768") type = "_NET_WM_WINDOW_TYPE_POPUP_MENU";
    else if (kind == u"ComboLBox") type = "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU";
    else if (kind == u"tooltips_class32") type = "_NET_WM_WINDOW_TYPE_TOOLTIP";
    else if (kind == u"CalderDragTracker") type = "_NET_WM_WINDOW_TYPE_DND";
    else if (exStyle & WS_EX_TOOLWINDOW) type = (style & WS_CAPTION) ? "_NET_WM_WINDOW_TYPE_UTILITY" : "_NET_WM_WINDOW_TYPE_POPUP_MENU";
    else if (owner && (style & WS_CAPTION)) type = "_NET_WM_WINDOW_TYPE_DIALOG";
    else if ((style & WS_POPUP) && !(style & WS_CAPTION)) type = "_NET_WM_WINDOW_TYPE_SPLASH";
    const Atom typeAtom = XInternAtom(display_, type, False);
    XChangeProperty(display_, w, netWmWindowType_, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&typeAtom), 1);
    if (owner) {
      const Window ownerWindow = Native(GetAncestor(owner, GA_ROOT));
      if (ownerWindow) XSetTransientForHint(display_, w, ownerWindow);
    }
    // What the window manager offers on the title bar: moving and closing, resizing only with a
    // sizing border, minimising and maximising only with their boxes (_MOTIF_WM_HINTS functions).
    if (style & WS_CAPTION) {
      long motif[5] = {1, 4 | 32, 0, 0, 0};
      if (style & WS_THICKFRAME) motif[1] |= 2;
      if (style & WS_MINIMIZEBOX) motif[1] |= 8;
      if (style & WS_MAXIMIZEBOX) motif[1] |= 16;
      const Atom motifAtom = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
      XChangeProperty(display_, w, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
    }
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display_, w, netWmPid_, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    const std::vector<uint32_t>& icon = GetNativeApplicationIcon();
    if (!icon.empty()) {
      // Format 32 properties travel as longs on the client side.
      std::vector<long> data(icon.begin(), icon.end());
      XChangeProperty(display_, w, netWmIcon_, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    }
  }

  HWND Top(Window w) const {
    auto it = tops_.find(w);
    return it == tops_.end() ? nullptr : it->second;
  }

  // A window inside another program's window is wherever that program put it on the screen (it
  // moves its window without telling us): the pointer's root position says where, and the
  // window's screen rectangle follows it before the pointer's message is placed, so several such
  // windows (two plug-in editors) never overlap in the layer and pop-ups open at the window.
  void FollowEmbedded(HWND top, Window w, int x, int y, int rootX, int rootY) {
    if (!embedded_.count(w)) return;
    RECT r;
    GetWindowRect(top, &r);
    const bool placed = r.left == rootX - x && r.top == rootY - y;
    // The window under the pointer is in front of the layer's other windows there too.
    HWND hit = WindowFromPoint(POINT{rootX, rootY});
    while (hit && hit != top) hit = GetParent(hit);
    if (placed && hit == top) return;
    following_ = true;
    SetWindowPos(top, HWND_TOP, rootX - x, rootY - y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    following_ = false;
  }

  static POINT ToScreen(HWND top, int x, int y) {
    POINT p{x, y};
    ClientToScreen(top, &p);
    return p;
  }

  static int VirtualKey(KeySym sym) {
    if (sym >= XK_a && sym <= XK_z) return static_cast<int>(sym - XK_a) + 'A';
    if (sym >= XK_A && sym <= XK_Z) return static_cast<int>(sym - XK_A) + 'A';
    if (sym >= XK_0 && sym <= XK_9) return static_cast<int>(sym - XK_0) + '0';
    if (sym >= XK_F1 && sym <= XK_F12) return static_cast<int>(sym - XK_F1) + VK_F1;
    if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<int>(sym - XK_KP_0) + VK_NUMPAD0;
    switch (sym) {
      case XK_BackSpace: return VK_BACK;
      case XK_Tab:
      case XK_ISO_Left_Tab: return VK_TAB;
      case XK_Clear: return VK_CLEAR;
      case XK_Return:
      case XK_KP_Enter: return VK_RETURN;
      case XK_Shift_L:
      case XK_Shift_R: return VK_SHIFT;
      case XK_Control_L:
      case XK_Control_R: return VK_CONTROL;
      case XK_Alt_L:
      case XK_Alt_R:
      case XK_Meta_L:
      case XK_Meta_R: return VK_MENU;
      case XK_Super_L: return VK_LWIN;
      case XK_Super_R: return VK_RWIN;
      case XK_Menu: return VK_APPS;
      case XK_Pause: return VK_PAUSE;
      case XK_Caps_Lock: return VK_CAPITAL;
      case XK_Num_Lock: return VK_NUMLOCK;
      case XK_Scroll_Lock: return VK_SCROLL;
      case XK_Escape: return VK_ESCAPE;
      case XK_space: return VK_SPACE;
      case XK_Prior:
      case XK_KP_Prior: return VK_PRIOR;
      case XK_Next:
      case XK_KP_Next: return VK_NEXT;
      case XK_End:
      case XK_KP_End: return VK_END;
      case XK_Home:
      case XK_KP_Home: return VK_HOME;
      case XK_Left:
      case XK_KP_Left: return VK_LEFT;
      case XK_Up:
      case XK_KP_Up: return VK_UP;
      case XK_Right:
      case XK_KP_Right: return VK_RIGHT;
      case XK_Down:
      case XK_KP_Down: return VK_DOWN;
      case XK_Insert:
      case XK_KP_Insert: return VK_INSERT;
      case XK_Delete:
      case XK_KP_Delete: return VK_DELETE;
      case XK_Cancel: return VK_CANCEL;
      case XK_KP_Multiply: return VK_MULTIPLY;
      case XK_KP_Add: return VK_ADD;
      case XK_KP_Subtract: return VK_SUBTRACT;
      case XK_KP_Decimal: return VK_DECIMAL;
      case XK_KP_Divide: return VK_DIVIDE;
      case XK_semicolon: return VK_OEM_1;
      case XK_equal: return VK_OEM_PLUS;
      case XK_comma: return VK_OEM_COMMA;
      case XK_minus: return VK_OEM_MINUS;
      case XK_period: return VK_OEM_PERIOD;
      case XK_slash: return VK_OEM_2;
      case XK_grave: return VK_OEM_3;
      case XK_bracketleft: return VK_OEM_4;
      case XK_backslash: return VK_OEM_5;
      case XK_bracketright: return VK_OEM_6;
      case XK_apostrophe: return VK_OEM_7;
      default: return 0;
    }
  }

  // Waits (at most a second) for the answer to a selection request, serving requests made of this
  // program meanwhile; other events stay queued.
  bool WaitForSelection(Window window, XEvent* out) {
    XFlush(display_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < end) {
      if (XCheckTypedWindowEvent(display_, window, SelectionNotify, out)) return true;
      XEvent request;
      if (XCheckTypedWindowEvent(display_, selectionWindow_, SelectionRequest, &request)) {
        AnswerSelectionRequest(request.xselectionrequest);
        continue;
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, 20);
    }
    return false;
  }

  bool ReadIncrementally(std::string* bytes, Atom* type) {
    bytes->clear();
    for (;;) {
      XFlush(display_);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      XEvent e;
      bool arrived = false;
      while (!arrived && std::chrono::steady_clock::now() < end) {
        if (!XCheckTypedWindowEvent(display_, selectionWindow_, PropertyNotify, &e)) {
          pollfd fd{ConnectionNumber(display_), POLLIN, 0};
          poll(&fd, 1, 20);
          continue;
        }
        arrived = e.xproperty.atom == transfer_ && e.xproperty.state == PropertyNewValue;
      }
      if (!arrived) return false;  // the owner stopped sending
      std::string piece;
      Atom pieceType = 0;
      if (!ReadProperty(selectionWindow_, transfer_, &piece, &pieceType)) return false;
      if (piece.empty()) return true;
      *type = pieceType;
      *bytes += piece;
    }
  }

  bool ReadProperty(Window window, Atom property, std::string* bytes, Atom* type) {
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, type, &format, &count,
                           &after, &data) != Success)
      return false;
    if (data) {
      bytes->assign(reinterpret_cast<const char*>(data), count * static_cast<unsigned long>(format / 8));
      XFree(data);
    }
    return true;
  }

  static std::string Latin1ToUtf8(const std::string& latin1) {
    std::u16string wide;
    for (unsigned char c : latin1) wide += static_cast<char16_t>(c);
    return WideToUtf8(wide);
  }

  void AnswerSelectionRequest(const XSelectionRequestEvent& r) {
    XEvent reply;
    std::memset(&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = r.display;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    // Old clients name no property: the target is the property then.
    const Atom property = r.property ? r.property : r.target;
    reply.xselection.property = property;
    if (r.selection == xdndSelection_) {
      if (!AnswerDragRequest(r, property)) reply.xselection.property = 0;
    } else if (r.selection != clipboard_ || XGetSelectionOwner(display_, clipboard_) != selectionWindow_) {
      reply.xselection.property = 0;
    } else if (r.target == targets_) {
      std::vector<long> offered{static_cast<long>(targets_)};
      if (clipHasText_)
        for (Atom a : {utf8String_, textAtom_, static_cast<Atom>(XA_STRING)}) offered.push_back(static_cast<long>(a));
      for (const auto& [atom, bytes] : clipData_) offered.push_back(static_cast<long>(atom));
      XChangeProperty(display_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
    } else if (const std::string* data = OfferedData(r.target)) {
      PutText(r.requestor, property, r.target, *data);
    } else if (!clipHasText_) {
      reply.xselection.property = 0;
    } else if (r.target == utf8String_ || r.target == textAtom_) {
      PutText(r.requestor, property, utf8String_, clipText_);
    } else if (r.target == XA_STRING) {
      std::string latin1;
      for (char16_t c : Utf8ToWide(clipText_)) latin1 += c < 256 ? static_cast<char>(c) : '?';
      PutText(r.requestor, property, XA_STRING, latin1);
    } else {
      reply.xselection.property = 0;
    }
    XSendEvent(display_, r.requestor, False, 0, &reply);
    XFlush(display_);
  }

  const std::string* OfferedData(Atom target) const {
    for (const auto& [atom, bytes] : clipData_)
      if (atom == target) return &bytes;
    return nullptr;
  }

  // Text into a requestor's property: at once when it fits one request, otherwise announced as
  // INCR and written a piece at a time, each when the requestor has deleted the one before.
  void PutText(Window requestor, Atom property, Atom type, const std::string& bytes) {
    const size_t oneRequest = static_cast<size_t>(XMaxRequestSize(display_)) * 4 - 64;
    if (bytes.size() <= oneRequest) {
      XChangeProperty(display_, requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      return;
    }
    for (auto it = incrSends_.begin(); it != incrSends_.end();) {
      it = it->requestor == requestor && it->property == property ? incrSends_.erase(it) : it + 1;
    }
    XSelectInput(display_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(bytes.size());
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    incrSends_.push_back(IncrSend{requestor, property, type, bytes, 0});
  }

  // A requestor deleted a property an INCR transfer writes: the next piece, or the empty one
  // that ends the transfer. False when no transfer writes that property.
  bool ContinueIncr(const XPropertyEvent& p) {
    if (p.state != PropertyDelete) return false;
    for (auto it = incrSends_.begin(); it != incrSends_.end(); ++it) {
      if (it->requestor != p.window || it->property != p.atom) continue;
      const size_t n = std::min(kIncrPiece, it->bytes.size() - it->offset);
      XChangeProperty(display_, it->requestor, it->property, it->type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(it->bytes.data() + it->offset), static_cast<int>(n));
      it->offset += n;
      if (n == 0) {
        XSelectInput(display_, it->requestor, NoEventMask);
        incrSends_.erase(it);
      }
      XFlush(display_);
      return true;
    }
    return false;
  }

  // ---- XDND: files dropped from other programs ----
  void SendXdnd(Window to, Atom type, long l1, long l2, long l3, long l4, Window from) {
    XEvent m;
    std::memset(&m, 0, sizeof m);
    m.xclient.type = ClientMessage;
    m.xclient.display = display_;
    m.xclient.window = to;
    m.xclient.message_type = type;
    m.xclient.format = 32;
    m.xclient.data.l[0] = static_cast<long>(from);
    m.xclient.data.l[1] = l1;
    m.xclient.data.l[2] = l2;
    m.xclient.data.l[3] = l3;
    m.xclient.data.l[4] = l4;
    XSendEvent(display_, to, False, NoEventMask, &m);
    XFlush(display_);
  }

  // The window that takes files at a point of the top-level window, or null.
  static HWND FileTarget(HWND top, POINT client) {
    POINT screen = client;
    ClientToScreen(top, &screen);
    for (HWND h = WindowFromPoint(screen); h; h = GetParent(h)) {
      if (GetWindowLongW(h, GWL_EXSTYLE) & static_cast<LONG>(WS_EX_ACCEPTFILES)) return h;
      if (!(GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) break;
    }
    return nullptr;
  }

  bool HandleXdnd(HWND top, Window w, const XClientMessageEvent& c) {
    const Window source = static_cast<Window>(c.data.l[0]);
    if (c.message_type == xdndEnter_) {
      drag_ = Drag{};
      drag_.source = source;
      if (c.data.l[1] & 1) {  // more than three types: the list is a property of the source
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, source, xdndTypeList_, 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success && data) {
          const auto* atoms = reinterpret_cast<const Atom*>(data);
          for (unsigned long i = 0; i < count; ++i) drag_.uris = drag_.uris || atoms[i] == uriList_;
          XFree(data);
        }
      } else {
        for (int i = 2; i < 5; ++i) drag_.uris = drag_.uris || static_cast<Atom>(c.data.l[i]) == uriList_;
      }
      return true;
    }
    if (c.message_type == xdndPosition_) {
      int x = 0;
      int y = 0;
      Window child = 0;
      XTranslateCoordinates(display_, RootWindow(display_, visual_.screen), w, static_cast<int>((c.data.l[2] >> 16) & 0xFFFF),
                            static_cast<int>(c.data.l[2] & 0xFFFF), &x, &y, &child);
      drag_.source = source;
      drag_.point = POINT{x, y};
      drag_.accept = drag_.uris && FileTarget(top, drag_.point) != nullptr;
      SendXdnd(source, xdndStatus_, drag_.accept ? 1 : 0, 0, 0, drag_.accept ? static_cast<long>(xdndActionCopy_) : 0, w);
      return true;
    }
    if (c.message_type == xdndLeave_) {
      drag_ = Drag{};
      return true;
    }
    if (c.message_type == xdndDrop_) {
      if (!drag_.accept) {
        SendXdnd(source, xdndFinished_, 0, 0, 0, 0, w);
        drag_ = Drag{};
        return true;
      }
      drag_.dropTop = top;
      XConvertSelection(display_, xdndSelection_, uriList_, transfer_, w, static_cast<Time>(c.data.l[2]));
      XFlush(display_);
      return true;
    }
    return false;
  }

  void FinishDrop(HWND top, Window w, const XSelectionEvent& e) {
    bool ok = false;
    if (e.property != 0 && drag_.dropTop == top) {
      std::string bytes;
      Atom type = 0;
      if (ReadProperty(w, e.property, &bytes, &type)) {
        const std::vector<std::u16string> files = ParseUriList(bytes);
        const HWND target = FileTarget(top, drag_.point);
        if (target) {
          POINT p = drag_.point;
          ClientToScreen(top, &p);
          ScreenToClient(target, &p);
          ok = PostDroppedFiles(target, p, files);
        }
      }
    }
    SendXdnd(drag_.source, xdndFinished_, ok ? 1 : 0, ok ? static_cast<long>(xdndActionCopy_) : 0, 0, 0, w);
    drag_ = Drag{};
  }

  // ---- XDND: files dragged out to other programs ----
  void BeginForeignDrag(std::function<bool(std::string*)> render) override {
    out_ = OutDrag{};
    out_.render = std::move(render);
    // The source window owns the drag's selection: the target asks it for the files.
    XSetSelectionOwner(display_, xdndSelection_, selectionWindow_, CurrentTime);
    XFlush(display_);
  }

  void EndForeignDrag() override {
    ForeignDragLeave();
    out_ = OutDrag{};
  }

  void ForeignDragLeave() override {
    if (out_.target) SendXdnd(out_.target, xdndLeave_, 0, 0, 0, 0, selectionWindow_);
    out_.target = 0;
    out_.accepted = false;
    out_.awaitingStatus = false;
    out_.positionPending = false;
  }

  bool ForeignDragOver(POINT screen) override {
    if (!out_.render) return false;
    int version = 0;
    const Window target = XdndTargetAt(screen, &version);
    if (target != out_.target) {
      ForeignDragLeave();
      if (!target) return false;
      out_.target = target;
      out_.version = std::min(version, kXdndVersion);
      // One type: the files as a list of URIs.
      SendXdnd(target, xdndEnter_, static_cast<long>(out_.version) << 24, static_cast<long>(uriList_), 0, 0,
               selectionWindow_);
    }
    out_.point = screen;
    if (out_.awaitingStatus) {
      out_.positionPending = true;  // sent when the target has answered the last one
    } else {
      SendPosition();
    }
    WaitForDrag([] { return true; }, std::chrono::steady_clock::duration::zero());
    return out_.accepted;
  }

  bool ForeignDrop(POINT screen) override {
    ForeignDragOver(screen);
    // The answer to the last position decides: wait a moment for it.
    WaitForDrag([this] { return !out_.awaitingStatus && !out_.positionPending; }, std::chrono::seconds(2));
    if (!out_.target || !out_.accepted) {
      ForeignDragLeave();
      return false;
    }
    const Window target = out_.target;
    out_.finished = false;
    SendXdnd(target, xdndDrop_, 0, CurrentTime, 0, 0, selectionWindow_);
    // The target asks for the files (the export runs then) and says when it has them.
    const bool finished = WaitForDrag([this] { return out_.finished; }, std::chrono::seconds(60));
    out_.target = 0;  // a drop is no leave
    return finished && out_.finishedOk;
  }

  // The windows at a screen point from the top-level down (the topmost at each level), ending at
  // the first window of this program met.
  std::vector<Window> WindowsAt(POINT screen) {
    const Window root = RootWindow(display_, visual_.screen);
    std::vector<Window> chain;
    Window w = root;
    for (int depth = 0; depth < 32; ++depth) {
      int x = 0;
      int y = 0;
      Window child = 0;
      if (!XTranslateCoordinates(display_, root, w, screen.x, screen.y, &x, &y, &child) || !child) break;
      w = child;
      chain.push_back(w);
      if (tops_.count(w)) break;
    }
    return chain;
  }

  // Ours, or a window manager's frame around one of ours, is no other program's.
  bool OtherProgramAt(POINT screen) override {
    const std::vector<Window> chain = WindowsAt(screen);
    return !chain.empty() && !tops_.count(chain.back());
  }

  // The window of another program at a screen point that takes XDND drops, and its version; 0 for
  // none (or for a window of this program).
  Window XdndTargetAt(POINT screen, int* version) {
    for (const Window w : WindowsAt(screen)) {
      if (tops_.count(w)) return 0;
      Atom type = 0;
      int format = 0;
      unsigned long count = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, w, xdndAware_, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &data) ==
              Success &&
          data) {
        const long aware = count ? *reinterpret_cast<const long*>(data) : 0;
        XFree(data);
        if (aware >= 3) {
          *version = static_cast<int>(aware);
          return w;
        }
      }
    }
    return 0;
  }

  void SendPosition() {
    if (!out_.target) return;
    const long packed = (static_cast<long>(out_.point.x) << 16) | (static_cast<long>(out_.point.y) & 0xFFFF);
    SendXdnd(out_.target, xdndPosition_, 0, packed, CurrentTime, static_cast<long>(xdndActionCopy_), selectionWindow_);
    out_.awaitingStatus = true;
    out_.positionPending = false;
  }

  void HandleDragAnswer(const XClientMessageEvent& c) {
    if (!out_.target || static_cast<Window>(c.data.l[0]) != out_.target) return;
    if (c.message_type == xdndStatus_) {
      out_.accepted = (c.data.l[1] & 1) != 0;
      out_.awaitingStatus = false;
      if (out_.positionPending) SendPosition();
    } else if (c.message_type == xdndFinished_) {
      out_.finished = true;
      // Before version 5 a finished drop says nothing more: it went well.
      out_.finishedOk = out_.version < 5 || (c.data.l[1] & 1) != 0;
    }
  }

  // The target asks the drag's selection for its types or its files.
  bool AnswerDragRequest(const XSelectionRequestEvent& r, Atom property) {
    if (!out_.render || XGetSelectionOwner(display_, xdndSelection_) != selectionWindow_) return false;
    if (r.target == targets_) {
      const Atom offered[] = {targets_, uriList_};
      XChangeProperty(display_, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
      return true;
    }
    if (r.target != uriList_) return false;
    // Made once a drag, however often it is asked for.
    if (!out_.rendered) {
      out_.rendered = true;
      out_.made = out_.render(&out_.uris);
    }
    if (!out_.made) return false;
    PutText(r.requestor, property, uriList_, out_.uris);
    return true;
  }

  // Serves the drag's own events (answers, requests for the files, pieces of a long answer) until
  // `done` or the time is up (a limit of zero: what is waiting now); other events stay queued.
  template <class Done>
  bool WaitForDrag(Done done, std::chrono::steady_clock::duration limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      XFlush(display_);
      XEvent e;
      if (XCheckTypedWindowEvent(display_, selectionWindow_, ClientMessage, &e)) {
        HandleDragAnswer(e.xclient);
        continue;
      }
      if (XCheckTypedWindowEvent(display_, selectionWindow_, SelectionRequest, &e)) {
        AnswerSelectionRequest(e.xselectionrequest);
        continue;
      }
      bool piece = false;
      for (const IncrSend& send : incrSends_) {
        if (XCheckTypedWindowEvent(display_, send.requestor, PropertyNotify, &e)) {
          ContinueIncr(e.xproperty);  // other changes of a requestor's properties are not ours
          piece = true;
          break;
        }
      }
      if (piece) continue;
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, 20);
    }
  }

  void Handle(XEvent& e) {
    if (e.type == PropertyNotify && ContinueIncr(e.xproperty)) return;
    if (e.xany.window == selectionWindow_) {
      if (e.type == SelectionRequest) AnswerSelectionRequest(e.xselectionrequest);
      else if (e.type == SelectionClear && e.xselectionclear.selection == clipboard_) {
        clipText_.clear();
        clipHasText_ = false;
        clipData_.clear();
      } else if (e.type == ClientMessage) {
        HandleDragAnswer(e.xclient);
      }
      return;
    }
    const HWND top = Top(e.xany.window);
    if (!top) return;
    switch (e.type) {
      case Expose:
        Present(top, RECT{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width, e.xexpose.y + e.xexpose.height});
        break;
      case ButtonPress:
      case ButtonRelease: {
        ReleaseModifiersUp(e.xbutton.state);
        const bool down = e.type == ButtonPress;
        FollowEmbedded(top, e.xany.window, e.xbutton.x, e.xbutton.y, e.xbutton.x_root, e.xbutton.y_root);
        const POINT p = ToScreen(top, e.xbutton.x, e.xbutton.y);
        switch (e.xbutton.button) {
          case Button1: InjectMouseInput(down ? WM_LBUTTONDOWN : WM_LBUTTONUP, p); break;
          case Button2: InjectMouseInput(down ? WM_MBUTTONDOWN : WM_MBUTTONUP, p); break;
          case Button3: InjectMouseInput(down ? WM_RBUTTONDOWN : WM_RBUTTONUP, p); break;
          case Button4:
            if (down) InjectMouseInput(WM_MOUSEWHEEL, p, WHEEL_DELTA);
            break;
          case Button5:
            if (down) InjectMouseInput(WM_MOUSEWHEEL, p, -WHEEL_DELTA);
            break;
          default: break;
        }
        break;
      }
      case MotionNotify:
        FollowEmbedded(top, e.xany.window, e.xmotion.x, e.xmotion.y, e.xmotion.x_root, e.xmotion.y_root);
        InjectMouseInput(WM_MOUSEMOVE, ToScreen(top, e.xmotion.x, e.xmotion.y));
        break;
      case LeaveNotify:
        // A point no window covers: the tracked window hears of the leave.
        if (e.xcrossing.mode == NotifyNormal) InjectMouseInput(WM_MOUSEMOVE, POINT{-32768, -32768});
        break;
      case KeyPress:
      case KeyRelease: {
        // Auto-repeat comes as a release and a press at the same time: the release is dropped,
        // so the press arrives with the key still down (the previous-state bit set).
        if (e.type == KeyRelease && XEventsQueued(display_, QueuedAfterReading) > 0) {
          XEvent next;
          XPeekEvent(display_, &next);
          if (next.type == KeyPress && next.xkey.keycode == e.xkey.keycode && next.xkey.time == e.xkey.time) break;
        }
        ReleaseModifiersUp(e.xkey.state);
        char text[8] = {};
        KeySym sym = 0;
        const int n = XLookupString(&e.xkey, text, sizeof(text), &sym, nullptr);
        // The key comes from the unshifted symbol; the character from the modifiers in force
        // (Latin-1, which is where its code point lies).
        int vk = VirtualKey(XLookupKeysym(&e.xkey, 0));
        if (!vk) vk = VirtualKey(sym);
        const char16_t ch = n == 1 ? static_cast<char16_t>(static_cast<unsigned char>(text[0])) : 0;
        if (!vk) break;
        if (e.type == KeyPress) heldKeys_[e.xkey.keycode] = vk;
        else heldKeys_.erase(e.xkey.keycode);
        InjectKeyInput(vk, e.type == KeyPress, e.type == KeyPress ? ch : 0);
        break;
      }
      case EnterNotify:
        if (e.xcrossing.mode == NotifyNormal) InjectMouseInput(WM_MOUSEMOVE, ToScreen(top, e.xcrossing.x, e.xcrossing.y));
        break;
      case FocusIn:
        ReleaseKeysUp();
        if (e.xfocus.mode == NotifyNormal && !(GetWindowLongW(top, GWL_STYLE) & WS_DISABLED)) SetActiveWindow(top);
        break;
      case ConfigureNotify: {
        auto pending = pendingConfigures_.find(e.xconfigure.window);
        if (pending != pendingConfigures_.end() && pending->second > 0) {
          --pending->second;
          break;
        }
        RECT r;
        GetWindowRect(top, &r);
        if (e.xconfigure.width != RectWidth(r) || e.xconfigure.height != RectHeight(r)) {
          SetWindowPos(top, nullptr, 0, 0, e.xconfigure.width, e.xconfigure.height, SWP_NOMOVE | SWP_NOZORDER);
        }
        break;
      }
      case ClientMessage:
        if (HandleXdnd(top, e.xany.window, e.xclient)) break;
        // The close button does nothing while the system menu's Close item is greyed.
        if (static_cast<Atom>(e.xclient.data.l[0]) == wmDelete_ && IsSystemCloseEnabled(top)) PostMessageW(top, WM_CLOSE, 0, 0);
        break;
      case SelectionNotify:
        FinishDrop(top, e.xany.window, e.xselection);
        break;
      case PropertyNotify:
        if (e.xproperty.atom == settle_ && e.xproperty.state == PropertyNewValue) NoteSettleRequest(e.xproperty.window);
        break;
      default: break;
    }
  }

  // Keys released while another client had the keyboard never reach this program: a window
  // manager's shortcut (Alt+F4) keeps the release of its modifier. The layer would go on seeing
  // the key held (Alt: every later key a system key, so Esc and Enter no longer reach a dialog's
  // buttons). A key is let go of once the server says it is up: a modifier by the state an event
  // carries, any key by the keyboard's state when one of our windows gets the focus back.
  void ReleaseModifiersUp(unsigned state) {
    XModifierKeymap* map = nullptr;
    for (auto it = heldKeys_.begin(); it != heldKeys_.end();) {
      const int vk = it->second;
      if (vk != VK_SHIFT && vk != VK_CONTROL && vk != VK_MENU) {
        ++it;
        continue;
      }
      if (!map) map = XGetModifierMapping(display_);
      // A key on no modifier tells nothing by the state.
      const unsigned mask = ModifierMask(map, it->first);
      if (!mask || (state & mask)) {
        ++it;
        continue;
      }
      InjectKeyInput(vk, false);
      it = heldKeys_.erase(it);
    }
    if (map) XFreeModifiermap(map);
  }
  void ReleaseKeysUp() {
    if (heldKeys_.empty()) return;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (auto it = heldKeys_.begin(); it != heldKeys_.end();) {
      if (keys[it->first / 8] & (1 << (it->first % 8))) {
        ++it;
        continue;
      }
      InjectKeyInput(it->second, false);
      it = heldKeys_.erase(it);
    }
  }
  // The state bit of the modifier the key is on (0: none).
  static unsigned ModifierMask(const XModifierKeymap* map, unsigned keycode) {
    if (!map) return 0;
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[i * map->max_keypermod + k] == keycode) return 1u << i;
    return 0;
  }

  Display* display_;
  XVisualInfo visual_;
  void NoteSettleRequest(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, settle_, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1) {
      settleRequests_.emplace_back(w, *reinterpret_cast<long*>(data));
    }
    if (data) XFree(data);
  }

  Atom wmDelete_;
  Atom netWmName_;
  Atom utf8String_;
  Atom netWorkArea_;
  Atom clipboard_;
  Atom targets_;
  Atom textAtom_;
  bool clipHasText_ = false;
  std::vector<std::pair<Atom, std::string>> clipData_;  // registered formats by their names' atoms
  Atom transfer_;
  Atom incr_;
  Atom xdndAware_;
  Atom xdndEnter_;
  Atom xdndPosition_;
  Atom xdndStatus_;
  Atom xdndLeave_;
  Atom xdndDrop_;
  Atom xdndFinished_;
  Atom xdndSelection_;
  Atom xdndActionCopy_;
  Atom xdndTypeList_;
  Atom uriList_;
  Window selectionWindow_ = 0;
  Atom settle_;
  Atom settled_;
  std::vector<std::pair<Window, long>> settleRequests_;  // answered when the queue is idle
  std::string clipText_;
  bool shapes_ = false;  // the server has the SHAPE extension
  // Text going out to requestors in pieces.
  struct IncrSend {
    Window requestor;
    Atom property;
    Atom type;
    std::string bytes;
    size_t offset;
  };
  static constexpr size_t kIncrPiece = 64 * 1024;
  std::vector<IncrSend> incrSends_;
  struct Drag {
    Window source = 0;
    bool uris = false;
    bool accept = false;
    POINT point;
    HWND dropTop = nullptr;
  };
  Drag drag_;
  // A drag of this program over another program's window.
  static constexpr int kXdndVersion = 5;
  struct OutDrag {
    std::function<bool(std::string*)> render;
    Window target = 0;
    int version = 0;
    POINT point{0, 0};
    bool accepted = false;
    bool awaitingStatus = false;
    bool positionPending = false;
    bool finished = false;
    bool finishedOk = false;
    bool rendered = false;
    bool made = false;
    std::string uris;
  };
  OutDrag out_;
  Atom netWmWindowType_ = 0;
  Atom netWmIcon_ = 0;
  Atom netWmPid_ = 0;
  Atom netActiveWindow_ = 0;
  Atom netSupportingWmCheck_ = 0;
  bool grabbed_ = false;
  Colormap colormap_;
  bool ownColormap_ = false;  // colormap_ was made for the visual (not the screen's default)
  GC gc_ = nullptr;
  std::map<HWND, Window> windows_;
  std::map<Window, HWND> tops_;
  std::map<unsigned, Cursor> cursors_;
  std::map<Window, int> pendingConfigures_;
  std::set<Window> managed_;  // top-level windows the window manager places
  std::set<Window> embedded_;  // top-level windows inside another program's window
  std::map<unsigned, int> heldKeys_;  // keys pressed and not yet released: key code, virtual key
  bool following_ = false;     // the layer's record follows an embedded window: no native move
};

}  // namespace

// A request about a window another client destroyed meanwhile (a drag's target, a host's window)
// fails on the server; Xlib's default answer ends the program. The failure is ignored instead.
static int IgnoreXError(Display*, XErrorEvent*) { return 0; }

bool UseX11Backend(const char* name) {
  Display* display = XOpenDisplay(name);
  if (!display) return false;
  XSetErrorHandler(IgnoreXError);
  // The pixels are x8r8g8b8: a 24-bit TrueColor visual of those masks, the screen's own when it is
  // one (its windows then share the screen's colormap).
  const int screen = DefaultScreen(display);
  const auto fits = [](const XVisualInfo& v) {
    return v.depth == 24 && v.c_class == TrueColor && v.red_mask == 0xFF0000 && v.green_mask == 0x00FF00 &&
           v.blue_mask == 0x0000FF;
  };
  XVisualInfo wanted;
  std::memset(&wanted, 0, sizeof(wanted));
  wanted.visualid = XVisualIDFromVisual(DefaultVisual(display, screen));
  wanted.screen = screen;
  int count = 0;
  XVisualInfo* own = XGetVisualInfo(display, VisualIDMask | VisualScreenMask, &wanted, &count);
  XVisualInfo visual;
  std::memset(&visual, 0, sizeof(visual));
  const bool ownFits = own && count > 0 && fits(own[0]);
  if (ownFits) visual = own[0];
  if (own) XFree(own);
  if (!ownFits && (!XMatchVisualInfo(display, screen, 24, TrueColor, &visual) || !fits(visual))) {
    XCloseDisplay(display);
    return false;
  }
  SetWindowBackend(std::make_unique<X11Backend>(display, visual));
  return true;
}

uintptr_t GetNativeWindow(HWND top) {
  auto* x11 = dynamic_cast<X11Backend*>(&GetWindowBackend());
  return x11 ? static_cast<uintptr_t>(x11->Native(top)) : 0;
}

void SyncNativeDisplay() {
  if (auto* x11 = dynamic_cast<X11Backend*>(&GetWindowBackend())) x11->Sync();
}

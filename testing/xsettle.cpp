// Test helper: waits until a program on the X server has handled everything sent to it so far.
// Usage: xsettle [--timeout SECONDS] WINDOW-ID     settle: sets CALDER_SETTLE on the program's
//                                                  top-level window and waits for CALDER_SETTLED
//                                                  to take the same value (the program writes it
//                                                  once its queue has run dry: the input before it
//                                                  handled, the windows painted)
//        xsettle --close WINDOW-ID                 the window's close button (WM_DELETE_WINDOW)
// Exits 0 when answered (or the close was sent), 1 on a time-out or when the window is gone, 2 on
// a bad argument. The time-out (300 s unless given) bounds a failure; it paces nothing.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

bool gWindowGone = false;

int OnError(Display*, XErrorEvent* e) {
  if (e->error_code == BadWindow) gWindowGone = true;
  return 0;
}

bool Answered(Display* d, Window w, Atom settled, long value) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool same = false;
  if (XGetWindowProperty(d, w, settled, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 1) {
    same = *reinterpret_cast<long*>(data) == value;
  }
  if (data) XFree(data);
  return same;
}

int Usage() {
  std::fprintf(stderr, "usage: xsettle [--timeout SECONDS] WINDOW-ID | xsettle --close WINDOW-ID\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool close = false;
  double timeout = 300.0;
  const char* id = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--close") close = true;
    else if (a == "--timeout" && i + 1 < argc) timeout = std::strtod(argv[++i], nullptr);
    else if (!id) id = argv[i];
    else return Usage();
  }
  if (!id || timeout <= 0.0) return Usage();
  char* end = nullptr;
  const Window w = static_cast<Window>(std::strtoul(id, &end, 0));
  if (!end || *end || !w) return Usage();
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "xsettle: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(OnError);
  if (close) {
    XEvent m;
    std::memset(&m, 0, sizeof(m));
    m.xclient.type = ClientMessage;
    m.xclient.window = w;
    m.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    m.xclient.format = 32;
    m.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    m.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &m);
    XSync(d, False);
    const bool gone = gWindowGone;
    XCloseDisplay(d);
    if (gone) std::fprintf(stderr, "xsettle: window %s is gone\n", id);
    return gone ? 1 : 0;
  }
  const Atom settle = XInternAtom(d, "CALDER_SETTLE", False);
  const Atom settled = XInternAtom(d, "CALDER_SETTLED", False);
  // A value no earlier request used: the answer to this one, not to one before it.
  const long value = static_cast<long>(
      (static_cast<unsigned long>(getpid()) << 12 ^
       static_cast<unsigned long>(std::chrono::steady_clock::now().time_since_epoch().count() / 1000)) &
      0x7FFFFFFFul);
  XSelectInput(d, w, PropertyChangeMask);
  XChangeProperty(d, w, settle, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  XSync(d, False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  int result = 1;
  for (;;) {
    if (gWindowGone) {
      std::fprintf(stderr, "xsettle: window %s is gone\n", id);
      break;
    }
    bool check = false;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == PropertyNotify && e.xproperty.atom == settled && e.xproperty.state == PropertyNewValue) check = true;
    }
    if (check && Answered(d, w, settled, value)) {
      result = 0;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::fprintf(stderr, "xsettle: window %s did not settle within %g s\n", id, timeout);
      break;
    }
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
  }
  XCloseDisplay(d);
  return result;
}

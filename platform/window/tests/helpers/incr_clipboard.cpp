// Test helper: another X client that owns the CLIPBOARD selection and hands its text over in
// pieces (INCR), as programs do with text larger than one request. Usage: incr_clipboard FILE
// READY: takes the text of FILE, owns the selection, writes READY, serves requests until one
// transfer has ended (exit 0) or 20 seconds have passed (exit 2).
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "SelectionReply.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Display* d = XOpenDisplay(nullptr);
  if (!d || text.empty()) return 2;
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), utf8 = XInternAtom(d, "UTF8_STRING", False),
             incr = XInternAtom(d, "INCR", False);
  const Window self = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, clipboard, self, CurrentTime);
  XSync(d, False);
  if (FILE* f = std::fopen(argv[2], "w")) {
    std::fputs("owner\n", f);
    std::fclose(f);
  }
  constexpr size_t kPiece = 4096;
  Window requestor = 0;
  Atom property = 0;
  size_t offset = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // a bound, not a pace
  while (std::chrono::steady_clock::now() < end) {
    if (XPending(d) == 0) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 20);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == SelectionRequest) {
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XEvent reply = SelectionReply(r);
      if (r.target == utf8 && r.property != 0 && requestor == 0) {
        // The size first, as INCR; the pieces follow as the requestor deletes the property.
        requestor = r.requestor;
        property = r.property;
        offset = 0;
        XSelectInput(d, requestor, PropertyChangeMask);
        const long size = static_cast<long>(text.size());
        XChangeProperty(d, requestor, property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        reply.xselection.property = r.property;
      }
      XSendEvent(d, r.requestor, False, NoEventMask, &reply);
      XFlush(d);
    } else if (e.type == PropertyNotify && e.xproperty.window == requestor && e.xproperty.atom == property &&
               e.xproperty.state == PropertyDelete) {
      const size_t n = std::min(kPiece, text.size() - offset);
      XChangeProperty(d, requestor, property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data() + offset), static_cast<int>(n));
      XFlush(d);
      offset += n;
      if (n == 0) {
        XCloseDisplay(d);
        return 0;
      }
    }
  }
  XCloseDisplay(d);
  return 2;
}

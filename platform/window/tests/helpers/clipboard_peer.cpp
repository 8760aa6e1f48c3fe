// Test helper: another X client on the CLIPBOARD selection with data of a named target (a
// program's registered clipboard format).
//   clipboard_peer read TARGET OUT        asks the owner for TARGET, writes the bytes to OUT
//                                         (exit 0; 1 when refused, 2 on no answer)
//   clipboard_peer own TARGET FILE READY  owns the selection offering TARGET with FILE's bytes,
//                                         writes READY, serves until one TARGET transfer (exit 0)
//                                         or 20 seconds (exit 2)
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "SelectionReply.h"

namespace {

// Plays the other side of a clipboard exchange, either asking for one format or offering it. In
// read mode main requests a conversion into a property of its own hidden window, uses Wait for the
// SelectionNotify, and copies the property to a file. In own mode it takes the selection, signals
// readiness through a file, and answers requests in its own loop until the named format has been
// handed over. Wait takes matching events out of the queue and leaves the others there, polling
// briefly between looks so that its deadline is checked even when nothing arrives.
bool Wait(Display* d, Window w, int type, XEvent* out) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < end) {
    if (XCheckTypedWindowEvent(d, w, type, out)) return true;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, 20);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), targets = XInternAtom(d, "TARGETS", False);
  const Atom target = XInternAtom(d, argv[2], False), transfer = XInternAtom(d, "PEER_TRANSFER", False);
  const Window self = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  if (mode == "read") {
    XConvertSelection(d, clipboard, target, transfer, self, CurrentTime);
    XFlush(d);
    XEvent e;
    if (!Wait(d, self, SelectionNotify, &e)) return 2;
    // An owner refuses by answering with no property, which is different from no answer at all.
    if (e.xselection.property == 0) return 1;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so this reads up to 4 MiB. True deletes the property once it
    // has been read to its end.
    XGetWindowProperty(d, self, transfer, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data);
    std::ofstream out(argv[3], std::ios::binary);
    // count is in items of format bits: 300 items of format 8 make 300 bytes.
    if (data) out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(count * (format / 8)));
    if (data) XFree(data);
    XCloseDisplay(d);
    return 0;
  }
  if (mode != "own" || argc != 5) return 2;
  std::ifstream in(argv[3], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  XSetSelectionOwner(d, clipboard, self, CurrentTime);
  // The server must have handled the ownership request before the ready file appears, or a waiting
  // test could ask too early.
  XSync(d, False);
  if (FILE* f = std::fopen(argv[4], "w")) {
    std::fputs("owner\n", f);
    std::fclose(f);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < end) {
    // Events already in Xlib's queue no longer make the socket readable, so poll is used just when
    // the queue is empty.
    if (XPending(d) == 0) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 20);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != SelectionRequest) continue;
    const XSelectionRequestEvent& r = e.xselectionrequest;
    XEvent reply = SelectionReply(r);
    bool done = false;
    if (r.target == targets && r.property != 0) {
      // Xlib takes format 32 data as an array of long, even where long has 64 bits.
      const long offered[] = {static_cast<long>(targets), static_cast<long>(target)};
      XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 2);
      reply.xselection.property = r.property;
    } else if (r.target == target && r.property != 0) {
      XChangeProperty(d, r.requestor, r.property, target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
      reply.xselection.property = r.property;
      // A TARGETS query leaves done false, as a requestor usually asks for the list before the
      // data.
      done = true;
    }
    // Sent after the property is written, since the notification tells the requestor to read it.
    XSendEvent(d, r.requestor, False, NoEventMask, &reply);
    XFlush(d);
    if (done) {
      // The data lies on the requestor's window, so it outlives this connection.
      XCloseDisplay(d);
      return 0;
    }
  }
  XCloseDisplay(d);
  return 2;
}

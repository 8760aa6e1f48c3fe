// Test helper: another X client that drops files on a window through XDND, as a file manager
// does. Usage: xdnd_send WINDOW-ID X Y FILE... (X, Y within the window). Exits 0 when the target
// accepted and finished the drop, 1 when it refused, 2 on a time-out or a bad argument.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "SelectionReply.h"

namespace {

// Performs the source side of an XDND drag in one straight run, without a pointer. UriOf turns
// each path into a file URI for the list that the selection will hand out. main then owns
// XdndSelection, sends enter and position, waits for the target's status, and sends drop or leave
// accordingly. The wait lambda must keep serving selection requests, because the target fetches
// the list before it reports that it has finished.
std::string UriOf(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  // An unsigned byte keeps values from 0x80 up non-negative, which isalnum and the table index
  // need. A space, 0x20, takes hex[2] and hex[0] and becomes %20.
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::strchr("/-_.~", c)) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  // Base 0 accepts the id in decimal or with a 0x prefix.
  const Window target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  const int x = std::atoi(argv[2]);
  const int y = std::atoi(argv[3]);
  std::string list;
  for (int i = 4; i < argc; ++i) list += UriOf(argv[i]) + "\r\n";
  auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
  const Atom enter = atom("XdndEnter"), position = atom("XdndPosition"), status = atom("XdndStatus"),
             drop = atom("XdndDrop"), finished = atom("XdndFinished"), selection = atom("XdndSelection"),
             copy = atom("XdndActionCopy"), uriList = atom("text/uri-list");
  const Window self = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  // Ownership comes before the first message, so the target can ask for the data as soon as it
  // knows of the drag.
  XSetSelectionOwner(d, selection, self, CurrentTime);
  auto send = [&](Atom type, long l1, long l2, long l3, long l4) {
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(self);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
  };
  // Waits for a client message of the type to this window, answering selection requests.
  auto wait = [&](Atom type, XEvent* out) {
    // Each call gets its own 30 seconds. Client messages of other types are discarded, so a late
    // status does not end the wait for finished.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == SelectionRequest) {
          const XSelectionRequestEvent& r = e.xselectionrequest;
          // The reply starts as a refusal and stays one for any type but the URI list.
          XEvent reply = SelectionReply(r);
          if (r.target == uriList) {
            XChangeProperty(d, r.requestor, r.property, uriList, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            reply.xselection.property = r.property;
          }
          XSendEvent(d, r.requestor, False, 0, &reply);
          XFlush(d);
        } else if (e.type == ClientMessage && e.xclient.message_type == type) {
          *out = e;
          return true;
        }
      }
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 20);
    }
    return false;
  };
  int rootX = 0;
  int rootY = 0;
  Window child = 0;
  // XdndPosition carries root coordinates, while the arguments are relative to the target.
  XTranslateCoordinates(d, target, DefaultRootWindow(d), x, y, &rootX, &rootY, &child);
  // The top byte holds protocol version 5. Bit 0 is clear, so the types are in the message itself,
  // here just one.
  send(enter, 5L << 24, static_cast<long>(uriList), 0, 0);
  // The point is packed as x in the high 16 bits and y in the low: 300, 200 gives 19661000.
  send(position, 0, (static_cast<long>(rootX) << 16) | rootY, CurrentTime, static_cast<long>(copy));
  XEvent reply;
  if (!wait(status, &reply)) return 2;
  // Bit 0 of the status tells whether the target would take the drop here.
  if (!(reply.xclient.data.l[1] & 1)) {
    send(atom("XdndLeave"), 0, 0, 0, 0);
    return 1;
  }
  send(drop, 0, CurrentTime, 0, 0);
  if (!wait(finished, &reply)) return 2;
  // Bit 0 of XdndFinished reports whether the target carried the drop out.
  const int result = (reply.xclient.data.l[1] & 1) ? 0 : 1;
  XCloseDisplay(d);
  return result;
}

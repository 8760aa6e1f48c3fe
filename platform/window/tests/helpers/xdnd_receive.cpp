// Test helper: another X client that takes files dropped on its window through XDND and copies them
// (files, and folders with what they hold) into a folder, as a file manager does. Usage:
// xdnd_receive FOLDER READY-FILE X Y WIDTH HEIGHT. The window's id is written to READY-FILE once
// it is shown; each item copied is printed. Exits 0 after a drop whose items were all copied, 1
// when the drop brought none, 2 on a time-out or a bad argument.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The local paths of a text/uri-list (file:// URIs, %-escapes decoded).
std::vector<std::string> PathsOf(const std::string& list) {
  std::vector<std::string> paths;
  size_t at = 0;
  // A last line without a newline ends at list.size(), which puts at one past it and stops the
  // loop.
  while (at < list.size()) {
    size_t end = list.find('\n', at);
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(at, end - at);
    at = end + 1;
    // The lines of a text/uri-list end in CR LF; the CR would otherwise become part of the file
    // name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Comment lines starting with # and other schemes are skipped.
    if (line.rfind("file://", 0) != 0) continue;
    std::string path;
    for (size_t i = 7; i < line.size(); ++i) {
      // Both hex digits must be there; a line ending in "%4" keeps those characters as they are.
      if (line[i] == '%' && i + 2 < line.size()) {
        path += static_cast<char>(std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
      } else {
        path += line[i];
      }
    }
    paths.push_back(path);
  }
  return paths;
}

}  // namespace

// One event loop carries the whole drop: enter decides whether files are offered, position answers
// with that decision, drop asks for the data, and SelectionNotify copies the files, reports back
// and ends the program. offersFiles and source hold the state between these messages.
int main(int argc, char** argv) {
  if (argc < 7) return 2;
  const std::filesystem::path folder = argv[1];
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 2;
  auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
  const Atom aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
             status = atom("XdndStatus"), leave = atom("XdndLeave"), drop = atom("XdndDrop"),
             finished = atom("XdndFinished"), selection = atom("XdndSelection"), copy = atom("XdndActionCopy"),
             typeList = atom("XdndTypeList"), uriList = atom("text/uri-list"), transfer = atom("XDND_RECEIVED");
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), std::atoi(argv[3]), std::atoi(argv[4]),
                                       static_cast<unsigned>(std::atoi(argv[5])), static_cast<unsigned>(std::atoi(argv[6])),
                                       0, 0, 0x404850);
  const long version = 5;
  // XdndAware marks the window as a drop target, with the protocol version as its value. It is set
  // before mapping, so that a source finds it as soon as the window shows.
  XChangeProperty(d, w, aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&version), 1);
  // Needed for MapNotify. The XDND messages and SelectionNotify need no mask, as they are sent
  // straight to this client's window.
  XSelectInput(d, w, StructureNotifyMask);
  XMapRaised(d, w);
  XFlush(d);

  // Sends an XDND message whose first value is this window, by which the source knows who answers.
  // The values not passed stay zero; in a status that means an empty rectangle, so the source goes
  // on sending positions.
  auto send = [&](Window to, Atom type, long l1, long l4) {
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(w);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &e);
    XFlush(d);
  };

  bool offersFiles = false;
  Window source = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (XPending(d) == 0) {
      pollfd fd{ConnectionNumber(d), POLLIN, 0};
      poll(&fd, 1, 20);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) {
      XSync(d, False);
      // Written after the window is mapped, so whoever waits for the file gets the id of a window
      // that can take a drop. The temporary stream closes the file at the end of the statement.
      std::ofstream(argv[2]) << static_cast<unsigned long>(w) << "\n";
      continue;
    }
    if (e.type == ClientMessage && e.xclient.message_type == enter) {
      source = static_cast<Window>(e.xclient.data.l[0]);
      offersFiles = false;
      // Bit 0 says the source has more than three types and lists them in its XdndTypeList
      // property; otherwise up to three stand in the message itself, in values 2 to 4.
      if (e.xclient.data.l[1] & 1) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, source, typeList, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
          // Format 32 items arrive as longs, the size of an Atom, so the data can be read as an
          // Atom array.
          for (unsigned long i = 0; i < count; ++i) offersFiles = offersFiles || reinterpret_cast<Atom*>(data)[i] == uriList;
          XFree(data);
        }
      } else {
        for (int i = 2; i < 5; ++i) offersFiles = offersFiles || static_cast<Atom>(e.xclient.data.l[i]) == uriList;
      }
    } else if (e.type == ClientMessage && e.xclient.message_type == position) {
      source = static_cast<Window>(e.xclient.data.l[0]);
      send(source, status, offersFiles ? 1 : 0, offersFiles ? static_cast<long>(copy) : 0);
    } else if (e.type == ClientMessage && e.xclient.message_type == leave) {
      offersFiles = false;
    } else if (e.type == ClientMessage && e.xclient.message_type == drop) {
      source = static_cast<Window>(e.xclient.data.l[0]);
      // The conversion uses the drop's own timestamp, as XDND asks. The answer comes later as a
      // SelectionNotify.
      XConvertSelection(d, selection, uriList, transfer, w, static_cast<Time>(e.xclient.data.l[2]));
      XFlush(d);
    } else if (e.type == SelectionNotify) {
      std::string list;
      // No property means the source refused; the list then stays empty and the drop counts as
      // failed.
      if (e.xselection.property) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, transfer, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
          list.assign(reinterpret_cast<const char*>(data), count);
          XFree(data);
        }
      }
      const std::vector<std::string> paths = PathsOf(list);
      // An empty list is a failure, and one failed item makes the whole result a failure, though
      // the items after it are still copied.
      bool copied = !paths.empty();
      for (const std::string& path : paths) {
        std::error_code error;
        const std::filesystem::path to = folder / std::filesystem::path(path).filename();
        // The error_code form reports a failed copy in error, where the other form would throw and
        // leave the source without its XdndFinished.
        std::filesystem::copy(path, to,
                              std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive,
                              error);
        if (error) {
          copied = false;
        } else {
          std::printf("%s\n", to.c_str());
        }
      }
      // Comes after the copying, since the source may drop its data or files once it hears that
      // the drop has finished.
      send(source, finished, copied ? 1 : 0, copied ? static_cast<long>(copy) : 0);
      XCloseDisplay(d);
      return copied ? 0 : 1;
    }
  }
  XCloseDisplay(d);
  return 2;
}

// The test helpers' answer to a selection request: a SelectionNotify to the requestor that
// refuses (no property) until the caller names the property it wrote.
#pragma once

#include <cstring>

#include <X11/Xlib.h>

inline XEvent SelectionReply(const XSelectionRequestEvent& r) {
  XEvent reply;
  std::memset(&reply, 0, sizeof reply);
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r.requestor;
  reply.xselection.selection = r.selection;
  reply.xselection.target = r.target;
  reply.xselection.time = r.time;
  reply.xselection.property = 0;
  return reply;
}

#pragma once

// The program's windows as a test sees them through an X connection of its own.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace apptest {

// The program's main window under `w`: its class is the program's name and it is the large one;
// 0 when none is there.
inline Window findMainWindow(Display* dpy, Window w) {
  XClassHint hint{};
  if (XGetClassHint(dpy, w, &hint)) {
    const bool ours = hint.res_class && std::strcmp(hint.res_class, "Korvia") == 0;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    XWindowAttributes a{};
    if (ours && XGetWindowAttributes(dpy, w, &a) && a.width >= 900 && !a.override_redirect)
      return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) found = findMainWindow(dpy, children[i]);
    if (children) XFree(children);
  }
  return found;
}

// The program's main window on the whole screen, once the server has seen every request sent
// before.
inline Window findMainWindow(Display* dpy) {
  XSync(dpy, False);
  return findMainWindow(dpy, DefaultRootWindow(dpy));
}

// Mapped and shown (its parents too).
inline bool viewable(Display* dpy, Window w) {
  XWindowAttributes a{};
  return w && XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
}

// The close button, as a window manager sends it (WM_DELETE_WINDOW).
inline void closeAsTheWindowManagerDoes(Display* dpy, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &e);
  XSync(dpy, False);
}

}  // namespace apptest

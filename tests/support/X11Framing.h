#pragma once

// What a window manager and a background setter do to windows, for capture tests that run
// without either: claim a window for another process, put a client inside a frame, publish a
// desktop background pixmap.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>

#include "support/X11TestWindow.h"

namespace testsupport {

// Sets _NET_WM_PID (0 removes it, as on a window-manager frame).
inline void setWindowPid(const X11TestDisplay& d, Window w, long pid) {
  Atom prop = XInternAtom(d.get(), "_NET_WM_PID", False);
  if (pid == 0) {
    XDeleteProperty(d.get(), w, prop);
  } else {
    XChangeProperty(d.get(), w, prop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
  }
  d.sync();
}

// Moves the client into the frame at (x, y) and marks it managed (WM_STATE normal), as a
// reparenting window manager does. Map the client before the frame. The frame must outlive the
// client's X11TestWindow (declare it first): destroying a frame destroys what it holds.
inline void frameClient(const X11TestDisplay& d, Window frame, Window client, int x, int y) {
  setWindowPid(d, frame, 0);
  XReparentWindow(d.get(), client, frame, x, y);
  Atom wmState = XInternAtom(d.get(), "WM_STATE", False);
  long state[2] = {1 /* NormalState */, 0};
  XChangeProperty(d.get(), client, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(state), 2);
  d.sync();
}

// A desktop background of one colour, published on the root as background setters do
// (_XROOTPMAP_ID). Removed again at the end.
class RootBackground {
 public:
  RootBackground(const X11TestDisplay& d, int width, int height, uint32_t rgb) : d_(d) {
    pixmap_ = XCreatePixmap(d.get(), d.root(), unsigned(width), unsigned(height),
                            unsigned(DefaultDepth(d.get(), DefaultScreen(d.get()))));
    d.fill(pixmap_, 0, 0, width, height, rgb);
    long id = long(pixmap_);
    XChangeProperty(d.get(), d.root(), XInternAtom(d.get(), "_XROOTPMAP_ID", False), XA_PIXMAP, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&id), 1);
    d.sync();
  }
  ~RootBackground() {
    XDeleteProperty(d_.get(), d_.root(), XInternAtom(d_.get(), "_XROOTPMAP_ID", False));
    XFreePixmap(d_.get(), pixmap_);
    d_.sync();
  }
  RootBackground(const RootBackground&) = delete;
  RootBackground& operator=(const RootBackground&) = delete;

 private:
  const X11TestDisplay& d_;
  Pixmap pixmap_ = 0;
};

}  // namespace testsupport

#pragma once

// Names a region of an X screen as a monitor (XRandR 1.5), the way a multi-display desk shows
// up to the capture code. Link X11::Xrandr to use it.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>

namespace testsupport {

// Sets (or replaces) the monitor `name` on the screen of `display`, bound to the first output.
// Returns false when the display cannot be opened or has no output.
inline bool setMonitor(const std::string& display, const char* name, int x, int y, int width,
                       int height, bool primary) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  XRRScreenResources* res = XRRGetScreenResources(dpy, DefaultRootWindow(dpy));
  const bool ok = res && res->noutput > 0;
  if (ok) {
    XRRMonitorInfo* m = XRRAllocateMonitor(dpy, 1);
    m->name = XInternAtom(dpy, name, False);
    m->primary = primary;
    m->x = x;
    m->y = y;
    m->width = width;
    m->height = height;
    m->outputs[0] = res->outputs[0];
    XRRSetMonitor(dpy, DefaultRootWindow(dpy), m);
    XSync(dpy, False);
    XFree(m);
  }
  if (res) XRRFreeScreenResources(res);
  XCloseDisplay(dpy);
  return ok;
}

// Removes the monitor `name` from the screen of `display`, as another program (xrandr
// --delmonitor) would. Returns false when the display cannot be opened.
inline bool deleteMonitor(const std::string& display, const char* name) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  XRRDeleteMonitor(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, name, False));
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}

// Whether the screen of `display` lists the monitor `name` (false when it cannot be opened).
inline bool hasMonitor(const std::string& display, const char* name) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const Atom wanted = XInternAtom(dpy, name, False);
  int n = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), False, &n);
  bool found = false;
  for (int i = 0; monitors && i < n; ++i) found = found || monitors[i].name == wanted;
  if (monitors) XRRFreeMonitors(monitors);
  XCloseDisplay(dpy);
  return found;
}

}  // namespace testsupport

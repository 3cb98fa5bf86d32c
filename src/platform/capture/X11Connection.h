#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/CaptureTypes.h"

struct _XDisplay;

namespace capture {

// One connection to the X server, with the EWMH and XRandR queries the capture needs. Every
// connection the program opens itself is one of these, whatever uses it.
// A connection is used by one thread at a time.
//
// A lost server does not end the program: the connection is marked dead. The X library then
// keeps it locked for the thread that found the server gone (it expects the program to end),
// so any X call from another thread would wait for good. Once marked dead, the queries below
// answer nothing without asking, and the connection's end leaves it open. Whoever shares one
// connection between threads asks under a lock of its own and checks isAlive() first.
// Its end passes the exit gate (X11ExitGate.h): after the X library's shut-down it is left
// as it is too.
class X11Connection {
 public:
  using XID = unsigned long;

  // A display that is there is waited for, however busy; `giveUp` ends the wait for one that
  // turns this client away (see openX11Display).
  static std::unique_ptr<X11Connection> open(const std::string& name,
                                             const std::function<bool()>& giveUp = nullptr);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  _XDisplay* display() const { return dpy_; }
  XID root() const { return root_; }
  int screenWidth() const;
  int screenHeight() const;
  XID atom(const char* name, bool onlyIfExists = false);

  std::vector<DisplayInfo> monitors();
  // Top-level windows in stacking order (bottom first): the window manager's client list when
  // one runs, else the mapped children of the root window.
  std::vector<WindowInfo> windows();
  std::optional<WindowInfo> window(uint32_t id);

  // False once the server connection was lost; nothing sent on it arrives any more, and
  // nothing may be asked of it.
  bool isAlive() const;
  // Runs a request round-trip and reports whether any request since the last check failed.
  bool sync();

  // A 32-bit property (CARDINAL, WINDOW, ATOM, PIXMAP ...) of the given type, or nothing when
  // the window lacks it.
  std::optional<std::vector<unsigned long>> cardinalList(XID window, const char* property,
                                                         XID type);

  explicit X11Connection(_XDisplay* dpy);

 private:
  std::string textProperty(XID window, const char* property);

  _XDisplay* dpy_;
  XID root_;
};

}  // namespace capture

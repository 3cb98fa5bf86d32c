#pragma once

#include <cstdint>
#include <string>

namespace portal {

// Which back end captures the screen and posts the receiver's input.
enum class DisplayBackend {
  X11,              // an X11 session: XShm/XComposite capture, XTest input
  WaylandPortal,    // a Wayland session: the desktop portal and PipeWire
  WaylandNoPortal,  // a Wayland session without the portal: nothing can be captured or posted
  NoDisplay,        // neither an X server nor a Wayland compositor
};

// What start-up reads from the session: the environment and the portal's interfaces on the
// session bus (their versions, 0 where the interface is missing).
struct SessionFacts {
  std::string sessionType;     // XDG_SESSION_TYPE
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string x11Display;      // DISPLAY
  uint32_t screenCastVersion = 0;
  uint32_t remoteDesktopVersion = 0;
};

struct BackendChoice {
  DisplayBackend capture = DisplayBackend::NoDisplay;
  DisplayBackend input = DisplayBackend::NoDisplay;
  // Localization key of what the user is told when sharing or remote control can't work
  // here; empty when both can.
  std::string captureMessageKey;
  std::string inputMessageKey;
};

// Whether the session is a Wayland one. An XWayland DISPLAY beside it reaches only X11
// windows and posts input to nothing, so it never makes the session an X11 one.
bool isWaylandSession(const SessionFacts& facts);

// The back ends for these facts.
BackendChoice chooseBackends(const SessionFacts& facts);

// The facts of the running session; the portal is asked only on a Wayland session.
SessionFacts currentSessionFacts();

// The choice for this process's session now: the environment is read at each call (cheap),
// the portal asked once. Logged when it is first made and when it changes.
BackendChoice systemBackendChoice();

const char* backendName(DisplayBackend backend);

// The kind of portal session a share asks for, and whether the portal can remember the user's
// choice in it (then only the first share on a desktop shows the portal's dialog).
struct CastSessionPlan {
  enum class Kind { ScreenCast, RemoteDesktop };
  Kind kind = Kind::ScreenCast;
  bool remembered = false;
  bool operator==(const CastSessionPlan&) const = default;
};

// A RemoteDesktop session (the screen and the receiver's input in one dialog) only where the
// portal offers one and the user lets the receiver control this computer; otherwise a
// ScreenCast session, which the portal remembers from version 4 on (a RemoteDesktop session
// from version 2 on). Where the portal can remember a ScreenCast session but not a
// RemoteDesktop one, a share with remote control so asks each time and one without asks once.
CastSessionPlan planCastSession(uint32_t screenCastVersion, uint32_t remoteDesktopVersion,
                                bool remoteControlAllowed);

}  // namespace portal

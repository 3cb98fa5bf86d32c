/*
 * Decides how the screen is captured and input posted, from three environment variables and two
 * portal interface versions. The decision itself is a pure function of those facts, so it can be
 * run on made-up ones; separate functions read the real environment and ask the portal over the
 * session bus. The process-wide entry point joins both, reading the environment at each call but
 * keeping the portal's first answer, and logs when the chosen pair changes.
 */
#include "platform/portal/DisplaySession.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/portal/PortalConnection.h"

namespace portal {

namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable becomes an empty string, the same as one set to nothing; a std::string must
  // not be built from null.
  return v ? v : "";
}

}  // namespace

bool isWaylandSession(const SessionFacts& facts) {
  if (facts.sessionType == "wayland") return true;
  if (facts.sessionType == "x11") return false;
  // No type (a session started by hand, a container) or one that says nothing of the
  // display ("tty"): a compositor's socket decides.
  return !facts.waylandDisplay.empty();
}

BackendChoice chooseBackends(const SessionFacts& facts) {
  BackendChoice choice;
  if (isWaylandSession(facts)) {
    // Capture and input are judged apart: versions 4 and 0 give portal capture but no input, with
    // only the input message set.
    if (facts.screenCastVersion > 0) {
      choice.capture = DisplayBackend::WaylandPortal;
    } else {
      choice.capture = DisplayBackend::WaylandNoPortal;
      choice.captureMessageKey = "Wayland_NoScreenCastPortal";
    }
    if (facts.remoteDesktopVersion > 0) {
      choice.input = DisplayBackend::WaylandPortal;
    } else {
      choice.input = DisplayBackend::WaylandNoPortal;
      choice.inputMessageKey = "Wayland_NoRemoteDesktopPortal";
    }
    return choice;
  }
  // Type "tty" with no Wayland socket and DISPLAY ":0" ends here as X11.
  if (!facts.x11Display.empty()) {
    choice.capture = choice.input = DisplayBackend::X11;
    return choice;
  }
  choice.capture = choice.input = DisplayBackend::NoDisplay;
  return choice;
}

SessionFacts currentSessionFacts() {
  SessionFacts facts;
  facts.sessionType = envValue("XDG_SESSION_TYPE");
  facts.waylandDisplay = envValue("WAYLAND_DISPLAY");
  facts.x11Display = envValue("DISPLAY");
  if (isWaylandSession(facts)) {
    // Without a session bus both versions stay 0, which reads as missing interfaces.
    if (auto bus = PortalConnection::openSessionBus()) {
      facts.screenCastVersion = bus->interfaceVersion(kScreenCastInterface);
      facts.remoteDesktopVersion = bus->interfaceVersion(kRemoteDesktopInterface);
    }
  }
  return facts;
}

const char* backendName(DisplayBackend backend) {
  switch (backend) {
    case DisplayBackend::X11: return "X11";
    case DisplayBackend::WaylandPortal: return "Wayland portal";
    case DisplayBackend::WaylandNoPortal: return "Wayland without portal";
    case DisplayBackend::NoDisplay: return "no display";
  }
  return "?";
}

CastSessionPlan planCastSession(uint32_t screenCastVersion, uint32_t remoteDesktopVersion,
                                bool remoteControlAllowed) {
  // Remote control outranks being remembered: versions 5 and 1 give RemoteDesktop, not remembered,
  // when control is allowed, and ScreenCast, remembered, when it is not.
  if (remoteDesktopVersion > 0 && remoteControlAllowed)
    return {CastSessionPlan::Kind::RemoteDesktop, remoteDesktopVersion >= 2};
  return {CastSessionPlan::Kind::ScreenCast, screenCastVersion >= 4};
}

BackendChoice systemBackendChoice() {
  SessionFacts facts;
  facts.sessionType = envValue("XDG_SESSION_TYPE");
  facts.waylandDisplay = envValue("WAYLAND_DISPLAY");
  facts.x11Display = envValue("DISPLAY");
  if (isWaylandSession(facts)) {
    // The portal's interfaces are asked once: they do not come and go within a session.
    static const std::pair<uint32_t, uint32_t> versions = [] {
      auto facts = currentSessionFacts();
      return std::pair{facts.screenCastVersion, facts.remoteDesktopVersion};
    }();
    // The first call on a Wayland session may block here while the portal starts; threads arriving
    // meanwhile wait for the same initialisation.
    facts.screenCastVersion = versions.first;
    facts.remoteDesktopVersion = versions.second;
  }
  BackendChoice c = chooseBackends(facts);
  // Logged when first made and whenever it changes (a test's X server coming and going).
  static std::mutex mutex;
  // Empty until the first call, so the first choice differs from it and is logged.
  static std::optional<std::pair<DisplayBackend, DisplayBackend>> logged;
  std::lock_guard lock(mutex);
  // Only the back ends are compared: a new DISPLAY value that leads to the same pair logs nothing.
  if (logged == std::pair{c.capture, c.input}) return c;
  logged = std::pair{c.capture, c.input};
  KLOG_INFO("display session: type '%s', Wayland '%s', X11 '%s'; capture: %s, input: %s",
            facts.sessionType.c_str(), facts.waylandDisplay.c_str(), facts.x11Display.c_str(),
            backendName(c.capture), backendName(c.input));
  if (c.capture == DisplayBackend::WaylandNoPortal)
    KLOG_WARN(
        "display session: Wayland without the desktop portal's ScreenCast interface; "
        "the screen cannot be shared");
  if (c.input == DisplayBackend::WaylandNoPortal)
    KLOG_WARN(
        "display session: Wayland without the desktop portal's RemoteDesktop interface; "
        "remote control cannot reach the desktop");
  return c;
}

}  // namespace portal

/*
 * Maps the session's display backend to a capture provider, and passes on the message key that the
 * same choice carries.
 */
#include "platform/capture/CaptureProvider.h"
#include "platform/capture/PortalCaptureProvider.h"
#include "platform/foundation/Log.h"
#include "platform/portal/DisplaySession.h"

namespace capture {

// Null means no capture: no display, Wayland without a portal, or an X11 connection that failed to
// open. remoteControlWanted reaches only the portal provider.
std::shared_ptr<CaptureProvider> createSystemCaptureProvider(
    std::function<bool()> remoteControlWanted) {
  switch (portal::systemBackendChoice().capture) {
    case portal::DisplayBackend::X11: return createX11CaptureProvider();
    case portal::DisplayBackend::WaylandPortal:
      return std::make_shared<PortalCaptureProvider>(std::move(remoteControlWanted));
    case portal::DisplayBackend::WaylandNoPortal:
      // XWayland's screen would show only X11 windows over black: better no capture at all.
      KLOG_WARN("capture: no screen cast portal on this Wayland session");
      return nullptr;
    case portal::DisplayBackend::NoDisplay: break;
  }
  return nullptr;
}

std::string captureUnavailableMessageKey() {
  return portal::systemBackendChoice().captureMessageKey;
}

}  // namespace capture

/*
 * Keeps the user's yes or no to remote control in the user defaults and posts a notification when
 * it is set; with nothing stored, the chosen input back end decides.
 */
#include "platform/input/InputPermission.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/portal/DisplaySession.h"

namespace input {

bool InputPermission::isProcessTrusted() {
  auto& defaults = foundation::UserDefaults::standard();
  // A stored no is an answer too, so on Wayland it outranks the portal's default yes.
  if (defaults.hasKey(kAllowedKey)) return defaults.boolForKey(kAllowedKey);
  return portal::systemBackendChoice().input == portal::DisplayBackend::WaylandPortal;
}

void InputPermission::setProcessTrusted(bool allowed) {
  foundation::UserDefaults::standard().setBool(kAllowedKey, allowed);
  KLOG_INFO("remote control %s by the user", allowed ? "allowed" : "taken back");
  foundation::NotificationCenter::defaultCenter().post(kChangedNotification);
}

}  // namespace input

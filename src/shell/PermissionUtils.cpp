/*
 * Logs a requested settings address and then hands it to a hook if one is set.
 */
#include "shell/PermissionUtils.h"

#include "platform/foundation/Log.h"

namespace korvia {

namespace {
// Empty until setOpenHook fills it. Setting an empty function removes the hook again, and requests
// are then just logged.
std::function<void(const std::string&)>& permissionOpenHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
}  // namespace

void PermissionUtils::openKeyBoardSetting() { openSettingsAddress(kKeyboardAddress); }

void PermissionUtils::openSettingsAddress(const std::string& address) {
  KLOG_INFO("settings page not available on this system, would open: %s", address.c_str());
  if (permissionOpenHook()) permissionOpenHook()(address);
}

void PermissionUtils::setOpenHook(std::function<void(const std::string&)> hook) {
  permissionOpenHook() = std::move(hook);
}

}  // namespace korvia

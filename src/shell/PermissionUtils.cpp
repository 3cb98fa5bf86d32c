#include "shell/PermissionUtils.h"

#include "platform/foundation/Log.h"

namespace korvia {

namespace {
std::function<void(const std::string&)>& openHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}
}  // namespace

void PermissionUtils::openKeyBoardSetting() { openSettingsAddress(kKeyboardAddress); }

void PermissionUtils::openSettingsAddress(const std::string& address) {
  KLOG_INFO("settings page not available on this system, would open: %s", address.c_str());
  if (openHook()) openHook()(address);
}

void PermissionUtils::setOpenHook(std::function<void(const std::string&)> hook) {
  openHook() = std::move(hook);
}

}  // namespace korvia

#pragma once

#include <functional>
#include <string>

namespace korvia {

// The system settings pages the permission prompts offer to open. Linux has no counterpart of
// these pages (nothing here grants screen recording, accessibility or local-network access), so
// opening one logs the address it would open; tests install a hook to see which.
class PermissionUtils {
 public:
  static constexpr const char* kAccessibilityAddress =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  static constexpr const char* kScreenCaptureAddress =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
  static constexpr const char* kLocalNetworkAddress =
      "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?"
      "Privacy_LocalNetwork";
  static constexpr const char* kKeyboardAddress =
      "x-apple.systempreferences:com.apple.preference.universalaccess?Virtual_Keyboard";

  static void openKeyBoardSetting();
  static void openSettingsAddress(const std::string& address);
  static void setOpenHook(std::function<void(const std::string&)> hook);
};

}  // namespace korvia

/*
 * Passes each preference straight through to the standard user defaults. The two init functions
 * fill in a starting value by different tests: the aspect setting by its value, the touch-back
 * setting by whether its key exists.
 */
#include "link/settings.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace krlink {

using foundation::UserDefaults;

void settings::initKeepAspectValue() {
  if (getKeepAspectValue() == 0) setKeepAspectValue(1);
}

int64_t settings::getKeepAspectValue() {
  return UserDefaults::standard().integerForKey(kKeepScreenRatioKey);
}

void settings::setKeepAspectValue(int64_t value) {
  KLOG_INFO("aspect value changes ==> %lld", static_cast<long long>(value));
  UserDefaults::standard().setInteger(kKeepScreenRatioKey, value);
}

void settings::initTouchBackValue() {
  // Tests for the key, not the value, so a stored "0" survives every launch.
  if (!UserDefaults::standard().hasKey(kTouchBackKey)) setTouchBackValue("1");
}

std::optional<std::string> settings::getTouchBackValue() {
  return UserDefaults::standard().stringForKey(kTouchBackKey);
}

void settings::setTouchBackValue(const std::string& value) {
  UserDefaults::standard().setString(kTouchBackKey, value);
}

int64_t settings::getTouchBackMode() {
  // No init function covers this one, so it reads 0 until something is stored.
  return UserDefaults::standard().integerForKey(kTouchFeedbackMode);
}

void settings::setTouchBackMode(int64_t value) {
  KLOG_INFO("touch back mode value changes ==> %lld", static_cast<long long>(value));
  UserDefaults::standard().setInteger(kTouchFeedbackMode, value);
}

}  // namespace krlink

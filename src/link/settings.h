#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krlink {

// The three preferences that change how casting and remote control behave, kept in the standard
// user defaults and never cached, so every reader sees a change at once.
class settings {
 public:
  settings() = delete;

  static constexpr const char* kKeepScreenRatioKey = "kKeepScreenRatioKey";
  static constexpr const char* kTouchBackKey = "kTouchBackKey";
  static constexpr const char* kTouchFeedbackMode = "kTouchFeedbackMode";

  // Stores 1 when the value reads 0 (absent reads 0). Start-up calls it on the first run only,
  // so a user's later 0 survives.
  static void initKeepAspectValue();
  static int64_t getKeepAspectValue();
  static void setKeepAspectValue(int64_t value);

  // Stores "1" when nothing is stored. Start-up calls it at every launch.
  static void initTouchBackValue();
  // "1": touches on the receiver control this machine, "0": they don't; none when never stored.
  static std::optional<std::string> getTouchBackValue();
  static void setTouchBackValue(const std::string& value);

  static int64_t getTouchBackMode();
  static void setTouchBackMode(int64_t value);
};

}  // namespace krlink

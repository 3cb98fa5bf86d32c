#include "cast/VideoStreamEnvironment.h"

#include "platform/foundation/UserDefaults.h"

namespace cast {

void VideoStreamEnvironment::loadSettings(const foundation::UserDefaults& defaults) {
  if (auto preset = defaults.stringForKey(kPresetKey); preset && !preset->empty()) {
    encoderSettings.preset = *preset;
  }
  if (auto tune = defaults.stringForKey(kTuneKey); tune && !tune->empty()) {
    encoderSettings.tune = *tune;
  }
  scrambleKey = ScrambleKey::fromSettings(defaults);
}

}  // namespace cast

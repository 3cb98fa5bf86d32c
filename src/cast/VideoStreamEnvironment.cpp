#include "cast/VideoStreamEnvironment.h"

#include "cast/VideoSockListManager.h"
#include "link/CastMoreListManager.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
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

VideoStreamEnvironment VideoStreamEnvironment::live(
    std::shared_ptr<capture::CaptureProvider> capture) {
  VideoStreamEnvironment env;
  env.capture = std::move(capture);
  env.backPressure = [] { return VideoSockListManager::getInstance().backPressure(); };
  env.castSourceType = [] { return int(krlink::KorviaGlobal::getCastSourceType()); };
  env.castWindowId = [] { return krlink::KorviaGlobal::getCastWindowID(); };
  env.castingToSeveral = [] {
    return !krlink::CastMoreListManager::getInstance().getCastMoreIpList().empty();
  };
  env.publishVirtualDisplayId = [](uint32_t id) { krlink::KorviaGlobal::setVirtualDisplayID(id); };
  // Every receiver of the cast gets the connected receiver's choice.
  if (auto device = krlink::DataManage::sharedDataManage().curConnectDevice()) {
    env.veskoSafetyVer = device->veskoSafetyVer;
  }
  env.loadSettings(foundation::UserDefaults::standard());
  return env;
}

}  // namespace cast

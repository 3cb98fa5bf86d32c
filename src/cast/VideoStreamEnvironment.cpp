/*
 * Supplies a video stream with its settings, its capture size and its encoder. live() fills the
 * environment for a real cast, partly with callbacks that query the connection when called and
 * partly with values read once; the other methods then work from those fields.
 */
#include "cast/VideoStreamEnvironment.h"

#include "cast/KRVirtualDisplayManager.h"
#include "cast/MediaPacket.h"
#include "link/CastMoreListManager.h"
#include "link/DataManage.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace cast {

void VideoStreamEnvironment::loadSettings(const foundation::UserDefaults& defaults) {
  // A missing or empty setting leaves the current preset as it is, and the tuning below follows
  // the same rule.
  if (auto preset = defaults.stringForKey(kPresetKey); preset && !preset->empty()) {
    encoderSettings.preset = *preset;
  }
  if (auto tune = defaults.stringForKey(kTuneKey); tune && !tune->empty()) {
    encoderSettings.tune = *tune;
  }
  scrambleKey = ScrambleKey::fromSettings(defaults);
}

rules::Size VideoStreamEnvironment::screenSize(KRVirtualDisplayManager* virtualDisplayManager,
                                               bool extendDisplay) const {
  if (extendDisplay) {
    if (virtualDisplayManager) {
      auto [w, h] = virtualDisplayManager->currentVirtualDisplaySize();
      // Both sides must be positive; otherwise the fallback size below is used, as it is without a
      // manager.
      if (w > 0 && h > 0) return {int64_t(int32_t(w)), int64_t(int32_t(h))};
    }
    return {2560, 1600};
  }
  if (!capture) return {0, 0};
  auto main = capture->mainDisplay();
  if (!main) return {0, 0};
  const double scale = capture->backingScaleFactor();
  // The frame is scaled before the fraction is dropped: 1440x900 at scale 2 gives 2880x1800, and a
  // width of 1365 at 1.5 gives 2047.
  return {int64_t(int32_t(main->frame.width * scale)),
          int64_t(int32_t(main->frame.height * scale))};
}

std::shared_ptr<media::CompressionSession> VideoStreamEnvironment::createEncoder(
    int64_t width, int64_t height, media::CompressionSessionDelegate* delegate,
    std::shared_ptr<foundation::DispatchQueue> queue, foundation::Error* error) const {
  // Works on a copy, so the size and headroom set here never reach the shared encoderSettings.
  media::CompressionSessionConfig config = encoderSettings;
  config.width = int(width);
  config.height = int(height);
  // Pictures come out as Annex-B behind room for the media header: from the encoder to every
  // receiver's socket they are not copied again.
  config.annexBHeadroom = kMediaHeaderSize;
  return makeEncoder(config, delegate, std::move(queue), error);
}

foundation::NotificationCenter& VideoStreamEnvironment::center() const {
  return notifications ? *notifications : foundation::NotificationCenter::defaultCenter();
}

VideoStreamEnvironment VideoStreamEnvironment::live(
    std::shared_ptr<capture::CaptureProvider> capture, krlink::ReceiverConnectionPtr connection) {
  VideoStreamEnvironment env;
  env.capture = std::move(capture);
  // The callbacks hold the connection itself and resolve it at each call. With a null connection
  // they therefore follow whichever one is current at that moment, not the one current when the
  // environment was made.
  env.castSourceType = [connection] {
    return int(krlink::connectionOrCurrent(connection)->castSourceType());
  };
  env.castWindowId = [connection] {
    return krlink::connectionOrCurrent(connection)->castWindowID();
  };
  env.castingToSeveral = [] {
    // The list counts as several as soon as it has one entry.
    return !krlink::CastMoreListManager::getInstance().getCastMoreIpList().empty();
  };
  env.publishVirtualDisplayId = [connection](uint32_t id) {
    krlink::connectionOrCurrent(connection)->setVirtualDisplayID(id);
  };
  // Every receiver of the cast gets the connected receiver's choice.
  if (auto device = krlink::connectionOrCurrent(connection)->receiver()) {
    // Read once, unlike the callbacks above: a later change of the receiver's choice does not
    // reach this environment. Without a receiver the default, false, stays.
    env.veskoSafetyVer = device->veskoSafetyVer;
  }
  env.loadSettings(foundation::UserDefaults::standard());
  return env;
}

}  // namespace cast

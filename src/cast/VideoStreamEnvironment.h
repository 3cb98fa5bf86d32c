#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "cast/FrameScrambler.h"
#include "cast/VideoStreamRules.h"
#include "link/ReceiverConnection.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/media/CompressionSession.h"

namespace foundation {
class NotificationCenter;
}

namespace cast {

class KRVirtualDisplayManager;

// Cast source types, as the process-wide flags hold them.
enum CastSourceType : int {
  kCastSourceMainDisplay = 0,
  kCastSourceExtendDisplay = 1,
  kCastSourceWindow = 2
};

// What a video stream reads from the rest of the program. The cast manager fills it from the
// process-wide records (current receiver, cast flags, cast-more list); tests fill it with their
// own.
struct VideoStreamEnvironment {
  std::shared_ptr<capture::CaptureProvider> capture;
  // The back-pressure figures admission reads instead of the stream's own fan-out (whose lead
  // member is the connected receiver's connection); unset in a real cast.
  std::function<rules::BackPressure()> backPressure;
  std::function<int()> castSourceType = [] { return int(kCastSourceMainDisplay); };
  std::function<uint32_t()> castWindowId = [] { return uint32_t(0); };
  // True while casting to more than one receiver (encoder requests are then ignored).
  std::function<bool()> castingToSeveral = [] { return false; };
  // Publishes the extended display's id to the process-wide flags.
  std::function<void(uint32_t)> publishVirtualDisplayId = [](uint32_t) {};
  // The connected receiver wants scrambled pictures (type 0x103).
  bool veskoSafetyVer = false;
  ScrambleKey scrambleKey = ScrambleKey::builtIn();
  // Encoder preset and tuning; the size is the stream's.
  media::CompressionSessionConfig encoderSettings;
  std::function<std::shared_ptr<media::CompressionSession>(
      const media::CompressionSessionConfig&, media::CompressionSessionDelegate*,
      std::shared_ptr<foundation::DispatchQueue>, foundation::Error*)>
      makeEncoder = media::createH264CompressionSession;
  foundation::NotificationCenter* notifications = nullptr;  // null: the default centre

  static constexpr const char* kPresetKey = "KorviaH264Preset";
  static constexpr const char* kTuneKey = "KorviaH264Tune";
  // Reads the encoder settings (and the scramble key) from the user's settings.
  void loadSettings(const foundation::UserDefaults& defaults);

  // The pixel size of what a stream captures: the extended display's current mode (2560x1600
  // until it has one), or the main display in backing pixels (0x0 without a display). Sides
  // are truncated to 32 bits.
  rules::Size screenSize(KRVirtualDisplayManager* virtualDisplayManager, bool extendDisplay) const;
  // A new H.264 session of the given size with the encoder settings, delivering to `delegate`
  // on `queue`; none (and `error` set) when it cannot be made.
  std::shared_ptr<media::CompressionSession> createEncoder(
      int64_t width, int64_t height, media::CompressionSessionDelegate* delegate,
      std::shared_ptr<foundation::DispatchQueue> queue, foundation::Error* error) const;
  foundation::NotificationCenter& center() const;  // the given centre, or the default one

  // The environment of a real cast: the process-wide cast flags, the connected receiver's
  // safety-version choice, the cast-more list and the user's settings.
  // What is shared (source, window) and the receiver's choices are read from the connection,
  // and the extended display's id is published there (null: the current one).
  static VideoStreamEnvironment live(std::shared_ptr<capture::CaptureProvider> capture,
                                     krlink::ReceiverConnectionPtr connection = nullptr);
};

}  // namespace cast

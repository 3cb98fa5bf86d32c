/*
 * Holds the settings of the three capture paths as constant tables. Each accessor builds its table
 * on the first call and returns the same object afterwards, so a stage can keep the reference
 * instead of a copy. Initializers must stay in the order in which the fields are declared.
 */
#include "cast/stream/StreamPolicy.h"

namespace cast {

// The only path that is not paced, so strictOrder has no slots to act on here. It alone may force
// a key frame of the cached picture on an empty delivery, and reads an asked rate of 0 as 1. At 30
// fps the factor 0.9 asks the capture for 30 ms between frames (0.9 of 33.3).
const StreamPolicy& StreamPolicy::shareableContent() {
  static const StreamPolicy p{
      .path = Path::ShareableContent,
      .name = "SCKVideoStream",
      .queuePrefix = "com.korvia.sck",
      .statsLabel = nullptr,
      .captureNoun = "stream",
      .minimumFrameIntervalFactor = 0.9,
      .keyFrameDueLog = "SCK idr need*************",
      .rateFallback = RateFallback::AtLeastOne,
      .logStaleFrames = true,
      .keyFrameFromCacheOnEmptyDelivery = true,
      .rateLimit = RateLimit::PresentationTime,
      .smoothing = false,
      .keepAlive = false,
      .startupRecoveryAtAdmission = false,
      .configurationWithNextKeyFrame = false,
      .keyFrameRequestResendsConfiguration = false,
      .immediateKeyFrameRebasesPacer = false,
      .staleEncoded = "dropping stale encoded output encoder",
      .packetizer = {.name = "SCKVideoStream",
                     .configOnAnyFirstPicture = true,
                     .holdPicturesUntilKeyFrame = true,
                     .logKeyFrames = false,
                     .scrambledLog = "SCK send encrypted buffer"},
      .paced = false,
      .strictOrder = false,
  };
  return p;
}

// The only path with keepAlive, and the only one whose due configuration goes with the next forced
// key frame. At 30 fps the factor 0.75 asks for 25 ms between frames. It is paced without
// strictOrder, so slots may fall less than 1 ms apart.
const StreamPolicy& StreamPolicy::displayStream() {
  static const StreamPolicy p{
      .path = Path::DisplayStream,
      .name = "INTELVideoStream",
      .queuePrefix = "com.korvia.intel",
      .statsLabel = "INTEL_PIPELINE",
      .captureNoun = "stream",
      .minimumFrameIntervalFactor = 0.75,
      .keyFrameDueLog = nullptr,
      .rateFallback = RateFallback::KeepCurrent,
      .logStaleFrames = false,
      .keyFrameFromCacheOnEmptyDelivery = false,
      .rateLimit = RateLimit::DisplayTime,
      .smoothing = true,
      .keepAlive = true,
      .startupRecoveryAtAdmission = true,
      .configurationWithNextKeyFrame = true,
      .keyFrameRequestResendsConfiguration = true,
      .immediateKeyFrameRebasesPacer = false,
      .staleEncoded = "ignoring frame from stale encoder",
      .packetizer = {.name = "INTELVideoStream",
                     .configOnAnyFirstPicture = false,
                     .holdPicturesUntilKeyFrame = false,
                     .logKeyFrames = true,
                     .scrambledLog = "intel send encrypted buffer"},
      .paced = true,
      .strictOrder = false,
  };
  return p;
}

// Paced like the display stream, but strictOrder keeps the slots at least 1 ms apart. An immediate
// key frame rebases the pacer and takes uptime milliseconds as its time, where the other paths use
// monotonic nanoseconds. With keepAlive off, a still screen does not re-encode the cached picture.
const StreamPolicy& StreamPolicy::screenInput() {
  static const StreamPolicy p{
      .path = Path::ScreenInput,
      .name = "ARMVideoStream",
      .queuePrefix = "com.korvia.arm",
      .statsLabel = "ARM_PIPELINE",
      .captureNoun = "session",
      .minimumFrameIntervalFactor = 0.9,
      .keyFrameDueLog = nullptr,
      .rateFallback = RateFallback::KeepCurrent,
      .logStaleFrames = false,
      .keyFrameFromCacheOnEmptyDelivery = false,
      .rateLimit = RateLimit::SampleTime,
      .smoothing = true,
      .keepAlive = false,
      .startupRecoveryAtAdmission = true,
      .configurationWithNextKeyFrame = false,
      .keyFrameRequestResendsConfiguration = true,
      .immediateKeyFrameRebasesPacer = true,
      .staleEncoded = "ignoring frame from stale encoder",
      .packetizer = {.name = "ARMVideoStream",
                     .configOnAnyFirstPicture = true,
                     .holdPicturesUntilKeyFrame = false,
                     .logKeyFrames = true,
                     .scrambledLog = "veskoSafe , ARM send encrypted buffer"},
      .paced = true,
      .strictOrder = true,
  };
  return p;
}

}  // namespace cast

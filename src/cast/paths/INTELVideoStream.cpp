#include "cast/paths/INTELVideoStream.h"

namespace cast {

INTELVideoStream::INTELVideoStream(VideoStreamEnvironment env, KRVirtualDisplayManager* vdm,
                                   bool isVirtual)
    : PacedVideoStream({.kind = Kind::DisplayStream,
                        .name = "INTELVideoStream",
                        .queuePrefix = "com.korvia.intel",
                        .statsLabel = "INTEL_PIPELINE",
                        .captureNoun = "stream",
                        .keepAlive = true,
                        .strictOrder = false,
                        .displayTimeRateLimit = true,
                        .minimumFrameIntervalFactor = 0.75,
                        .configBeforeAnyFirstFrame = false,
                        .immediateIdrRebasesPacer = false},
                       std::move(env), vdm, isVirtual) {}

std::shared_ptr<INTELVideoStream> INTELVideoStream::create(VideoStreamEnvironment env,
                                                           KRVirtualDisplayManager* vdm,
                                                           bool isVirtual) {
  auto stream = std::make_shared<INTELVideoStream>(std::move(env), vdm, isVirtual);
  stream->observe({kChangeEncoderAttributeNotification});
  return stream;
}

}  // namespace cast

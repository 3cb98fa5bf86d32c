/*
 * Gives the shared paced stream its screen-input policy. create() subscribes to two encoder
 * notifications, and does so after make_shared because observe() hands out weak_from_this(), which
 * is still empty inside a constructor.
 */
#include "cast/paths/ARMVideoStream.h"

namespace cast {

ARMVideoStream::ARMVideoStream(VideoStreamEnvironment env, KRVirtualDisplayManager* vdm,
                               bool isVirtual)
    : PacedVideoStream(StreamPolicy::screenInput(), std::move(env), vdm, isVirtual) {}

std::shared_ptr<ARMVideoStream> ARMVideoStream::create(VideoStreamEnvironment env,
                                                       KRVirtualDisplayManager* vdm,
                                                       bool isVirtual) {
  auto stream = std::make_shared<ARMVideoStream>(std::move(env), vdm, isVirtual);
  stream->observe({kChangeEncoderAttributeNotification, kChangeEncoderAttributeForM1Notification});
  return stream;
}

}  // namespace cast

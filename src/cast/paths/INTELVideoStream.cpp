/*
 * Gives the shared paced stream its display-stream policy. create() subscribes to the one general
 * encoder notification, after make_shared, since the weak pointer that observe() passes on needs
 * an owning shared_ptr.
 */
#include "cast/paths/INTELVideoStream.h"

namespace cast {

INTELVideoStream::INTELVideoStream(VideoStreamEnvironment env, KRVirtualDisplayManager* vdm,
                                   bool isVirtual)
    : PacedVideoStream(StreamPolicy::displayStream(), std::move(env), vdm, isVirtual) {}

std::shared_ptr<INTELVideoStream> INTELVideoStream::create(VideoStreamEnvironment env,
                                                           KRVirtualDisplayManager* vdm,
                                                           bool isVirtual) {
  auto stream = std::make_shared<INTELVideoStream>(std::move(env), vdm, isVirtual);
  stream->observe({kChangeEncoderAttributeNotification});
  return stream;
}

}  // namespace cast

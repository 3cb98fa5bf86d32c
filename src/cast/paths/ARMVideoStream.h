#pragma once

#include <atomic>
#include <memory>

#include "cast/paths/PacedVideoStream.h"

namespace cast {
inline constexpr const char* kChangeEncoderAttributeForM1Notification =
    "changeEncoderAttributeRelatedForM1";
}

namespace cast {

// The screen-input capture path: like the display-stream path without the keep-alive (a still
// screen sends nothing), with a sample-time rate limit and a pacer whose slots always rise by
// at least 1 ms, so a codec configuration never leaves after its picture.
class ARMVideoStream final : public PacedVideoStream {
 public:
  static std::shared_ptr<ARMVideoStream> create(VideoStreamEnvironment env,
                                                KRVirtualDisplayManager* virtualDisplayManager,
                                                bool isVirtual);

  ARMVideoStream(VideoStreamEnvironment env, KRVirtualDisplayManager* vdm, bool isVirtual);
};

}  // namespace cast

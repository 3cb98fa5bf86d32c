#pragma once

#include <memory>

#include "cast/older/AllInOneVideoSender.h"

namespace cast {

// The older all-in-one screen sender of Apple-CPU systems: a screen input captured on its own
// "videoData" queue, sizes rounded up to a multiple of 8, header and payload written as two
// writes, and receiver requests from "changeEncoderAttributeRelatedForM1".
class VideoSession final : public AllInOneVideoSender {
 public:
  static std::shared_ptr<VideoSession> create(krlink::DevicePtr device, Options options);

  VideoSession(krlink::DevicePtr device, Options options);
};

}  // namespace cast

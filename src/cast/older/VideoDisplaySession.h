#pragma once

#include <memory>

#include "cast/older/AllInOneVideoSender.h"

namespace cast {

// The older all-in-one screen sender of other systems: a display stream delivered on the main
// queue, sizes rounded up to even, each packet written as one write with a rising tag, a still
// screen's last picture encoded again from the third tick after the last captured frame, and
// receiver requests from "changeEncoderAttributeRelated".
class VideoDisplaySession final : public AllInOneVideoSender {
 public:
  static std::shared_ptr<VideoDisplaySession> create(krlink::DevicePtr device, Options options);

  VideoDisplaySession(krlink::DevicePtr device, Options options);
};

}  // namespace cast

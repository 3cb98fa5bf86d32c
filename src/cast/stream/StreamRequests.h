#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cast/EncoderAttributes.h"
#include "platform/foundation/NotificationCenter.h"

namespace cast {

// The requests a video stream takes from the rest of the program, as notifications: the
// receiver's encoder requests (under each of `encoderRequests`) and the extended display's
// change of mode. Each reaches the stream on the posting thread while the stream lives.
template <typename Stream>
std::vector<foundation::Observation> observeStreamRequests(
    foundation::NotificationCenter& center, const std::weak_ptr<Stream>& weak,
    const std::vector<std::string>& encoderRequests) {
  std::vector<foundation::Observation> observations;
  for (const auto& name : encoderRequests) {
    observations.push_back(center.addObserver(name, [weak](const foundation::Notification& n) {
      auto self = weak.lock();
      if (!self) return;
      const auto* attrs = n.objectAs<EncoderAttributes>();
      self->changeEncoderAttributeRelated(attrs ? *attrs : EncoderAttributes{});
    }));
  }
  observations.push_back(center.addObserver(kVirtualDisplayResolutionChangedNotification,
                                            [weak](const foundation::Notification&) {
                                              if (auto self = weak.lock())
                                                self->onVirtualDisplayResolutionChanged();
                                            }));
  return observations;
}

}  // namespace cast

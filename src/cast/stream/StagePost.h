#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/DispatchQueue.h"

namespace cast {

// How one stage of a stream sends another a message: `task` runs with the stream on `queue`,
// unless the stream is gone by then. The task holds the stream only while it runs.
template <typename Stream>
void postToStage(const std::weak_ptr<Stream>& weak, foundation::DispatchQueue& queue,
                 std::function<void(Stream&)> task) {
  queue.async([weak, task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

}  // namespace cast

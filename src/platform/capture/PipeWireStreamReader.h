#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/capture/CaptureTypes.h"
#include "platform/foundation/Error.h"

namespace capture {

// Reads the pictures of one PipeWire video node (a screen cast's stream) on a thread of its
// own: shared-memory buffers in BGRx/RGBx (or with alpha), scaled to the configured size in
// I420 from a bounded picture pool, no faster than the configured interval.
class PipeWireStreamReader {
 public:
  // Both on PipeWire's thread. `ended`: the node went away or the stream failed.
  using PictureHandler = std::function<void(media::VideoFramePtr)>;
  using EndHandler = std::function<void()>;

  PipeWireStreamReader(StreamConfiguration config, PictureHandler picture, EndHandler ended);
  // Stops the thread: no handler runs once this returns.
  ~PipeWireStreamReader();
  PipeWireStreamReader(const PipeWireStreamReader&) = delete;
  PipeWireStreamReader& operator=(const PipeWireStreamReader&) = delete;

  // Connects to the node through `fd`, a remote the portal opened (owned by the reader from
  // now on), or with -1 to the user's PipeWire daemon.
  std::optional<foundation::Error> connect(int fd, uint32_t node);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace capture

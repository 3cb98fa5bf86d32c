#pragma once

#include <cstdint>

namespace krlink::channel {

// Receives the round-trip times measured from heartbeat replies (milliseconds, 1..9999). The
// network diagnosis implements it and uses the samples while it can't time ICMP echoes.
class HeartbeatRttSink {
 public:
  virtual ~HeartbeatRttSink() = default;
  virtual void pushHeartbeatRttSample(int64_t milliseconds) = 0;
};

}  // namespace krlink::channel

#pragma once

namespace net {

// Holds back the I/O thread's wake-ups for the sends queued on this thread while it lives (TCP
// writes and UDP datagrams alike): the sockets written meanwhile are served by one task on the
// I/O thread when the outermost batch ends, instead of one task (and one wake-up) each. One
// packet handed to every receiver of a cast so costs one wake-up, whatever the number of
// receivers. Each socket still sends in the order its sends were queued, and nothing is delayed
// beyond the batch's own end.
class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
};

}  // namespace net

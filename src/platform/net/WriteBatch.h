#pragma once

namespace net {

// Holds back the sends queued on this thread while it lives (TCP writes and UDP datagrams alike)
// until the outermost batch ends. Then the TCP writes that the system takes at once are written
// from this thread, one after another, without waking the I/O thread; whatever is left (a full
// send buffer, a datagram, a failure to report) is served by one task on the I/O thread instead
// of one task (and one wake-up) each. One packet handed to every receiver of a cast so costs at
// most one wake-up, whatever the number of receivers. Each socket still sends in the order its
// sends were queued, and nothing is delayed beyond the batch's own end.
class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;
};

}  // namespace net

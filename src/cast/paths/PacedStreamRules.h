#pragma once

#include <cstdint>

#include "platform/media/MediaTime.h"

// The pure decisions of the paced capture paths (display stream and screen input): the rate
// limit at admission, presentation-time smoothing, the keep-alive re-encode of a still screen
// and the paced sender. Kept apart from the streams so they can be checked as tables.
namespace cast::paced {

// Display stream: a picture whose display time (ns) follows the last admitted one by less than
// 0.58 frame intervals is dropped. A zero display time on either side never drops.
bool displayTimeTooSoon(uint64_t lastNs, uint64_t nowNs, int64_t fps);

// Screen input: a sample that follows the last admitted one by more than 0 and less than 0.84
// frame intervals is dropped; a repeated or earlier time passes.
bool sampleTimeTooSoon(media::MediaTime last, media::MediaTime t, int64_t fps);

struct Smoothed {
  media::MediaTime pts;
  bool rebasePacer = false;  // the sender re-anchors on this picture
};

// Pulls a picture's presentation time towards one frame interval after the last submitted one,
// so that capture jitter does not reach the receiver. Gaps of two intervals or more, or going
// back by half an interval or more, are kept as they are and re-anchor the pacer.
Smoothed smoothPresentationTime(media::MediaTime last, media::MediaTime t, int64_t fps);

// The keep-alive timer of the display stream, one tick per frame interval. A still screen
// delivers no pictures, so from the third tick without one the last picture is encoded again.
struct KeepAlive {
  int64_t sinceLastPictureMs = 0;
  // Advances one tick; true when this tick should re-encode the cached picture (when there is
  // one and back-pressure lets it through). The count rises in every case.
  bool tick(int64_t fps);
  void pictureArrived() { sinceLastPictureMs = 0; }
};

// The paced sender: packets leave on their own queue at times that follow their presentation
// times, at most one frame slot (never more than 40 ms) after they were produced.
class Pacer {
 public:
  // strictOrder: every slot lies at least 1 ms after the previous one (screen input), so a
  // codec configuration always leaves before the picture that shares its presentation time.
  explicit Pacer(bool strictOrder) : strictOrder_(strictOrder) {}

  struct Decision {
    uint64_t timestamp = 0;  // 32.32 packet time
    double delayMs = 0;      // until the packet is handed to the connections
    double slotMs = 0;       // wall time of the packet's slot
    bool rebased = false;
    bool rebaseLogged = false;  // a drift rebase (not a forced or first one)
    double ptsDelta = 0;        // for the rebase line
    double diffMs = 0;
    int64_t zeroDelayCount = 0;  // late packets in a row before a drift rebase
  };

  // nowWallMs: wall clock; uptimeMs: uptime clock for the packet timestamp.
  Decision schedule(media::MediaTime pts, double nowWallMs, uint64_t uptimeMs, int64_t fps);
  void forceRebaseNextFrame() { forceRebase_ = true; }
  bool rebasePending() const { return forceRebase_; }
  void reset();  // a new capture session: the next packet re-anchors
  int64_t consecutiveZeroDelayCount() const { return zeroDelayCount_; }

  static double frameSlotMs(int64_t fps);

 private:
  bool strictOrder_;
  bool forceRebase_ = true;
  media::MediaTime basePts_;
  uint64_t baseNtp_ = 0;
  double baseWallMs_ = 0;
  double lastSlotMs_ = 0;
  int64_t zeroDelayCount_ = 0;
};

}  // namespace cast::paced

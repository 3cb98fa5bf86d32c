#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Clock.h"

namespace krlink::channel {

// The decisions of the two receiver channels, as plain functions of what they look at, so the
// rules can be checked as tables.

// Error numbers after which a re-dial waits a moment for the network to settle.
bool isTextChannelSettleError(int errorNumber);  // network or host unreachable
bool isJsonChannelSettleError(int errorNumber);  // those and host down
inline constexpr double kSettleDelaySeconds = 0.5;

// ---- Command channel: what to do when the connection drops ----

struct TextDisconnectInputs {
  bool hasCurrentReceiver = false;
  bool haveHostModel = false;    // the receiver keeps the JSON channel (moderator mode)
  bool haveBackDevlist = false;  // the user is back on the receiver list
  bool jsonRemoveReConnect = false;
  double secondsSinceJsonData = 0;  // since the JSON channel last heard the receiver
  double secondsSinceFirstAttempt = 0;
};

enum class TextDisconnectAction {
  Reconnect,      // re-dial the same address
  NotifyFailure,  // the connect flow's attempt failed: tell the screens, stop trying
  None,
};

inline constexpr double kConnectRetryWindowSeconds = 3.0;
inline constexpr double kJsonLivenessForTextSeconds = 35.0;

TextDisconnectAction textDisconnectAction(const TextDisconnectInputs& in);

// ---- JSON channel: disconnect report and heartbeat tick ----

enum class JsonDisconnectAction { Redial, Offline, Nothing };
inline constexpr double kOfflineSeconds = 36.0;
inline constexpr double kRedialSeconds = 6.0;

JsonDisconnectAction jsonDisconnectAction(bool removeReConnect, double secondsSinceData,
                                          bool hasCurrentReceiver);

// A receiver that takes nothing of what is written to it for as long as a silent one is given
// before the JSON channel re-dials counts as silent too: the write time-out of both channels.
inline constexpr double kPeerNotReadingSeconds = kRedialSeconds;
// Replies that only acknowledge the receiver's own messages ("replyInfo") are left out from the
// moment at least this much of what was written to it still waits until it has taken what waited
// for it then (its system acknowledged it): a receiver that keeps sending and stops reading
// cannot make them pile up.
inline constexpr uint64_t kAcknowledgementHoldBytes = 16 * 1024;

enum class HeartbeatTickAction { SendHeartbeat, Redial, Offline };
// secondsSinceActivity: since the last data or the last connection attempt, whichever is later.
HeartbeatTickAction heartbeatTickAction(double secondsSinceActivity, double secondsSinceData);

// The number the next heartbeat carries; advances the counter. Numbers wrap after 800000.
inline constexpr int64_t kHeartbeatIndexMax = 800000;
int64_t takeHeartbeatIndex(int64_t& index);

// A round-trip sample from a heartbeat reply: only when a heartbeat was sent and the time is
// between 1 and 9999 ms.
std::optional<int64_t> heartbeatRttSample(int64_t lastHeartbeatSendMs, int64_t nowMs);

// A pushed "mirrorControl" that arrives this soon after a preview stop was sent is stale.
inline constexpr int64_t kMirrorControlQuietMs = 1499;
bool isWithinPreviewStopQuietTime(int64_t lastSendStopMirTimeMs, int64_t nowMs);

// ---- Both channels: pacing and logging of their own re-dials ----

// The pause before a channel's own re-dial, by how many it has made since its last connection
// or since a caller's own attempt: the first at once, then 0.5 s doubling to at most 2 s. A
// receiver whose process is gone refuses at once, and re-dialling it without a pause is a busy
// loop (thousands of attempts a second) until the give-up rule ends it.
inline constexpr double kRedialBackoffFirstSeconds = 0.5;
inline constexpr double kRedialBackoffMaxSeconds = 2.0;
double redialBackoffSeconds(int redialsSoFar);

// A channel's own re-dials: paced by redialBackoffSeconds, and told apart from a caller's own
// attempt. A re-dial whose moment has come dials only if `stillWanted` says the channel was not
// closed, given up or dialled by a caller meanwhile. The channel owns this object and outlives
// the re-dials it schedules.
class Redialer {
 public:
  void schedule(std::function<bool()> stillWanted, std::function<void()> dial);
  // True while one of these re-dials is dialling.
  bool dialling() const { return dialling_; }
  // An attempt is starting: a caller's own (not one of ours) starts the pacing afresh.
  void noteAttempt() {
    if (!dialling_) count_ = 0;
  }
  // Connected: the next re-dial after a drop goes at once.
  void connected() { count_ = 0; }
  void reset() {
    count_ = 0;
    dialling_ = false;
  }

 private:
  int count_ = 0;
  bool dialling_ = false;
};

// Logs a run of equal failures once: the first is logged, the repeats are only counted until
// the run ends (another failure, a connection, giving up), when their number is logged once.
class RepeatedFailureLog {
 public:
  // None for a repeat, which is not to be logged; else the failure starts a run and is to be
  // logged, after the number of unlogged repeats of the run it ends (0 for none).
  std::optional<int> note(const std::string& failure);
  // Ends the run; returns how many repeats went unlogged.
  int endRun();
  bool inRepeat() const { return repeats_ > 0; }

 private:
  std::optional<std::string> last_;
  int repeats_ = 0;
};

// Runs the task on the main queue after the delay; a zero delay means the next turn of the main
// queue rather than a scheduler entry.
void runOnMainAfter(foundation::Duration delay, std::function<void()> task);

// Seconds since 1970 on the scheduler's clock (virtual in tests).
double wallSeconds();
int64_t wallMilliseconds();

}  // namespace krlink::channel

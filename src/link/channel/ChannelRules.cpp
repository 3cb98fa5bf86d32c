/*
 * Decides, from the times, flags and error numbers passed in, whether a dropped or silent channel
 * is dialled again, reported or left alone. The decision functions keep no state; Redialer and
 * RepeatedFailureLog hold small counters that their owner restarts on a connection or a fresh
 * attempt. Redialer::schedule takes its pause from redialBackoffSeconds and waits through
 * runOnMainAfter.
 */
#include "link/channel/ChannelRules.h"

#include <algorithm>
#include <cerrno>

#include "platform/foundation/Scheduler.h"

namespace krlink::channel {

bool isTextChannelSettleError(int errorNumber) {
  return errorNumber == ENETUNREACH || errorNumber == EHOSTUNREACH;
}

bool isJsonChannelSettleError(int errorNumber) {
  return errorNumber == ENETUNREACH || errorNumber == EHOSTUNREACH || errorNumber == EHOSTDOWN;
}

TextDisconnectAction textDisconnectAction(const TextDisconnectInputs& in) {
  if (!in.hasCurrentReceiver) {
    return in.secondsSinceFirstAttempt > kConnectRetryWindowSeconds
               ? TextDisconnectAction::NotifyFailure
               : TextDisconnectAction::Reconnect;
  }
  if (in.haveHostModel) {
    // Follow the JSON channel: it decides when the receiver is gone.
    bool jsonAlive =
        !in.jsonRemoveReConnect && in.secondsSinceJsonData < kJsonLivenessForTextSeconds;
    return jsonAlive ? TextDisconnectAction::Reconnect : TextDisconnectAction::None;
  }
  return in.haveBackDevlist ? TextDisconnectAction::None : TextDisconnectAction::Reconnect;
}

JsonDisconnectAction jsonDisconnectAction(bool removeReConnect, double secondsSinceData,
                                          bool hasCurrentReceiver) {
  // With removeReConnect set and data 10 s old, neither test holds and the result is Nothing: a
  // channel that was given up neither dials nor reports.
  if (!removeReConnect && secondsSinceData < kOfflineSeconds) {
    return hasCurrentReceiver ? JsonDisconnectAction::Redial : JsonDisconnectAction::Nothing;
  }
  if (secondsSinceData > kOfflineSeconds) return JsonDisconnectAction::Offline;
  return JsonDisconnectAction::Nothing;
}

HeartbeatTickAction heartbeatTickAction(double secondsSinceActivity, double secondsSinceData) {
  // The activity test comes first, so a fresh dial gets its 6 s even after a long silence: 40 s
  // without data but a dial 3 s ago still gives SendHeartbeat, while a dial 7 s ago gives Offline.
  if (secondsSinceActivity > kRedialSeconds) {
    return secondsSinceData >= kOfflineSeconds ? HeartbeatTickAction::Offline
                                               : HeartbeatTickAction::Redial;
  }
  return HeartbeatTickAction::SendHeartbeat;
}

int64_t takeHeartbeatIndex(int64_t& index) {
  // 800000 is still handed out and leaves the counter at 800001; the next call then starts again
  // at 0.
  if (index > kHeartbeatIndexMax) index = 0;
  return index++;
}

std::optional<int64_t> heartbeatRttSample(int64_t lastHeartbeatSendMs, int64_t nowMs) {
  if (lastHeartbeatSendMs <= 0) return std::nullopt;
  int64_t rtt = nowMs - lastHeartbeatSendMs;
  if (rtt < 1 || rtt > 9999) return std::nullopt;
  return rtt;
}

bool isWithinPreviewStopQuietTime(int64_t lastSendStopMirTimeMs, int64_t nowMs) {
  return nowMs - lastSendStopMirTimeMs <= kMirrorControlQuietMs;
}

double redialBackoffSeconds(int redialsSoFar) {
  if (redialsSoFar <= 0) return 0;
  double delay = kRedialBackoffFirstSeconds;
  // Counts 1, 2, 3 and 4 give 0.5, 1, 2 and 2 s; the loop stops at the maximum, so a large count
  // adds no steps.
  for (int i = 1; i < redialsSoFar && delay < kRedialBackoffMaxSeconds; ++i) delay *= 2;
  return std::min(delay, kRedialBackoffMaxSeconds);
}

void Redialer::schedule(std::function<bool()> stillWanted, std::function<void()> dial) {
  const double pause = redialBackoffSeconds(count_);
  auto redial = [this, stillWanted = std::move(stillWanted), dial = std::move(dial)] {
    if (!stillWanted()) return;
    ++count_;
    // Raised around dial() so that a noteAttempt() made inside it leaves count_ alone; otherwise
    // each re-dial would restart its own pacing.
    dialling_ = true;
    dial();
    dialling_ = false;
  };
  if (pause <= 0) {
    redial();
  } else {
    runOnMainAfter(foundation::seconds(pause), std::move(redial));
  }
}

std::optional<int> RepeatedFailureLog::note(const std::string& failure) {
  // The failures A, A, A, B return 0, none, none and 2.
  if (last_ == failure) {
    ++repeats_;
    return std::nullopt;
  }
  int ended = repeats_;
  last_ = failure;
  repeats_ = 0;
  return ended;
}

int RepeatedFailureLog::endRun() {
  int repeats = repeats_;
  last_.reset();
  repeats_ = 0;
  return repeats;
}

void runOnMainAfter(foundation::Duration delay, std::function<void()> task) {
  auto& main = foundation::DispatchQueue::main();
  if (delay <= foundation::Duration::zero()) {
    main.async(std::move(task));
  } else {
    main.asyncAfter(delay, std::move(task));
  }
}

double wallSeconds() { return foundation::wallSeconds(); }

int64_t wallMilliseconds() { return static_cast<int64_t>(wallSeconds() * 1000.0); }

}  // namespace krlink::channel

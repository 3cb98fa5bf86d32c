/*
 * Keeps a connection to the sound server and tells observers when the server goes away, stops
 * answering or answers again. libpulse's thread sees state changes in stateChanged() and puts a
 * question every second through ask(); both hand steps through post() to changed(), which runs on
 * soundServerQueue(), as connect() does. Each connection has an attempt number, and steps from an
 * earlier one are ignored. connectionMutex_ guards what the two threads share about the
 * connection, and mutex_ guards the observer list. After a connection ends, a new one is tried as
 * long as someone observes.
 */
#include "platform/system/SoundServerWatch.h"

#include <pulse/pulseaudio.h>

#include <utility>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/system/AudioOutputDevices.h"

namespace sys {
namespace {

constexpr pa_usec_t kAskEvery = PA_USEC_PER_SEC;
constexpr auto kStallUsec = static_cast<pa_usec_t>(SoundServerWatch::kStallLimit * PA_USEC_PER_SEC);

}  // namespace

std::shared_ptr<SoundServerWatch> SoundServerWatch::create(std::function<void()> lost) {
  std::shared_ptr<SoundServerWatch> watch(new SoundServerWatch(std::move(lost)));
  // Set before any connection exists, because post() and the delayed retry reach the watch through
  // this weak pointer.
  watch->self_ = watch;
  return watch;
}

SoundServerWatch::SoundServerWatch(std::function<void()> lost)
    : lost_(std::move(lost)), loop_(pa_threaded_mainloop_new()) {
  // If the thread does not start, loop_ becomes null, connect() returns at once and observers hear
  // nothing.
  if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

// The work queued for the watch holds it weakly; the loop's thread is stopped before the
// connection goes, so no callback runs after this.
SoundServerWatch::~SoundServerWatch() {
  if (!loop_) return;
  pa_threaded_mainloop_stop(loop_);
  dropContext();
  pa_threaded_mainloop_free(loop_);
}

// The returned token keeps the observer alive, since the list holds it only weakly; letting go of
// the token ends the observation. The first call returns only after the server has taken or
// refused the connection.
std::shared_ptr<void> SoundServerWatch::observe(std::function<void(SoundServerChange)> onChange) {
  auto token = std::make_shared<std::function<void(SoundServerChange)>>(std::move(onChange));
  {
    std::lock_guard lock(mutex_);
    observers_.push_back(token);
  }
  soundServerQueue().sync([this] {
    if (!active_) connect();
  });
  return token;
}

bool SoundServerWatch::observed() {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [](const auto& o) { return o.expired(); });
  return !observers_.empty();
}

// Copies the live observers under the lock and calls them without it, so an observer may add or
// drop observers from its callback. One whose token is dropped meanwhile can still be told once.
void SoundServerWatch::tell(SoundServerChange change) {
  std::vector<std::shared_ptr<std::function<void(SoundServerChange)>>> observers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& o : observers_) {
      if (auto live = o.lock()) observers.push_back(std::move(live));
    }
  }
  for (const auto& onChange : observers) (*onChange)(change);
}

// Needs the loop locked, or its thread stopped as in the destructor. Clearing askedAt_ and
// stalled_ keeps a question put to the old server from counting as a stall of the next.
void SoundServerWatch::dropContext() {
  pa_context* context = nullptr;
  {
    std::lock_guard lock(connectionMutex_);
    if (tick_) pa_threaded_mainloop_get_api(loop_)->time_free(tick_);
    tick_ = nullptr;
    askedAt_ = 0;
    stalled_ = false;
    context = std::exchange(context_, nullptr);
  }
  if (!context) return;
  // Disconnecting changes the context's state, which would otherwise call stateChanged().
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
}

void SoundServerWatch::connect() {
  if (!loop_) return;
  active_ = true;
  taken_ = false;
  pa_threaded_mainloop_lock(loop_);
  dropContext();
  pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Korvia");
  uint64_t attempt = 0;
  {
    std::lock_guard lock(connectionMutex_);
    context_ = context;
    // From here on, steps still queued for the previous connection no longer match and are
    // dropped.
    attempt = ++attempt_;
  }
  bool started = false;
  pa_context_state_t state = PA_CONTEXT_FAILED;
  if (context) {
    pa_context_set_state_callback(context, &SoundServerWatch::stateChanged, this);
    started = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    // Until the server has taken the connection or refused it, so that what an observer makes
    // next is on the server watched. A server takes it at once, a stopped one too (the system
    // queues it); the client library bounds a connection that hangs.
    while (started && ((state = pa_context_get_state(context)) == PA_CONTEXT_UNCONNECTED ||
                       state == PA_CONTEXT_CONNECTING)) {
      // Releases the loop's lock while asleep, so that stateChanged() can run and signal.
      pa_threaded_mainloop_wait(loop_);
    }
  }
  pa_threaded_mainloop_unlock(loop_);
  if (!started || !PA_CONTEXT_IS_GOOD(state)) {
    // Called directly so that the retry is scheduled even when no context could be made and no
    // callback will come.
    changed(attempt, Step::Ended);
  } else {
    taken_ = true;
  }
}

// The caller must hold connectionMutex_, since attempt_ is read here. The number is taken now, not
// when the step runs, so a step keeps the connection it came from.
void SoundServerWatch::post(Step step) {
  soundServerQueue().async([weak = self_, attempt = attempt_, step] {
    if (auto w = weak.lock()) w->changed(attempt, step);
  });
}

void SoundServerWatch::stateChanged(pa_context* context, void* self) {
  auto* watch = static_cast<SoundServerWatch*>(self);
  // Signals before anything is filtered, because connect() may be waiting for this very change.
  pa_threaded_mainloop_signal(watch->loop_, 0);
  std::lock_guard lock(watch->connectionMutex_);
  if (context != watch->context_) return;
  switch (pa_context_get_state(context)) {
    // The server has taken the connection (a stopped one takes it too, and answers once it runs
    // again).
    case PA_CONTEXT_AUTHORIZING: watch->post(Step::Taken); break;
    case PA_CONTEXT_READY:
      watch->post(Step::Answered);
      // The question's answer time is the server's own, in real time, whatever clock the
      // program's timers follow.
      if (!watch->tick_) {
        watch->tick_ = pa_context_rttime_new(
            context, pa_rtclock_now() + kAskEvery,
            [](pa_mainloop_api*, pa_time_event* tick, const struct timeval*, void* self) {
              auto* w = static_cast<SoundServerWatch*>(self);
              std::lock_guard lock(w->connectionMutex_);
              w->ask();
              // The timer fires once per setting, so it is set again each time, also while a
              // question is still open.
              pa_context_rttime_restart(w->context_, tick, pa_rtclock_now() + kAskEvery);
            },
            watch);
      }
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: watch->post(Step::Ended); break;
    default: break;
  }
}

// Runs on libpulse's thread with connectionMutex_ held. At most one question is open at a time,
// and askedAt_ is 0 when there is none.
void SoundServerWatch::ask() {
  if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
  const pa_usec_t now = pa_rtclock_now();
  if (askedAt_ != 0) {
    // Were the limit 5 seconds, a question asked at second 10 would let the ticks at 11 to 14 pass
    // and report the stall at about 15. stalled_ keeps later ticks from reporting it again.
    if (!stalled_ && now - askedAt_ >= kStallUsec) {
      stalled_ = true;
      post(Step::Stalled);
    }
    return;
  }
  pa_operation* question = pa_context_get_server_info(
      context_,
      [](pa_context* context, const pa_server_info*, void* self) {
        auto* w = static_cast<SoundServerWatch*>(self);
        std::lock_guard lock(w->connectionMutex_);
        if (context != w->context_) return;
        // A late answer also lands here: it closes the question, and the next tick asks a new one.
        w->askedAt_ = 0;
        if (w->stalled_) {
          w->stalled_ = false;
          w->post(Step::AnswersAgain);
        }
      },
      this);
  if (!question) return;
  pa_operation_unref(question);
  askedAt_ = now;
}

void SoundServerWatch::changed(uint64_t attempt, Step step) {
  {
    std::lock_guard lock(connectionMutex_);
    if (attempt != attempt_) return;
  }
  switch (step) {
    case Step::Taken: taken_ = true; return;
    case Step::Answered:
      taken_ = true;
      if (away_) {
        away_ = false;
        KLOG_INFO(
            "audio output: a new sound server answers; what this program had on the one "
            "that went away is made again on it");
      }
      return;
    case Step::Stalled: tell(SoundServerChange::StoppedAnswering); return;
    case Step::AnswersAgain: tell(SoundServerChange::AnswersAgain); return;
    case Step::Ended:
      // A refused connection is reported twice, by connect() and by stateChanged(). If attempt 3
      // fails, the first report sets ended_ to 3 and the second stops here, which avoids a second
      // retry running alongside the first.
      if (ended_ == attempt) return;  // seen by the connect already
      ended_ = attempt;
      break;
  }
  // Only a connection the server had taken counts as a loss; a failed retry goes straight on to
  // the next one.
  const bool wasTaken = taken_;
  taken_ = false;
  if (wasTaken && observed()) {
    // away_ limits the log to one warning per outage. A server that takes the connection and ends
    // it before answering is still reported to lost_ and the observers again.
    if (!away_) {
      away_ = true;
      KLOG_WARN(
          "audio output: the sound server went away; what this program had on it is made "
          "again once a server answers");
    }
    if (lost_) lost_();
    tell(SoundServerChange::WentAway);
  }
  if (!observed()) {
    active_ = false;  // connected again when someone observes
    return;
  }
  // Holds the watch weakly, so a pending retry does not keep it alive.
  soundServerQueue().asyncAfter(foundation::seconds(kRetrySeconds), [weak = self_] {
    if (auto w = weak.lock()) w->connect();
  });
}

}  // namespace sys

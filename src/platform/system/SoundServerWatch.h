#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/system/AudioOutputBackend.h"

struct pa_context;
struct pa_threaded_mainloop;
struct pa_time_event;

namespace sys {

// Follows the sound server through one connection held open to it.
//
// The server's end closes that connection at once when it goes away (a crash, a kill, a
// restart): whatever this program had made on it (its virtual devices, its streams) went with
// it, and a server that answers after that is a new one, on which all of it has to be made
// again. A server that only stops answering (stopped, deadlocked) keeps the connection, and
// what was made is still there when it answers again: the watch asks it one small question
// every second of real time, and one left unanswered for kStallLimit says it stopped answering
// (the sound the program records from it stops with it), its answer that it answers again.
//
// The connection is held while someone observes: after a loss the watch connects again every
// kRetrySeconds (the scheduler's clock) until a server takes it. The loss and the new server's
// answer are logged once each, not per try. Observers are told on the sound server's queue
// (soundServerQueue), where the requests that make things again are made.
class SoundServerWatch {
 public:
  static constexpr double kRetrySeconds = 1.0;
  // Far above what a server that runs takes to answer on a loaded machine (milliseconds).
  static constexpr double kStallLimit = 3.0;

  // `lost` runs on the sound server's queue first at each loss, before the observers.
  static std::shared_ptr<SoundServerWatch> create(std::function<void()> lost);
  ~SoundServerWatch();
  SoundServerWatch(const SoundServerWatch&) = delete;
  SoundServerWatch& operator=(const SoundServerWatch&) = delete;

  // `onChange` runs on the sound server's queue at each change while the returned token is
  // held. When nothing was observed before, this connects first (on the sound server's queue,
  // which it waits for, and at once when called there), so that what the caller makes on the
  // server next is watched.
  std::shared_ptr<void> observe(std::function<void(SoundServerChange)> onChange);

 private:
  enum class Step { Taken, Answered, Stalled, AnswersAgain, Ended };
  explicit SoundServerWatch(std::function<void()> lost);
  // On the sound server's queue.
  void connect();
  void changed(uint64_t attempt, Step step);
  bool observed();
  void tell(SoundServerChange change);

  // On the loop's thread, with the loop locked.
  static void stateChanged(pa_context* context, void* self);
  // With connectionMutex_ held.
  void post(Step step);
  void ask();
  // With the loop locked (or stopped).
  void dropContext();

  const std::function<void()> lost_;
  std::weak_ptr<SoundServerWatch> self_;
  pa_threaded_mainloop* loop_ = nullptr;

  // The connection's state, shared by the loop's thread and the sound server's queue. The loop's
  // own lock orders them too, but the thread checker cannot see through the client library.
  std::mutex connectionMutex_;
  pa_context* context_ = nullptr;
  uint64_t attempt_ = 0;
  pa_time_event* tick_ = nullptr;
  uint64_t askedAt_ = 0;  // when the question in flight was asked (microseconds); 0: none
  bool stalled_ = false;

  // On the sound server's queue.
  bool active_ = false;  // a connection is held, under way, or tried again soon
  bool taken_ = false;   // a server took this attempt's connection
  bool away_ = false;    // the server went away, and no server has answered since
  uint64_t ended_ = 0;   // the last attempt whose end was handled

  std::mutex mutex_;  // the observers
  std::vector<std::weak_ptr<std::function<void(SoundServerChange)>>> observers_;
};

}  // namespace sys

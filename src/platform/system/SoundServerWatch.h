#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct pa_context;
struct pa_threaded_mainloop;

namespace sys {

// Learns that the sound server went away, through one connection held open to it: the server's
// end closes that connection at once (a crash, a kill, a restart). Whatever this program had
// made on the server (its virtual devices, its streams) went with it, and a server that answers
// after that is a new one, on which all of it has to be made again. A server that only stops
// answering (stopped, deadlocked) keeps the connection: that is no loss, and what was made is
// still there when it answers again.
//
// The connection is held while someone observes: after a loss the watch connects again every
// kRetrySeconds (the scheduler's clock) until a server takes it. The loss and the new server's
// answer are logged once each, not per try. Observers are told on the sound server's queue
// (soundServerQueue), where the requests that make things again are made.
class SoundServerWatch {
 public:
  static constexpr double kRetrySeconds = 1.0;

  // `lost` runs on the sound server's queue first at each loss, before the observers.
  static std::shared_ptr<SoundServerWatch> create(std::function<void()> lost);
  ~SoundServerWatch();
  SoundServerWatch(const SoundServerWatch&) = delete;
  SoundServerWatch& operator=(const SoundServerWatch&) = delete;

  // `onLoss` runs on the sound server's queue each time the server goes away while the returned
  // token is held. When nothing was observed before, this connects first (on the sound server's
  // queue, which it waits for, and at once when called there), so that what the caller makes on
  // the server next is watched.
  std::shared_ptr<void> observe(std::function<void()> onLoss);

 private:
  enum class Step { Taken, Answered, Ended };
  explicit SoundServerWatch(std::function<void()> lost);
  // On the sound server's queue.
  void connect();
  void changed(uint64_t attempt, Step step);
  bool observed();

  static void stateChanged(pa_context* context, void* self);

  const std::function<void()> lost_;
  std::weak_ptr<SoundServerWatch> self_;
  pa_threaded_mainloop* loop_ = nullptr;

  // With the loop locked.
  pa_context* context_ = nullptr;
  uint64_t attempt_ = 0;

  // On the sound server's queue.
  bool active_ = false;  // a connection is held, under way, or tried again soon
  bool taken_ = false;   // a server took this attempt's connection
  bool away_ = false;    // the server went away, and no server has answered since
  uint64_t ended_ = 0;   // the last attempt whose end was handled

  std::mutex mutex_;  // the observers
  std::vector<std::weak_ptr<std::function<void()>>> observers_;
};

}  // namespace sys

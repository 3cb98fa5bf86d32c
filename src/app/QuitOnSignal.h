#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <thread>

class QSocketNotifier;

namespace korvia {

// Turns SIGTERM, SIGINT and SIGHUP (a log-out, a service stop, Control-C, a closed terminal)
// into the same clean quit as the Quit menu: the handler only writes the signal number into a
// pipe, and the main queue reads it and runs `quit` there.
//
// A second signal while the quit is under way ends the process without waiting for the main
// thread, but never before `beforeForcedEnd` has run: a thread of this object's own runs it and
// then ends the process by that signal. The main thread may be busy, or never read the first
// signal at all, so the step must be safe from any thread. One instance per process; the
// handlers stay installed (writing to a closed pipe is harmless) after it goes, and a signal
// after that ends the process at once.
class QuitOnSignal {
 public:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

  explicit QuitOnSignal(std::function<void(int signal)> quit,
                        std::function<void()> beforeForcedEnd = {});
  ~QuitOnSignal();
  QuitOnSignal(const QuitOnSignal&) = delete;
  QuitOnSignal& operator=(const QuitOnSignal&) = delete;

  bool installed() const { return readFd_ >= 0; }

 private:
  void readSignals();
  void waitForForcedEnd();

  std::function<void(int)> quit_;
  std::function<void()> beforeForcedEnd_;
  int readFd_ = -1;
  int forceReadFd_ = -1;
  int forceWriteFd_ = -1;
  std::thread forceThread_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace korvia

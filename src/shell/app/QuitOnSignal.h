#pragma once

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace korvia {

// Turns SIGTERM, SIGINT and SIGHUP (a log-out, a service stop, Control-C, a closed terminal)
// into the same clean quit as the Quit menu: the handler only writes the signal number into a
// pipe, and the main queue reads it and runs `quit` there. A second signal while the quit is
// under way ends the process at once. One instance per process; the handlers stay installed
// (writing to a closed pipe is harmless) after it goes.
class QuitOnSignal {
 public:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

  explicit QuitOnSignal(std::function<void(int signal)> quit);
  ~QuitOnSignal();
  QuitOnSignal(const QuitOnSignal&) = delete;
  QuitOnSignal& operator=(const QuitOnSignal&) = delete;

  bool installed() const { return readFd_ >= 0; }

 private:
  void readSignals();

  std::function<void(int)> quit_;
  int readFd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace korvia

#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/ui/WindowController.h"

class QPushButton;

namespace ui {
class DialogFrame;
}

namespace korvia {

class SingleInstanceLock;

// What a start that finds Korvia already running tells the user while it waits for the running
// copy to answer, and once that copy has not answered; `pid` is that copy's process id where it
// is known. On the terminal and in the window alike; `window` adds what the window does.
std::string runningCopyWaitingText(std::optional<long> pid);
std::string runningCopyNoAnswerText(std::optional<long> pid, bool window);

// The small window of such a start: first that it waits for the running copy, then, where that
// does not answer, that it does not. Closing it (its button, the close button, Escape) ends the
// start.
class RunningCopyWaitWindow : public ui::WindowController {
 public:
  RunningCopyWaitWindow();
  void showWaiting(std::optional<long> pid);
  void showNoAnswer(std::optional<long> pid);
  // Runs when the user has closed the window.
  void setClosedHandler(std::function<void()> closed) { closed_ = std::move(closed); }

  ui::DialogFrame* frame() const;
  QPushButton* button() const { return button_; }

 private:
  QPushButton* button_ = nullptr;
  std::function<void()> closed_;
};

// A start that found another process holding the one-copy lock: asks the running copy to show
// its window and waits for its answer on the event loop. A running copy answers at once unless
// its main thread is held, so after `quiet` without an answer the start says that it waits (on
// the terminal, and in its window where there is a display); after `decide` it says that the
// running copy does not answer, with its process id. Without a window it ends then; its window
// stays until the user closes it. It never touches the running copy: a late answer still ends
// the start as handed over, and where the lock comes free (the running copy ended meanwhile) it
// takes the lock and the start goes on as the one copy.
class SecondStart {
 public:
  enum class End { Handed, NoAnswer, LockFreed };
  struct Times {
    std::chrono::milliseconds quiet{2000};
    std::chrono::milliseconds decide{10000};
    std::chrono::milliseconds lockCheck{250};
  };
  static End run(SingleInstanceLock& lock, const std::filesystem::path& socket, bool windows,
                 const Times& times);
  static End run(SingleInstanceLock& lock, const std::filesystem::path& socket, bool windows) {
    return run(lock, socket, windows, Times{});
  }
};

}  // namespace korvia

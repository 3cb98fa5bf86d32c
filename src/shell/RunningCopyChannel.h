#pragma once

#include <filesystem>
#include <functional>
#include <memory>

class QLocalServer;

namespace korvia {

// How a second start reaches the copy that already runs: the running copy listens on a local
// socket in the user's runtime folder, a later start connects, asks it to come forward and
// ends. Without this the later start would end silently and a hidden window could not be got
// back.
class RunningCopyChannel {
 public:
  // The request line and the answer.
  static constexpr const char* kActivate = "activate";
  static constexpr const char* kDone = "ok";

  // Listens at the path (an older socket left by a copy that died is replaced). Requests that
  // come before a handler is set are kept and delivered when it is.
  explicit RunningCopyChannel(std::filesystem::path socket);
  ~RunningCopyChannel();
  RunningCopyChannel(const RunningCopyChannel&) = delete;
  RunningCopyChannel& operator=(const RunningCopyChannel&) = delete;

  bool listening() const;
  // Runs on the main thread for every later start.
  void setActivateHandler(std::function<void()> handler);

  // From the later start: asks the running copy to show itself. The running copy may still be
  // starting (it holds the lock before it listens), so connecting is retried for a while.
  // True when the running copy answered.
  static bool activateRunningCopy(const std::filesystem::path& socket, int timeoutMs = 5000);
  static std::filesystem::path defaultPath();

 private:
  void activate();

  std::unique_ptr<QLocalServer> server_;
  std::function<void()> handler_;
  int pending_ = 0;
};

}  // namespace korvia

#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <QString>

class QLocalServer;
class QLocalSocket;
class QTimer;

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

  static std::filesystem::path defaultPath();

 private:
  void activate();

  std::unique_ptr<QLocalServer> server_;
  std::function<void()> handler_;
  int pending_ = 0;
};

// From a later start: asks the running copy to show itself, on the event loop, which it never
// holds. The running copy may still be starting (it holds the lock before it listens), or may
// have ended and left the socket to a new copy, so connecting is tried again until it is
// answered; `answered` runs once, when the running copy has taken the request. How long to wait
// for that is the caller's.
class RunningCopyRequest {
 public:
  RunningCopyRequest(const std::filesystem::path& socket, std::function<void()> answered);
  ~RunningCopyRequest();
  RunningCopyRequest(const RunningCopyRequest&) = delete;
  RunningCopyRequest& operator=(const RunningCopyRequest&) = delete;

  bool answered() const { return answered_; }

 private:
  void connect();
  void retryLater();
  void read();

  QString name_;
  std::unique_ptr<QLocalSocket> socket_;
  std::unique_ptr<QTimer> retry_;
  std::function<void()> onAnswer_;
  bool answered_ = false;
};

}  // namespace korvia

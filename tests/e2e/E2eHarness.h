#pragma once

// What the whole-application test needs around the program: child processes started inside a
// network namespace (their standard output read line by line, with the time each line came),
// a private X server, and the client of the program's driver socket.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/XServerStart.h"

extern char** environ;

namespace e2e {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// How much longer every wait may take: a program built with the sanitizers captures, encodes
// and decodes several times slower, so its pictures and answers come later (never sooner).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVIA_E2E_SLOW 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVIA_E2E_SLOW 1
#endif
#ifdef KORVIA_E2E_SLOW
inline constexpr int kWaitScale = 4;
#else
inline constexpr int kWaitScale = 1;
#endif

// Polls `done` every 20 ms until it holds or the limit (times kWaitScale) passes.
inline bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit * kWaitScale;
  for (;;) {
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The environment of this process with some variables replaced or removed (empty value).
inline std::vector<std::string> environmentWith(
    const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& c : changes) replaced = replaced || c.first == name;
    if (!replaced) out.push_back(entry);
  }
  for (const auto& c : changes) {
    if (!c.second.empty()) out.push_back(c.first + "=" + c.second);
  }
  return out;
}

// A child process with its standard input on a pipe and its standard output read into lines.
// Ended (SIGTERM, then SIGKILL after 10 s) when it goes out of scope.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        const std::string& logPath) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    reader_ = std::thread([this, logPath] { readLines(logPath); });
  }
  ~Child() {
    stop(SIGTERM, std::chrono::seconds(10));
    if (input_ >= 0) ::close(input_);
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) ::close(output_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  bool send(const std::string& line) {
    std::string text = line + "\n";
    return ::write(input_, text.data(), text.size()) == ssize_t(text.size());
  }

  // Sends the signal and waits (bounded) for the end; true when it ended. The exit status is
  // kept for exitStatus().
  bool stop(int sig, std::chrono::milliseconds limit) {
    if (pid_ <= 0 || ended_) return true;
    ::kill(pid_, sig);
    bool done = pollUntil([&] { return ::waitpid(pid_, &status_, WNOHANG) == pid_; }, limit);
    if (!done) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
    ended_ = true;
    return done;
  }
  bool running() {
    if (pid_ <= 0 || ended_) return false;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return !ended_;
  }
  int status() const { return status_; }

  struct Line {
    Clock::time_point at;
    std::string text;
  };
  // The first line starting with `prefix`, if one came.
  std::optional<Line> firstLine(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l.text.rfind(prefix, 0) == 0) return l;
    return std::nullopt;
  }
  std::optional<Line> lastLine(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
      if (it->text.rfind(prefix, 0) == 0) return *it;
    return std::nullopt;
  }
  // The number after "<prefix>" in the newest such line (0 when none).
  long lastNumber(const std::string& prefix) const {
    auto l = lastLine(prefix);
    return l ? std::atol(l->text.c_str() + prefix.size()) : 0;
  }

 private:
  void readLines(const std::string& logPath) {
    std::ofstream log(logPath);
    std::string pending;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      auto now = Clock::now();
      log.write(buffer, n);
      log.flush();
      pending.append(buffer, size_t(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::lock_guard lock(mutex_);
        lines_.push_back({now, pending.substr(0, end)});
        pending.erase(0, end + 1);
      }
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = 0;
  bool ended_ = false;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

// An X server of the test's own (never the one in DISPLAY: the test draws on the whole screen
// and moves the pointer). KORVIA_E2E_XSERVER=Xephyr makes it a nested server shown in a window
// on the present display, for a person to watch (scripts/demo does that when it has one).
class OwnXvfb {
 public:
  OwnXvfb() {
    const char* chosen = std::getenv("KORVIA_E2E_XSERVER");
    std::string server = chosen && *chosen ? chosen : "Xvfb";
    // On a display number of its own, which no server started elsewhere (another test's, in a
    // network namespace of its own) can take over while the run reaches it through its socket.
    server_ = testsupport::startXServer(
        {"Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
  }
  ~OwnXvfb() { testsupport::stopXServer(server_); }
  OwnXvfb(const OwnXvfb&) = delete;
  OwnXvfb& operator=(const OwnXvfb&) = delete;
  const std::string& display() const { return server_.display; }

  // Ends the server by the signal, as a log-out (SIGTERM) or a crash (SIGKILL) ends it.
  void signal(int sig) {
    if (server_.pid > 0) ::kill(server_.pid, sig);
  }
  // Whether the server's process has ended (it is then gone for good).
  bool ended() {
    if (server_.pid > 0 && ::waitpid(server_.pid, nullptr, WNOHANG) == server_.pid) server_ = {};
    return server_.pid <= 0;
  }

 private:
  testsupport::StartedXServer server_;
};

// One control of the window as the driver socket lists it.
struct Control {
  std::string id, type, text, window;
  int x = 0, y = 0, w = 0, h = 0;
  bool enabled = false;
};

// The client of the program's driver socket: one request line, one JSON reply line.
class Driver {
 public:
  explicit Driver(std::string path) : path_(std::move(path)) {}
  ~Driver() { close(); }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  std::optional<Json> ask(const std::string& line) {
    if (fd_ < 0 && !open()) return std::nullopt;
    std::string text = line + "\n";
    if (::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size())) {
      close();
      return std::nullopt;
    }
    for (;;) {
      auto end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string reply = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return Json::parse(reply, nullptr, false);
      }
      char buffer[65536];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        close();
        return std::nullopt;
      }
      pending_.append(buffer, size_t(n));
    }
  }

  bool act(const std::string& line) {
    auto reply = ask(line);
    return reply && reply->value("ok", false);
  }

  std::vector<Control> controls() {
    std::vector<Control> out;
    auto reply = ask("widgets");
    if (!reply || !reply->contains("widgets")) return out;
    for (const auto& w : (*reply)["widgets"]) {
      Control c;
      c.id = w.value("id", "");
      c.type = w.value("type", "");
      c.text = w.value("text", "");
      c.window = w.value("window", "");
      c.x = w.value("x", 0);
      c.y = w.value("y", 0);
      c.w = w.value("w", 0);
      c.h = w.value("h", 0);
      c.enabled = w.value("enabled", false);
      out.push_back(std::move(c));
    }
    return out;
  }

 private:
  bool open() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    // A reply never takes long: the program answers from its event loop.
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close();
      return false;
    }
    return true;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
  }

  std::string path_;
  int fd_ = -1;
  std::string pending_;
};

inline bool hasId(const std::vector<Control>& cs, const std::string& id) {
  for (const auto& c : cs)
    if (c.id == id) return true;
  return false;
}

inline bool hasText(const std::vector<Control>& cs, const std::string& text,
                    const std::string& window = {}) {
  for (const auto& c : cs)
    if (c.text == text && (window.empty() || c.window == window)) return true;
  return false;
}

}  // namespace e2e

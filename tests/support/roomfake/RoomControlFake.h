#pragma once

// The receiver's side of the two room-device control protocols, for tests, written from the
// protocol descriptions and sharing no code with the application:
//
//   Protocol A (TCP 8700): requests "SETUP rtsp://<ip> RTSP/1.0" or "OPTIONS ..." with CSeq,
//   Version, Command and Content-Length headers and a JSON body; the receiver answers with a
//   header block and, when it has something to say, a JSON body carrying "byom_rx_command"
//   ("byom_rx_allow" / "byom_rx_deny") and "byom_tx_avalible".
//
//   Protocol B (TCP 8600): bare text commands ("CameraAvailabilityCheck", "CameraStart\n...",
//   "CameraStop\r\n", "MicrophoneStart", "MicrophoneStop"), one reply each.
//
// Both listen on 127.0.0.1 with a port chosen by the system, serve one connection at a time on
// a thread of their own, and record what they received. Waits are bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace roomfake {

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
};

// Listening socket, accept thread, one connection at a time; subclasses handle the bytes.
class LoopbackServer {
 public:
  LoopbackServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(listen_, 8);
    socklen_t len = sizeof(a);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  virtual ~LoopbackServer() { shutdownServer(); }

  uint16_t port() const { return port_; }
  void startServing() {
    thread_ = std::thread([this] { serve(); });
  }
  void shutdownServer() {
    if (stopping_.exchange(true)) return;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof(one));
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
    ::close(wake_);
  }

  int connections() const { return connections_; }

  // Ends the current connection with a reset, so the sender's next send or receive fails.
  void resetConnection() { resetRequested_ = true; }

  // Waits (bounded) until the predicate, evaluated under the lock, holds.
  bool waitFor(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, done);
  }

 protected:
  // Handles bytes received on a connection; returns the reply to send (empty: none).
  virtual std::string onBytes(std::string& pending) = 0;

  void notify() { cv_.notify_all(); }
  std::mutex mutex_;
  std::condition_variable cv_;

 private:
  void serve() {
    while (!stopping_) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) return;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard lock(mutex_);
        connections_++;
      }
      notify();
      std::string pending;
      for (;;) {
        pollfd q[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
        int rc = ::poll(q, 2, 20);
        if (rc < 0 || (q[1].revents & POLLIN)) break;
        if (resetRequested_.exchange(false)) {
          linger l{1, 0};
          setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
          break;
        }
        if (rc == 0) continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        std::string reply = onBytes(pending);
        if (!reply.empty()) ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }

  int listen_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> resetRequested_{false};
  std::atomic<int> connections_{0};
};

// ---- protocol A ----

struct ARequest {
  std::string method;  // "SETUP" or "OPTIONS"
  std::string url;
  int cseq = -1;
  int version = -1;
  int command = -1;  // -1 for OPTIONS
  std::string body;
  std::string raw;
  int connection = 0;
};

class FakeProtocolAReceiver : public LoopbackServer {
 public:
  FakeProtocolAReceiver() { startServing(); }
  ~FakeProtocolAReceiver() override { shutdownServer(); }

  // What the replies carry from now on. decision: "byom_rx_allow", "byom_rx_deny" or empty;
  // available: the JSON text of "byom_tx_avalible" (for example 1, "1" or true), or empty.
  void setAnswer(std::string decision, std::string available) {
    std::lock_guard lock(mutex_);
    decision_ = std::move(decision);
    available_ = std::move(available);
  }
  // The decision that a permission request (command 16) brings; replies carry it from then on.
  void setDecisionOnRequest(std::string decision) {
    std::lock_guard lock(mutex_);
    decisionOnRequest_ = std::move(decision);
  }
  void setSilentOnOptions(bool silent) { silentOptions_ = silent; }
  void setSilent(bool silent) { silent_ = silent; }

  std::vector<ARequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<int> commands() {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& r : requests_) {
      if (r.method == "SETUP") out.push_back(r.command);
    }
    return out;
  }
  size_t countCommand(int code) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : requests_) n += r.method == "SETUP" && r.command == code;
    return n;
  }
  bool waitCommand(int code, size_t count = 1,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return waitFor(
        [&] {
          size_t n = 0;
          for (const auto& r : requests_) n += r.method == "SETUP" && r.command == code;
          return n >= count;
        },
        limit);
  }
  bool waitRequests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return waitFor([&] { return requests_.size() >= count; }, limit);
  }

 protected:
  std::string onBytes(std::string& pending) override {
    std::string replies;
    for (;;) {
      size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) return replies;
      ARequest r;
      std::string head = pending.substr(0, end);
      size_t lineEnd = head.find("\r\n");
      std::string first = head.substr(0, lineEnd);
      size_t sp1 = first.find(' ');
      size_t sp2 = first.find(' ', sp1 + 1);
      r.method = first.substr(0, sp1);
      r.url = first.substr(sp1 + 1, sp2 - sp1 - 1);
      size_t length = 0;
      size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (pos < head.size()) {
        size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(pos, next - pos);
        size_t colon = line.find(": ");
        std::string name = line.substr(0, colon);
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
        if (name == "CSeq") r.cseq = std::atoi(value.c_str());
        if (name == "Version") r.version = std::atoi(value.c_str());
        if (name == "Command") r.command = std::atoi(value.c_str());
        if (name == "Content-Length") length = std::strtoul(value.c_str(), nullptr, 10);
        pos = next + 2;
      }
      if (pending.size() < end + 4 + length) return replies;
      r.body = pending.substr(end + 4, length);
      r.raw = pending.substr(0, end + 4 + length);
      pending.erase(0, end + 4 + length);
      std::string decision, available;
      {
        std::lock_guard lock(mutex_);
        r.connection = connections();
        requests_.push_back(r);
        if (r.method == "SETUP" && r.command == 16 && !decisionOnRequest_.empty()) {
          decision_ = decisionOnRequest_;
        }
        decision = decision_;
        available = available_;
      }
      notify();
      if (silent_ || (r.method == "OPTIONS" && silentOptions_)) continue;
      std::string body;
      if (!decision.empty() || !available.empty()) {
        body = "{";
        if (!decision.empty()) body += "\"byom_rx_command\": \"" + decision + "\"";
        if (!available.empty()) {
          body += std::string(decision.empty() ? "" : ", ") + "\"BYOM_TX_AVALIBLE\": " + available;
        }
        body += "}";
      }
      replies += "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(r.cseq) +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
  }

 private:
  std::vector<ARequest> requests_;
  std::string decision_;
  std::string decisionOnRequest_;
  std::string available_;
  std::atomic<bool> silentOptions_{false};
  std::atomic<bool> silent_{false};
};

// ---- protocol B ----

class FakeProtocolBReceiver : public LoopbackServer {
 public:
  FakeProtocolBReceiver() { startServing(); }
  ~FakeProtocolBReceiver() override { shutdownServer(); }

  // The answer to "CameraAvailabilityCheck" from now on ("1", "0", "10", "2", ...).
  void setAvailability(std::string answer) {
    std::lock_guard lock(mutex_);
    availability_ = std::move(answer);
  }
  // Stops answering anything (the sender's receive blocks).
  void setSilent(bool silent) { silent_ = silent; }
  // Resets the connection instead of answering the next command that starts with the prefix.
  void resetOn(std::string prefix) {
    std::lock_guard lock(mutex_);
    resetOn_ = std::move(prefix);
  }

  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<std::string> commandsExceptChecks() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : commands_) {
      if (c != "CameraAvailabilityCheck") out.push_back(c);
    }
    return out;
  }
  bool waitCommand(const std::string& text, size_t count = 1,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return waitFor(
        [&] {
          size_t n = 0;
          for (const auto& c : commands_) n += c == text;
          return n >= count;
        },
        limit);
  }

 protected:
  std::string onBytes(std::string& pending) override {
    // No framing: the sender waits for a reply after each command, so one read is one command.
    std::string command;
    command.swap(pending);
    std::string answer;
    bool reset = false;
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(command);
      if (!resetOn_.empty() && command.rfind(resetOn_, 0) == 0) {
        resetOn_.clear();
        reset = true;
      }
      answer = command == "CameraAvailabilityCheck" ? availability_ : "OK";
    }
    notify();
    if (reset) {
      resetConnection();
      return {};
    }
    if (silent_) return {};
    return answer;
  }

 private:
  std::vector<std::string> commands_;
  std::string availability_ = "1";
  std::string resetOn_;
  std::atomic<bool> silent_{false};
};

}  // namespace roomfake

#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace filestest {

// A tiny HTTP/1.1 server on loopback whose every answer a test writes byte for byte: status,
// headers, how much of the body is sent, and whether the connection then stalls until the
// client goes. One connection at a time; each request's head is kept.
class ScriptedHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    size_t sendBytes = std::string::npos;  // body bytes actually sent
    bool stall = false;                    // after sending, hold the connection open
    bool announceLength = true;            // add Content-Length of the whole body
  };
  using Handler = std::function<Reply(const std::string& head)>;

  explicit ScriptedHttpServer(Handler handler, const std::string& address = "127.0.0.1")
      : handler_(std::move(handler)), address_(address) {
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~ScriptedHttpServer() {
    stopping_ = true;
    uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(listen_);
    ::close(wake_);
  }
  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
  }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  // The Range header of the n-th request ("" when none).
  std::string rangeOf(size_t n) const {
    auto h = heads();
    if (n >= h.size()) return "<no request>";
    size_t at = h[n].find("Range: ");
    if (at == std::string::npos) return "";
    return h[n].substr(at + 7, h[n].find("\r\n", at) - at - 7);
  }

  // "Range: bytes=N-" of a request head, or none.
  static std::optional<size_t> rangeStart(const std::string& head) {
    size_t at = head.find("Range: bytes=");
    if (at == std::string::npos) return std::nullopt;
    return std::stoul(head.substr(at + 13));
  }
  // A server that honours "bytes=N-" over `content`.
  static Reply ranged(const std::string& content, const std::string& head) {
    auto start = rangeStart(head);
    if (!start) return Reply{200, {}, content};
    if (*start >= content.size()) return Reply{416, {}, ""};
    Reply r{206, {}, content.substr(*start)};
    r.headers.push_back("Content-Range: bytes " + std::to_string(*start) + "-" +
                        std::to_string(content.size() - 1) + "/" + std::to_string(content.size()));
    return r;
  }

 private:
  bool waitReadable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (!stopping_) {
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return false;
      if (p[0].revents) return true;
    }
    return false;
  }
  void loop() {
    while (waitReadable(listen_)) {
      int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }
  void serve(int c) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (!waitReadable(c)) return;
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      heads_.push_back(head);
    }
    Reply r = handler_(head);
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\n";
    for (const auto& h : r.headers) out += h + "\r\n";
    if (r.announceLength) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += r.body.substr(0, std::min(r.sendBytes, r.body.size()));
    size_t sent = 0;
    while (sent < out.size()) {
      ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    if (r.stall) {
      // Until the client closes (or the server stops).
      while (waitReadable(c) && ::recv(c, buf, sizeof buf, 0) > 0) {
      }
    }
  }

  Handler handler_;
  std::string address_;
  int listen_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

}  // namespace filestest

#include "files/KRFileShareServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "files/KRFileShareRules.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PeerText.h"
#include "platform/foundation/PeerWarningLimiter.h"
#include "platform/foundation/SignalStack.h"

namespace krfiles {

struct KRFileShareServer::Shared {
  mutable std::mutex mutex;
  KRSharePathRule rule;
  std::atomic<uint64_t> refused{0};
  // Set by stop(): transfers under way end at their next chunk instead of holding stop up.
  std::atomic<bool> stopping{false};
  // Whoever can reach the port decides how often a refusal happens, not how much is logged.
  foundation::PeerWarningLimiter warnings;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunkBytes = 1 << 20;
constexpr int kRequestsPerConnection = 100;
// After a failed accept (out of descriptors, ...) the listening socket rests this long.
constexpr int kAcceptBackoffMs = 100;
constexpr char kRefusal[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Set on a worker when the request it serves was refused: the connection then closes.
thread_local bool tRefused = false;

void refuse(httplib::Response& res) {
  tRefused = true;
  res.status = 400;
  res.body.clear();
  res.set_header("Content-Length", "0");
  res.set_header("Connection", "close");
}

// Answers a connection that is not served at all, without reading its request: the refusal
// fits any socket buffer, so this never waits. What already arrived is read and dropped so that
// the close doesn't reset the connection under the reply.
void refuseAtOnce(int fd) {
  [[maybe_unused]] ssize_t sent =
      ::send(fd, kRefusal, sizeof(kRefusal) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  char scratch[4096];
  for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
}

std::string addressText(const sockaddr_storage& addr, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  port = 0;
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  return text;
}

// The library's request handling, fed from our own connections so that we decide who gets a
// worker and for how long.
class RequestServer : public httplib::Server {
 public:
  // The library streams a response body only while it believes its own listening socket is
  // open; ours stands in for it (the library never touches it), and -1 ends bodies under way.
  void setListening(int fd) { svr_sock_ = fd; }
  bool serve(httplib::Stream& stream, bool closeConnection, bool& connectionClosed) {
    return process_request(stream, closeConnection, connectionClosed, nullptr);
  }
};

// A connection's byte stream whose reads end at the request's deadline, however the bytes
// trickle, and whose writes give up when the peer takes nothing for the write time-out.
class DeadlineStream final : public httplib::Stream {
 public:
  DeadlineStream(int fd, std::string peer, int peerPort, std::string local, int localPort,
                 std::chrono::milliseconds writeTimeout)
      : fd_(fd),
        peer_(std::move(peer)),
        peerPort_(peerPort),
        local_(std::move(local)),
        localPort_(localPort),
        writeTimeout_(writeTimeout) {}

  void setReadDeadline(Clock::time_point deadline) { readDeadline_ = deadline; }

  bool is_readable() const override { return begin_ < end_ || waitFor(POLLIN, readDeadline_); }
  bool is_writable() const override { return waitFor(POLLOUT, Clock::now() + writeTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      if (!waitFor(POLLIN, readDeadline_)) return -1;
      ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, MSG_DONTWAIT);
      if (n <= 0) return n < 0 && errno == EAGAIN ? -1 : n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_ + begin_, n);
    begin_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    for (;;) {
      ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!waitFor(POLLOUT, Clock::now() + writeTimeout_)) return -1;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peer_;
    port = peerPort_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_;
    port = localPort_;
  }
  int socket() const override { return fd_; }

 private:
  bool waitFor(short events, Clock::time_point deadline) const {
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, events, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<decltype(left)>(left, 60000)));
      if (r > 0) return true;  // ready, or an error the next call reports
      if (r < 0 && errno != EINTR) return false;
    }
  }

  int fd_;
  std::string peer_;
  int peerPort_;
  std::string local_;
  int localPort_;
  std::chrono::milliseconds writeTimeout_;
  Clock::time_point readDeadline_{};
  char buffer_[4096];
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Opens the offered file without following a link at its last component and checks it is
// still the file that was offered (a swap after the offer is refused).
int openOfferedFile(const SharedFileOffer& offer, off_t& size) {
  int fd = ::open(offer.filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != offer.device ||
      st.st_ino != offer.inode) {
    ::close(fd);
    return -1;
  }
  size = st.st_size;
  return fd;
}

}  // namespace

// Accepted connections of the receiver waiting for a worker, and those being served.
struct KRFileShareServer::Connections {
  struct Accepted {
    int fd = -1;
    std::string peer;  // plain address, the per-address count's key
    int peerPort = 0;
    std::string local;
    int localPort = 0;
  };
  std::mutex mutex;
  std::condition_variable ready;
  bool stopping = false;
  std::deque<Accepted> waiting;
  std::set<int> serving;
  std::map<std::string, int> perAddress;  // waiting and serving, by address
};

KRFileShareServer::KRFileShareServer() : KRFileShareServer(Config{}) {}

KRFileShareServer::KRFileShareServer(Config config)
    : config_(std::move(config)), shared_(std::make_shared<Shared>()) {}

KRFileShareServer::~KRFileShareServer() { stop(); }

std::optional<foundation::Error> KRFileShareServer::start() {
  std::lock_guard lock(lifecycle_);
  if (server_) return foundation::Error{"KRFileShareServer", 1, "already running"};
  auto server = std::make_unique<RequestServer>();
  std::shared_ptr<Shared> shared = shared_;

  // Every request passes the rule before any routing; only a GET or HEAD of the offered file
  // goes on to the handler below.
  server->set_pre_routing_handler([shared](const httplib::Request& req, httplib::Response& res) {
    std::optional<SharedFileOffer> offer;
    {
      std::lock_guard lock(shared->mutex);
      const std::string& target = req.target.empty() ? req.path : req.target;
      if (req.method == "GET" || req.method == "HEAD") {
        offer = shared->rule.sharedFilePathForURI(target, req.remote_addr);
      }
    }
    if (!offer) {
      ++shared->refused;
      if (auto v = shared->warnings.admit(req.remote_addr, "refused request")) {
        KLOG_WARN("file share: refused %s from %s%s", foundation::logSafeText(req.method).c_str(),
                  req.remote_addr.c_str(), foundation::PeerWarningLimiter::suffix(v).c_str());
      }
      refuse(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto serve = [shared](const httplib::Request& req, httplib::Response& res) {
    std::optional<SharedFileOffer> offer;
    {
      std::lock_guard lock(shared->mutex);
      const std::string& target = req.target.empty() ? req.path : req.target;
      offer = shared->rule.sharedFilePathForURI(target, req.remote_addr);
    }
    off_t size = 0;
    int fd = offer ? openOfferedFile(*offer, size) : -1;
    if (fd < 0) {
      ++shared->refused;
      refuse(res);
      return;
    }
    // The library answers the ranges it parsed into the request without checking them against
    // the file (a range past the end came out as 206 with a length that wrapped around), so
    // the request carries our reading instead: one range inside the file, or none.
    const ByteRangePlan plan = planByteRanges(req.get_header_value("Range"), uint64_t(size));
    auto& ranges = const_cast<httplib::Request&>(req).ranges;  // the library's own, not const
    ranges.clear();
    if (plan.kind == ByteRangePlan::Kind::Unsatisfiable) {
      ::close(fd);
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    res.status = 200;
    if (plan.kind == ByteRangePlan::Kind::Partial) {
      res.status = 206;
      ranges.emplace_back(static_cast<ssize_t>(plan.first), static_cast<ssize_t>(plan.last));
    }
    auto file = std::make_shared<int>(fd);
    auto buffer = std::make_shared<std::vector<char>>(kChunkBytes);
    res.set_content_provider(
        static_cast<size_t>(size), offer->mimeType.empty() ? "*/*" : offer->mimeType,
        [file, buffer, shared](size_t offset, size_t length, httplib::DataSink& sink) {
          if (shared->stopping.load()) return false;
          size_t want = std::min(length, buffer->size());
          ssize_t n = ::pread(*file, buffer->data(), want, static_cast<off_t>(offset));
          if (n <= 0) return false;  // the file shrank: end the response short, not padded
          return sink.write(buffer->data(), static_cast<size_t>(n));
        },
        [file](bool) { ::close(*file); });
  };
  server->Get(R"(.*)", serve);
  // A "Range" the library cannot read (a last byte before the first, a number past 63 bits,
  // another unit) it refuses itself, with a bare 416, before any handler runs. Such a header is
  // to be ignored, and a number past 63 bits is still a range: the request is served as above,
  // by our reading, with the rule applied as for any other.
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [serve](const httplib::Request& req, httplib::Response& res) {
        if (res.status != 416 || res.has_header("Content-Range") || !req.has_header("Range") ||
            (req.method != "GET" && req.method != "HEAD")) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        res = httplib::Response();
        serve(req, res);
        return httplib::Server::HandlerResponse::Handled;
      }));

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(config_.port);
  int fd = -1;
  if (::inet_pton(AF_INET, config_.bindAddress.c_str(), &addr.sin_addr) == 1) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  int one = 1;
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    KLOG_ERROR("Httpserver start error.....");
    return foundation::Error{"KRFileShareServer", 2, "cannot bind the file server's port"};
  }
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    ::close(fd);
    KLOG_ERROR("Httpserver start error.....");
    return foundation::Error{"KRFileShareServer", 3, "cannot make the server's wake-up"};
  }
  listenFd_ = fd;
  wakeFd_ = wake;
  boundPort_ = ntohs(addr.sin_port);
  server->setListening(fd);
  server_ = std::move(server);
  connections_ = std::make_unique<Connections>();
  shared_->stopping = false;
  for (int i = 0; i < std::max(1, config_.workers); ++i) {
    workers_.emplace_back([this] {
      foundation::useSignalStackOnThisThread();
      workerLoop();
    });
  }
  acceptor_ = std::thread([this] {
    foundation::useSignalStackOnThisThread();
    acceptLoop();
  });
  KLOG_INFO("file share: serving on port %u", static_cast<unsigned>(boundPort_));
  return std::nullopt;
}

void KRFileShareServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) return;  // stop()
    if (!(fds[1].revents & POLLIN)) continue;
    sockaddr_storage remote{};
    socklen_t len = sizeof remote;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&remote), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
        pollfd wait{wakeFd_, POLLIN, 0};
        ::poll(&wait, 1, kAcceptBackoffMs);
      }
      continue;
    }
    Connections::Accepted conn;
    conn.fd = fd;
    std::string peer = addressText(remote, conn.peerPort);
    conn.peer = std::string(KRSharePathRule::plainPeerAddress(peer));
    sockaddr_storage local{};
    len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      conn.local = addressText(local, conn.localPort);
    }
    bool receiver = false;
    {
      std::lock_guard lock(shared_->mutex);
      const std::string& allowed = shared_->rule.allowedPeer();
      receiver = !allowed.empty() && conn.peer == allowed;
    }
    if (!receiver) {
      // Nobody but the receiver is ever served: refused before a byte is read, it takes no
      // worker from the receiver.
      ++shared_->refused;
      if (auto v = shared_->warnings.admit(conn.peer, "refused connection")) {
        KLOG_WARN("file share: refused a connection from %s%s", conn.peer.c_str(),
                  foundation::PeerWarningLimiter::suffix(v).c_str());
      }
      refuseAtOnce(fd);
      continue;
    }
    std::unique_lock lock(connections_->mutex);
    int& count = connections_->perAddress[conn.peer];
    if (count >= config_.maxConnectionsPerAddress) {
      lock.unlock();
      ++shared_->refused;
      if (auto v = shared_->warnings.admit(conn.peer, "too many connections")) {
        KLOG_WARN("file share: too many connections from %s%s", conn.peer.c_str(),
                  foundation::PeerWarningLimiter::suffix(v).c_str());
      }
      refuseAtOnce(fd);
      continue;
    }
    ++count;
    connections_->waiting.push_back(std::move(conn));
    connections_->ready.notify_one();
  }
}

void KRFileShareServer::workerLoop() {
  Connections& c = *connections_;
  for (;;) {
    Connections::Accepted conn;
    {
      std::unique_lock lock(c.mutex);
      c.ready.wait(lock, [&] { return c.stopping || !c.waiting.empty(); });
      if (c.stopping) return;
      conn = std::move(c.waiting.front());
      c.waiting.pop_front();
      c.serving.insert(conn.fd);
    }
    DeadlineStream stream(conn.fd, conn.peer, conn.peerPort, conn.local, conn.localPort,
                          config_.writeTimeout);
    auto* server = static_cast<RequestServer*>(server_.get());
    for (int served = 0; !shared_->stopping.load(); ++served) {
      stream.setReadDeadline(Clock::now() + config_.requestDeadline);
      tRefused = false;
      bool last = served + 1 >= kRequestsPerConnection;
      bool closed = false;
      if (!server->serve(stream, last, closed) || closed || last || tRefused) break;
    }
    ::shutdown(conn.fd, SHUT_WR);
    {
      std::lock_guard lock(c.mutex);
      c.serving.erase(conn.fd);
      if (--c.perAddress[conn.peer] <= 0) c.perAddress.erase(conn.peer);
    }
    ::close(conn.fd);
  }
}

void KRFileShareServer::stop() {
  std::lock_guard lock(lifecycle_);
  if (!server_) return;
  shared_->stopping = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  if (acceptor_.joinable()) acceptor_.join();
  static_cast<RequestServer*>(server_.get())->setListening(-1);
  {
    // Workers blocked on a peer wake up when its connection is shut down.
    std::lock_guard guard(connections_->mutex);
    connections_->stopping = true;
    for (int fd : connections_->serving) ::shutdown(fd, SHUT_RDWR);
    connections_->ready.notify_all();
  }
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  for (auto& conn : connections_->waiting) ::close(conn.fd);
  connections_.reset();
  ::close(listenFd_);
  ::close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
  server_.reset();
  KLOG_INFO("file share: server stopped");
}

bool KRFileShareServer::isRunning() const {
  std::lock_guard lock(lifecycle_);
  return server_ != nullptr;
}

uint16_t KRFileShareServer::port() const {
  std::lock_guard lock(lifecycle_);
  return server_ ? boundPort_ : config_.port;
}

void KRFileShareServer::setAllowedPeer(std::string address) {
  std::lock_guard lock(shared_->mutex);
  shared_->rule.setAllowedPeer(std::move(address));
}

void KRFileShareServer::setOffer(std::optional<SharedFileOffer> offer) {
  std::lock_guard lock(shared_->mutex);
  shared_->rule.setOffer(std::move(offer));
}

std::optional<SharedFileOffer> KRFileShareServer::offer() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->rule.offer();
}

uint64_t KRFileShareServer::refusedCount() const { return shared_->refused.load(); }

}  // namespace krfiles

#include "files/KRFileShareServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/foundation/Log.h"

namespace krfiles {

struct KRFileShareServer::Shared {
  mutable std::mutex mutex;
  KRSharePathRule rule;
  std::atomic<uint64_t> refused{0};
  // Set by stop(): transfers under way end at their next chunk instead of holding stop up.
  std::atomic<bool> stopping{false};
};

namespace {

constexpr size_t kChunkBytes = 1 << 20;

void refuse(httplib::Response& res) {
  res.status = 400;
  res.body.clear();
  res.set_header("Content-Length", "0");
  res.set_header("Connection", "close");
}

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

KRFileShareServer::KRFileShareServer() : KRFileShareServer(Config{}) {}

KRFileShareServer::KRFileShareServer(Config config)
    : config_(std::move(config)), shared_(std::make_shared<Shared>()) {}

KRFileShareServer::~KRFileShareServer() { stop(); }

std::optional<foundation::Error> KRFileShareServer::start() {
  std::lock_guard lock(lifecycle_);
  if (server_) return foundation::Error{"KRFileShareServer", 1, "already running"};
  auto server = std::make_unique<httplib::Server>();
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
      KLOG_WARN("file share: refused %s from %s", req.method.c_str(), req.remote_addr.c_str());
      refuse(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server->Get(R"(.*)", [shared](const httplib::Request& req, httplib::Response& res) {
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
  });

  // The HTTP library listens with a backlog of 5, fixed when it was built, and a burst of
  // downloads overflows that: the bound socket is put to listen again with the system's limit.
  auto listenFd = std::make_shared<int>(-1);
  server->set_socket_options([listenFd](int sock) {
    httplib::default_socket_options(sock);
    *listenFd = sock;
  });
  int port = 0;
  if (config_.port == 0) {
    port = server->bind_to_any_port(config_.bindAddress);
  } else if (server->bind_to_port(config_.bindAddress, config_.port)) {
    port = config_.port;
  }
  if (port <= 0) {
    KLOG_ERROR("Httpserver start error.....");
    return foundation::Error{"KRFileShareServer", 2, "cannot bind the file server's port"};
  }
  if (*listenFd >= 0) ::listen(*listenFd, SOMAXCONN);
  boundPort_ = static_cast<uint16_t>(port);
  httplib::Server* raw = server.get();
  server_ = std::move(server);
  shared_->stopping = false;
  thread_ = std::thread([raw] { raw->listen_after_bind(); });
  // stop() only ends a server that has entered its accept loop; wait for that here so a stop
  // right after start can't be lost.
  for (int i = 0; i < 5000 && !raw->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  KLOG_INFO("file share: serving on port %u", static_cast<unsigned>(boundPort_));
  return std::nullopt;
}

void KRFileShareServer::stop() {
  std::lock_guard lock(lifecycle_);
  if (!server_) return;
  shared_->stopping = true;
  server_->stop();
  if (thread_.joinable()) thread_.join();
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

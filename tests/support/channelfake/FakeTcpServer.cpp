/*
 * A small TCP server for the fakes, run by one thread that accepts, reads, writes and calls the
 * callbacks, these without mutex_ held. Other threads only queue writes and closes under mutex_
 * and then wake the thread through a pipe, so that its poll returns and the queues are looked at
 * again. Each server is also listed in a process-wide set while it exists, which lets
 * everyServerIdle() ask them all.
 */
#include "support/channelfake/FakeTcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "support/LoopbackPeer.h"

namespace fakerx {

namespace {

sockaddr_in makeAddress(const std::string& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  return sa;
}

// Loops because send() may take only part of the bytes. MSG_NOSIGNAL turns a vanished peer into an
// error instead of a SIGPIPE that would end the process; the rest of the bytes is then dropped.
void writeAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// The servers alive in this process, for everyServerIdle().
std::mutex& serversMutex() {
  static std::mutex m;
  return m;
}
std::set<const FakeTcpServer*>& servers() {
  static std::set<const FakeTcpServer*> s;
  return s;
}

}  // namespace

// The system picks a free port, which is read back and released. Nothing reserves it afterwards,
// so it should be used soon.
uint16_t unusedPort(const std::string& address) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = makeAddress(address, 0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

FakeTcpServer::FakeTcpServer(std::string address, uint16_t port)
    : address_(std::move(address)), port_(port) {
  std::lock_guard lock(serversMutex());
  servers().insert(this);
}

// Erasing under serversMutex() waits for an everyServerIdle() in progress, so that never looks at
// a destroyed server.
FakeTcpServer::~FakeTcpServer() {
  stop();
  std::lock_guard lock(serversMutex());
  servers().erase(this);
}

bool FakeTcpServer::start() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  // Allows a port to be bound again while old connections on it are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = makeAddress(address_, port_);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listenFd_, 16) != 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  socklen_t len = sizeof sa;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  thread_ = std::thread([this] { loop(); });
  return true;
}

void FakeTcpServer::stop() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is never cleared here or in start(), so a stopped server is not started again. A
    // callback must not call stop(), as the thread would be joining itself.
    if (stopping_ || !thread_.joinable()) {
      stopping_ = true;
      return;
    }
    stopping_ = true;
  }
  wake();
  // Joined without mutex_, which the loop needs in order to see stopping_.
  thread_.join();
  // As a dying process: nothing is accepted any more by the time its connections drop, so a
  // peer that re-dials on the drop is refused.
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  for (int fd : clients_) ::close(fd);
  clients_.clear();
  for (int& fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

// The byte stays in the pipe until the loop drains it, so a wake that comes just before the poll
// still ends it. If the pipe is full, the failed write loses nothing, as the poll returns anyway.
void FakeTcpServer::wake() {
  if (wakePipe_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wakePipe_[1], &c, 1);
  }
}

void FakeTcpServer::send(ClientId client, std::string bytes, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(mutex_);
    writes_.push_back({Clock::now() + delay, client, std::move(bytes)});
    // Counts a write from queueing until it has been handed to the socket, which also covers the
    // time after it has left writes_. A delayed write therefore keeps the server from being idle
    // until it is sent.
    ++unwritten_;
  }
  wake();
}

void FakeTcpServer::broadcast(const std::string& bytes) {
  for (ClientId c : clients()) send(c, bytes);
}

void FakeTcpServer::setReading(bool on) {
  reading_ = on;
  wake();
}

void FakeTcpServer::close(ClientId client) {
  {
    std::lock_guard lock(mutex_);
    toClose_.push_back(client);
  }
  wake();
}

void FakeTcpServer::closeAll() {
  for (ClientId c : clients()) close(c);
}

std::vector<FakeTcpServer::ClientId> FakeTcpServer::clients() const {
  std::lock_guard lock(mutex_);
  return clients_;
}

int FakeTcpServer::acceptedCount() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

bool FakeTcpServer::peerHasReadEverything(ClientId client) const {
  {
    std::lock_guard lock(mutex_);
    // The count covers the whole server, so a write pending for another client also gives false.
    if (unwritten_ > 0) return false;
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) return false;
  }
  return testsupport::peerHasReadEverything(client);
}

bool FakeTcpServer::idle() const {
  std::lock_guard lock(mutex_);
  if (stopping_ || !thread_.joinable()) return true;
  // waiting_ holds only around the poll, so a thread still busy in a callback is not taken for
  // idle.
  if (!waiting_ || unwritten_ > 0 || !toClose_.empty()) return false;
  // A client whose close has arrived is closed here once the thread reads it: until then the
  // close is on its way, though no byte is. (Clients are closed only under the lock held here.)
  return std::none_of(clients_.begin(), clients_.end(), [](ClientId c) {
    tcp_info info{};
    socklen_t len = sizeof info;
    return ::getsockopt(c, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
           info.tcpi_state == TCP_CLOSE_WAIT;
  });
}

bool FakeTcpServer::everyServerIdle() {
  std::lock_guard lock(serversMutex());
  return std::all_of(servers().begin(), servers().end(),
                     [](const FakeTcpServer* s) { return s->idle(); });
}

bool FakeTcpServer::clientsHaveReadEverything() const {
  for (ClientId c : clients()) {
    if (!peerHasReadEverything(c)) return false;
  }
  return true;
}

// The caller holds mutex_ and reports the closed clients once it is released. A client no longer
// listed is skipped, so a repeated request cannot close a descriptor that has since been reused.
void FakeTcpServer::closeLocked(ClientId client, std::vector<ClientId>& closed) {
  auto it = std::find(clients_.begin(), clients_.end(), client);
  if (it == clients_.end()) return;
  clients_.erase(it);
  ::close(client);
  closed.push_back(client);
}

void FakeTcpServer::loop() {
  for (;;) {
    std::vector<pollfd> fds;
    int timeoutMs = -1;
    std::vector<ClientId> closed;
    std::vector<PendingWrite> due;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // Closes go before writes: a write still queued for a client closed here is discarded below.
      for (ClientId c : toClose_) closeLocked(c, closed);
      toClose_.clear();
      auto now = Clock::now();
      // Writes due now go out in the order they were queued.
      for (auto it = writes_.begin(); it != writes_.end();) {
        if (it->due <= now) {
          due.push_back(std::move(*it));
          it = writes_.erase(it);
        } else {
          // Rounded up, as 0.4 ms cut down to 0 would make the poll spin until the write is due.
          // With 2.3 and 7 ms left the timeout is 3; with no write waiting it stays -1 and the
          // poll sleeps until an event.
          auto ms = std::chrono::ceil<std::chrono::milliseconds>(it->due - now).count();
          timeoutMs = timeoutMs < 0 ? static_cast<int>(ms) : std::min(timeoutMs, int(ms));
          ++it;
        }
      }
      // The pipe and the listening socket keep places 0 and 1, on which the checks after the poll
      // rely; clients start at 2.
      fds.push_back({wakePipe_[0], POLLIN, 0});
      fds.push_back({listenFd_, POLLIN, 0});
      // While reading is off, waiting bytes must not end the poll, or it would return at once
      // every time.
      const short events = reading_ ? POLLIN : POLLRDHUP;
      for (ClientId c : clients_) fds.push_back({c, events, 0});
    }
    for (auto& w : due) {
      bool connected;
      {
        std::lock_guard lock(mutex_);
        connected = std::find(clients_.begin(), clients_.end(), w.client) != clients_.end();
      }
      if (connected) writeAll(w.client, w.bytes);
      // Counted down even if the client has gone; otherwise the server would never be idle again.
      std::lock_guard lock(mutex_);
      --unwritten_;
    }
    for (ClientId c : closed) {
      if (onClose_) onClose_(c);
    }
    // Writing may have taken a while, so the timeout is worked out afresh before waiting.
    if (!due.empty()) continue;

    waiting_ = true;
    ::poll(fds.data(), fds.size(), timeoutMs);
    waiting_ = false;
    if (fds[0].revents & POLLIN) {
      char buf[64];
      // The pipe does not block, so this ends when it is empty; several wakes become one pass.
      while (::read(wakePipe_[0], buf, sizeof buf) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
          std::lock_guard lock(mutex_);
          clients_.push_back(fd);
          ++accepted_;
        }
        if (onAccept_) onAccept_(fd);
      }
    }
    // Goes by the list made before the poll, so a client accepted just now waits for the next
    // pass. Only this thread closes clients while it runs, so the descriptors listed are still
    // theirs.
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) continue;
      char buf[4096];
      // Not reading: only a close of the other end gets here, and nothing of what waits is read.
      ssize_t n = (fds[i].events & POLLIN) ? ::recv(fds[i].fd, buf, sizeof buf, 0) : 0;
      if (n > 0) {
        if (onData_) onData_(fds[i].fd, std::string(buf, static_cast<size_t>(n)));
      } else {
        // End of stream, a failed read and a close noticed while not reading all end here.
        std::vector<ClientId> gone;
        {
          std::lock_guard lock(mutex_);
          closeLocked(fds[i].fd, gone);
        }
        for (ClientId c : gone) {
          if (onClose_) onClose_(c);
        }
      }
    }
  }
}

}  // namespace fakerx

#include "castrx/httpd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "castrx/castrx_require.h"
#include "castrx/netutils.h"
#include "platform/foundation/SignalStack.h"

namespace {

using Clock = std::chrono::steady_clock;

// After a failed accept (out of descriptors, aborted handshake, ...) the listening socket rests
// this long before it is polled again, so the thread neither spins nor gives up.
constexpr int kHttpAcceptBackoffMs = 100;

struct http_connection_s {
  bool connected = false;
  int socket = -1;
  void* user_data = nullptr;
  http_request_t* request = nullptr;
  unsigned char remote[16] = {};
  int remote_len = 0;
  // When the connection is given up unless its request completes first (or, between requests,
  // unless the next one begins; while closing, unless the peer closes first).
  Clock::time_point deadline{};
  bool between_requests = false;  // a request was answered; nothing of the next one came yet
  bool closing = false;           // the final reply is out; the peer's bytes are dropped
};

}  // namespace

struct httpd_s {
  logger_t* logger = nullptr;
  httpd_callbacks_t callbacks{};
  int max_connections = 0;
  int open_connections = 0;
  std::vector<http_connection_s> connections;
  std::atomic<int> send_timeout_ms{HTTPD_SEND_TIMEOUT_MS};
  std::atomic<int> request_timeout_ms{HTTPD_REQUEST_TIMEOUT_MS};
  std::atomic<int> idle_timeout_ms{HTTPD_IDLE_TIMEOUT_MS};
  std::atomic<int> max_per_address{1};

  std::mutex mutex;  // guards running and joined
  bool running = false;
  bool joined = true;
  std::thread thread;

  int server_fd = -1;
  int wake_fd = -1;
};

namespace {

Clock::time_point after(int milliseconds) {
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// Ends the connection's session (its request and user data) and sends our end of the stream.
void endSession(httpd_t* httpd, http_connection_s& conn) {
  logger_log(httpd->logger, LOGGER_INFO, "CastRx httpd_remove_connection");
  if (conn.request) {
    http_request_destroy(conn.request);
    conn.request = nullptr;
  }
  httpd->callbacks.conn_destroy(conn.user_data);
  conn.user_data = nullptr;
  shutdown(conn.socket, SHUT_WR);
}

void removeConnection(httpd_t* httpd, http_connection_s& conn) {
  if (!conn.closing) endSession(httpd, conn);
  close(conn.socket);
  conn.socket = -1;
  conn.connected = false;
  conn.closing = false;
  conn.between_requests = false;
  conn.remote_len = 0;
  httpd->open_connections--;
}

// After a handler's final reply: the session ends now, but the socket stays open a little longer
// and drops what the peer still sends. Closing with its bytes unread would reset the connection,
// and a reset can take the reply with it.
void closeAfterReply(httpd_t* httpd, http_connection_s& conn) {
  endSession(httpd, conn);
  conn.closing = true;
  conn.deadline = after(std::min(HTTPD_LINGER_MS, httpd->request_timeout_ms.load()));
}

// Connections past their deadline: a request that takes too long, a peer silent for too long
// between requests, or the end of a linger.
void dropExpired(httpd_t* httpd) {
  auto now = Clock::now();
  for (auto& conn : httpd->connections) {
    if (!conn.connected || now < conn.deadline) continue;
    if (!conn.closing) {
      logger_log(httpd->logger, LOGGER_INFO, "CastRx Connection timed out on socket %d",
                 conn.socket);
    }
    removeConnection(httpd, conn);
  }
}

bool wakeRequested(httpd_t* httpd) {
  std::lock_guard lock(httpd->mutex);
  return !httpd->running;
}

// Sends everything, giving up when the peer takes nothing for the send time-out or the server
// is being stopped.
bool sendAll(httpd_t* httpd, int fd, const char* data, int len) {
  int sent = 0;
  while (sent < len) {
    ssize_t n = send(fd, data + sent, static_cast<size_t>(len - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {httpd->wake_fd, POLLIN, 0}};
      int r = poll(fds, 2, httpd->send_timeout_ms.load());
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;  // time-out: the peer stopped reading
      if ((fds[1].revents & POLLIN) && wakeRequested(httpd)) return false;
      continue;
    }
    return false;
  }
  return true;
}

void acceptConnection(httpd_t* httpd, Clock::time_point* backoff_until) {
  sockaddr_storage remote{};
  socklen_t remote_len = sizeof(remote);
  int fd =
      accept4(httpd->server_fd, reinterpret_cast<sockaddr*>(&remote), &remote_len, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
    logger_log(httpd->logger, LOGGER_ERR, "CastRx error happened %s  %d", "httpd_accept_connection",
               errno);
    logger_log(httpd->logger, LOGGER_ERR, "CastRx Accept socket error");
    *backoff_until = Clock::now() + std::chrono::milliseconds(kHttpAcceptBackoffMs);
    return;
  }
  sockaddr_storage local{};
  socklen_t local_len = sizeof(local);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) < 0) {
    close(fd);
    logger_log(httpd->logger, LOGGER_ERR, "CastRx error happened %s  %d", "httpd_accept_connection",
               243);
    return;
  }
  logger_log(httpd->logger, LOGGER_INFO, "CastRx Accepted %s client on socket %d", "IPv4", fd);

  int local_addr_len = 0;
  int remote_addr_len = 0;
  const unsigned char* local_addr = netutils_get_address(&local, &local_addr_len);
  const unsigned char* remote_addr = netutils_get_address(&remote, &remote_addr_len);
  remote_addr_len = std::min(remote_addr_len, 16);
  int from_same = 0;
  for (const auto& conn : httpd->connections) {
    if (conn.connected && conn.remote_len == remote_addr_len &&
        std::memcmp(conn.remote, remote_addr, static_cast<size_t>(remote_addr_len)) == 0) {
      from_same++;
    }
  }
  if (from_same >= httpd->max_per_address.load()) {
    // One peer can't take every slot; the others stay for the rest.
    logger_log(httpd->logger, LOGGER_INFO, "CastRx too many connections from one address");
    shutdown(fd, SHUT_RDWR);
    close(fd);
    return;
  }

  for (auto& conn : httpd->connections) {
    if (conn.connected) continue;
    conn.connected = true;
    conn.socket = fd;
    conn.request = nullptr;
    if (remote_addr_len > 0)
      std::memcpy(conn.remote, remote_addr, static_cast<size_t>(remote_addr_len));
    conn.remote_len = remote_addr_len;
    // The first request is due as soon as the peer has connected.
    conn.deadline = after(httpd->request_timeout_ms.load());
    conn.between_requests = false;
    conn.closing = false;
    httpd->open_connections++;
    conn.user_data = httpd->callbacks.conn_init(httpd->callbacks.opaque, local_addr, local_addr_len,
                                                remote_addr, remote_addr_len);
    if (!conn.user_data) {
      // The handler refused the peer (for example, one that is not allowed to cast to us).
      conn.request = nullptr;
      shutdown(fd, SHUT_RDWR);
      close(fd);
      conn.socket = -1;
      conn.connected = false;
      conn.remote_len = 0;
      httpd->open_connections--;
    }
    return;
  }
  logger_log(httpd->logger, LOGGER_INFO, "Max connections reached");
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

int lastRtspPosition(const char* url) {
  std::string lower(url ? url : "");
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t pos = lower.rfind("rtsp://");
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

// Reads what the peer sent and answers every request that completed, in order.
void serveConnection(httpd_t* httpd, http_connection_s& conn) {
  char buffer[1024];
  ssize_t ret = recv(conn.socket, buffer, sizeof(buffer), 0);
  if (conn.closing) {
    if (ret <= 0) removeConnection(httpd, conn);  // the peer has seen our end
    return;
  }
  if (ret <= 0) {
    logger_log(httpd->logger, LOGGER_ERR, "CastRx (read %d) Connection closed for err %d",
               static_cast<int>(ret), ret < 0 ? errno : 0);
    removeConnection(httpd, conn);
    return;
  }

  const char* data = buffer;
  int length = static_cast<int>(ret);
  while (length > 0 && conn.connected && !conn.closing) {
    if (!conn.request) {
      conn.request = http_request_init();
      CASTRX_REQUIRE(conn.request);
      if (conn.between_requests) {
        conn.between_requests = false;
        conn.deadline = after(httpd->request_timeout_ms.load());
      }
    }
    int left = http_request_add_data(conn.request, data, length);
    if (http_request_has_error(conn.request)) {
      // Whatever does not parse (a header past 80 KiB, a body past the cap, an unknown method)
      // ends the connection here and now: no reply, and its slot is free for the next peer.
      logger_log(httpd->logger, LOGGER_ERR, "CastRx Error in parsing: %s %d",
                 http_request_get_error_name(conn.request),
                 lastRtspPosition(http_request_get_url(conn.request)));
      removeConnection(httpd, conn);
      return;
    }
    if (!http_request_is_complete(conn.request)) {
      logger_log(httpd->logger, LOGGER_INFO,
                 "CastRx Request not complete, waiting for more data...");
      return;
    }

    http_response_t* response = nullptr;
    httpd->callbacks.conn_request(conn.user_data, conn.request, &response);
    http_request_destroy(conn.request);
    conn.request = nullptr;
    conn.between_requests = true;
    conn.deadline = after(httpd->idle_timeout_ms.load());
    if (response) {
      int datalen = 0;
      const char* out = http_response_get_data(response, &datalen);
      bool ok = sendAll(httpd, conn.socket, out, datalen);
      if (!ok) {
        logger_log(httpd->logger, LOGGER_ERR, "CastRx Error in sending data");
        removeConnection(httpd, conn);  // a peer that takes no reply can't go on
      } else if (http_response_get_disconnect(response)) {
        logger_log(httpd->logger, LOGGER_WARNING, "CastRx Disconnecting on software request");
        closeAfterReply(httpd, conn);
      }
      http_response_destroy(response);
    } else {
      logger_log(httpd->logger, LOGGER_INFO, "CastRx Didn't get response");
    }
    data += length - left;
    length = left;
  }
}

void httpdThread(httpd_t* httpd) {
  // Requests are parsed on this thread: a crash in a parser must still leave its report.
  foundation::useSignalStackOnThisThread();
  Clock::time_point backoff_until{};
  std::vector<pollfd> fds;
  std::vector<int> slot_of;
  for (;;) {
    {
      std::lock_guard lock(httpd->mutex);
      if (!httpd->running) break;
    }
    dropExpired(httpd);
    fds.clear();
    slot_of.clear();
    fds.push_back({httpd->wake_fd, POLLIN, 0});
    slot_of.push_back(-2);
    int timeout = -1;
    if (httpd->server_fd >= 0 && httpd->open_connections < httpd->max_connections) {
      auto now = Clock::now();
      if (now >= backoff_until) {
        fds.push_back({httpd->server_fd, POLLIN, 0});
        slot_of.push_back(-1);
      } else {
        timeout = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(backoff_until - now).count());
      }
    }
    Clock::time_point wake = Clock::time_point::max();
    for (size_t i = 0; i < httpd->connections.size(); i++) {
      if (httpd->connections[i].connected) {
        fds.push_back({httpd->connections[i].socket, POLLIN, 0});
        slot_of.push_back(static_cast<int>(i));
        wake = std::min(wake, httpd->connections[i].deadline);
      }
    }
    if (wake != Clock::time_point::max()) {
      auto until = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
      int ms = static_cast<int>(std::max<decltype(until)>(until, 0));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    int ret = poll(fds.data(), fds.size(), timeout);
    if (ret == 0) continue;
    if (ret < 0) {
      if (errno == EINTR) continue;
      logger_log(httpd->logger, LOGGER_ERR, "CastRx Error in select");
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = read(httpd->wake_fd, &v, sizeof(v));
      continue;  // the top of the loop decides whether to stop
    }
    for (size_t i = 1; i < fds.size(); i++) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (slot_of[i] == -1) {
        if (httpd->open_connections < httpd->max_connections) {
          acceptConnection(httpd, &backoff_until);
        }
        continue;
      }
      auto& conn = httpd->connections[static_cast<size_t>(slot_of[i])];
      if (conn.connected && conn.socket == fds[i].fd) serveConnection(httpd, conn);
    }
  }

  for (auto& conn : httpd->connections) {
    if (!conn.connected) continue;
    logger_log(httpd->logger, LOGGER_INFO, "Removing connection for socket %d", conn.socket);
    removeConnection(httpd, conn);
  }
  if (httpd->server_fd >= 0) {
    close(httpd->server_fd);
    httpd->server_fd = -1;
  }
  logger_log(httpd->logger, LOGGER_ERR, "CastRx HTTP thread Exiting ,Mirror can't running!");
}

}  // namespace

httpd_t* httpd_init(logger_t* logger, const httpd_callbacks_t* callbacks, int max_connections) {
  CASTRX_REQUIRE(logger && callbacks && max_connections >= 1);
  CASTRX_REQUIRE(callbacks->conn_init && callbacks->conn_request && callbacks->conn_destroy);
  auto* httpd = new (std::nothrow) httpd_s();
  if (!httpd) return nullptr;
  httpd->logger = logger;
  httpd->callbacks = *callbacks;
  httpd->max_connections = max_connections;
  httpd->connections.resize(static_cast<size_t>(max_connections));
  httpd->max_per_address = max_connections;
  httpd->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (httpd->wake_fd < 0) {
    delete httpd;
    return nullptr;
  }
  return httpd;
}

void httpd_destroy(httpd_t* httpd) {
  if (!httpd) return;
  httpd_stop(httpd);
  close(httpd->wake_fd);
  delete httpd;
}

int httpd_start(httpd_t* httpd, uint16_t* port, const char* bind_address) {
  CASTRX_REQUIRE(httpd && port);
  std::lock_guard lock(httpd->mutex);
  if (httpd->running || !httpd->joined) return 0;

  int fd = netutils_init_socket(port, 0, 0, bind_address);
  if (fd < 0) {
    logger_log(httpd->logger, LOGGER_ERR, "CastRx Error initialising socket %d", errno);
    return -1;
  }
  // The system's limit: a burst of control connections must not overflow the accept queue.
  if (listen(fd, SOMAXCONN) < 0) {
    logger_log(httpd->logger, LOGGER_ERR, "CastRx Error listening to IPv4 socket");
    close(fd);
    return -2;
  }
  logger_log(httpd->logger, LOGGER_INFO, "CastRx Initialized server socket success");
  // Drain a wake-up left over from an earlier stop.
  uint64_t v;
  [[maybe_unused]] ssize_t n = read(httpd->wake_fd, &v, sizeof(v));
  httpd->server_fd = fd;
  httpd->running = true;
  httpd->joined = false;
  try {
    httpd->thread = std::thread(httpdThread, httpd);
  } catch (...) {
    // No thread: undo the start so that stop has nothing to wait for.
    close(fd);
    httpd->server_fd = -1;
    httpd->running = false;
    httpd->joined = true;
    return -1;
  }
  return 1;
}

void httpd_stop(httpd_t* httpd) {
  CASTRX_REQUIRE(httpd);
  std::unique_lock lock(httpd->mutex);
  if (httpd->joined) return;
  httpd->running = false;
  lock.unlock();
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(httpd->wake_fd, &one, sizeof(one));
  if (httpd->thread.joinable()) httpd->thread.join();
  lock.lock();
  httpd->joined = true;
}

int httpd_is_running(httpd_t* httpd) {
  std::lock_guard lock(httpd->mutex);
  return httpd->running ? 1 : 0;
}

void httpd_set_send_timeout(httpd_t* httpd, int milliseconds) {
  CASTRX_REQUIRE(httpd && milliseconds > 0);
  httpd->send_timeout_ms = milliseconds;
}

void httpd_set_timeouts(httpd_t* httpd, int request_ms, int idle_ms) {
  CASTRX_REQUIRE(httpd && request_ms > 0 && idle_ms > 0);
  httpd->request_timeout_ms = request_ms;
  httpd->idle_timeout_ms = idle_ms;
}

void httpd_set_max_connections_per_address(httpd_t* httpd, int max_per_address) {
  CASTRX_REQUIRE(httpd && max_per_address >= 1);
  httpd->max_per_address = max_per_address;
}

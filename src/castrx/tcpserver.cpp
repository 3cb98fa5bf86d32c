#include "castrx/tcpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "castrx/castrx_handler.h"
#include "castrx/castrx_require.h"
#include "castrx/netutils.h"
#include "platform/foundation/PeerWarningLimiter.h"
#include "platform/foundation/SignalStack.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kAcceptBackoffMs = 100;

struct tcpserver_conn_s {
  bool in_use = false;
  int socket = -1;
  char remote[32] = "";
  castrx_handler_t* handler = nullptr;
};

}  // namespace

struct tag_tcpserver {
  int server_fd = -1;
  uint16_t port = 0;
  std::string bind_address;
  bool has_bind_address = false;
  const castrx_callbacks_t* callbacks = nullptr;
  std::mutex mutex;  // serialises start and stop
  std::thread worker;
  bool running = false;
  int wake_fd = -1;
  std::atomic<bool> stop{false};  // read by the worker after a wake-up
  int count = 0;
  tcpserver_conn_s conns[TCPSERVER_MAX_CONNECTIONS];

  std::mutex grant_mutex;
  std::map<std::string, int> grants;
  bool require_grant = true;

  // Lines peers cause (accepts, refusals, closes): a connection storm must not flood stdout.
  foundation::PeerWarningLimiter peer_lines;
};

namespace {

void removeConnection(tcpserver_t* server, tcpserver_conn_s& conn) {
  shutdown(conn.socket, SHUT_WR);
  close(conn.socket);
  conn.socket = -1;
  conn.in_use = false;
  server->count--;
  castrx_handler_destroy(conn.handler);
  conn.handler = nullptr;
}

// Prints a line a peer caused, unless that peer (or that kind of line) has printed its share
// lately; the line that does come out says how many were held back.
__attribute__((format(printf, 4, 5))) void peerLine(tcpserver_t* server, const char* source,
                                                    const char* kind, const char* fmt, ...) {
  auto verdict = server->peer_lines.admit(source, kind);
  if (!verdict) return;
  char line[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(line, sizeof(line), fmt, args);
  va_end(args);
  std::printf("%s%s\n", line, foundation::PeerWarningLimiter::suffix(verdict).c_str());
}

bool granted(tcpserver_t* server, const char* ip) {
  const castrx_callbacks_t* cb = server->callbacks;
  if (cb && cb->peer_allowed && !cb->peer_allowed(cb->cls, ip)) return false;
  std::lock_guard lock(server->grant_mutex);
  if (!server->require_grant) return true;
  auto it = server->grants.find(ip);
  return it != server->grants.end() && it->second > 0;
}

void acceptConnection(tcpserver_t* server, Clock::time_point* backoff_until) {
  sockaddr_storage remote{};
  socklen_t len = sizeof(remote);
  int fd = accept4(server->server_fd, reinterpret_cast<sockaddr*>(&remote), &len, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return;
    peerLine(server, "", "accept failed", "error happened %s  %d", "tcpserver_accept_connection",
             errno);
    *backoff_until = Clock::now() + std::chrono::milliseconds(kAcceptBackoffMs);
    return;
  }
  int addrlen = 0;
  const unsigned char* addr = netutils_get_address(&remote, &addrlen);
  char ip[32] = "";
  if (addr && addrlen == 4)
    std::snprintf(ip, sizeof(ip), "%d.%d.%d.%d", addr[0], addr[1], addr[2], addr[3]);
  peerLine(server, ip, "accepted", "Accepted %s client on socket %d", "IPv4", fd);
  if (!ip[0] || !granted(server, ip)) {
    // Only the connected receiver, after it set up a screen stream, may stream to us.
    peerLine(server, ip, "refused", "tcpserver refused stream peer %s", ip[0] ? ip : "(not IPv4)");
    shutdown(fd, SHUT_RDWR);
    close(fd);
    return;
  }
  for (auto& conn : server->conns) {
    if (conn.in_use) continue;
    conn.handler = castrx_handler_init(server->callbacks);
    if (!conn.handler) break;
    std::snprintf(conn.remote, sizeof(conn.remote), "%s", ip);
    conn.socket = fd;
    conn.in_use = true;
    server->count++;
    peerLine(server, ip, "connected",
             "############################## new connection ##############################");
    return;
  }
  peerLine(server, ip, "full", "Max connections reached");
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

void tcpserverThread(tcpserver_t* server) {
  foundation::useSignalStackOnThisThread();
  std::printf("tcpserver task start(%d)\n", server->port);
  Clock::time_point backoff_until{};
  std::vector<pollfd> fds;
  std::vector<int> slot_of;
  std::vector<unsigned char> buffer(65536);
  while (!server->stop) {
    fds.clear();
    slot_of.clear();
    fds.push_back({server->wake_fd, POLLIN, 0});
    slot_of.push_back(-2);
    int timeout = -1;
    if (server->server_fd >= 0 && server->count < TCPSERVER_MAX_CONNECTIONS) {
      auto now = Clock::now();
      if (now >= backoff_until) {
        fds.push_back({server->server_fd, POLLIN, 0});
        slot_of.push_back(-1);
      } else {
        timeout = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(backoff_until - now).count());
      }
    }
    for (int i = 0; i < TCPSERVER_MAX_CONNECTIONS; i++) {
      if (server->conns[i].in_use) {
        fds.push_back({server->conns[i].socket, POLLIN, 0});
        slot_of.push_back(i);
      }
    }
    int ret = poll(fds.data(), fds.size(), timeout);
    if (ret == 0) continue;
    if (ret < 0) {
      if (errno == EINTR) continue;
      std::printf("Error in select\n");
      break;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] ssize_t n = read(server->wake_fd, &v, sizeof(v));
      continue;
    }
    for (size_t i = 1; i < fds.size(); i++) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (slot_of[i] == -1) {
        acceptConnection(server, &backoff_until);
        continue;
      }
      auto& conn = server->conns[slot_of[i]];
      ssize_t n = recv(conn.socket, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        peerLine(server, conn.remote, "closed", "(read %d) Connection closed for err %d",
                 static_cast<int>(n), -1111);
        removeConnection(server, conn);
        continue;
      }
      if (castrx_handler_add_data(conn.handler, conn.remote, buffer.data(), static_cast<int>(n)) <
          0) {
        removeConnection(server, conn);
      }
    }
  }
  for (auto& conn : server->conns) {
    if (!conn.in_use) continue;
    std::printf("Removing connection for socket %d\n", conn.socket);
    removeConnection(server, conn);
  }
  if (server->server_fd >= 0) {
    close(server->server_fd);
    server->server_fd = -1;
  }
}

}  // namespace

tcpserver_t* tcpserver_create(uint16_t port, const castrx_callbacks_t* callbacks,
                              const char* bind_address) {
  auto* s = new (std::nothrow) tag_tcpserver();
  if (!s) return nullptr;
  s->port = port;
  s->callbacks = callbacks;
  if (bind_address) {
    s->bind_address = bind_address;
    s->has_bind_address = true;
  }
  s->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wake_fd < 0) {
    delete s;
    return nullptr;
  }
  return s;
}

void tcpserver_destroy(tcpserver_t* server) {
  if (!server) return;
  tcpserver_stop(server);
  close(server->wake_fd);
  delete server;
}

int tcpserver_start(tcpserver_t* server) {
  CASTRX_REQUIRE(server);
  std::lock_guard lock(server->mutex);
  if (server->running) return 0;
  uint16_t port = server->port;
  int fd = netutils_init_socket(&port, 0, 0,
                                server->has_bind_address ? server->bind_address.c_str() : nullptr);
  if (fd < 0) {
    std::printf("tcpserver start failed.(port = %d)\n", server->port);
    return -1;
  }
  // The system's limit: a burst of connections must not overflow the accept queue.
  if (listen(fd, SOMAXCONN) < 0) {
    std::printf("tcpserver listen failed.(port = %d)\n", server->port);
    close(fd);
    return -1;
  }
  server->port = port;
  server->server_fd = fd;
  server->stop = false;
  uint64_t v;
  [[maybe_unused]] ssize_t n = read(server->wake_fd, &v, sizeof(v));
  try {
    server->worker = std::thread(tcpserverThread, server);
  } catch (...) {
    close(fd);
    server->server_fd = -1;
    return -1;
  }
  server->running = true;
  std::printf("tcpserver start.(port = %d) success\n", server->port);
  return 0;
}

void tcpserver_stop(tcpserver_t* server) {
  CASTRX_REQUIRE(server);
  std::lock_guard lock(server->mutex);
  if (!server->running) return;
  server->stop = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(server->wake_fd, &one, sizeof(one));
  server->worker.join();
  server->running = false;
}

uint16_t tcpserver_get_port(tcpserver_t* server) { return server->port; }

void tcpserver_allow_peer(tcpserver_t* server, const char* remote_ip) {
  std::lock_guard lock(server->grant_mutex);
  server->grants[remote_ip]++;
}

void tcpserver_revoke_peer(tcpserver_t* server, const char* remote_ip) {
  std::lock_guard lock(server->grant_mutex);
  auto it = server->grants.find(remote_ip);
  if (it != server->grants.end() && --it->second <= 0) server->grants.erase(it);
}

void tcpserver_set_require_grant(tcpserver_t* server, int require) {
  std::lock_guard lock(server->grant_mutex);
  server->require_grant = require != 0;
}

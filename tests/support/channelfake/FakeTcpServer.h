#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakerx {

// A small TCP listener for the fake receiver: one thread polls the listening socket and every
// client, hands received bytes to onData and performs the writes queued with send(), each at
// its due time (so a reply can be cut into pieces that arrive in separate reads). Plain POSIX
// sockets; loopback addresses only in tests.
class FakeTcpServer {
 public:
  using Clock = std::chrono::steady_clock;
  using ClientId = int;
  // Called on the server thread.
  using DataHandler = std::function<void(ClientId, const std::string&)>;
  using EventHandler = std::function<void(ClientId)>;

  FakeTcpServer(std::string address, uint16_t port);
  ~FakeTcpServer();
  FakeTcpServer(const FakeTcpServer&) = delete;
  FakeTcpServer& operator=(const FakeTcpServer&) = delete;

  // Must be set before start().
  void onData(DataHandler h) { onData_ = std::move(h); }
  void onAccept(EventHandler h) { onAccept_ = std::move(h); }
  void onClose(EventHandler h) { onClose_ = std::move(h); }

  // Binds and listens; false when the address can't be bound.
  bool start();
  void stop();
  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }

  // Queues bytes for a client, written `delay` from now (on the server thread).
  void send(ClientId client, std::string bytes,
            std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  // Writes to every connected client.
  void broadcast(const std::string& bytes);
  // Off: nothing more is read from any client (a receiver that stops reading; what the other end
  // sends waits in the system), though a client the other end closes is still closed here.
  void setReading(bool on);
  // Closes one client, or all.
  void close(ClientId client);
  void closeAll();
  std::vector<ClientId> clients() const;
  int acceptedCount() const;
  // Whether every byte queued for the client has been written and taken from the socket by the
  // application at the other end, which must live in this process (false when it does not). A
  // barrier for bytes that must have been consumed before the next ones are sent, so the two
  // cannot arrive in one read.
  bool peerHasReadEverything(ClientId client) const;
  // The same for every connected client (true with none).
  bool clientsHaveReadEverything() const;
  // The server thread waits for the system with nothing taken from its sockets left to handle
  // and no write or close queued (a stopped server too). What bytes are still on their way to it
  // is the system's to tell (testsupport::loopbackAtRest).
  bool idle() const;
  // Every server of this process is idle.
  static bool everyServerIdle();

 private:
  struct PendingWrite {
    Clock::time_point due;
    ClientId client;
    std::string bytes;
  };
  void loop();
  void wake();
  void closeLocked(ClientId client, std::vector<ClientId>& closed);

  std::string address_;
  uint16_t port_;
  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  DataHandler onData_;
  EventHandler onAccept_;
  EventHandler onClose_;
  mutable std::mutex mutex_;
  std::vector<ClientId> clients_;
  std::vector<PendingWrite> writes_;
  int unwritten_ = 0;  // queued by send() and not yet written (or dropped)
  std::vector<ClientId> toClose_;
  int accepted_ = 0;
  bool stopping_ = false;
  std::atomic<bool> waiting_{false};  // in poll(), all it took handled
  std::atomic<bool> reading_{true};
  std::thread thread_;
};

// A port on the address that nothing listens on (bound once, then released).
uint16_t unusedPort(const std::string& address);

}  // namespace fakerx

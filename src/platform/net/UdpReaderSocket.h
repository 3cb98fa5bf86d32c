#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "platform/foundation/Error.h"

namespace net {

// An IPv4 UDP socket on a port anyone on the network may flood, read by a thread of its own.
// The thread reads in batches (recvmmsg) and never waits for anyone: each datagram goes to the
// handler on that thread, which judges it at once (cheaply) and returns, so what the system
// buffered is read as fast as it comes and a quiet peer's datagram is not lost behind a
// flood. The other calls belong to the owner's thread.
//
// The descriptor is created by open() on the calling thread, so a thread inside another
// network namespace gets its socket there. Sends are single non-blocking sendto calls.
class UdpReaderSocket {
 public:
  // The datagram's bytes (valid during the call) and its source, address and port in host
  // byte order.
  using Handler =
      std::function<void(std::span<const uint8_t> data, uint32_t fromAddress, uint16_t fromPort)>;
  // The reading stopped on an error of the socket's own; the thread ends after it returns (the
  // owner closes the socket on its own thread, never inside this call).
  using FailureHandler = std::function<void(const foundation::Error& error)>;

  // Datagrams read per system call at most, and the largest datagram kept (longer ones are
  // counted and dropped).
  static constexpr size_t kBatch = 64;
  static constexpr size_t kMaxDatagramBytes = 2048;

  UdpReaderSocket() = default;
  // Stops the thread and closes.
  ~UdpReaderSocket();
  UdpReaderSocket(const UdpReaderSocket&) = delete;
  UdpReaderSocket& operator=(const UdpReaderSocket&) = delete;

  std::optional<foundation::Error> open(bool broadcast);
  // A numeric IPv4 address ("0.0.0.0" for all) and a port (0: any free one).
  std::optional<foundation::Error> bind(const std::string& address, uint16_t port);
  // Asks for a receive buffer of `bytes`, beyond the system's limit where this process may;
  // returns what the system granted (its own bookkeeping doubles the number asked for).
  int setReceiveBufferSize(int bytes);
  int receiveBufferSize() const;
  // Starts the thread (named `threadName`, at most 15 characters).
  std::optional<foundation::Error> startReceiving(Handler handler, FailureHandler failed,
                                                  const std::string& threadName);
  std::optional<foundation::Error> send(std::span<const uint8_t> data, const std::string& host,
                                        uint16_t port);
  // Stops the thread (never from inside the handler) and closes the descriptor.
  void close();

  bool isOpen() const { return fd_ >= 0; }
  uint16_t localPort() const;
  // Datagrams too long to keep, since open().
  uint64_t truncated() const { return truncated_; }

 private:
  void receive();

  int fd_ = -1;
  int wake_ = -1;  // an eventfd that ends the thread
  std::thread thread_;
  Handler handler_;
  FailureHandler failed_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> truncated_{0};
};

}  // namespace net

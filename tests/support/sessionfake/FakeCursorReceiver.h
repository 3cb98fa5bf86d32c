#pragma once

// The receiver's side of the pointer-position datagrams, for tests: a UDP port on a loopback
// address that keeps every datagram and reads the 32-byte position packets. Written from the
// protocol description alone; it shares no code with the sender.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fakecast {

// One position packet (32 bytes, little-endian):
//   0: 0x29 0x29   2: 0 0   4: visible (0/1)   5: 0 0 0
//   8: x (int32, 1920-wide space)   12: y (int32, 1080-high space, counted from the bottom)
//   16: 16 zero bytes
struct CursorPosition {
  bool visible = false;
  int32_t x = 0;
  int32_t y = 0;
  bool wellFormed = false;  // 32 bytes, the two marker bytes and every zero field as described
};

class FakeCursorReceiver {
 public:
  explicit FakeCursorReceiver(const std::string& address = "127.0.0.1");
  ~FakeCursorReceiver();
  FakeCursorReceiver(const FakeCursorReceiver&) = delete;
  FakeCursorReceiver& operator=(const FakeCursorReceiver&) = delete;

  uint16_t port() const { return port_; }
  std::vector<std::vector<uint8_t>> datagrams() const;
  size_t count() const;
  static CursorPosition parse(const std::vector<uint8_t>& datagram);

 private:
  void run();

  int fd_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> datagrams_;
  std::thread thread_;
};

}  // namespace fakecast

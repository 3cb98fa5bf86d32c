#pragma once

// The receiver casting its own screen back to the sender (the sender's preview of it), for the
// fake receiver program: a control connection to the sender's stream receiver, the SETUP of a
// screen stream (type 110, a binary property list), then H.264 pictures of one solid colour
// behind the 128-byte media header on the data port the reply names, ten a second until
// stopped. Written from the protocol description; it shares no code with the sender.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace fake {

class FakeCastBack {
 public:
  struct Options {
    std::string from;  // the receiver's own address (the sender accepts only it)
    std::string to;    // the sender's address
    uint16_t controlPort = 51040;
    int width = 320;
    int height = 180;
    uint8_t y = 81, u = 90, v = 240;  // red
  };
  explicit FakeCastBack(Options options) : options_(std::move(options)) {}
  ~FakeCastBack() { stop(); }
  FakeCastBack(const FakeCastBack&) = delete;
  FakeCastBack& operator=(const FakeCastBack&) = delete;

  void start();
  void stop();
  bool running() const { return thread_.joinable(); }
  int picturesSent() const { return sent_; }
  std::string error() const;

 private:
  void run();
  void fail(const std::string& why);

  Options options_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  mutable std::mutex mutex_;
  std::string error_;
};

}  // namespace fake

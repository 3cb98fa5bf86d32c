#pragma once

// The receiver's side of the video connection, for tests: accepts TCP connections, reads
// 128-byte media headers and their payloads, decodes the pictures with libavcodec and keeps
// everything for the test to check. Written from the protocol description alone.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fakevideo {

struct ReceivedPacket {
  uint16_t type = 0;
  uint64_t timestamp = 0;
  std::vector<uint8_t> payload;
  int connection = 0;  // which accepted connection (0-based)
};

struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> luma;    // width * height bytes
  std::vector<uint8_t> cb, cr;  // (width + 1) / 2 * (height + 1) / 2 bytes each
  int connection = 0;
};

// A decoded picture without its pixels: what a test that follows which source the receiver
// shows reads while pictures keep coming, at a cost that does not grow with their size.
struct PictureShape {
  int width = 0;
  int height = 0;
  int connection = 0;
};

class VideoSink {
 public:
  // Listens on addr:port (port 0 picks a free one). Null when the socket cannot be bound.
  static std::unique_ptr<VideoSink> listen(const std::string& addr = "127.0.0.1",
                                           uint16_t port = 0);
  // A sink without a socket, fed by hand with feed().
  VideoSink();
  ~VideoSink();
  VideoSink(const VideoSink&) = delete;
  VideoSink& operator=(const VideoSink&) = delete;

  uint16_t port() const { return port_; }
  // Stops or resumes reading from the sockets (to build up back-pressure at the sender).
  void setReading(bool reading);
  // Unscrambles 0x103 pictures with the receiver's shared values before decoding.
  void setScrambleValues(std::array<uint8_t, 16> vector, std::array<uint32_t, 16> permutation);
  // Keeps only the newest `n` packets and pictures (0: all), for long runs at full size; the
  // counts still cover everything received.
  void setKeepLimit(size_t n);
  // Parses bytes as they would arrive on one connection.
  void feed(const uint8_t* data, size_t size, int connection = 0);
  // Closes every accepted connection from the receiver's side.
  void closeConnections();

  bool waitFor(const std::function<bool()>& condition, int timeoutMs = 5000);
  std::vector<ReceivedPacket> packets() const;  // the kept ones, oldest first
  std::vector<DecodedPicture> pictures() const;
  // The shape of every picture decoded from the `from`-th on (counted as pictureCount() counts
  // them; the keep limit does not apply). A copy of pictures() costs every pixel kept, taken
  // under the lock the reading threads need: a test that asks it in a wait loop starves them.
  std::vector<PictureShape> pictureShapes(size_t from = 0) const;
  // What a receiver shows now: the newest picture of the newest connection that has given one.
  // Pictures an ended connection still yields from its backlog do not replace it, and only one
  // picture is copied, not every kept one.
  std::optional<DecodedPicture> newestPicture() const;
  size_t packetCount() const;
  size_t pictureCount() const;
  int decodeErrors() const { return decodeErrors_; }
  int connectionsAccepted() const { return accepted_; }
  int connectionsClosed() const { return closed_; }
  uint64_t bytesRead() const { return bytesRead_; }

 private:
  struct Decoder;
  struct Connection;
  void acceptLoop();
  void readLoop(int fd, int index);
  void handlePacket(ReceivedPacket packet);

  int listenFd_ = -1;
  int wakeFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> reading_{true};
  std::thread acceptThread_;
  std::vector<std::thread> readers_;
  std::vector<int> fds_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ReceivedPacket> packets_;
  std::vector<DecodedPicture> pictures_;
  std::vector<PictureShape> shapes_;
  std::optional<DecodedPicture> newest_;
  size_t keepLimit_ = 0;
  size_t packetsSeen_ = 0;
  size_t picturesSeen_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::optional<std::pair<std::array<uint8_t, 16>, std::array<uint32_t, 16>>> scramble_;
  std::atomic<int> decodeErrors_{0};
  std::atomic<int> accepted_{0};
  std::atomic<int> closed_{0};
  std::atomic<uint64_t> bytesRead_{0};
};

}  // namespace fakevideo

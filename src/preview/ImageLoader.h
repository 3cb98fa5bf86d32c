#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncUdpSocket.h"

namespace preview {

class NSPreviewImageDelegate {
 public:
  virtual ~NSPreviewImageDelegate() = default;
  // One whole JPEG picture, on the main queue.
  virtual void onImageCaptured(const std::vector<uint8_t>& jpeg) = 0;
};

// Previews receivers that offer no H.264 stream: asks the receiver's UDP port 48689 for its
// screen every 200 ms (the first request at once) and reassembles the numbered reply datagrams
// into JPEG pictures for its delegate. Everything runs on the main queue; the request timer is
// a scheduler timer.
//
// Request (50 bytes, big-endian):
//   | 26 (4) | 0 (4) | 0 (4) | 12 (4) | 0 (4) | "getScreenCap" (12) | zero (18) |
// Reply: a 44-byte header of big-endian 32-bit fields, then the payload:
//   0 marker (1)  16 total JPEG length  20 packet number  24 last packet number
//   36 payload bytes in this datagram   40 rotation       44 payload
//
// Replies are taken only from the receiver's address, only when at least 44 bytes long with a
// payload that fits the datagram; a picture is never collected beyond its announced total nor
// beyond 8 MiB (it is dropped instead). A picture sent as one packet (last number 0) is
// complete at once.
class ImageLoader : public net::AsyncUdpSocketDelegate {
 public:
  static constexpr uint16_t kDefaultPort = 48689;
  static constexpr size_t kHeaderLength = 44;
  static constexpr size_t kMaxImage = 8u * 1024 * 1024;

  explicit ImageLoader(std::string ip, uint16_t port = kDefaultPort);
  ~ImageLoader() override;
  ImageLoader(const ImageLoader&) = delete;
  ImageLoader& operator=(const ImageLoader&) = delete;

  // Not owned; cleared by its owner before it goes.
  void setPreviewDelegate(NSPreviewImageDelegate* delegate) { delegate_ = delegate; }
  void start();
  void stop();
  bool isRunning() const { return running_; }

  static std::array<uint8_t, 50> requestDatagram();
  // 0 valid; 1 fewer than 4 bytes; 2 no FF D8 at the start; 3 no FF D9 at the end.
  static int isJPEGValid(std::span<const uint8_t> bytes);

  // The reply entry (main queue); public so tests can feed datagrams directly.
  void onUdpSocketDidReceiveData(const std::vector<uint8_t>& data, const std::string& fromHost);
  uint16_t localPort() const { return udpSocket_.localPort(); }
  int64_t jpgLength() const { return mJpgLenght_; }

 private:
  void getImage();
  void unpack(std::span<const uint8_t> datagram);
  void append(std::span<const uint8_t> payload, int64_t total);
  void deliver();
  void didReceive(net::AsyncUdpSocket& socket, const std::vector<uint8_t>& data,
                  const std::string& fromHost, uint16_t fromPort) override;

  std::string mIPAddress_;
  uint16_t port_;
  net::AsyncUdpSocket udpSocket_;
  NSPreviewImageDelegate* delegate_ = nullptr;
  std::shared_ptr<foundation::Timer> timer_;
  bool running_ = false;
  bool receiving_ = false;

  std::optional<std::vector<uint8_t>> m_byteArray_;  // none until the first image boundary
  int64_t mNum_ = 0;
  bool mCanDecode_ = false;
  int64_t mJpgLenght_ = 0;
};

}  // namespace preview

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "cast/FdkAACEncoder.h"
#include "cast/audio/KRAudioResampleHandle.h"
#include "cast/audio/KRAudioUdpServer.h"
#include "cast/older/RtpAudioSender.h"
#include "link/Device.h"

namespace cast {

// The older single-receiver audio sender of the older cast session client: the virtual audio
// device's float datagrams (loopback, 51066) are converted to 16-bit, encoded to AAC-ELD unless
// paused (no silence is sent while paused) and sent as RTP to the receiver's audio port.
// Unlike the current audio stream it binds its input once, without retries, and does not look
// at the share-audio setting. Called on the main queue; datagrams are handled on the input's
// own delivery thread.
class KRAudioSession final : public std::enable_shared_from_this<KRAudioSession> {
 public:
  // Binds the input at once (console line on success or failure).
  static std::shared_ptr<KRAudioSession> create(
      const krlink::DevicePtr& device, int64_t dataPort,
      uint16_t inputPort = KRAudioUdpServer::kDefaultPort,
      const std::string& inputAddress = KRAudioUdpServer::kDefaultAddress);
  ~KRAudioSession();
  KRAudioSession(const KRAudioSession&) = delete;
  KRAudioSession& operator=(const KRAudioSession&) = delete;

  // Creates the encoder; datagrams are encoded from then on.
  void start();
  // Closes the encoder, stops sending and stops the input.
  void stop();
  void setPauseCast(bool paused) { pauseCast_ = paused; }
  void setPauseResumeMark(bool paused) { pauseCast_ = paused; }
  bool pauseCast() const { return pauseCast_; }

  uint16_t inputPort() const { return server_ ? server_->localPort() : 0; }
  int64_t dataPort() const { return dataPort_; }

  KRAudioSession(const krlink::DevicePtr& device, int64_t dataPort);

 private:
  void onDatagram(const std::vector<uint8_t>& data);

  const int64_t dataPort_;
  std::unique_ptr<RtpAudioSender> sender_;
  std::unique_ptr<KRAudioResampleHandle> converter_;
  std::unique_ptr<KRAudioUdpServer> server_;
  std::mutex encoderMutex_;  // encoder_ is made on the main queue, used on the input's thread
  std::unique_ptr<FdkAACEncoder> encoder_;
  std::atomic<bool> pauseCast_{false};
};

}  // namespace cast

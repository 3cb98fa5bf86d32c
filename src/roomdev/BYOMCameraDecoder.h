#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/PeerWarningLimiter.h"
#include "platform/media/H264DecoderBuffer.h"
#include "platform/media/H264DecompressionSession.h"
#include "roomdev/KRCamExModel.h"

namespace roomdev {

// Decodes the room camera's H.264 (on the stream receiver library's stream-server thread) and
// delivers each picture to the virtual camera on the main queue, numbered n/30 s from a
// process-wide counter that starts at 1.
//
// Only the connected receiver's packets are taken. Decoding shares the session's one lock with
// its build and destroy, so a new configuration on one thread never frees the decoder under a
// decode on another.
class BYOMCameraDecoder : public media::H264DecoderBufferDelegate {
 public:
  using ReceiverIp = std::function<std::optional<std::string>()>;

  BYOMCameraDecoder(KRCamExModel::SinkFactory sinkFactory, ReceiverIp currentReceiverIp);
  ~BYOMCameraDecoder() override;

  void setupCamPack();
  void teardownCamPack();
  void decodeFrameData(const uint8_t* data, size_t length, int8_t flag, const std::string& ip);

  void decoderBuffer(media::H264DecoderBuffer& buffer, std::span<const uint8_t> packet,
                     int naluType) override;

  KRCamExModel& camExModel() { return camExModel_; }
  const media::H264DecompressionSession& session() const { return session_; }
  // The next number the process-wide frame counter hands out.
  static int64_t nextFrameNumber();

 private:
  void initializeDecoder();
  void dispatchPixelBuffer(media::DecodedPicturePtr picture);
  void createSampleBufferWithPixelBuffer(media::DecodedPicturePtr picture);

  ReceiverIp currentReceiverIp_;
  media::H264DecoderBuffer decoderBuffer_;
  media::H264DecompressionSession session_;
  std::vector<uint8_t> spsData_, ppsData_;
  bool isReceiveSPS_ = false;
  bool isReceivePPS_ = false;
  std::atomic<bool> deocderSessionInitialize_{false};
  KRCamExModel camExModel_;
  // The receiver decides how often its stream starts over.
  foundation::PeerWarningLimiter peerLines_;
  // Main-queue deliveries hold this weakly and do nothing once the decoder is gone.
  std::shared_ptr<BYOMCameraDecoder*> alive_;
};

}  // namespace roomdev

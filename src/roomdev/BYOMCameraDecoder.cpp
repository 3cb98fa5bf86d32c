/*
 * Turns the receiver's H.264 packets into numbered pictures for the virtual camera.
 * decodeFrameData filters by address and feeds the buffer, which hands packets back through
 * decoderBuffer. Parameter sets are stored there, while other packets go to the session, and a
 * finished picture moves to the main queue for numbering and sending.
 */
#include "roomdev/BYOMCameraDecoder.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"

namespace roomdev {

namespace {

std::atomic<int64_t> gFrameCounter{1};

}  // namespace

int64_t BYOMCameraDecoder::nextFrameNumber() { return gFrameCounter.load(); }

BYOMCameraDecoder::BYOMCameraDecoder(KRCamExModel::SinkFactory sinkFactory,
                                     ReceiverIp currentReceiverIp)
    : currentReceiverIp_(std::move(currentReceiverIp)),
      decoderBuffer_(this),
      camExModel_(std::move(sinkFactory)),
      alive_(std::make_shared<BYOMCameraDecoder*>(this)) {}

// The buffer holds a plain pointer to this object, so it is detached before the members go away.
BYOMCameraDecoder::~BYOMCameraDecoder() { decoderBuffer_.setDelegate(nullptr); }

void BYOMCameraDecoder::setupCamPack() {
  if (!camExModel_.isAlreadySetupModel()) camExModel_.setupCamExModel();
}

void BYOMCameraDecoder::teardownCamPack() {
  if (camExModel_.isAlreadySetupModel()) camExModel_.teardownCamExModel();
}

void BYOMCameraDecoder::decodeFrameData(const uint8_t* data, size_t length, int8_t flag,
                                        const std::string& ip) {
  // With no address callback, or no current receiver, every packet is dropped.
  auto current = currentReceiverIp_ ? currentReceiverIp_() : std::nullopt;
  if (!current || *current != ip || !data) return;
  const int len = static_cast<int>(std::min<size_t>(length, 0x7fffffff));
  if (flag == 0) {
    if (auto v = peerLines_.admit(ip, "first frame")) {
      KLOG_INFO("<--byom here receiver a first frame len = %d-->%s", len,
                foundation::PeerWarningLimiter::suffix(v).c_str());
    }
    // Blocks decoding until initializeDecoder next succeeds.
    deocderSessionInitialize_ = false;
    decoderBuffer_.pushFirstFrameData(data, len);
  } else {
    decoderBuffer_.pushNotFirstFrameData(data, len);
  }
}

void BYOMCameraDecoder::decoderBuffer(media::H264DecoderBuffer&, std::span<const uint8_t> packet,
                                      int naluType) {
  // Parameter sets are stored without their first four bytes, so a shorter packet must not reach
  // begin() + 4.
  if (packet.size() < 4) return;
  if (naluType == 7) {
    spsData_.assign(packet.begin() + 4, packet.end());
    isReceiveSPS_ = true;
    return;
  }
  if (naluType == 8) {
    ppsData_.assign(packet.begin() + 4, packet.end());
    isReceivePPS_ = true;
    return;
  }
  // Does nothing unless both an SPS (7) and a PPS (8) have arrived since the last successful
  // build; one alone leaves the present session in use.
  initializeDecoder();
  if (!deocderSessionInitialize_) return;
  std::string error;
  media::DecodedPicturePtr picture = session_.decode(packet, &error);
  if (!picture) {
    if (error != "no picture") {
      std::printf("H264 Decoder: decoder failed:%s naluType:%d\n", error.c_str(), naluType);
    }
    return;
  }
  std::weak_ptr<BYOMCameraDecoder*> alive = alive_;
  foundation::DispatchQueue::main().async([alive, picture] {
    if (auto held = alive.lock()) (*held)->dispatchPixelBuffer(picture);
  });
}

void BYOMCameraDecoder::initializeDecoder() {
  if (!isReceiveSPS_ || !isReceivePPS_) return;
  if (auto failure = session_.build(spsData_, ppsData_)) {
    deocderSessionInitialize_ = false;
    std::printf("here reset decoder session failed status=%s\n", failure->c_str());
    return;
  }
  deocderSessionInitialize_ = true;
  // Cleared only after success, so a failed build is tried again on the next packet that is not a
  // parameter set.
  isReceiveSPS_ = false;
  isReceivePPS_ = false;
}

void BYOMCameraDecoder::dispatchPixelBuffer(media::DecodedPicturePtr picture) {
  if (!picture) {
    std::printf("pixel buffer to play is null~\n");
    return;
  }
  createSampleBufferWithPixelBuffer(std::move(picture));
}

void BYOMCameraDecoder::createSampleBufferWithPixelBuffer(media::DecodedPicturePtr picture) {
  // fetch_add returns the old value: the first picture gets 1 (1/30 s), the 30th gets 30 (1 s).
  // Packets that gave no picture leave no gap.
  const int64_t n = gFrameCounter.fetch_add(1);
  camExModel_.sendSampleBuffer(std::move(picture), media::MediaTime::make(n, 30));
}

}  // namespace roomdev

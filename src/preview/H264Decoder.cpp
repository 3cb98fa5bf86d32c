/*
 * Turns the connected receiver's H.264 packets into preview images and watches whether a first
 * frame arrives in time. decodeFrameData feeds packets to the buffer, which hands units back to
 * decoderBuffer; there parameter sets are kept, the session is built from them, and pictures are
 * decoded, converted and posted to the main queue for the delegate. packetMutex_ is held through
 * parsing and decoding, delegateMutex_ through each delegate call. A main-queue timer reports the
 * wait for the first frame to the same delegate.
 */
#include "preview/H264Decoder.h"

#include "link/DataManage.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"

namespace preview {

H264Decoder::H264Decoder(ReceiverLookup currentReceiver)
    : currentReceiver_(std::move(currentReceiver)),
      decoderBuffer_(this),
      alive_(std::make_shared<H264Decoder*>(this)) {
  if (!currentReceiver_) {
    currentReceiver_ = []() -> std::optional<Receiver> {
      auto device = krlink::DataManage::sharedDataManage().curConnectDevice();
      if (!device) return std::nullopt;
      auto snapshot = device->copy();
      return Receiver{snapshot->mHostIp, snapshot->veskoSafetyVer};
    };
  }
}

H264Decoder::~H264Decoder() {
  // Blocks still queued on the main queue hold only a weak pointer; once this is gone their lock()
  // fails and they do nothing.
  alive_.reset();
  stopDetectFirstFrameTimer();
}

// Waits for a delegate call running on another thread, so the old delegate gets no calls once this
// returns.
void H264Decoder::setDelegate(H264DecoderDelegate* delegate) {
  std::lock_guard lock(delegateMutex_);
  delegate_ = delegate;
}

H264DecoderDelegate* H264Decoder::delegate() const {
  std::lock_guard lock(delegateMutex_);
  return delegate_;
}

bool H264Decoder::sessionInitialized() const {
  std::lock_guard lock(packetMutex_);
  return deocderSessionInitialize_;
}

int64_t H264Decoder::discardCount() const {
  std::lock_guard lock(packetMutex_);
  return discardCount_;
}

void H264Decoder::decodeFrameData(const uint8_t* data, size_t length, int8_t flag,
                                  const std::string& ip) {
  auto receiver = currentReceiver_();
  if (!receiver || receiver->ip != ip) return;  // someone else's stream, or nobody connected
  // The upper bound keeps the cast to int32_t from overflowing.
  if (!data || length == 0 || length > INT32_MAX) return;
  const auto len = static_cast<int32_t>(length);
  std::lock_guard lock(packetMutex_);
  if (flag == 0) {
    isReceiveFirstFrame_ = true;
    discardCount_ = 5;
    if (auto v = peerLines_.admit(ip, "first frame")) {
      KLOG_INFO("<--preview here receiver a first frame len = %d-->%s", len,
                foundation::PeerWarningLimiter::suffix(v).c_str());
    }
    // Units are dropped from here until initializeDecoder has built a session again.
    deocderSessionInitialize_ = false;
    decoderBuffer_.pushFirstFrameData(data, len);
  } else {
    decoderBuffer_.pushNotFirstFrameData(data, len);
  }
}

// Runs inside decodeFrameData, under packetMutex_.
void H264Decoder::decoderBuffer(media::H264DecoderBuffer&, std::span<const uint8_t> units,
                                int naluType) {
  if (naluType == 7) {
    // The first four bytes are left out, so a parameter set must come with at least four.
    spsData_.assign(units.begin() + 4, units.end());
    isReceiveSPS_ = true;
    return;
  }
  if (naluType == 8) {
    ppsData_.assign(units.begin() + 4, units.end());
    isReceivePPS_ = true;
    return;
  }
  // Returns at once unless both an SPS and a PPS have come since the last successful build, so a
  // new pair in mid-stream rebuilds the session.
  initializeDecoder();
  if (!deocderSessionInitialize_) return;
  std::string error;
  media::DecodedPicturePtr picture = session_.decode(units, &error);
  if (!picture) {
    if (error != "no picture") {
      if (auto v = peerLines_.admit("receiver", "decode failed")) {
        KLOG_DEBUG("H264 Decoder: decoder failed:%s naluType:%d%s", error.c_str(), naluType,
                   foundation::PeerWarningLimiter::suffix(v).c_str());
      }
    }
    return;
  }
  // Counts decoded pictures, not packets: with 5 set by the first frame, the sixth picture is the
  // first one delivered.
  if (discardCount_ > 0) {
    discardCount_--;
    return;
  }
  PreviewImagePtr image = converter_.convert(*picture);
  std::weak_ptr<H264Decoder*> alive = alive_;
  foundation::DispatchQueue::main().async([alive, image] {
    if (auto self = alive.lock()) (*self)->dispatchPixelBuffer(image);
  });
}

void H264Decoder::initializeDecoder() {
  if (!isReceiveSPS_ || !isReceivePPS_) return;
  if (auto error = session_.build(spsData_, ppsData_)) {
    // The two receive flags stay set, so the next picture unit tries the build again.
    deocderSessionInitialize_ = false;
    if (auto v = peerLines_.admit("receiver", "reset failed")) {
      KLOG_WARN("here reset decoder session failed status=%s%s", error->c_str(),
                foundation::PeerWarningLimiter::suffix(v).c_str());
    }
    return;
  }
  deocderSessionInitialize_ = true;
  isReceiveSPS_ = false;
  isReceivePPS_ = false;
}

void H264Decoder::dispatchPixelBuffer(const PreviewImagePtr& picture) {
  if (!picture) {
    KLOG_DEBUG("pixel buffer to play is null~");
    return;
  }
  std::lock_guard lock(delegateMutex_);
  if (delegate_) delegate_->h264Decoder(picture);
}

void H264Decoder::startDetectFirstFrame() {
  isReceiveFirstFrame_ = false;
  detectFirstFrameCount_ = 0;
  stopDetectFirstFrameTimer();
  auto receiver = currentReceiver_();
  const double interval = receiver && receiver->veskoSafetyVer ? 6.0 : 4.0;
  std::weak_ptr<H264Decoder*> alive = alive_;
  detectFirstFrameTimer_ = foundation::Timer::schedule(
      foundation::DispatchQueue::main(), foundation::seconds(interval), true, [alive] {
        if (auto self = alive.lock()) (*self)->detectFirstFrameFunc();
      });
}

// Without a frame, ticks report 1, 2, then -1 and the timer stops: at 4-second intervals, after 4,
// 8 and 12 seconds. A frame seen by a tick reports 0 and ends the wait.
void H264Decoder::detectFirstFrameFunc() {
  int64_t result;
  if (isReceiveFirstFrame_) {
    stopDetectFirstFrameTimer();
    result = 0;
  } else {
    detectFirstFrameCount_++;
    if (detectFirstFrameCount_ < 3) {
      result = detectFirstFrameCount_;
    } else {
      stopDetectFirstFrameTimer();
      result = -1;
    }
  }
  std::lock_guard lock(delegateMutex_);
  if (delegate_) delegate_->detectFirstFrameResult(result);
}

// Ends the wait without reporting a result to the delegate.
void H264Decoder::stopDetectFirstFrame() {
  isReceiveFirstFrame_ = false;
  detectFirstFrameCount_ = 0;
  stopDetectFirstFrameTimer();
}

void H264Decoder::stopDetectFirstFrameTimer() {
  if (detectFirstFrameTimer_) detectFirstFrameTimer_->invalidate();
  detectFirstFrameTimer_.reset();
}

void H264Decoder::exitPreviewForAbnormalBySelf() {
  std::lock_guard lock(delegateMutex_);
  if (!delegate_) return;
  KLOG_INFO("here receive host preview abnormal stop!");
  delegate_->exitPreview();
}

// Taking packetMutex_ lets a decode in progress finish before its session goes.
void H264Decoder::destroy() {
  std::lock_guard lock(packetMutex_);
  if (!deocderSessionInitialize_) return;
  deocderSessionInitialize_ = false;
  session_.destroy();
}

}  // namespace preview

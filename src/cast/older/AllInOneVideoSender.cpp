/*
 * Carries the screen from capture through the encoder to the receiver's socket. A connection
 * starts the capture; each captured picture passes admit(), which may drop it, and comes back
 * encoded in compressionSessionDidEncode(), where it is packed and written. A receiver request for
 * another size, rate or bit rate tears capture and encoder down and builds them again after a
 * short delay. Socket, encoder and stream are shared between queues, so they are copied or swapped
 * under refs_ and used outside the lock. generation_ cancels starts that are still pending when
 * the connection ends.
 */
#include "cast/older/AllInOneVideoSender.h"

#include <algorithm>
#include <cstdio>

#include "cast/FrameScrambler.h"
#include "cast/H264Packet.h"
#include "cast/KRVirtualDisplayManager.h"
#include "cast/MediaPacket.h"
#include "cast/VideoStreamRules.h"
#include "link/DataManage.h"
#include "platform/foundation/Log.h"

namespace cast {

using foundation::uptimeMs;
using older::SenderKind;

// The socket gets this object as its delegate by plain pointer, so the destructor has to take it
// back. Observing notifications is left to observe(), because weak_from_this() yields nothing
// until a shared_ptr owns the object.
AllInOneVideoSender::AllInOneVideoSender(SenderKind kind, krlink::DevicePtr device, Options options)
    : kind_(kind),
      mDevice_(std::move(device)),
      options_(std::move(options)),
      veskoSafetyVer_(mDevice_ && mDevice_->veskoSafetyVer),
      isCastSourceExtendDisplay_(options_.env.castSourceType() == kCastSourceExtendDisplay) {
  videoSocket_ = std::make_shared<net::AsyncTcpSocket>(this);
  videoSocket_->setWriteBacklogLimit(rules::kVideoWriteBacklogLimit);
  native_ = isCastSourceExtendDisplay_ ? rules::Size{2560, 1600}
                                       : options_.env.screenSize(nullptr, false);
  if (kind_ == SenderKind::DisplayStream)
    KLOG_INFO("quen m, encoder begin width : %d , height: %d", int(native_.width),
              int(native_.height));
  // The encoder size comes from the native size, which stays unchanged for later requests: an
  // extended display of 2560x1600 starts at 1728x1080.
  const auto size = older::creationSize(kind_, native_.width, native_.height);
  screenWidth_ = size.width;
  screenHeight_ = size.height;
  if (kind_ == SenderKind::ScreenInput) {
    videoDispatchQueue_ = foundation::DispatchQueue::serial("videoData");
    KLOG_INFO("M1 video session encoder after width : %zu , height: %zu ,f:%ld", size_t(size.width),
              size_t(size.height), long(fps_.load()));
  } else {
    KLOG_INFO("videodisplay encoder after width : %zu , height: %zu ,f:%ld", size_t(size.width),
              size_t(size.height), long(fps_.load()));
  }
}

void AllInOneVideoSender::observe() {
  const char* notification = kind_ == SenderKind::ScreenInput ? "changeEncoderAttributeRelatedForM1"
                                                              : kChangeEncoderAttributeNotification;
  // The sender owns the observation, so a strong reference in its handler would keep the sender
  // alive for good.
  std::weak_ptr<AllInOneVideoSender> weak = weak_from_this();
  observation_ =
      options_.env.center().addObserver(notification, [weak](const foundation::Notification& n) {
        auto self = weak.lock();
        const auto* attributes = n.objectAs<EncoderAttributes>();
        if (self && attributes) self->changeEncoderAttributeRelated(*attributes);
      });
}

AllInOneVideoSender::~AllInOneVideoSender() {
  observation_ = {};
  if (captureScreenTimer_) captureScreenTimer_->invalidate();
  std::shared_ptr<capture::CaptureStream> stream;
  std::shared_ptr<media::CompressionSession> encoder;
  std::shared_ptr<net::AsyncTcpSocket> socket;
  {
    // The references are moved out under the lock and used after it is released. Calling into them
    // with refs_ held could deadlock with a callback that is waiting for the same mutex.
    std::lock_guard lock(refs_);
    stream = std::move(stream_);
    encoder = std::move(encoder_);
    socket = std::move(videoSocket_);
  }
  if (stream) stream->stopCapture(nullptr);
  if (encoder) encoder->invalidate();
  if (socket) socket->setDelegate(nullptr);
}

const char* AllInOneVideoSender::name() const {
  return kind_ == SenderKind::ScreenInput ? "VideoSession" : "VideoDisplaySession";
}

// Returns a copy, so the socket stays alive for the caller even if didDisconnect() drops the
// member meanwhile. The result is null once the connection has ended.
std::shared_ptr<net::AsyncTcpSocket> AllInOneVideoSender::socket() const {
  std::lock_guard lock(refs_);
  return videoSocket_;
}

std::shared_ptr<media::CompressionSession> AllInOneVideoSender::encoder() const {
  std::lock_guard lock(refs_);
  return encoder_;
}

// True from construction on, before any connection is made, until didDisconnect() gives the socket
// up.
bool AllInOneVideoSender::isBusy() const { return socket() != nullptr; }

bool AllInOneVideoSender::isCapturing() const {
  std::lock_guard lock(refs_);
  return stream_ != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Connection

void AllInOneVideoSender::startMrror() {
  auto s = socket();
  if (!s) return;  // a sender whose connection was dropped does not connect again
  if (auto error = s->connect(mDevice_->mHostIp, options_.port, options_.connectTimeout)) {
    if (kind_ == SenderKind::ScreenInput)
      std::printf("connecthot failed\n");
    else
      KLOG_ERROR("quen, 51030 port connecthot failed");
    return;
  }
  if (kind_ == SenderKind::DisplayStream) currentSockTag_ = 0;
  // Zero marks a close that nobody asked for; stopMirror() changes it to 1 and didDisconnect()
  // reads it to decide whether to report.
  s->setUserData(0);
}

void AllInOneVideoSender::didConnect(net::AsyncTcpSocket& socket, const std::string&, uint16_t) {
  if (kind_ == SenderKind::DisplayStream && socket.setNoDelay(true))
    std::printf("quen,tcp nodelay fail....\n");
  startScreenCapture();
}

void AllInOneVideoSender::stopMirror() {
  std::printf(kind_ == SenderKind::ScreenInput ? "video session stop mirror\n"
                                               : "video display session stop mirror\n");
  // Makes a capture start waiting for the display list, or a restart waiting for its delay, give
  // up when it runs.
  ++generation_;
  auto s = socket();
  // A connection still being made is closed too, so the sender never starts capturing for a
  // session that has ended.
  if (s && (s->isConnected() || s->isConnecting())) {
    // The mark has to be set before disconnect(), or didDisconnect() could take the requested
    // close for a lost connection.
    s->setUserData(1);
    s->disconnect();
  }
}

void AllInOneVideoSender::didDisconnect(net::AsyncTcpSocket& socket,
                                        const std::optional<foundation::Error>& error) {
  const char* text = error ? error->message.c_str() : "(null)";
  if (kind_ == SenderKind::ScreenInput)
    KLOG_ERROR("VideoSession videosocket disconnected,error=%s", text);
  else
    KLOG_ERROR("quen VideodisplaySession videosocket disconnected,error=%s", text);
  ++generation_;
  stopScreenCapture(true);
  const bool requested = socket.userData() != 0;
  // Holds the socket until the function ends, so that a last release does not run its destructor
  // under refs_.
  std::shared_ptr<net::AsyncTcpSocket> dropped;
  {
    std::lock_guard lock(refs_);
    dropped = std::move(videoSocket_);
  }
  // Only a close that stopMirror() did not request is reported, as -1.
  if (!requested && monitorblock_) monitorblock_(-1);
}

// ---------------------------------------------------------------------------------------------
// Capture

void AllInOneVideoSender::createEncoder() {
  foundation::Error error;
  auto encoder =
      options_.env.createEncoder(screenWidth_, screenHeight_, this,
                                 foundation::DispatchQueue::main().shared_from_this(), &error);
  std::shared_ptr<media::CompressionSession> old;
  {
    std::lock_guard lock(refs_);
    // On failure encoder_ becomes null, which makes openCapture() stop early. The old session is
    // invalidated outside the lock, and output it still delivers is turned away by the identity
    // check in compressionSessionDidEncode().
    old = std::exchange(encoder_, encoder);
  }
  if (old) old->invalidate();
  if (!encoder) {
    KLOG_ERROR("%s: cannot create the encoder %ldx%ld: %s", name(), long(screenWidth_.load()),
               long(screenHeight_.load()), error.message.c_str());
    return;
  }
  const auto current = krlink::DataManage::sharedDataManage().curConnectDevice();
  const bool platform811 = current && current->serverPlatform.find("811") != std::string::npos;
  const auto rates =
      older::encoderRates(kind_, screenHeight_, bitrate_, isCpuBrandOfApple_, platform811);
  encoder->setRealTime(true);
  // Without reordering, pictures leave the encoder in the order they went in, so each can be sent
  // as soon as it arrives.
  encoder->setAllowFrameReordering(false);
  encoder->setMaxFrameDelayCount(1);
  // x264's rate control needs the frame rate to hold the average bit rate.
  encoder->setExpectedFrameRate(int(std::max<int64_t>(fps_, 1)));
  encoder->setAverageBitRate(int(rates.averageBitRate));
  encoder->setDataRateLimit(rates.dataRateLimitBytes, 1.0);
  // With no value the encoder keeps its own interval; forced key frames from admit() still apply.
  if (rates.maxKeyFrameInterval) encoder->setMaxKeyFrameInterval(int(*rates.maxKeyFrameInterval));
  if (auto e = encoder->prepareToEncodeFrames())
    KLOG_ERROR("%s: encoder prepare failed: %s", name(), e->message.c_str());
}

void AllInOneVideoSender::startScreenCapture() {
  // A start while capturing is ignored by the display stream, whereas the screen input closes its
  // stream and opens a new one.
  if (kind_ == SenderKind::DisplayStream && isCapturing()) return;
  if (kind_ == SenderKind::ScreenInput && isCapturing()) stopScreenCapture(false);
  // Makes the first admitted picture a key frame and has the codec configuration sent ahead of it.
  firstFrame_ = true;
  createEncoder();
  ++captureStarts_;
  // Taken now and compared in openCapture(), which may run much later when the display list has to
  // be fetched first.
  const uint64_t generation = generation_;
  if (!isCastSourceExtendDisplay_) {
    std::optional<capture::DisplayInfo> display;
    if (options_.env.capture) display = options_.env.capture->mainDisplay();
    openCapture(generation, display);
    return;
  }
  auto* vdm = options_.virtualDisplayManager;
  const uint32_t id = vdm ? vdm->getVirtualExtendDisplayId() : 0;
  if (kind_ == SenderKind::ScreenInput)
    KLOG_INFO("M chip start screen capture get id = %d", int(id));
  else
    KLOG_INFO("start screen capture get id = %d", int(id));
  options_.env.publishVirtualDisplayId(id);
  if (!options_.env.capture) return openCapture(generation, std::nullopt);
  // The extended display is captured where the display list puts it beside the others.
  std::weak_ptr<AllInOneVideoSender> weak = weak_from_this();
  options_.env.capture->getShareableContent([weak, generation, id](auto content, auto) {
    std::optional<capture::DisplayInfo> display;
    if (content) {
      for (const auto& d : content->displays)
        if (d.id == id) display = d;
    }
    // The answer may arrive on another queue, while generation_ and the timer belong to the main
    // queue. If the id is not in the list, display stays empty and openCapture() logs the failure.
    foundation::DispatchQueue::main().async([weak, generation, display] {
      if (auto self = weak.lock()) self->openCapture(generation, display);
    });
  });
}

void AllInOneVideoSender::openCapture(uint64_t generation,
                                      std::optional<capture::DisplayInfo> display) {
  if (generation != generation_ || !encoder()) return;  // stopped meanwhile
  std::shared_ptr<capture::CaptureStream> stream;
  // A request may set fps_ to zero or less, so it is held to at least 1 before dividing; 20 fps
  // gives a frame interval of 0.05 s.
  const int64_t fps = std::max<int64_t>(fps_, 1);
  if (display && options_.env.capture) {
    capture::ContentFilter filter;
    filter.display = *display;
    capture::StreamConfiguration config;
    config.width = int(screenWidth_);
    config.height = int(screenHeight_);
    config.minimumFrameInterval = 1.0 / double(fps);
    config.queueDepth = kind_ == SenderKind::DisplayStream ? 2 : 3;
    config.showsCursor = true;
    stream = options_.env.capture->createStream(
        filter, config, this,
        kind_ == SenderKind::ScreenInput ? videoDispatchQueue_
                                         : foundation::DispatchQueue::main().shared_from_this());
  }
  if (!stream) {
    if (kind_ == SenderKind::ScreenInput)
      KLOG_ERROR("cannot create screenInput!!!!");
    else
      KLOG_ERROR("ERROR - startScreenCapture error %d", int(capture::kCaptureFailedToStart));
    return;
  }
  {
    std::lock_guard lock(refs_);
    // Stored before startCapture(), because captureStreamDidOutput() drops pictures from any
    // stream other than stream_.
    stream_ = stream;
  }
  stream->startCapture([](std::optional<foundation::Error> error) {
    if (error) KLOG_ERROR("ERROR - startScreenCapture error %d", error->code);
  });
  if (kind_ == SenderKind::ScreenInput) return;
  std::printf("VideoDisplaySession start screen capture\n");
  captureScreenTimout_ = 0;
  std::weak_ptr<AllInOneVideoSender> weak = weak_from_this();
  // Without the Apple flag the tick matches the step in repeatCheck(). At 20 fps both are 50 ms:
  // the ticks after a new picture see 0, 50 and 100 ms, so the third one is the first to repeat
  // it.
  const double interval = isCpuBrandOfApple_ ? 0.3 : 1.0 / double(fps);
  if (captureScreenTimer_) captureScreenTimer_->invalidate();
  captureScreenTimer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                                    foundation::seconds(interval), true, [weak] {
                                                      if (auto self = weak.lock())
                                                        self->repeatTick();
                                                    });
}

void AllInOneVideoSender::stopScreenCapture(bool removeVirtualDisplay) {
  std::shared_ptr<capture::CaptureStream> stream;
  std::shared_ptr<media::CompressionSession> encoder;
  {
    std::lock_guard lock(refs_);
    if (kind_ == SenderKind::DisplayStream && !stream_) return;
    // Once these are cleared, late pictures and late encoder output fail their identity checks, so
    // nothing from the old capture is sent.
    stream = std::move(stream_);
    encoder = std::move(encoder_);
    heldPicture_.reset();
  }
  if (kind_ == SenderKind::ScreenInput) std::printf("stopScreenCapture..\n");
  if (captureScreenTimer_) {
    captureScreenTimer_->invalidate();
    captureScreenTimer_.reset();
  }
  if (stream) {
    stream->stopCapture([](std::optional<foundation::Error> error) {
      if (error) KLOG_ERROR("ERROR - stopScreenCapture error %d", error->code);
    });
  }
  if (encoder) encoder->invalidate();
  if (kind_ == SenderKind::DisplayStream) KLOG_INFO("stop screen capture");
  // A restart passes false and keeps the virtual display, since the next start looks it up by id
  // again.
  if (removeVirtualDisplay && options_.virtualDisplayManager)
    options_.virtualDisplayManager->cleanupVirtualDisplay();
}

void AllInOneVideoSender::captureStreamDidOutput(capture::CaptureStream& stream,
                                                 const capture::CapturedSample& sample) {
  {
    std::lock_guard lock(refs_);
    if (stream_.get() != &stream) return;
    // A delivery without a picture is an unchanged screen: no frame.
    if (!sample.picture) return;
    // Kept before admit() decides, so a picture refused because of a waiting write can still be
    // sent by a later repeat.
    if (kind_ == SenderKind::DisplayStream) heldPicture_ = sample.picture;
  }
  if (kind_ == SenderKind::DisplayStream) {
    // Needs no lock: the display stream's pictures and its timer both run on the main queue.
    captureScreenTimout_ = 0;
  } else if (auto s = socket(); s && s->queneCount() > 0) {
    KLOG_INFO("quenecount is %ld,drop frame", long(s->queneCount()));
    return;
  }
  admit(sample.picture);
}

void AllInOneVideoSender::repeatTick() {
  media::VideoFramePtr held;
  {
    std::lock_guard lock(refs_);
    held = heldPicture_;
  }
  const auto check = older::repeatCheck(held != nullptr, captureScreenTimout_, fps_);
  // The time moves on even when admit() refuses the picture, so the next tick tries again.
  if (check.repeat) admit(held);
  captureScreenTimout_ = check.sinceLastFrameMs;
}

void AllInOneVideoSender::admit(const media::VideoFramePtr& picture) {
  auto s = socket();
  auto encoder = this->encoder();
  // Refusing happens before encoding, so later pictures are not predicted from one that was
  // dropped here.
  if (!s || !encoder || s->queneCount() != 0 || pauseCast_) return;
  const uint64_t now = uptimeMs();
  const bool forced = older::keyFrameForced(firstFrame_, idrReq_, idrInterval_, now, idrTime_);
  if (forced) {
    // Every forced key frame goes out behind the codec configuration.
    firstFrame_ = true;
    idrTime_ = now;
    if (kind_ == SenderKind::DisplayStream) std::printf("req  idr \n");
  }
  // Presentation times only need to rise; the packets are stamped when they are sent.
  int64_t us = int64_t(now) * 1000;
  int64_t last = lastPtsUs_.load();
  while (true) {
    const int64_t next = std::max(us, last + 1);
    if (lastPtsUs_.compare_exchange_weak(last, next)) {
      us = next;
      break;
    }
  }
  const auto duration = media::MediaTime::make(1000000 / std::max<int64_t>(fps_, 1), 1000000);
  encoder->encodeFrame(picture, media::MediaTime::make(us, 1000000), duration, forced);
}

// ---------------------------------------------------------------------------------------------
// Encoded output (main queue)

void AllInOneVideoSender::compressionSessionDidEncode(media::CompressionSession& session,
                                                      const media::EncodedSample& sample) {
  // After a restart the old session may still deliver; its picture would not match the
  // configuration sent for the new one. After a stop encoder() is null, and the output is dropped
  // too.
  if (encoder().get() != &session) {
    KLOG_WARN("%s: Received frame from stale/old encoder, ignoring.", name());
    return;
  }
  if (firstFrame_) {
    // The configuration is built from the same sample as the picture and written first, as a
    // decoder needs the parameter sets before the key frame.
    H264Packet config;
    config.packetizeSPS_PPS(sample);
    sendBytes(kMediaCodecConfig, config.data());
    firstFrame_ = false;
  }
  H264Packet picture(sample);
  if (veskoSafetyVer_) {
    // Scrambling works in place, so it gets its own copy of the bytes; the packet type tells the
    // receiver which form it has.
    std::vector<uint8_t> payload = picture.data();
    scrambleFramePrefix(payload, options_.env.scrambleKey);
    sendBytes(kMediaScrambledPicture, payload);
  } else {
    sendBytes(kMediaPicture, picture.data());
  }
}

void AllInOneVideoSender::sendBytes(uint16_t type, const std::vector<uint8_t>& payload) {
  auto s = socket();
  if (!s) return;
  const uint64_t now = uptimeMs();
  auto packet = buildMediaPacket(type, ntpTimeFromMilliseconds(now), payload);
  // The screen input queues header and payload as two writes with tag 0; the display stream queues
  // one write with a rising tag, beginning at 1 after a connect.
  if (kind_ == SenderKind::ScreenInput) {
    s->write(std::span<const uint8_t>(packet.data(), kMediaHeaderSize),
             net::AsyncTcpSocket::kNoTimeout, 0);
    s->write(std::span<const uint8_t>(packet.data() + kMediaHeaderSize, payload.size()),
             net::AsyncTcpSocket::kNoTimeout, 0);
  } else {
    s->write(std::move(packet), net::AsyncTcpSocket::kNoTimeout, ++currentSockTag_);
  }
  // Worked out from the payload, since packet may have been moved into the socket. It counts bytes
  // handed over, not bytes delivered.
  sendbytes_ += int64_t(kMediaHeaderSize + payload.size());
  if (now - lastframeTime_ >= 1000) {
    lastframeTime_ = now;
    frameCnt_ = 0;
  }
  ++frameCnt_;
}

// ---------------------------------------------------------------------------------------------
// Receiver requests (main queue)

void AllInOneVideoSender::changeEncoderAttributeRelated(const EncoderAttributes& a) {
  // Key-frame settings take effect at the next picture without a restart, even when the request
  // names no size.
  if (auto v = attribute(a, "encoder_req_idr")) idrReq_ = *v;
  if (auto v = attribute(a, "encoder_i_interval")) idrInterval_ = *v;
  auto w = attribute(a, "encoder_width");
  auto h = attribute(a, "encoder_height");
  auto f = attribute(a, "encoder_fps");
  if (!w || !h || !f) return;
  // A missing bit rate becomes 0, for which encoderRates() uses its default.
  const int64_t bitrate = attribute(a, "encoder_bitrate").value_or(0);
  // Starts from the native size, not the current one, so a later request can make the picture
  // larger again. With 2560x1600, a request for 1280x720 gives 1152x720.
  const auto size = older::requestedSize(native_.width, native_.height, *w, *h);
  // A request that changes nothing must not interrupt the capture; the size is compared after
  // fitting, since that is what the encoder uses.
  if (size.width == screenWidth_ && size.height == screenHeight_ && *f == fps_ &&
      bitrate == bitrate_)
    return;
  screenWidth_ = size.width;
  screenHeight_ = size.height;
  fps_ = *f;
  bitrate_ = bitrate;
  if (kind_ == SenderKind::ScreenInput)
    KLOG_INFO("enter changeEncoderAttributeRelatedForM1:%ld x %ld,%ld", long(size.width),
              long(size.height), long(*f));
  else
    KLOG_INFO("enter changeEncoderAttributeRelated:%ld x %ld,%ld", long(size.width),
              long(size.height), long(*f));
  stopScreenCapture(false);
  scheduleRestart();
}

void AllInOneVideoSender::scheduleRestart() {
  const uint64_t generation = generation_;
  std::weak_ptr<AllInOneVideoSender> weak = weak_from_this();
  // The restart goes ahead only if no stop or disconnect has moved generation_ on during the delay
  // and the socket is still connected. The weak reference lets the sender be destroyed meanwhile.
  foundation::DispatchQueue::main().asyncAfter(foundation::seconds(0.1), [weak, generation] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    auto s = self->socket();
    if (s && s->isConnected()) self->startScreenCapture();
  });
}

}  // namespace cast

/*
 * Runs the control connection to one receiver and starts that receiver's video, remote-control and
 * audio paths over it. Connecting sends the video SETUP; its reply starts the video link and
 * remote control and sends the audio SETUP, whose reply brings the port for the audio connection.
 * Meanwhile a repeating beat sends OPTIONS, and its replies both prove the receiver alive and
 * carry encoder requests. Replies are matched to requests purely by order, through
 * awaitingReplies_, so whatever drops or restarts the connection must clear that queue too.
 */
#include "cast/session/RTSP2.h"

#include <cerrno>

#include "cast/EncoderAttributes.h"
#include "cast/session/RtspMessage.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PeerText.h"
#include "platform/net/SocketError.h"

namespace cast {

// The links are made here and not in the constructor because the video callback needs a weak
// pointer to the session, which exists only once a shared_ptr owns it. A strong pointer would form
// a cycle, since the session owns the link that holds the callback.
std::shared_ptr<RTSP2> RTSP2::create(krlink::DevicePtr device,
                                     std::shared_ptr<CastVideoSource> videoStream,
                                     std::shared_ptr<CastAudioSource> audioStream,
                                     CastSessionEnvironment env) {
  auto session = std::make_shared<RTSP2>(std::move(device), std::move(videoStream),
                                         std::move(audioStream), std::move(env));
  std::weak_ptr<RTSP2> weak = session;
  auto ports = session->ports();
  if (session->videoStream_)
    session->mVideoConnection_ =
        session->videoStream_->makeVideoLink(session->mDevice_, ports.video, [weak](int64_t s) {
          if (auto self = weak.lock()) self->videoSockStateChange(s);
        });
  if (session->env_.makeRemoteController)
    session->mRemoteController_ =
        session->env_.makeRemoteController(session->mDevice_, ports.remote);
  return session;
}

RTSP2::RTSP2(krlink::DevicePtr device, std::shared_ptr<CastVideoSource> videoStream,
             std::shared_ptr<CastAudioSource> audioStream, CastSessionEnvironment env)
    : mDevice_(std::move(device)),
      videoStream_(std::move(videoStream)),
      audioStream_(std::move(audioStream)),
      env_(std::move(env)),
      videoType_(videoStream_ ? videoStream_->videoType() : 2) {
  // The control socket is made when the session starts, so a session that never starts
  // (a receiver without an address) is not busy.
  if (videoType_ == 0)
    KLOG_INFO("rtsp2 intelVideoStream");
  else if (videoType_ == 1)
    KLOG_INFO("rtsp2 armVideoStream");
  else
    KLOG_INFO("rtsp2 sckVideoStream");
}

// stopMirror() cannot be used here, as shared_from_this() throws once the last owner is gone. The
// socket's delegate is cleared before the members are destroyed, so that closing the socket calls
// nothing on a dying session.
RTSP2::~RTSP2() {
  stopTimer();
  if (rtspSocket_) rtspSocket_->setDelegate(nullptr);
  // The receiver's paths end with the session.
  if (mVideoConnection_) mVideoConnection_->stopMirror();
  if (mRemoteController_) mRemoteController_->stopController();
}

CastSessionPorts RTSP2::ports() const {
  return env_.ports ? env_.ports(mDevice_->mHostIp) : CastSessionPorts{};
}

void RTSP2::setMonitorCallback(std::function<void(int64_t)> block) {
  monitorblock_ = std::move(block);
}

void RTSP2::report(int64_t code) {
  if (monitorblock_) monitorblock_(code);
}

// Serves both the first start and the retry after an unreachable network, where the existing
// socket is used again. The framer and the queue of awaited replies start empty, otherwise
// leftovers of the earlier attempt would be paired with the new connection's replies.
void RTSP2::startMrror() {
  removeReconnct_ = false;
  if (!rtspSocket_) rtspSocket_ = std::make_unique<net::AsyncTcpSocket>(this);
  framer_ = RtspReplyFramer{};
  awaitingReplies_.clear();
  const auto port = ports().control;
  KLOG_INFO("rtsp2 will connect socket self = %p", static_cast<void*>(this));
  std::optional<foundation::Error> error =
      env_.connect ? env_.connect(*rtspSocket_, mDevice_->mHostIp, port, env_.connectTimeout)
                   : rtspSocket_->connect(mDevice_->mHostIp, port, env_.connectTimeout);
  if (error) {
    KLOG_ERROR("rtsp2 quen,connect 51040 port failed, error=%s", error->message.c_str());
    return;
  }
  // 0 marks a socket whose close is unexpected and is reported as −1; stopMirror() sets 1.
  rtspSocket_->setUserData(0);
  startTimer();
}

void RTSP2::didConnect(net::AsyncTcpSocket& socket, const std::string& host, uint16_t port) {
  KLOG_INFO("rtsp2 didConnectToHost %s,port:%d", host.c_str(), int(port));
  // One read is always outstanding; replies are cut out of the stream by the framer.
  socket.readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
  report(0);
  setupVideo();
}

// Header and body are two writes but one request, so a single tag is queued for the one reply.
// hasBody decides whether a body length is given to the header at all, which an empty vector alone
// could not tell.
void RTSP2::sendRtspComand(const char* method, std::vector<uint8_t> body, bool hasBody,
                           int64_t tag) {
  if (!rtspSocket_) return;
  ++mSeq_;  // 16-bit: 65535 wraps to 0
  const int64_t aspect = env_.keepAspectValue ? env_.keepAspectValue() : 1;
  auto header =
      RtspMessage::requestHeader(method, mDevice_->mHostIp, mSeq_, aspect,
                                 hasBody ? std::optional<size_t>(body.size()) : std::nullopt);
  rtspSocket_->write(std::string_view(header), net::AsyncTcpSocket::kNoTimeout, tag);
  if (hasBody) rtspSocket_->write(std::move(body), net::AsyncTcpSocket::kNoTimeout, tag);
  // TEARDOWN is not queued: stopMirror() drops the connection right after it, so its reply is not
  // waited for.
  if (tag != kTagTeardown) awaitingReplies_.push_back(tag);
}

void RTSP2::optinos() { sendRtspComand("OPTIONS", {}, false, kTagOptions); }

void RTSP2::setupVideo() {
  const std::string name = env_.clientName ? env_.clientName() : std::string();
  const bool extend = env_.castSourceType && env_.castSourceType() == 1;
  sendRtspComand("SETUP", RtspMessage::videoSetupBody(name, extend), true, kTagSetupVideo);
}

void RTSP2::setupAudio() {
  sendRtspComand("SETUP", RtspMessage::audioSetupBody(), true, kTagSetupAudio);
}

void RTSP2::teardown() {
  sendRtspComand("TEARDOWN", RtspMessage::teardownBody(), true, kTagTeardown);
}

// The flag outlasts this request: a change asked for while there is no socket writes nothing now,
// but goes out after the next audio SETUP reply, and again after each later one.
void RTSP2::sendScreenChange() {
  sendPara_ = true;
  sendRtspComand("SET_PARAMETER", {}, false, kTagSetParameter);
}

void RTSP2::startTimer() {
  // On a reconnect the timer is still running and timeout_ is left alone, so unanswered beats go
  // on counting across connection attempts.
  if (timer_) return;
  timeout_ = 0;
  KLOG_INFO("rtsp2 start chekct ack timer , self = %p", static_cast<void*>(this));
  std::weak_ptr<RTSP2> weak = weak_from_this();
  timer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(),
                                       foundation::seconds(kBeatInterval), true, [weak] {
                                         if (auto self = weak.lock()) self->beat();
                                       });
  // The first OPTIONS does not wait for an interval to pass.
  beat();
}

void RTSP2::stopTimer() {
  if (!timer_) return;
  KLOG_INFO("rtsp2 stop chekct ack self = %p", static_cast<void*>(this));
  timer_->invalidate();
  timer_.reset();
}

// timeout_ counts the beats since the last OPTIONS reply, and is tested before it is raised. With
// a limit of 5, say, six unanswered beats take it from 0 to 6 and the seventh ends the session.
void RTSP2::beat() {
  if (timeout_ > kMaxUnansweredBeats) {
    stopTimer();
    KLOG_ERROR("rtsp2 heartbeat timeout!!!");
    // Done before reporting: this detaches the delegate, so the close does not come back through
    // didDisconnect() as a second status code.
    disConnectSocket();
    report(-8);
    timeout_ = 0;
    // The receiver is gone as far as this cast is concerned: nothing it still sends on the
    // video or remote-control connections may act here.
    closeDataPaths();
    return;
  }
  ++timeout_;
  // With writes already piling up no further OPTIONS is added, yet the beat has been counted, so a
  // stalled connection still runs into the time-out.
  if (rtspSocket_ && rtspSocket_->queneCount() < 2) optinos();
}

void RTSP2::disConnectSocket() {
  if (!rtspSocket_) return;
  rtspSocket_->setDelegate(nullptr);
  rtspSocket_->disconnectAfterWriting();
  rtspSocket_.reset();
  awaitingReplies_.clear();
}

// The video and remote-control links are stopped but kept, so a later start can use them again.
// The audio connection is released instead, and handleSetupAudioReply() makes a new one only while
// this is null.
void RTSP2::closeDataPaths() {
  if (mVideoConnection_) mVideoConnection_->stopMirror();
  if (mRemoteController_) mRemoteController_->stopController();
  // The audio connection too: the session may outlive its end (the cast manager keeps its first
  // receiver's), and the stream's forwarder sends to every connection still held.
  mAudioConnection_.reset();
}

void RTSP2::didRead(net::AsyncTcpSocket& socket, const net::Bytes& data, int64_t) {
  // One read may complete no reply, one or several; an unfinished one stays in the framer until
  // more bytes arrive.
  auto replies = framer_.feed(data);
  if (framer_.failed()) {
    KLOG_ERROR("rtsp2 reply header too long, closing the control connection");
    socket.disconnect();  // taken by the close path below
    return;
  }
  // Asked for before the replies are handled, because a handler may drop the socket and leave this
  // reference dangling.
  socket.readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
  auto self = shared_from_this();  // a handler may stop the session
  for (const auto& reply : replies) {
    if (awaitingReplies_.empty()) {
      if (auto suffix = mayLogReplyLine("unasked reply")) {
        KLOG_WARN("rtsp2 reply without a request, ignored%s", suffix->c_str());
      }
      continue;
    }
    // The oldest request owns the next reply: after OPTIONS and then SETUP are sent, the first
    // reply is taken as the OPTIONS one. A refused body still uses up its tag below, which keeps
    // later replies in step.
    const int64_t tag = awaitingReplies_.front();
    awaitingReplies_.pop_front();
    if (reply.bodyRefused) {
      if (auto suffix = mayLogReplyLine("body refused")) {
        KLOG_WARN("rtsp2 reply body over %zu bytes refused (tag %lld)%s", RtspReplyFramer::kMaxBody,
                  static_cast<long long>(tag), suffix->c_str());
      }
    }
    handleReply(tag, reply);
    // The handler dropped or replaced this socket, so the remaining replies belong to a connection
    // whose queue is already cleared.
    if (!rtspSocket_ || rtspSocket_.get() != &socket) break;
  }
}

void RTSP2::handleReply(int64_t tag, const RtspReply& reply) {
  switch (tag) {
    case kTagSetupVideo:
      if (mVideoConnection_) {
        // Set before the link starts, so that an early close is already reported. The link gets
        // the callback held at this moment.
        mVideoConnection_->setMonitorCallback(monitorblock_);
        mVideoConnection_->startMrror();
      }
      if (mRemoteController_) mRemoteController_->startController();
      setupAudio();
      break;
    case kTagSetupAudio: handleSetupAudioReply(reply); break;
    case kTagOptions:
      // Only an OPTIONS reply resets the count; answers to SETUP or SET_PARAMETER do not keep the
      // session alive.
      timeout_ = 0;
      checkChangeEncoderAttribute(reply);
      break;
    default: break;
  }
}

// Returns nothing when the line is to be withheld; otherwise the text the caller appends to it.
std::optional<std::string> RTSP2::mayLogReplyLine(std::string_view kind) {
  // Counted in the scheduler's time, the time the beat and the retries keep.
  auto verdict = peerLines_.admit(mDevice_ ? mDevice_->mHostIp : "", kind, foundation::now());
  if (!verdict) return std::nullopt;
  return foundation::PeerWarningLimiter::suffix(verdict);
}

// A missing port asks again after a delay, a port below 1 is logged and not asked for again, and a
// valid one opens the audio connection unless one is already held.
void RTSP2::handleSetupAudioReply(const RtspReply& reply) {
  auto dict = RtspMessage::parseBody(reply.body);
  std::optional<int64_t> port;
  // A reply without a port is asked for again every half second, as long as the receiver
  // answers so: its lines go through the limit.
  if (!dict) {
    if (auto suffix = mayLogReplyLine("audio reply unread")) {
      KLOG_WARN(
          "[RTSP2] ProcessResponseData: both plist and JSON parse failed. body_len=%d, "
          "jsonError=%s",
          int(reply.body.size()), "not a dictionary");
      KLOG_ERROR(
          "[RTSP2] ProcessResponseData returned nil for SETUPAUDIO response! Will retry "
          "setupAudio.%s",
          suffix->c_str());
    }
  } else {
    port = RtspMessage::audioDataPort(*dict);
    if (!port) {
      if (auto suffix = mayLogReplyLine("audio reply without streams")) {
        KLOG_ERROR(
            "[RTSP2] No streams found in SETUPAUDIO response dictionary! Will retry "
            "setupAudio.%s",
            suffix->c_str());
      }
    }
  }
  if (!port) {
    // The strong pointer keeps the session until the retry fires. If it was stopped meanwhile,
    // sendRtspComand() finds no socket and writes nothing.
    auto self = shared_from_this();
    foundation::DispatchQueue::main().asyncAfter(foundation::seconds(kAudioRetryDelay),
                                                 [self] { self->setupAudio(); });
  } else if (*port < 1) {
    if (auto suffix = mayLogReplyLine("audio port invalid")) {
      KLOG_ERROR("[RTSP2] SETUPAUDIO: invalid dataPort=%d, AudioConnection not created!%s",
                 int(*port), suffix->c_str());
    }
  } else if (audioStream_ && !mAudioConnection_) {
    // The mask keeps the low 31 bits: 50000 passes unchanged, while 2147483649 would become 1.
    mAudioConnection_ = audioStream_->connectReceiver(mDevice_, *port & 0x7fffffff);
    if (!mAudioConnection_) {
      if (auto suffix = mayLogReplyLine("audio connection failed")) {
        KLOG_ERROR("[RTSP2] Failed to initialize AudioConnection!%s", suffix->c_str());
      }
    }
  }
  startTimer();
  if (sendPara_) sendRtspComand("SET_PARAMETER", {}, false, kTagSetParameter);
}

void RTSP2::checkChangeEncoderAttribute(const RtspReply& reply) {
  const std::string text(reply.body.begin(), reply.body.end());
  EncoderAttributes attributes;
  // Every beat's reply comes here, once a second for as long as the cast runs.
  switch (RtspMessage::checkEncoderRequest(text, attributes)) {
    case RtspMessage::EncoderCheck::NotJson:
      if (auto suffix = mayLogReplyLine("options reply not json")) {
        KLOG_DEBUG("encoderAttributeChange command parse dict error:%s%s",
                   foundation::logSafeText(reply.header).c_str(), suffix->c_str());
      }
      return;
    case RtspMessage::EncoderCheck::Rejected:
      if (auto suffix = mayLogReplyLine("encoder request rejected")) {
        KLOG_INFO("debug RTSP2 encoder attribute rejected device=%s%s", mDevice_->mHostIp.c_str(),
                  suffix->c_str());
      }
      return;
    case RtspMessage::EncoderCheck::FeatureRejected:
      if (auto suffix = mayLogReplyLine("encoder request feature rejected")) {
        KLOG_INFO("debug RTSP2 encoder attribute feature rejected device=%s%s",
                  mDevice_->mHostIp.c_str(), suffix->c_str());
      }
      return;
    case RtspMessage::EncoderCheck::Accepted:
      // Posted to the notification centre and not handed to this session's stream, so whoever
      // observes the name there receives it. The rejected cases above change nothing, and the beat
      // was already counted as answered.
      env_.center().post(kChangeEncoderAttributeNotification, attributes);
      return;
  }
}

// Sorts a close into three outcomes: a connect time-out reports −6, an unreachable network is
// retried without a status code, and anything else ends the data paths, the socket and the beat.
void RTSP2::didDisconnect(net::AsyncTcpSocket& socket,
                          const std::optional<foundation::Error>& error) {
  KLOG_ERROR("rtsp2 disconnected with error=%s", error ? error->message.c_str() : "none");
  if (error && error->domain == net::kSocketErrorDomain &&
      error->code == net::kSocketConnectTimeoutError) {
    report(-6);
    return;
  }
  if (error && error->domain == net::kPosixErrorDomain && error->code == ENETUNREACH) {
    auto self = shared_from_this();
    foundation::DispatchQueue::main().asyncAfter(foundation::seconds(kAudioRetryDelay), [self] {
      // Tested when the delay has passed, not when it is set, so a stopMirror() in between cancels
      // the retry.
      if (self->timeout_ <= kMaxUnansweredBeats && !self->removeReconnct_) self->startMrror();
    });
    return;
  }
  // A receiver that does not keep up with what is written (more waited than the socket allows)
  // has fallen silent: the cast ends as the beat's time-out ends it, and is started again.
  const bool notReading = net::isPeerNotReadingError(error);
  if (notReading) {
    if (net::isSocketError(error, net::kSocketWriteTimeoutError)) {
      KLOG_ERROR("rtsp2 the receiver took nothing of what was sent for a while: heartbeat timeout");
    } else {
      KLOG_ERROR(
          "rtsp2 the receiver is not keeping up with what is sent: more waits for it "
          "than the connection holds; heartbeat timeout");
    }
    // One code per close: a receiver that stopped reading gives −8 in place of −1.
    report(-8);
  } else if (socket.userData() == 0) {
    report(-1);
  }
  closeDataPaths();
  // Destroys the very socket that is calling, so the parameter must not be touched below this
  // line.
  rtspSocket_.reset();
  awaitingReplies_.clear();
  stopTimer();
}

// A second call finds no socket and only closes the data paths again. The delegate goes before the
// disconnect, so a wanted stop reports no status, and disconnecting after writing lets a queued
// TEARDOWN leave first.
void RTSP2::stopMirror() {
  if (rtspSocket_) {
    removeReconnct_ = true;
    KLOG_INFO("rtsp2 stopMirror");
    if (rtspSocket_->isConnected()) teardown();
    rtspSocket_->setDelegate(nullptr);
    rtspSocket_->setUserData(1);
    rtspSocket_->disconnectAfterWriting();
    stopTimer();
    awaitingReplies_.clear();
    // isBusy() stays true until the socket is dropped.
    std::shared_ptr<net::AsyncTcpSocket> dropping(std::move(rtspSocket_));
    auto self = shared_from_this();
    droppingSocket_ = dropping;
    foundation::DispatchQueue::main().asyncAfter(foundation::seconds(kDropSocketDelay),
                                                 [self, dropping] {
                                                   // After a restart and a second stop within the
                                                   // delay, droppingSocket_ holds the newer socket,
                                                   // which the older timer must not release.
                                                   if (self->droppingSocket_ == dropping)
                                                     self->droppingSocket_.reset();
                                                 });
  }
  // Sharing has stopped for this receiver: its picture and its pointer control end now.
  closeDataPaths();
}

// The delegate hears of both states, but only a connection gives a status code here; an unexpected
// close reaches the monitor callback through the link itself.
void RTSP2::videoSockStateChange(int64_t state) {
  if (auto delegate = delegate_.lock()) delegate->videoConnectiongChanged(mDevice_, state);
  if (state == 1) report(2);
}

}  // namespace cast

/*
 * Runs the control connection of a cast session as a chain of requests. Connecting sends the video
 * SETUP; its reply starts video and the remote controller and sends the audio SETUP, whose reply
 * starts audio and the one-second OPTIONS beat. sendRtspComand() records a tag for each request,
 * and didRead() matches replies to tags purely by order, so a request written any other way would
 * shift every later match. didDisconnect() stops the media sessions and drops the socket, except
 * after a connect time-out. The owner learns of these events as numeric codes through
 * monitorblock_.
 */
#include "cast/older/RTSPClient.h"

#include <cstdio>

#include "cast/EncoderAttributes.h"
#include "cast/KRVirtualDisplayManager.h"
#include "cast/older/VideoDisplaySession.h"
#include "cast/older/VideoSession.h"
#include "cast/session/RtspMessage.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/SocketError.h"

namespace cast {

RTSPClientEnvironment RTSPClientEnvironment::system(
    std::shared_ptr<capture::CaptureProvider> capture) {
  RTSPClientEnvironment env;
  env.session = CastSessionEnvironment::system();
  env.session.connectTimeout = 4.0;
  env.isCpuBrandOfApple = [] { return krlink::KorviaGlobal::getMacCpuChipBrand() == "Apple"; };
  env.video.env = VideoStreamEnvironment::live(std::move(capture));
  env.video.virtualDisplayManager = &KRVirtualDisplayManager::sharedManager();
  return env;
}

std::shared_ptr<RTSPClient> RTSPClient::create(krlink::DevicePtr device,
                                               RTSPClientEnvironment env) {
  return std::make_shared<RTSPClient>(std::move(device), std::move(env));
}

RTSPClient::RTSPClient(krlink::DevicePtr device, RTSPClientEnvironment env)
    : mDevice_(std::move(device)),
      env_(std::move(env)),
      isCpuBrandOfApple_(env_.isCpuBrandOfApple && env_.isCpuBrandOfApple()) {
  rtspSocket_ = std::make_unique<net::AsyncTcpSocket>(this);
  // The beat does not count while the socket is congested, so a receiver that stops reading
  // would never time out by it: a write it has not taken for as long as the beat waits for an
  // answer ends the connection instead, as the beat's time-out does.
  rtspSocket_->setDefaultWriteTimeout(double(kMaxUnansweredBeats + 1));
  const auto p = ports();
  auto videoOptions = env_.video;
  // The port for this receiver replaces whatever the passed options held.
  videoOptions.port = p.video;
  if (isCpuBrandOfApple_)
    videoSender_ = VideoSession::create(mDevice_, std::move(videoOptions));
  else
    videoSender_ = VideoDisplaySession::create(mDevice_, std::move(videoOptions));
  if (env_.session.makeRemoteController)
    mRemoteController_ = env_.session.makeRemoteController(mDevice_, p.remote);
}

RTSPClient::~RTSPClient() {
  stopTimer();
  // Without this, closing the socket during destruction could call back into a client that is
  // already partly gone.
  if (rtspSocket_) rtspSocket_->setDelegate(nullptr);
}

CastSessionPorts RTSPClient::ports() const {
  return env_.session.ports ? env_.session.ports(mDevice_->mHostIp) : CastSessionPorts{};
}

void RTSPClient::report(int64_t code) {
  if (monitorblock_) monitorblock_(code);
}

void RTSPClient::startMrror() {
  // After a disconnection other than a connect time-out there is no socket: no new start.
  if (!rtspSocket_) return;
  // Half a reply or an unanswered tag left from an earlier attempt would pair the new connection's
  // replies with the wrong requests.
  framer_ = RtspReplyFramer{};
  awaitingReplies_.clear();
  const auto port = ports().control;
  const double timeout = env_.session.connectTimeout;
  auto error = env_.session.connect
                   ? env_.session.connect(*rtspSocket_, mDevice_->mHostIp, port, timeout)
                   : rtspSocket_->connect(mDevice_->mHostIp, port, timeout);
  if (error) {
    KLOG_ERROR("quen,connect 51040 port failed");
    return;
  }
  timeout_ = 0;
  // 0 means that an end of the connection is unexpected; stopMirror() changes it to 1, and
  // didDisconnect() reads it.
  rtspSocket_->setUserData(0);
}

void RTSPClient::didConnect(net::AsyncTcpSocket& socket, const std::string& host, uint16_t port) {
  // A set result means failure, which is printed but does not stop the session.
  if (socket.setNoDelay(true)) std::printf("quen,tcp nodelay fail....\n");
  KLOG_INFO("RTSP connected %s,port:%d", host.c_str(), int(port));
  // One read is always outstanding; replies are cut out of the stream by the framer.
  socket.readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
  report(0);
  setupVideo();
}

void RTSPClient::sendRtspComand(const char* method, std::vector<uint8_t> body, bool hasBody,
                                int64_t tag) {
  if (!rtspSocket_) return;
  ++mSeq_;
  std::optional<int64_t> aspect;
  if (sendPara_) {
    // Only the request after creation or a screen change carries the aspect ratio.
    aspect = env_.session.keepAspectValue ? env_.session.keepAspectValue() : 1;
    sendPara_ = false;
    KLOG_DEBUG("-----current ratio in rtsp=%ld------", long(*aspect));
  }
  auto header =
      RtspMessage::requestHeader(method, mDevice_->mHostIp, mSeq_, aspect,
                                 hasBody ? std::optional<size_t>(body.size()) : std::nullopt);
  rtspSocket_->write(std::string_view(header), net::AsyncTcpSocket::kNoTimeout, tag);
  if (hasBody) rtspSocket_->write(std::move(body), net::AsyncTcpSocket::kNoTimeout, tag);
  // Header and body are two writes but get one reply, so a single tag is recorded.
  awaitingReplies_.push_back(tag);
}

void RTSPClient::optinos() {
  std::printf("options....%ld\n", long(beats_));
  // The counter rises with each beat sent and falls to 0 with an answer. For a limit of N, beats
  // at seconds 0 to N go unanswered and the tick at N + 1 ends the connection, the same span as
  // the socket's write time-out.
  if (timeout_ > kMaxUnansweredBeats) {
    KLOG_INFO("rtsp heartbeat timeout!!!");
    report(-8);
    // The delegate stays set: the disconnect handler below ends the session.
    if (rtspSocket_) rtspSocket_->disconnect();
    timeout_ = 0;
    return;
  }
  // One write still queued is tolerated; from two on the beat is skipped before either counter
  // moves.
  if (!rtspSocket_ || rtspSocket_->queneCount() >= 2) return;
  ++timeout_;
  ++beats_;
  sendRtspComand("OPTIONS", {}, false, kTagOptions);
}

void RTSPClient::setupVideo() {
  const std::string name = env_.session.clientName ? env_.session.clientName() : std::string();
  const bool extend = env_.session.castSourceType && env_.session.castSourceType() == 1;
  sendRtspComand("SETUP", RtspMessage::videoSetupBody(name, extend, false), true, kTagSetupVideo);
}

void RTSPClient::setupAudio() {
  sendRtspComand("SETUP", RtspMessage::audioSetupBody(), true, kTagSetupAudio);
}

void RTSPClient::teardown() {
  sendRtspComand("TEARDOWN", RtspMessage::teardownBody(), true, kTagTeardown);
}

void RTSPClient::sendScreenChange() {
  // Set first, because sendRtspComand() reads this flag to decide whether the request carries the
  // aspect ratio.
  sendPara_ = true;
  sendRtspComand("SET_PARAMETER", {}, false, kTagSetParameter);
}

void RTSPClient::setMirrorPause(bool paused) {
  if (videoSender_) videoSender_->setPauseResumeMark(paused);
  if (mAudioSession_) mAudioSession_->setPauseCast(paused);
}

bool RTSPClient::getPauseMark() const { return videoSender_ && videoSender_->pauseCast(); }

void RTSPClient::startTimer() {
  // Replaces a running timer, so beats do not double if this is called again.
  stopTimer();
  std::weak_ptr<RTSPClient> weak = weak_from_this();
  timer_ = foundation::Timer::schedule(foundation::DispatchQueue::main(), foundation::seconds(1.0),
                                       true, [weak] {
                                         // The strong pointer keeps the client alive through the
                                         // tick, even if a report makes its owner let go.
                                         if (auto self = weak.lock()) self->optinos();
                                       });
}

void RTSPClient::stopTimer() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void RTSPClient::didRead(net::AsyncTcpSocket& socket, const net::Bytes& data, int64_t) {
  // One read may hold part of a reply or several, so the list can be empty or longer than one.
  auto replies = framer_.feed(data);
  if (framer_.failed()) {
    KLOG_ERROR("rtsp reply header too long, closing the control connection");
    socket.disconnect();
    return;
  }
  // Asked for before the replies are handled, since a handler may drop the socket.
  socket.readAvailable(net::AsyncTcpSocket::kNoTimeout, 0);
  auto self = shared_from_this();  // a handler may end the session
  for (const auto& reply : replies) {
    // A reply that no request is waiting for is ignored.
    if (awaitingReplies_.empty()) continue;
    const int64_t tag = awaitingReplies_.front();
    // Removed before handling, because the handler may send a request and append its own tag.
    awaitingReplies_.pop_front();
    handleReply(tag, reply);
    // Once a handler has ended the connection, the remaining replies belong to a finished session.
    if (!rtspSocket_ || rtspSocket_.get() != &socket) break;
  }
}

void RTSPClient::handleReply(int64_t tag, const RtspReply& reply) {
  switch (tag) {
    // The arrival of this reply is what moves the chain on; its content is not read.
    case kTagSetupVideo:
      if (videoSender_) {
        videoSender_->startMrror();
        videoSender_->setMonitorCallback(monitorblock_);
      }
      if (mRemoteController_) mRemoteController_->startController();
      setupAudio();
      break;
    case kTagSetupAudio: handleSetupAudioReply(reply); break;
    case kTagOptions:
      std::printf("RECEIVE OPTIONS\n");
      // Set to 0 rather than lowered by one, so a single answer makes up for all beats missed
      // before it.
      timeout_ = 0;
      // The receiver can ask for other encoder settings in the body of its answer to a beat.
      checkChangeEncoderAttribute(reply);
      break;
    case kTagTeardown:
      if (rtspSocket_) rtspSocket_->disconnect();
      break;
    default: break;
  }
}

void RTSPClient::handleSetupAudioReply(const RtspReply& reply) {
  if (auto dict = RtspMessage::parseBinaryPlistBody(reply.body)) {
    auto port = RtspMessage::audioDataPort(*dict);
    // A reply without a first stream or a usable port gives no audio, as one that is no
    // property list does.
    if (port && *port >= 1 && *port <= 65535 && env_.makeAudioSession && !mAudioSession_) {
      mAudioSession_ = env_.makeAudioSession(mDevice_, *port);
      if (mAudioSession_) mAudioSession_->start();
    } else if (!port || *port < 1 || *port > 65535) {
      // Logged for a missing port or one such as 0 or 70000. An absent factory or an audio session
      // that already exists passes without this message.
      KLOG_ERROR("SETUP audio reply names no usable audio port; no audio for %s",
                 mDevice_->mHostIp.c_str());
    }
  } else {
    KLOG_ERROR("SETUP audio reply is no binary property list; no audio for %s",
               mDevice_->mHostIp.c_str());
  }
  // The first beat goes out at once and the timer's follow a second apart, also when no audio was
  // started, so the connection is watched either way.
  optinos();
  startTimer();
  if (sendPara_) sendRtspComand("SET_PARAMETER", {}, false, kTagSetParameter);
}

void RTSPClient::checkChangeEncoderAttribute(const RtspReply& reply) {
  const std::string text(reply.body.begin(), reply.body.end());
  EncoderAttributes attributes;
  switch (RtspMessage::checkEncoderRequest(text, attributes, 20)) {
    case RtspMessage::EncoderCheck::NotJson:
      KLOG_INFO("encoderAttributeChange command parse dict error:%s", text.c_str());
      return;
    case RtspMessage::EncoderCheck::Rejected:
      KLOG_INFO("encoderAttributeChange dict parse value error");
      return;
    case RtspMessage::EncoderCheck::FeatureRejected:
      KLOG_INFO("encoderAttributeChange dict parse feature not correct");
      return;
    case RtspMessage::EncoderCheck::Accepted:
      // The same flag chose the video session class in the constructor, so both choices have to
      // change together.
      env_.session.center().post(isCpuBrandOfApple_ ? "changeEncoderAttributeRelatedForM1"
                                                    : kChangeEncoderAttributeNotification,
                                 attributes);
      return;
  }
}

void RTSPClient::didDisconnect(net::AsyncTcpSocket& socket,
                               const std::optional<foundation::Error>& error) {
  KLOG_INFO("RTSP disconnected with error=%s", error ? error->message.c_str() : "(null)");
  // Codes are compared only within the socket's own error domain, as another domain may use the
  // same numbers.
  const bool socketError = error && error->domain == net::kSocketErrorDomain;
  if (socketError && error->code == net::kSocketConnectTimeoutError) {
    // Nothing has been started at this point, so there are no sessions to stop.
    report(-6);
    return;  // the socket stays: the client may be started again
  }
  if (net::isPeerNotReadingError(error)) {
    if (net::isSocketError(error, net::kSocketWriteTimeoutError)) {
      KLOG_INFO("rtsp the receiver took nothing of what was sent for %lld s: heartbeat timeout",
                static_cast<long long>(kMaxUnansweredBeats + 1));
    } else {
      KLOG_INFO(
          "rtsp the receiver is not keeping up with what is sent: more waits for it than the "
          "connection holds; heartbeat timeout");
    }
    report(-8);
  }
  // One disconnect can report several codes. While the mark is still 0, a receiver that stops
  // reading gives -8 and then -1, and one that closes the connection gives -1 and then -7.
  if (socket.userData() == 0) report(-1);
  if (socketError && error->code == net::kSocketClosedError) report(-7);
  if (videoSender_) videoSender_->stopMirror();
  if (mAudioSession_) mAudioSession_->stop();
  if (mRemoteController_) mRemoteController_->stopController();
  // Releases the object that `socket` refers to, so nothing below may use that reference. The
  // empty pointer also makes later calls to startMrror(), sendRtspComand() and stopMirror() return
  // early.
  rtspSocket_.reset();
  awaitingReplies_.clear();
  stopTimer();
}

void RTSPClient::stopMirror() {
  if (!rtspSocket_ || !rtspSocket_->isConnected()) return;
  if (videoSender_) videoSender_->setPauseCast(false);
  if (mAudioSession_) mAudioSession_->setPauseCast(false);
  teardown();
  // Marks the end as intended, so that didDisconnect() does not report -1; it has to be set before
  // the disconnect is requested.
  rtspSocket_->setUserData(1);
  // Lets the queued TEARDOWN go out before closing. If its reply comes first, handleReply()
  // disconnects; either way the senders are stopped in didDisconnect().
  rtspSocket_->disconnectAfterWriting();
}

}  // namespace cast

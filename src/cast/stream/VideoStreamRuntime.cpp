#include "cast/stream/VideoStreamRuntime.h"

#include <string>

#include "cast/StreamingEncoder.h"
#include "platform/foundation/Log.h"

namespace cast {

std::shared_ptr<VideoStreamRuntime> VideoStreamRuntime::create(const StreamPolicy& policy,
                                                               unsigned long instance,
                                                               const VideoStreamEnvironment& env) {
  auto runtime = std::make_shared<VideoStreamRuntime>(policy, instance, env);
  runtime->fanOut_.setObserver(runtime.get());
  return runtime;
}

Sender::Links VideoStreamRuntime::senderLinks() {
  return {&delegate_, [this] { return backPressure(); }, &stats_,
          [this](std::function<void()> task) { return guarded(std::move(task)); }, policy_.name,
          instance_,
          // The owner hears of it on the main queue, which owns its start.
          [this] {
            foundation::DispatchQueue::main().async(guarded([this] {
              if (firstPicture_) firstPicture_();
            }));
          }};
}

VideoStreamRuntime::VideoStreamRuntime(const StreamPolicy& policy, unsigned long instance,
                                       const VideoStreamEnvironment& env)
    : policy_(policy),
      instance_(instance),
      env_(env),
      captureQueue_(
          foundation::DispatchQueue::serial(std::string(policy.queuePrefix) + ".capture")),
      outputQueue_(
          foundation::DispatchQueue::serial(std::string(policy.queuePrefix) + ".encoder-output")),
      pacingQueue_(policy.paced ? foundation::DispatchQueue::serial(
                                      std::string(policy.queuePrefix) + ".sender-pacing")
                                : nullptr),
      intake_(policy, instance),
      sender_(policy.paced ? std::unique_ptr<Sender>(std::make_unique<PacedSender>(
                                 senderLinks(), policy.strictOrder, pacingQueue_))
                           : std::make_unique<ImmediateSender>(senderLinks())),
      encoderStage_(policy, instance, stats_, *sender_, env.veskoSafetyVer, env.scrambleKey,
                    // What went out reaches admission before the packet is handed on.
                    [this](KeyFrameBook::Change change) {
                      toCapture([this, change = std::move(change)] { admission_.report(change); });
                    }),
      admission_(policy, instance, stats_, intake_,
                 {.sendNote =
                      [this](const void* encoder, media::MediaTime pts, const FrameNote& note) {
                        // Ahead of the picture: the encoder reports it on the encoder-output
                        // queue after this has run there. Nothing else needs it, so it does not
                        // wake that queue: the output's own task does.
                        toOutputBeforeNext([this, encoder, pts, note] {
                          encoderStage_.noteSubmitted(encoder, pts, note);
                        });
                      },
                  .resendConfiguration =
                      [this] {
                        toOutput([this] { encoderStage_.resendConfigurationWithNextKeyFrame(); });
                      },
                  .rebasePacer = [this] { toOutput([this] { sender_->rebaseNextPacket(); }); },
                  .backPressure = [this] { return backPressure(); }}) {}

VideoStreamRuntime::~VideoStreamRuntime() = default;

std::function<void()> VideoStreamRuntime::guarded(std::function<void()> task) {
  return [weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) task();
  };
}

rules::BackPressure VideoStreamRuntime::backPressure() const {
  return env_.backPressure ? env_.backPressure() : fanOut_.backPressure();
}

// ---------------------------------------------------------------------------------------------
// Messages from the owner

void VideoStreamRuntime::startSession(uint64_t session, const VideoConfig& config, bool paused) {
  stats_.reset(foundation::uptimeMs());
  stats_.resetRefusals();
  toCapture([this, session, config, paused, tick = foundation::uptimeMs()] {
    intake_.startSession();
    admission_.startSession(session, config, paused, tick);
  });
  toOutput([this, session, fps = config.fps] {
    encoderStage_.resetStaleCount();
    sender_->startSession(session, fps);
  });
}

std::shared_ptr<media::CompressionSession> VideoStreamRuntime::makeEncoder(
    const VideoConfig& config, foundation::Error* error) {
  return env_.createEncoder(config.width, config.height, this, outputQueue_, error);
}

void VideoStreamRuntime::attachEncoder(const EncoderLink& encoder) {
  // The encoder-output queue learns of the new encoder before admission can submit to it, so no
  // output of it is taken for a stale one.
  toOutput([this, encoder] { encoderStage_.attach(encoder); });
  toCapture([this, encoder] { admission_.feed(encoder); });
}

void VideoStreamRuntime::captureFrom(const void* stream) {
  toCapture([this, stream] { intake_.capture(stream); });
}

void VideoStreamRuntime::prepareCapture(const void* stream) {
  toCapture([this, stream] { intake_.prepare(stream); });
}

void VideoStreamRuntime::setConfiguration(const VideoConfig& config) {
  toCapture([this, config] { admission_.setConfiguration(config); });
}

void VideoStreamRuntime::setPaused(bool paused) {
  toCapture([this, paused] { admission_.setPaused(paused); });
}

void VideoStreamRuntime::endSession(uint64_t session, bool destroyed) {
  // Admission lets the capture and the encoder go and forgets the kept picture; every later
  // output of the encoder is stale; nothing more of the session leaves.
  toCapture([this, session, destroyed] {
    intake_.end(destroyed);
    admission_.end(session);
  });
  toOutput([this, session] {
    encoderStage_.detach();
    sender_->endSession(session);
  });
}

void VideoStreamRuntime::requestKeyFrame() {
  toCapture([this] { admission_.requestKeyFrame(); });
}

void VideoStreamRuntime::encoderRequest(VideoConfig& config, const EncoderAttributes& attributes,
                                        const std::function<rules::Size()>& source,
                                        media::CompressionSession* encoder,
                                        const std::function<void()>& restart) {
  auto mayLog = [this](std::string_view kind) -> std::optional<std::string> {
    auto verdict = requestLines_.admit("receivers", kind, foundation::now());
    if (!verdict) return std::nullopt;
    return foundation::PeerWarningLimiter::suffix(verdict);
  };
  if (env_.castingToSeveral()) {
    if (auto suffix = mayLog("several receivers")) {
      KLOG_INFO("%s[%lu]: ignoring encoder attribute request while cast-more list is non-empty%s",
                policy_.name, instance_, suffix->c_str());
    }
    return;
  }
  const auto request = EncoderRequest::read(attributes);
  request.applyInterval(config);
  const bool sizeRequested = request.sizeRequested();
  // Admission takes the interval and the request; a pending request of 1 brings the
  // configuration again with an immediate key frame.
  setConfiguration(config);
  toCapture([this, idrReq = request.idrReq, sizeRequested] {
    admission_.receiverRequest(idrReq, sizeRequested);
  });
  if (!sizeRequested) return;
  const auto change = planConfigChange(config, request, source(), policy_.rateFallback);
  if (change.action == ConfigChange::Action::Unchanged) return;
  config = change.config;
  if (change.action == ConfigChange::Action::Restart) {
    // The new start hands admission the new configuration.
    restart();
    return;
  }
  setConfiguration(config);
  if (encoder) applyRatePropertiesToEncoder(*encoder, config.fps, config.bitrate, policy_.name);
  if (auto suffix = mayLog("live bitrate")) {
    KLOG_INFO("%s[%lu]: applied live bitrate receiver=%ld effective=%ld old=%ld restart=0%s",
              policy_.name, instance_, long(change.askedBitrate),
              long(rules::rateProperties(config.bitrate, config.fps).averageBitRate),
              long(change.oldBitrate), suffix->c_str());
  }
}

void VideoStreamRuntime::checkStartupRecovery() {
  // What went out and was written is the sender's to know: it decides there and asks admission
  // for the key frame when the start needs one.
  toOutput([this] {
    long sent = 0;
    int written = 0;
    if (sender_->streamActive(&sent, &written)) {
      KLOG_INFO("%s[%lu]: video stream active at 2s (sent=%ld, written=%d), skip 2s recovery IDR",
                policy_.name, instance_, sent, written);
      return;
    }
    KLOG_INFO(
        "%s[%lu]: static screen or unconfirmed first frame at 2s (sent=%ld, written=%d), "
        "sending 2s recovery IDR",
        policy_.name, instance_, sent, written);
    toCapture([this] { admission_.recoveryKeyFrame(); });
  });
}

void VideoStreamRuntime::armStartupRecovery(uint64_t session) {
  captureQueue_->asyncAfter(foundation::seconds(2),
                            guarded([this, session] { admission_.startupRecoveryTimer(session); }));
}

std::shared_ptr<foundation::Timer> VideoStreamRuntime::startKeepAlive(uint64_t session,
                                                                      int64_t fps) {
  const auto interval = foundation::seconds(double(float(1.0 / rules::effectiveFps(fps))));
  return foundation::Timer::schedule(*captureQueue_, interval, true, guarded([this, session] {
    admission_.keepAliveTick(session);
  }));
}

void VideoStreamRuntime::sendOwnPackets(const std::function<void(Sender&)>& send) {
  auto run = [this, &send] {
    send(*sender_);
    // The receiver's decoder now holds these parameter sets: whatever picture comes next must
    // bring its own configuration (the packetizer's to know) and be a key frame (admission's).
    encoderStage_.configurationDue();
    toCapture([this] { admission_.askForConfiguration(); });
  };
  if (outputQueue_->isCurrent()) {
    run();
  } else {
    outputQueue_->sync(run);
  }
}

void VideoStreamRuntime::resetSkipRun() {
  toCapture([this] { admission_.resetSkipRun(); });
}

void VideoStreamRuntime::packetWritten(int64_t tag) {
  // The first picture's tag belongs to the sender: a write reported from elsewhere goes there.
  if (outputQueue_->isCurrent()) {
    sender_->written(tag);
  } else {
    toOutput([this, tag] { sender_->written(tag); });
  }
}

// ---------------------------------------------------------------------------------------------
// Pictures in and out

void VideoStreamRuntime::captureStreamDidOutput(capture::CaptureStream& stream,
                                                const capture::CapturedSample& sample) {
  if (intake_.isPrepared(&stream)) {
    if (!intake_.keepPrepared(sample)) return;
    const void* ready = &stream;
    foundation::DispatchQueue::main().async(guarded([this, ready] {
      if (preparedDelivery_) preparedDelivery_(ready);
    }));
    return;
  }
  if (!intake_.take(&stream, sample, admission_.encoder(), admission_.config())) return;
  stats_.frameReceived();
  stats_.reportIfNeeded(foundation::uptimeMs(), admission_.config().fps,
                        admission_.encoder().pendingCount(), backPressure().queuedWrites,
                        policy_.statsLabel, (unsigned long)admission_.session());
  admission_.admit(sample);
}

void VideoStreamRuntime::captureStreamDidStop(capture::CaptureStream& stream,
                                              const foundation::Error& error) {
  // Reported on whatever thread the capture ends on: the owner handles it on the main queue.
  const bool sourceLost = error.code == capture::kCaptureSourceLost;
  const void* stopped = &stream;
  foundation::DispatchQueue::main().async(guarded([this, sourceLost, stopped, error] {
    if (captureStopped_) captureStopped_(sourceLost, stopped, error);
  }));
}

void VideoStreamRuntime::compressionSessionDidEncode(media::CompressionSession& session,
                                                     const media::EncodedSample& sample) {
  encoderStage_.encoded(session, sample);
}

void VideoStreamRuntime::compressionSessionDidDrop(media::CompressionSession& session,
                                                   media::MediaTime pts,
                                                   const std::optional<foundation::Error>&) {
  encoderStage_.dropped(session, pts);
}

}  // namespace cast

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cast/PipelineStatistics.h"
#include "cast/VideoPacketizer.h"
#include "cast/paths/PacedStreamRules.h"
#include "cast/stream/AdmissionGate.h"
#include "cast/stream/CaptureIntake.h"
#include "cast/stream/EncoderRequest.h"
#include "cast/stream/StreamPolicy.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/PeerWarningLimiter.h"

namespace cast {

// The admission stage, on the capture queue: whether a captured picture goes to the encoder
// (back-pressure, pause, the encoder's own backlog, the rate limit), whether it is a key frame
// (the receiver's requests, the configuration episode, the interval, the start-up recovery),
// its presentation time (smoothed on the paced paths), and the submit. It owns its copy of the
// configuration and pause, the encoder it feeds and the key-frame book; what the encoder-output
// queue must know goes there as a message posted ahead of the picture (`Links`).
class Admission {
 public:
  // Each posts to the encoder-output queue, in the order asked.
  struct Links {
    std::function<void(const void* encoder, media::MediaTime pts, const FrameNote& note)> sendNote;
    std::function<void()> resendConfiguration;          // with the next key frame
    std::function<void()> rebasePacer;                  // the next packet re-anchors the pace
    std::function<rules::BackPressure()> backPressure;  // read here
  };

  Admission(const StreamPolicy& policy, unsigned long instance, PipelineStatistics& stats,
            const CaptureIntake& intake, Links links);

  // Messages, run on the capture queue.
  void startSession(uint64_t session, const VideoConfig& config, bool paused, uint64_t tickMs);
  void setConfiguration(const VideoConfig& config) { config_ = config; }
  void setPaused(bool paused) { paused_ = paused; }
  // The encoder to feed (none: pictures are refused); a new one starts with a key frame behind
  // its own configuration.
  void feed(const EncoderLink& encoder);
  // The capture session ended (`session`: the owner's count after the stop).
  void end(uint64_t session);
  // The owner's key-frame request: the next picture is a key frame behind the configuration.
  void requestKeyFrame();
  // The receiver's parameters, after its interval reached the configuration: its key-frame
  // request (when it brings one), then an immediate key frame for a request of 1.
  void receiverRequest(std::optional<int64_t> idrReq, bool sizeRequested);
  // The start-up recovery: shareable content asks once the sender has looked at what went out;
  // the paced paths 2 s after their capture opened (`session`).
  void recoveryKeyFrame();
  void startupRecoveryTimer(uint64_t session);
  // The stream sent other parameter sets itself: the next picture brings a configuration.
  void askForConfiguration() { keyFrames_.askForConfiguration(); }
  // A delivery the intake let through.
  void admit(const capture::CapturedSample& sample);
  // The keep-alive timer's tick (a still screen re-encodes the kept picture).
  void keepAliveTick(uint64_t session);

  // The packetizer's reports.
  void report(const KeyFrameBook::Change& change);
  void resetSkipRun() { gate_.resetSkipRun(); }

  const EncoderLink& encoder() const { return encoder_; }
  const VideoConfig& config() const { return config_; }
  uint64_t session() const { return session_; }

  // Read-outs, any thread.
  int64_t idrReq() const { return idrReqMirror_; }
  int64_t networkSkips() const { return gate_.networkSkips(); }
  int64_t encoderRefusals() const { return gate_.encoderRefusals(); }
  int64_t keepAliveEncodes() const { return keepAliveEncodes_; }

 private:
  void takeRequest(int64_t idrReq);
  void immediateKeyFrame();
  // Whether a line of `kind` that the receivers' requests cause may be written now; the suffix
  // to write with it.
  std::optional<std::string> mayLogRequestLine(std::string_view kind);
  bool submit(const media::VideoFramePtr& picture, media::MediaTime pts, bool forced);

  const StreamPolicy& policy_;
  const unsigned long instance_;
  PipelineStatistics& stats_;
  const CaptureIntake& intake_;
  Links links_;
  AdmissionGate gate_;

  uint64_t session_ = 0;
  VideoConfig config_;
  bool paused_ = false;
  EncoderLink encoder_;
  KeyFrameBook keyFrames_;
  uint64_t captureStartTick_ = 0;
  bool sentStartupRecoveryIDR_ = false;
  media::MediaTime lastAcceptedActualPTS_, lastSmoothPTS_;
  uint64_t lastAcceptedDisplayTime_ = 0;
  paced::KeepAlive keepAlive_;

  std::atomic<int64_t> idrReqMirror_{0}, keepAliveEncodes_{0};
  // A receiver's beat brings its encoder request every second, for as long as the cast runs.
  foundation::PeerWarningLimiter requestLines_;
};

}  // namespace cast

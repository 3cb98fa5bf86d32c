#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "cast/EncoderAttributes.h"
#include "cast/PacketSink.h"
#include "cast/PipelineStatistics.h"
#include "cast/VideoStreamEnvironment.h"
#include "cast/stream/Admission.h"
#include "cast/stream/CaptureIntake.h"
#include "cast/stream/EncoderRequest.h"
#include "cast/stream/EncoderStage.h"
#include "cast/stream/Sender.h"
#include "cast/stream/StreamPolicy.h"
#include "platform/capture/CaptureProvider.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/PeerWarningLimiter.h"
#include "platform/foundation/Scheduler.h"
#include "platform/media/CompressionSession.h"

namespace cast {

// One video stream's pipeline after the owner's start: the stages as components, each keeping
// its state on its own queue, composed for one capture path by its `StreamPolicy`.
//
//   capture ──> intake ──> admission ──> encoder ──> encoder stage ──> sender ──> fan-out
//              (capture queue)           (x264)      (encoder-output)  (same, or pacing)
//
// The owner (SCKVideoStream, PacedVideoStream: start, stop, restart, the path's own rules) runs
// on the main queue and talks to the stages only through the messages below, each posted to the
// stage's queue; the stages talk to each other the same way. Every posted task holds the runtime
// only while it runs.
class VideoStreamRuntime final : public std::enable_shared_from_this<VideoStreamRuntime>,
                                 public PacketFanOutObserver,
                                 public capture::CaptureStreamDelegate,
                                 public media::CompressionSessionDelegate {
 public:
  // The capture ended on its own (`sourceLost`: the source went away), told on the main queue.
  using CaptureStopped =
      std::function<void(bool sourceLost, const void* stream, const foundation::Error& error)>;

  static std::shared_ptr<VideoStreamRuntime> create(const StreamPolicy& policy,
                                                    unsigned long instance,
                                                    const VideoStreamEnvironment& env);
  VideoStreamRuntime(const StreamPolicy& policy, unsigned long instance,
                     const VideoStreamEnvironment& env);
  ~VideoStreamRuntime() override;

  const StreamPolicy& policy() const { return policy_; }
  PacketFanOut& fanOut() { return fanOut_; }
  void setDelegate(PacketSink* delegate) { delegate_ = delegate; }
  PacketSink* delegate() const { return delegate_; }
  void onCaptureStopped(CaptureStopped handler) { captureStopped_ = std::move(handler); }
  // The first picture of each capture session went out, told on the main queue. Set once,
  // before the capture starts.
  void onFirstPicture(std::function<void()> handler) { firstPicture_ = std::move(handler); }
  // The first delivery of a capture made ready (prepareCapture) came: it runs. Told on the main
  // queue; set once, before any capture is made ready.
  void onPreparedDelivery(std::function<void(const void* stream)> handler) {
    preparedDelivery_ = std::move(handler);
  }
  const std::shared_ptr<foundation::DispatchQueue>& captureQueue() const { return captureQueue_; }

  // Messages from the owner (main queue unless said otherwise).
  // A new capture session: every stage starts afresh.
  void startSession(uint64_t session, const VideoConfig& config, bool paused);
  // A new encoder of `config`'s size reporting to this runtime, or none (`error` set).
  std::shared_ptr<media::CompressionSession> makeEncoder(const VideoConfig& config,
                                                         foundation::Error* error);
  // The stages take the encoder (none: pictures are refused until the next).
  void attachEncoder(const EncoderLink& encoder);
  // The capture whose pictures count (a capture made ready brings its last picture).
  void captureFrom(const void* stream);
  // A capture that is to take the current one's place once it runs: its pictures count only
  // from captureFrom; meanwhile the current capture's go on. None: no capture is made ready.
  void prepareCapture(const void* stream);
  void setConfiguration(const VideoConfig& config);
  void setPaused(bool paused);
  // The capture session ended (`session`: the owner's count after the stop).
  void endSession(uint64_t session, bool destroyed);
  void requestKeyFrame();  // any thread
  // A receiver's encoder request against the owner's configuration `config`: the interval and
  // key-frame request go to admission; a new size or rate is the owner's to restart for
  // (`restart`, after `config` took it); a new bitrate alone goes to `encoder`. `source` gives
  // the size the path scales from (the window-size rule is the owner's).
  void encoderRequest(VideoConfig& config, const EncoderAttributes& attributes,
                      const std::function<rules::Size()>& source,
                      media::CompressionSession* encoder, const std::function<void()>& restart);
  // The start-up recovery: shareable content checks what went out first; the paced paths arm
  // admission's timer for `session`.
  void checkStartupRecovery();
  void armStartupRecovery(uint64_t session);
  // The display stream's keep-alive for `session`, one tick a frame interval.
  std::shared_ptr<foundation::Timer> startKeepAlive(uint64_t session, int64_t fps);
  // Packets made by the stream itself (the minimized indicator), sent from the queue every
  // packet leaves from; after them the next picture brings its own configuration as a key frame.
  // Returns once they are out.
  void sendOwnPackets(const std::function<void(Sender&)>& send);
  void resetSkipRun();

  // Read-outs, any thread.
  int64_t idrReq() const { return admission_.idrReq(); }
  int64_t networkSkips() const { return admission_.networkSkips(); }
  int64_t encoderRefusals() const { return admission_.encoderRefusals(); }
  int64_t encoderDrops() const { return encoderStage_.encoderDrops(); }
  int64_t framesSent() const { return sender_->framesSent(); }
  int64_t currentSockTag() const { return sender_->currentSockTag(); }
  bool firstPictureWritten() const { return sender_->firstPictureWritten(); }
  int64_t pictureCopies() const { return encoderStage_.pictureCopies(); }
  int64_t keepAliveEncodes() const { return admission_.keepAliveEncodes(); }
  media::VideoFramePtr latestPicture() const { return intake_.picture(); }

  // PacketFanOutObserver: a connection wrote the packet of `tag` (any thread).
  void packetWritten(int64_t tag) override;
  bool awaitsWritten(int64_t tag) const override { return sender_->awaitsWritten(tag); }

 private:
  // capture::CaptureStreamDelegate (capture queue).
  void captureStreamDidOutput(capture::CaptureStream& stream,
                              const capture::CapturedSample& sample) override;
  void captureStreamDidStop(capture::CaptureStream& stream,
                            const foundation::Error& error) override;
  // media::CompressionSessionDelegate (encoder-output queue).
  void compressionSessionDidEncode(media::CompressionSession& session,
                                   const media::EncodedSample& sample) override;
  void compressionSessionDidDrop(media::CompressionSession& session, media::MediaTime pts,
                                 const std::optional<foundation::Error>& error) override;

  std::function<void()> guarded(std::function<void()> task);
  void toCapture(std::function<void()> task) { captureQueue_->async(guarded(std::move(task))); }
  void toOutput(std::function<void()> task) { outputQueue_->async(guarded(std::move(task))); }
  // For what only the encoder's next output needs: it runs ahead of that output's task without
  // waking the queue for itself.
  void toOutputBeforeNext(std::function<void()> task) {
    outputQueue_->asyncBeforeNext(guarded(std::move(task)));
  }
  rules::BackPressure backPressure() const;
  Sender::Links senderLinks();

  const StreamPolicy& policy_;
  const unsigned long instance_;
  const VideoStreamEnvironment env_;
  std::shared_ptr<foundation::DispatchQueue> captureQueue_, outputQueue_, pacingQueue_;
  PacketFanOut fanOut_;
  // Set by the owner, read where packets leave and where the stream reports its end.
  std::atomic<PacketSink*> delegate_{nullptr};
  CaptureStopped captureStopped_;                      // set once, before the capture starts
  std::function<void()> firstPicture_;                 // the same
  std::function<void(const void*)> preparedDelivery_;  // the same
  PipelineStatistics stats_;                           // thread-safe

  CaptureIntake intake_;            // capture queue
  std::unique_ptr<Sender> sender_;  // encoder-output queue (paced: and the pacing queue)
  EncoderStage encoderStage_;       // encoder-output queue
  Admission admission_;             // capture queue
  // The receivers' encoder requests come with every beat's reply: their lines, a few per 10 s.
  foundation::PeerWarningLimiter requestLines_;
};

}  // namespace cast

/*
 * Declares a video encoding session that takes raw frames with their times and hands finished
 * samples, or word of dropped frames, to a delegate. The code splits state by thread: settings sit
 * behind a mutex, the codec and its bookkeeping belong to a worker queue, and the delegate pointer
 * and pending count are atomics. Instances must be owned by a shared_ptr, since shared_from_this
 * throws without one.
 */
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/media/CompressionSession.h"

// Forward declarations suffice for pointers and keep the libavcodec headers out of every includer.
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace media {

// H.264 over libavcodec's libx264 encoder. x264 is asked for length-prefixed NAL units and
// for the parameter sets apart (global header), which is exactly the sample form the rest of
// the pipeline expects, so no byte-stream conversion happens here.
class X264CompressionSession final : public CompressionSession,
                                     public std::enable_shared_from_this<X264CompressionSession> {
 public:
  X264CompressionSession(const CompressionSessionConfig& config,
                         CompressionSessionDelegate* delegate,
                         std::shared_ptr<foundation::DispatchQueue> outputQueue);
  ~X264CompressionSession() override;

  std::optional<foundation::Error> setRealTime(bool on) override;
  std::optional<foundation::Error> setAllowFrameReordering(bool on) override;
  std::optional<foundation::Error> setMaxKeyFrameInterval(int frames) override;
  std::optional<foundation::Error> setExpectedFrameRate(int fps) override;
  std::optional<foundation::Error> setAverageBitRate(int bitsPerSecond) override;
  std::optional<foundation::Error> setDataRateLimit(int64_t bytes, double seconds) override;
  std::optional<foundation::Error> setMaxFrameDelayCount(int frames) override;
  std::optional<foundation::Error> prepareToEncodeFrames() override;

  bool encodeFrame(VideoFramePtr frame, MediaTime pts, MediaTime duration,
                   bool forceKeyFrame) override;
  // Reads the atomic without the mutex, so the count may be outdated once the caller sees it.
  int pendingFrameCount() const override { return pending_.load(); }
  void completeFrames() override;
  void invalidate() override;
  int width() const override { return config_.width; }
  int height() const override { return config_.height; }
  CompressionProperties properties() const override;

 private:
  struct Submission {
    // Whole microseconds lose precision: a thirtieth of a second becomes 33333, so the MediaTime
    // values are carried alongside.
    int64_t ptsUs;
    MediaTime pts;
    MediaTime duration;
  };
  struct CodecDeleter {
    void operator()(AVCodecContext* c) const;
  };

  std::optional<foundation::Error> checkOpen(const char* what) const;
  void encodeOnWorker(const VideoFramePtr& frame, Submission submission, bool forceKeyFrame);
  void drainOnWorker(bool flushing);
  void applyRatesOnWorker();
  void reportEncoded(EncodedSample sample);
  void reportDropped(MediaTime pts, std::optional<foundation::Error> error);
  void waitForReports();

  CompressionSessionConfig config_;
  // A raw pointer, so the session does not keep the delegate alive; the atomic covers only the
  // pointer itself.
  std::atomic<CompressionSessionDelegate*> delegate_;
  std::shared_ptr<foundation::DispatchQueue> outputQueue_;
  std::shared_ptr<foundation::DispatchQueue> worker_;

  // Mutable so that const members can lock it.
  mutable std::mutex mutex_;  // properties_, prepared_, invalid_
  CompressionProperties properties_;
  bool prepared_ = false;
  bool invalid_ = false;
  bool ratesDirty_ = false;

  // Worker-only state.
  std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
  // With frame reordering, packets come out in decode order: frames shown as I B P leave as I P B,
  // so the front entry need not match the next packet.
  std::deque<Submission> inFlight_;
  bool flushed_ = false;
  // Lowest possible value, so a first timestamp of zero or below still counts as later.
  int64_t lastPtsUs_ = INT64_MIN;

  std::atomic<int> pending_{0};
};

}  // namespace media

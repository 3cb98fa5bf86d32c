#include "platform/media/X264CompressionSession.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/foundation/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace media {
namespace {

constexpr const char* kDomain = "com.korvia.media.CompressionSession";

// The cores this process may run on (its affinity, not the machine's count), at most four.
int sliceThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(cores, 1, 4);
}

foundation::Error avError(int code, const std::string& what) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return foundation::Error{kDomain, code, what + ": " + text};
}

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// Wraps one plane of `frame` as a read-only reference-counted buffer that keeps the picture
// alive. libavcodec copies every picture it is given without such a reference (about 3 MB at
// 1080p) before the encoder sees it; with one it only takes a reference, and the picture goes
// back to its pool when the encoder lets the last one go.
AVBufferRef* lendPlane(const VideoFramePtr& frame, int plane) {
  auto* holder = new VideoFramePtr(frame);
  const size_t size = size_t(frame->stride(plane)) * size_t(frame->planeHeight(plane));
  AVBufferRef* ref = av_buffer_create(
      const_cast<uint8_t*>(frame->plane(plane)), size,
      [](void* opaque, uint8_t*) { delete static_cast<VideoFramePtr*>(opaque); }, holder,
      AV_BUFFER_FLAG_READONLY);
  if (!ref) delete holder;
  return ref;
}

// Turns the length-prefixed units behind `from` into Annex-B where they lie: a 4-byte start
// code takes each 4-byte length's place. A unit whose length runs past the end, and whatever
// follows it, is cut off, so nothing is ever read past the buffer.
void startCodesInPlace(std::vector<uint8_t>& bytes, size_t from) {
  size_t o = from;
  while (bytes.size() - o >= 4) {
    const size_t n = (size_t(bytes[o]) << 24) | (size_t(bytes[o + 1]) << 16) |
                     (size_t(bytes[o + 2]) << 8) | size_t(bytes[o + 3]);
    if (n > bytes.size() - o - 4) break;
    bytes[o] = 0;
    bytes[o + 1] = 0;
    bytes[o + 2] = 0;
    bytes[o + 3] = 1;
    o += 4 + n;
  }
  bytes.resize(o);
}

// Splits the encoder's parameter-set bytes into NAL units. They come length-prefixed like the
// pictures; a byte stream (start codes) is accepted too, since a length prefix that walks the
// whole buffer exactly is what tells the two apart.
std::vector<std::vector<uint8_t>> splitUnits(const uint8_t* data, size_t size) {
  std::vector<std::vector<uint8_t>> units;
  size_t o = 0;
  while (o + 4 <= size) {
    uint32_t n = (uint32_t(data[o]) << 24) | (uint32_t(data[o + 1]) << 16) |
                 (uint32_t(data[o + 2]) << 8) | data[o + 3];
    if (n == 0 || n > size - o - 4) break;
    units.emplace_back(data + o + 4, data + o + 4 + n);
    o += 4 + n;
  }
  if (o == size && !units.empty()) return units;
  units.clear();
  size_t begin = 0;
  size_t i = 0;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      size_t end = (i > begin && data[i - 1] == 0) ? i - 1 : i;
      if (end > begin) units.emplace_back(data + begin, data + end);
      i += 3;
      begin = i;
    } else {
      ++i;
    }
  }
  if (size > begin) units.emplace_back(data + begin, data + size);
  return units;
}

}  // namespace

void X264CompressionSession::CodecDeleter::operator()(AVCodecContext* c) const {
  avcodec_free_context(&c);
}

std::shared_ptr<CompressionSession> createH264CompressionSession(
    const CompressionSessionConfig& config, CompressionSessionDelegate* delegate,
    std::shared_ptr<foundation::DispatchQueue> outputQueue, foundation::Error* error) {
  if (config.width <= 0 || config.height <= 0 || config.width % 2 || config.height % 2) {
    if (error) {
      *error = {kDomain, -1,
                "invalid encoder size " + std::to_string(config.width) + "x" +
                    std::to_string(config.height)};
    }
    return nullptr;
  }
  static std::once_flag quiet;
  // libavcodec prints every encoder's banner and summary; only its errors belong in our log.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  if (!avcodec_find_encoder_by_name("libx264")) {
    if (error) *error = {kDomain, -2, "libx264 encoder not available"};
    return nullptr;
  }
  return std::make_shared<X264CompressionSession>(config, delegate, std::move(outputQueue));
}

X264CompressionSession::X264CompressionSession(
    const CompressionSessionConfig& config, CompressionSessionDelegate* delegate,
    std::shared_ptr<foundation::DispatchQueue> outputQueue)
    : config_(config),
      delegate_(delegate),
      outputQueue_(std::move(outputQueue)),
      worker_(foundation::DispatchQueue::serial("com.korvia.media.h264encoder")) {}

X264CompressionSession::~X264CompressionSession() { invalidate(); }

std::optional<foundation::Error> X264CompressionSession::checkOpen(const char* what) const {
  if (invalid_) return foundation::Error{kDomain, -3, std::string(what) + ": session invalidated"};
  return std::nullopt;
}

std::optional<foundation::Error> X264CompressionSession::setRealTime(bool on) {
  std::lock_guard lock(mutex_);
  if (auto e = checkOpen("RealTime")) return e;
  if (prepared_) return foundation::Error{kDomain, -4, "RealTime: encoder already prepared"};
  properties_.realTime = on;
  return std::nullopt;
}

std::optional<foundation::Error> X264CompressionSession::setAllowFrameReordering(bool on) {
  std::lock_guard lock(mutex_);
  if (auto e = checkOpen("AllowFrameReordering")) return e;
  if (prepared_) return foundation::Error{kDomain, -4, "AllowFrameReordering: already prepared"};
  properties_.allowFrameReordering = on;
  return std::nullopt;
}

std::optional<foundation::Error> X264CompressionSession::setMaxKeyFrameInterval(int frames) {
  std::lock_guard lock(mutex_);
  if (auto e = checkOpen("MaxKeyFrameInterval")) return e;
  if (prepared_) return foundation::Error{kDomain, -4, "MaxKeyFrameInterval: already prepared"};
  properties_.maxKeyFrameInterval = std::max(frames, 0);
  return std::nullopt;
}

std::optional<foundation::Error> X264CompressionSession::setExpectedFrameRate(int fps) {
  std::lock_guard lock(mutex_);
  if (auto e = checkOpen("ExpectedFrameRate")) return e;
  if (fps < 1) return foundation::Error{kDomain, -5, "ExpectedFrameRate: must be at least 1"};
  // The time base is fixed once the encoder is open; x264 paces its rate control from the
  // timestamps, so a later value only matters for the next session.
  properties_.expectedFrameRate = fps;
  return std::nullopt;
}

std::optional<foundation::Error> X264CompressionSession::setAverageBitRate(int bitsPerSecond) {
  std::lock_guard lock(mutex_);
  if (auto e = checkOpen("AverageBitRate")) return e;
  if (bitsPerSecond < 1) return foundation::Error{kDomain, -5, "AverageBitRate: must be positive"};
  properties_.averageBitRate = bitsPerSecond;
  ratesDirty_ = true;
  return std::nullopt;
}

std::optional<foundation::Error> X264CompressionSession::setDataRateLimit(int64_t bytes,
                                                                          double seconds) {
  std::lock_guard lock(mutex_);
  if (auto e = checkOpen("DataRateLimits")) return e;
  if (bytes < 1 || !(seconds > 0)) {
    return foundation::Error{kDomain, -5, "DataRateLimits: must be positive"};
  }
  properties_.dataRateLimitBytes = bytes;
  properties_.dataRateLimitSeconds = seconds;
  ratesDirty_ = true;
  return std::nullopt;
}

std::optional<foundation::Error> X264CompressionSession::setMaxFrameDelayCount(int frames) {
  std::lock_guard lock(mutex_);
  if (auto e = checkOpen("MaxFrameDelayCount")) return e;
  if (prepared_) return foundation::Error{kDomain, -4, "MaxFrameDelayCount: already prepared"};
  properties_.maxFrameDelayCount = frames;
  return std::nullopt;
}

CompressionProperties X264CompressionSession::properties() const {
  std::lock_guard lock(mutex_);
  return properties_;
}

std::optional<foundation::Error> X264CompressionSession::prepareToEncodeFrames() {
  CompressionProperties p;
  {
    std::lock_guard lock(mutex_);
    if (auto e = checkOpen("prepare")) return e;
    if (prepared_) return std::nullopt;
    p = properties_;
  }
  std::optional<foundation::Error> result;
  worker_->sync([&] {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    std::unique_ptr<AVCodecContext, CodecDeleter> ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
      result = foundation::Error{kDomain, -6, "cannot allocate encoder"};
      return;
    }
    ctx->width = config_.width;
    ctx->height = config_.height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, 1000000};
    ctx->framerate = AVRational{std::max(p.expectedFrameRate, 1), 1};
    ctx->gop_size = p.maxKeyFrameInterval > 0 ? p.maxKeyFrameInterval : 250;
    // A forced key frame must be an IDR picture whenever it comes, not only after a minimum
    // distance (x264 turns early ones into plain I pictures otherwise).
    ctx->keyint_min = 1;
    ctx->max_b_frames = p.allowFrameReordering ? 2 : 0;
    // Slice threads, one per core this process may run on, at most four. libavcodec's default
    // is one thread: a picture that changes everywhere then takes twice as long as an ordinary
    // one, and the stream's latency jumps with it. More slices than four cost compression and
    // gain no time at these sizes.
    ctx->thread_count = sliceThreads();
    ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_LOW_DELAY;
    if (p.averageBitRate > 0) ctx->bit_rate = p.averageBitRate;
    if (p.dataRateLimitBytes > 0) {
      ctx->rc_max_rate = static_cast<int64_t>(p.dataRateLimitBytes * 8 / p.dataRateLimitSeconds);
      ctx->rc_buffer_size =
          static_cast<int>(std::min<int64_t>(p.dataRateLimitBytes * 8, INT32_MAX));
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "preset", config_.preset.c_str(), 0);
    std::string tune = config_.tune;
    if (p.realTime && tune.find("zerolatency") == std::string::npos) {
      tune = tune.empty() ? "zerolatency" : tune + ",zerolatency";
    }
    if (!tune.empty()) av_dict_set(&opts, "tune", tune.c_str(), 0);
    av_dict_set(&opts, "forced-idr", "1", 0);
    // Length-prefixed units instead of a byte stream; no lookahead, and slice rather than frame
    // threads, so that each frame leaves the encoder before the next one is submitted.
    std::string params = "annexb=0";
    if (p.maxFrameDelayCount >= 0 && p.maxFrameDelayCount <= 1) {
      params += ":rc-lookahead=0:sync-lookahead=0:sliced-threads=1";
    }
    av_dict_set(&opts, "x264-params", params.c_str(), 0);
    int rc = avcodec_open2(ctx.get(), codec, &opts);
    av_dict_free(&opts);
    if (rc < 0) {
      result = avError(rc, "cannot open libx264");
      return;
    }
    for (auto& unit : splitUnits(ctx->extradata, static_cast<size_t>(ctx->extradata_size))) {
      if (unit.empty()) continue;
      int type = unit[0] & 0x1f;
      if (type == 7 && sps_.empty()) sps_ = unit;
      if (type == 8 && pps_.empty()) pps_ = unit;
    }
    codec_ = std::move(ctx);
  });
  if (!result) {
    std::lock_guard lock(mutex_);
    prepared_ = true;
    ratesDirty_ = false;
  }
  return result;
}

bool X264CompressionSession::encodeFrame(VideoFramePtr frame, MediaTime pts, MediaTime duration,
                                         bool forceKeyFrame) {
  if (!frame || frame->width() != config_.width || frame->height() != config_.height) return false;
  {
    std::lock_guard lock(mutex_);
    if (!prepared_ || invalid_) return false;
  }
  pending_.fetch_add(1);
  Submission s{pts.isValid() ? pts.microseconds() : 0, pts, duration};
  // Tasks hold the session weakly, so that it is never destroyed by a task's release outside
  // the task (where waiting for its own queue would block).
  std::weak_ptr<X264CompressionSession> weak = weak_from_this();
  worker_->async([weak, frame = std::move(frame), s, forceKeyFrame] {
    if (auto self = weak.lock()) self->encodeOnWorker(frame, s, forceKeyFrame);
  });
  return true;
}

void X264CompressionSession::applyRatesOnWorker() {
  CompressionProperties p;
  {
    std::lock_guard lock(mutex_);
    if (!ratesDirty_) return;
    ratesDirty_ = false;
    p = properties_;
  }
  // libavcodec reconfigures x264 on the next frame when these change.
  if (p.averageBitRate > 0) codec_->bit_rate = p.averageBitRate;
  if (p.dataRateLimitBytes > 0) {
    codec_->rc_max_rate = static_cast<int64_t>(p.dataRateLimitBytes * 8 / p.dataRateLimitSeconds);
    codec_->rc_buffer_size =
        static_cast<int>(std::min<int64_t>(p.dataRateLimitBytes * 8, INT32_MAX));
  }
}

void X264CompressionSession::encodeOnWorker(const VideoFramePtr& frame, Submission s,
                                            bool forceKeyFrame) {
  if (!codec_ || flushed_) {
    reportDropped(s.pts, foundation::Error{kDomain, -3, "session invalidated"});
    return;
  }
  applyRatesOnWorker();
  std::unique_ptr<AVFrame, FrameDeleter> f(av_frame_alloc());
  f->format = AV_PIX_FMT_YUV420P;
  f->width = frame->width();
  f->height = frame->height();
  for (int i = 0; i < 3; ++i) {
    f->buf[i] = lendPlane(frame, i);
    if (!f->buf[i]) {
      reportDropped(s.pts, foundation::Error{kDomain, -6, "cannot wrap picture"});
      return;
    }
    f->data[i] = f->buf[i]->data;
    f->linesize[i] = frame->stride(i);
  }
  // x264 wants strictly rising timestamps; the caller's time goes back out unchanged.
  int64_t ptsUs = std::max(s.ptsUs, lastPtsUs_ == INT64_MIN ? s.ptsUs : lastPtsUs_ + 1);
  lastPtsUs_ = ptsUs;
  s.ptsUs = ptsUs;
  f->pts = ptsUs;
  f->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  inFlight_.push_back(s);
  int rc = avcodec_send_frame(codec_.get(), f.get());
  if (rc < 0) {
    inFlight_.pop_back();
    reportDropped(s.pts, avError(rc, "encode failed"));
    return;
  }
  drainOnWorker(false);
}

void X264CompressionSession::drainOnWorker(bool flushing) {
  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  for (;;) {
    int rc = avcodec_receive_packet(codec_.get(), pkt.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) {
      KLOG_ERROR("H.264 encoder output failed: %d", rc);
      break;
    }
    // No reordering: outputs leave in submission order. Submissions the encoder skipped
    // (older than this output) are reported as drops so nobody waits for them.
    while (!inFlight_.empty() && inFlight_.front().ptsUs < pkt->pts) {
      reportDropped(inFlight_.front().pts, std::nullopt);
      inFlight_.pop_front();
    }
    Submission s =
        inFlight_.empty() ? Submission{pkt->pts, MediaTime::invalid(), {}} : inFlight_.front();
    if (!inFlight_.empty()) inFlight_.pop_front();
    EncodedSample sample;
    if (config_.annexBHeadroom) {
      const size_t headroom = *config_.annexBHeadroom;
      auto buffer = std::make_shared<std::vector<uint8_t>>();
      buffer->reserve(headroom + size_t(pkt->size));
      buffer->resize(headroom, 0);
      buffer->insert(buffer->end(), pkt->data, pkt->data + pkt->size);
      startCodesInPlace(*buffer, headroom);
      sample.annexB = std::move(buffer);
      sample.headroom = headroom;
    } else {
      sample.block.assign(pkt->data, pkt->data + pkt->size);
    }
    sample.sps = sps_;
    sample.pps = pps_;
    sample.pts = s.pts;
    sample.duration = s.duration;
    sample.keyFrame = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(pkt.get());
    reportEncoded(std::move(sample));
  }
  if (flushing) {
    while (!inFlight_.empty()) {
      reportDropped(inFlight_.front().pts, std::nullopt);
      inFlight_.pop_front();
    }
  }
}

void X264CompressionSession::reportEncoded(EncodedSample sample) {
  auto self = weak_from_this().lock();
  if (!self) {  // being destroyed: nobody is listening any more
    pending_.fetch_sub(1);
    return;
  }
  std::weak_ptr<X264CompressionSession> weak = self;
  self.reset();
  outputQueue_->async([weak, sample = std::move(sample)] {
    auto session = weak.lock();
    if (!session) return;
    session->pending_.fetch_sub(1);
    if (auto* d = session->delegate_.load()) d->compressionSessionDidEncode(*session, sample);
  });
}

void X264CompressionSession::reportDropped(MediaTime pts, std::optional<foundation::Error> error) {
  auto self = weak_from_this().lock();
  if (!self) {
    pending_.fetch_sub(1);
    return;
  }
  std::weak_ptr<X264CompressionSession> weak = self;
  self.reset();
  outputQueue_->async([weak, pts, error = std::move(error)] {
    auto session = weak.lock();
    if (!session) return;
    session->pending_.fetch_sub(1);
    if (auto* d = session->delegate_.load()) d->compressionSessionDidDrop(*session, pts, error);
  });
}

void X264CompressionSession::waitForReports() {
  if (!outputQueue_->isCurrent()) outputQueue_->sync([] {});
}

void X264CompressionSession::completeFrames() {
  worker_->sync([] {});
  waitForReports();
}

void X264CompressionSession::invalidate() {
  {
    std::lock_guard lock(mutex_);
    if (invalid_) return;
    invalid_ = true;
  }
  // From the destructor no reference is left for queued work to hold, and none is queued:
  // every queued task holds a reference itself.
  worker_->sync([this] {
    if (codec_ && !flushed_) {
      avcodec_send_frame(codec_.get(), nullptr);
      drainOnWorker(true);
      flushed_ = true;
    }
  });
  waitForReports();
  delegate_.store(nullptr);
  worker_->sync([this] { codec_.reset(); });
}

}  // namespace media

/*
 * Turns H.264 units into reference-counted pictures with libavcodec. A successful build opens a
 * context from the two parameter sets; decode then rewrites its units with start codes into a
 * scratch buffer, sends that as one packet, drains the decoder and returns the last frame it gave.
 * Context, packet and frame are freed together, and the session's calls reach them under one
 * mutex.
 */
#include "platform/media/H264DecompressionSession.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

namespace media {

namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// Length-prefixed units to Annex B (what libavcodec's H.264 decoder reads without extradata
// in AVCC form). Stops at a length that runs past the end.
void toAnnexB(std::span<const uint8_t> units, std::vector<uint8_t>& out) {
  out.clear();
  size_t at = 0;
  while (at + 4 <= units.size()) {
    uint32_t len = (uint32_t{units[at]} << 24) | (uint32_t{units[at + 1]} << 16) |
                   (uint32_t{units[at + 2]} << 8) | uint32_t{units[at + 3]};
    at += 4;
    // The offset never passes units.size(), so the subtraction cannot wrap. For 00 00 00 02 65 88,
    // len is 2 and 6 - 4 = 2 bytes remain, so out gets 00 00 00 01 65 88. Units copied before a
    // bad length stay in out.
    if (len > units.size() - at) break;
    static constexpr uint8_t kCode[4] = {0, 0, 0, 1};
    out.insert(out.end(), kCode, kCode + 4);
    out.insert(out.end(), units.begin() + static_cast<std::ptrdiff_t>(at),
               units.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
}

}  // namespace

DecodedPicture::DecodedPicture(AVFrame* frame) : frame_(frame) {}
DecodedPicture::~DecodedPicture() { av_frame_free(&frame_); }
int DecodedPicture::width() const { return frame_->width; }
int DecodedPicture::height() const { return frame_->height; }
int DecodedPicture::pixelFormat() const { return frame_->format; }
const uint8_t* DecodedPicture::plane(int i) const { return frame_->data[i]; }
int DecodedPicture::stride(int i) const { return frame_->linesize[i]; }

H264DecompressionSession::H264DecompressionSession() = default;

H264DecompressionSession::~H264DecompressionSession() { destroy(); }

std::optional<std::string> H264DecompressionSession::build(std::span<const uint8_t> sps,
                                                           std::span<const uint8_t> pps) {
  std::lock_guard lock(mutex_);
  destroyLocked();
  if (sps.empty() || pps.empty()) return "missing parameter set";
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return "no H.264 decoder";
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) return "out of memory";
  // Frame threading would hold pictures back by one frame for each extra thread.
  context->thread_count = 1;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->flags2 |= AV_CODEC_FLAG2_FAST;
  // The parameter sets travel as extradata in Annex-B form.
  std::vector<uint8_t> extra;
  for (auto set : {sps, pps}) {
    static constexpr uint8_t kCode[4] = {0, 0, 0, 1};
    extra.insert(extra.end(), kCode, kCode + 4);
    extra.insert(extra.end(), set.begin(), set.end());
  }
  // libavcodec may read past the end of extradata, so zeroed padding follows it, left out of
  // extradata_size. The block must come from the av_malloc family because avcodec_free_context
  // frees it.
  context->extradata =
      static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!context->extradata) {
    avcodec_free_context(&context);
    return "out of memory";
  }
  std::copy(extra.begin(), extra.end(), context->extradata);
  context->extradata_size = static_cast<int>(extra.size());
  int rc = avcodec_open2(context, codec, nullptr);
  if (rc < 0) {
    avcodec_free_context(&context);
    return avError(rc);
  }
  context_ = context;
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!packet_ || !frame_) {
    destroyLocked();
    return "out of memory";
  }
  builds_++;
  return std::nullopt;
}

DecodedPicturePtr H264DecompressionSession::decode(std::span<const uint8_t> units,
                                                   std::string* error) {
  std::lock_guard lock(mutex_);
  if (!context_) {
    if (error) *error = "no session";
    return nullptr;
  }
  toAnnexB(units, annexB_);
  if (annexB_.empty()) {
    if (error) *error = "no unit";
    return nullptr;
  }
  // The padding goes in before data() is taken, since resize may move the bytes; the packet's size
  // leaves it out.
  annexB_.resize(annexB_.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  av_packet_unref(packet_);
  packet_->data = annexB_.data();
  packet_->size = static_cast<int>(annexB_.size() - AV_INPUT_BUFFER_PADDING_SIZE);
  int rc = avcodec_send_packet(context_, packet_);
  // The packet only borrows annexB_, so its pointer is cleared before the next call can move or
  // rewrite that buffer.
  packet_->data = nullptr;
  packet_->size = 0;
  if (rc < 0 && rc != AVERROR(EAGAIN)) {
    if (error) *error = avError(rc);
    return nullptr;
  }
  // Low delay with no B-frames: a picture comes out for the packet that completed it.
  DecodedPicturePtr newest;
  for (;;) {
    rc = avcodec_receive_frame(context_, frame_);
    // A negative code, EAGAIN included, ends the drain. If one call yields several frames, only
    // the last is returned: each assignment to newest releases the one before.
    if (rc < 0) break;
    // The next receive reuses frame_, so the picture needs a frame holding its own reference.
    AVFrame* ref = av_frame_alloc();
    if (ref && av_frame_ref(ref, frame_) == 0) {
      newest = std::make_shared<DecodedPicture>(ref);
    } else {
      av_frame_free(&ref);
    }
    av_frame_unref(frame_);
  }
  if (!newest && error) *error = "no picture";
  return newest;
}

void H264DecompressionSession::destroy() {
  std::lock_guard lock(mutex_);
  destroyLocked();
}

// The caller must hold mutex_, which is not recursive; that is why build comes here and not to
// destroy. The free calls null their pointers, so ready() turns false and a second call does
// nothing.
void H264DecompressionSession::destroyLocked() {
  if (context_) avcodec_free_context(&context_);
  if (packet_) av_packet_free(&packet_);
  if (frame_) av_frame_free(&frame_);
}

bool H264DecompressionSession::ready() const {
  std::lock_guard lock(mutex_);
  return context_ != nullptr;
}

int H264DecompressionSession::width() const {
  std::lock_guard lock(mutex_);
  return context_ ? context_->width : 0;
}

int H264DecompressionSession::height() const {
  std::lock_guard lock(mutex_);
  return context_ ? context_->height : 0;
}

int H264DecompressionSession::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

}  // namespace media

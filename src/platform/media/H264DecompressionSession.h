#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace media {

// A decoded picture: a reference to the decoder's frame (planar YUV as libavcodec made it, most
// often 4:2:0). Holding one keeps its pixels alive after the session moved on or was destroyed.
class DecodedPicture {
 public:
  explicit DecodedPicture(AVFrame* frame);  // takes over the reference
  ~DecodedPicture();
  DecodedPicture(const DecodedPicture&) = delete;
  DecodedPicture& operator=(const DecodedPicture&) = delete;

  int width() const;
  int height() const;
  int pixelFormat() const;  // an AVPixelFormat
  const uint8_t* plane(int i) const;
  int stride(int i) const;
  const AVFrame* frame() const { return frame_; }

 private:
  AVFrame* frame_;
};
using DecodedPicturePtr = std::shared_ptr<const DecodedPicture>;

// One H.264 decompression session over libavcodec, fed length-prefixed units (a 4-byte
// big-endian length before each unit, as H264DecoderBuffer hands them out).
//
// build, decode and destroy take one lock, so a session destroyed on one thread is never
// freed under a decode running on another; each call is whole or not at all. Decoding is
// synchronous, one thread, low delay: a picture unit gives its picture or nothing.
class H264DecompressionSession {
 public:
  H264DecompressionSession();
  ~H264DecompressionSession();
  H264DecompressionSession(const H264DecompressionSession&) = delete;
  H264DecompressionSession& operator=(const H264DecompressionSession&) = delete;

  // Replaces any session with one made from the two parameter sets (each without a length
  // prefix or start code). Returns an error text on failure, leaving no session.
  std::optional<std::string> build(std::span<const uint8_t> sps, std::span<const uint8_t> pps);
  // Decodes one or more length-prefixed units. None without a session, on a decode error, or
  // when the units give no picture.
  DecodedPicturePtr decode(std::span<const uint8_t> units, std::string* error = nullptr);
  void destroy();

  bool ready() const;
  // Size the parameter sets announce (0 before the first picture of a session).
  int width() const;
  int height() const;
  // Sessions built so far (a test's view of "exactly one session").
  int builds() const;

 private:
  void destroyLocked();

  mutable std::mutex mutex_;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  std::vector<uint8_t> annexB_;  // scratch: units with start codes, as libavcodec's parser takes
  int builds_ = 0;
};

}  // namespace media

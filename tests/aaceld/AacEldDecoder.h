#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// libavcodec's AAC decoder set up for raw AAC-ELD access units (an independent decoder that
// checks what the encoder writes). Each decoded frame is appended, interleaved, to `pcm`.
class AacEldDecoder {
 public:
  explicit AacEldDecoder(std::span<const uint8_t> audioSpecificConfig);
  ~AacEldDecoder();

  bool ok() const { return context_ != nullptr; }
  // Decodes one access unit; returns false (with error()) when the decoder rejects it.
  bool decode(std::span<const uint8_t> accessUnit, std::vector<float>& pcm);
  const std::string& error() const { return error_; }
  int channels() const { return channels_; }
  // Messages at error level that libavcodec logged since the process started (it reports some
  // bitstream faults only there).
  static int loggedErrors();

 private:
  struct ContextDeleter {
    void operator()(AVCodecContext* c) const;
  };
  struct FrameDeleter {
    void operator()(AVFrame* f) const;
  };
  struct PacketDeleter {
    void operator()(AVPacket* p) const;
  };
  std::unique_ptr<AVCodecContext, ContextDeleter> context_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  std::string error_;
  int channels_ = 0;
};

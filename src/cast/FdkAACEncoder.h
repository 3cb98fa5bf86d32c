#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/aaceld/AacEldEncoder.h"

namespace cast {

// Receives every encoded AAC-ELD access unit, on the thread that called encode().
class FdkAACEncoderDelegate {
 public:
  virtual ~FdkAACEncoderDelegate() = default;
  virtual void gotAACEncodedData(std::span<const uint8_t> frame) = 0;
};

// The cast's AAC-ELD encoder: 16-bit interleaved stereo PCM at 44.1 kHz in, one raw access unit
// per 480-sample frame out (about 261 bytes at 192 kbit/s). PCM arrives in pieces of any size
// and is buffered until a whole frame is there.
class FdkAACEncoder {
 public:
  // Creates the encoder and sets it up at once (initEncoder); a failed set-up leaves the object
  // in place and its encode calls fail.
  FdkAACEncoder();
  ~FdkAACEncoder();
  FdkAACEncoder(const FdkAACEncoder&) = delete;
  FdkAACEncoder& operator=(const FdkAACEncoder&) = delete;

  bool initEncoder();
  // Appends `pcm` (16-bit native-endian stereo) and encodes every whole frame buffered.
  void encode(std::span<const uint8_t> pcm);
  // Closes the encoder when open; later encode calls fail and keep their PCM.
  void finish();

  FdkAACEncoderDelegate* delegate() const { return delegate_; }
  void setDelegate(FdkAACEncoderDelegate* delegate) { delegate_ = delegate; }

  const aaceld::AacEldEncoder* handle() const { return handle_.get(); }
  const aaceld::EncoderInfo& info() const { return info_; }
  int32_t channel() const { return channel_; }
  int32_t samplerate() const { return samplerate_; }
  int32_t bitrate() const { return bitrate_; }
  int32_t profile() const { return profile_; }
  int32_t framelen() const { return framelen_; }
  const std::vector<uint8_t>& pcmData() const { return pcmData_; }

 private:
  std::unique_ptr<aaceld::AacEldEncoder> handle_;
  aaceld::EncoderInfo info_;
  int32_t channel_ = 2;
  int32_t samplerate_ = 44100;
  int32_t bitrate_ = 192000;
  int32_t profile_ = 39;  // AAC-ELD
  int32_t framelen_ = 480;
  FdkAACEncoderDelegate* delegate_ = nullptr;  // not owned; cleared by its owner
  std::vector<uint8_t> pcmData_;
};

}  // namespace cast

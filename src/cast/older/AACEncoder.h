#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cast/audio/KRAudioResampleHandle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/media/MediaTime.h"

namespace cast {

// A sample buffer of linear PCM: its layout, its bytes and its presentation time.
struct PcmSampleBuffer {
  AudioStreamDescription format;
  std::vector<uint8_t> data;
  media::MediaTime pts;
};

class AACEncoderDelegate {
 public:
  virtual ~AACEncoderDelegate() = default;
  // One call per encode(), on the callback queue: the packet (none when the encoder had
  // nothing to give), the sample's presentation time and the error, if any.
  virtual void gotAACEncodedData(std::optional<std::vector<uint8_t>> data,
                                 media::MediaTime timestamp,
                                 std::optional<foundation::Error> error) = 0;
};

// An AAC-LC encoder (libavcodec's native "aac"): stereo at the input's sample rate, 1024
// frames a packet, raw packets without headers. The converter is made from the first sample's
// layout; each encode() asks it for one packet at most (input it could not take yet waits for
// the next call). Work runs on "AAC Encoder Queue", results on "AAC Encoder Callback Queue".
class AACEncoder {
 public:
  static constexpr const char* kStatusErrorDomain = "NSOSStatusErrorDomain";
  static constexpr size_t kOutputBufferSize = 1024;

  AACEncoder();
  ~AACEncoder();
  AACEncoder(const AACEncoder&) = delete;
  AACEncoder& operator=(const AACEncoder&) = delete;

  void setDelegate(std::weak_ptr<AACEncoderDelegate> delegate);
  // Queues the sample; returns at once.
  void encode(PcmSampleBuffer sample);
  // Disposes of the converter after the queued work and returns once every result made has
  // reached the delegate; the encoder is not used afterwards.
  void finish();

  // The 7-byte ADTS header of a packet of `packetLength` bytes (frame length = length + 7):
  //
  //   byte 0  FF          syncword
  //   byte 1  F9          syncword, MPEG-2, layer 0, no CRC
  //   byte 2  50          AAC LC, 44100 Hz (index 4), private 0, channel configuration bit 2 0
  //   byte 3  40 | F>>11  channel configuration 1, four flags 0, frame length bits 12-11
  //   byte 4  F>>3        frame length bits 10-3
  //   byte 5  F<<5 | 1F   frame length bits 2-0, buffer fullness high bits
  //   byte 6  FC          buffer fullness low bits (variable rate), one raw data block
  static std::array<uint8_t, 7> adtsDataForPacketLength(uint32_t packetLength);

 private:
  struct Converter;
  void convert(const PcmSampleBuffer& sample);

  std::shared_ptr<foundation::DispatchQueue> encoderQueue_;
  std::shared_ptr<foundation::DispatchQueue> callbackQueue_;
  std::weak_ptr<AACEncoderDelegate> delegate_;  // read and written on the encoder queue
  std::unique_ptr<Converter> audioConverter_;   // encoder queue only
  std::vector<uint8_t> aacBuffer_;
  bool finished_ = false;
};

}  // namespace cast

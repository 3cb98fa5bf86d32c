#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/media/CompressionSession.h"

namespace cast {

// The Annex-B start code in front of every NAL unit.
inline constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Turns an encoded sample into the Annex-B payload of a media packet: the parameter sets for
// a codec-configuration packet, or the picture's NAL units for a picture packet.
class H264Packet {
 public:
  H264Packet() = default;
  explicit H264Packet(const media::EncodedSample& sample) { packetizeAVC(sample); }

  // data = 00 00 00 01 SPS 00 00 00 01 PPS; empty when either set is missing.
  void packetizeSPS_PPS(const media::EncodedSample& sample);
  void packetizeSPS_PPS(std::span<const uint8_t> sps, std::span<const uint8_t> pps);
  // data = every length-prefixed unit of the sample's block behind a start code (or the
  // sample's Annex-B picture as the encoder wrote it, without its headroom).
  void packetizeAVC(const media::EncodedSample& sample);
  // Returns false when the block did not end exactly after its last unit (a short tail, or a
  // length running past the block, whose unit is then left out: nothing is read past the end).
  bool packetizeAVC(std::span<const uint8_t> block) { return packetizeAVC(block, 0); }
  // The same behind `headroom` zero bytes, room for a header written in place later.
  bool packetizeAVC(std::span<const uint8_t> block, size_t headroom);

  const std::vector<uint8_t>& data() const { return data_; }
  std::vector<uint8_t>& data() { return data_; }
  void setData(std::vector<uint8_t> data) { data_ = std::move(data); }

 private:
  std::vector<uint8_t> data_;
};

}  // namespace cast

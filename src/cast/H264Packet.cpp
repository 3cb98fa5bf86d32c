/*
 * Writes Annex-B payloads into data_, either from parameter sets or from a picture. Each packetize
 * call replaces the previous content, so a caller must take data() before the next one.
 * Length-prefixed blocks are converted unit by unit, while samples already in Annex-B form are
 * copied.
 */
#include "cast/H264Packet.h"

#include <algorithm>

#include "platform/foundation/Log.h"

namespace cast {
void H264Packet::packetizeSPS_PPS(const media::EncodedSample& sample) {
  packetizeSPS_PPS(sample.sps, sample.pps);
}

void H264Packet::packetizeSPS_PPS(std::span<const uint8_t> sps, std::span<const uint8_t> pps) {
  data_.clear();
  if (sps.empty() || pps.empty()) return;
  data_.reserve(8 + sps.size() + pps.size());
  data_.insert(data_.end(), kStartCode, kStartCode + 4);
  data_.insert(data_.end(), sps.begin(), sps.end());
  data_.insert(data_.end(), kStartCode, kStartCode + 4);
  data_.insert(data_.end(), pps.begin(), pps.end());
}

void H264Packet::packetizeAVC(const media::EncodedSample& sample) {
  if (!sample.annexB) {
    packetizeAVC(sample.block);
    return;
  }
  const auto& bytes = *sample.annexB;
  // The clamp keeps the start within the buffer: a headroom of 32 on 10 bytes gives an empty
  // payload.
  data_.assign(bytes.begin() + long(std::min(sample.headroom, bytes.size())), bytes.end());
}

// Input block (L bytes), each unit behind its length:
//   +--------+--------+--------+--------+----------------+--------+-- ...
//   |  n0 (32-bit big-endian length)    |  n0 bytes      |  n1 ...
//   +--------+--------+--------+--------+----------------+--------+-- ...
// Output: 00 00 00 01 <unit 0> 00 00 00 01 <unit 1> ...
bool H264Packet::packetizeAVC(std::span<const uint8_t> block, size_t headroom) {
  data_.clear();
  const size_t total = block.size();
  // A start code is as long as the length it replaces, so this reserve covers the whole output.
  data_.reserve(headroom + total);
  data_.resize(headroom, 0);
  size_t o = 0;
  if (total != 4) {
    while (o + 4 <= total) {
      const size_t n = (size_t(block[o]) << 24) | (size_t(block[o + 1]) << 16) |
                       (size_t(block[o + 2]) << 8) | size_t(block[o + 3]);
      // Comparing with the bytes left, rather than adding n to o, cannot overflow.
      if (n > total - o - 4) break;  // the unit would run past the block: leave it out
      data_.insert(data_.end(), kStartCode, kStartCode + 4);
      data_.insert(data_.end(), block.begin() + long(o) + 4, block.begin() + long(o + 4 + n));
      o += 4 + n;
      // Four bytes or fewer cannot hold a length and any data, so they count as a tail.
      if (!(o + 4 < total)) break;
    }
  }
  // Units already converted stay in data_ on failure: for 14 bytes with n0 = 6, o stops at 10 and
  // unit 0 is kept. An empty block returns true.
  if (total == 4 || o != total) {
    KLOG_INFO("bufferoffset ==== %d  totalLen %d", int(o), int(total));
    return false;
  }
  return true;
}

}  // namespace cast

/*
 * Splits H.264 start-code packets into units and hands them to the delegate with a 4-byte length
 * in place of the start code. A configuration packet is cut at its second start code and each part
 * goes through parseDecoderParamData(); a picture packet is walked unit by unit with
 * findNextNalu(). Both paths end in reorganizationNalu(), which expects the start code still in
 * front and its length in startCodeLength. Units gathered for a picture stay in bigNaluPacketData_
 * between calls until one marked with nextStartCodeLength 4 releases them.
 */
#include "platform/media/H264DecoderBuffer.h"

#include <cstdio>
#include <cstring>

namespace media {

namespace {

constexpr uint8_t kStartCode4[4] = {0, 0, 0, 1};
// These bytes are also the tail of the 4-byte code, so a search for them hits a 4-byte code too,
// one byte in.
constexpr uint8_t kStartCode3[3] = {0, 0, 1};

bool startsWith(const uint8_t* data, int length, const uint8_t* code, int codeLength) {
  return length >= codeLength && std::memcmp(data, code, static_cast<size_t>(codeLength)) == 0;
}

// Finds the next unit at or after `cursor`: sets `start` to the first byte after its start code
// and `codeLength` to 3 or 4; returns the unit's length (0 when there is none) and moves the
// cursor to the end of the unit (the next start code, three zero bytes, or the packet's end).
int findNextNalu(const uint8_t* p, int length, int& cursor, int& start, int& codeLength) {
  int at = -1;
  for (int i = cursor; i + 2 < length; i++) {
    if (p[i] != 0 || p[i + 1] != 0) continue;
    if (p[i + 2] == 1) {
      at = i;
      codeLength = 3;
      break;
    }
    // A 4-byte code is met here at its first zero, before its last three bytes could be taken for
    // a 3-byte code.
    if (p[i + 2] == 0 && i + 3 < length && p[i + 3] == 1) {
      at = i;
      codeLength = 4;
      break;
    }
  }
  if (at < 0) {
    cursor = length;
    return 0;
  }
  start = at + codeLength;
  int q = start;
  for (; q + 2 < length; q++) {
    // Three zeros end a unit as well, so zero padding after it is not counted. In 00 00 00 01 65
    // AA BB 00 00 01 41 the first unit starts at 4 and ends at 7, giving length 3.
    if (p[q] == 0 && p[q + 1] == 0 && (p[q + 2] == 0 || p[q + 2] == 1)) {
      cursor = q;
      return q - start;
    }
  }
  cursor = length;
  return length - start;
}

bool beginsStartCode(const uint8_t* p, int length, int at) {
  return startsWith(p + at, length - at, kStartCode3, 3) ||
         startsWith(p + at, length - at, kStartCode4, 4);
}

}  // namespace

void H264DecoderBuffer::findIndexes(const uint8_t* data, int length, const uint8_t* code,
                                    int codeLength) {
  if (length < 5) return;
  bool first = true;
  // Stopping at length - 5 keeps a 4-byte compare inside the buffer and leaves at least one byte
  // after the code.
  for (int i = 0; i <= length - 5; i++) {
    if (std::memcmp(data + i, code, static_cast<size_t>(codeLength)) != 0) continue;
    if (first) {
      spsIndex_ = i;
      first = false;
    } else {
      ppsIndex_ = i;
      break;
    }
  }
}

void H264DecoderBuffer::pushFirstFrameData(const uint8_t* data, int length) {
  // findIndexes() writes only what it finds, so offsets of an earlier packet must be cleared
  // first.
  spsIndex_ = 0;
  ppsIndex_ = 0;
  if (!data || length <= 0) return;
  findIndexes(data, length, kStartCode4, 4);
  // Both are 0 when no second 4-byte code follows one at offset 0. For a 4-byte code at 0 and a
  // 3-byte one at 20, this second search sets spsIndex_ to 1 and ppsIndex_ to 20.
  if (spsIndex_ == 0 && ppsIndex_ == 0) findIndexes(data, length, kStartCode3, 3);
  std::printf("sps index = %d, pps index = %d\n", spsIndex_, ppsIndex_);
  // The first part always starts at offset 0; the second runs to the packet's end as one unit.
  parseDecoderParamData(data, ppsIndex_);
  // Without a second start code ppsIndex_ is 0: the call above gets length 0 and does nothing, and
  // this one takes the whole packet.
  parseDecoderParamData(data + ppsIndex_, length - ppsIndex_);
}

void H264DecoderBuffer::parseDecoderParamData(const uint8_t* data, int length) {
  Nalu nalu;
  if (startsWith(data, length, kStartCode4, 4)) {
    nalu.nextStartCodeLength = 4;
  } else if (startsWith(data, length, kStartCode3, 3)) {
    nalu.nextStartCodeLength = 3;
  } else {
    return;
  }
  if (length <= nalu.nextStartCodeLength) return;  // nothing but the start code
  if (length < 4) {
    nalu.bad = true;
  } else if (startsWith(data, length, kStartCode3, 3)) {
    nalu.startCodeLength = 3;
  } else if (length < 5) {
    nalu.bad = true;
  } else {
    nalu.startCodeLength = 4;
  }
  if (nalu.bad) return;
  nalu.naluData.assign(data, data + length);
  reorganizationNalu(nalu);
}

void H264DecoderBuffer::pushNotFirstFrameData(const uint8_t* data, int length) {
  if (!data || length <= 0) return;
  int cursor = 0;
  for (;;) {
    int start = 0;
    int codeLength = 0;
    int unitLength = findNextNalu(data, length, cursor, start, codeLength);
    if (unitLength <= 0) return;
    Nalu nalu;
    nalu.startCodeLength = codeLength;
    nalu.naluData.reserve(static_cast<size_t>(codeLength + unitLength));
    nalu.naluData.insert(nalu.naluData.end(), codeLength == 4 ? kStartCode4 : kStartCode3,
                         (codeLength == 4 ? kStartCode4 : kStartCode3) + codeLength);
    nalu.naluData.insert(nalu.naluData.end(), data + start, data + start + unitLength);
    bool more = cursor + codeLength < length && beginsStartCode(data, length, cursor);
    // Only whether another unit follows matters here, not how long its start code is: 3 keeps
    // gathering, 4 hands the picture over.
    nalu.nextStartCodeLength = more ? 3 : 4;
    reorganizationNalu(nalu);
  }
}

void H264DecoderBuffer::reorganizationNalu(Nalu& nalu) {
  const auto unitLength =
      static_cast<uint32_t>(nalu.naluData.size()) - static_cast<uint32_t>(nalu.startCodeLength);
  std::vector<uint8_t> converted;
  converted.reserve(unitLength + 4);
  // The length leaves out the start code and the prefix itself: a 300-byte unit gets 00 00 01 2C.
  converted.push_back(static_cast<uint8_t>(unitLength >> 24));
  converted.push_back(static_cast<uint8_t>(unitLength >> 16));
  converted.push_back(static_cast<uint8_t>(unitLength >> 8));
  converted.push_back(static_cast<uint8_t>(unitLength));
  converted.insert(converted.end(), nalu.naluData.begin() + nalu.startCodeLength,
                   nalu.naluData.end());
  // Byte 4 is the unit's header, so callers must not pass an empty unit. The low five bits are the
  // type: 0x67 gives 7, 0x65 gives 5.
  nalu.naluType = converted[4] & 0x1F;
  nalu.naluData = std::move(converted);

  if (nalu.naluType == 6 || nalu.naluType == 7 || nalu.naluType == 8) {
    if (delegate_) delegate_->decoderBuffer(*this, nalu.naluData, nalu.naluType);
    return;
  }
  bigNaluPacketData_.insert(bigNaluPacketData_.end(), nalu.naluData.begin(), nalu.naluData.end());
  if (nalu.nextStartCodeLength == 4) {
    std::vector<uint8_t> packet;
    // The swap empties the member before the delegate runs, so the next picture starts afresh even
    // when no delegate is set. The bytes live only until this block ends.
    packet.swap(bigNaluPacketData_);
    if (delegate_) delegate_->decoderBuffer(*this, packet, nalu.naluType);
  }
}

}  // namespace media

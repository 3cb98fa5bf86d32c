#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace media {

class H264DecoderBuffer;

// Receives the units the splitter cuts out of a packet, on the thread that pushed the packet.
class H264DecoderBufferDelegate {
 public:
  virtual ~H264DecoderBufferDelegate() = default;
  // `packet` holds one or more units, each a 4-byte big-endian length and the unit's bytes. It
  // belongs to the splitter: copy what is kept. `naluType` is the type of the last unit.
  virtual void decoderBuffer(H264DecoderBuffer& buffer, std::span<const uint8_t> packet,
                             int naluType) = 0;
};

// Cuts Annex-B packets of the receiver into length-prefixed units for the decoder:
//
//   Annex B:          00 00 00 01 | unit ... | 00 00 01 | unit ...
//   length-prefixed:  LL LL LL LL | unit ... | LL LL LL LL | unit ...   (big-endian length)
//
// A configuration packet gives its parameter sets one by one (the part up to the second start
// code, then the rest). In a picture packet, types 6, 7 and 8 go to the delegate at once, each
// alone; the other units are gathered and handed over together after the packet's last unit.
// Runs synchronously on the caller's thread; one thread at a time.
class H264DecoderBuffer {
 public:
  explicit H264DecoderBuffer(H264DecoderBufferDelegate* delegate = nullptr) : delegate_(delegate) {}

  void setDelegate(H264DecoderBufferDelegate* delegate) { delegate_ = delegate; }

  void pushFirstFrameData(const uint8_t* data, int length);
  void pushNotFirstFrameData(const uint8_t* data, int length);

  int spsIndex() const { return spsIndex_; }
  int ppsIndex() const { return ppsIndex_; }

 private:
  struct Nalu {
    int startCodeLength = 0;
    std::vector<uint8_t> naluData;  // start code + unit as cut; length prefix + unit converted
    int naluType = 0;
    int nextStartCodeLength = 0;  // 4: the unit ends its picture
    bool bad = false;
  };

  void findIndexes(const uint8_t* data, int length, const uint8_t* code, int codeLength);
  void parseDecoderParamData(const uint8_t* data, int length);
  void reorganizationNalu(Nalu& nalu);

  H264DecoderBufferDelegate* delegate_;
  int spsIndex_ = 0;
  int ppsIndex_ = 0;
  std::vector<uint8_t> bigNaluPacketData_;
};

}  // namespace media

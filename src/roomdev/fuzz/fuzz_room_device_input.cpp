// What the room receiver sends: protocol-A replies (first byte 0 modulo 4), protocol-B
// availability answers and room-microphone packets converted as protocol B converts them (2
// modulo 4), and room-camera packets through the H.264 splitter (first byte odd: 1 a
// configuration packet, 3 a picture packet). Any bytes must be taken without a crash, and every
// unit handed on must hold its own length.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cast/audio/KRAudioResampleHandle.h"
#include "platform/fuzz/LongInputs.h"
#include "platform/media/H264DecoderBuffer.h"
#include "roomdev/ByomClient.h"
#include "roomdev/ByomMonitor.h"

namespace {

struct Check : media::H264DecoderBufferDelegate {
  void decoderBuffer(media::H264DecoderBuffer&, std::span<const uint8_t> packet, int) override {
    size_t at = 0;
    while (at < packet.size()) {
      if (packet.size() - at < 4) __builtin_trap();
      uint32_t len = (uint32_t{packet[at]} << 24) | (uint32_t{packet[at + 1]} << 16) |
                     (uint32_t{packet[at + 2]} << 8) | uint32_t{packet[at + 3]};
      if (len > packet.size() - at - 4) __builtin_trap();
      at += 4 + len;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  const size_t length = size - 1;
  if ((data[0] & 3) == 0) {
    auto reply =
        roomdev::parseByomReply(std::string_view(reinterpret_cast<const char*>(rest), length));
    if (reply.allowed && *reply.allowed != 0 && *reply.allowed != 1) __builtin_trap();
    return 0;
  }
  if ((data[0] & 3) == 2) {
    (void)roomdev::byomAvailability(std::string_view(reinterpret_cast<const char*>(rest), length));
    // 22050 Hz mono 16-bit in, 44100 Hz stereo float out; each packet on a converter of its own.
    cast::KRAudioResampleHandle converter;
    converter.initWithInputSampleRate(22050, 1, 16, 1, 44100, 2, 32, 2);
    auto out = converter.resamplePCMData2(std::span<const uint8_t>(rest, length));
    if (out && (out->size() % 8 != 0 || out->size() > 8 * length)) __builtin_trap();
    return 0;
  }
  Check check;
  media::H264DecoderBuffer splitter(&check);
  if (data[0] & 2) {
    splitter.pushNotFirstFrameData(rest, static_cast<int>(length));
  } else {
    splitter.pushFirstFrameData(rest, static_cast<int>(length));
  }
  return 0;
}

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "cast/FrameScrambler.h"
#include "platform/media/CompressionSession.h"

namespace cast {

// The key-frame flags that admission and the packetizer share: admission forces a key frame
// while a configuration is due or one was asked for; the packetizer clears them as the
// configuration and the key frame leave.
struct KeyFrameState {
  std::atomic<bool> firstFrame{false};          // the receiver needs a configuration first
  std::atomic<bool> resendSPSPPSForIDR{false};  // the next key frame brings it again
  std::atomic<int64_t> idrReq{0};               // a key frame was asked for
};

// The packetizer stage, one for the three capture paths: turns each encoded picture into the
// media packets that go to the receivers (the codec configuration when one is due, then the
// picture, scrambled when the receiver asks for it), each in a buffer with kMediaHeaderSize
// bytes of headroom for the header the next stage writes. A picture the encoder wrote as
// Annex-B is moved along as it is, never copied; only a length-prefixed one is converted.
// Runs on the encoder-output queue of its stream.
class VideoPacketizer {
 public:
  // Where the paths differ.
  struct Policy {
    const char* name;                // the stream's name in log lines
    bool configOnAnyFirstPicture;    // a due configuration goes before any picture, not just a key
    bool holdPicturesUntilKeyFrame;  // a non-key picture while a configuration is due is dropped
    bool logKeyFrames;               // a line for every key frame
    const char* scrambledLog;        // the debug line of a scrambled picture
  };
  // The next stage: stamps the packet's header into its headroom and hands it on.
  using Send =
      std::function<void(uint16_t type, std::vector<uint8_t>&& packet, media::MediaTime pts)>;
  enum class Outcome { Sent, HeldForKeyFrame };

  VideoPacketizer(Policy policy, unsigned long instance, KeyFrameState& keys)
      : policy_(policy), instance_(instance), keys_(keys) {}

  Outcome packetize(const media::EncodedSample& sample, const void* encoder, bool scramble,
                    const ScrambleKey& key, const Send& send);

  // Whole copies of pictures made after the encoder handed them over.
  int64_t pictureCopies() const { return pictureCopies_; }

  // A codec-configuration packet (headroom, start code, SPS, start code, PPS); empty when either
  // set is missing.
  static std::vector<uint8_t> configPacket(std::span<const uint8_t> sps,
                                           std::span<const uint8_t> pps);
  // Bytes behind headroom, for packets made here rather than by the encoder.
  static std::vector<uint8_t> withHeadroom(std::span<const uint8_t> payload);

 private:
  std::vector<uint8_t> picturePacket(const media::EncodedSample& sample);

  const Policy policy_;
  const unsigned long instance_;
  KeyFrameState& keys_;
  std::atomic<int64_t> pictureCopies_{0};
};

}  // namespace cast

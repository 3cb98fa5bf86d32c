#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "cast/FrameScrambler.h"
#include "platform/media/CompressionSession.h"

namespace cast {

// What admission knew of key frames when it submitted a picture. The note goes to the
// encoder-output queue ahead of the picture (posted there before the submit), so the packetizer
// decides from what admission decided instead of reading flags that another queue changes.
struct FrameNote {
  bool configDue = false;    // the receiver needs a configuration: the picture was forced for it
  uint64_t configEpoch = 0;  // admission's count of configurations asked for, at the submit
  int64_t idrReq = 0;        // the key-frame request pending at the submit
  uint64_t idrSerial = 0;    // admission's count of key-frame requests, at the submit
};

// The notes of submitted pictures waiting for their outputs, on the encoder-output queue.
class FrameNotes {
 public:
  void add(const void* encoder, media::MediaTime pts, const FrameNote& note);
  // The note of the picture the encoder put out; the notes of pictures refused before it go too.
  FrameNote take(const void* encoder, media::MediaTime pts);
  void clear() { notes_.clear(); }

 private:
  struct Pending {
    const void* encoder;
    media::MediaTime pts;
    FrameNote note;
  };
  std::deque<Pending> notes_;
};

// One encoder as the stages know it: the session and the pictures it holds. The count is the
// one figure two queues change: admission adds a picture it submits, the encoder-output queue
// takes off each output (encoded or dropped), and admission refuses a sixth. A single atomic
// is the right tool for such a hand-shake; each encoder brings its own count, so the late
// outputs of an encoder that was replaced never touch the new one's and nobody resets it.
struct EncoderLink {
  std::shared_ptr<media::CompressionSession> session;
  std::shared_ptr<std::atomic<int>> pending;

  static EncoderLink of(std::shared_ptr<media::CompressionSession> session) {
    if (!session) return {};
    return {std::move(session), std::make_shared<std::atomic<int>>(0)};
  }
  int pendingCount() const { return pending ? pending->load() : 0; }
};

// The packetizer stage, one for the three capture paths: turns each encoded picture into the
// media packets that go to the receivers (the codec configuration when one is due, then the
// picture, scrambled when the receiver asks for it), each in a buffer with kMediaHeaderSize
// bytes of headroom for the header the next stage writes. A picture the encoder wrote as
// Annex-B is moved along as it is, never copied; only a length-prefixed one is converted.
// Runs on the encoder-output queue of its stream and keeps its state there: whether a
// configuration is due (from the notes of submitted pictures, or because the stream sent other
// parameter sets) and whether the next key frame brings it again.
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
  // Where the packets and the news go. Each report is made before the picture that caused it
  // is handed on, so a message posted from it reaches admission before a receiver can have
  // seen the picture.
  struct Output {
    Send send;
    // A configuration went out for a picture submitted in admission's episode `configEpoch`.
    std::function<void(uint64_t configEpoch)> configurationSent;
    // A key frame submitted while request `idrSerial` was pending is going out.
    std::function<void(uint64_t idrSerial)> keyFrameRequestFulfilled;
  };

  VideoPacketizer(Policy policy, unsigned long instance) : policy_(policy), instance_(instance) {}

  Outcome packetize(const media::EncodedSample& sample, const FrameNote& note, const void* encoder,
                    bool scramble, const ScrambleKey& key, const Output& out);

  // The receiver's decoder holds other parameter sets (the stream sent them itself): whatever
  // picture comes next brings the configuration, and a holding policy lets only a key frame go.
  void configurationDue() { configDue_ = true; }
  // The next key frame brings the configuration again.
  void resendConfigurationWithNextKeyFrame() { resend_ = true; }
  bool configurationIsDue() const { return configDue_; }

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
  bool configDue_ = false, resend_ = false;
  uint64_t servedEpoch_ = 0;  // the last episode whose configuration went out
  // Read-out mirror, written only on the encoder-output queue.
  std::atomic<int64_t> pictureCopies_{0};
};

}  // namespace cast

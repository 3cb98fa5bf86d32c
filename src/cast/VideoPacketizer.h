#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <utility>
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

// Admission's side of key frames, kept on the capture queue with the record that holds it:
// whether the receiver needs a configuration (an episode, until the packetizer reports one of
// it sent), the receiver's pending key-frame request, and when the last key frame was forced.
// Every submitted picture carries a note of it; the packetizer's reports come back to it.
class KeyFrameBook {
 public:
  // What a report does to the book, run where the book lives.
  using Change = std::function<void(KeyFrameBook&)>;

  // A configuration is due: a new episode, so the report of an older one does not end it.
  void askForConfiguration() {
    configDue_ = true;
    ++configEpoch_;
  }
  // The receiver's (or the start-up recovery's) request; a new serial, so a key frame
  // submitted under an older request does not fulfil it.
  void takeRequest(int64_t idrReq) {
    idrReq_ = idrReq;
    ++idrSerial_;
  }
  int64_t request() const { return idrReq_; }
  // Whether the next picture must be a key frame: a configuration or a request is pending, or
  // the key-frame interval has passed since the last forced one.
  bool keyFrameDue(int64_t idrIntervalMs, uint64_t nowMs) const;
  // A key frame was forced now: the interval counts from here.
  void keyFrameForcedAt(uint64_t nowMs) { idrTime_ = nowMs; }
  // The interval counts from the clock's start (a new capture or encoder).
  void forgetLastKeyFrame() { idrTime_ = 0; }
  // Ends a due configuration whatever its episode (it is to go with the next key frame
  // instead); whether one was due.
  bool takeConfigurationDue() { return std::exchange(configDue_, false); }
  FrameNote note() const { return {configDue_, configEpoch_, idrReq_, idrSerial_}; }

  // The packetizer's reports.
  void configurationSent(uint64_t configEpoch) {
    // A configuration asked for since (a later episode) is still due.
    if (configEpoch == configEpoch_) configDue_ = false;
  }
  void requestFulfilled(uint64_t idrSerial) {
    // A request made since is still pending.
    if (idrSerial == idrSerial_) idrReq_ = 0;
  }

 private:
  bool configDue_ = false;
  uint64_t configEpoch_ = 0;
  int64_t idrReq_ = 0;
  uint64_t idrSerial_ = 0;
  uint64_t idrTime_ = 0;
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

    // Sets both reports to change `KeyFrameBook` on its own queue: `toBook` sends it the change.
    void reportTo(std::function<void(KeyFrameBook::Change)> toBook);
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

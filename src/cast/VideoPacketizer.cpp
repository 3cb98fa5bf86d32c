/*
 * Builds the media packets of encoded pictures and keeps the key-frame state that goes with them.
 * A note added to FrameNotes at submission is taken when that picture comes out and handed to
 * packetize, which sends a due configuration first and the picture second. The callbacks set by
 * reportTo carry what went out back to the KeyFrameBook, tagged with an epoch or serial so that a
 * late report cannot end a newer need.
 */
#include "cast/VideoPacketizer.h"

#include <algorithm>

#include "cast/H264Packet.h"
#include "cast/MediaPacket.h"
#include "cast/VideoStreamRules.h"
#include "platform/foundation/Log.h"

namespace cast {

void FrameNotes::add(const void* encoder, media::MediaTime pts, const FrameNote& note) {
  notes_.push_back({encoder, pts, note});
  // Notes of refused pictures are never taken: the oldest go.
  while (notes_.size() > 32) notes_.pop_front();
}

FrameNote FrameNotes::take(const void* encoder, media::MediaTime pts) {
  // Outputs come in the order of submission.
  auto match = std::find_if(notes_.begin(), notes_.end(),
                            [&](const Pending& p) { return p.encoder == encoder && p.pts == pts; });
  // Reached when no note has exactly this encoder and time.
  if (match == notes_.end()) {
    // An encoder that changed the time: its oldest picture is the one out.
    match = std::find_if(notes_.begin(), notes_.end(),
                         [&](const Pending& p) { return p.encoder == encoder; });
  }
  // The default note has no configuration due and no request pending, so the picture goes out
  // without raising or fulfilling anything.
  if (match == notes_.end()) return {};
  const FrameNote note = match->note;
  // Everything up to the match goes with it: with notes for times 1, 2 and 3, an output for time 3
  // empties the queue.
  notes_.erase(notes_.begin(), match + 1);
  return note;
}

// Only reads the book. The interval restarts when the caller reports the forced key frame through
// keyFrameForcedAt.
bool KeyFrameBook::keyFrameDue(int64_t idrIntervalMs, uint64_t nowMs) const {
  return rules::keyFrameForced(configDue_, idrReq_, idrIntervalMs, nowMs, idrTime_);
}

// Each callback holds its own copy of toBook and captures the number by value, so the change can
// run later on another queue. The send callback is left as it was.
void VideoPacketizer::Output::reportTo(std::function<void(KeyFrameBook::Change)> toBook) {
  configurationSent = [toBook](uint64_t epoch) {
    toBook([epoch](KeyFrameBook& book) { book.configurationSent(epoch); });
  };
  keyFrameRequestFulfilled = [toBook](uint64_t serial) {
    toBook([serial](KeyFrameBook& book) { book.requestFulfilled(serial); });
  };
}

std::vector<uint8_t> VideoPacketizer::configPacket(std::span<const uint8_t> sps,
                                                   std::span<const uint8_t> pps) {
  std::vector<uint8_t> packet;
  if (sps.empty() || pps.empty()) return packet;
  // The 8 is two four-byte start codes: an SPS of 10 bytes and a PPS of 4 need 22 bytes after the
  // headroom.
  packet.reserve(kMediaHeaderSize + 8 + sps.size() + pps.size());
  packet.resize(kMediaHeaderSize, 0);
  packet.insert(packet.end(), kStartCode, kStartCode + 4);
  packet.insert(packet.end(), sps.begin(), sps.end());
  packet.insert(packet.end(), kStartCode, kStartCode + 4);
  packet.insert(packet.end(), pps.begin(), pps.end());
  return packet;
}

std::vector<uint8_t> VideoPacketizer::withHeadroom(std::span<const uint8_t> payload) {
  std::vector<uint8_t> packet;
  packet.reserve(kMediaHeaderSize + payload.size());
  packet.resize(kMediaHeaderSize, 0);
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

std::vector<uint8_t> VideoPacketizer::picturePacket(const media::EncodedSample& sample) {
  if (sample.annexB && sample.headroom == kMediaHeaderSize) {
    // The encoder's own buffer, handed over with the sample: its storage moves on.
    return std::move(*sample.annexB);
  }
  // Counts both remaining cases: Annex-B with a different headroom, and a length-prefixed block.
  ++pictureCopies_;
  H264Packet picture;
  if (sample.annexB) {
    const auto& bytes = *sample.annexB;
    // The clamp keeps the offset inside the buffer; a headroom larger than the buffer gives an
    // empty payload.
    picture.setData(withHeadroom(
        std::span<const uint8_t>(bytes).subspan(std::min(sample.headroom, bytes.size()))));
  } else {
    picture.packetizeAVC(sample.block, kMediaHeaderSize);
  }
  return std::move(picture.data());
}

VideoPacketizer::Outcome VideoPacketizer::packetize(const media::EncodedSample& sample,
                                                    const FrameNote& note, const void* encoder,
                                                    bool scramble, const ScrambleKey& key,
                                                    const Output& out) {
  const bool keyFrame = sample.keyFrame;
  // An episode admission began after the last configuration went out: due from now on.
  if (note.configDue && note.configEpoch > servedEpoch_) configDue_ = true;
  // A picture encoded before the receiver's decoder was reset (a new configuration is due)
  // cannot be decoded there: it waits for the key frame that admission forces.
  if (policy_.holdPicturesUntilKeyFrame && configDue_ && !keyFrame) {
    // Leaves configDue_ set and reports nothing, so the following pictures are held too until a
    // key frame comes.
    return Outcome::HeldForKeyFrame;
  }
  // Made after the hold check, so a held picture costs no copy. This may empty the sample's
  // buffer; below, only its parameter sets and time are read.
  std::vector<uint8_t> picture = picturePacket(sample);
  // Under either policy a resend waits for a key frame. The policy decides only whether a due
  // configuration may also precede a non-key picture.
  const bool configDue = policy_.configOnAnyFirstPicture ? (configDue_ || (resend_ && keyFrame))
                                                         : (keyFrame && (configDue_ || resend_));
  if (configDue) {
    auto config = configPacket(sample.sps, sample.pps);
    KLOG_INFO("%s[%lu]: sending SPS/PPS encoder=%p size=%lu keyframe=%d resend=%d", policy_.name,
              instance_, encoder,
              (unsigned long)(config.empty() ? 0 : config.size() - kMediaHeaderSize), int(keyFrame),
              int(resend_));
    // With a parameter set missing the packet is headroom alone, which still leaves the next stage
    // room for its header.
    if (config.empty()) config.resize(kMediaHeaderSize, 0);
    out.send(kMediaCodecConfig, std::move(config), sample.pts);
    configDue_ = false;
    resend_ = false;
    // Pictures submitted before the report reaches admission still carry configDue. If two carry
    // epoch 3, the first raises servedEpoch_ to 3 and the second, not being above 3, does not ask
    // again.
    servedEpoch_ = std::max(servedEpoch_, note.configEpoch);
    if (out.configurationSent) out.configurationSent(note.configEpoch);
  }
  // The request is tested as well as the serial passed on, because the serial keeps its value
  // after a request is fulfilled.
  if (keyFrame && note.idrReq != 0) {
    KLOG_INFO("%s[%lu]: IDR request fulfilled, clearing idr_req", policy_.name, instance_);
    if (out.keyFrameRequestFulfilled) out.keyFrameRequestFulfilled(note.idrSerial);
  }
  if (keyFrame && policy_.logKeyFrames) {
    KLOG_INFO("[%s] Sending I-frame (Keyframe), pts=%.6f", policy_.name, sample.pts.seconds());
  }
  if (scramble) {
    // The scramble works on the payload where it lies.
    scrambleFramePrefix(std::span<uint8_t>(picture).subspan(kMediaHeaderSize), key);
    KLOG_DEBUG("%s", policy_.scrambledLog);
    out.send(kMediaScrambledPicture, std::move(picture), sample.pts);
  } else {
    out.send(kMediaPicture, std::move(picture), sample.pts);
  }
  return Outcome::Sent;
}

}  // namespace cast

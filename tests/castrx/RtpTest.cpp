/*
 * Checks the audio path in three layers: the reordering buffer fed by hand, the AAC-ELD decoder
 * given junk and real encoded frames, and the running receiver fed UDP datagrams over loopback.
 * Buffer tests queue packets and drain the result into strings, so that order, gaps and silence
 * compare as one list. Receiver tests get their results from another thread through a Recorder, so
 * they wait for a number of entries before comparing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "castrx/Recorder.h"
#include "castrx/aac_eld.h"
#include "castrx/castrx_buffer.h"
#include "castrx/castrx_rtp.h"
#include "codec/aaceld/AacEldEncoder.h"
#include "support/castrx/FakeRoomReceiver.h"

namespace {

using castrxtest::FakeRoomReceiver;
using castrxtest::Recorder;
using namespace std::chrono_literals;

// What one dequeue gave: the payload, or "~N" for N zero bytes of silence.
std::string describe(const void* slot, int len) {
  const char* p = static_cast<const char*>(slot);
  // An empty slot is described as an empty string and not as silence, hence the test for len above
  // 0. Three zero bytes give "~3". Payloads in these tests need a byte other than zero to be told
  // from silence.
  bool zero = len > 0;
  for (int i = 0; i < len && zero; i++) zero = p[i] == 0;
  if (zero) return "~" + std::to_string(len);
  return std::string(p, static_cast<size_t>(len));
}

// Ties one C buffer to a test's scope. It must not be copied, since both copies would destroy the
// same b.
struct Buffer {
  explicit Buffer(int codec) : b(castrx_buffer_init(codec)) {}
  ~Buffer() { castrx_buffer_destroy(b); }
  // Wraps the payload in an RTP packet and passes the buffer's answer on. The tests expect 1 for a
  // packet taken, 0 for one dropped and -1 for one too short to read.
  int queue(uint16_t seq, const std::string& payload) {
    std::string p = FakeRoomReceiver::rtpPacket(seq, payload);
    return castrx_buffer_queue(b, reinterpret_cast<const unsigned char*>(p.data()),
                               static_cast<int>(p.size()));
  }
  // Only a null pointer ends the loop, so a slot of length 0 still gives an entry. Each slot is
  // turned into a string before the next dequeue, so nothing here relies on an older slot staying
  // valid.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    int len = 0;
    while (const void* slot = castrx_buffer_dequeue(b, &len)) out.push_back(describe(slot, len));
    return out;
  }
  castrx_buffer_t* b;
};

using Out = std::vector<std::string>;

TEST(AudioBuffer, ReordersFillsGapsAndDropsLateAndDuplicates) {
  Buffer buf(CASTRX_CODEC_PCM);
  EXPECT_EQ(buf.queue(10, "ten"), 1);
  EXPECT_EQ(buf.drain(), Out{"ten"});
  // With 10 handed out, 11 is due next, so 12 leaves a gap of one frame. The silence is 6 bytes,
  // the length of "twelve" and not the 3 of "ten".
  EXPECT_EQ(buf.queue(12, "twelve"), 1);
  // The missing 11 is one frame of silence, as long as the frames of this stream.
  EXPECT_EQ(buf.drain(), (Out{"~6", "twelve"}));
  EXPECT_EQ(buf.queue(11, "eleven"), 0);  // late
  EXPECT_EQ(buf.queue(12, "twelve"), 0);  // late (already handed out)
  // Nothing is drained after this, so the second 14 is refused as a duplicate and not as late.
  EXPECT_EQ(buf.queue(14, "x"), 1);
  EXPECT_EQ(buf.queue(14, "x"), 0);  // duplicate while queued
}

TEST(AudioBuffer, WindowEdges) {
  {
    Buffer buf(CASTRX_CODEC_PCM);
    buf.queue(100, "a");
    buf.drain();
    // 101 is due next, and 101 + 31 = 132 is the last number that still fits the window. The 31
    // missing numbers 101 to 131 come out as silence and "b" follows, which makes 32 entries.
    EXPECT_EQ(buf.queue(101 + 31, "b"), 1);  // 31 above the next to hand out
    Out out = buf.drain();
    ASSERT_EQ(out.size(), 32u);
    EXPECT_EQ(out.front(), "~1");
    EXPECT_EQ(out.back(), "b");
  }
  {
    Buffer buf(CASTRX_CODEC_PCM);
    buf.queue(100, "a");
    buf.drain();
    // 133 is one past the window of 101 to 132, so the buffer gives up the gap and goes on from
    // 133 instead of handing out 32 frames of silence.
    EXPECT_EQ(buf.queue(101 + 32, "c"), 1);  // restarts the window, no silence
    EXPECT_EQ(buf.drain(), Out{"c"});
  }
  {
    Buffer buf(CASTRX_CODEC_PCM);
    // Sequence numbers have 16 bits, so 0 follows 65535. It must count as the next number and not
    // as one far behind, which would be dropped as late.
    buf.queue(65535, "last");
    EXPECT_EQ(buf.queue(0, "first"), 1);
    EXPECT_EQ(buf.drain(), (Out{"last", "first"}));
  }
}

TEST(AudioBuffer, LengthsAndOversizedPayloads) {
  Buffer buf(CASTRX_CODEC_RAW);
  unsigned char eleven[11] = {0x80};
  // The fixed RTP header takes 12 bytes, so 11 cannot hold one. The answer is -1, distinct from
  // the 0 of a dropped packet.
  EXPECT_EQ(castrx_buffer_queue(buf.b, eleven, 11), -1);
  // A packet with a header and no payload still takes a slot: the dequeue gives a pointer with
  // length 0, which differs from the null of an empty buffer.
  EXPECT_EQ(buf.queue(1, ""), 1);
  int len = -1;
  ASSERT_NE(castrx_buffer_dequeue(buf.b, &len), nullptr);
  EXPECT_EQ(len, 0);
  // A raw payload larger than a slot is refused, never copied past it.
  EXPECT_EQ(buf.queue(2, std::string(2049, 'z')), 0);
  // The same number 2 is accepted now, so the refusal above must not have used it up. 2048 bytes
  // is the largest raw payload that fits.
  EXPECT_EQ(buf.queue(2, std::string(2048, 'z')), 1);
  // Version and payload type are not examined.
  std::string odd = FakeRoomReceiver::rtpPacket(3, "v0");
  odd[0] = 0;
  odd[1] = 0x7f;
  EXPECT_EQ(castrx_buffer_queue(buf.b, reinterpret_cast<const unsigned char*>(odd.data()),
                                static_cast<int>(odd.size())),
            1);
}

TEST(AudioBuffer, Flushes) {
  Buffer buf(CASTRX_CODEC_PCM);
  buf.queue(10, "a");
  buf.drain();
  // Makes 50 the next number due. 49 is then late, while 51 leaves a gap of one, so a byte of
  // silence for 50 comes before "b".
  castrx_buffer_flush(buf.b, 50);
  EXPECT_EQ(buf.queue(49, "late"), 0);
  EXPECT_EQ(buf.drain(), Out{});
  EXPECT_EQ(buf.queue(51, "b"), 1);
  EXPECT_EQ(buf.drain(), (Out{"~1", "b"}));

  // With -1 no number is due, so 7 is taken although it lies below the 52 that was next.
  castrx_buffer_flush(buf.b, -1);
  EXPECT_EQ(buf.queue(7, "any"), 1);  // a new window starts anywhere
  EXPECT_EQ(buf.drain(), Out{"any"});
}

TEST(AudioBuffer, AacEldSlots) {
  Buffer buf(CASTRX_CODEC_AAC_ELD);
  ASSERT_TRUE(castrx_buffer_has_decoder(buf.b));
  EXPECT_EQ(buf.queue(1, "\x01\x02\x03garbage"), 1);
  // Number 2 is skipped, so the second dequeue gives the gap and not this packet.
  EXPECT_EQ(buf.queue(3, "more garbage"), 1);
  int len = -1;
  ASSERT_NE(castrx_buffer_dequeue(buf.b, &len), nullptr);
  EXPECT_EQ(len, 0);  // undecodable
  const void* gap = castrx_buffer_dequeue(buf.b, &len);
  ASSERT_NE(gap, nullptr);
  // 480 samples times 2 channels times 2 bytes is 1920. The gap has the full frame length even
  // though no frame of this stream has been decoded yet.
  EXPECT_EQ(describe(gap, len), "~1920");  // one 480-sample stereo frame
}

TEST(AacEld, OpensTheFixedConfiguration) {
  aac_eld_decoder_t* d = aac_eld_decoder_open();
  ASSERT_NE(d, nullptr);
  aac_eld_stream_info info{};
  aac_eld_get_stream_info(d, &info);
  EXPECT_EQ(info.sample_rate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.frame_size, 480);

  unsigned char pcm[AAC_ELD_FRAME_BYTES];
  for (const std::string& junk :
       {std::string(300, '\xff'), std::string("garbage"), std::string("\x01\x02\x03garbage")}) {
    // Starts at -1 so that the check below proves the decoder wrote the 0 itself.
    int len = -1;
    EXPECT_EQ(aac_eld_decode(d, pcm, &len, reinterpret_cast<const unsigned char*>(junk.data()),
                             static_cast<int>(junk.size())),
              0);
    EXPECT_EQ(len, 0);
  }
  // AAC has little redundancy, so some junk happens to decode; the decoder must still never
  // crash nor report anything but nothing or one whole frame.
  for (int i = 0; i < 200; i++) {
    // Lengths run from 1 to at most 700 bytes: i = 54 gives 702 % 700 = 2 and so 3 bytes. The
    // bytes depend only on i and k, so a failing case repeats exactly.
    std::string junk(static_cast<size_t>(1 + i * 13 % 700), '\0');
    for (size_t k = 0; k < junk.size(); k++) junk[k] = static_cast<char>((k * 131 + i * 37) & 0xff);
    int len = -1;
    int taken = aac_eld_decode(d, pcm, &len, reinterpret_cast<const unsigned char*>(junk.data()),
                               static_cast<int>(junk.size()));
    EXPECT_TRUE(len == 0 || len == AAC_ELD_FRAME_BYTES) << len;
    // Input is reported as taken exactly when a frame came out; neither may happen without the
    // other.
    EXPECT_EQ(taken == 0, len == 0);
  }
  int len = -1;
  EXPECT_EQ(aac_eld_decode(d, pcm, &len, nullptr, 0), 0);
  aac_eld_decoder_close(d);
}

// Sends a 1000 Hz tone through encoder, RTP packet, buffer and decoder. Each frame is dequeued
// right after it is queued, so no gap arises and a slot must hold one whole decoded frame.
TEST(AacEld, DecodesRealAccessUnitsThroughTheBuffer) {
  aaceld::AacEldEncoder encoder;
  ASSERT_EQ(encoder.initialize(), aaceld::Status::Ok);
  Buffer buf(CASTRX_CODEC_AAC_ELD);
  std::vector<int16_t> frame(480 * 2);
  std::vector<uint8_t> au(aaceld::AacEldEncoder::kMaxFrameBytes);
  double energy = 0;
  for (int f = 0; f < 30; f++) {
    for (int i = 0; i < 480; i++) {
      // Time runs on over the frames, with frame 1 starting at sample 480, so the sine has no jump
      // where two frames meet.
      double t = (f * 480 + i) / 44100.0;
      auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * t));
      frame[static_cast<size_t>(2 * i)] = v;
      frame[static_cast<size_t>(2 * i + 1)] = v;
    }
    size_t written = 0;
    ASSERT_EQ(encoder.encodeFrame(frame, au, written), aaceld::Status::Ok);
    ASSERT_EQ(buf.queue(static_cast<uint16_t>(f),
                        std::string(au.begin(), au.begin() + static_cast<long>(written))),
              1);
    int len = 0;
    const void* slot = castrx_buffer_dequeue(buf.b, &len);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(len, AAC_ELD_FRAME_BYTES) << "frame " << f;
    // The first 10 frames are checked for length only, which keeps the codec's start-up out of the
    // level. The 20 left hold 960 values each, the same count as the divisor below.
    if (f >= 10) {
      const auto* pcm = static_cast<const int16_t*>(slot);
      for (int i = 0; i < 960; i++) energy += static_cast<double>(pcm[i]) * pcm[i];
    }
  }
  double rms = std::sqrt(energy / (20 * 960));
  // A sine with peak 8000 has an RMS of about 5657, so the two bounds allow roughly 2828 to 8485.
  EXPECT_GT(rms, 8000 / std::sqrt(2.0) * 0.5);  // the tone comes through at about its level
  EXPECT_LT(rms, 8000 / std::sqrt(2.0) * 1.5);
}

// Starts a PCM receiver on loopback for each test and reads back the ports it got. The receiver is
// given the address of cb_, whose entries point into recorder_, so both are members that outlive
// the teardown.
class RtpReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = logger_init();
    cb_ = recorder_.callbacks();
    rtp_ = castrx_rtp_init(logger_, &cb_, CASTRX_CODEC_PCM);
    castrx_rtp_set_peer(rtp_, "127.0.0.1");
    castrx_rtp_start(rtp_, 1, 0, 0, &cport_, &tport_, &dport_, "127.0.0.1");
    ASSERT_TRUE(castrx_rtp_is_running(rtp_));
  }
  void TearDown() override {
    // The receiver goes before the logger it was given, and before the recorder its callbacks
    // write to.
    castrx_rtp_destroy(rtp_);
    logger_destroy(logger_);
  }
  // Locks the recorder, so it must not be called while the mutex is already held.
  std::vector<std::string> received() {
    std::lock_guard lock(recorder_.mutex);
    std::vector<std::string> out;
    for (const auto& a : recorder_.audio) {
      out.push_back(describe(a.data.data(), static_cast<int>(a.data.size())));
    }
    return out;
  }
  // Waits for at least n entries, frames of silence included; a test still has to compare the list
  // to notice extra ones.
  bool waitCount(size_t n) {
    return recorder_.waitFor([n](Recorder& r) { return r.audio.size() >= n; });
  }

  Recorder recorder_;
  logger_t* logger_ = nullptr;
  castrx_callbacks_t cb_{};
  castrx_rtp_t* rtp_ = nullptr;
  unsigned short cport_ = 0, tport_ = 0, dport_ = 0;
  FakeRoomReceiver peer_;
};

TEST_F(RtpReceiverTest, PacketsReachTheHostInOrderWithGapsFilled) {
  ASSERT_TRUE(recorder_.waitFor([](Recorder& r) { return r.audio_inits == std::vector<int>{4}; }));
  peer_.sendUdp(dport_, FakeRoomReceiver::rtpPacket(1, "one"));
  ASSERT_TRUE(waitCount(1));
  // The gap is not held open: once 3 arrives, silence for 2 and then "two" go out, which takes the
  // count from 1 to 3. Number 4 is due after that, so the next two packets are both late and leave
  // no entry.
  peer_.sendUdp(dport_, FakeRoomReceiver::rtpPacket(3, "two"));  // 2 goes missing
  ASSERT_TRUE(waitCount(3));
  peer_.sendUdp(dport_, FakeRoomReceiver::rtpPacket(2, "late"));
  peer_.sendUdp(dport_, FakeRoomReceiver::rtpPacket(3, "dup"));
  // A retransmission on the control port fills the next gap before it is handed out.
  peer_.sendUdp(cport_, FakeRoomReceiver::retransmitPacket(4, "four"));
  peer_.sendUdp(dport_, FakeRoomReceiver::rtpPacket(5, "five"));
  ASSERT_TRUE(waitCount(5));
  EXPECT_EQ(received(), (std::vector<std::string>{"one", "~3", "two", "four", "five"}));
}

TEST_F(RtpReceiverTest, NothingFromAStranger) {
  FakeRoomReceiver stranger("127.0.0.2");
  stranger.sendUdp(dport_, FakeRoomReceiver::rtpPacket(1, "a"));
  stranger.sendUdp(cport_, FakeRoomReceiver::retransmitPacket(2, "b"));
  // A dropped packet gives nothing to wait for, so the accepted peer sends one last. Had "a" been
  // taken, it would show up in the list.
  peer_.sendUdp(dport_, FakeRoomReceiver::rtpPacket(9, "mine"));
  ASSERT_TRUE(waitCount(1));
  EXPECT_EQ(received(), std::vector<std::string>{"mine"});
}

TEST_F(RtpReceiverTest, VolumeIsClampedAndEventsAreDelivered) {
  // Values are held to the range -144 to 0: 10 becomes 0, -200 becomes -144 and -30 stays. Waiting
  // for each one before setting the next means the test does not depend on how quick changes are
  // delivered.
  castrx_rtp_set_volume(rtp_, 10.0f);
  ASSERT_TRUE(recorder_.waitFor([](Recorder& r) { return r.volumes.size() == 1; }));
  castrx_rtp_set_volume(rtp_, -200.0f);
  ASSERT_TRUE(recorder_.waitFor([](Recorder& r) { return r.volumes.size() == 2; }));
  castrx_rtp_set_volume(rtp_, -30.0f);
  ASSERT_TRUE(recorder_.waitFor([](Recorder& r) { return r.volumes.size() == 3; }));
  // Makes 1000 the next number due, so 999 is dropped and 1000 comes out first with no silence
  // before it.
  castrx_rtp_flush(rtp_, 1000);
  ASSERT_TRUE(recorder_.waitFor([](Recorder& r) { return r.flushes == 1; }));
  peer_.sendUdp(dport_, FakeRoomReceiver::rtpPacket(999, "late"));
  peer_.sendUdp(dport_, FakeRoomReceiver::rtpPacket(1000, "on time"));
  ASSERT_TRUE(waitCount(1));
  std::lock_guard lock(recorder_.mutex);
  EXPECT_EQ(recorder_.volumes, (std::vector<float>{0.0f, -144.0f, -30.0f}));
  EXPECT_EQ(recorder_.audio.size(), 1u);
  EXPECT_EQ(recorder_.audio[0].data, "on time");
}

TEST_F(RtpReceiverTest, StopEndsTheStreamOnceAndStartAgainGetsNewPorts) {
  // Recognisable values, since a start on a running receiver must leave the port variables as they
  // were.
  unsigned short c = 1, t = 2, d = 3;
  castrx_rtp_start(rtp_, 1, 0, 0, &c, &t, &d, "127.0.0.1");  // already started
  EXPECT_EQ(c, 1);
  EXPECT_EQ(d, 3);
  // The receiving thread waits for datagrams without a time-out: stop wakes it. A stop left to
  // wait would not return at all; the bound only keeps such a fault from holding the run, far
  // above the moment a stop takes on a loaded machine.
  auto t0 = std::chrono::steady_clock::now();
  castrx_rtp_stop(rtp_);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  {
    // There is no wait here, so the stop must have delivered the audio stop before it returned.
    // The block releases the mutex before the calls below, whose callbacks need it.
    std::lock_guard lock(recorder_.mutex);
    EXPECT_EQ(recorder_.audio_stops, std::vector<int>{4});  // even with no datagram
  }
  castrx_rtp_stop(rtp_);  // a second stop does nothing
  castrx_rtp_start(rtp_, 1, 0, 0, &c, &t, &d, "127.0.0.1");
  ASSERT_TRUE(castrx_rtp_is_running(rtp_));
  // The peer is not set again after the restart, so the one from SetUp must still be accepted. The
  // window is new as well: 42 comes out with no silence before it.
  peer_.sendUdp(d, FakeRoomReceiver::rtpPacket(42, "again"));
  ASSERT_TRUE(waitCount(1));
  EXPECT_EQ(received(), std::vector<std::string>{"again"});
}

}  // namespace

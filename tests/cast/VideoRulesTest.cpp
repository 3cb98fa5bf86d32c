/*
 * Exercises the sending side of a screen-sharing video stream step by step: choosing the picture
 * size, admitting or skipping a frame, deciding on key frames, converting H.264 units, scrambling,
 * and framing packets with a header and timestamp. Most tests run a table of inputs with expected
 * results, chosen to sit on either side of a limit. Times are passed in as arguments, so results
 * don't depend on a clock. The stateful helpers (timestamper, packetizer, key frame book, delegate
 * list) are driven through a sequence of calls whose order matters. Tests build their own objects
 * and share no state, so they can run in any order. The last ones cover the picker that turns
 * windows and displays into things to share.
 */
#include <gtest/gtest.h>

#include "cast/ContentSharingPicker.h"
#include "cast/FrameScrambler.h"
#include "cast/H264Packet.h"
#include "cast/MediaPacket.h"
#include "cast/MulticastDelegate.h"
#include "cast/PacketTimestamper.h"
#include "cast/VideoPacketizer.h"
#include "cast/VideoStreamRules.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using cast::rules::Size;
using media::MediaTime;

// Scaling starts only when the picture's area exceeds the box's area. 1920x1200 is 2304000 pixels
// against 2073600, so it shrinks by 1080/1200 = 0.9 to 1728x1080, while 2000x1000 is 2000000
// pixels and stays, although it is wider than the box. A scaled side is cut to a whole number
// before it is made even: 3024 * 1080 / 1964 is about 1662.96 and gives 1662, not 1664.
TEST(SizeRuleTest, FitsTheAreaIntoTheBoxAndRoundsUpToEven) {
  struct Case {
    int32_t w, h, boxW, boxH;
    Size expected;
  } cases[] = {
      {2560, 1600, 1920, 1080, {1728, 1080}},
      {3024, 1964, 1920, 1080, {1662, 1080}},
      {1920, 1200, 1920, 1080, {1728, 1080}},  // 1727 from the float arithmetic, then even
      {3840, 2160, 1920, 1080, {1920, 1080}},
      {2000, 1000, 1920, 1080, {2000, 1000}},  // the area decides, not the sides
      {1600, 2560, 1920, 1080, {1080, 1728}},  // portrait: the box turns
      {1080, 1920, 1920, 1080, {1080, 1920}},
      {2560, 1600, 1280, 720, {1152, 720}},  // 719 before rounding
      {1920, 1080, 1280, 720, {1280, 720}},
      {1801, 1013, 1920, 1080, {1802, 1014}},  // odd sides are rounded up
      {2400, 1600, 1920, 1080, {1620, 1080}},  // a 1200x800-point window at scale 2
      {1600, 1200, 1920, 1080, {1600, 1200}},
      {0, 0, 1920, 1080, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cast::rules::scaleDown(c.w, c.h, c.boxW, c.boxH), c.expected)
        << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
  }
}

// Pins the wire layout: 128 header bytes, then the payload. Integers are little-endian, with the
// payload length at offset 0, the type at 4 and the timestamp at 8. A payload of 300 bytes is
// 0x12c, so the packet starts 0x2c, 0x01. The length excludes the header, which is why an empty
// payload gives four zero bytes.
TEST(MediaPacketTest, HeaderBytes) {
  struct Case {
    uint16_t type;
    uint64_t timestamp;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> head;  // the first 16 bytes
  } cases[] = {
      {0x100,
       0x0000000180000000ULL,
       {0xaa, 0xbb, 0xcc},
       {0x03, 0, 0, 0, 0x00, 0x01, 0, 0, 0x00, 0x00, 0x00, 0x80, 0x01, 0, 0, 0}},
      {0x101,
       0x1122334455667788ULL,
       std::vector<uint8_t>(300, 7),
       {0x2c, 0x01, 0, 0, 0x01, 0x01, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
      {0x103, 0, {}, {0, 0, 0, 0, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto p = cast::buildMediaPacket(c.type, c.timestamp, c.payload);
    ASSERT_EQ(p.size(), 128 + c.payload.size());
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.begin() + 16), c.head);
    // The rest of the header must be zero, so a byte that gains a meaning later has to change this
    // check too.
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 16, p.begin() + 128), std::vector<uint8_t>(112, 0));
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 128, p.end()), c.payload);
    // Written in place into headroom in front of the payload (whatever it held): the same bytes.
    std::vector<uint8_t> inPlace(128 + c.payload.size(), 0xee);
    for (size_t i = 0; i < c.payload.size(); ++i) inPlace[128 + i] = c.payload[i];
    cast::writeMediaHeader(inPlace, c.type, c.timestamp);
    EXPECT_EQ(inPlace, p);
  }
}

// The upper 32 bits hold whole seconds and the lower 32 bits a binary fraction, so 2250 ms becomes
// 2 in the upper half and 0.25 * 2^32 = 0x40000000 in the lower. The fraction is truncated, not
// rounded: 999 ms is 4290672328.7 before the cut.
TEST(MediaPacketTest, NtpTimeOfMilliseconds) {
  struct Case {
    uint64_t ms, ntp;
  } cases[] = {
      {0, 0},
      {1000, 1ULL << 32},
      {1500, (1ULL << 32) | 0x80000000ULL},
      {2250, (2ULL << 32) | 0x40000000ULL},
      {1, 4294967},  // 2^32 / 1000, truncated
      {999, 4290672328ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(cast::ntpTimeFromMilliseconds(c.ms), c.ntp) << c.ms;
}

// A stamp is the base's NTP time plus the presentation time elapsed since that base; the uptime
// argument counts only when a base is taken or the time is invalid. The object remembers both the
// base and the last time stamped, so each call below depends on the ones before it and they can't
// be reordered.
TEST(PacketTimestamperTest, FollowsPresentationTimesAndResetsOnJumps) {
  cast::PacketTimestamper ts;
  const uint64_t base = cast::ntpTimeFromMilliseconds(10000);
  // The first time takes the base at the current uptime.
  EXPECT_EQ(ts.stamp(MediaTime::make(100000, 1000), 10000), base);
  // Half a second later in presentation time is 0x80000000 later, whatever the uptime says.
  EXPECT_EQ(ts.stamp(MediaTime::make(100500, 1000), 99999), base + 0x80000000ULL);
  // Slightly backwards (within 0.2 s) but before the base: d < 0 resets.
  EXPECT_EQ(ts.stamp(MediaTime::make(99900, 1000), 20000), cast::ntpTimeFromMilliseconds(20000));
  // The reset above moved the base to presentation time 99.9 s, so 101.0 s lies 1.1 s after it.
  const uint64_t base2 = cast::ntpTimeFromMilliseconds(20000);
  EXPECT_EQ(ts.stamp(MediaTime::make(101000, 1000), 20001),
            base2 + 4724464026ULL);  // round(1.1 * 2^32)
  // 0.3 s older than the last one sent: new base.
  EXPECT_EQ(ts.stamp(MediaTime::make(100700, 1000), 30000), cast::ntpTimeFromMilliseconds(30000));
  // 3.5 s newer: new base.
  EXPECT_EQ(ts.stamp(MediaTime::make(104200, 1000), 40000), cast::ntpTimeFromMilliseconds(40000));
  // Exactly 3.0 s newer keeps the base.
  EXPECT_EQ(ts.stamp(MediaTime::make(107200, 1000), 50000),
            cast::ntpTimeFromMilliseconds(40000) + (uint64_t(3) << 32));
  // No valid time: the current uptime, and the base stays.
  EXPECT_EQ(ts.stamp(MediaTime::invalid(), 60000), cast::ntpTimeFromMilliseconds(60000));
  // 107.7 s is 3.5 s past the base at 104.2 s, and 7 << 31 is 3.5 * 2^32. No reset happens,
  // although 3.5 s is over the limit for a forward jump, because jumps are measured from the last
  // time stamped (107.2 s) and not from the base. It also shows that the invalid time in between
  // left that state alone.
  EXPECT_EQ(ts.stamp(MediaTime::make(107700, 1000), 70000),
            cast::ntpTimeFromMilliseconds(40000) + (uint64_t(7) << 31));
  // After a reset the next valid time takes a new base, even though 107.8 s would have followed
  // smoothly on 107.7 s.
  ts.reset();
  EXPECT_FALSE(ts.hasBase());
  EXPECT_EQ(ts.stamp(MediaTime::make(107800, 1000), 80000), cast::ntpTimeFromMilliseconds(80000));
}

// Table for the rule that lets a captured frame into the encoder or skips it. Rows come in pairs
// around a threshold, such as a queue of 5 against 6, or a write aged 80 against 81, so changing a
// limit or turning > into >= breaks a named row.
TEST(AdmissionTest, DecisionOverItsInputs) {
  using cast::rules::Admission;
  struct Case {
    const char* what;
    // As the row labels show, the values are: queue length, outstanding bytes and age of the write
    // in the inner braces, then bit rate, frame rate, paused, key frame request and pictures
    // already in the encoder.
    cast::rules::AdmissionInput in;
    Admission verdict;
    // The flags report the network's condition apart from the verdict. A frame let through for key
    // request 1 still has queue and stalled set, while a skip caused by a pause or a full encoder
    // leaves all three false.
    bool bloated, queue, stalled;
  } cases[] = {
      {"idle socket", {{0, 0, 0}, 0, 30, false, 0, 0}, Admission::Admit, false, false, false},
      {"bloated",
       {{1, 800000, 81}, 0, 30, false, 0, 0},
       Admission::SkipNetwork,
       true,
       false,
       false},
      {"many bytes, young write",
       {{1, 800000, 80}, 0, 30, false, 0, 0},
       Admission::Admit,
       false,
       false,
       false},
      {"at the limit",
       {{1, 786432, 100}, 0, 30, false, 0, 0},
       Admission::Admit,
       false,
       false,
       false},
      {"queue of 6", {{6, 0, 0}, 0, 30, false, 0, 0}, Admission::SkipNetwork, false, true, false},
      {"queue of 5", {{5, 0, 0}, 0, 30, false, 0, 0}, Admission::Admit, false, false, false},
      {"stalled", {{0, 10, 251}, 0, 30, false, 0, 0}, Admission::SkipNetwork, false, false, true},
      {"paused", {{0, 0, 0}, 0, 30, true, 0, 0}, Admission::SkipNetwork, false, false, false},
      {"key request passes",
       {{6, 0, 300}, 0, 30, false, 1, 9},
       Admission::Admit,
       false,
       true,
       true},
      {"key request waits out the pause",
       {{0, 0, 0}, 0, 30, true, 1, 0},
       Admission::SkipNetwork,
       false,
       false,
       false},
      {"request 2 does not",
       {{6, 0, 0}, 0, 30, false, 2, 0},
       Admission::SkipNetwork,
       false,
       true,
       false},
      {"encoder full",
       {{0, 0, 0}, 0, 30, false, 0, 5},
       Admission::SkipEncoderBusy,
       false,
       false,
       false},
      {"encoder at 4", {{0, 0, 0}, 0, 30, false, 0, 4}, Admission::Admit, false, false, false},
      {"high bitrate raises the limit",
       {{0, 1500000, 100}, 80000000, 30, false, 0, 0},
       Admission::Admit,
       false,
       false,
       false},
  };
  for (const auto& c : cases) {
    auto d = cast::rules::decideAdmission(c.in);
    // Request 1 overrides a long queue, a stall and a full encoder, but not a pause; request 2
    // overrides none of the conditions tried with it. Being bloated takes two things at once: more
    // bytes than outstandingLimit gives and a write older than 80. At 80000000 bit/s the limit is
    // 1600000 bytes, so 1500000 bytes pass even at age 100.
    EXPECT_EQ(d.verdict, c.verdict) << c.what;
    EXPECT_EQ(d.bloated, c.bloated) << c.what;
    EXPECT_EQ(d.queue, c.queue) << c.what;
    EXPECT_EQ(d.stalled, c.stalled) << c.what;
  }
}

// The limit is twice the bytes sent in a time window, and never under 786432. The window is 2000 /
// fps milliseconds but at least 80: at 80000000 bit/s and 10 fps it is 200 ms, so 10000000 B/s *
// 0.2 s * 2 = 4000000 bytes.
TEST(AdmissionTest, OutstandingLimit) {
  struct Case {
    int64_t bitrate, fps;
    uint64_t limit;
  } cases[] = {
      {0, 30, 786432},          // default rate: 80 ms of it is far below the 768 KiB floor
      {40000000, 30, 800000},   // 2000/30 ms is under 80 ms: 0.08 s * 5e6 B/s * 2
      {80000000, 60, 1600000},  //
      {80000000, 10, 4000000},  // 200 ms window
      {80000000, 0, 40000000},  // fps 0 counts as 1: 2000 ms
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cast::rules::outstandingLimit(c.bitrate, c.fps), c.limit)
        << c.bitrate << "@" << c.fps;
  }
}

// The arguments are: first frame, pending request, interval, current time and time of the last
// forced key frame, all times in milliseconds.
TEST(KeyFrameTest, ForcedWhenFirstRequestedOrDue) {
  using cast::rules::keyFrameForced;
  EXPECT_TRUE(keyFrameForced(true, 0, 86400000, 5000, 0));
  EXPECT_TRUE(keyFrameForced(false, 1, 86400000, 5000, 0));
  EXPECT_TRUE(keyFrameForced(false, 2, 86400000, 5000, 0));
  EXPECT_FALSE(keyFrameForced(false, 0, 86400000, 5000, 0));
  // The interval is inclusive: 6000 - 5000 = 1000 is due, 999 is not.
  EXPECT_TRUE(keyFrameForced(false, 0, 1000, 6000, 5000));
  EXPECT_FALSE(keyFrameForced(false, 0, 1000, 5999, 5000));
  // An interval of 0 turns periodic key frames off instead of making every frame one.
  EXPECT_FALSE(keyFrameForced(false, 0, 0, 99999, 0));

  using cast::rules::tooSoon;
  // With no earlier frame there is nothing to be too close to, so an invalid previous time lets
  // the frame through.
  EXPECT_FALSE(tooSoon(MediaTime::invalid(), MediaTime::make(1, 1000), 30));
  EXPECT_TRUE(tooSoon(MediaTime::make(1000, 1000), MediaTime::make(1021, 1000), 30));
  // The threshold sits well below the 33.3 ms frame spacing of 30 fps, between 21 and 22 ms, so a
  // frame that arrives somewhat early is kept.
  EXPECT_FALSE(tooSoon(MediaTime::make(1000, 1000), MediaTime::make(1022, 1000), 30));
  // A frame rate of 0 doesn't switch the check off: a gap of 600 ms still counts as too soon.
  EXPECT_TRUE(tooSoon(MediaTime::make(1000, 1000), MediaTime::make(1600, 1000), 0));
}

// The byte limit is the bit rate in bytes plus a quarter, rounded up, with a floor of 131072.
// 800000 bit/s would give 125000 and is lifted to the floor; 838861 gives 131072.03 and rounds up
// to 131073, the first value above it. Zero inputs are replaced by a default bit rate and 1 fps.
TEST(RatePropertiesTest, DefaultsAndDataRateFloor) {
  auto r = cast::rules::rateProperties(0, 0);
  EXPECT_EQ(r.averageBitRate, 6710886);
  EXPECT_EQ(r.expectedFrameRate, 1);
  EXPECT_EQ(r.dataRateLimitBytes, 1048576);  // ceil(6710886 / 8 * 1.25)
  EXPECT_EQ(cast::rules::rateProperties(800000, 30).dataRateLimitBytes, 131072);
  EXPECT_EQ(cast::rules::rateProperties(838860, 30).dataRateLimitBytes, 131072);
  EXPECT_EQ(cast::rules::rateProperties(838861, 30).dataRateLimitBytes, 131073);
  EXPECT_EQ(cast::rules::rateProperties(8000000, 60).dataRateLimitBytes, 1250000);
}

// A new size or frame rate needs an encoder restart, while a new bit rate can be applied to the
// running encoder. Both flags can be set together, as in the last row.
TEST(EncoderChangeTest, SizeOrRateRestartsAndABitrateAloneIsAppliedLive) {
  using cast::rules::encoderChange;
  const Size now{1280, 720};
  struct Case {
    Size wanted;
    int64_t fps;
    // A missing, zero or negative request means no wish, and the current bit rate is kept.
    std::optional<int64_t> asked;
    int64_t bitrate;
    bool sizeOrRate, bitrateChanged;
  } cases[] = {
      {{1280, 720}, 30, std::nullopt, 0, false, false},  // nothing new
      {{1280, 720}, 30, 0, 0, false, false},             // 0 keeps the current bitrate
      {{1280, 720}, 30, -5, 0, false, false},
      {{1280, 720}, 30, 3000000, 3000000, false, true},  // live
      {{640, 360}, 30, std::nullopt, 0, true, false},    // restart
      {{1280, 720}, 15, 3000000, 3000000, true, true},
  };
  for (const auto& c : cases) {
    auto change = encoderChange(now, 30, 0, c.wanted, c.fps, c.asked);
    EXPECT_EQ(change.bitrate, c.bitrate);
    EXPECT_EQ(change.sizeOrRate, c.sizeOrRate);
    EXPECT_EQ(change.bitrateChanged, c.bitrateChanged);
  }
  // The same bitrate again is no change.
  EXPECT_FALSE(encoderChange(now, 30, 3000000, now, 30, 3000000).bitrateChanged);
}

// Each 4-byte big-endian length is replaced by the start code 0, 0, 0, 1. Both are four bytes
// long, so the output has the size of the input, plus any headroom.
TEST(H264PacketTest, LengthPrefixedUnitsBecomeAnnexB) {
  std::vector<uint8_t> u1(10, 0x65), u2(20, 0x41);
  std::vector<uint8_t> block = {0, 0, 0, 10};
  block.insert(block.end(), u1.begin(), u1.end());
  block.insert(block.end(), {0, 0, 0, 20});
  block.insert(block.end(), u2.begin(), u2.end());
  ASSERT_EQ(block.size(), 38u);
  cast::H264Packet p;
  EXPECT_TRUE(p.packetizeAVC(block));
  std::vector<uint8_t> expected = {0, 0, 0, 1};
  expected.insert(expected.end(), u1.begin(), u1.end());
  expected.insert(expected.end(), {0, 0, 0, 1});
  expected.insert(expected.end(), u2.begin(), u2.end());
  EXPECT_EQ(p.data(), expected);
  // Behind headroom for the packet header: the same units after that many zero bytes.
  EXPECT_TRUE(p.packetizeAVC(block, 128));
  expected.insert(expected.begin(), 128, 0);
  EXPECT_EQ(p.data(), expected);
}

// Units complete before the damage are kept, and the return value says whether the whole block was
// consumed. A length of 0xffffffff is the telling case: adding 4 to it in 32 bits wraps to 3, so a
// bounds check done by such a sum would pass. A zero-length unit is accepted when more data
// follows, but a block that ends right after its length field is reported as malformed.
TEST(H264PacketTest, MalformedBlocksNeverReadPastTheEnd) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    std::vector<uint8_t> out;
    bool clean;
  } cases[] = {
      {"empty", {}, {}, true},
      {"only a length", {0, 0, 0, 0}, {}, false},
      {"shorter than a length", {0, 0, 1}, {}, false},
      {"unit then a 3-byte tail", {0, 0, 0, 2, 9, 9, 1, 2, 3}, {0, 0, 0, 1, 9, 9}, false},
      {"length past the end", {0, 0, 0, 9, 1, 2}, {}, false},
      {"second length past the end",
       {0, 0, 0, 1, 7, 0xff, 0xff, 0xff, 0xff, 1, 2},
       {0, 0, 0, 1, 7},
       false},
      {"zero-length unit", {0, 0, 0, 0, 0, 0, 0, 1, 5}, {0, 0, 0, 1, 0, 0, 0, 1, 5}, true},
  };
  for (const auto& c : cases) {
    cast::H264Packet p;
    EXPECT_EQ(p.packetizeAVC(c.block), c.clean) << c.what;
    EXPECT_EQ(p.data(), c.out) << c.what;
  }
}

// Packs a sample the way the packetizer's next stage sees it: type, payload (headroom dropped).
struct Packed {
  uint16_t type;
  std::vector<uint8_t> payload;
  // Only the address of the packet's buffer, kept to tell a moved buffer from a copied one. It
  // must not be dereferenced, since the packet may be gone by the time it is compared.
  const uint8_t* storage;
};

// The same picture goes in twice, once length-prefixed and once as Annex B with headroom already
// in front. Both must yield the same payload, but only the first may cost a copy.
TEST(VideoPacketizerTest, AnEncoderAnnexBPictureMovesOnUncopiedAndMatchesTheConvertedOne) {
  std::vector<uint8_t> u1(40, 0x65), u2(30, 0x41);
  media::EncodedSample lengthPrefixed;
  lengthPrefixed.block = {0, 0, 0, 40};
  lengthPrefixed.block.insert(lengthPrefixed.block.end(), u1.begin(), u1.end());
  lengthPrefixed.block.insert(lengthPrefixed.block.end(), {0, 0, 0, 30});
  lengthPrefixed.block.insert(lengthPrefixed.block.end(), u2.begin(), u2.end());
  lengthPrefixed.keyFrame = true;
  media::EncodedSample annexB = lengthPrefixed;
  annexB.block.clear();
  // The header's room is reserved before the first start code, so the packet header can be written
  // there without shifting the picture.
  annexB.annexB = std::make_shared<std::vector<uint8_t>>(cast::kMediaHeaderSize, 0);
  annexB.annexB->insert(annexB.annexB->end(), {0, 0, 0, 1});
  annexB.annexB->insert(annexB.annexB->end(), u1.begin(), u1.end());
  annexB.annexB->insert(annexB.annexB->end(), {0, 0, 0, 1});
  annexB.annexB->insert(annexB.annexB->end(), u2.begin(), u2.end());
  annexB.headroom = cast::kMediaHeaderSize;

  for (const bool scramble : {false, true}) {
    std::vector<std::vector<Packed>> outs;
    std::vector<int64_t> copies;
    for (const auto* sample : {&lengthPrefixed, &annexB}) {
      media::EncodedSample s = *sample;
      // Copying the sample copies only the shared pointer. Each run gets its own buffer, so that
      // taking it over or changing it in place can't alter the input of the next round.
      if (s.annexB) s.annexB = std::make_shared<std::vector<uint8_t>>(*sample->annexB);
      const uint8_t* storage = s.annexB ? s.annexB->data() : nullptr;
      cast::VideoPacketizer packetizer({"Test", true, true, false, "scrambled"}, 1);
      std::vector<Packed> out;
      packetizer.packetize(
          s, {}, nullptr, scramble, cast::ScrambleKey::builtIn(),
          {[&](uint16_t type, std::vector<uint8_t>&& packet, MediaTime) {
             EXPECT_GE(packet.size(), cast::kMediaHeaderSize);
             out.push_back(
                 {type, {packet.begin() + cast::kMediaHeaderSize, packet.end()}, packet.data()});
           },
           {},
           {}});
      ASSERT_EQ(out.size(), 1u);
      if (storage) {
        EXPECT_EQ(out[0].storage, storage);  // the encoder's own buffer went on
      }
      outs.push_back(out);
      copies.push_back(packetizer.pictureCopies());
    }
    // Scrambling is announced by the packet type, 0x103 in place of 0x101.
    EXPECT_EQ(outs[0][0].type, scramble ? 0x103 : 0x101);
    EXPECT_EQ(outs[0][0].payload, outs[1][0].payload);
    // One copy for the length-prefixed sample, none for the Annex B one.
    EXPECT_EQ(copies, (std::vector<int64_t>{1, 0}));
  }
}

TEST(VideoPacketizerTest, EachPathsConfigurationRule) {
  // firstFrame / resend / key -> what goes out, for the shareable-content rule (configuration
  // before any first picture, non-key pictures held while it is due) and the display-stream
  // rule (configuration only before a key frame).
  struct Case {
    // The first two select the rule under test: anyFirst lets a due configuration go out ahead of
    // any picture, not just a key frame, and hold drops non-key pictures while it is due.
    bool anyFirst, hold, firstFrame, resend, key;
    std::vector<uint16_t> types;
    // Whether a configuration is still due afterwards. It stays due when nothing was sent, or when
    // a non-key picture went out without one. A resend request waiting for a key frame doesn't
    // count here, and it doesn't hold pictures back either.
    bool firstFrameAfter;
  } cases[] = {
      {true, true, true, false, true, {0x100, 0x101}, false},
      {true, true, true, false, false, {}, true},
      {true, true, false, true, false, {0x101}, false},
      {true, true, false, true, true, {0x100, 0x101}, false},
      {true, false, true, false, false, {0x100, 0x101}, false},
      {false, false, true, false, false, {0x101}, true},
      {false, false, true, false, true, {0x100, 0x101}, false},
      {false, false, false, true, true, {0x100, 0x101}, false},
      {false, false, false, false, true, {0x101}, false},
  };
  for (const auto& c : cases) {
    // Admission submitted the picture with a key-frame request pending, and (firstFrame) in an
    // episode that needs a configuration.
    const cast::FrameNote note{c.firstFrame, 1, 1, 7};
    cast::VideoPacketizer packetizer({"Test", c.anyFirst, c.hold, true, "scrambled"}, 1);
    if (c.resend) packetizer.resendConfigurationWithNextKeyFrame();
    media::EncodedSample s;
    // In H.264 the low five bits of a unit's first byte give its type: 0x65 is type 5, a key
    // picture slice, and 0x41 is type 1, an ordinary one. The sets below start with 0x67 and 0x68,
    // types 7 and 8.
    s.block = {0, 0, 0, 2, uint8_t(c.key ? 0x65 : 0x41), 0x88};
    s.sps = {0x67, 1};
    s.pps = {0x68, 2};
    s.keyFrame = c.key;
    std::vector<uint16_t> types;
    std::vector<uint64_t> configsSent, requestsFulfilled;
    packetizer.packetize(
        s, note, nullptr, false, cast::ScrambleKey::builtIn(),
        {[&](uint16_t type, std::vector<uint8_t>&&, MediaTime) { types.push_back(type); },
         [&](uint64_t epoch) { configsSent.push_back(epoch); },
         [&](uint64_t serial) { requestsFulfilled.push_back(serial); }});
    const std::string what = std::to_string(c.anyFirst) + std::to_string(c.hold) +
                             std::to_string(c.firstFrame) + std::to_string(c.resend) +
                             std::to_string(c.key);
    EXPECT_EQ(types, c.types) << what;
    EXPECT_EQ(packetizer.configurationIsDue(), c.firstFrameAfter) << what;
    // A configuration that went out is reported with the episode it served.
    EXPECT_EQ(configsSent, !c.types.empty() && c.types[0] == 0x100 ? std::vector<uint64_t>{1}
                                                                   : std::vector<uint64_t>{})
        << what;
    // A key frame that went out fulfils the request.
    EXPECT_EQ(requestsFulfilled,
              c.key && !c.types.empty() ? std::vector<uint64_t>{7} : std::vector<uint64_t>{})
        << what;
  }
}

// Reports arrive after a delay, so clearing the book without a check would lose a request made in
// the meantime. The note carries the identity of what it answered, and a change clears an entry
// only if that is still the current one.
TEST(KeyFrameBookTest, APacketizerReportClearsOnlyWhatNothingNewerReplaced) {
  // Admission asks for a configuration and takes a request; the key frame submitted with that
  // note goes out, and the packetizer's reports reach the book as changes run later (on the
  // capture queue), by which time admission may have asked again.
  struct Case {
    bool newerConfiguration, newerRequest;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    cast::KeyFrameBook book;
    book.askForConfiguration();
    book.takeRequest(1);
    const cast::FrameNote note = book.note();
    EXPECT_TRUE(note.configDue);
    EXPECT_EQ(note.idrReq, 1);

    std::vector<cast::KeyFrameBook::Change> queued;
    cast::VideoPacketizer::Output out{[](uint16_t, std::vector<uint8_t>&&, MediaTime) {}, {}, {}};
    // reportTo turns the packetizer's reports into changes to a book. Holding them in a list plays
    // the part of the capture queue and lets the test slip newer requests in before they run.
    out.reportTo([&](cast::KeyFrameBook::Change change) { queued.push_back(std::move(change)); });
    cast::VideoPacketizer packetizer({"Test", true, true, false, "scrambled"}, 1);
    media::EncodedSample s;
    s.block = {0, 0, 0, 2, 0x65, 0x88};
    s.sps = {0x67, 1};
    s.pps = {0x68, 2};
    s.keyFrame = true;
    packetizer.packetize(s, note, nullptr, false, cast::ScrambleKey::builtIn(), out);
    ASSERT_EQ(queued.size(), 2u);  // the configuration went out, the request is fulfilled

    if (c.newerConfiguration) book.askForConfiguration();
    if (c.newerRequest) book.takeRequest(2);
    // This has to come after the newer requests are made; run earlier, the changes would meet only
    // the old entries and the race wouldn't be tested.
    for (auto& change : queued) change(book);
    const std::string what = std::to_string(c.newerConfiguration) + std::to_string(c.newerRequest);
    EXPECT_EQ(book.note().configDue, c.newerConfiguration) << what;
    EXPECT_EQ(book.request(), c.newerRequest ? 2 : 0) << what;
    // With nothing pending, the interval alone forces the next key frame.
    book.keyFrameForcedAt(5000);
    // 5999 is 999 ms after the forced key frame, just short of the interval, so only something
    // still pending can make one due.
    EXPECT_EQ(book.keyFrameDue(1000, 5999), c.newerConfiguration || c.newerRequest) << what;
    EXPECT_TRUE(book.keyFrameDue(1000, 6000)) << what;
  }
}

// The two sets go out together, each behind its own start code. If one is missing the result is
// empty, and the bytes of the previous call must not linger in the reused packet.
TEST(H264PacketTest, CodecConfigurationNeedsBothSets) {
  media::EncodedSample s;
  s.sps = {0x67, 1, 2};
  s.pps = {0x68, 3};
  cast::H264Packet p;
  p.packetizeSPS_PPS(s);
  EXPECT_EQ(p.data(), (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}));
  s.pps.clear();
  p.packetizeSPS_PPS(s);
  EXPECT_TRUE(p.data().empty());
}

// The vector makes the sums overflow a byte and the permutation reverses the order, so a wrong
// sequence of steps or a missing wrap shows. For output[0], payload[15] = 0xf0 plus vector[15] =
// 0xff is 0x1ef, which is kept as 0xef.
TEST(ScrambleTest, AddsTheVectorThenPermutes) {
  cast::ScrambleKey key;
  for (int i = 0; i < 16; ++i) {
    key.vector[i] = uint8_t(0xf0 + i);
    key.permutation[i] = uint32_t(15 - i);
  }
  std::vector<uint8_t> payload(20);
  for (int i = 0; i < 20; ++i) payload[i] = uint8_t(i * 16);
  cast::scrambleFramePrefix(payload, key);
  // result[j] = 16j + 0xf0 + j (mod 256); output[i] = result[15 - i]; bytes 16.. untouched
  std::vector<uint8_t> expected = {0xef, 0xde, 0xcd, 0xbc, 0xab, 0x9a, 0x89, 0x78, 0x67, 0x56,
                                   0x45, 0x34, 0x23, 0x12, 0x01, 0xf0, 0x00, 0x10, 0x20, 0x30};
  EXPECT_EQ(payload, expected);
  // A payload shorter than the 16-byte prefix is left as it is, since the permutation would reach
  // past its end.
  std::vector<uint8_t> shortPayload = {1, 2, 3};
  cast::scrambleFramePrefix(shortPayload, key);
  EXPECT_EQ(shortPayload, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ScrambleTest, KeyComesFromSettingsAndBadValuesFallBack) {
  auto defaults = foundation::UserDefaults::inMemory();
  auto builtIn = cast::ScrambleKey::builtIn();
  EXPECT_TRUE(cast::ScrambleKey::isPermutation(builtIn.permutation));
  auto k = cast::ScrambleKey::fromSettings(*defaults);
  EXPECT_EQ(k.vector, builtIn.vector);
  // Swapping just the first two indices gives a valid permutation that still differs from the
  // plain order, so permutation[0] == 1 proves the setting was read.
  std::vector<int> v(16, 3), p = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  defaults->setObject(cast::ScrambleKey::kVectorKey, v);
  defaults->setObject(cast::ScrambleKey::kPermutationKey, p);
  k = cast::ScrambleKey::fromSettings(*defaults);
  EXPECT_EQ(k.vector[5], 3);
  EXPECT_EQ(k.permutation[0], 1u);
  // Two ways to be invalid: sixteen entries that repeat one index are no permutation, and fifteen
  // entries are too few for the vector. The built-in arrays take their place.
  defaults->setObject(cast::ScrambleKey::kPermutationKey, std::vector<int>(16, 0));
  defaults->setObject(cast::ScrambleKey::kVectorKey, std::vector<int>(15, 0));
  k = cast::ScrambleKey::fromSettings(*defaults);
  EXPECT_EQ(k.permutation, builtIn.permutation);
  EXPECT_EQ(k.vector, builtIn.vector);
}

// A listener that writes its id into a shared log, so the log shows who was called and in what
// order. The log isn't owned and must outlive the calls.
struct Member {
  std::vector<int>* log;
  int id;
  void hello() { log->push_back(id); }
};

TEST(MulticastDelegateTest, OrderedWeakAndWithoutDuplicates) {
  std::vector<int> log;
  cast::MulticastDelegate<Member> m;
  auto a = std::make_shared<Member>(Member{&log, 1});
  auto b = std::make_shared<Member>(Member{&log, 2});
  auto c = std::make_shared<Member>(Member{&log, 3});
  m.add(a);
  m.add(b);
  // Adding a again neither calls it twice nor moves it behind b.
  m.add(a);
  m.add(c);
  m.forEach([](Member& x) { x.hello(); });
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
  // The list holds no ownership, so this destroys b, and forEach must skip it without a call to
  // remove. c stays alive and leaves by its address instead.
  b.reset();
  m.remove(c.get());
  log.clear();
  m.forEach([](Member& x) { x.hello(); });
  EXPECT_EQ(log, (std::vector<int>{1}));
  EXPECT_EQ(m.count(), 1u);
}

}  // namespace

namespace {

// The picked rectangle spans x 100 to 500 and y 100 to 400. In the largest-wins row, A overlaps it
// by 40 * 40 = 1600 and B by 300 * 200 = 60000, so B is chosen even though it comes later. A
// window starting at x = 500 shares only an edge, which is no overlap.
TEST(PickerExpansionTest, LargestOverlapOfAnOnScreenWindowPicksTheApplication) {
  auto win = [](uint32_t id, const char* app, capture::Rect r, bool on = true) {
    capture::WindowInfo w;
    w.id = id;
    w.appId = app;
    w.frame = r;
    w.onScreen = on;
    return w;
  };
  const capture::Rect picked{100, 100, 400, 300};
  struct Case {
    const char* what;
    std::vector<capture::WindowInfo> windows;
    std::optional<std::string> app;
  } cases[] = {
      {"no windows", {}, std::nullopt},
      {"no overlap", {win(1, "A", {600, 600, 50, 50})}, std::nullopt},
      {"touching only", {win(1, "A", {500, 100, 50, 50})}, std::nullopt},
      {"largest wins", {win(1, "A", {90, 90, 50, 50}), win(2, "B", {150, 150, 300, 200})}, "B"},
      {"a tie keeps the earlier",
       {win(1, "A", {100, 100, 100, 100}), win(2, "B", {300, 300, 100, 100})},
       "A"},
      {"off-screen ignored",
       {win(1, "A", {100, 100, 400, 300}, false), win(2, "B", {100, 100, 10, 10})},
       "B"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cast::applicationForPickedRect(c.windows, picked), c.app) << c.what;
  }
}

// The two rejected windows are copies of the accepted one with a single property changed, so each
// exclusion is tied to that property: being off screen, or having an empty title.
TEST(PickerExpansionTest, ChoicesListDisplaysThenTitledOnScreenWindows) {
  capture::ShareableContent content;
  content.displays.push_back({1, "main", {0, 0, 1920, 1080}, true});
  capture::WindowInfo a;
  a.id = 5;
  a.title = "Report";
  a.appName = "writer";
  a.onScreen = true;
  capture::WindowInfo hidden = a;
  hidden.id = 6;
  hidden.onScreen = false;
  capture::WindowInfo untitled = a;
  untitled.id = 7;
  untitled.title = "";
  content.windows = {a, hidden, untitled};
  auto choices = cast::ContentSharingPicker::choicesOf(content);
  ASSERT_EQ(choices.size(), 2u);
  EXPECT_EQ(choices[0].filter.kind, capture::ContentFilter::Kind::Display);
  EXPECT_EQ(choices[1].filter.window.id, 5u);
  EXPECT_EQ(choices[1].label, "writer — Report");
}

}  // namespace

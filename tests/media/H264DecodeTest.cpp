/*
 * Checks H.264 decoding in two stages: a buffer that splits start-code packets into
 * length-prefixed units, and a session that turns those units into pictures. A table drives the
 * splitter alone, with a recorder as its delegate. The stream tests join both stages through a
 * delegate that keeps the parameter sets, builds the session from them and decodes whatever else
 * arrives. The configuration therefore has to be pushed before the pictures. The last test shares
 * one session between two threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/H264DecoderBuffer.h"
#include "platform/media/H264DecompressionSession.h"
#include "support/castrx/X264Source.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Delivery {
  Bytes bytes;
  int type;
  bool operator==(const Delivery&) const = default;
};

struct DecodeRecorder : media::H264DecoderBufferDelegate {
  void decoderBuffer(media::H264DecoderBuffer&, std::span<const uint8_t> packet,
                     int naluType) override {
    // The span owns no bytes, so they are copied here to be compared after the push has returned.
    got.push_back({Bytes(packet.begin(), packet.end()), naluType});
  }
  std::vector<Delivery> got;
};

// Puts the unit's size in front as four bytes, most significant first: a three-byte unit starts
// with 0, 0, 0, 3.
Bytes prefixed(const Bytes& unit) {
  auto n = static_cast<uint32_t>(unit.size());
  Bytes out{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct SplitCase {
  const char* name;
  bool configuration;
  Bytes packet;
  std::vector<Delivery> expected;
};

TEST(H264DecoderBuffer, SplitsPacketsAsTheTableSays) {
  // The low five bits of a unit's first byte are its type: 0x65 gives 5, 0x41 gives 1, 0x67 gives
  // 7 and 0x68 gives 8.
  const Bytes slice5 = {0x65, 0x88, 0x84};
  const Bytes slice1a = {0x41, 0x9a, 0x02};
  const Bytes slice1b = {0x41, 0x9b, 0x03};
  const Bytes sps = {0x67, 0x42, 0xc0, 0x1e};
  const Bytes pps = {0x68, 0xce, 0x3c, 0x80};
  // Slices from one packet are expected in a single delivery, each with its own length, while
  // parameter sets come one per delivery. In the row with three zero bytes, the unit ends after
  // 0x11 and the 0x22 behind them is not delivered.
  const std::vector<SplitCase> cases = {
      {"one slice", false, cat({{0, 0, 0, 1}, slice5}), {{prefixed(slice5), 5}}},
      {"two slices gathered",
       false,
       cat({{0, 0, 0, 1}, slice1a, {0, 0, 1}, slice1b}),
       {{cat({prefixed(slice1a), prefixed(slice1b)}), 1}}},
      {"parameter sets alone, then the slice",
       false,
       cat({{0, 0, 0, 1}, sps, {0, 0, 0, 1}, pps, {0, 0, 0, 1}, slice5}),
       {{prefixed(sps), 7}, {prefixed(pps), 8}, {prefixed(slice5), 5}}},
      {"leading bytes skipped", false, cat({{9, 9, 0, 0, 1}, slice5}), {{prefixed(slice5), 5}}},
      {"three zero bytes end a unit",
       false,
       cat({{0, 0, 0, 1}, {0x65, 0x11, 0, 0, 0, 0x22}}),
       {{prefixed({0x65, 0x11}), 5}}},
      {"configuration in two parts",
       true,
       cat({{0, 0, 0, 1}, sps, {0, 0, 0, 1}, pps}),
       {{prefixed(sps), 7}, {prefixed(pps), 8}}},
      {"configuration with one start code is one unit",
       true,
       cat({{0, 0, 0, 1}, sps, pps}),
       {{prefixed(cat({sps, pps})), 7}}},
      {"configuration of 3-byte start codes",
       true,
       cat({{0, 0, 1}, sps, {0, 0, 1}, pps}),
       {{prefixed(sps), 7}, {prefixed(pps), 8}}},
      {"empty picture packet", false, {}, {}},
      {"start code alone", false, {0, 0, 0, 1}, {}},
  };
  for (const auto& c : cases) {
    DecodeRecorder rec;
    media::H264DecoderBuffer buffer(&rec);
    if (c.configuration) {
      buffer.pushFirstFrameData(c.packet.data(), static_cast<int>(c.packet.size()));
    } else {
      buffer.pushNotFirstFrameData(c.packet.data(), static_cast<int>(c.packet.size()));
    }
    EXPECT_EQ(rec.got, c.expected) << c.name;
  }
}

// Feeds a real stream through the splitter into the session, as the camera decoder does.
struct Pipeline : media::H264DecoderBufferDelegate {
  void decoderBuffer(media::H264DecoderBuffer&, std::span<const uint8_t> packet,
                     int type) override {
    if (type == 7) {
      // Drops the four-byte length, since the session is given the bare parameter set.
      sps.assign(packet.begin() + 4, packet.end());
    } else if (type == 8) {
      pps.assign(packet.begin() + 4, packet.end());
      // The build waits for the picture parameter set, so the sequence parameter set must have
      // come first; a false result means success.
      EXPECT_FALSE(session.build(sps, pps));
    } else if (auto picture = session.decode(packet)) {
      // An empty result adds nothing, so the number of pictures shows whether each decode gave
      // one.
      pictures.push_back(picture);
    }
  }
  Bytes sps, pps;
  media::H264DecompressionSession session;
  std::vector<media::DecodedPicturePtr> pictures;
};

TEST(H264DecompressionSession, DecodesEveryPictureOfAStream) {
  auto stream = castrxtest::makeH264Stream(5, 64, 48);
  ASSERT_EQ(stream.pictures.size(), 5u);
  Pipeline p;
  media::H264DecoderBuffer buffer(&p);
  buffer.pushFirstFrameData(reinterpret_cast<const uint8_t*>(stream.config.data()),
                            static_cast<int>(stream.config.size()));
  for (const auto& pic : stream.pictures) {
    buffer.pushNotFirstFrameData(reinterpret_cast<const uint8_t*>(pic.data()),
                                 static_cast<int>(pic.size()));
  }
  ASSERT_EQ(p.pictures.size(), 5u);
  EXPECT_EQ(p.session.builds(), 1);
  EXPECT_EQ(p.pictures[0]->width(), 64);
  EXPECT_EQ(p.pictures[0]->height(), 48);
  // The source's luma is x + y + 8f; the corner of the third picture is near 16.
  EXPECT_NEAR(p.pictures[2]->plane(0)[0], 16, 3);
  // Row 10, column 20 of the third picture: 20 + 10 + 8 * 2 = 46.
  EXPECT_NEAR(p.pictures[2]->plane(0)[p.pictures[2]->stride(0) * 10 + 20], 46, 3);
  // A picture outlives the session.
  p.session.destroy();
  EXPECT_FALSE(p.session.ready());
  EXPECT_NEAR(p.pictures[4]->plane(0)[0], 32, 3);
  EXPECT_FALSE(p.session.decode(Bytes{0, 0, 0, 1, 0x65}));
}

// Destroy and rebuild on one thread while another decodes: the one lock keeps the codec alive
// for the whole of each call (the sanitizer build shows a use after free otherwise).
TEST(H264DecompressionSession, DestroyDuringDecodeIsSafe) {
  auto stream = castrxtest::makeH264Stream(3, 64, 48);
  Pipeline p;
  media::H264DecoderBuffer buffer(&p);
  buffer.pushFirstFrameData(reinterpret_cast<const uint8_t*>(stream.config.data()),
                            static_cast<int>(stream.config.size()));
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done) {
      // The rebuild uses the parameter sets that the configuration push stored before this thread
      // started.
      p.session.destroy();
      (void)p.session.build(p.sps, p.pps);
    }
  });
  // Decode until the churn thread has rebuilt the session several times, however late it was
  // scheduled, so decodes really overlap destroys.
  const auto& pic = stream.pictures[0];  // the key frame decodes in any fresh session
  // Both conditions must be met to stop: 200 pushes and a build count of five, which includes the
  // build from the configuration push.
  for (int i = 0; i < 200 || p.session.builds() < 5; i++) {
    buffer.pushNotFirstFrameData(reinterpret_cast<const uint8_t*>(pic.data()),
                                 static_cast<int>(pic.size()));
  }
  // Set before the join, which would otherwise wait forever on the churn loop.
  done = true;
  churn.join();
  EXPECT_GE(p.session.builds(), 5);
}

}  // namespace

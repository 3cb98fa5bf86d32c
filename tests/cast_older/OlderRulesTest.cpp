#include <gtest/gtest.h>

#include "cast/older/AACEncoder.h"
#include "cast/older/AllInOneRules.h"
#include "support/sessionfake/FakeCursorReceiver.h"

namespace {

using cast::older::SenderKind;
using cast::rules::Size;

TEST(OlderRulesTest, CreationSizes) {
  struct Row {
    SenderKind kind;
    int64_t w, h;
    Size expected;
  } rows[] = {
      {SenderKind::ScreenInput, 2880, 1800, {1728, 1080}},
      {SenderKind::DisplayStream, 2880, 1800, {1728, 1080}},
      // The extended display's native size.
      {SenderKind::ScreenInput, 2560, 1600, {1728, 1080}},
      {SenderKind::DisplayStream, 2560, 1600, {1728, 1080}},
      // Small enough: only rounded, to a multiple of 8 or to even.
      {SenderKind::ScreenInput, 1366, 768, {1368, 768}},
      {SenderKind::DisplayStream, 1366, 768, {1366, 768}},
      {SenderKind::ScreenInput, 1920, 1080, {1920, 1080}},
      {SenderKind::DisplayStream, 1279, 719, {1280, 720}},
      // Portrait sources go into a 1080x1920 box.
      {SenderKind::DisplayStream, 1800, 2880, {1080, 1728}},
      {SenderKind::ScreenInput, 0, 0, {0, 0}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(cast::older::creationSize(r.kind, r.w, r.h), r.expected)
        << int(r.kind) << " " << r.w << "x" << r.h;
  }
}

TEST(OlderRulesTest, RequestedSizes) {
  struct Row {
    int64_t w, h, wantW, wantH;
    Size expected;
  } rows[] = {
      {1920, 1080, 1280, 720, {1280, 720}},
      {1366, 768, 1280, 720, {1280, 720}},
      // A box at least as large as the source keeps the source's size, rounded to even.
      {1920, 1080, 1920, 1080, {1920, 1080}},
      {1366, 768, 3840, 2160, {1366, 768}},
      {1279, 719, 3840, 2160, {1280, 720}},
      // A portrait source takes the box turned.
      {1080, 1920, 1280, 720, {720, 1280}},
      {2560, 1600, 1280, 720, {1152, 720}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(cast::older::requestedSize(r.w, r.h, r.wantW, r.wantH), r.expected)
        << r.w << "x" << r.h << " in " << r.wantW << "x" << r.wantH;
  }
}

TEST(OlderRulesTest, EncoderRates) {
  struct Row {
    SenderKind kind;
    int64_t height, bitrate;
    bool apple, is811;
    int64_t average, limit;
    std::optional<int64_t> keyInterval;
  } rows[] = {
      {SenderKind::ScreenInput, 1080, 0, false, false, 6710886, 1048576, 1440000},
      {SenderKind::ScreenInput, 1080, 4000000, false, false, 4000000, 1048576, 1440000},
      {SenderKind::DisplayStream, 1080, 0, false, false, 3355443, 1048576, 1440000},
      {SenderKind::DisplayStream, 1080, 2000000, false, false, 2000000, 1048576, 1440000},
      {SenderKind::DisplayStream, 1600, 0, false, false, 6710886, 2097152, 1440000},
      {SenderKind::DisplayStream, 720, 1000000, true, true, 8388608, 20971520, std::nullopt},
      {SenderKind::DisplayStream, 720, 1000000, true, false, 5242880, 20971520, 4},
  };
  for (const auto& r : rows) {
    auto rates = cast::older::encoderRates(r.kind, r.height, r.bitrate, r.apple, r.is811);
    EXPECT_EQ(rates.averageBitRate, r.average);
    EXPECT_EQ(rates.dataRateLimitBytes, r.limit);
    EXPECT_EQ(rates.maxKeyFrameInterval, r.keyInterval);
  }
}

TEST(OlderRulesTest, KeyFramesAndStillPictureRepeats) {
  using cast::older::keyFrameForced;
  EXPECT_TRUE(keyFrameForced(true, 0, 0, 100, 0));
  EXPECT_TRUE(keyFrameForced(false, 1, 0, 100, 100));    // held while the request stands
  EXPECT_FALSE(keyFrameForced(false, 0, 0, 100000, 0));  // no interval: no periodic key frames
  EXPECT_FALSE(keyFrameForced(false, 0, 2000, 2999, 1000));
  EXPECT_TRUE(keyFrameForced(false, 0, 2000, 3000, 1000));

  // fps 20: steps of 50 ms; the held picture is repeated from the third tick after a frame on.
  int64_t since = 0;
  std::vector<bool> repeats;
  for (int tick = 0; tick < 5; ++tick) {
    auto c = cast::older::repeatCheck(true, since, 20);
    repeats.push_back(c.repeat);
    since = c.sinceLastFrameMs;
  }
  EXPECT_EQ(repeats, (std::vector<bool>{false, false, true, true, true}));
  EXPECT_FALSE(cast::older::repeatCheck(false, 500, 20).repeat);
}

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(uint8_t(b));
  return out;
}

TEST(OlderRulesTest, CursorPackets) {
  struct Row {
    bool visible;
    double x, y;
    int64_t w, h;
    std::vector<uint8_t> packet;
  } rows[] = {
      // The middle of a 1440x900 screen.
      {true, 720, 450, 1440, 900,
       bytes({0x29, 0x29, 0, 0, 1, 0, 0, 0, 0xC0, 0x03, 0, 0, 0x1C, 0x02, 0, 0,
              0,    0,    0, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0,    0,    0, 0})},
      // Origin, hidden cursor.
      {false, 0, 0, 1920, 1080, bytes({0x29, 0x29, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                       0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      // Left of the screen (a second display): negative, little-endian two's complement.
      {true, -1280, 1079.6, 1280, 1080,
       bytes({0x29, 0x29, 0, 0, 1, 0, 0, 0, 0x81, 0xF8, 0xFF, 0xFF, 0x38, 0x04, 0, 0,
              0,    0,    0, 0, 0, 0, 0, 0, 0,    0,    0,    0,    0,    0,    0, 0})},
  };
  for (const auto& r : rows) {
    auto p = cast::older::cursorPacket(r.visible, cast::older::cursorPoint(r.x, r.y, r.w, r.h));
    EXPECT_EQ(std::vector<uint8_t>(p.begin(), p.end()), r.packet) << r.x << "," << r.y;
    // The fake receiver reads it as it was meant.
    auto parsed = fakecast::FakeCursorReceiver::parse({p.begin(), p.end()});
    EXPECT_TRUE(parsed.wellFormed);
    EXPECT_EQ(parsed.visible, r.visible);
  }
}

TEST(OlderRulesTest, AdtsHeaders) {
  struct Row {
    uint32_t length;
    std::array<uint8_t, 7> header;
  } rows[] = {
      {100, {0xFF, 0xF9, 0x50, 0x40, 0x0D, 0x7F, 0xFC}},
      {0, {0xFF, 0xF9, 0x50, 0x40, 0x00, 0xFF, 0xFC}},
      // 2041 + 7 = 2048 sets frame-length bit 11.
      {2041, {0xFF, 0xF9, 0x50, 0x41, 0x00, 0x1F, 0xFC}},
      {8184, {0xFF, 0xF9, 0x50, 0x43, 0xFF, 0xFF, 0xFC}},
  };
  for (const auto& r : rows)
    EXPECT_EQ(cast::AACEncoder::adtsDataForPacketLength(r.length), r.header) << r.length;
}

}  // namespace

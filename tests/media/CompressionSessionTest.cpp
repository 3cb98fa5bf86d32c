/*
 * Feeds synthetic pictures to H.264 compression sessions and checks the samples they report to a
 * delegate. A session reports through a serial queue into a recorder. Tests wait with
 * completeFrames, or end the session with invalidate, before they read the recorder's lists,
 * because they read them without its lock. NAL types found in a sample tell key pictures from
 * others, and a second session given the same input serves as reference where two forms of output
 * or two sources of pictures are compared.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/media/CompressionSession.h"
#include "platform/media/VideoFramePool.h"

namespace {

using media::CompressionSession;
using media::EncodedSample;
using media::MediaTime;

// The lock covers callbacks that run on the queue's thread; samples are stored in order of
// arrival, so index i stands for the i-th accepted frame as long as none is dropped.
struct Recorder : media::CompressionSessionDelegate {
  std::mutex mutex;
  std::vector<EncodedSample> encoded;
  std::vector<MediaTime> dropped;
  void compressionSessionDidEncode(CompressionSession&, const EncodedSample& s) override {
    std::lock_guard lock(mutex);
    encoded.push_back(s);
  }
  void compressionSessionDidDrop(CompressionSession&, MediaTime pts,
                                 const std::optional<foundation::Error>&) override {
    std::lock_guard lock(mutex);
    dropped.push_back(pts);
  }
};

// Walks a length-prefixed block; returns the NAL types, or nothing when a length runs past.
std::optional<std::vector<int>> nalTypes(const std::vector<uint8_t>& block) {
  // The bytes 00 00 00 02 65 88 give n = 2 and type 5, then o moves to 6, the end. An empty block
  // yields an empty list, not nullopt.
  std::vector<int> types;
  size_t o = 0;
  while (o < block.size()) {
    if (block.size() - o < 4) return std::nullopt;
    uint32_t n = (uint32_t(block[o]) << 24) | (uint32_t(block[o + 1]) << 16) |
                 (uint32_t(block[o + 2]) << 8) | block[o + 3];
    // Comparing n with the room left avoids a sum that could wrap, and refusing zero makes sure
    // that block[o + 4], the NAL header, exists.
    if (n == 0 || n > block.size() - o - 4) return std::nullopt;
    types.push_back(block[o + 4] & 0x1f);
    o += 4 + n;
  }
  return types;
}

// Luma is a diagonal ramp that shifts by 7 per seed, so successive frames differ: x = 10, y = 20,
// seed = 4 gives 58. Chroma is flat grey. Width and height must be even, as the chroma loops cover
// exactly half of each.
std::shared_ptr<media::VideoFrame> pattern(int w, int h, int seed) {
  auto f = media::VideoFrame::allocate(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f->plane(0)[y * f->stride(0) + x] = uint8_t((x + y + seed * 7) & 0xff);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) f->plane(p)[y * f->stride(p) + x] = 128;
  return f;
}

class CompressionSessionTest : public ::testing::Test {
 protected:
  // Both members belong to the fixture and so outlive the sessions, which are locals of the test
  // bodies; the session gets the recorder as a plain pointer.
  std::shared_ptr<foundation::DispatchQueue> out = foundation::DispatchQueue::serial("test.out");
  Recorder rec;

  // Builds a session ready for frames, reporting to `to` or, when that is null, to `rec`. The
  // setters answer with an optional error, so EXPECT_FALSE means the setting was accepted.
  // Preparing comes last and is required: an unprepared session refuses frames.
  std::shared_ptr<CompressionSession> make(int w = 64, int h = 48, Recorder* to = nullptr) {
    media::CompressionSessionConfig cfg{w, h, "ultrafast", "zerolatency"};
    foundation::Error err;
    auto s = media::createH264CompressionSession(cfg, to ? to : &rec, out, &err);
    EXPECT_TRUE(s) << err.message;
    if (!s) return s;
    EXPECT_FALSE(s->setRealTime(true));
    EXPECT_FALSE(s->setAllowFrameReordering(false));
    // 2,592,000 frames, a day at 30 per second: no key frame falls due by interval during a test,
    // so those that appear are the ones requested through encodeFrame's last argument.
    EXPECT_FALSE(s->setMaxKeyFrameInterval(30 * 86400));
    EXPECT_FALSE(s->setExpectedFrameRate(30));
    EXPECT_FALSE(s->setAverageBitRate(1000000));
    EXPECT_FALSE(s->setDataRateLimit(156250, 1));
    EXPECT_FALSE(s->setMaxFrameDelayCount(1));
    EXPECT_FALSE(s->prepareToEncodeFrames());
    return s;
  }
};

TEST_F(CompressionSessionTest, EveryFrameComesBackLengthPrefixedInOrderWithParameterSets) {
  auto s = make();
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(s->encodeFrame(pattern(64, 48, i), MediaTime::make(i * 33, 1000),
                               MediaTime::make(33, 1000), i == 0 || i == 4));
  }
  // Encoding runs apart from the caller; without this wait the counts below could be read while
  // samples are still arriving.
  s->completeFrames();
  EXPECT_EQ(s->pendingFrameCount(), 0);
  ASSERT_EQ(rec.encoded.size(), 6u);
  EXPECT_TRUE(rec.dropped.empty());
  for (int i = 0; i < 6; ++i) {
    const auto& e = rec.encoded[i];
    EXPECT_EQ(e.pts, MediaTime::make(i * 33, 1000));
    auto types = nalTypes(e.block);
    ASSERT_TRUE(types) << "frame " << i << " is not length-prefixed";
    // Type 5 is a slice of an IDR picture; only frames 0 and 4 asked for one.
    bool idr = std::count(types->begin(), types->end(), 5) > 0;
    EXPECT_EQ(idr, i == 0 || i == 4)
        << "frame " << i << " types " << ::testing::PrintToString(*types);
    EXPECT_EQ(e.keyFrame, idr);
    // Parameter sets live apart from the pictures.
    EXPECT_EQ(std::count(types->begin(), types->end(), 7), 0);
    // The sets must be non-empty before their first byte is read. That byte is the NAL header
    // itself, with no length or start code before it: type 7 for the SPS, 8 for the PPS.
    ASSERT_FALSE(e.sps.empty());
    ASSERT_FALSE(e.pps.empty());
    EXPECT_EQ(e.sps[0] & 0x1f, 7);
    EXPECT_EQ(e.pps[0] & 0x1f, 8);
  }
}

// On several cores a picture is encoded as several slices at once; each sample must still hold
// one whole picture (the packetizer sends a sample as one picture), of one kind of slice.
TEST_F(CompressionSessionTest, APictureEncodedInSlicesComesOutWholeInOneSample) {
  // Asks for the cores this process may run on, which can be fewer than the machine has, for
  // instance in a container.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const bool severalCores = CPU_COUNT(&set) >= 2;
  auto s = make(640, 480);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(s->encodeFrame(pattern(640, 480, i), MediaTime::make(i * 33, 1000),
                               MediaTime::make(33, 1000), i == 0 || i == 3));
  }
  s->completeFrames();
  ASSERT_EQ(rec.encoded.size(), 5u);
  size_t slices = 0;
  for (size_t i = 0; i < rec.encoded.size(); ++i) {
    auto types = nalTypes(rec.encoded[i].block);
    ASSERT_TRUE(types);
    const size_t idr = size_t(std::count(types->begin(), types->end(), 5));
    const size_t other = size_t(std::count(types->begin(), types->end(), 1));
    // The condition covers the whole `||`: pictures 0 and 3 may hold no slice of type 1, the
    // others none of type 5.
    EXPECT_EQ(i == 0 || i == 3 ? other : idr, 0u)
        << "picture " << i << " types " << ::testing::PrintToString(*types);
    // The first picture sets the slice count for the rest. Were a picture of four slices spread
    // over two samples, a sample would hold fewer than four and the sum below would differ.
    if (i == 0) slices = idr;
    EXPECT_EQ(idr + other, slices) << "picture " << i << " came out in pieces";
  }
  // With a single core the number of slices is left open; only its constancy is checked.
  if (severalCores) {
    EXPECT_GE(slices, 2u);
  }
}

TEST_F(CompressionSessionTest, AnnexBOutputCarriesTheSameUnitsBehindStartCodesAndHeadroom) {
  // Two sessions of the same settings, one asked for Annex-B behind 128 bytes of headroom.
  Recorder annexB;
  media::CompressionSessionConfig cfg{64, 48, "ultrafast", "zerolatency"};
  cfg.annexBHeadroom = 128;
  auto plain = make();
  // The local recorder is declared before this session and is therefore destroyed after it.
  auto direct = media::createH264CompressionSession(cfg, &annexB, out);
  ASSERT_TRUE(direct);
  EXPECT_FALSE(direct->setMaxKeyFrameInterval(30 * 86400));
  EXPECT_FALSE(direct->setAverageBitRate(1000000));
  EXPECT_FALSE(direct->setDataRateLimit(156250, 1));
  EXPECT_FALSE(direct->prepareToEncodeFrames());
  for (int i = 0; i < 4; ++i) {
    // Both sessions get equal pictures, times and key requests, so their outputs can be compared
    // byte for byte.
    for (auto* s : {plain.get(), direct.get()}) {
      ASSERT_TRUE(s->encodeFrame(pattern(64, 48, i), MediaTime::make(i * 33, 1000),
                                 MediaTime::make(33, 1000), i == 0 || i == 2));
    }
  }
  plain->completeFrames();
  direct->completeFrames();
  ASSERT_EQ(rec.encoded.size(), 4u);
  ASSERT_EQ(annexB.encoded.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& lp = rec.encoded[i];
    const auto& ab = annexB.encoded[i];
    EXPECT_TRUE(ab.block.empty());
    ASSERT_TRUE(ab.annexB);
    ASSERT_EQ(ab.headroom, 128u);
    EXPECT_EQ(ab.keyFrame, lp.keyFrame);
    EXPECT_EQ(ab.pts, lp.pts);
    EXPECT_EQ(ab.sps, lp.sps);
    // The length-prefixed picture with every length replaced by 00 00 00 01.
    std::vector<uint8_t> expected = lp.block;
    for (size_t o = 0; o + 4 <= expected.size();) {
      // The length has to be read before the start code overwrites it. Both take four bytes, so
      // nothing moves: a length of 5 at offset 0 becomes 00 00 00 01 and the next one is found at
      // offset 9.
      const size_t n = (size_t(expected[o]) << 24) | (size_t(expected[o + 1]) << 16) |
                       (size_t(expected[o + 2]) << 8) | expected[o + 3];
      expected[o] = expected[o + 1] = expected[o + 2] = 0;
      expected[o + 3] = 1;
      o += 4 + n;
    }
    // The picture starts after the headroom, whose contents are not compared.
    EXPECT_EQ(std::vector<uint8_t>(ab.annexB->begin() + 128, ab.annexB->end()), expected)
        << "picture " << i;
  }
}

TEST_F(CompressionSessionTest, PooledPicturesAreEncodedInPlaceAndGoBackToTheirPool) {
  // The encoder reads a pooled picture without copying it and lets it go once encoded: a pool
  // of one serves every frame, and the output is the same as for pictures of their own.
  auto pooled = make();
  Recorder own;
  auto reference = make(64, 48, &own);
  ASSERT_TRUE(reference);
  media::VideoFramePool pool(64, 48, 1);
  for (int i = 0; i < 5; ++i) {
    auto frame = pool.acquire();
    ASSERT_TRUE(frame) << "picture " << i << " was not given back";
    auto content = pattern(64, 48, i * 5);
    for (int p = 0; p < 3; ++p) {
      // Copies whole rows with their padding, which relies on both frames having the same stride.
      std::copy_n(content->plane(p), size_t(content->stride(p)) * size_t(content->planeHeight(p)),
                  frame->plane(p));
    }
    const auto pts = MediaTime::make(i * 33, 1000);
    // Moving the frame leaves the test without a reference, so the picture can return to the pool
    // as soon as the session lets go of it.
    ASSERT_TRUE(pooled->encodeFrame(std::move(frame), pts, MediaTime::make(33, 1000), i == 0));
    ASSERT_TRUE(reference->encodeFrame(content, pts, MediaTime::make(33, 1000), i == 0));
    // Waiting in every round matters: with a pool of one, the next acquire would otherwise find it
    // empty while the encoder still holds the picture.
    pooled->completeFrames();
    reference->completeFrames();
    EXPECT_EQ(pool.available(), 1);
  }
  ASSERT_EQ(rec.encoded.size(), 5u);
  ASSERT_EQ(own.encoded.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rec.encoded[i].block, own.encoded[i].block) << i;
  // A picture still queued when the session goes away goes back too.
  ASSERT_TRUE(pooled->encodeFrame(pool.acquire(), MediaTime::make(200, 1000), {}, false));
  pooled->invalidate();
  EXPECT_EQ(pool.available(), 1);
}

TEST_F(CompressionSessionTest, RefusesWrongSizesAndFramesAfterInvalidate) {
  auto s = make();
  EXPECT_FALSE(s->encodeFrame(pattern(32, 48, 0), MediaTime::make(0, 1000), {}, true));
  EXPECT_FALSE(s->encodeFrame(nullptr, MediaTime::make(0, 1000), {}, true));
  EXPECT_TRUE(s->encodeFrame(pattern(64, 48, 0), MediaTime::make(0, 1000), {}, true));
  s->invalidate();
  // A repeated invalidate must do no harm.
  s->invalidate();
  EXPECT_FALSE(s->encodeFrame(pattern(64, 48, 1), MediaTime::make(1, 1000), {}, false));
  EXPECT_EQ(s->pendingFrameCount(), 0);
  // The one accepted frame may be encoded or dropped, depending on how far it got before
  // invalidate, but it must be reported exactly once.
  EXPECT_EQ(rec.encoded.size() + rec.dropped.size(), 1u);
  // Here an error is expected: an invalidated session no longer takes settings.
  EXPECT_TRUE(s->setAverageBitRate(2000000).has_value());
}

TEST_F(CompressionSessionTest, UnpreparedSessionRefusesFramesAndOddSizesAreRefusedAtCreation) {
  media::CompressionSessionConfig cfg{64, 48, "ultrafast", "zerolatency"};
  auto s = media::createH264CompressionSession(cfg, &rec, out);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->encodeFrame(pattern(64, 48, 0), MediaTime::make(0, 1000), {}, true));
  foundation::Error err;
  // An odd width such as 63 cannot be halved evenly for the chroma planes.
  EXPECT_FALSE(media::createH264CompressionSession({63, 48}, &rec, out, &err));
  EXPECT_EQ(err.code, -1);
}

TEST_F(CompressionSessionTest, BitRateChangesWhileEncodingWithoutAKeyFrame) {
  auto s = make(320, 240);
  // Kept outside the lambda so that times and pictures carry on from the first run into the
  // second, and only the very first frame asks for a key frame.
  int i = 0;
  auto run = [&](int n) {
    for (int k = 0; k < n; ++k, ++i)
      ASSERT_TRUE(s->encodeFrame(pattern(320, 240, i * 13), MediaTime::make(i * 33, 1000),
                                 MediaTime::make(33, 1000), i == 0));
    s->completeFrames();
  };
  run(10);
  EXPECT_FALSE(s->setAverageBitRate(100000));
  EXPECT_FALSE(s->setDataRateLimit(131072, 1));
  run(10);
  EXPECT_EQ(s->properties().averageBitRate, 100000);
  ASSERT_EQ(rec.encoded.size(), 20u);
  // Starts at 1 because frame 0 is the requested key frame.
  for (size_t k = 1; k < rec.encoded.size(); ++k) EXPECT_FALSE(rec.encoded[k].keyFrame) << k;
}

TEST_F(CompressionSessionTest, OutputsArriveOnTheOutputQueueAndTimestampsMayRepeat) {
  auto s = make();
  std::atomic<bool> onQueue{true};
  // Notes whether each encoded sample arrives on the given queue, then records it as usual. The
  // flag only ever turns false, so one stray callback is enough to fail the test.
  struct QueueCheck : Recorder {
    std::shared_ptr<foundation::DispatchQueue> q;
    std::atomic<bool>* ok;
    void compressionSessionDidEncode(CompressionSession& c, const EncodedSample& e) override {
      if (!q->isCurrent()) *ok = false;
      Recorder::compressionSessionDidEncode(c, e);
    }
  } check;
  check.q = out;
  check.ok = &onQueue;
  media::CompressionSessionConfig cfg{64, 48, "ultrafast", "zerolatency"};
  auto s2 = media::createH264CompressionSession(cfg, &check, out);
  ASSERT_FALSE(s2->prepareToEncodeFrames());
  // Equal or falling timestamps are still encoded and reported with the caller's time.
  for (int t : {100, 100, 50})
    ASSERT_TRUE(s2->encodeFrame(pattern(64, 48, t), MediaTime::make(t, 1000), {}, false));
  s2->completeFrames();
  EXPECT_TRUE(onQueue);
  ASSERT_EQ(check.encoded.size(), 3u);
  // The third sample keeps its own time of 50 although 100 came before it.
  EXPECT_EQ(check.encoded[2].pts, MediaTime::make(50, 1000));
}

}  // namespace

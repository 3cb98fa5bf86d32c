#include <gtest/gtest.h>

#include <string>

#include "cast/PipelineStatistics.h"
#include "linkchannel/LogCapture.h"

namespace {

using media::MediaTime;

// A window of 30 pictures captured, encoded and sent, 1000 bytes each.
void steadySecond(cast::PipelineStatistics& s) {
  for (int i = 0; i < 30; ++i) {
    s.frameReceived();
    s.frameEncoded();
    s.packetSent(1000, true, 0, 1);
  }
}

TEST(PipelineStatisticsTest, ReportsEveryTroubledSecondAndQuietOnesEveryFiveSeconds) {
  linkchanneltest::LogCapture log;
  cast::PipelineStatistics s;
  s.reset(10000);
  EXPECT_FALSE(s.reportIfNeeded(10999, 30, 0, 0));  // the window is not a second old yet

  struct Step {
    uint64_t at;
    bool trouble;  // one frame skipped for the network
    bool reported;
  } steps[] = {
      {11000, false, true},   // the first window is always reported
      {12000, false, false},  // quiet
      {15000, false, false},  // 4 s after the last report
      {16000, false, true},   // 5 s after the last report
      {17000, true, true},    // a skip is always reported
      {18000, false, false},
  };
  for (const auto& step : steps) {
    steadySecond(s);
    if (step.trouble) s.networkSkipped();
    EXPECT_EQ(s.reportIfNeeded(step.at, 30, 0, 0), step.reported) << step.at;
  }
  EXPECT_EQ(log.count("fps(cap/enc/sent)="), 3u);

  // A rate that drops below fps - 3, or moves by more than 2 from the last report, is trouble.
  for (int i = 0; i < 26; ++i) s.packetSent(1000, true, 0, 0);
  EXPECT_TRUE(s.reportIfNeeded(19000, 30, 0, 0));
  for (int i = 0; i < 29; ++i) s.packetSent(1000, true, 0, 0);
  EXPECT_TRUE(s.reportIfNeeded(20000, 30, 0, 0));  // 29 after 26
  for (int i = 0; i < 29; ++i) s.packetSent(1000, true, 0, 0);
  EXPECT_FALSE(s.reportIfNeeded(21000, 30, 0, 0));
  // Many pending encodes, or a deep socket queue, are trouble too.
  for (int i = 0; i < 29; ++i) s.packetSent(1000, true, 0, 0);
  EXPECT_TRUE(s.reportIfNeeded(22000, 30, 4, 0));
  for (int i = 0; i < 29; ++i) s.packetSent(1000, true, 5, 0);
  EXPECT_TRUE(s.reportIfNeeded(23000, 30, 0, 0));
}

TEST(PipelineStatisticsTest, TheLineCarriesTheWindowsFiguresAndANewWindowStartsFromZero) {
  linkchanneltest::LogCapture log;
  cast::PipelineStatistics s;
  s.reset(0);
  for (int i = 0; i < 3; ++i) s.frameReceived();
  s.recordEncodeSubmission(MediaTime::make(1, 30), 100.0);
  s.recordEncodeSubmission(MediaTime::make(2, 30), 110.0);
  s.recordEncodeSubmission(MediaTime::make(3, 30), 120.0);
  s.encodeFinished(MediaTime::make(1, 30), 110.0);  // 10 ms
  s.encodeFinished(MediaTime::make(2, 30), 140.0);  // 30 ms
  s.removeEncodeSubmission(MediaTime::make(3, 30));
  s.encodeFinished(MediaTime::make(3, 30), 500.0);  // removed: no sample
  s.encodeFinished(MediaTime::make(9, 30), 500.0);  // never submitted: no sample
  s.frameEncoded();
  s.frameEncoded();
  s.packetSent(128 + 1920, false, 2, 3);  // configuration: bytes, not a picture
  s.packetSent(128 + 4096, true, 7, 1);
  s.networkSkipped();
  s.encoderDropped();
  s.encoderRefused();
  s.encoderRefused();
  ASSERT_TRUE(s.reportIfNeeded(1000, 30, 2, 4, "INTEL_PIPELINE", 7));
  EXPECT_EQ(log.count("INTEL_PIPELINE[7]: fps(cap/enc/sent)=3/2/1 bitrate=6KBps | "
                      "encode(avg/max)=20.0/30.0ms pending=2 | sockQueueMax=7 "
                      "drops(net/enc/back)=1/1/2"),
            1u);

  // The next window starts empty; its deepest queue starts at the depth handed over.
  EXPECT_EQ(s.framesReceived(), 0);
  EXPECT_EQ(s.framesSent(), 0);
  EXPECT_EQ(s.bytesSent(), 0);
  EXPECT_EQ(s.maxSocketQueueDepth(), 4);
  ASSERT_TRUE(s.reportIfNeeded(2000, 30, 0, 0));
  EXPECT_EQ(log.count("fps(cap/enc/sent)=0/0/0 bitrate=0KBps | encode(avg/max)=0.0/0.0ms "
                      "pending=0 | sockQueueMax=4 drops(net/enc/back)=0/0/0"),
            1u);

  // A new capture session forgets the last report; refusals are the caller's to clear.
  s.encoderRefused();
  s.reset(5000);
  EXPECT_FALSE(s.reportIfNeeded(5999, 30, 0, 0));
  ASSERT_TRUE(s.reportIfNeeded(6000, 30, 0, 0));
  EXPECT_EQ(log.count("fps(cap/enc/sent)="), 3u);
  EXPECT_EQ(log.count("drops(net/enc/back)=0/0/1"), 1u);
}

}  // namespace

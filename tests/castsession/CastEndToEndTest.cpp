// A whole cast with the real video stream (synthetic capture, real H.264 encode) and the real
// audio stream, to several fake receivers that decode what they get.

#include <gtest/gtest.h>

#include <algorithm>

#include "PipelineFixture.h"
#include "link/CastMoreListManager.h"
#include "link/DataManage.h"

using namespace sessiontest;

namespace {

constexpr const char* kAudioIn = "127.0.12.1";

bool hasIdrSlice(const std::vector<uint8_t>& annexB) {
  for (size_t i = 0; i + 4 < annexB.size(); ++i)
    if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 0 && annexB[i + 3] == 1 &&
        (annexB[i + 4] & 0x1f) == 5)
      return true;
  return false;
}

class CastEndToEndTest : public PipelineFixture {
 protected:
  CastEndToEndTest() : PipelineFixture(kAudioIn) {}
  void SetUp() override {
    PipelineFixture::SetUp();
    list().clearDevsList();
    provider->content.displays[0].frame = {0, 0, 320, 240};
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device("127.0.12.2"));
  }
  void TearDown() override {
    manager.reset();
    foundation::DispatchQueue::main().drain();  // what the manager's teardown queued
    list().clearDevsList();
    cast::VideoSockListManager::getInstance().clearVideoSockList();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  }
  static krlink::CastMoreListManager& list() { return krlink::CastMoreListManager::getInstance(); }

  void startCast() {
    manager = cast::CastManager::create(device("127.0.12.2"), pipelineEnvironment());
  }
  bool casting(fakecast::FakeCastReceiver& rx) {
    return waitFor(
        [&] { return rx.count("SET_PARAMETER") >= 1 && rx.video().connectionsAccepted() == 1; });
  }
  std::shared_ptr<cast::CastManager> manager;
};

TEST_F(CastEndToEndTest, OneCaptureFeedsThreeReceiversThatDecodeTheSamePictures) {
  fakecast::FakeCastReceiver* rx[3] = {&receiver("127.0.12.2"), &receiver("127.0.12.3"),
                                       &receiver("127.0.12.4")};
  list().addDevice(device("127.0.12.3"));
  list().addDevice(device("127.0.12.4"));
  startCast();
  manager->castMoreConfirmBtnClickEvent();
  for (auto* r : rx) ASSERT_TRUE(casting(*r)) << r->address();
  ASSERT_TRUE(captureRunning());
  EXPECT_EQ(provider->streamCount(), 1u);  // one capture for all

  for (uint8_t y : {40, 120, 200}) push(y);
  for (auto* r : rx)
    ASSERT_TRUE(r->video().waitFor([&] { return r->video().pictureCount() == 3; })) << r->address();
  for (auto* r : rx) {
    EXPECT_EQ(r->video().decodeErrors(), 0);
    auto packets = r->video().packets();
    EXPECT_EQ(packets.front().type, 0x100) << r->address();
  }
  auto reference = rx[0]->video().pictures();
  for (auto* r : {rx[1], rx[2]}) {
    auto pictures = r->video().pictures();
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(pictures[i].luma, reference[i].luma) << i;
  }
  EXPECT_NEAR(reference[2].luma[0], 200, 4);

  // Audio: one encode, the same RTP packets to the port each receiver announced.
  sendAudio(12);
  for (auto* r : rx)
    ASSERT_TRUE(waitFor([&] { return r->rtpPackets().size() >= 3; })) << r->address();
  auto first = rx[0]->rtpPackets();
  for (auto* r : {rx[1], rx[2]}) {
    auto got = r->rtpPackets();
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(got[i], first[i]) << i;
  }
  EXPECT_EQ(first[0][0], 0x80);
  EXPECT_EQ(first[0][1], 0x60);

  // Removing one receiver from the list stops exactly its session.
  list().removeDevice("127.0.12.3");
  manager->castMoreConfirmBtnClickEvent();
  ASSERT_TRUE(waitFor(
      [&] { return rx[1]->count("TEARDOWN") == 1 && rx[1]->video().connectionsClosed() == 1; }));
  push(90);
  for (auto* r : {rx[0], rx[2]})
    ASSERT_TRUE(r->video().waitFor([&] { return r->video().pictureCount() == 4; }));
  EXPECT_EQ(rx[1]->video().pictureCount(), 3u);
  EXPECT_EQ(rx[0]->count("TEARDOWN") + rx[2]->count("TEARDOWN"), 0u);

  // A receiver dropping leaves the others casting.
  rx[2]->video().closeConnections();
  ASSERT_TRUE(waitFor([&] { return manager->rtspDict().size() == 1; }));
  push(60);
  ASSERT_TRUE(rx[0]->video().waitFor([&] { return rx[0]->video().pictureCount() == 5; }));

  manager->stopCastPack(false);
  ASSERT_TRUE(waitFor(
      [&] { return rx[0]->count("TEARDOWN") == 1 && rx[0]->video().connectionsClosed() == 1; }));
  EXPECT_FALSE(provider->last()->running);
}

TEST_F(CastEndToEndTest, SessionsEndingOnTheirOwnStopTheirAudioAndTheLastStopsCapture) {
  auto& first = receiver("127.0.12.2");
  auto& second = receiver("127.0.12.3");
  list().addDevice(device("127.0.12.3"));
  startCast();
  manager->castMoreConfirmBtnClickEvent();
  ASSERT_TRUE(casting(first));
  ASSERT_TRUE(casting(second));
  ASSERT_TRUE(captureRunning());
  sendAudio(6);
  for (auto* r : {&first, &second})
    ASSERT_TRUE(waitFor([&] { return r->rtpPackets().size() >= 2; })) << r->address();

  // The first receiver falls silent: after six unanswered beats its session ends (−8).
  first.setAnswerOptions(false);
  auto firstSession = manager->getRtsp2ByIp("127.0.12.2");
  auto secondSession = manager->getRtsp2ByIp("127.0.12.3");
  ASSERT_TRUE(firstSession && secondSession);
  for (int beat = 1; beat <= 6; ++beat) {
    time.advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] {
      return firstSession->unansweredBeats() == beat && secondSession->unansweredBeats() == 0;
    })) << beat;
  }
  time.advanceSeconds(1);
  ASSERT_TRUE(waitFor([&] { return manager->rtspDict().size() == 1; }));
  ASSERT_TRUE(waitFor([&] { return first.video().connectionsClosed() == 1; }));
  EXPECT_FALSE(manager->rtsp2()->hasAudioConnection());
  const size_t secondHad = second.rtpPackets().size();
  // The audio stream hands each packet to every connection at once: with only the second
  // receiver's connection left, nothing of this burst can be on its way to the first.
  EXPECT_EQ(audioStream->multicastDelegate().count(), 1u);
  sendAudio(6);
  ASSERT_TRUE(waitFor([&] { return second.rtpPackets().size() >= secondHad + 2; }));
  EXPECT_EQ(audioStream->multicastDelegate().count(), 1u);
  // Every receiver gets the same bytes for a packet; the first may still be reading the earlier
  // burst, but none of this one may reach it.
  auto burst = second.rtpPacketsFrom(secondHad);
  for (const auto& packet : first.rtpPackets()) {
    EXPECT_EQ(std::find(burst.begin(), burst.end(), packet), burst.end())
        << "RTP went on to an ended session";
  }
  EXPECT_TRUE(provider->last()->running);  // the second receiver still watches

  // The last receiver closes its video connection: capture and audio encoding stop.
  second.video().closeConnections();
  ASSERT_TRUE(waitFor([&] { return manager->rtspDict().empty(); }));
  ASSERT_TRUE(waitFor([&] { return !provider->last()->running; }));
  EXPECT_FALSE(audioStream->isRunning());
}

TEST_F(CastEndToEndTest, AReceiverJoiningLaterStartsWithAKeyFrame) {
  auto& first = receiver("127.0.12.2");
  auto& late = receiver("127.0.12.3");
  startCast();
  ASSERT_TRUE(casting(first));
  ASSERT_TRUE(captureRunning());
  for (uint8_t y : {30, 60, 90, 120}) push(y);
  ASSERT_TRUE(first.video().waitFor([&] { return first.video().pictureCount() == 4; }));

  list().addDevice(device("127.0.12.3"));
  manager->castMoreConfirmBtnClickEvent();
  ASSERT_TRUE(casting(late));
  ASSERT_TRUE(waitFor([&] { return stream->idrReq() == 1; }));
  push(150);
  push(180);
  ASSERT_TRUE(late.video().waitFor([&] { return late.video().pictureCount() == 2; }));
  auto packets = late.video().packets();
  ASSERT_GE(packets.size(), 2u);
  EXPECT_EQ(packets[0].type, 0x100);
  EXPECT_TRUE(hasIdrSlice(packets[1].payload));
  EXPECT_EQ(late.video().decodeErrors(), 0);
  EXPECT_NEAR(late.video().pictures()[0].luma[0], 150, 4);
}

}  // namespace

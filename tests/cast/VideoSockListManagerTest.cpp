#include "cast/VideoSockListManager.h"

#include <gtest/gtest.h>

#include "cast/WaitingSocket.h"
#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncTcpSocket.h"
#include "support/VirtualTime.h"

namespace {

krlink::DevicePtr receiver(const std::string& ip) {
  auto d = std::make_shared<krlink::Device>();
  d->mHostIp = ip;
  return d;
}

// The figures are the main socket's own send queue: each test puts writes there.
class VideoSockList : public ::testing::Test {
 protected:
  castfake::WaitingListener peer;
};

TEST_F(VideoSockList, OtherReceiversNeverTouchTheMainFigures) {
  ASSERT_TRUE(peer.ready());
  cast::VideoSockListManager list;
  auto mainSocket = peer.socket();
  // A socket of no cast's lead receiver is not main.
  list.addVideoSock(mainSocket, receiver("10.0.0.2"), nullptr);
  castfake::queueBytes(*mainSocket, 5000);
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 0u);
  EXPECT_EQ(list.getMainVideoSockQueueCount(), 0);

  auto connected = receiver("10.0.0.2");
  auto otherSocket = peer.socket();
  // another record, same receiver
  EXPECT_TRUE(list.addVideoSock(mainSocket, receiver("10.0.0.2"), connected));
  EXPECT_FALSE(list.addVideoSock(otherSocket, receiver("10.0.0.3"), connected));
  castfake::queueBytes(*otherSocket, 99999);
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 5000u);
  EXPECT_EQ(list.getMainVideoSockQueueCount(), 1);

  // Another receiver leaving changes nothing; the connected one leaving clears the figures, and
  // its old socket no longer counts.
  castfake::queueBytes(*mainSocket, 700, 2);
  list.removeVideoSock(receiver("10.0.0.3"));
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 5700u);
  list.removeVideoSock(connected);
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 0u);
  castfake::queueBytes(*mainSocket, 800, 3);
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 0u);
}

TEST_F(VideoSockList, ClearingKeepsTheMainFiguresUntilReplaced) {
  ASSERT_TRUE(peer.ready());
  cast::VideoSockListManager list;
  auto connected = receiver("10.0.0.2");
  auto first = peer.socket();
  auto second = peer.socket();
  list.addVideoSock(first, connected, connected);
  castfake::queueBytes(*first, 1234);
  list.clearVideoSockList();
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 1234u);

  // The list no longer holds the socket; once it is gone it is not kept alive for its figures.
  first.reset();
  EXPECT_EQ(list.getMainVideoSockQueueCount(), 0);
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 0u);
  castfake::queueBytes(*second, 99);  // not main yet
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 0u);
  list.addVideoSock(second, connected, connected);
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 99u);
}

TEST_F(VideoSockList, TheThreeFiguresAreOneReadingOfTheQueueAndReportsChangeNothing) {
  // The list keeps no figures: the age, the bytes and the queued writes come from the main
  // socket's send queue at the moment they are asked for, and a connection's report is ignored.
  ASSERT_TRUE(peer.ready());
  testsupport::VirtualTime time;
  cast::VideoSockListManager list;
  const auto connected = receiver("10.0.0.5");
  auto main = peer.socket();
  list.addVideoSock(main, connected, connected);
  list.updateVideoSock(main.get(), 5000, 1.0);
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 0u);
  castfake::queueBytes(*main, 1000, 1);
  time.advance(foundation::milliseconds(40));
  castfake::queueBytes(*main, 2000, 2);
  const auto bp = list.backPressure();
  EXPECT_EQ(bp.queuedWrites, 2);
  EXPECT_EQ(bp.outstandingBytes, 3000u);
  EXPECT_NEAR(bp.oldestWriteAgeMs, 40.0, 0.5);
  list.updateVideoSock(main.get(), 0, 0);
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 3000u);
}

}  // namespace

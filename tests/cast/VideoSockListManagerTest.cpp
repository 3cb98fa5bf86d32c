#include "cast/VideoSockListManager.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/foundation/Scheduler.h"
#include "platform/net/AsyncTcpSocket.h"

namespace {

krlink::DevicePtr receiver(const std::string& ip) {
  auto d = std::make_shared<krlink::Device>();
  d->mHostIp = ip;
  return d;
}

double wallMs() {
  return std::chrono::duration<double, std::milli>(foundation::wallNow().time_since_epoch())
      .count();
}

}  // namespace

TEST(VideoSockList, OtherReceiversNeverTouchTheMainFigures) {
  cast::VideoSockListManager list;
  auto mainSocket = std::make_shared<net::AsyncTcpSocket>();
  // A socket of no cast's lead receiver is not main.
  list.addVideoSock(mainSocket, receiver("10.0.0.2"), nullptr);
  list.updateVideoSock(mainSocket.get(), 5000, wallMs() - 50);
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 0u);
  EXPECT_EQ(list.getMainVideoSockQueueCount(), 0);

  auto connected = receiver("10.0.0.2");
  auto otherSocket = std::make_shared<net::AsyncTcpSocket>();
  // another record, same receiver
  EXPECT_TRUE(list.addVideoSock(mainSocket, receiver("10.0.0.2"), connected));
  EXPECT_FALSE(list.addVideoSock(otherSocket, receiver("10.0.0.3"), connected));
  list.updateVideoSock(mainSocket.get(), 10, wallMs() + 1000);  // a start in the future
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 10u);
  EXPECT_EQ(list.getMainVideoSockOldestWriteAgeMs(), 0.0);

  // Another receiver leaving changes nothing; the connected one leaving clears the figures, and
  // its old socket no longer counts.
  list.updateVideoSock(mainSocket.get(), 700, wallMs());
  list.removeVideoSock(receiver("10.0.0.3"));
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 700u);
  list.removeVideoSock(connected);
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 0u);
  list.updateVideoSock(mainSocket.get(), 800, wallMs());
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 0u);
}

TEST(VideoSockList, ClearingKeepsTheMainFiguresUntilReplaced) {
  cast::VideoSockListManager list;
  auto connected = receiver("10.0.0.2");
  auto first = std::make_shared<net::AsyncTcpSocket>();
  auto second = std::make_shared<net::AsyncTcpSocket>();
  list.addVideoSock(first, connected, connected);
  list.updateVideoSock(first.get(), 1234, wallMs());
  list.clearVideoSockList();
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 1234u);

  // The list no longer holds the socket; once it is gone it is not kept alive for its figures.
  first.reset();
  EXPECT_EQ(list.getMainVideoSockQueueCount(), 0);
  list.updateVideoSock(second.get(), 99, wallMs());  // not main yet
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 1234u);
  list.addVideoSock(second, connected, connected);
  list.updateVideoSock(second.get(), 99, wallMs());
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 99u);
}

TEST(VideoSockList, AGoneMainSocketsAddressNeverPassesForIt) {
  // A new socket can be given the address of one that is gone; reports under that address
  // must not count as the connected receiver's.
  cast::VideoSockListManager list;
  auto connected = receiver("10.0.0.2");
  auto first = std::make_shared<net::AsyncTcpSocket>();
  const net::AsyncTcpSocket* firstAddress = first.get();
  list.addVideoSock(first, connected, connected);
  list.updateVideoSock(firstAddress, 100, wallMs());
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 100u);
  first.reset();
  list.updateVideoSock(firstAddress, 5000, wallMs());
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 100u);
  // Its receiver leaving still clears the figures once the socket is gone.
  list.removeVideoSock(connected);
  EXPECT_EQ(list.getMainVideoSockOutstandingBytes(), 0u);
}

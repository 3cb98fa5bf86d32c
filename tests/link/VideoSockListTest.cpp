/*
 * Checks how the manager follows one socket, that of the connected receiver, and reports its
 * unsent bytes and the age of its oldest write. addVideoSock ties a socket to a receiver;
 * updateVideoSock then passes figures by raw socket pointer, and they count only if that socket is
 * the main one. The connected receiver comes from DataManage and is set before its socket is
 * added. Both managers are process-wide, so each test holds a CleanList.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "link/DataManage.h"
#include "link/VideoSockListManager.h"
#include "platform/net/AsyncTcpSocket.h"
#include "support/VirtualTime.h"

using namespace krlink;

namespace {

DevicePtr receiver(const std::string& ip) {
  auto d = std::make_shared<Device>();
  d->mHostIp = ip;
  return d;
}

// Milliseconds since the epoch, the unit in which updateVideoSock takes the start of the oldest
// write.
double wallMs() {
  return std::chrono::duration<double, std::milli>(foundation::wallNow().time_since_epoch())
      .count();
}

// Resets on both ends of a test, so a test that leaves early still hands on an empty list.
struct CleanList {
  CleanList() { reset(); }
  ~CleanList() { reset(); }
  static void reset() {
    auto& m = VideoSockListManager::getInstance();
    // Removing the connected receiver's entry is what clears the main socket.
    if (auto cur = DataManage::sharedDataManage().curConnectDevice()) m.removeVideoSock(cur);
    m.clearVideoSockList();
    // Comes last because the removal above has to find the connected receiver, and clearing the
    // list alone would leave the main figures standing.
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  }
};

}  // namespace

TEST(VideoSockList, WithoutAConnectedReceiverNothingIsMain) {
  CleanList clean;
  auto& m = VideoSockListManager::getInstance();
  auto socket = std::make_shared<net::AsyncTcpSocket>();
  m.addVideoSock(socket, receiver("10.0.0.2"));
  m.updateVideoSock(socket.get(), 5000, wallMs() - 50);
  EXPECT_EQ(m.count(), 1u);
  EXPECT_EQ(m.getMainVideoSockOutstandingBytes(), 0u);
  EXPECT_EQ(m.getMainVideoSockOldestWriteAgeMs(), 0.0);
  EXPECT_EQ(m.getMainVideoSockQueueCount(), 0);
}

TEST(VideoSockList, OnlyTheConnectedReceiversSocketCounts) {
  CleanList clean;
  // Ages are compared to a thousandth of a millisecond, which needs a clock that does not run on
  // between two calls.
  testsupport::VirtualTime time;
  auto& m = VideoSockListManager::getInstance();
  auto connected = receiver("10.0.0.2");
  DataManage::sharedDataManage().setCurConnectDevice(connected);
  auto mainSocket = std::make_shared<net::AsyncTcpSocket>();
  auto otherSocket = std::make_shared<net::AsyncTcpSocket>();
  m.addVideoSock(mainSocket, receiver("10.0.0.2"));  // another record, same receiver
  m.addVideoSock(otherSocket, receiver("10.0.0.3"));

  m.updateVideoSock(otherSocket.get(), 9000, wallMs() - 500);
  EXPECT_EQ(m.getMainVideoSockOutstandingBytes(), 0u);

  m.updateVideoSock(mainSocket.get(), 3000, wallMs() - 120);
  EXPECT_EQ(m.getMainVideoSockOutstandingBytes(), 3000u);
  EXPECT_NEAR(m.getMainVideoSockOldestWriteAgeMs(), 120.0, 1e-3);
  time.advanceSeconds(0.03);
  // No update came in between: the age is worked out on reading, from the stored start, so 120 ms
  // plus 30 ms gives 150.
  EXPECT_NEAR(m.getMainVideoSockOldestWriteAgeMs(), 150.0, 1e-3);
  // With nothing outstanding there is no oldest write, so the age is 0 although the start passed
  // in lies 120 ms back.
  m.updateVideoSock(mainSocket.get(), 0, wallMs() - 120);
  EXPECT_EQ(m.getMainVideoSockOldestWriteAgeMs(), 0.0);
  m.updateVideoSock(mainSocket.get(), 10, wallMs() + 1000);  // a start in the future
  // The plain difference would be -1000 ms; the age stops at 0.
  EXPECT_EQ(m.getMainVideoSockOldestWriteAgeMs(), 0.0);
  EXPECT_EQ(m.getMainVideoSockQueueCount(), 0);

  // Another receiver leaving changes nothing; the connected one leaving clears the figures.
  m.updateVideoSock(mainSocket.get(), 700, wallMs());
  m.removeVideoSock(receiver("10.0.0.3"));
  EXPECT_EQ(m.getMainVideoSockOutstandingBytes(), 700u);
  m.removeVideoSock(connected);
  EXPECT_EQ(m.getMainVideoSockOutstandingBytes(), 0u);
  // The socket is still alive but no longer main, so its late update must not bring the figures
  // back.
  m.updateVideoSock(mainSocket.get(), 800, wallMs());
  EXPECT_EQ(m.getMainVideoSockOutstandingBytes(), 0u);
  EXPECT_EQ(m.count(), 0u);
}

TEST(VideoSockList, ClearingKeepsTheMainFiguresUntilReplaced) {
  CleanList clean;
  auto& m = VideoSockListManager::getInstance();
  auto connected = receiver("10.0.0.2");
  DataManage::sharedDataManage().setCurConnectDevice(connected);
  auto first = std::make_shared<net::AsyncTcpSocket>();
  m.addVideoSock(first, connected);
  m.updateVideoSock(first.get(), 1234, wallMs());
  m.clearVideoSockList();
  EXPECT_EQ(m.count(), 0u);
  EXPECT_EQ(m.getMainVideoSockOutstandingBytes(), 1234u);

  // The list no longer holds the socket; once it is gone it is not kept alive for its figures.
  first.reset();
  EXPECT_EQ(m.getMainVideoSockQueueCount(), 0);
  auto second = std::make_shared<net::AsyncTcpSocket>();
  m.updateVideoSock(second.get(), 99, wallMs());  // not main yet
  EXPECT_EQ(m.getMainVideoSockOutstandingBytes(), 1234u);
  m.addVideoSock(second, connected);
  // The same figures are sent again because the update made before the add was dropped, not saved
  // for later.
  m.updateVideoSock(second.get(), 99, wallMs());
  EXPECT_EQ(m.getMainVideoSockOutstandingBytes(), 99u);
}

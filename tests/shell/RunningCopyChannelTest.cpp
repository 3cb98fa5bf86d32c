// The handover from a later start to the running copy, both ends in this process: the later
// start's side blocks, so it runs on a thread while the main thread serves.
#include <gtest/gtest.h>

#include <QApplication>
#include <atomic>
#include <fstream>
#include <thread>

#include "shell/RunningCopyChannel.h"
#include "support/TempFolder.h"

namespace {

using korvia::RunningCopyChannel;
namespace fs = std::filesystem;

// Serves the main thread's events until the later start has its answer.
bool activateFromAnotherThread(const fs::path& socket, int timeoutMs) {
  std::atomic<int> answer{-1};
  std::thread later([&] { answer = RunningCopyChannel::activateRunningCopy(socket, timeoutMs); });
  while (answer < 0) QApplication::processEvents(QEventLoop::AllEvents, 10);
  later.join();
  return answer == 1;
}

TEST(RunningCopyChannel, ALaterStartReachesTheRunningCopyEvenThroughAStaleSocket) {
  testsupport::TempFolder dir{"running-copy"};
  fs::path socket = dir.path / "copy.socket";
  {
    // A copy that died left its socket file behind.
    RunningCopyChannel dead(socket);
    ASSERT_TRUE(dead.listening());
  }
  std::ofstream(socket) << "";  // whatever is left at the path
  RunningCopyChannel running(socket);
  ASSERT_TRUE(running.listening());

  // A request that comes while start-up has not set the handler yet is kept for it.
  ASSERT_TRUE(activateFromAnotherThread(socket, 5000));
  int shown = 0;
  running.setActivateHandler([&] { ++shown; });
  EXPECT_EQ(shown, 1);
  ASSERT_TRUE(activateFromAnotherThread(socket, 5000));
  EXPECT_EQ(shown, 2);
}

TEST(RunningCopyChannel, WithNoCopyListeningTheLaterStartGivesUp) {
  testsupport::TempFolder dir{"running-copy-none"};
  EXPECT_FALSE(RunningCopyChannel::activateRunningCopy(dir.path / "none.socket", 300));
}

}  // namespace

// The handover from a later start to the running copy, both ends in this process and on its
// event loop: the later start's request never holds the loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <fstream>

#include "shell/RunningCopyChannel.h"
#include "support/TempFolder.h"

namespace {

using korvia::RunningCopyChannel;
using korvia::RunningCopyRequest;
namespace fs = std::filesystem;

// Serves the event loop until the later start has its answer (bounded in real time, so a
// request never answered fails instead of hanging).
bool answeredFrom(const fs::path& socket) {
  bool answered = false;
  RunningCopyRequest request(socket, [&] { answered = true; });
  QElapsedTimer clock;
  clock.start();
  while (!answered && clock.elapsed() < 60000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  return answered && request.answered();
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
  ASSERT_TRUE(answeredFrom(socket));
  int shown = 0;
  running.setActivateHandler([&] { ++shown; });
  EXPECT_EQ(shown, 1);
  ASSERT_TRUE(answeredFrom(socket));
  EXPECT_EQ(shown, 2);
}

// The copy holds the lock before it listens: a request made before it listens (the socket not
// there at all yet) reaches it once it does.
TEST(RunningCopyChannel, ALaterStartReachesACopyThatListensAfterItAsked) {
  testsupport::TempFolder dir{"running-copy-late"};
  const fs::path socket = dir.path / "late.socket";
  bool answered = false;
  RunningCopyRequest request(socket, [&] { answered = true; });
  // Its first try, as it is made, finds no socket; what that failure sets off runs.
  QApplication::processEvents();
  EXPECT_FALSE(answered);
  int shown = 0;
  RunningCopyChannel running(socket);
  ASSERT_TRUE(running.listening());
  running.setActivateHandler([&] { ++shown; });
  QElapsedTimer clock;
  clock.start();
  while (!answered && clock.elapsed() < 60000)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(answered);
  EXPECT_EQ(shown, 1);
}

}  // namespace

#include <gtest/gtest.h>

#include "files/KRFileShareServer.h"
#include "support/ListenBacklog.h"

// A burst of downloads must not overflow the server's accept queue: it listens with the
// system's limit, not the HTTP library's default of 5.
TEST(FileShareServerBacklog, ListensWithTheSystemsBacklog) {
  krfiles::KRFileShareServer server{{"127.0.0.1", 0}};
  ASSERT_EQ(server.start(), std::nullopt);
  EXPECT_EQ(testsupport::listenBacklogOfPort(server.port()), testsupport::systemListenBacklog());
}

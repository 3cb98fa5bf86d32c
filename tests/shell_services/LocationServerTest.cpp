/*
 * Runs the location server against a scripted authorization provider on a virtual clock, so a poll
 * that lasts seconds needs no real waiting. The test sets the provider's raw status, advances the
 * clock, then compares the server's mapped status (-1, 0 or 1) and the number of notifications
 * posted. The mapping and the tip decision are also checked directly, without clock or provider.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/foundation/NotificationCenter.h"
#include "services/KRLocationServer.h"
#include "support/VirtualTime.h"

using namespace korvia;

namespace {

// The fields are atomic, so a test may change the status while a poll reads it on another thread.
class FakeLocationProvider : public LocationAuthorizationProvider {
 public:
  std::atomic<int> status{0};
  std::atomic<int> requests{0};
  int authorizationStatus() override { return status.load(); }
  void requestLocation() override { ++requests; }
};

TEST(LocationServer, EachChangeIsAnnouncedOnceAndTheStatusFollowsWithinASecond) {
  testsupport::VirtualTime time;
  int posted = 0;
  auto observation = foundation::NotificationCenter::defaultCenter().addObserver(
      "locationAuthorizeChanged", [&](const foundation::Notification&) { ++posted; });
  auto provider = std::make_shared<FakeLocationProvider>();
  provider->status = 0;  // not determined
  KRLocationServer server(provider);
  EXPECT_EQ(server.status(), -1);
  server.start();
  time.advanceSeconds(0);
  EXPECT_EQ(server.status(), -1);
  EXPECT_EQ(posted, 0) << "still undetermined: nothing changed";
  EXPECT_EQ(provider->requests, 1) << "a location is asked for, so the system prompts";

  provider->status = 3;  // the user grants access
  time.advanceSeconds(1.0);
  EXPECT_EQ(server.status(), 1);
  EXPECT_EQ(posted, 1);
  time.advanceSeconds(5.0);
  EXPECT_EQ(posted, 1) << "one notification per change";

  provider->status = 7;  // a status the server does not know leaves the status alone
  time.advanceSeconds(1.0);
  EXPECT_EQ(server.status(), 1);
  provider->status = 2;  // denied
  time.advanceSeconds(1.0);
  EXPECT_EQ(server.status(), 0);
  EXPECT_EQ(posted, 2);
  // Raw 2 and raw 1 both map to 0, so this raw change is no change of the mapped status and the
  // count stays at 2.
  provider->status = 1;  // restricted reads as denied too
  time.advanceSeconds(1.0);
  EXPECT_EQ(posted, 2);
  server.stop();
  // Raw 3 would map to 1 if it were read, so a status that stays 0 proves the poll has ended.
  provider->status = 3;
  time.advanceSeconds(3.0);
  EXPECT_EQ(server.status(), 0) << "a stopped poll reads nothing more";
}

TEST(LocationServer, TheTipDecision) {
  const std::pair<int, bool> table[] = {{-1, true}, {0, true}, {1, false}};
  for (auto [status, shown] : table) {
    EXPECT_EQ(KRLocationServer::shouldShowLocationTip(status), shown) << status;
  }
  EXPECT_EQ(KRLocationServer::mapStatus(0), -1);
  EXPECT_EQ(KRLocationServer::mapStatus(1), 0);
  EXPECT_EQ(KRLocationServer::mapStatus(2), 0);
  EXPECT_EQ(KRLocationServer::mapStatus(3), 1);
  // An unknown raw status gives an empty optional, which keeps it apart from -1 for undetermined.
  EXPECT_EQ(KRLocationServer::mapStatus(4), std::nullopt);
}

}  // namespace

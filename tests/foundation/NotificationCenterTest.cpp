/*
 * Checks how NotificationCenter delivers posts and how an Observation ends its observer's
 * delivery. Post calls the matching observers before it returns, so each test can compare its
 * results on the very next line. An observer stops when its Observation is removed or destroyed,
 * which is why the tests keep each one in a variable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

using namespace foundation;

TEST(NotificationCenter, DeliversSynchronouslyToMatchingObserversInOrder) {
  NotificationCenter center;
  std::vector<std::string> seen;
  auto a = center.addObserver("castStatusChange", [&](const Notification& n) {
    seen.push_back("a:" + std::to_string(*n.objectAs<int>()) + ":" + *n.info<std::string>("k"));
  });
  auto b =
      center.addObserver("castStatusChange", [&](const Notification&) { seen.push_back("b"); });
  auto other =
      center.addObserver("DeviceOffline", [&](const Notification&) { seen.push_back("x"); });
  auto all = center.addObserver("", [&](const Notification& n) { seen.push_back("*" + n.name); });
  center.post("castStatusChange", 7, {{"k", std::string("v")}});
  EXPECT_EQ(seen, (std::vector<std::string>{"a:7:v", "b", "*castStatusChange"}));
}

TEST(NotificationCenter, RemovedOrDestroyedObservationsStopDelivery) {
  NotificationCenter center;
  int count = 0;
  auto kept = center.addObserver("n", [&](const Notification&) { ++count; });
  {
    // Adding 100 instead of 1 tells the two observers apart: a call after the scope ends would
    // give 101, not 1.
    auto scoped = center.addObserver("n", [&](const Notification&) { count += 100; });
  }
  center.post("n");
  EXPECT_EQ(count, 1);
  kept.remove();
  center.post("n");
  EXPECT_EQ(count, 1);
}

TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsSkipped) {
  NotificationCenter center;
  // Declared before the first observer, whose callback captures it by reference and removes it in
  // the middle of the post.
  Observation second;
  int secondCalls = 0;
  auto first = center.addObserver("n", [&](const Notification&) { second.remove(); });
  second = center.addObserver("n", [&](const Notification&) { ++secondCalls; });
  center.post("n");
  EXPECT_EQ(secondCalls, 0);
}

TEST(NotificationCenter, ObservationOutlivingCenterIsHarmless) {
  Observation token;
  {
    NotificationCenter center;
    token = center.addObserver("n", [](const Notification&) {});
  }
  // The center is already destroyed here, so removal has to work without reaching into it.
  token.remove();
  EXPECT_FALSE(token.active());
}

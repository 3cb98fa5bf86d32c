#include "platform/foundation/PeerWarningLimiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using foundation::PeerWarningLimiter;
using namespace std::chrono_literals;

namespace {

PeerWarningLimiter::Limits smallLimits() {
  PeerWarningLimiter::Limits l;
  l.window = 10s;
  l.perSource = 2;
  l.perKind = 5;
  l.maxSources = 4;
  return l;
}

}  // namespace

TEST(PeerWarningLimiter, HoldsBackPerSourceAndKindAndCountsWhatItHeldBack) {
  PeerWarningLimiter limiter(smallLimits());
  const auto t0 = PeerWarningLimiter::Clock::time_point{} + 1000s;
  // Two lines of one pair pass, the next three are held back.
  int written = 0;
  for (int i = 0; i < 5; ++i) written += limiter.admit("10.0.0.1", "resync", t0 + i * 1ms) ? 1 : 0;
  EXPECT_EQ(written, 2);
  EXPECT_EQ(limiter.suppressedTotal(), 3u);
  // Another kind of the same source, and the same kind of another source, have budgets of
  // their own.
  EXPECT_TRUE(limiter.admit("10.0.0.1", "closed", t0 + 10ms));
  EXPECT_TRUE(limiter.admit("10.0.0.2", "resync", t0 + 10ms));
  // In the next window the pair's first line carries the count of those held back.
  auto v = limiter.admit("10.0.0.1", "resync", t0 + 10s);
  ASSERT_TRUE(v);
  EXPECT_EQ(v.suppressed, 3u);
  EXPECT_EQ(PeerWarningLimiter::suffix(v), " (3 similar suppressed)");
  auto next = limiter.admit("10.0.0.1", "resync", t0 + 10s + 1ms);
  ASSERT_TRUE(next);
  EXPECT_EQ(next.suppressed, 0u);
  EXPECT_EQ(PeerWarningLimiter::suffix(next), "");
}

// A run of like lines judged at once (a byte skipped each) writes at most its first and counts
// the rest as held back, as the same lines judged one by one past the budget would be counted.
TEST(PeerWarningLimiter, ARunOfLinesWritesItsFirstAndCountsTheRest) {
  PeerWarningLimiter limiter(smallLimits());
  const auto t0 = PeerWarningLimiter::Clock::time_point{} + 1000s;
  auto v = limiter.admit("10.0.0.1", "resync", t0, 500);
  ASSERT_TRUE(v);
  EXPECT_EQ(v.suppressed, 0u);
  EXPECT_EQ(limiter.suppressedTotal(), 499u);
  v = limiter.admit("10.0.0.1", "resync", t0 + 1ms, 7);
  ASSERT_TRUE(v);
  EXPECT_EQ(v.suppressed, 499u);
  // Past the pair's budget the whole run is held back.
  EXPECT_FALSE(limiter.admit("10.0.0.1", "resync", t0 + 2ms, 10));
  EXPECT_EQ(limiter.suppressedTotal(), 499u + 6u + 10u);
  v = limiter.admit("10.0.0.1", "resync", t0 + 10s);
  ASSERT_TRUE(v);
  EXPECT_EQ(v.suppressed, 16u);
}

TEST(PeerWarningLimiter, ManySourcesShareTheKindsBudgetAndTheTableStaysSmall) {
  PeerWarningLimiter limiter(smallLimits());
  const auto t0 = PeerWarningLimiter::Clock::time_point{} + 1000s;
  // A thousand spoofed addresses, one line each: only the kind's budget gets through.
  int written = 0;
  for (int i = 0; i < 1000; ++i) {
    written += limiter.admit("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250),
                             "malformed", t0 + i * 1us)
                   ? 1
                   : 0;
  }
  EXPECT_EQ(written, 5);
  EXPECT_EQ(limiter.suppressedTotal(), 995u);
  // Addresses beyond the tracked ones share one entry: its held-back count comes out with its
  // next line.
  auto v = limiter.admit("10.9.9.9", "malformed", t0 + 10s);
  ASSERT_TRUE(v);
  EXPECT_GT(v.suppressed, 900u);
}

TEST(PeerWarningLimiter, KindsBeyondTheTableShareOneLimitedEntry) {
  PeerWarningLimiter::Limits limits = smallLimits();
  limits.maxKinds = 3;
  PeerWarningLimiter limiter(limits);
  const auto t0 = PeerWarningLimiter::Clock::time_point{} + 1000s;
  // A thousand kinds from one source (a text used as the kind): the first three have their own
  // budgets, the rest share one, which holds back like any other.
  int written = 0;
  for (int i = 0; i < 1000; ++i) {
    written += limiter.admit("10.0.0.1", "kind " + std::to_string(i), t0 + i * 1us) ? 1 : 0;
  }
  EXPECT_EQ(written, 3 + 2);
  EXPECT_EQ(limiter.suppressedTotal(), 995u);
  // The known kinds keep theirs.
  EXPECT_TRUE(limiter.admit("10.0.0.1", "kind 0", t0 + 1ms));
}

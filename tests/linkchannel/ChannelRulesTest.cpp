/*
 * Checks the decisions behind the two receiver channels: when to dial again, when to give up and
 * when to send a heartbeat. The rules take times and error codes as arguments, so the tests need
 * neither sockets nor a clock and can sit exactly on a limit. State is carried from call to call
 * in two places only, the failure log and the heartbeat index, and their tests depend on the order
 * of the calls.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "link/channel/ChannelRules.h"

using namespace krlink::channel;

namespace {

// Fields a row does not name keep their defaults. Without a current receiver only the
// first-attempt time counts, and 3.0 s still re-dials. With a host model the JSON channel decides:
// 34.9 s of quiet re-dials, 35 s does not. A plain receiver is re-dialled unless the user is back
// on the list page.
TEST(ChannelRules, CommandChannelDisconnectTable) {
  using A = TextDisconnectAction;
  const struct {
    const char* name;
    TextDisconnectInputs in;
    A expected;
  } rows[] = {
      {"connect flow, within 3 s", {.secondsSinceFirstAttempt = 2.9}, A::Reconnect},
      {"connect flow, at 3 s", {.secondsSinceFirstAttempt = 3.0}, A::Reconnect},
      {"connect flow, past 3 s", {.secondsSinceFirstAttempt = 3.01}, A::NotifyFailure},
      {"moderated, JSON alive",
       {.hasCurrentReceiver = true, .haveHostModel = true, .secondsSinceJsonData = 34.9},
       A::Reconnect},
      {"moderated, JSON quiet 35 s",
       {.hasCurrentReceiver = true, .haveHostModel = true, .secondsSinceJsonData = 35},
       A::None},
      {"moderated, JSON quiet 40 s",
       {.hasCurrentReceiver = true, .haveHostModel = true, .secondsSinceJsonData = 40},
       A::None},
      {"moderated, JSON told to stop",
       {.hasCurrentReceiver = true,
        .haveHostModel = true,
        .jsonRemoveReConnect = true,
        .secondsSinceJsonData = 1},
       A::None},
      {"plain receiver, on the list page",
       {.hasCurrentReceiver = true, .haveBackDevlist = true},
       A::None},
      {"plain receiver, connected screen", {.hasCurrentReceiver = true}, A::Reconnect},
      {"plain receiver ignores the first-attempt time",
       {.hasCurrentReceiver = true, .secondsSinceFirstAttempt = 100},
       A::Reconnect},
  };
  for (const auto& row : rows) EXPECT_EQ(textDisconnectAction(row.in), row.expected) << row.name;
}

// The two channels differ in EHOSTDOWN alone, which makes the JSON channel wait but not the text
// channel.
TEST(ChannelRules, SettleDelayErrors) {
  EXPECT_TRUE(isTextChannelSettleError(ENETUNREACH));
  EXPECT_TRUE(isTextChannelSettleError(EHOSTUNREACH));
  EXPECT_FALSE(isTextChannelSettleError(EHOSTDOWN));
  EXPECT_FALSE(isTextChannelSettleError(ECONNREFUSED));
  EXPECT_FALSE(isTextChannelSettleError(0));
  EXPECT_TRUE(isJsonChannelSettleError(ENETUNREACH));
  EXPECT_TRUE(isJsonChannelSettleError(EHOSTUNREACH));
  EXPECT_TRUE(isJsonChannelSettleError(EHOSTDOWN));
  EXPECT_FALSE(isJsonChannelSettleError(ECONNRESET));
}

// The argument is the number of re-dials already made. The huge last value shows that the pause
// stays at its cap instead of growing or overflowing with the count.
TEST(ChannelRules, OwnRedialsAreDialledAtOnceThenEverLongerUpToTwoSeconds) {
  const double expected[] = {0, 0.5, 1, 2, 2, 2};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(redialBackoffSeconds(n), expected[n]) << n;
  EXPECT_EQ(redialBackoffSeconds(1000000), 2);
}

// A change of failure returns how many repeats went unlogged before it. After "refused" three
// times, "timed out" returns 2; the next "refused" returns 0 because "timed out" came only once.
TEST(ChannelRules, ARunOfEqualFailuresIsLoggedOnce) {
  RepeatedFailureLog log;
  const struct {
    const char* failure;
    std::optional<int> logged;  // none: not logged; else logged after this many unlogged repeats
  } rows[] = {
      {"refused", 0}, {"refused", std::nullopt}, {"refused", std::nullopt}, {"timed out", 2},
      {"refused", 0}, {"refused", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(log.note(row.failure), row.logged) << row.failure;
  EXPECT_TRUE(log.inRepeat());
  // The table ends with one unlogged repeat of "refused", which endRun hands back while closing
  // the run.
  EXPECT_EQ(log.endRun(), 1);
  EXPECT_FALSE(log.inRepeat());
  EXPECT_EQ(log.note("refused"), 0);  // a new run after a connection is logged again
}

// Exactly 36 s belongs to neither side: below it the channel is re-dialled, above it the receiver
// goes offline. The remove flag and a missing receiver prevent the re-dial but not the offline
// step, as the last row shows.
TEST(ChannelRules, JsonChannelDisconnectTable) {
  using A = JsonDisconnectAction;
  const struct {
    bool remove;
    double since;
    bool receiver;
    A expected;
  } rows[] = {
      {false, 10, true, A::Redial},    {false, 10, false, A::Nothing},
      {false, 35.9, true, A::Redial},  {false, 36, true, A::Nothing},
      {false, 36.1, true, A::Offline}, {true, 10, true, A::Nothing},
      {true, 36, true, A::Nothing},    {true, 40, false, A::Offline},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(jsonDisconnectAction(r.remove, r.since, r.receiver), r.expected)
        << r.remove << " " << r.since << " " << r.receiver;
  }
}

// Activity within 6 s means a heartbeat, however old the data is, as in {1, 40}. Past that the age
// of the data decides, and here 36 s already counts as offline, unlike in the disconnect table.
TEST(ChannelRules, HeartbeatTickTable) {
  using A = HeartbeatTickAction;
  const struct {
    double activity, data;
    A expected;
  } rows[] = {
      {0, 0, A::SendHeartbeat}, {6, 6, A::SendHeartbeat}, {6.01, 6.01, A::Redial},
      {7, 35.9, A::Redial},     {7, 36, A::Offline},      {1, 40, A::SendHeartbeat},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(heartbeatTickAction(r.activity, r.data), r.expected) << r.activity << " " << r.data;
  }
}

// The call returns the current number and moves the caller's variable on. 800000 is still handed
// out before the count starts again at 0.
TEST(ChannelRules, HeartbeatIndexWrapsAfterTheLargestNumber) {
  int64_t index = 799999;
  EXPECT_EQ(takeHeartbeatIndex(index), 799999);
  EXPECT_EQ(takeHeartbeatIndex(index), 800000);
  EXPECT_EQ(takeHeartbeatIndex(index), 0);
  EXPECT_EQ(takeHeartbeatIndex(index), 1);
}

// Only differences from 1 to 9999 make a sample. A first stamp of 0 gives none, even though 5000
// would be in range.
TEST(ChannelRules, RoundTripSampleBounds) {
  EXPECT_EQ(heartbeatRttSample(0, 5000), std::nullopt);
  EXPECT_EQ(heartbeatRttSample(1000, 1000), std::nullopt);
  EXPECT_EQ(heartbeatRttSample(1000, 1001), 1);
  EXPECT_EQ(heartbeatRttSample(1000, 10999), 9999);
  EXPECT_EQ(heartbeatRttSample(1000, 11000), std::nullopt);
  EXPECT_EQ(heartbeatRttSample(1000, 999), std::nullopt);
}

// The window is 1500 ms with its end excluded: 11499 - 10000 = 1499 is inside, 1500 is not.
TEST(ChannelRules, PreviewStopQuietTime) {
  EXPECT_TRUE(isWithinPreviewStopQuietTime(10000, 11499));
  EXPECT_FALSE(isWithinPreviewStopQuietTime(10000, 11500));
  EXPECT_FALSE(isWithinPreviewStopQuietTime(0, 1700000000000));
}

}  // namespace

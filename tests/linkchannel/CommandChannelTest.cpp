/*
 * Drives the text command channel against a fake receiver on a loopback address, from the auth
 * line through answers and time-outs to re-dials and log output. Commands leave through the client
 * classes, the fake records them and answers as told, and the callbacks write what they get into
 * an Answer. The channel, the connection manager and the current device are shared by the whole
 * process, so the fixture resets them around each test. Socket traffic is real and has to be
 * waited for, while time-outs and re-dial pauses run on a virtual clock that the tests move by
 * hand.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "LogCapture.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRCommandText.h"
#include "link/channel/KRDeviceTextCommand.h"
#include "link/channel/KRGlobalSocket.h"
#include "link/channel/KorviaAppObjects.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/IoThread.h"
#include "platform/net/SocketError.h"
#include "support/VirtualTime.h"
#include "support/channelfake/FakeCommandChannel.h"
#include "support/channelfake/FakeJsonChannel.h"

using namespace krlink;
using fakerx::FakeCommandChannel;
using foundation::RunLoop;
using linkchanneltest::LogCapture;

namespace {

// An address from the loopback block, so the traffic stays on this machine.
constexpr const char* kHost = "127.0.4.1";
// The upper limit for a wait on real socket work. A wait ends as soon as its condition holds, so
// the full time is spent only on a failure.
const auto kWait = std::chrono::seconds(5);

// What one request's callback delivered. The calls are counted and not just flagged, because
// several tests require exactly one callback per request.
struct Answer {
  int calls = 0;
  std::optional<foundation::Error> error;
  std::optional<std::string> data;
  bool passed = false;
};

class CommandChannelTest : public ::testing::Test {
 protected:
  // The in-memory settings are installed first, so the code under test does not touch the user's
  // own. The shared objects are then cleared of whatever an earlier test left behind, before the
  // observers begin to count.
  void SetUp() override {
    defaults_ = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults_);
    // sayHello and sayByeBye send this name, and without it sayByeBye sends nothing.
    defaults_->setString("KorviaMacClientName", "Test Mac");
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    KRGlobalSocket::sharedInstance().reset();
    ConnectManage::sharedConnectManage().reset();
    connected_ = foundation::NotificationCenter::defaultCenter().addObserver(
        "TcpSocketdidConnectNotification",
        [this](const foundation::Notification&) { ++connects_; });
    failed_ = foundation::NotificationCenter::defaultCenter().addObserver(
        "TcpSocketdidDisconnectNotification",
        [this](const foundation::Notification&) { ++failures_; });
  }

  // The channels are reset before the main queue is drained, so work they have already posted runs
  // while the fixture still exists. The fake may be null, since a test about refused dials starts
  // none. The settings go last because the drained work may still read them.
  void TearDown() override {
    KRGlobalSocket::sharedInstance().reset();
    ConnectManage::sharedConnectManage().reset();
    DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    foundation::DispatchQueue::main().drain();
    if (fake_) fake_->stop();
    foundation::UserDefaults::setStandard(nullptr);
  }

  void startFake(std::string authWord = std::string(channel::commandtext::kDefaultAuthWord)) {
    // Port 0 lets the system pick a free port, which connect() reads back with port().
    fake_ = std::make_unique<FakeCommandChannel>(kHost, 0, std::move(authWord));
    ASSERT_TRUE(fake_->start());
  }

  void connect() {
    // Both counts are taken before dialling, so the helper also works for a second connection
    // within one test. It waits for both ends: the client's notification alone would not show that
    // the fake has accepted the connection.
    int before = connects_;
    int accepted = fake_->acceptedConnections();
    ASSERT_NE(KRGlobalSocket::sharedInstance().createSocketWithTimerOut(kHost, fake_->port(), 3.0),
              nullptr);
    ASSERT_TRUE(RunLoop::runUntil(
        [&] { return connects_ > before && fake_->acceptedConnections() > accepted; }, kWait));
  }

  // The count covers all commands since the fake was started, so a test with several requests has
  // to keep a running total.
  bool waitForCommands(size_t n) {
    return RunLoop::runUntil([&] { return fake_->commands().size() >= n; }, kWait);
  }

  // The nth command (from 0) with the keyword, once the fake has it.
  std::optional<FakeCommandChannel::Command> waitForCommand(const std::string& keyword,
                                                            size_t nth) {
    std::optional<FakeCommandChannel::Command> found;
    RunLoop::runUntil(
        [&] {
          // The count starts afresh on each poll because the whole list is read again. seen moves
          // only on a matching keyword: with nth 1 and the commands CHECKPASSWORD, getServerInfo,
          // CHECKPASSWORD, the third one is returned.
          size_t seen = 0;
          for (const auto& c : fake_->commands()) {
            if (c.keyword == keyword && seen++ == nth) found = c;
          }
          return found.has_value();
        },
        kWait);
    return found;
  }

  // Lets what has happened run its course: every byte the fake sent has been read, the I/O
  // thread has handed on what it took (bytes, refusals, closes) and the main queue has run it.
  // What has not happened by then can only follow from a timer, and the clock is virtual.
  void settle() {
    // The three steps follow the path of a byte: socket, I/O thread, main queue. Draining the
    // queue first would miss what the I/O thread posts afterwards. Without a fake the first wait
    // passes at once.
    ASSERT_TRUE(
        RunLoop::runUntil([&] { return !fake_ || fake_->clientsHaveReadEverything(); }, kWait));
    net::waitForIoThread();
    foundation::DispatchQueue::main().drain();
  }

  // The virtual times (seconds from now) at which attempts were counted while the clock is
  // stepped a quarter second at a time up to `until`. The clock stands while a refusal comes
  // back, so re-dials made without a pause pile up at one time.
  std::vector<double> attemptTimes(const std::function<uint64_t()>& attempts, double until) {
    std::vector<double> times;
    uint64_t seen = 0;
    auto record = [&](double at) {
      settleDials(attempts);
      // Each attempt gets an entry of its own, so two dials at the same clock reading appear as
      // the same time twice.
      for (; seen < attempts(); ++seen) times.push_back(at);
    };
    // Takes in the first dial, and a re-dial made without a pause, before the clock has moved at
    // all.
    record(0);
    // The small addition keeps the last step in the range despite rounding; 10 s makes 40 steps.
    for (int step = 1; step * 0.25 <= until + 1e-9; ++step) {
      time_.advanceSeconds(0.25);
      record(step * 0.25);
    }
    return times;
  }

  // Waits until dialling has come to rest: the I/O thread has handed on every refusal and the
  // attempt count stays the same over a few rounds (bounded, so a busy loop ends it too).
  static void settleDials(const std::function<uint64_t()>& attempts) {
    uint64_t last = attempts();
    for (int quiet = 0, round = 0; quiet < 3 && round < 200; ++round) {
      net::waitForIoThread();
      foundation::DispatchQueue::main().drain();
      uint64_t now = attempts();
      // Three unchanged rounds in a row are needed, because one more attempt may still be on its
      // way between the two threads. A new attempt sets the count back to 0.
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
  }

  // Declared first, so the virtual clock is in place before the other members are built and
  // outlives them.
  testsupport::VirtualTime time_;
  std::shared_ptr<foundation::UserDefaults> defaults_;
  std::unique_ptr<FakeCommandChannel> fake_;
  foundation::Observation connected_, failed_;
  // Both counts only grow during a test, so tests with several connections compare against an
  // earlier reading.
  int connects_ = 0;
  int failures_ = 0;
};

// The callback keeps a reference to the Answer, which must therefore stay in place until the
// request has ended. Otherwise a late call would write to an object that is gone.
KRDeviceTextCommand::PasswordCallback recordPassword(Answer& a) {
  return [&a](const std::optional<foundation::Error>& error, bool passed) {
    ++a.calls;
    a.error = error;
    a.passed = passed;
  };
}

// The same arrangement for the server information, with the same demand on the lifetime of the
// Answer.
KRDeviceTextCommand::ServerInfoCallback recordServerInfo(Answer& a) {
  return
      [&a](const std::optional<foundation::Error>& error, const std::optional<std::string>& data) {
        ++a.calls;
        a.error = error;
        a.data = data;
      };
}

TEST_F(CommandChannelTest, AuthLineComesFirstThenTheServerInformationIsRead) {
  startFake();
  connect();
  Answer answer;
  KRDeviceTextCommand::getServerInfo(recordServerInfo(answer));
  ASSERT_TRUE(RunLoop::runUntil([&] { return answer.calls > 0; }, kWait));
  // The fake keeps auth lines apart from commands, so the server information request is command 0.
  // Both have the same shape: a keyword line, the argument lines, then an empty line as the end
  // mark.
  EXPECT_EQ(fake_->authLines(), std::vector<std::string>{"auth\r\nsdcard 56000 korvian\r\n\r\n"});
  ASSERT_EQ(fake_->commands().size(), 1u);
  EXPECT_EQ(fake_->commands()[0].raw, "getServerInfo\r\n1\r\n\r\n");
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(answer.data, FakeCommandChannel::defaultServerInfo());
  // Lets anything still under way arrive, so that a second callback would show up in the count.
  settle();
  EXPECT_EQ(answer.calls, 1);
}

TEST_F(CommandChannelTest, AuthWordComesFromTheSetting) {
  // The word has to be set before connect(), because the auth line goes out ahead of any command.
  // The fake is given the same word to accept.
  defaults_->setString(std::string(channel::commandtext::kAuthWordKey), "qzxwvut");
  startFake("qzxwvut");
  connect();
  KRDeviceTextCommand::sendKeyMsg(4);
  ASSERT_TRUE(waitForCommands(1));
  EXPECT_EQ(fake_->rejectedConnections(), 0);
  EXPECT_EQ(fake_->authLines()[0], "auth\r\nsdcard 56000 qzxwvut\r\n\r\n");
}

TEST_F(CommandChannelTest, ServerInformationSplitOverTwoWritesArrivesWhole) {
  startFake();
  std::string info = FakeCommandChannel::defaultServerInfo();
  // The first 20 characters are not a complete object, so they must not be delivered on their own.
  // The pause of 80 ms lets the two parts arrive in separate reads.
  fake_->setReply("getServerInfo",
                  {{info.substr(0, 20), info.substr(20)}, std::chrono::milliseconds(80)});
  connect();
  Answer answer;
  KRDeviceTextCommand::getServerInfo(recordServerInfo(answer));
  ASSERT_TRUE(RunLoop::runUntil([&] { return answer.calls > 0; }, kWait));
  EXPECT_FALSE(answer.error);
  EXPECT_EQ(answer.data, info);
  settle();
  EXPECT_EQ(answer.calls, 1);
}

TEST_F(CommandChannelTest, ServerInformationTimesOutAfter1_4Seconds) {
  startFake();
  fake_->setSilent("getServerInfo");
  connect();
  Answer answer;
  KRDeviceTextCommand::getServerInfo(recordServerInfo(answer));
  // The command has to be out before the clock moves. The two steps then land on either side of
  // the limit: 1.39 s is too early, 1.41 s is past 1.4 s.
  ASSERT_TRUE(waitForCommands(1));
  time_.advanceSeconds(1.39);
  EXPECT_EQ(answer.calls, 0);
  time_.advanceSeconds(0.02);
  ASSERT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.error, (foundation::Error{"timeOut", 102, ""}));
  EXPECT_EQ(answer.data, std::nullopt);
  // An answer that ended in a time-out must not be reported a second time, however much later.
  time_.advanceSeconds(5);
  EXPECT_EQ(answer.calls, 1);
}

// An answer that never ends ends its request once it passes the length limit, as an error,
// and the connection is renewed, so the rest of it reaches no later request.
TEST_F(CommandChannelTest, AnAnswerThatNeverEndsEndsItsRequestAtTheLimit) {
  startFake();
  // The opening text takes it nine characters over the limit, and neither the string nor the
  // object is ever closed, so only the length can end it. The password reply is one character over
  // and holds neither of the words looked for.
  const std::string endlessInfo =
      "{\"name\":\"" + std::string(KRGlobalSocket::kMaxAnswerBytes, 'a');
  const std::string endlessPassword(KRGlobalSocket::kMaxAnswerBytes + 1, 's');
  fake_->setReply("getServerInfo", {{endlessInfo}});
  fake_->setReply("CHECKPASSWORD", {{endlessPassword}});
  connect();
  Answer info;
  KRDeviceTextCommand::getServerInfo(recordServerInfo(info));
  ASSERT_TRUE(RunLoop::runUntil([&] { return info.calls > 0; }, kWait));
  EXPECT_EQ(info.error, KRGlobalSocket::answerTooLong());
  EXPECT_EQ(info.data, std::nullopt);
  // The second connection is made by the channel itself; the test calls connect() only once.
  // Waiting for both ends makes sure the password check goes out on the new connection.
  ASSERT_TRUE(RunLoop::runUntil([&] { return fake_->acceptedConnections() == 2; }, kWait));
  ASSERT_TRUE(RunLoop::runUntil([&] { return connects_ == 2; }, kWait));

  Answer password;
  KRDeviceTextCommand::checkDevPwd("pw", recordPassword(password));
  ASSERT_TRUE(RunLoop::runUntil([&] { return password.calls > 0; }, kWait));
  EXPECT_EQ(password.error, KRGlobalSocket::answerTooLong());
  EXPECT_FALSE(password.passed);
  settle();
  EXPECT_EQ(info.calls, 1);
  EXPECT_EQ(password.calls, 1);
}

TEST_F(CommandChannelTest, PasswordCheckEndsInExactlyOneCallback) {
  struct Case {
    const char* name;
    std::optional<std::string> reply;  // none: the receiver stays silent
    std::optional<foundation::Error> error;
    bool passed;
  };
  // A refusal is a result and not an error, so those rows expect no error and passed false. When
  // both words occur the refusal wins. Text with neither word is an error, as is silence.
  const Case cases[] = {
      {"success", "success", std::nullopt, true},
      {"failure", "failed", std::nullopt, false},
      {"misspelt failure", "falied", std::nullopt, false},
      {"both words", "success failed", std::nullopt, false},
      {"unrecognised", "maybe", KRDeviceTextCommand::unrecognisedPasswordReply(), false},
      {"time-out", std::nullopt, foundation::Error{"timeOut", 102, ""}, false},
  };
  startFake();
  connect();
  // The fake's list runs on across the rows, so each row waits for one command more than the last.
  size_t sent = 0;
  for (const auto& c : cases) {
    if (c.reply) {
      fake_->setReply("CHECKPASSWORD", {{*c.reply}});
    } else {
      fake_->setSilent("CHECKPASSWORD");
    }
    Answer answer;
    KRDeviceTextCommand::checkDevPwd("pw", recordPassword(answer));
    ASSERT_TRUE(waitForCommands(++sent)) << c.name;
    if (!c.reply) {
      // 2.99 s is still inside the 3 s limit, and another 0.02 s is past it.
      time_.advanceSeconds(2.99);
      EXPECT_EQ(answer.calls, 0) << c.name;
      time_.advanceSeconds(0.02);
    }
    ASSERT_TRUE(RunLoop::runUntil([&] { return answer.calls > 0; }, kWait)) << c.name;
    EXPECT_EQ(answer.error, c.error) << c.name;
    EXPECT_EQ(answer.passed, c.passed) << c.name;
    // A late answer and the passing of the time-out change nothing.
    fake_->sendToClients("success");
    settle();
    time_.advanceSeconds(5);
    EXPECT_EQ(answer.calls, 1) << c.name;
  }
}

TEST_F(CommandChannelTest, PasswordAnswerSplitAcrossReadsIsReadWhole) {
  startFake();
  // Only the joined pieces hold a complete word. The last row also puts the keyword in front of
  // the answer, which must not hide the "success" behind it.
  const struct {
    std::vector<std::string> pieces;
    bool passed;
  } rows[] = {
      {{"suc", "cess"}, true}, {{"fa", "iled"}, false}, {{"CHECKPASSWORD s", "uccess"}, true}};
  size_t sent = 0;
  connect();
  for (const auto& row : rows) {
    fake_->setReply("CHECKPASSWORD", {row.pieces, std::chrono::milliseconds(80)});
    Answer answer;
    KRDeviceTextCommand::checkDevPwd("pw", recordPassword(answer));
    ASSERT_TRUE(waitForCommands(++sent));
    ASSERT_TRUE(RunLoop::runUntil([&] { return answer.calls > 0; }, kWait)) << row.pieces[0];
    EXPECT_FALSE(answer.error) << row.pieces[0];
    EXPECT_EQ(answer.passed, row.passed) << row.pieces[0];
  }
}

TEST_F(CommandChannelTest, AnswerArrivingAfterItsRequestEndedGoesToNoLaterRequest) {
  startFake();
  // With both commands silenced, the test decides when each answer is sent and on which
  // connection.
  fake_->setSilent("getServerInfo");
  fake_->setSilent("CHECKPASSWORD");
  connect();
  // The server information times out; the receiver answers it, on the connection it was asked
  // on, while the password check waits.
  Answer info;
  KRDeviceTextCommand::getServerInfo(recordServerInfo(info));
  auto infoCommand = waitForCommand("getServerInfo", 0);
  ASSERT_TRUE(infoCommand);
  // Just past the 1.4 s limit, so the first request has ended before its answer exists.
  time_.advanceSeconds(1.41);
  ASSERT_EQ(info.calls, 1);
  Answer password;
  KRDeviceTextCommand::checkDevPwd("pw", recordPassword(password));
  auto passwordCommand = waitForCommand("CHECKPASSWORD", 0);
  ASSERT_TRUE(passwordCommand);
  std::string late = FakeCommandChannel::defaultServerInfo();
  // Sent in two parts with a settle between them, so the waiting password check has two chances to
  // mistake a late read for its own answer.
  fake_->answer(*infoCommand, late.substr(0, 10));
  settle();
  fake_->answer(*infoCommand, late.substr(10));
  settle();
  EXPECT_EQ(password.calls, 0);
  fake_->answer(*passwordCommand, "success");
  ASSERT_TRUE(RunLoop::runUntil([&] { return password.calls > 0; }, kWait));
  EXPECT_FALSE(password.error);
  EXPECT_TRUE(password.passed);
  EXPECT_EQ(info.calls, 1);

  // A replaced password check's answer is not the server information either.
  Answer replaced, next;
  KRDeviceTextCommand::checkDevPwd("pw", recordPassword(replaced));
  // The index counts from 0 for each keyword, so 1 is the second password check of this test.
  auto replacedCommand = waitForCommand("CHECKPASSWORD", 1);
  ASSERT_TRUE(replacedCommand);
  KRDeviceTextCommand::getServerInfo(recordServerInfo(next));
  auto nextCommand = waitForCommand("getServerInfo", 1);
  ASSERT_TRUE(nextCommand);
  fake_->answer(*replacedCommand, "failed");
  settle();
  // The late "failed" was meant for the replaced check. If it reached the new request, it would
  // end it here with the wrong text.
  EXPECT_EQ(next.calls, 0);
  fake_->answer(*nextCommand, late);
  ASSERT_TRUE(RunLoop::runUntil([&] { return next.calls > 0; }, kWait));
  EXPECT_FALSE(next.error);
  EXPECT_EQ(next.data, late);
  EXPECT_EQ(replaced.calls, 1);
}

TEST_F(CommandChannelTest, ALateOrLostPasswordAnswerNeverDecidesANewerCheck) {
  // The receiver answers each check on the connection it came on, when the row says so (or
  // never). Whatever came before, the right password connects once its own check is answered,
  // so no run of lost answers can end in the lock-out.
  struct Step {
    // The kind tells which of the fields below it is read; the others keep their defaults.
    enum Kind { Check, Answer, Wait } kind;
    bool right = false;  // Check: the password typed
    int check = 0;       // Answer: which check of the row the receiver answers now
    double seconds = 0;  // Wait
  };
  // Small builders that let a row below read like a script.
  auto check = [](bool right) { return Step{Step::Check, right}; };
  auto answer = [](int n) { return Step{Step::Answer, false, n}; };
  auto wait = [](double s) { return Step{Step::Wait, false, 0, s}; };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::string outcomes;  // per check: P passed, F refused, T timed out, C replaced
  };
  // Each check adds one letter in the order sent. In the row with the late refusal, check 0 uses
  // the wrong password and times out at 3 s, then check 1 is sent with the right one. The "failed"
  // for check 0 arrives first and must change nothing, so the row reads TP and not TF.
  const Row rows[] = {
      {"answered in time", {check(true), wait(2.9), answer(0)}, "P"},
      {"first answer lost, retry at once", {check(true), wait(3.01), check(true), answer(1)}, "TP"},
      {"first answer lost, retry 4.9 s later",
       {check(true), wait(3.01), wait(1.9), check(true), answer(1)},
       "TP"},
      {"first answer lost, retry 6.5 s after the time-out",
       {check(true), wait(3.01), wait(6.5), check(true), answer(1)},
       "TP"},
      {"four answers lost, the fifth check answered",
       {check(true), wait(3.01), check(true), wait(3.01), check(true), wait(3.01), check(true),
        wait(3.01), check(true), answer(4)},
       "TTTTP"},
      {"late refusal of a wrong password arrives while the right one waits",
       {check(false), wait(3.01), check(true), answer(0), answer(1)},
       "TP"},
      {"late success arrives while a wrong password waits",
       {check(true), wait(3.01), check(false), answer(0), answer(1)},
       "TF"},
      {"answer slower than the time-out, then a retry",
       {check(true), wait(3.5), answer(0), check(true), answer(1)},
       "TP"},
      {"answers out of order: the newer check's first",
       {check(false), check(true), answer(1), answer(0)},
       "CP"},
      {"answers out of order: the replaced check's first",
       {check(false), check(true), answer(0), answer(1)},
       "CP"},
  };
  const std::string rightPassword = "right-pw";
  startFake();
  fake_->setSilent("CHECKPASSWORD");
  // The fake is shared by all rows and keeps its list, so the checks of earlier rows have to be
  // skipped when a command is looked up.
  size_t checksBefore = 0;
  for (const auto& row : rows) {
    // Starts the row on a new connection, with no request left waiting from the row before.
    KRGlobalSocket::sharedInstance().reset();
    connect();
    // The callbacks hold references to these objects. Keeping them behind pointers leaves their
    // addresses unchanged when the vector grows.
    std::vector<std::unique_ptr<::Answer>> answers;
    std::vector<FakeCommandChannel::Command> sent;
    for (const auto& step : row.steps) {
      switch (step.kind) {
        case Step::Check: {
          answers.push_back(std::make_unique<::Answer>());
          KRDeviceTextCommand::checkDevPwd(step.right ? rightPassword : "wrong-pw",
                                           recordPassword(*answers.back()));
          auto command = waitForCommand("CHECKPASSWORD", checksBefore + sent.size());
          ASSERT_TRUE(command) << row.name;
          sent.push_back(*command);
          break;
        }
        case Step::Answer: {
          const auto& command = sent.at(static_cast<size_t>(step.check));
          // The fake judges by the password that arrived on the wire, so a password sent wrongly
          // would show up as an unexpected outcome.
          bool ok = !command.args.empty() && command.args[0] == rightPassword;
          fake_->answer(command, ok ? "success" : "failed");
          settle();
          break;
        }
        case Step::Wait:
          time_.advanceSeconds(step.seconds);
          // A connection renewed meanwhile is let up before the clock moves on, as it would be
          // by a real receiver long before its connect time-out.
          ASSERT_TRUE(RunLoop::runUntil(
              [] { return !KRGlobalSocket::sharedInstance().isConnecttingSocket(); }, kWait));
          break;
      }
    }
    checksBefore += sent.size();
    auto outcome = [](const ::Answer& a) {
      // '-' marks no callback, '+' more than one and '?' an unknown error. None of them occurs in
      // an expected string, so each makes the comparison fail.
      if (a.calls != 1) return a.calls == 0 ? '-' : '+';
      if (!a.error) return a.passed ? 'P' : 'F';
      if (a.error->domain == "timeOut") return 'T';
      return a.error->domain == "requestCancelled" ? 'C' : '?';
    };
    auto outcomes = [&] {
      std::string out;
      for (const auto& a : answers) out += outcome(*a);
      return out;
    };
    // Answers still on their way are let in; then nothing may change any more.
    RunLoop::runUntil([&] { return outcomes() == row.outcomes; }, kWait);
    settle();
    // Five seconds take any time-out still pending past its limit, and the second settle lets in
    // what it sets off. An extra callback would turn a letter into '+'.
    time_.advanceSeconds(5);
    settle();
    EXPECT_EQ(outcomes(), row.outcomes) << row.name;
  }
}

TEST_F(CommandChannelTest, ARequestLeftOnAClosedConnectionDoesNotSwallowTheNextAnswer) {
  // The user cancels an attempt while its server information is awaited and picks another
  // receiver: the old request ends when the new one is sent, and the new receiver's answer
  // must reach the new request.
  startFake();
  fake_->setSilent("getServerInfo");
  connect();
  Answer abandoned;
  KRDeviceTextCommand::getServerInfo(recordServerInfo(abandoned));
  ASSERT_TRUE(waitForCommands(1));
  KRGlobalSocket::sharedInstance().disconnectTcp();
  // Set only after the first request has arrived, so that one stays unanswered while the next gets
  // a reply at once.
  fake_->setReply("getServerInfo", {{FakeCommandChannel::defaultServerInfo()}});
  connect();
  Answer next;
  KRDeviceTextCommand::getServerInfo(recordServerInfo(next));
  ASSERT_TRUE(RunLoop::runUntil([&] { return next.calls > 0; }, kWait));
  EXPECT_FALSE(next.error) << next.error->domain;
  EXPECT_EQ(next.data, FakeCommandChannel::defaultServerInfo());
  ASSERT_EQ(abandoned.calls, 1);
  // The old request ends once and with an error, so its caller is told even though the connection
  // was closed under it.
  EXPECT_EQ(abandoned.error->code, 89);
}

TEST_F(CommandChannelTest, FireAndForgetCommandsLeaveAWaitingPasswordCheckAlone) {
  startFake();
  fake_->setSilent("CHECKPASSWORD");
  connect();

  Answer answered;
  KRDeviceTextCommand::checkDevPwd("pw", recordPassword(answered));
  KRDeviceTextCommand::sendKeyMsg(3);
  KorviaAppObjects::sendMsgAction(2, 1, 1);
  // The check itself, the key event and the paint message make three.
  ASSERT_TRUE(waitForCommands(3));
  // Still within the 3 s limit, so the answer that follows is in time.
  time_.advanceSeconds(2);
  fake_->sendToClients("success");
  ASSERT_TRUE(RunLoop::runUntil([&] { return answered.calls > 0; }, kWait));
  EXPECT_FALSE(answered.error);
  EXPECT_TRUE(answered.passed);

  Answer timedOut;
  KRDeviceTextCommand::checkDevPwd("pw", recordPassword(timedOut));
  KRDeviceTextCommand::TVMirrorStart();
  // Three commands from the first half, plus the new check and the mirror command. The clock moves
  // only once both are out, and the mirror command must neither stop nor restart the check's
  // time-out.
  ASSERT_TRUE(waitForCommands(5));
  time_.advanceSeconds(3.01);
  EXPECT_EQ(timedOut.calls, 1);
  EXPECT_EQ(timedOut.error, (foundation::Error{"timeOut", 102, ""}));
}

TEST_F(CommandChannelTest, ANewRequestEndsTheOneItReplaces) {
  startFake();
  fake_->setSilent("CHECKPASSWORD");
  connect();
  Answer first, second;
  KRDeviceTextCommand::checkDevPwd("one", recordPassword(first));
  KRDeviceTextCommand::getServerInfo(recordServerInfo(second));
  // There is no wait before this line: the replaced request gets its callback before the new call
  // returns.
  EXPECT_EQ(first.calls, 1);
  ASSERT_TRUE(first.error);
  EXPECT_EQ(first.error->domain, "requestCancelled");
  ASSERT_TRUE(RunLoop::runUntil([&] { return second.calls > 0; }, kWait));
  EXPECT_FALSE(second.error);
  // Goes past the limits of both requests, to show that neither time-out is still armed.
  time_.advanceSeconds(5);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.calls, 1);
}

TEST_F(CommandChannelTest, EveryCommandGoesOutWithItsExactBytes) {
  startFake();
  connect();
  struct Row {
    std::function<void()> send;
    std::string expected;
  };
  // The expected text is the complete command including its end mark. An empty callback is
  // accepted for the two commands that have an answer. Paths go out as given, with %20 left as it
  // is, and the paint coordinates carry six decimals, so 10.5 becomes 10.500000.
  const Row rows[] = {
      {[] { KRDeviceTextCommand::sayByeBye(); }, "sayByebye\r\nTest Mac\r\n\r\n"},
      {[] { KRDeviceTextCommand::sayHello(); }, "sayHello\r\nTest Mac\r\n3\r\n\r\n"},
      {[] { KRDeviceTextCommand::checkDevPwd("open sesame", {}); },
       "CHECKPASSWORD\r\nopen sesame\r\n\r\n"},
      {[] { KRDeviceTextCommand::getServerInfo({}); }, "getServerInfo\r\n1\r\n\r\n"},
      {[] { KRDeviceTextCommand::OpenFile("/Disk/a%20b.pdf", "application/pdf"); },
       "Openfile\r\nOpen /Disk/a%20b.pdf application/pdf\r\n\r\n"},
      {[] { KRDeviceTextCommand::TVMirrorStart(); }, "TVMirrorStart\r\n0\r\n\r\n"},
      {[] { KRDeviceTextCommand::TVMirrorStop(); }, "TVMirrorStop\r\n0\r\n\r\n"},
      {[] { KRDeviceTextCommand::TVMirrorStartV2(); }, "TVMirrorStartV2\r\n0\r\n\r\n"},
      {[] { KRDeviceTextCommand::TVMirrorStopV2(); }, "TVMirrorStopV2\r\n0\r\n\r\n"},
      {[] { KRDeviceTextCommand::tvScreenCapStart(); }, "TVScreenCapStart\r\n0\r\n\r\n"},
      {[] { KRDeviceTextCommand::sendKeyMsg(24); }, "KEYEVENT\r\n24\r\n\r\n"},
      {[] { KRDeviceTextCommand::clearAnnotation(); }, "CLEAR\r\ntrue\r\n\r\n"},
      {[] { KorviaAppObjects::startOrStopAnnotation(2); }, "DRAW\r\n2\r\n\r\n"},
      {[] { KorviaAppObjects::startOrStopAnnotation(0); }, "DRAW\r\n0\r\n\r\n"},
      {[] { KorviaAppObjects::setAnnotationColor(255, 6); }, "PEN_STYLE\r\n255\r\n6\r\n\r\n"},
      {[] { KorviaAppObjects::sendMsgAction(0, 10.5f, 20.25f); },
       "PAINT_MSG\r\n0 10.500000 20.250000\r\n\r\n"},
      {[] { KorviaAppObjects::inputKeyBoard(1, 2, "hé"); }, "CONTENT\r\n1\r\n2 hé\r\n\r\n"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    rows[i].send();
    // Waiting after each command keeps the index in the fake's list equal to the row number.
    ASSERT_TRUE(waitForCommands(i + 1)) << rows[i].expected;
    EXPECT_EQ(fake_->commands()[i].raw, rows[i].expected);
  }
  // The last DRAW command in the table carried 0, which turned the annotation flag off again.
  EXPECT_FALSE(KorviaGlobal::getIsAnnotation());
  KorviaAppObjects::startOrStopAnnotation(1);
  EXPECT_TRUE(KorviaGlobal::getIsAnnotation());
  KorviaAppObjects::startOrStopAnnotation(0);

  // Nothing goes out for a missing name or a missing file.
  defaults_->removeObject("KorviaMacClientName");
  KRDeviceTextCommand::sayByeBye();
  KRDeviceTextCommand::OpenFile("", "text/plain");
  // The key event serves as an end mark. Commands keep their order on one connection, so anything
  // sent by the two calls above would have taken its place in the list.
  KRDeviceTextCommand::sendKeyMsg(1);
  // The two DRAW commands after the table and the key event make three more, and the key event is
  // the last of them at index size + 2.
  ASSERT_TRUE(waitForCommands(std::size(rows) + 3));
  EXPECT_EQ(fake_->commands()[std::size(rows) + 2].raw, "KEYEVENT\r\n1\r\n\r\n");
}

TEST_F(CommandChannelTest, RefusedDialsAreRetriedWithABackOffUntilTheRulesGiveUp) {
  // A receiver whose process is gone refuses at once. The first re-dial goes at once, the next
  // ones 0.5 s, 1 s, then every 2 s; the give-up rules stay: the connect flow reports the first
  // refusal more than 3 s after its first attempt, a current plain receiver is re-dialled until
  // the user is back on the list. A run of equal refusals is logged once, not per attempt.
  struct Case {
    const char* name;
    bool receiverCurrent;
    std::vector<double> attempts;  // virtual seconds after the first attempt
    int failureReports;
  };
  // The times add up the pauses 0, 0.5, 1 and 2: 0, 0, 0.5, 1.5, 3.5. The refusal at 3.5 s is the
  // first one past 3 s, so the connect flow stops there. A current receiver goes on every 2 s to
  // 9.5; the next dial, at 11.5, lies beyond the 10 s watched.
  const Case cases[] = {
      {"connect flow", false, {0, 0, 0.5, 1.5, 3.5}, 1},
      {"current plain receiver", true, {0, 0, 0.5, 1.5, 3.5, 5.5, 7.5, 9.5}, 0},
  };
  for (const auto& c : cases) {
    KRGlobalSocket::sharedInstance().reset();
    // Stays null for the connect flow, where no receiver is current yet.
    std::shared_ptr<Device> device;
    if (c.receiverCurrent) {
      device = std::make_shared<Device>();
      device->mHostIp = kHost;
    }
    DataManage::sharedDataManage().setCurConnectDevice(device);
    LogCapture log;
    int failuresBefore = failures_;
    auto& channel = KRGlobalSocket::sharedInstance();
    // Only the difference counts, so dials made before this case are left out.
    uint64_t before = channel.connectAttempts();
    // Nobody listens on this port, so each dial is refused at once and no connect time-out comes
    // into play.
    uint16_t refused = fakerx::unusedPort(kHost);
    ASSERT_NE(channel.createSocketWithTimerOut(kHost, refused, 3.0), nullptr) << c.name;
    auto attempts = [&] { return channel.connectAttempts() - before; };
    auto times = attemptTimes(attempts, 10.0);
    EXPECT_EQ(times, c.attempts) << c.name;
    EXPECT_EQ(failures_ - failuresBefore, c.failureReports) << c.name;
    EXPECT_EQ(log.count("8121 DidDisconnect"), 1u) << c.name;
    if (!c.receiverCurrent) {
      EXPECT_FALSE(channel.isConnecttingSocket());
      // Five refusals make one logged line and four repeats, and the repeats are reported when the
      // channel gives up.
      EXPECT_EQ(log.count("repeated 4 more times before giving up"), 1u);
    }
    EXPECT_FALSE(device && device->isConnect) << c.name;
  }
}

TEST_F(CommandChannelTest, DroppedChannelFollowsTheReconnectRules) {
  startFake();
  struct Case {
    const char* name;
    bool moderated;
    bool onListPage;
    double jsonQuietSeconds;
    bool reconnects;
  };
  // The quiet times lie on either side of the 35 s limit for a moderated receiver. For a plain
  // receiver they play no part, and the list page decides.
  const Case cases[] = {
      {"plain receiver, connected screen", false, false, 0, true},
      {"plain receiver, list page", false, true, 0, false},
      {"moderated, JSON heard 10 s ago", true, false, 10, true},
      {"moderated, JSON quiet for 40 s", true, false, 40, false},
  };
  fakerx::FakeJsonChannel json(kHost, 0);
  ASSERT_TRUE(json.start());
  LogCapture log;
  for (const auto& c : cases) {
    auto device = std::make_shared<Device>();
    device->mHostIp = kHost;
    device->haveHostModel = c.moderated;
    device->heart_beatPort = json.port();
    DataManage::sharedDataManage().setCurConnectDevice(device);
    KRGlobalSocket::sharedInstance().setHaveBackDevlist(c.onListPage);
    auto& cm = ConnectManage::sharedConnectManage();
    cm.reset();
    // The JSON channel last heard the receiver when it pushed something.
    ASSERT_NE(cm.CreateSocket(kHost, json.port()), nullptr);
    // The fake keeps its reports from case to case, so a new one is awaited. It shows that this
    // case's JSON channel is up before something is pushed over it.
    size_t pushes = json.receivedWithKey("reportClientInfo").size();
    ASSERT_TRUE(RunLoop::runUntil(
        [&] { return json.receivedWithKey("reportClientInfo").size() > pushes; }, kWait));
    double stamp = cm.reciveBordCastTime();
    json.push({{"replyExitFullscreen", "N"}});
    // The stamp changes once the push has been handled. Only then is the clock moved on, so the
    // quiet time is counted from this push.
    ASSERT_TRUE(RunLoop::runUntil([&] { return cm.reciveBordCastTime() != stamp; }, kWait));
    time_.advanceSeconds(c.jsonQuietSeconds);

    // The text channel is connected after the clock has moved, so the drop below finds a fresh
    // connection next to a JSON channel that may have been quiet for long.
    connect();
    EXPECT_TRUE(device->isConnect) << c.name;
    int accepted = fake_->acceptedConnections();
    // This connection's drop: the log keeps the earlier cases' lines.
    size_t drops = log.count("8121 DidDisconnect");
    fake_->closeClients();
    if (c.reconnects) {
      EXPECT_TRUE(RunLoop::runUntil([&] { return fake_->acceptedConnections() > accepted; }, kWait))
          << c.name;
    } else {
      // That nothing happens cannot be waited for directly. The test waits until the drop has been
      // logged, lets the rest run out, and then checks that no dial was started.
      ASSERT_TRUE(
          RunLoop::runUntil([&] { return log.count("8121 DidDisconnect") > drops; }, kWait));
      settle();
      EXPECT_FALSE(KRGlobalSocket::sharedInstance().isConnecttingSocket()) << c.name;
      EXPECT_EQ(fake_->acceptedConnections(), accepted) << c.name;
      EXPECT_FALSE(device->isConnect) << c.name;
    }
    // Ends the connection or the re-dial of this case, so neither runs on into the next one.
    KRGlobalSocket::sharedInstance().reset();
  }
  ConnectManage::sharedConnectManage().reset();
}

TEST_F(CommandChannelTest, UnreachableNetworkDelaysTheRedialByHalfASecond) {
  startFake();
  auto device = std::make_shared<Device>();
  device->mHostIp = kHost;
  DataManage::sharedDataManage().setCurConnectDevice(device);
  struct Case {
    const char* name;
    std::optional<foundation::Error> error;
    bool waits;
  };
  // Only the two unreachable errors put off the re-dial. A host that is down or a close by the
  // peer is dialled again without moving the clock.
  const Case cases[] = {
      {"network unreachable", net::posixError(ENETUNREACH), true},
      {"host unreachable", net::posixError(EHOSTUNREACH), true},
      {"host down", net::posixError(EHOSTDOWN), false},
      {"closed by peer", net::socketError(net::kSocketClosedError), false},
  };
  for (const auto& c : cases) {
    connect();
    int accepted = fake_->acceptedConnections();
    // As the socket library reports a lost connection.
    KRGlobalSocket::sharedInstance().didDisconnect(*KRGlobalSocket::getSocket(), c.error);
    EXPECT_FALSE(device->isConnect) << c.name;
    if (c.waits) {
      foundation::DispatchQueue::main().drain();
      // 0.49 s must not bring a dial yet; the further 0.01 s makes the full half second and
      // releases it.
      time_.advanceSeconds(0.49);
      EXPECT_EQ(fake_->acceptedConnections(), accepted) << c.name;
      EXPECT_FALSE(KRGlobalSocket::sharedInstance().isConnecttingSocket()) << c.name;
      time_.advanceSeconds(0.01);
    }
    EXPECT_TRUE(RunLoop::runUntil([&] { return fake_->acceptedConnections() > accepted; }, kWait))
        << c.name;
    // The new connection has to be up before the next error is reported on it.
    ASSERT_TRUE(RunLoop::runUntil([&] { return device->isConnect; }, kWait)) << c.name;
  }
}

TEST_F(CommandChannelTest, LogWrittenDuringAPasswordCheckHoldsNoSecret) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  auto dir =
      std::filesystem::temp_directory_path() / ("korvia-cmdlog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "Korvia.log";
  const std::string password = "Pa55-w0rd!secret";
  const std::string authWord = "qzxwvut";
  defaults_->setString(std::string(channel::commandtext::kAuthWordKey), authWord);
  {
    // Lives in a block of its own, so the capture has ended before the file is read below.
    LogCapture log(file);
    startFake(authWord);
    fake_->setPassword(password);
    connect();
    Answer answer;
    KRDeviceTextCommand::checkDevPwd(password, recordPassword(answer));
    ASSERT_TRUE(RunLoop::runUntil([&] { return answer.calls > 0; }, kWait));
    EXPECT_TRUE(answer.passed);
    // The wrong password contains the right one, so the single search for the right one covers
    // both checks.
    KRDeviceTextCommand::checkDevPwd("wrong-" + password, {});
    // Past the 3 s limit of a password check, so what a time-out would log is in the file too.
    time_.advanceSeconds(4);
  }
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  // The keyword must be in the log; without it the two searches below would also succeed on an
  // empty file.
  EXPECT_NE(text.str().find("CHECKPASSWORD"), std::string::npos);
  EXPECT_EQ(text.str().find(password), std::string::npos);
  EXPECT_EQ(text.str().find(authWord), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace

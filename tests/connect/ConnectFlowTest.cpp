/*
 * Tests the flow that takes a typed address, PIN, list row, suggestion or history entry to a
 * connected receiver, together with its reply parser, address rules and password lockout. Fake
 * receivers answer on loopback over real sockets, while timeouts and re-dial delays run on a
 * virtual clock that the tests move by hand. The flow reports to a recording presenter and a
 * recording screen factory, and the assertions read those records. Process-wide state, such as the
 * current device, the global socket and the default database, is reset around each fixture test.
 * Receivers must be started before the flow is first built, because it takes their port then.
 */
#include "connect/ConnectFlow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include "connect/ConnectFlowPresenter.h"
#include "connect/PasswordProtector.h"
#include "connect/ServerInfoReply.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/KRCommandText.h"
#include "link/channel/KRGlobalSocket.h"
#include "link/store/KRHistoryStore.h"
#include "link/store/KRObjectDatabase.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/SocketError.h"
#include "services/LocalNetworkAccess.h"
#include "support/DeepDocuments.h"
#include "support/TempFolder.h"
#include "support/VirtualTime.h"
#include "support/channelfake/ExchangeAtRest.h"
#include "support/channelfake/FakeCommandChannel.h"

using namespace korvia;
using fakerx::FakeCommandChannel;
using foundation::RunLoop;

namespace {

// The fake receivers live on 127.0.9.0/24; this machine "is" 127.0.9.77 there, so a 6-digit
// PIN converts to 127.0.x.y and its retry goes to 127.0.9.1.
constexpr const char* kOwnAddress = "127.0.9.77";
constexpr const char* kGateway = "127.0.9.1";
constexpr const char* kOther = "127.0.9.20";
// Upper bound in real time for one wait on the sockets; the virtual clock does not move while a
// wait runs.
const auto kWait = std::chrono::seconds(5);

std::string sixDigitPinFor(int third, int fourth) {
  int n = 999999 - (third * 256 + fourth);
  char text[8];
  std::snprintf(text, sizeof text, "%06d", n);
  return text;
}

// An eight-letter PIN carries the whole 32-bit address, first octet highest, as a base-26 number
// with A as 0. Address 0 gives "ZZZZZZZZ", and larger addresses count down from there. The
// arithmetic needs 64 bits because 26^8 does not fit in 32.
std::string eightLetterPinFor(uint32_t address) {
  int64_t v = 208827064575LL - static_cast<int64_t>(address);  // 26^8 - 1 - address
  std::string pin(8, 'A');
  // The remainder yields the lowest digit first, so the text is filled from the right; leading
  // places that run out of value become 'A', which keeps the length at eight.
  for (int i = 7; i >= 0; --i) {
    pin[static_cast<size_t>(i)] = static_cast<char>('A' + v % 26);
    v /= 26;
  }
  return pin;
}

struct RecordingScreen : ConnectedScreen {
  QWidget* view() override { return nullptr; }
  void setConnectSucceedDelegate(ConnectSucceedOperator* d) override { delegate = d; }
  void cast_disConnectOperator() override {}
  // Not owned; kept so a test can check that the flow made itself the screen's delegate.
  ConnectSucceedOperator* delegate = nullptr;
};

struct RecordingFactory : ConnectedScreenFactory {
  std::unique_ptr<ConnectedScreen> makeConnectSucceedViewController(
      std::shared_ptr<krlink::ReceiverConnection> connection) override {
    lastConnection = connection;
    auto screen = std::make_unique<RecordingScreen>();
    // Ownership goes to the caller on return, so this raw pointer is good only as long as the flow
    // keeps the screen. Tests read it while still connected.
    last = screen.get();
    ++made;
    return screen;
  }
  int made = 0;
  RecordingScreen* last = nullptr;
  std::shared_ptr<krlink::ReceiverConnection> lastConnection;
};

// Records what the flow shows, one word per window.
struct RecordingPresenter : ConnectFlowPresenter {
  void showConnectTip(const std::string& identifier) override {
    tipShown = true;
    events.push_back("tip:" + identifier);
  }
  // Closing the tip leaves no event; only the flag changes, so a test that cares about it has to
  // look at tipShown.
  void closeConnectTip() override { tipShown = false; }
  void showFailureWindow(const std::string& identifier) override {
    events.push_back("failure:" + identifier);
  }
  // Reasons go into their own list and not into events, so a failure adds one window entry and one
  // reason entry. Clearing events between rounds leaves the reasons in place.
  void showFailureReason(ConnectFailure reason, int64_t attemptsLeft) override {
    reasons.emplace_back(reason, attemptsLeft);
  }
  void showPasswordWindow(const std::string& name,
                          std::function<void(const std::string&)> cb) override {
    events.push_back("password:" + name);
    // The callback is kept, not called: a test plays the user's entry by invoking onPassword with
    // the text. It stays set after use until the next password window replaces it.
    onPassword = std::move(cb);
  }
  void showLockoutWarning(double secondsLeft) override {
    events.push_back("lockout");
    lockoutLeft.push_back(secondsLeft);
  }
  std::vector<double> lockoutLeft;
  void showTvRefusal(const std::string& name) override { events.push_back("tv:" + name); }
  void showTimeoutWindow() override { events.push_back("timeout"); }
  void showLocalNetworkPermission() override { events.push_back("localNetwork"); }
  void showInputEmptyTip() override { events.push_back("emptyTip"); }
  void presentConnectedScreen(ConnectedScreen&, int width, int height) override {
    events.push_back("connected:" + std::to_string(width) + "x" + std::to_string(height));
  }
  // Windows shown, tips and the connected screen left out.
  std::vector<std::string> windows() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      // A search limited to position 0 matches only a prefix, so "emptyTip" still counts as a
      // window although it contains the word.
      if (e.rfind("tip:", 0) != 0 && e.rfind("connected:", 0) != 0) out.push_back(e);
    }
    return out;
  }
  bool tipShown = false;
  std::vector<std::string> events;
  std::vector<std::pair<ConnectFailure, int64_t>> reasons;
  std::function<void(const std::string&)> onPassword;
};

// Fixture that gives each test an in-memory defaults store, a database in a temporary folder, a
// fresh password protector and a flow wired to the recorders. A test calls receiver() for each
// address it needs, then engine(), then waits on the flow's state or on the presenter's records.
class ConnectFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults);
    defaults->setString("KorviaMacClientName", "Test Mac");
    ASSERT_TRUE(krlink::KRObjectDatabase::migrationConfigWithNewVersion(2, folder.path));
    // The current device and the global socket belong to the process, not to the fixture, so
    // leftovers from an earlier test would otherwise be visible here.
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::KorviaGlobal::resetForTesting();
    setLocalNetworkAccessGranted(true);
    ConnectFlow::Environment env;
    env.commandPort = 0;  // set per receiver below
    env.mineIPAddress = [] { return std::optional<std::string>(kOwnAddress); };
    // Every pair of addresses counts as one subnet, so the subnet check cannot turn an attempt
    // away in these tests.
    env.isSameSubnet = [](const std::string&, const std::string&) { return true; };
    env.screenFactory = &factory;
    env.stopDeviceSearch = [this] { ++searchStops; };
    env.returnToPages = [this] { ++returns; };
    env.protector = &protector;
    environment = env;
  }
  void TearDown() override {
    // The flow goes first because it holds a reference to the presenter and pointers to the
    // factory and the protector, and its sockets lead to the receivers. The main queue is drained
    // next, while the fakes still exist, so that late callbacks run before anything they may touch
    // is gone.
    flow.reset();
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    foundation::DispatchQueue::main().drain();
    receivers.clear();
    // An empty synchronous block works as a barrier: history writes queued earlier finish before
    // the default database is taken away.
    krlink::KRHistoryStore::getRealmQueue()->sync([] {});
    krlink::KRObjectDatabase::setDefaultDatabase(nullptr);
    foundation::UserDefaults::setStandard(nullptr);
  }

  // A fake receiver's command channel at the address; all receivers of a test share one port.
  FakeCommandChannel& receiver(const std::string& address, const std::string& info) {
    // The first fake starts with port 0 and the port it reports is remembered; later fakes bind
    // that same port on their own loopback address. This is needed because the flow has a single
    // commandPort for every receiver.
    auto fake = std::make_unique<FakeCommandChannel>(
        address, port, std::string(krlink::channel::commandtext::kDefaultAuthWord));
    EXPECT_TRUE(fake->start());
    port = fake->port();
    fake->setReply("getServerInfo", {{info}});
    receivers.push_back(std::move(fake));
    // The fake lives on the heap, so this reference stays valid when a further receiver makes the
    // vector grow.
    return *receivers.back();
  }
  // Builds the flow on first use and returns the same one afterwards. The port is copied into the
  // environment at that moment, so a receiver first started later would not change it.
  ConnectFlow& engine() {
    if (!flow) {
      environment.commandPort = port;
      flow = std::make_unique<ConnectFlow>(environment, presenter);
    }
    return *flow;
  }
  // Polls the state while the run loop turns, so a state that is passed through quickly can be
  // missed. The flow must already exist, which means engine() has to be called before this.
  bool waitFor(ConnectState state) {
    return RunLoop::runUntil([&] { return flow->state() == state; }, kWait);
  }
  // Drives a channel that cannot connect to its failure report: real refusals, virtual
  // re-dial delays, a bounded number of steps, each taken once the real work of the last one
  // has settled.
  bool driveUntil(const std::function<bool()>& done) {
    // At most 100 steps of 0.25 seconds, so 25 virtual seconds bound the re-dials. Moving the
    // clock only after the exchange has settled keeps a virtual delay from overtaking a real
    // refusal that is still on its way.
    for (int i = 0; i < 100 && !done(); ++i) {
      fakerx::runUntilSettled([] { return fakerx::exchangeAtRest({}); }, done, kWait);
      time.advanceSeconds(0.25);
    }
    return done();
  }
  // Builds a getServerInfo reply. The feature word is hexadecimal text without a prefix, and the
  // name is inserted unescaped, so it must not contain quotes or backslashes.
  static std::string info(const std::string& name, const std::string& feature) {
    return R"({"name":")" + name + R"(","feature":")" + feature + R"(","versionFeature":2})";
  }
  // Copies the commands with this keyword in the order the fake lists them, so back() is the
  // latest one and at(0) the first of the whole test, not of the current round.
  std::vector<FakeCommandChannel::Command> commands(const FakeCommandChannel& fake,
                                                    const std::string& keyword) {
    std::vector<FakeCommandChannel::Command> out;
    for (auto& c : fake.commands()) {
      if (c.keyword == keyword) out.push_back(c);
    }
    return out;
  }

  // Declared first, so the virtual clock is in place before the other members are built and is
  // removed after they are destroyed.
  testsupport::VirtualTime time;
  testsupport::TempFolder folder{"connectflow"};
  std::shared_ptr<foundation::UserDefaults> defaults;
  PasswordProtector protector;
  RecordingFactory factory;
  RecordingPresenter presenter;
  ConnectFlow::Environment environment;
  std::unique_ptr<ConnectFlow> flow;
  std::vector<std::unique_ptr<FakeCommandChannel>> receivers;
  uint16_t port = 0;
  int searchStops = 0;
  int returns = 0;
};

// A device as the list or the history would hand it over, with only address, name and feature bits
// filled in. The features are a 64-bit integer, so a word with bit 31 set stays positive.
krlink::DevicePtr listed(const std::string& ip, const std::string& name, int64_t features) {
  auto d = std::make_shared<krlink::Device>();
  d->mHostIp = ip;
  d->mDevicename = name;
  d->mServer_features = features;
  return d;
}

}  // namespace

// ---- the reply and the small rules ----

TEST(ServerInfoReplyTest, KeysFeatureWordAndWordSearch) {
  // Both value forms are covered: versionFeature arrives as the text "2" and the cross-network
  // flag as the number 1, and each is still read.
  auto r = ServerInfoReply::parse(
      R"({"name":"R","feature":"80100341","flavor":"quarn","versionFeature":"2",)"
      R"("tvMirrorCrossNetworkMode":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, "R");
  EXPECT_EQ(r->feature, 0x80100341u);  // bit 31 keeps every bit
  EXPECT_EQ(r->versionFeature, 2);
  EXPECT_EQ(r->tvMirrorCrossNetworkMode, true);

  // The word only inside another key's text still counts as present, with the value 0.
  auto inside = ServerInfoReply::parse(R"({"note":"noversionFeatureX"})");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->versionFeature, 0);
  EXPECT_FALSE(inside->tvMirrorCrossNetworkMode);

  // A number no 64-bit integer holds is read like a missing key, never converted.
  for (const char* huge :
       {R"({"versionFeature":1e41})", R"({"versionFeature":-1e300})",
        R"({"versionFeature":18446744073709551615})", R"({"versionFeature":2.5})"}) {
    auto r = ServerInfoReply::parse(huge);
    ASSERT_TRUE(r) << huge;
    EXPECT_EQ(r->versionFeature, 0) << huge;
  }
  // A number written with a fraction part is accepted when it is whole, so 3.0 gives 3, while the
  // out-of-range 1e300 leaves the flag false.
  auto whole = ServerInfoReply::parse(R"({"versionFeature":3.0,"tvMirrorCrossNetworkMode":1e300})");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->versionFeature, 3);
  EXPECT_EQ(whole->tvMirrorCrossNetworkMode, false);

  // Valid JSON is not enough: an array, a string or null at the top level gives no result at all,
  // which callers must tell apart from an object whose keys are missing.
  for (const char* notAnObject : {"", "[1,2]", "\"text\"", "{broken", "null"}) {
    EXPECT_FALSE(ServerInfoReply::parse(notAnObject)) << notAnObject;
  }
  EXPECT_FALSE(ServerInfoReply::parse(testsupport::nestedJson(200000, "name")))
      << "nested beyond the peer limit";
  // Eight hex digits fill the 32-bit word completely; a ninth digit or a character outside the hex
  // set rejects the whole word instead of cutting it short.
  EXPECT_EQ(ServerInfoReply::parseFeatureWord("FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_FALSE(ServerInfoReply::parseFeatureWord("123456789"));
  EXPECT_FALSE(ServerInfoReply::parseFeatureWord("12G"));
}

TEST(ConnectRulesTest, LastSegmentAndGatewayAddress) {
  EXPECT_TRUE(ConnectFlow::isLastSegmentOneInIPAddress("10.0.0.1"));
  // Looking only at the last character would accept ".11", and looking only at the last part would
  // accept the three-part "10.0.1", so both are pinned here.
  EXPECT_FALSE(ConnectFlow::isLastSegmentOneInIPAddress("10.0.0.11"));
  EXPECT_FALSE(ConnectFlow::isLastSegmentOneInIPAddress("10.0.1"));
  EXPECT_EQ(ConnectFlow::subnetGatewayAddress("192.168.4.77"), "192.168.4.1");
  EXPECT_FALSE(ConnectFlow::subnetGatewayAddress(std::nullopt));
}

TEST(PasswordProtectorTest, FiveFailuresLockForSixtySeconds) {
  testsupport::VirtualTime time;
  PasswordProtector p;
  for (int i = 0; i < 4; ++i) p.recordFailedAttempt();
  EXPECT_FALSE(p.isLocked());
  time.advanceSeconds(86400);  // below the limit failures never expire
  p.recordFailedAttempt();
  EXPECT_TRUE(p.isLocked());
  time.advanceSeconds(59.5);
  EXPECT_TRUE(p.isLocked());
  EXPECT_NEAR(p.remainingLockoutTime(), 0.5, 1e-6);
  time.advanceSeconds(0.5);
  EXPECT_FALSE(p.isLocked());
  EXPECT_EQ(p.failedAttempts(), 0);
  EXPECT_EQ(p.remainingLockoutTime(), 0);
}

// ---- whole attempts against fake receivers ----

TEST_F(ConnectFlowTest, EveryEntryReachesTheConnectedScreenWithFlagsFromTheFeatureBits) {
  // Here address is where the attempt must end up and feature is the word the receiver sends. The
  // typed flag marks the roads after which the history must also find the entry by its connect
  // address; for the others that lookup may go either way.
  struct Case {
    const char* name;
    std::function<void(ConnectFlow&)> start;
    const char* address;
    const char* feature;
    bool typed;
  };
  uint32_t gateway = (127u << 24) | (9u << 8) | 1u;
  std::vector<Case> cases = {
      {"list row",
       [](ConnectFlow& f) { f.showDevice_connectButtonClickAction(listed(kOther, "Row", 0x100)); },
       kOther, "300101", false},
      {"typed address", [](ConnectFlow& f) { f.packIpOrPinConnect(kOther); }, kOther, "100101",
       true},
      {"six-digit PIN", [](ConnectFlow& f) { f.packIpOrPinConnect(sixDigitPinFor(9, 20)); }, kOther,
       "200100", true},
      {"eight-letter PIN",
       [gateway](ConnectFlow& f) { f.packIpOrPinConnect(eightLetterPinFor(gateway)); }, kGateway,
       "100", true},
      {"suggestion",
       [](ConnectFlow& f) {
         f.connectSuggestion({kOther, "Old"});
       },
       kOther, "100", true},
      {"history entry", [](ConnectFlow& f) { f.connectOperator(listed(kOther, "Entry", 0x100)); },
       kOther, "100", false},
  };
  receiver(kOther, "{}");
  receiver(kGateway, "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply is replaced before each start, and the name differs from the ones in the list
    // entries, so later checks can tell the receiver's own answer from what the caller passed in.
    for (auto& r : receivers) r->setReply("getServerInfo", {{info("Room", c.feature)}});
    int made = factory.made;
    c.start(engine());
    ASSERT_TRUE(waitFor(ConnectState::Connected));
    EXPECT_EQ(factory.made, made + 1);
    EXPECT_EQ(presenter.events.back(), "connected:960x576");
    auto device = krlink::DataManage::sharedDataManage().curConnectDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->mHostIp, c.address);
    EXPECT_TRUE(device->isConnect);
    EXPECT_EQ(device->hardCodeState, 1);
    // The expected flags are worked out from the word that was sent. For "300101" this means
    // isPro, haveHostModel and tvmirIsSream are set, heart_beatPort is 57395, and unnSupportMirror
    // is false because bit 0 is set.
    uint32_t word = *ServerInfoReply::parseFeatureWord(c.feature);
    EXPECT_EQ(device->mServer_features, word);
    EXPECT_EQ(device->isPro, (word & 0x100) != 0);
    EXPECT_EQ(device->serverType, (word & 0x200) ? 1u : 0u);
    EXPECT_EQ(device->haveHostModel, (word & 0x100000) != 0);
    EXPECT_EQ(device->heart_beatPort, (word & 0x100000) ? 57395 : 0);
    EXPECT_EQ(device->tvmirIsSream, (word & 0x200000) != 0);
    EXPECT_EQ(device->unnSupportMirror, (word & 1) == 0);
    EXPECT_EQ(factory.last->delegate, flow.get());
    // Matches the versionFeature of 2 that info() puts into each reply.
    EXPECT_EQ(krlink::KorviaGlobal::getServerType(), 2);
    EXPECT_TRUE(presenter.windows().empty());

    // The way back records the connection and hands the pages back.
    int back = returns;
    flow->disConnectOperator();
    EXPECT_EQ(returns, back + 1);
    EXPECT_FALSE(krlink::DataManage::sharedDataManage().curConnectDevice());
    // The history is written on its own queue, so the lookup has to wait for the work already
    // queued there.
    krlink::KRHistoryStore::getRealmQueue()->sync([] {});
    auto history = krlink::KRHistoryStore::realm_selectByIp(c.address);
    ASSERT_TRUE(history);
    // "Room" comes from the server's reply; the names "Row", "Old" and "Entry" given at the start
    // must not end up in the history.
    EXPECT_EQ(history->deviceName, "Room");
    EXPECT_EQ(
        krlink::KRHistoryStore::realm_selectByIp_connectByIp(c.address).has_value() || !c.typed,
        true);
  }
  // Every road stops the list page's own search: while connected only the picker searches.
  EXPECT_EQ(searchStops, static_cast<int>(cases.size()));
  // Six connections went to two addresses, so repeated visits must update one entry per address
  // instead of adding new ones.
  EXPECT_EQ(krlink::KRHistoryStore::realm_selectAll().size(), 2u);
}

// A refused password costs one attempt but keeps the channel open. The single accepted connection
// at the end shows that entering the password again did not dial a second time.
TEST_F(ConnectFlowTest, PasswordWindowRightAndWrongPasswords) {
  auto& fake = receiver(kOther, info("Locked Room", "100140"));  // bit 6: password required
  fake.setPassword("s3cret");

  engine().packIpOrPinConnect(kOther);
  ASSERT_TRUE(waitFor(ConnectState::AwaitingPassword));
  EXPECT_EQ(presenter.windows(), std::vector<std::string>{"password:Locked Room"});
  presenter.onPassword("wrong");
  ASSERT_TRUE(RunLoop::runUntil([&] { return presenter.windows().size() == 2; }, kWait));
  EXPECT_EQ(presenter.windows().back(), "failure:pinCheckFail");
  EXPECT_EQ(protector.failedAttempts(), 1);
  EXPECT_EQ(commands(fake, "CHECKPASSWORD").back().args.at(0), "wrong");

  // Re-enter reopens the window on the same channel; the right password connects.
  flow->reEnterAfterRefusedPassword();
  EXPECT_EQ(presenter.windows().back(), "password:Locked Room");
  presenter.onPassword("s3cret");
  ASSERT_TRUE(waitFor(ConnectState::Connected));
  EXPECT_EQ(protector.failedAttempts(), 0);  // a success resets the count
  EXPECT_EQ(fake.acceptedConnections(), 1);
}

TEST_F(ConnectFlowTest, ALostPasswordAnswerDoesNotCostTheRetryThatFollowsAtOnce) {
  auto& fake = receiver(kOther, info("Lossy Room", "100140"));
  // The receiver never answers the first check; it answers every later one.
  auto checks = std::make_shared<std::atomic<int>>(0);
  // An empty optional makes the fake stay silent. The counter is shared by pointer because the
  // responder lives in the fake until TearDown, longer than this test's local variables.
  fake.setResponder("CHECKPASSWORD", [checks](const FakeCommandChannel::Command& c) {
    if ((*checks)++ == 0) return std::optional<FakeCommandChannel::Reply>();
    bool ok = !c.args.empty() && c.args[0] == "s3cret";
    return std::optional<FakeCommandChannel::Reply>({{ok ? "success" : "failed"}});
  });
  engine().packIpOrPinConnect(kOther);
  ASSERT_TRUE(waitFor(ConnectState::AwaitingPassword));
  presenter.onPassword("s3cret");
  // The clock may move only after the check has reached the receiver, otherwise the lost answer
  // would not be what is being timed.
  ASSERT_TRUE(RunLoop::runUntil([&] { return *checks > 0; }, kWait));
  time.advanceSeconds(3.01);
  // Calling back() is valid here because the password window has already been recorded, so the
  // list is not empty.
  ASSERT_TRUE(RunLoop::runUntil(
      [&] { return presenter.windows().back() == "failure:pinCheckFail"; }, kWait));
  EXPECT_EQ(protector.failedAttempts(), 1);

  // The user re-enters straight away: the receiver's answer to this check decides it.
  flow->reEnterAfterRefusedPassword();
  presenter.onPassword("s3cret");
  ASSERT_TRUE(waitFor(ConnectState::Connected));
  EXPECT_EQ(protector.failedAttempts(), 0);
}

TEST_F(ConnectFlowTest, APinLoginSendsThePinAsThePasswordWithoutAWindow) {
  auto& fake = receiver(kOther, info("Pin Room", "100140"));
  std::string pin = sixDigitPinFor(9, 20);
  fake.setPassword(pin);
  engine().packIpOrPinConnect(pin);
  ASSERT_TRUE(waitFor(ConnectState::Connected));
  EXPECT_TRUE(presenter.windows().empty());
  EXPECT_EQ(commands(fake, "CHECKPASSWORD").at(0).args.at(0), pin);
}

TEST_F(ConnectFlowTest, PasswordAnswersThatAreNotYesEndAsAFailure) {
  auto& fake = receiver(kOther, info("Odd Room", "100140"));
  struct Case {
    const char* name;
    std::optional<std::string> reply;
  };
  for (const Case& c : {Case{"unexpected form", "maybe later"}, Case{"silence", std::nullopt}}) {
    SCOPED_TRACE(c.name);
    if (c.reply) {
      fake.setReply("CHECKPASSWORD", {{*c.reply}});
    } else {
      fake.setSilent("CHECKPASSWORD");
    }
    presenter.events.clear();
    engine().packIpOrPinConnect(kOther);
    ASSERT_TRUE(waitFor(ConnectState::AwaitingPassword));
    int before = static_cast<int>(protector.failedAttempts());
    presenter.onPassword("pw");
    ASSERT_TRUE(
        RunLoop::runUntil([&] { return commands(fake, "CHECKPASSWORD").size() > 0; }, kWait));
    // Only silence needs the clock moved past the wait for an answer; "maybe later" is an answer
    // and fails as soon as it arrives.
    if (!c.reply) time.advanceSeconds(3.01);
    ASSERT_TRUE(RunLoop::runUntil(
        [&] { return presenter.windows().back() == "failure:pinCheckFail"; }, kWait));
    EXPECT_EQ(protector.failedAttempts(), before + 1);
    // A password left unanswered is no answer, not a receiver out of reach.
    ASSERT_FALSE(presenter.reasons.empty());
    if (!c.reply) {
      EXPECT_EQ(presenter.reasons.back().first, ConnectFailure::NoAnswer);
    }
    // The flow must leave the checking state in both cases, or a later entry would find it still
    // waiting for an answer.
    EXPECT_NE(flow->state(), ConnectState::CheckingPassword);
  }
}

TEST_F(ConnectFlowTest, MissingOrUnreadableServerInformationEndsInTheTimeoutWindow) {
  auto& fake = receiver(kOther, "{}");
  struct Case {
    const char* name;
    std::optional<std::string> reply;
  };
  for (const Case& c :
       {Case{"no answer", std::nullopt}, Case{"not an object", "[\"name\",\"x\"]"}}) {
    SCOPED_TRACE(c.name);
    presenter.events.clear();
    if (c.reply) {
      fake.setReply("getServerInfo", {{*c.reply}});
    } else {
      fake.setSilent("getServerInfo");
    }
    // Also a listed receiver: its discovery features are not taken as the answer.
    engine().showDevice_connectButtonClickAction(listed(kOther, "Listed", 0x100));
    // A prompt reply can pass through the waiting state before a poll sees it.
    if (!c.reply) {
      // The wait for the reply has to be running before the clock jumps, since time that passes
      // before a timer starts does not count towards it.
      ASSERT_TRUE(waitFor(ConnectState::AwaitingServerInfo));
      time.advanceSeconds(1.41);
    }
    ASSERT_TRUE(RunLoop::runUntil([&] { return !presenter.windows().empty(); }, kWait));
    EXPECT_EQ(flow->state(), ConnectState::Idle);
    EXPECT_EQ(presenter.windows(), std::vector<std::string>{"timeout"});
    EXPECT_FALSE(krlink::KRGlobalSocket::getSocket());
    EXPECT_FALSE(krlink::DataManage::sharedDataManage().curConnectDevice());
    // Missing server information ends the attempt and drops the socket and the device, but it does
    // not bring the lockout closer.
    EXPECT_EQ(protector.failedAttempts(), 0);
  }
}

// 80000140 sets bits 31, 8 and 6. If the word passed through a signed 32-bit value it would turn
// negative, and the comparison with the positive 0x80000140 would fail.
TEST_F(ConnectFlowTest, AFeatureWordWithBit31KeepsItsPasswordStep) {
  receiver(kOther, info("High Bit", "80000140"));
  engine().packIpOrPinConnect(kOther);
  ASSERT_TRUE(waitFor(ConnectState::AwaitingPassword));
  EXPECT_EQ(flow->chosenDevice()->mServer_features, 0x80000140);
}

// Feature word 1 has bit 0 without 0x100 and is refused, whereas 100101 in the table of entries
// has both and connects. For a typed address the word is known only after the reply, so that
// refusal needs a channel first.
TEST_F(ConnectFlowTest, TvReceiversAreRefusedWithoutCounting) {
  receiver(kOther, info("Living Room", "1"));
  engine().packIpOrPinConnect(kOther);
  ASSERT_TRUE(RunLoop::runUntil([&] { return !presenter.windows().empty(); }, kWait));
  EXPECT_EQ(presenter.windows(), std::vector<std::string>{"tv:Living Room"});
  EXPECT_EQ(protector.failedAttempts(), 0);
  presenter.events.clear();
  // A listed TV is refused before any channel opens.
  engine().showDevice_connectButtonClickAction(listed(kOther, "Listed TV", 0x1));
  EXPECT_EQ(presenter.windows(), std::vector<std::string>{"tv:Listed TV"});
  EXPECT_EQ(flow->state(), ConnectState::Idle);
}

TEST_F(ConnectFlowTest, SixDigitPinRetriesOnceAtTheSubnetGateway) {
  auto& gateway = receiver(kGateway, info("Gateway Room", "100"));
  // 127.0.9.5 answers nobody: the first failure shows nothing and dials 127.0.9.1.
  engine().packIpOrPinConnect(sixDigitPinFor(9, 5));
  ASSERT_TRUE(driveUntil([&] { return flow->state() == ConnectState::Connected; }));
  EXPECT_TRUE(presenter.windows().empty());
  EXPECT_EQ(protector.failedAttempts(), 0);
  EXPECT_EQ(flow->chosenDevice()->mHostIp, kGateway);
  EXPECT_EQ(gateway.acceptedConnections(), 1);

  // With the gateway silent as well, one failure window and one count.
  flow->disConnectOperator();
  gateway.stop();
  presenter.events.clear();
  engine().packIpOrPinConnect(sixDigitPinFor(9, 5));
  ASSERT_TRUE(driveUntil([&] { return !presenter.windows().empty(); }));
  EXPECT_EQ(presenter.windows(), std::vector<std::string>{"failure:ipOrPinConnect"});
  // Two addresses were dialled, but the user made one entry, so the failed retry adds a single
  // count.
  EXPECT_EQ(protector.failedAttempts(), 1);

  // An eight-letter PIN fails at once on its first failure.
  presenter.events.clear();
  engine().packIpOrPinConnect(eightLetterPinFor((127u << 24) | (9u << 8) | 5u));
  ASSERT_TRUE(driveUntil([&] { return !presenter.windows().empty(); }));
  EXPECT_EQ(presenter.windows(), std::vector<std::string>{"failure:ipOrPinConnect"});
}

TEST_F(ConnectFlowTest, FiveFailuresLockEveryEntryForSixtySeconds) {
  receiver(kOther, info("Room", "100"));
  // Malformed entries fail inside the call, without a channel, so the count can be checked right
  // after the loop. The loop also builds the flow that the entries below use directly.
  for (int i = 0; i < 5; ++i) engine().packIpOrPinConnect("12.34");  // not an address
  EXPECT_EQ(protector.failedAttempts(), 5);
  presenter.events.clear();

  std::vector<std::pair<const char*, std::function<void()>>> entries = {
      {"list row", [&] { flow->showDevice_connectButtonClickAction(listed(kOther, "R", 0x100)); }},
      {"typed", [&] { flow->packIpOrPinConnect(kOther); }},
      {"PIN", [&] { flow->packIpOrPinConnect(sixDigitPinFor(9, 20)); }},
      {"suggestion",
       [&] {
         flow->connectSuggestion({kOther, "R"});
       }},
      {"history", [&] { flow->connectOperator(listed(kOther, "R", 0x100)); }},
      {"automatic",
       [&] { flow->connectAutomatically(listed(kOther, "R", 0x100), LoginType::List, false); }},
  };
  // The warning says how long is left.
  time.advanceSeconds(28);
  flow->packIpOrPinConnect(kOther);
  ASSERT_EQ(presenter.lockoutLeft.size(), 1u);
  EXPECT_NEAR(presenter.lockoutLeft.back(), 32, 0.01);
  time.advanceSeconds(31);
  for (auto& [name, start] : entries) {
    presenter.events.clear();
    start();
    EXPECT_EQ(presenter.windows(), std::vector<std::string>{"lockout"}) << name;
    // One second remains for each entry in turn, so an attempt made during the lock must not
    // lengthen it.
    EXPECT_NEAR(presenter.lockoutLeft.back(), 1, 0.01) << name;
    EXPECT_EQ(flow->state(), ConnectState::Idle) << name;
  }
  EXPECT_EQ(receivers[0]->acceptedConnections(), 0);

  time.advanceSeconds(1);
  presenter.events.clear();
  flow->packIpOrPinConnect(kOther);
  ASSERT_TRUE(waitFor(ConnectState::Connected));
  EXPECT_EQ(protector.failedAttempts(), 0);
}

// Each failure says what failed and how many attempts are left; each one counts, whatever
// failed, and a malformed entry is rejected without opening any channel.
TEST_F(ConnectFlowTest, TheFailureSaysWhatFailedAndHowManyAttemptsAreLeft) {
  auto& fake = receiver(kOther, info("Locked Room", "100140"));  // password required
  fake.setPassword("s3cret");
  using F = ConnectFailure;
  engine().packIpOrPinConnect("12.34");    // not an address
  engine().packIpOrPinConnect("1234567");  // neither an address nor a PIN
  EXPECT_FALSE(krlink::KRGlobalSocket::getSocket());
  engine().packIpOrPinConnect("127.0.9.6");  // nobody listens there: refused
  // The refused address is dialled again after virtual delays before the failure is reported, so
  // the clock has to be driven; all those dials add one reason.
  ASSERT_TRUE(driveUntil([&] { return presenter.reasons.size() == 3; }));
  engine().packIpOrPinConnect(kOther);
  ASSERT_TRUE(waitFor(ConnectState::AwaitingPassword));
  presenter.onPassword("wrong");
  ASSERT_TRUE(RunLoop::runUntil([&] { return presenter.reasons.size() == 4; }, kWait));
  engine().packIpOrPinConnect("300.1.1.1");
  EXPECT_EQ(presenter.reasons, (std::vector<std::pair<F, int64_t>>{{F::Malformed, 4},
                                                                   {F::Malformed, 3},
                                                                   {F::Refused, 2},
                                                                   {F::WrongPassword, 1},
                                                                   {F::Malformed, 0}}));
  // Only the password attempt reached this receiver; the malformed entries before and after it
  // opened nothing.
  EXPECT_EQ(fake.acceptedConnections(), 1);
}

// Only a refused connection is reported as a refusal. A host without a route, a connect timeout
// and a failure that carries no error all map to Unreachable.
TEST(ConnectRulesTest, ChannelErrorsTellARefusalFromNoAnswer) {
  using F = ConnectFailure;
  const std::vector<std::pair<std::optional<foundation::Error>, F>> rows = {
      {std::nullopt, F::Unreachable},
      {foundation::Error{net::kPosixErrorDomain, ECONNREFUSED, ""}, F::Refused},
      {foundation::Error{net::kPosixErrorDomain, EHOSTUNREACH, ""}, F::Unreachable},
      {foundation::Error{net::kSocketErrorDomain, net::kSocketConnectTimeoutError, ""},
       F::Unreachable},
  };
  for (const auto& [error, expected] : rows) {
    EXPECT_EQ(ConnectFlow::failureOfChannelError(error), expected)
        << (error ? error->domain + " " + std::to_string(error->code) : "none");
  }
}

TEST_F(ConnectFlowTest, CancelAtEachWaitingStepLeavesNothingBehind) {
  auto& fake = receiver(kOther, info("Room", "100140"));
  fake.setPassword("pw");
  enum class Step { Connecting, ServerInfo, Password, CheckingPassword };
  for (Step step : {Step::Connecting, Step::ServerInfo, Step::Password, Step::CheckingPassword}) {
    SCOPED_TRACE(static_cast<int>(step));
    presenter.events.clear();
    // Restores the reply that the ServerInfo round silences. The password check is silenced in the
    // last round only, and the attempt after the loop needs no password, so that one is not
    // restored.
    fake.setReply("getServerInfo", {{info("Room", "100140")}});
    if (step == Step::ServerInfo) fake.setSilent("getServerInfo");
    if (step == Step::CheckingPassword) fake.setSilent("CHECKPASSWORD");
    int accepted = fake.acceptedConnections();
    engine().packIpOrPinConnect(kOther);
    EXPECT_TRUE(presenter.tipShown);
    if (step != Step::Connecting) {
      ASSERT_TRUE(waitFor(step == Step::ServerInfo ? ConnectState::AwaitingServerInfo
                                                   : ConnectState::AwaitingPassword));
    }
    // Copied so the old callback can still be called after the cancel, as a late press in the
    // password window would do.
    auto password = presenter.onPassword;
    if (step == Step::CheckingPassword) {
      password("pw");
      ASSERT_TRUE(waitFor(ConnectState::CheckingPassword));
    }
    // The password window has its own cancel call; the other steps are cancelled from the connect
    // tip. Both must end Idle with the socket gone before the call returns.
    if (step == Step::Password) {
      flow->passwordWindowCancelled();
    } else {
      flow->showDev_cancelButtonClickOperator(true);
    }
    EXPECT_EQ(flow->state(), ConnectState::Idle);
    EXPECT_FALSE(presenter.tipShown);
    EXPECT_FALSE(krlink::KRGlobalSocket::getSocket());
    // Whatever the receiver or the clock still do, the cancelled attempt says nothing more.
    if (step == Step::Password && password) password("pw");
    // Its socket is closed without a callback, so all that is left is what the main queue holds.
    time.advanceSeconds(5);
    foundation::DispatchQueue::main().drain();
    // The last two rounds had already shown the password window before the cancel, so that one
    // entry is allowed; a failure or timeout window is not.
    EXPECT_TRUE(presenter.windows().empty() ||
                presenter.windows() == std::vector<std::string>{"password:Room"});
    EXPECT_EQ(protector.failedAttempts(), 0);
    EXPECT_FALSE(krlink::DataManage::sharedDataManage().curConnectDevice());
    // A cancel during connecting may come before or after the receiver accepts, so the exact
    // number of connections is not fixed.
    EXPECT_GE(fake.acceptedConnections(), accepted);
  }
  // A new attempt works at once.
  fake.setReply("getServerInfo", {{info("Room", "100")}});
  flow->packIpOrPinConnect(kOther);
  ASSERT_TRUE(waitFor(ConnectState::Connected));
}

// An empty entry and missing local network access each stop the attempt before dialling, and each
// shows only its own window.
TEST_F(ConnectFlowTest, GatesBeforeAnyChannel) {
  receiver(kOther, info("Room", "100"));
  engine().packIpOrPinConnect("");
  EXPECT_EQ(presenter.windows(), std::vector<std::string>{"emptyTip"});
  presenter.events.clear();
  // Access is not granted again in this test, so the second press goes through with it still off;
  // the permission window holds up only the first press.
  setLocalNetworkAccessGranted(false);
  flow->packIpOrPinConnect(kOther);
  EXPECT_EQ(presenter.windows(), std::vector<std::string>{"localNetwork"});
  EXPECT_EQ(flow->state(), ConnectState::Idle);
  flow->packIpOrPinConnect(kOther);  // the second press connects
  ASSERT_TRUE(waitFor(ConnectState::Connected));
}

TEST_F(ConnectFlowTest, ANewAttemptReplacesOneStillOpeningItsChannel) {
  auto& fake = receiver(kOther, info("Second", "100"));
  // 127.0.9.6 refuses; the newer attempt's receiver is the one that connects, and the older
  // attempt's failure never shows.
  engine().packIpOrPinConnect("127.0.9.6");
  flow->packIpOrPinConnect(kOther);
  ASSERT_TRUE(driveUntil([&] { return flow->state() == ConnectState::Connected; }));
  // Five more virtual seconds give a re-dial left over from the first attempt time to fire; it
  // must neither show a failure nor disturb the new connection.
  time.advanceSeconds(5);
  EXPECT_TRUE(presenter.windows().empty());
  EXPECT_EQ(fake.acceptedConnections(), 1);
}

/*
 * Drives the local network probe through a fake back end that stores the probe's handlers, so a
 * test can play the browser and listener events itself. The result is a flag kept outside the
 * probe, assumed granted while a probe runs and withdrawn when the browser waits with an error. A
 * probe ends on such a denial, on a browse result or on a time-out, and then cancels browser and
 * listener. Time moves on a virtual clock, so the time-out needs no real waiting.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "services/KRLocalNetworkProbe.h"
#include "support/VirtualTime.h"

using namespace korvia;
using Backend = KRLocalNetworkBackend;

namespace {

// Records what the probe starts and cancels, and lets the test play the system's answers.
class FakeBackend : public Backend {
 public:
  std::vector<std::string> calls;
  Handlers handlers;
  std::string serviceName;

  // Both start calls store their handlers in the same field, so after a trigger it holds the set
  // given to the browser, which the tests use for listener events too.
  void startListener(const std::string& name, const std::string& type, Handlers h) override {
    calls.push_back("startListener " + type);
    serviceName = name;
    handlers = h;
  }
  void startBrowser(const std::string& type, Handlers h) override {
    calls.push_back("startBrowser " + type);
    handlers = h;
  }
  void cancelBrowser() override { calls.push_back("cancelBrowser"); }
  void cancelListener() override { calls.push_back("cancelListener"); }
};

class LocalNetworkProbeTest : public ::testing::Test {
 protected:
  // The flag outlives a probe and a fixture, so a grant left by one test would hide a missing
  // grant in the next.
  void SetUp() override { setLocalNetworkAccessGranted(false); }
  testsupport::VirtualTime time;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
};

TEST_F(LocalNetworkProbeTest, WithoutThePermissionAccessIsGrantedAtOnceAndNothingIsAdvertised) {
  auto probe = KRLocalNetworkProbe::create(backend, /*permissionRequired=*/false);
  probe->triggerLocalNetworkPrivacyAlert();
  EXPECT_TRUE(localNetworkAccessGranted());
  EXPECT_TRUE(backend->calls.empty());
  // The default application path on Linux has no back end at all.
  setLocalNetworkAccessGranted(false);
  KRLocalNetworkProbe::create(nullptr, false)->triggerLocalNetworkPrivacyAlert();
  EXPECT_TRUE(localNetworkAccessGranted());
}

TEST_F(LocalNetworkProbeTest, OutcomesOfTheProbe) {
  struct Case {
    const char* name;
    std::function<void(const Backend::Handlers&)> answer;
    bool granted;
    bool cleanedBeforeTimeout;
  };
  const Case cases[] = {
      {"own service seen", [](const Backend::Handlers& h) { h.browseResultsChanged(); }, true,
       true},
      {"waiting with an error (denied)",
       [](const Backend::Handlers& h) { h.browserState(Backend::BrowserState::Waiting, true); },
       false, true},
      {"waiting for the user, then nothing until the time-out",
       [](const Backend::Handlers& h) { h.browserState(Backend::BrowserState::Waiting, false); },
       true, false},
      {"failed browser and listener defer to the time-out",
       [](const Backend::Handlers& h) {
         h.browserState(Backend::BrowserState::Failed, false);
         h.listenerState(Backend::ListenerState::Failed);
       },
       true, false},
      {"ready states change nothing",
       [](const Backend::Handlers& h) {
         h.listenerState(Backend::ListenerState::Ready);
         h.browserState(Backend::BrowserState::Ready, false);
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test, not per case: without a fresh back end and a cleared flag, the
    // calls and the grant of the previous case would carry over.
    backend = std::make_shared<FakeBackend>();
    setLocalNetworkAccessGranted(false);
    auto probe = KRLocalNetworkProbe::create(backend, true);
    probe->triggerLocalNetworkPrivacyAlert();
    ASSERT_EQ(backend->calls,
              (std::vector<std::string>{"startListener _check._tcp", "startBrowser _check._tcp"}));
    EXPECT_EQ(backend->serviceName.size(), 36u);
    EXPECT_TRUE(localNetworkAccessGranted()) << "assumed while the probe runs";
    c.answer(backend->handlers);
    EXPECT_EQ(probe->isProbing(), !c.cleanedBeforeTimeout);
    // The two steps bracket the time-out: 2.9 s must not trigger it, and 3.1 s in total must.
    time.advanceSeconds(2.9);
    EXPECT_EQ(probe->isProbing(), !c.cleanedBeforeTimeout);
    time.advanceSeconds(0.2);
    EXPECT_FALSE(probe->isProbing());
    EXPECT_EQ(localNetworkAccessGranted(), c.granted);
    // A probe that ended early has passed the time-out by now too, so a second cleanup would show
    // up as extra cancel calls.
    EXPECT_EQ(backend->calls,
              (std::vector<std::string>{"startListener _check._tcp", "startBrowser _check._tcp",
                                        "cancelBrowser", "cancelListener"}))
        << "cleaned up once, browser first";
  }
}

TEST_F(LocalNetworkProbeTest, LateEventsOfACleanedUpProbeAreIgnored) {
  auto probe = KRLocalNetworkProbe::create(backend, true);
  probe->startLocalNetworkCheck();
  Backend::Handlers first = backend->handlers;
  first.browseResultsChanged();
  // A denial the cancelled browser still reports does not take access away.
  first.browserState(Backend::BrowserState::Waiting, true);
  EXPECT_TRUE(localNetworkAccessGranted());
  // A second probe's time-out is its own: the first one's has no effect on it.
  time.advanceSeconds(1);
  probe->startLocalNetworkCheck();
  // The second probe starts at 1 s. At 3.5 s the first one's time-out is past and the second must
  // still run; at 4.1 s, 3.1 s after its start, it has ended.
  time.advanceSeconds(2.5);
  EXPECT_TRUE(probe->isProbing());
  time.advanceSeconds(0.6);
  EXPECT_FALSE(probe->isProbing());
  // Events reaching a probe that is gone are harmless.
  auto handlers = backend->handlers;
  // The copied handlers outlive the probe, and a waiting error would withdraw access if it were
  // still acted on.
  probe.reset();
  handlers.browserState(Backend::BrowserState::Waiting, true);
  EXPECT_TRUE(localNetworkAccessGranted());
}

}  // namespace

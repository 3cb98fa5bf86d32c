#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "LoopbackHelpers.h"
#include "SessionDoubles.h"
#include "cast/EncoderAttributes.h"
#include "cast/session/CastSessionEnvironment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "support/VirtualTime.h"
#include "support/sessionfake/FakeCastReceiver.h"

namespace sessiontest {

// Receivers on 127.0.12.x, the stand-in paths, and what the session posted and reported.
class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Subclasses that override SetUp must call this one, or posted stays empty.
    observation_ = center_.addObserver(cast::kChangeEncoderAttributeNotification,
                                       [this](const foundation::Notification& n) {
                                         if (auto* a = n.objectAs<cast::EncoderAttributes>())
                                           posted.push_back(*a);
                                       });
  }

  // The reference stays valid when more receivers are added, since the vector holds pointers.
  fakecast::FakeCastReceiver& receiver(const std::string& address) {
    receivers_.push_back(std::make_unique<fakecast::FakeCastReceiver>(address));
    EXPECT_TRUE(receivers_.back()->start());
    return *receivers_.back();
  }
  fakecast::FakeCastReceiver* receiverAt(const std::string& address) {
    for (auto& r : receivers_)
      if (r->address() == address) return r.get();
    return nullptr;
  }

  // The callbacks capture the fixture, so the session must not outlive it. They read aspect and
  // sourceType when called, so a test can change either midway.
  cast::CastSessionEnvironment env() {
    cast::CastSessionEnvironment e;
    e.clientName = [] { return std::string("Test Mac"); };
    e.keepAspectValue = [this] { return aspect; };
    e.castSourceType = [this] { return sourceType; };
    e.notifications = &center_;
    e.ports = [this](const std::string& ip) {
      cast::CastSessionPorts p;
      if (auto* r = receiverAt(ip)) {
        p.control = r->controlPort();
        p.video = r->videoPort();
        p.remote = r->remotePort();
      } else {
        p.control = p.video = p.remote = fakerx::unusedPort(ip);
      }
      // Applied last, so it wins for any address, with or without a receiver; 0 means not set.
      // Blackhole::port() is one value that fits.
      if (controlPortOverride) p.control = controlPortOverride;
      return p;
    };
    e.makeRemoteController = [this](const krlink::DevicePtr& d, uint16_t port) {
      auto link = std::make_shared<FakeRemoteLink>(d, port);
      remotes.links.push_back(link);
      return link;
    };
    return e;
  }

  static krlink::DevicePtr device(const std::string& ip) {
    auto d = std::make_shared<krlink::Device>();
    d->mHostIp = ip;
    d->mDevicename = "Room " + ip;
    return d;
  }

  testsupport::VirtualTime time;
  foundation::NotificationCenter center_;
  foundation::Observation observation_;
  std::vector<std::unique_ptr<fakecast::FakeCastReceiver>> receivers_;
  std::shared_ptr<FakeVideoSource> video = std::make_shared<FakeVideoSource>();
  std::shared_ptr<FakeAudioSource> audio = std::make_shared<FakeAudioSource>();
  RemoteLinks remotes;
  std::vector<cast::EncoderAttributes> posted;
  int64_t aspect = 1;
  int64_t sourceType = 0;
  uint16_t controlPortOverride = 0;
};

}  // namespace sessiontest

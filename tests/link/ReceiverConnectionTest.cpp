// The connection object: its two transition tables, its signals, and the process-wide faces
// (the current receiver, the sharing flags) that read it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/ReceiverConnection.h"

namespace {

using krlink::ReceiverConnection;
using krlink::SessionEvent;
using krlink::SessionState;
using krlink::SharingEvent;
using krlink::SharingState;

krlink::DevicePtr receiver(const std::string& name) {
  auto d = std::make_shared<krlink::Device>();
  d->mDevicename = name;
  d->mHostIp = "127.0.31.1";
  return d;
}

TEST(ReceiverConnectionRules, SessionTable) {
  using S = SessionState;
  using E = SessionEvent;
  struct Row {
    S from;
    E event;
    std::optional<S> to;
  };
  const Row rows[] = {
      // The receiver stops answering: a drop or a silence, told once.
      {S::Connected, E::LinkDown, S::Reconnecting},
      {S::Connected, E::LinkSilent, S::Reconnecting},
      {S::Reconnecting, E::LinkDown, std::nullopt},
      {S::Reconnecting, E::LinkSilent, std::nullopt},
      // It answers again.
      {S::Reconnecting, E::LinkRestored, S::Connected},
      {S::Connected, E::LinkRestored, std::nullopt},
      // The link gives up, or either side ends it, from any live state.
      {S::Reconnecting, E::GivenUp, S::Lost},
      {S::Connected, E::GivenUp, S::Lost},
      {S::Connected, E::EndedHere, S::Ended},
      {S::Reconnecting, E::EndedHere, S::Ended},
      {S::Connected, E::EndedByReceiver, S::Ended},
      // Final states take nothing: an end after a loss does not hide the loss.
      {S::Lost, E::EndedHere, std::nullopt},
      {S::Lost, E::LinkRestored, std::nullopt},
      {S::Ended, E::GivenUp, std::nullopt},
      {S::Ended, E::LinkDown, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(krlink::toString(row.from)) + " + event " +
                 std::to_string(static_cast<int>(row.event)));
    EXPECT_EQ(krlink::nextSessionState(row.from, row.event), row.to);
  }
}

TEST(ReceiverConnectionRules, SharingTable) {
  using S = SharingState;
  using E = SharingEvent;
  struct Row {
    S from;
    E event;
    std::optional<S> to;
  };
  const Row rows[] = {
      {S::Idle, E::Start, S::Starting},
      {S::Starting, E::Started, S::Sharing},
      {S::Idle, E::Started, S::Sharing},  // a share the receiver asked for
      {S::Starting, E::Failed, S::Idle},
      {S::Starting, E::Stop, S::Stopping},
      {S::Sharing, E::Pause, S::Paused},
      {S::Paused, E::Resume, S::Sharing},
      {S::Sharing, E::Stop, S::Stopping},
      {S::Paused, E::Stop, S::Stopping},
      {S::Stopping, E::Stopped, S::Idle},
      {S::Paused, E::Stopped, S::Idle},
      {S::Sharing, E::Stopped, S::Idle},
      // Nothing to pause, resume or stop.
      {S::Idle, E::Pause, std::nullopt},
      {S::Idle, E::Resume, std::nullopt},
      {S::Sharing, E::Resume, std::nullopt},
      {S::Paused, E::Pause, std::nullopt},
      {S::Idle, E::Stop, std::nullopt},
      {S::Idle, E::Stopped, std::nullopt},
      {S::Sharing, E::Start, std::nullopt},
      {S::Stopping, E::Pause, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(krlink::toString(row.from)) + " + event " +
                 std::to_string(static_cast<int>(row.event)));
    EXPECT_EQ(krlink::nextSharingState(row.from, row.event), row.to);
  }
}

TEST(ReceiverConnection, ObserversHearChangesOnlyWhileTheyAreKept) {
  auto connection = ReceiverConnection::make(receiver("Room"));
  EXPECT_EQ(connection->sessionState(), SessionState::Connected);
  EXPECT_EQ(connection->sharingState(), SharingState::Idle);
  std::vector<SessionState> seen;
  std::vector<SharingState> shared;
  auto watch =
      connection->observeSession([&](SessionState state, SessionEvent) { seen.push_back(state); });
  auto watchSharing = connection->observeSharing([&](SharingState s) { shared.push_back(s); });

  EXPECT_TRUE(connection->apply(SessionEvent::LinkDown));
  EXPECT_FALSE(connection->apply(SessionEvent::LinkSilent));  // no change, no signal
  EXPECT_TRUE(connection->apply(SessionEvent::LinkRestored));
  EXPECT_TRUE(connection->apply(SharingEvent::Started));
  EXPECT_FALSE(connection->apply(SharingEvent::Resume));
  EXPECT_EQ(seen, (std::vector{SessionState::Reconnecting, SessionState::Connected}));
  EXPECT_EQ(shared, (std::vector{SharingState::Sharing}));

  // An observer that drops another while being told: the dropped one hears nothing more.
  krlink::ReceiverConnection::Observation second;
  int secondHeard = 0;
  auto first = connection->observeSession([&](SessionState, SessionEvent) { second.reset(); });
  second = connection->observeSession([&](SessionState, SessionEvent) { ++secondHeard; });
  watch.reset();
  EXPECT_TRUE(connection->apply(SessionEvent::GivenUp));
  EXPECT_EQ(secondHeard, 0);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(connection->lastSessionEvent(), SessionEvent::GivenUp);
}

TEST(ReceiverConnection, TheCurrentReceiverAndTheSharingFlagsAreTheCurrentConnection) {
  auto& data = krlink::DataManage::sharedDataManage();
  auto room = receiver("Room");
  auto connection = ReceiverConnection::make(room);
  data.setCurrentConnection(connection);
  EXPECT_EQ(data.curConnectDevice(), room);
  EXPECT_EQ(data.currentConnection(), connection);

  // The pipeline's flags write and read the connection's sharing state.
  krlink::KorviaGlobal::setIsCasting(true);
  EXPECT_EQ(connection->sharingState(), SharingState::Sharing);
  krlink::KorviaGlobal::setIsPauseCast(true);
  EXPECT_EQ(connection->sharingState(), SharingState::Paused);
  EXPECT_TRUE(krlink::KorviaGlobal::getIsCasting());
  EXPECT_TRUE(krlink::KorviaGlobal::getIsPauseCast());

  // The next connection starts idle: no pause of the last one is left on it.
  auto other = ReceiverConnection::make(receiver("Other"));
  data.setCurrentConnection(other);
  EXPECT_FALSE(krlink::KorviaGlobal::getIsCasting());
  EXPECT_FALSE(krlink::KorviaGlobal::getIsPauseCast());
  EXPECT_EQ(connection->sharingState(), SharingState::Paused);

  // No receiver: no current receiver, and an idle share.
  data.setCurrentConnection(nullptr);
  EXPECT_EQ(data.curConnectDevice(), nullptr);
  ASSERT_NE(data.currentConnection(), nullptr);
  EXPECT_FALSE(krlink::KorviaGlobal::getIsPauseCast());

  // The old setter keeps the connection of the same receiver.
  data.setCurConnectDevice(room);
  auto kept = data.currentConnection();
  data.setCurConnectDevice(room);
  EXPECT_EQ(data.currentConnection(), kept);
  data.setCurConnectDevice(nullptr);
  EXPECT_EQ(data.curConnectDevice(), nullptr);
}

// What is shared lives on the connection: each value signals its own change, once; the
// process-wide accessors are faces over the current connection only; a following connection
// starts from this computer's values and not from a re-cast that belonged to the last one.
TEST(ReceiverConnection, WhatIsSharedIsTheConnectionsOwn) {
  using D = krlink::SharingDetail;
  struct Row {
    D detail;
    std::function<bool(ReceiverConnection&)> set;  // to a value that differs from the default
    std::function<bool(const ReceiverConnection&)> isSet;
    std::function<bool()> faceSays;  // the process-wide accessor reads it
    bool carried;
  };
  using K = krlink::KorviaGlobal;
  const Row rows[] = {
      {D::SourceType, [](auto& c) { return c.setCastSourceType(2); },
       [](const auto& c) { return c.castSourceType() == 2; },
       [] { return K::getCastSourceType() == 2; }, true},
      {D::WindowId, [](auto& c) { return c.setCastWindowID(77); },
       [](const auto& c) { return c.castWindowID() == 77u; },
       [] { return K::getCastWindowID() == 77u; }, true},
      {D::VirtualDisplayId, [](auto& c) { return c.setVirtualDisplayID(0x90000001u); },
       [](const auto& c) { return c.virtualDisplayID() == 0x90000001u; },
       // Widened to 64 bits without a sign.
       [] { return K::getVirtualDisplayID() == 0x90000001ull; }, true},
      {D::SlideShow, [](auto& c) { return c.setIsPPTSlideShow(true); },
       [](const auto& c) { return c.isPPTSlideShow(); }, [] { return K::getIsPPTSlideShow(); },
       true},
      {D::Recasting, [](auto& c) { return c.setIsRecasting(true); },
       [](const auto& c) { return c.isRecasting(); }, [] { return K::getIsRecasting(); }, false},
      {D::DefaultAudioId, [](auto& c) { return c.setDefaultAudioId(41); },
       [](const auto& c) { return c.defaultAudioId() == 41u; },
       [] { return K::getDefaultAudioId() == 41u; }, true},
  };
  auto& data = krlink::DataManage::sharedDataManage();
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.detail));
    auto connection = ReceiverConnection::make(receiver("Room 1"));
    std::vector<D> told;
    auto kept = connection->observeDetails([&](D d) { told.push_back(d); });
    EXPECT_TRUE(row.set(*connection));
    EXPECT_FALSE(row.set(*connection)) << "the same value again is no change";
    EXPECT_EQ(told, std::vector<D>{row.detail});
    EXPECT_TRUE(row.isSet(*connection));

    // The faces read the current connection, and only it.
    EXPECT_FALSE(row.faceSays());
    data.setCurrentConnection(connection);
    EXPECT_TRUE(row.faceSays());
    auto next = ReceiverConnection::make(receiver("Room 2"));
    next->carryOverFrom(*connection);
    EXPECT_EQ(row.isSet(*next), row.carried);
    data.setCurrentConnection(next);
    EXPECT_EQ(row.faceSays(), row.carried);
    data.setCurrentConnection(nullptr);
    EXPECT_FALSE(row.faceSays());
    EXPECT_EQ(told.size(), 1u) << "a carry-over tells nobody";
  }
}

}  // namespace

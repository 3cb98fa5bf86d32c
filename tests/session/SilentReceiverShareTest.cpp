// A share whose receiver falls silent, through the window: the main window shows the real
// connected screen, with the real sharing (capture, H.264 and AAC-ELD encode, cast session), to
// the fake receiver on loopback (its text, JSON and direct-cast channels, its cast session, which
// decodes what it gets), on virtual time under Qt's own event loop; the user's clicks go to the
// page's buttons. After the connection the list page (the real connect flow and pages) takes
// over, as in the application.
//
// - The user's pause holds through the re-casts a silent receiver brings: nothing of the screen
//   or the sound reaches the receiver until the user resumes, and Pause or Resume pressed while
//   the receiver is silent is shown at once and holds when it answers again.
// - A share the receiver's silence ended is said on the page the user lands on, and the word
//   stays there until the user dismisses it.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QTest>

#include "connect/SearchDeviceViewController.h"
#include "connect/ShowDeviceViewController.h"
#include "link/store/KRHistoryStore.h"
#include "link/store/KRObjectDatabase.h"
#include "platform/ui/PeerText.h"
#include "platform/ui/QtMainQueue.h"
#include "session/SharePanelFixture.h"
#include "shell/KorviaGlobalUI.h"
#include "support/QtEventLoop.h"
#include "support/TempFolder.h"
#include "support/audiofake/FakeAudioReceiver.h"

namespace silentreceiver {

class SilentReceiverShare : public sessiontest::SharePanelFixture {
 protected:
  SilentReceiverShare() : SharePanelFixture("127.0.50.2", "127.0.50.1") {}

  void SetUp() override {
    SharePanelFixture::SetUp();
    ASSERT_TRUE(krlink::KRObjectDatabase::migrationConfigWithNewVersion(2, folder_.path));
    window_ = std::make_unique<QMainWindow>();
    korvia::KorviaGlobalUI::setOnlyWindow(window_.get());
    window_->resize(960, 576);
    window_->show();
    korvia::ShowDeviceViewController::Environment env;
    env.startDiscovery = [this](korvia::ShowDeviceViewController::DeviceListCallback cb) {
      deliver_ = std::move(cb);
    };
    env.stopDiscovery = [] {};
    env.hasNetwork = [] { return true; };
    env.networkName = [] { return std::string("Ethernet"); };
    list_ = std::make_unique<korvia::ShowDeviceViewController>(env, search_);
    list_->view();
  }
  void TearDown() override {
    SharePanelFixture::TearDown();
    list_.reset();
    korvia::KorviaGlobalUI::setContentView(nullptr);
    korvia::KorviaGlobalUI::reset();
    window_.reset();
    krlink::KRHistoryStore::getRealmQueue()->sync([] {});
    krlink::KRObjectDatabase::setDefaultDatabase(nullptr);
  }

  // Connected as the connect flow hands over: the main window shows the connected screen, and
  // the list page is told when the connection ends. Without moderator mode the receiver's
  // direct-cast heartbeat is what tells whether it answers.
  void connectThroughTheWindow(bool moderated) {
    if (!moderated) {
      krlink::KorviaGlobal::setTovyAtvVersion(0);
      direct_ = std::make_unique<fakerx::FakeDirectCast>(host_, 0);
      direct_->setAnswerHeartbeats(true);
      ASSERT_TRUE(direct_->start());
    }
    // The receiver's silence as a route that goes nowhere for a while: what it answers meanwhile
    // arrives when the route is back.
    rx_->setHoldRepliesWhileSilent(true);
    connect(moderated);
    if (HasFatalFailure()) return;
    korvia::KorviaGlobalUI::setContentView(screen_->view());
    screen_->setConnectSucceedDelegate(&list_->connectFlow());
  }

  // A second of virtual time at a time under Qt's event loop, a picture of the changing screen
  // and (when asked) a moment of the desktop's sound each second, and after each second the real
  // work it started, until `done` holds or the seconds are used up. The seconds used.
  double run(double limit, const std::function<bool()>& done, bool sound = false) {
    auto until = watching(done);
    double used = 0;
    while (used < limit && !until()) {
      time.advanceSeconds(1);
      used += 1;
      picture();
      if (sound && audioStream) sendAudio(10);
      if (!testsupport::runQtLoopUntil(settledOr(until), int(kSettleLimit.count()))) unsettled();
    }
    return used;
  }

  // The user's click on the sharing panel's Pause / Resume.
  void clickPause() {
    QTest::mouseClick(panel().castActivePauseButton(), Qt::LeftButton);
    testsupport::runQtLoopUntil([] { return false; }, 1);
  }
  std::string pauseButton() { return panel().castActivePauseButton()->text().toStdString(); }
  bool pausedMarkShown() { return panel().castActivePausedMark()->isVisibleTo(screen_->view()); }
  static std::string paused() { return ui::L("CastActive_PausedBadge"); }

  // The receiver's sound from its audio packet `from` on, decoded.
  std::vector<float> soundFrom(size_t from) {
    fakeaudio::EldDecoder decoder;
    std::vector<float> left;
    for (const auto& raw : rx_->rtpPacketsFrom(from)) {
      auto packet = fakeaudio::parseRtp(raw.data(), raw.size());
      if (packet) decoder.decode(packet->payload, left);
    }
    return left;
  }

  testsupport::TempFolder folder_{"silent-receiver"};
  ui::QtMainQueue mainQueue_;
  std::unique_ptr<QMainWindow> window_;
  korvia::SearchDeviceViewController search_;
  std::unique_ptr<korvia::ShowDeviceViewController> list_;
  korvia::ShowDeviceViewController::DeviceListCallback deliver_;
};

// The receiver falls silent for a while and comes back, nothing else touched; the share is
// started again for it. A share paused before the silence, or paused while it lasts, stays
// paused when the receiver answers again: it gets no picture and no sound, the page says paused,
// never "Sharing", until the user resumes; then both flow. Resume pressed during the silence
// shows at once and holds: the share comes back unpaused.
TEST_F(SilentReceiverShare, APauseHoldsThroughTheReceiversSilenceUntilTheUserResumes) {
  struct Row {
    const char* name;
    bool moderated;
    bool pausedBefore;
    bool pressedDuringSilence;
  };
  const Row rows[] = {
      {"paused, moderator mode", true, true, false},
      {"paused, no moderator mode", false, true, false},
      {"Pause pressed during the silence", true, false, true},
      {"Resume pressed during the silence", true, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    connectThroughTheWindow(row.moderated);
    if (HasFatalFailure()) return;
    shareUntilLive(2);
    if (HasFatalFailure()) return;
    if (row.pausedBefore) {
      clickPause();
      EXPECT_EQ(badge(), paused());
    }

    silence(true);
    EXPECT_LE(run(12, [&] { return badge() == notAnswering(); }), 8) << badge();
    const std::string stood = clock();
    // The share is being started again for the receiver; the old cast's pictures are all in.
    EXPECT_LT(run(20, [&] { return sharing_->isRecasting(); }), 20);
    ASSERT_TRUE(testsupport::runQtLoopUntil(
        [&] { return rx_->video().connectionsClosed() == rx_->video().connectionsAccepted(); }));
    const size_t pictures = rx_->video().pictureCount();
    if (row.pressedDuringSilence) {
      clickPause();
      // The user's choice is shown at once, and so is the silence.
      EXPECT_EQ(badge(), notAnswering());
    }
    const bool held = row.pausedBefore != row.pressedDuringSilence;
    EXPECT_EQ(pauseButton(), ui::L(held ? "CastActive_ResumeSharing" : "CastActive_PauseSharing"));
    EXPECT_EQ(pausedMarkShown(), held);
    run(3, [] { return false; });
    EXPECT_EQ(badge(), notAnswering());

    saidSharing = false;
    silence(false);
    const size_t soundBefore = rx_->rtpPacketCount();
    if (held) {
      // Back, paused: the receiver has the share again (its video connection) and the page says
      // paused; pictures of the changing screen and the desktop's sound are held back.
      EXPECT_LT(run(
                    30, [&] { return !sharing_->isRecasting() && badge() == paused(); }, true),
                30)
          << badge();
      EXPECT_LT(run(
                    10,
                    [&] {
                      return stream && stream->counters().networkSkips >= 3 &&
                             rx_->rtpPacketCount() >= soundBefore + 30;
                    },
                    true),
                10)
          << "no picture held back or no sound packet seen";
      EXPECT_EQ(rx_->video().pictureCount(), pictures) << "pictures reached the receiver";
      auto sound = soundFrom(soundBefore);
      ASSERT_FALSE(sound.empty());
      EXPECT_LT(fakeaudio::FakeAudioReceiver::rms(sound), 1e-3)
          << "the desktop's sound reached the receiver";
      EXPECT_FALSE(saidSharing);
      EXPECT_EQ(pauseButton(), ui::L("CastActive_ResumeSharing"));
      EXPECT_TRUE(pausedMarkShown());
      EXPECT_EQ(clock(), stood) << "the clock ran while nothing was shared";

      clickPause();
      EXPECT_EQ(pauseButton(), ui::L("CastActive_PauseSharing"));
    }
    const size_t soundFromResume = rx_->rtpPacketCount();
    EXPECT_LT(
        run(
            30, [&] { return badge() == sharing() && rx_->video().pictureCount() > pictures; },
            true),
        30)
        << badge();
    EXPECT_LT(run(
                  10, [&] { return rx_->rtpPacketCount() >= soundFromResume + 60; }, true),
              10);
    auto sound = soundFrom(soundFromResume + 30);
    EXPECT_GT(fakeaudio::FakeAudioReceiver::rms(sound), 0.02) << "no sound after the share went on";
    EXPECT_FALSE(pausedMarkShown());
    EXPECT_EQ(korvia::KorviaGlobalUI::contentView(), screen_->view()) << "the connection ended";

    disconnect();
    if (direct_) direct_->stop();
    direct_.reset();
    krlink::KorviaGlobal::setTovyAtvVersion(1);
  }
}

// The receiver falls silent while this computer shares to it and does not come back: the share
// ends, the connection is given up, and the page the user lands on says both, the share's end
// first. The word stays on whichever page discovery shows (the list, or the search page when it
// finds nothing), read or not, until the user dismisses it. With and without moderator mode, and
// where the receiver still answered for its connection when the share ended: the connected page
// says so and keeps saying it, and the word goes along when the connection is given up later.
TEST_F(SilentReceiverShare, AShareEndedBySilenceIsSaidWhereTheUserLandsUntilDismissed) {
  struct Row {
    const char* name;
    bool moderated;
    bool connectionAnswersAtFirst;
  };
  const Row rows[] = {
      {"moderator mode", true, false},
      {"no moderator mode", false, false},
      {"the connection answers while the share ends", true, true},
  };
  const std::string said =
      ui::L("Cast_EndedNotAnswering") + " " +
      ui::Localization::format("ShowDevice_ConnectionLost", {ui::peerNameInSentence(kName)});
  auto receiverListed = [&] {
    auto d = std::make_shared<krlink::Device>();
    d->mDevicename = kName;
    d->mHostIp = host_;
    d->mServer_features = 0x100;
    return std::vector<krlink::DevicePtr>{d};
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    connectThroughTheWindow(row.moderated);
    if (HasFatalFailure()) return;
    shareUntilLive(2);
    if (HasFatalFailure()) return;

    if (row.connectionAnswersAtFirst) {
      rx_->setSilent(true);
      EXPECT_LT(run(120, [&] { return warning() == "cast_endedNotAnswering"; }), 120) << badge();
      EXPECT_EQ(warningText(), ui::L("Cast_EndedNotAnswering"));
      run(10, [] { return false; });
      EXPECT_EQ(warning(), "cast_endedNotAnswering") << "the word went before it was read";
      EXPECT_EQ(korvia::KorviaGlobalUI::contentView(), screen_->view());
    }
    silence(true);
    QWidget* connected = screen_->view();
    EXPECT_LT(run(90, [&] { return korvia::KorviaGlobalUI::contentView() != connected; }), 90);
    auto shown = [&]() -> QLabel* {
      QWidget* page = korvia::KorviaGlobalUI::contentView();
      if (page == list_->view()) return list_->connectionLostLabel();
      if (page == search_.view()) return search_.searchDev_connectionLostLabel();
      return nullptr;
    };
    ASSERT_TRUE(shown()) << "the window shows neither the list nor the search page";
    EXPECT_TRUE(shown()->isVisible());
    EXPECT_EQ(shown()->text().toStdString(), said);
    // Discovery finds the receiver, loses it, finds it again: the pages change under the word.
    ASSERT_TRUE(deliver_);
    for (int second = 0; second < 12; ++second) {
      deliver_(second % 2 ? std::vector<krlink::DevicePtr>{} : receiverListed(), 0);
      run(1, [] { return false; });
      ASSERT_TRUE(shown());
      EXPECT_TRUE(shown()->isVisible()) << "second " << second;
      EXPECT_EQ(shown()->text().toStdString(), said);
    }
    QPushButton* dismiss = korvia::KorviaGlobalUI::contentView() == search_.view()
                               ? search_.searchDev_connectionLostDismissButton()
                               : list_->connectionLostDismissButton();
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_FALSE(list_->connectionLostLabel()->isVisibleTo(list_->view()));
    EXPECT_FALSE(search_.searchDev_connectionLostLabel()->isVisibleTo(search_.view()));

    silence(false);
    disconnect();
    if (direct_) direct_->stop();
    direct_.reset();
    krlink::KorviaGlobal::setTovyAtvVersion(1);
  }
}

}  // namespace silentreceiver

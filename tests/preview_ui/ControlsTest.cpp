/*
 * Checks when the preview opens in the embedded panel or in a portrait window, when it is refused,
 * and how the room device button follows presses and status reports. The controls run against
 * fakes that write into one shared log, so a test can compare the exact order of effects;
 * world_.take() returns the entries and empties the log. The preview and room device modes are
 * static state in KorviaGlobal that outlives a test, so the fixture sets them before and after.
 */
#include <gtest/gtest.h>

#include "link/KorviaGlobal.h"
#include "preview/ui/ConnectSucceedPreviewControls.h"
#include "preview_ui/PreviewFixture.h"

namespace {

using Log = std::vector<std::string>;

struct FakeRoomDevices : roomdev::RoomDeviceService {
  explicit FakeRoomDevices(Log& log) : log(log) {}
  void setDelegate(roomdev::BYOMManagerOperator*) override {}
  void startBYOM(const std::string& ip) override { log.push_back("startBYOM " + ip); }
  void stopBYOM() override { log.push_back("stopBYOM"); }
  void openBYOM(bool c, bool m) override {
    // The two flags are logged as digits, so true and false give 10.
    log.push_back("openBYOM " + std::to_string(c) + std::to_string(m));
  }
  void closeBYOM(bool c, bool m) override {
    log.push_back("closeBYOM " + std::to_string(c) + std::to_string(m));
  }
  void quitBYOM() override { log.push_back("quitBYOM"); }
  bool isBYOMCameraRuning() override { return cameraRunning; }
  bool isBYOMMicrophoneRunning() override { return false; }
  void setupCam() override { log.push_back("setupCam"); }
  void teardownCam() override { log.push_back("teardownCam"); }
  bool isCamDrvInstalled() override { return true; }
  std::string cameraDriverTip() override { return {}; }
  Log& log;
  // Set by the tests: openBYOM above only logs and does not change it.
  bool cameraRunning = false;
};

class ControlsTest : public ::testing::Test {
 protected:
  ControlsTest() : rooms_(world_.log) {
    // Must come before the controls are built, since a state left by another test would otherwise
    // be there from the start.
    krlink::KorviaGlobal::setIsHostPreview(0);
    krlink::KorviaGlobal::setByomState(0);
    krlink::KorviaGlobal::setIsCamExInstalled(true);
    // With these two values a preview and the room devices may start; the refusal tests change one
    // at a time.
    world_.device->isPro = true;
    world_.device->hardCodeState = 1;
    host_.resize(900, 500);
    preview::ConnectSucceedPreviewControls::Screen screen;
    screen.window = [this] { return &host_; };
    screen.panelHost = [this] { return &host_; };
    screen.closeRequestWindow = [this] { world_.log.push_back("closeRequest"); };
    screen.creatWarnWindow = [this](const std::string& text, const std::string&,
                                    const std::string& id) {
      world_.log.push_back("warn " + text + " " + id);
    };
    screen.setByomButton = [this](const std::string& image, bool enabled) {
      world_.log.push_back("button " + image + (enabled ? "" : " disabled"));
    };
    controls_ =
        std::make_unique<preview::ConnectSucceedPreviewControls>(world_.env(), &rooms_, screen);
  }
  ~ControlsTest() override {
    // The controls go first, while the fakes they use still exist and before the globals are
    // reset, so nothing they do on the way out can undo the reset.
    controls_.reset();
    krlink::KorviaGlobal::setIsHostPreview(0);
    krlink::KorviaGlobal::setByomState(0);
  }

  previewtest::PreviewWorld world_;
  FakeRoomDevices rooms_;
  QWidget host_;
  std::unique_ptr<preview::ConnectSucceedPreviewControls> controls_;
};

using previewtest::kStart;
using previewtest::kStop;

TEST_F(ControlsTest, RotationChoosesThePanelOrThePortraitWindow) {
  controls_->connectSucceed_ifpButtonClickAction();
  ASSERT_NE(controls_->mirrorActivePanel(), nullptr);
  EXPECT_TRUE(controls_->isMirrorActiveUIVisible());
  EXPECT_TRUE(controls_->previewStartedRecently());
  EXPECT_EQ(world_.take(), Log{kStart});

  // 0 -> 90 during the embedded preview: the portrait window 0.5 s later.
  world_.device->serverRotation = 90;
  // The rotation is set on the device as well as reported, so both sources agree.
  controls_->serverRotationChanged(90);
  EXPECT_FALSE(controls_->hasPortraitWindow());
  world_.time.advanceSeconds(0.5);
  ASSERT_TRUE(controls_->hasPortraitWindow());
  EXPECT_FALSE(controls_->isMirrorActiveUIVisible());
  EXPECT_EQ(world_.take(), (Log{kStop, "ifpWindowWillClose", kStart}));

  // A press while the portrait window runs only brings it to the front.
  auto* window = controls_->verticalHostPreviewWindowController();
  controls_->connectSucceed_ifpButtonClickAction();
  EXPECT_EQ(controls_->verticalHostPreviewWindowController(), window);
  EXPECT_TRUE(world_.take().empty());

  // 90 -> 0: the portrait window closes, the panel opens 0.5 s later.
  world_.device->serverRotation = 0;
  controls_->serverRotationChanged(0);
  EXPECT_FALSE(controls_->hasPortraitWindow());
  world_.time.advanceSeconds(0.5);
  EXPECT_TRUE(controls_->isMirrorActiveUIVisible());
  Log log = world_.take();
  // Only the two ends are fixed: the stop comes first and the new start last, whatever is logged
  // between them.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.front(), kStop);
  EXPECT_EQ(log.back(), kStart);
}

TEST_F(ControlsTest, NoPreviewNoRotationReaction) {
  controls_->serverRotationChanged(90);
  // Twice the 0.5 s delay, so a late opening would show.
  world_.time.advanceSeconds(1);
  EXPECT_FALSE(controls_->hasPortraitWindow());
  EXPECT_TRUE(world_.take().empty());
}

TEST_F(ControlsTest, RefusalsOfThePreview) {
  world_.device->hardCodeState = 0;
  controls_->connectSucceed_ifpButtonClickAction();
  // Put back so that the second refusal rests on the room devices being on, not on this value.
  world_.device->hardCodeState = 1;
  krlink::KorviaGlobal::setByomState(1);
  controls_->connectSucceed_ifpButtonClickAction();
  EXPECT_EQ(world_.take(),
            (Log{"closeRequest", "warn IfpExitAbnormalTips IfpForbid_forbid_hardCode",
                 "closeRequest", "warn Byom_Exclude_Reverse forbid_byomExcludeReverse"}));
  EXPECT_EQ(controls_->mirrorActivePanel(), nullptr);
}

TEST_F(ControlsTest, RoomDeviceButton) {
  // Two refusals come first, for a running preview and for a device that is not pro; each
  // condition is undone before the button is expected to work.
  krlink::KorviaGlobal::setIsHostPreview(1);
  controls_->byomBtnClickPack();
  krlink::KorviaGlobal::setIsHostPreview(0);
  world_.device->isPro = false;
  controls_->byomBtnClickPack();
  world_.device->isPro = true;
  controls_->byomBtnClickPack();  // off: on
  EXPECT_EQ(krlink::KorviaGlobal::getByomState(), 1);
  rooms_.cameraRunning = true;
  controls_->byomBtnClickPack();  // running: off
  EXPECT_EQ(krlink::KorviaGlobal::getByomState(), 0);
  // Switching on sets up the camera before opening; switching off tears it down before closing and
  // quitting.
  EXPECT_EQ(
      world_.take(),
      (Log{"closeRequest", "warn Byom_Exclude_Reverse forbid_byomExcludeReverse", "closeRequest",
           "warn Byom_Basic_Tips forbid_basic_byom", "setupCam", "button ic_camera_open",
           "openBYOM 11", "teardownCam", "button ic_camera_close", "closeBYOM 11", "quitBYOM"}));
}

TEST_F(ControlsTest, RoomDeviceStatusReports) {
  controls_->byomStatusChangedEvent({1, 1, 1, 1});
  controls_->byomStatusChangedEvent({1, 1, 1, 1});  // unchanged: nothing
  EXPECT_EQ(world_.take(), Log{"button ic_camera_close"});
  EXPECT_EQ(krlink::KorviaGlobal::getByomState(), 0);
  rooms_.cameraRunning = true;
  controls_->byomStatusChangedEvent({1, 1, -1, 1});  // the camera is gone
  EXPECT_EQ(krlink::KorviaGlobal::getByomState(), -1);
  // Only the first flag is closed here, and after the quit startBYOM is called again for the
  // address.
  EXPECT_EQ(world_.take(), (Log{"button ic_camera_disable disabled", "closeBYOM 10", "quitBYOM",
                                "startBYOM 10.0.0.5"}));
  controls_->byomStatusChangedEvent({1, 1, 1, 1});  // back: the button is enabled again
  controls_->byomStatusChangedEvent({1, 0, 1, 1});  // permission withdrawn
  // The first entry belongs to the return of the camera; the rest answer the withdrawn permission,
  // which closes both flags and, unlike the lost camera, also calls teardownCam.
  EXPECT_EQ(world_.take(), (Log{"button ic_camera_close", "teardownCam", "button ic_camera_close",
                                "closeBYOM 11", "quitBYOM", "startBYOM 10.0.0.5"}));
}

}  // namespace

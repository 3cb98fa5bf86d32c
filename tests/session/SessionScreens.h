#pragma once

// The connected session's pages as the screens tests show them (SessionScreensTest,
// SessionShareScreensTest): drawn by a real X server (Qt's xcb platform under Xvfb) in the app's
// main window, placed as the app places it, on virtual time.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/WindowPlacement.h"
#include "session/ShareSourcePicker.h"
#include "shell/KorviaGlobalUI.h"
#include "support/VirtualTime.h"

namespace sessionscreens {

// The pictures' names; a run on a screen of its own size says so in them.
inline std::string shotName(const std::string& base) {
  const char* screen = std::getenv("KORVIA_TEST_SCREEN");
  return screen && *screen ? base + "-on-" + screen : base;
}

inline void pump() {
  foundation::DispatchQueue::main().drain();
  QApplication::processEvents(QEventLoop::AllEvents, 10);
}

class SessionScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    krlink::KorviaGlobal::resetForTesting();
    krlink::KorviaGlobal::setTovyAtvVersion(1);  // no direct-cast socket in a screenshot
    krlink::KorviaGlobal::setWifiSsidSource([] { return std::optional<std::string>("Office"); });
    device_ = std::make_shared<krlink::Device>();
    device_->mHostIp = "192.168.10.24";
    device_->mDevicename = "Board Room 4";
    krlink::DataManage::sharedDataManage().setCurConnectDevice(device_);
    korvia::KorviaGlobalUI::reset();
  }
  void TearDown() override {
    if (window_) window_->takeCentralWidget();
    korvia::KorviaGlobalUI::reset();
    window_.reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    pump();
    session::ShareSourcePicker::resetShownBeforeForTesting();
    krlink::KorviaGlobal::setWifiSsidSource(nullptr);
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(nullptr);
  }

  // The app's main window holding the page, placed as the app places it: 960 x 576 inside the
  // screen's available area, never larger than that area.
  QMainWindow& windowFor(QWidget* view) {
    window_ = std::make_unique<QMainWindow>();
    korvia::KorviaGlobalUI::setOnlyWindow(window_.get());
    korvia::KorviaGlobalUI::setContentView(view);
    ui::placeInAvailableGeometry(window_.get(), QSize(960, 576), QSize(960, 576));
    window_->show();
    pump();
    return *window_;
  }

  // A share locks the window at the size it had; the pictures show it at both ends all the same.
  void unlockSize() {
    window_->setMinimumSize(window_->minimumSize().boundedTo(QSize(960, 576)));
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }

  testsupport::VirtualTime time_;
  std::shared_ptr<krlink::Device> device_;
  std::unique_ptr<QMainWindow> window_;
};

}  // namespace sessionscreens

/*
 * Gives each test its own shell application to start, drive and take down. SetUp installs the
 * process-wide settings store and audio output before a delegate exists, launch() then builds the
 * delegate over the recording services and runs its start-up steps, and TearDown destroys it
 * before resetting the shared windows and stores, so the next test starts from nothing.
 */
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <memory>

#include "app/AppDelegate.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Identifiers.h"
#include "shell/AudioOutput.h"
#include "shell/KorviaGlobalUI.h"
#include "shell/ModifyDeviceNameWindowController.h"
#include "shell/ToastManager.h"
#include "support/VirtualTime.h"
#include "tests/shell/RecordingAppServices.h"

namespace testsupport {

// A fresh application per test: in-memory settings, a fake audio output, recording services
// and a virtual clock.
class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = foundation::UserDefaults::inMemory();
    foundation::UserDefaults::setStandard(defaults);
    audio = std::make_shared<korvia::InProcessAudioOutput>();
    korvia::AudioOutput::setShared(audio);
  }
  void TearDown() override {
    korvia::ToastManager::sharedManager().hideToast();
    // The delegate goes first, while the audio output and settings it was started with are still
    // installed.
    delegate.reset();
    korvia::ModifyDeviceNameWindowController::resetShared();
    korvia::KorviaGlobalUI::reset();
    korvia::AudioOutput::setShared(nullptr);
    foundation::ProcessInfo::overrideOSVersion(std::nullopt);
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    // Delivers events posted during the teardown here instead of in the next test.
    QApplication::processEvents();
  }

  // Starts the application as the program entry does; false when it chose to end at once.
  bool launch() {
    delegate = std::make_unique<korvia::AppDelegate>(services);
    // Set before the start-up steps, so a termination asked for during them is counted too.
    delegate->setTerminateHandler([this] { ++terminations; });
    if (!delegate->applicationWillFinishLaunching()) return false;
    delegate->applicationDidFinishLaunching();
    return true;
  }

  korvia::ModifyDeviceNameWindowController& dialog() {
    return korvia::ModifyDeviceNameWindowController::sharedInteractionTipWindow();
  }

  VirtualTime time;
  std::shared_ptr<foundation::UserDefaults> defaults;
  std::shared_ptr<korvia::InProcessAudioOutput> audio;
  RecordingAppServices services;
  std::unique_ptr<korvia::AppDelegate> delegate;
  int terminations = 0;
};

}  // namespace testsupport

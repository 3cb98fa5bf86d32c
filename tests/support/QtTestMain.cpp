// Test entry for binaries that need a QApplication: Qt widgets exist only after one is made, and
// it must be made on the thread that runs the tests.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ui/ApplicationEvents.h"

namespace {
// The offscreen platform says, for every window, what it can't do (raise, size hints); that
// is expected and only hides the output that matters.
QtMessageHandler previousHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith("This plugin does not support")) return;
  if (previousHandler) previousHandler(type, context, message);
}
// A one-screen configuration of 1920 x 1080 for the offscreen platform, written for this process
// under the temporary folder (removed once the platform has read it); empty when it can't be
// written.
std::string offscreenConfig() {
  std::string path = std::filesystem::temp_directory_path() /
                     ("korvia-offscreen-" + std::to_string(getpid()) + ".json");
  std::ofstream out(path, std::ios::trunc);
  out << R"({"screens": [{"name": "screen0", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
      << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  return out ? path : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  previousHandler = qInstallMessageHandler(quietHandler);
  // The offscreen platform unless the caller chose one (scripts/test sets it too), with a screen
  // of a common desktop's size rather than its own 800 x 600: windows fit their screen.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  std::string config;
  if (!platform || std::string(platform) == "offscreen") {
    config = offscreenConfig();
    setenv("QT_QPA_PLATFORM",
           config.empty() ? "offscreen" : ("offscreen:configfile=" + config).c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  if (!config.empty()) std::filesystem::remove(config);
  ui::ApplicationEvents::install();
  return RUN_ALL_TESTS();
}

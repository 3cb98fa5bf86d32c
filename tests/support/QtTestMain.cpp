// Test entry for binaries that need a QApplication: Qt widgets exist only after one is made, and
// it must be made on the thread that runs the tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "platform/ui/ApplicationEvents.h"

namespace {
// The offscreen platform says, for every window, what it can't do (raise, size hints); that
// is expected and only hides the output that matters.
QtMessageHandler previousHandler = nullptr;
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith("This plugin does not support")) return;
  if (previousHandler) previousHandler(type, context, message);
}
}  // namespace

int main(int argc, char** argv) {
  previousHandler = qInstallMessageHandler(quietHandler);
  // The offscreen platform unless the caller chose one (scripts/test sets it too).
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  ui::ApplicationEvents::install();
  return RUN_ALL_TESTS();
}

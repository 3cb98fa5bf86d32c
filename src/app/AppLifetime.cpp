#include "app/AppLifetime.h"

#include <QCoreApplication>
#include <QWidget>
#include <functional>
#include <utility>

#include "app/AppDelegate.h"
#include "app/QuitOnSignal.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

namespace korvia {

namespace {
constexpr std::chrono::seconds kSettingsWriteOnForcedEnd{1};

// What an end without the quit does first: the user's sound back, then the settings written.
void beforeAnEndWithoutTheQuit(AppDelegate& delegate) {
  delegate.restoreAudioOutput();
  // The settings' writer needs no main thread; a stuck disk must not keep the process from
  // ending.
  foundation::UserDefaults::standard().flush(kSettingsWriteOnForcedEnd);
}

// The main thread's: its destructor runs as exit() begins there, before any static object is
// destroyed, and when main() has returned (by then with nothing to do).
struct ExitWatch {
  std::function<void()> beforeExit;
  ~ExitWatch() {
    if (auto run = std::exchange(beforeExit, nullptr)) run();
  }
};

ExitWatch& mainThreadExitWatch() {
  thread_local ExitWatch watch;
  return watch;
}

}  // namespace

std::unique_ptr<QuitOnSignal> quitOnSignals(AppDelegate& delegate) {
  return std::make_unique<QuitOnSignal>([&delegate](int) { delegate.terminateSelf(); },
                                        [&delegate] { beforeAnEndWithoutTheQuit(delegate); });
}

EndWithoutQuit::EndWithoutQuit(AppDelegate& delegate) {
  mainThreadExitWatch().beforeExit = [&delegate] {
    KLOG_WARN("korvia: exit without the quit: the audio output is given back first");
    beforeAnEndWithoutTheQuit(delegate);
  };
}

EndWithoutQuit::~EndWithoutQuit() { mainThreadExitWatch().beforeExit = nullptr; }

EventLoopEnd::~EventLoopEnd() {
  // Deleted here, outside Qt's lock; nothing of it runs.
  if (QCoreApplication::instance()) QCoreApplication::removePostedEvents(nullptr);
}

}  // namespace korvia

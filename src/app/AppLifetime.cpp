#include "app/AppLifetime.h"

#include <QCoreApplication>
#include <QWidget>

#include "app/AppDelegate.h"
#include "app/QuitOnSignal.h"
#include "platform/foundation/UserDefaults.h"

namespace korvia {

namespace {
constexpr std::chrono::seconds kSettingsWriteOnForcedEnd{1};
}  // namespace

std::unique_ptr<QuitOnSignal> quitOnSignals(AppDelegate& delegate) {
  return std::make_unique<QuitOnSignal>(
      [&delegate](int) { delegate.terminateSelf(); },
      [&delegate] {
        delegate.restoreAudioOutput();
        // The settings' writer needs no main thread; a stuck disk must not keep the process
        // from ending.
        foundation::UserDefaults::standard().flush(kSettingsWriteOnForcedEnd);
      });
}

EventLoopEnd::~EventLoopEnd() {
  // Deleted here, outside Qt's lock; nothing of it runs.
  if (QCoreApplication::instance()) QCoreApplication::removePostedEvents(nullptr);
}

}  // namespace korvia

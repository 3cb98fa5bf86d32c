#include "app/AppLifetime.h"

#include <QCoreApplication>
#include <QWidget>

#include "app/AppDelegate.h"
#include "app/QuitOnSignal.h"

namespace korvia {

std::unique_ptr<QuitOnSignal> quitOnSignals(AppDelegate& delegate) {
  return std::make_unique<QuitOnSignal>([&delegate](int) { delegate.terminateSelf(); },
                                        [&delegate] { delegate.restoreAudioOutput(); });
}

EventLoopEnd::~EventLoopEnd() {
  // Deleted here, outside Qt's lock; nothing of it runs.
  if (QCoreApplication::instance()) QCoreApplication::removePostedEvents(nullptr);
}

}  // namespace korvia

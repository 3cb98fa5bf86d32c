#include "session/SystemSleepWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "session/SleepSignalReceiver.h"

namespace session {

void SleepSignalReceiver::onPrepareForSleep(bool start) {
  SystemSleepWatcher::prepareForSleep(start);
}

void SystemSleepWatcher::install() {
  static bool installed = false;
  if (installed || !QCoreApplication::instance()) return;
  installed = true;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    KLOG_INFO("sleep watch: no system bus, sleep and wake are not followed");
    return;
  }
  // Lives as long as the application object.
  auto* receiver = new SleepSignalReceiver(QCoreApplication::instance());
  bool ok = bus.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                        "org.freedesktop.login1.Manager", "PrepareForSleep", receiver,
                        SLOT(onPrepareForSleep(bool)));
  if (!ok) KLOG_INFO("sleep watch: logind's PrepareForSleep is not available");
}

void SystemSleepWatcher::prepareForSleep(bool start) {
  foundation::NotificationCenter::defaultCenter().post(start ? kWillSleepNotification
                                                             : kDidWakeNotification);
}

}  // namespace session

#pragma once

#include <QObject>

namespace session {

// Receives logind's PrepareForSleep signal from the system bus (a D-Bus signal needs a Qt slot,
// hence the one moc-built class of this library).
class SleepSignalReceiver : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

 public slots:
  void onPrepareForSleep(bool start);
};

}  // namespace session

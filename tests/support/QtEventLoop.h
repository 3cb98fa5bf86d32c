#pragma once

// Runs Qt's own event loop (not a hand-made pump) until a condition holds. With a
// ui::QtMainQueue alive the loop drains the main queue as it does in the application, so events
// and queued tasks run in the order the application sees them.

#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace testsupport {

// Until `done` holds, looked at between turns of the loop, with a real-time limit so a broken
// wake-up fails the test instead of hanging it. Answers whether it holds.
inline bool runQtLoopUntil(const std::function<bool()>& done, int limitMs = 10000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  limit.start(limitMs);
  poll.start(1);
  loop.exec();
  return done();
}

}  // namespace testsupport

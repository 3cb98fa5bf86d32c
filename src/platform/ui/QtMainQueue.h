#pragma once

#include <memory>

namespace ui {

// Lets Qt's event loop drain foundation's main queue. While an instance lives, every task queued
// on DispatchQueue::main() (from any thread, including timers handed over by the scheduler) wakes
// the Qt thread with one queued call that drains the queue there, so the Qt thread is the main
// thread. Create it on the Qt thread after the QApplication; destroy it before the application.
class QtMainQueue {
 public:
  QtMainQueue();
  ~QtMainQueue();
  QtMainQueue(const QtMainQueue&) = delete;
  QtMainQueue& operator=(const QtMainQueue&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ui

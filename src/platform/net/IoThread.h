#pragma once

#include <future>

namespace net {

// Returns once the library's I/O thread has finished the work it was doing or had due when this
// was called, so whatever it had taken from the system by then (bytes read, connections made or
// refused) has been handed to the delegate queues. A barrier for tests; never call it from the
// I/O thread's own work.
void waitForIoThread();

// Keeps the I/O thread busy from construction (which returns once the thread is held) until
// destruction: for tests that show what is done without that thread. Never from its own work.
class IoThreadHold {
 public:
  IoThreadHold();
  ~IoThreadHold();
  IoThreadHold(const IoThreadHold&) = delete;
  IoThreadHold& operator=(const IoThreadHold&) = delete;

 private:
  std::promise<void> release_;
};

}  // namespace net

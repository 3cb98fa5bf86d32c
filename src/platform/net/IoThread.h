#pragma once

namespace net {

// Returns once the library's I/O thread has finished the work it was doing or had due when this
// was called, so whatever it had taken from the system by then (bytes read, connections made or
// refused) has been handed to the delegate queues. A barrier for tests; never call it from the
// I/O thread's own work.
void waitForIoThread();

}  // namespace net

#pragma once

// Moving content for the screen benchmarks, drawn by a process of its own so that its drawing
// does not count as the measured process's CPU.

#include <sys/types.h>

#include <string>

namespace bench {

// Forks a process that draws on the root window of `display` until it is killed. Call it before
// starting any thread.
pid_t startMover(const std::string& display);

}  // namespace bench

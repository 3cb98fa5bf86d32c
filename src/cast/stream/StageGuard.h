#pragma once

#include <functional>

namespace cast {

// Wraps a stage's task so that it runs only while its stream lives, and holds the stream while
// it runs: how a stage of the video-stream runtime posts to a queue (its own or another's).
using StageGuard = std::function<std::function<void()>(std::function<void()>)>;

}  // namespace cast

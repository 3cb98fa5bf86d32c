#pragma once

// When the capture code started reading each picture from the X server, for a latency clock
// that starts with the grab rather than with the finished picture. Needs the benchmark linked
// with -Wl,--wrap=XShmGetImage,--wrap=XGetImage (see CMakeLists.txt).

#include <cstdint>
#include <optional>

namespace bench {

void noteGrabStart();
// The start of the last grab at or before `us` (steady clock, microseconds): the grab of the
// picture whose capture time is `us`.
std::optional<int64_t> grabStartBefore(int64_t us);

}  // namespace bench

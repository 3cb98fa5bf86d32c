#pragma once

// This process's memory, for tests that show a peer's document is refused before a parser
// builds it: the peak resident size since a reset, and a cap on the address space, so that a
// document that does get built fails the test (its copies can't be made) instead of taking the
// machine's memory.

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// A field of /proc/<pid>/status (this process's by default) given in kB ("VmHWM", "VmSize",
// "VmRSS"), in bytes; 0 when absent.
inline size_t processStatusBytes(const std::string& field, const std::string& pid = "self") {
  std::ifstream in("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    size_t kib = 0;
    value >> kib;
    return kib * 1024;
  }
  return 0;
}

// Sets the peak resident size (VmHWM) back to the current resident size.
inline bool resetPeakResident() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}

inline size_t peakResidentBytes() { return processStatusBytes("VmHWM"); }

// While it lives, the process may map at most `bytes` more than it has mapped now. The
// sanitizers reserve their shadow and heap areas at start, so the cap holds under them too.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(size_t bytes) {
    ::getrlimit(RLIMIT_AS, &saved_);
    rlimit cap = saved_;
    cap.rlim_cur = std::min<rlim_t>(processStatusBytes("VmSize") + bytes, saved_.rlim_max);
    ::setrlimit(RLIMIT_AS, &cap);
  }
  ~AddressSpaceCap() { ::setrlimit(RLIMIT_AS, &saved_); }
  AddressSpaceCap(const AddressSpaceCap&) = delete;
  AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

 private:
  rlimit saved_{};
};

}  // namespace testsupport

#pragma once

#include <cstdint>
#include <filesystem>

namespace shell {

// Who holds a listening TCP port, read from /proc instead of running lsof.
enum class PortHolder { None, ThisProcess, OtherProcess };

class KRPortOwnership {
 public:
  // procRoot is "/proc" outside tests.
  static PortHolder listenerOf(uint16_t port, const std::filesystem::path& procRoot = "/proc");
};

}  // namespace shell

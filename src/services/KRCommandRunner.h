#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvia {

// Runs a program with an argument vector (never through a shell) and returns what it wrote to
// standard output; none when it cannot be started, exits with a failure, or runs past the limit
// (it is then killed).
std::optional<std::string> runCommand(const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace korvia

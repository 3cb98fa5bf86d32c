#pragma once

#include <string>

namespace foundation {

// The error object every subsystem reports instead of throwing: a domain, a code and a text.
struct Error {
  std::string domain;
  int code = 0;
  std::string message;

  bool operator==(const Error&) const = default;
};

}  // namespace foundation

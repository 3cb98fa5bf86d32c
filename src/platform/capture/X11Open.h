#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace capture {

// The local socket of an X display name (":1", ":1.0", "unix:1"), or nothing for a display
// reached over the network or a name that is not one. An empty name means $DISPLAY.
inline std::optional<std::filesystem::path> x11SocketPath(std::string name) {
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (!env) return std::nullopt;
    name = env;
  }
  const auto colon = name.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string host = name.substr(0, colon);
  if (!host.empty() && host != "unix") return std::nullopt;
  std::string number = name.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::filesystem::path("/tmp/.X11-unix") / ("X" + number);
}

// XOpenDisplay, tried again a few times (about 0.75 s in all) while the server's socket is
// there: a local server that is busy (its queue of new connections full while the machine is
// loaded) refuses a connection it takes a moment later, and a program that gives up on its
// display at start-up could never share. A server that is not there is not waited for.
inline Display* openX11Display(const std::string& name) {
  const char* requested = name.empty() ? nullptr : name.c_str();
  for (int attempt = 0;; ++attempt) {
    if (Display* dpy = XOpenDisplay(requested)) return dpy;
    const auto socket = x11SocketPath(name);
    std::error_code ec;
    if (attempt == 4 || !socket || !std::filesystem::exists(*socket, ec)) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 << attempt));
  }
}

}  // namespace capture

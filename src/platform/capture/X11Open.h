#pragma once

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// Whether a server listens on a local socket: a socket file nobody listens on (left by a server
// that ended) refuses at once, as does a path with nothing there. A listening server that is
// busy takes the connection into its queue, or says its queue is full.
inline bool x11SocketListens(const std::filesystem::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
  const bool listens = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ||
                       errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return listens;
}

// How long a local server that listens but turns this client away is asked again: about as
// long as a person waits for a share to start (the window says meanwhile that it is starting).
inline constexpr std::chrono::seconds kX11RefusalPatience{10};

// XOpenDisplay for a display that is there, however slow: a busy server answers late, and
// XOpenDisplay waits for that answer. A local server that listens but turns the connection away
// (at its limit of clients, or starting over) is asked again for kX11RefusalPatience, until
// `giveUp` says so; a display with no server listening (no socket, or one left by a server that
// ended) and a remote one are not waited for.
inline Display* openX11Display(const std::string& name,
                               const std::function<bool()>& giveUp = nullptr) {
  const char* requested = name.empty() ? nullptr : name.c_str();
  const auto deadline = std::chrono::steady_clock::now() + kX11RefusalPatience;
  for (int attempt = 0;; ++attempt) {
    if (Display* dpy = XOpenDisplay(requested)) return dpy;
    const auto socket = x11SocketPath(name);
    if (!socket || !x11SocketListens(*socket)) return nullptr;
    if (std::chrono::steady_clock::now() >= deadline || (giveUp && giveUp())) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 << std::min(attempt, 3)));
  }
}

}  // namespace capture

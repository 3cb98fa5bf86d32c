#pragma once

// Starts a private X server (Xvfb, Xephyr) on a display number of its own.
//
// A server started with -displayfd takes the lowest number whose sockets it can bind, and takes
// no lock file. In a network namespace of its own (every test program run under `unshare -n`,
// every program the whole-road test starts) no other server's abstract socket is seen, so it
// takes display 0 or so and replaces that number's socket file in /tmp/.X11-unix, whoever
// serves it. A client of the first server in yet another namespace reaches it only through that
// file: its new connections then go to the other server (a window it listed is "gone") or, once
// that one has ended, nowhere ("cannot open the X display"). On a machine running many tests at
// once this happens all the time.
//
// So every server here gets its number on its command line: the X server then holds that
// number's lock file (/tmp/.X<n>-lock) and refuses a number whose lock another live server holds.
// The number is one whose lock no live server holds and on whose socket nothing listens, from
// kFirstDisplay up: the low numbers are left to desktops and to servers that take no lock. A lock
// or a socket a server left when it was killed is the X server's to clear.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/QuietSpawn.h"
#include "support/ServiceStart.h"

namespace testsupport {

inline constexpr int kFirstDisplay = 64;

struct StartedXServer {
  pid_t pid = -1;
  std::string display;     // ":n", empty when no server started
  bool installed = false;  // the server's program could be run here
};

namespace xserverstart {

inline std::string lockPath(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }
inline std::string socketPath(int n) { return "/tmp/.X11-unix/X" + std::to_string(n); }

// The pid in a lock file (ten characters and a newline), or -1.
inline pid_t lockHolder(int n) {
  std::ifstream in(lockPath(n));
  long pid = -1;
  if (!(in >> pid)) return -1;
  return pid_t(pid);
}

// Whether a live process holds the number's lock.
inline bool lockHeld(int n) {
  const pid_t holder = lockHolder(n);
  return holder > 0 && (::kill(holder, 0) == 0 || errno == EPERM);
}

// Whether something accepts connections on the display's socket file.
inline bool accepts(int n) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath(n).c_str());
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace xserverstart

// Starts `command` (the server and its arguments, without a display) on the first free display
// from kFirstDisplay, its output to /dev/null, and waits until it takes connections for as long
// as it runs (support/ServiceStart.h): the server either comes up or ends. A number another
// server took meanwhile is given up for the next one.
inline StartedXServer startXServer(const std::vector<std::string>& command) {
  using namespace xserverstart;
  for (int n = kFirstDisplay; n < kFirstDisplay + 1000; ++n) {
    if (lockHeld(n) || accepts(n)) continue;
    std::vector<std::string> args = {command.front(), ":" + std::to_string(n)};
    args.insert(args.end(), command.begin() + 1, command.end());
    const pid_t pid = spawnQuiet(args);
    if (pid == 0) return {};  // no such server here
    const auto start = waitForService(pid, [&] { return lockHolder(n) == pid && accepts(n); });
    if (start == ServiceStart::Ready) return {pid, ":" + std::to_string(n), true};
    if (start == ServiceStart::Hung) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return {-1, "", true};
    }
    ::waitpid(pid, nullptr, 0);  // ended: the number was taken
  }
  return {-1, "", true};
}

inline void stopXServer(StartedXServer& server) {
  if (server.pid > 0) {
    ::kill(server.pid, SIGTERM);
    ::waitpid(server.pid, nullptr, 0);
  }
  server = {};
}

}  // namespace testsupport

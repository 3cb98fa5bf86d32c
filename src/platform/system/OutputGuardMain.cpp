// korvia-output-guard <device> <module>
//
// Started by the program when it makes its virtual output device (sys::AudioOutputGuard), with
// a socket it alone holds the other end of as standard input. "done" on that input ends the
// guard quietly; the end of the input without it means the program ended without removing the
// device (killed, crashed): the guard then puts the default output back on the device the user
// had and removes the device, so the desktop is not left silent.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/system/PulseAudioOutputBackend.h"
#include "platform/system/PulseConnection.h"

namespace {

volatile sig_atomic_t gEnded = 0;

// Ended from outside (a session that ends everything): the program is going too.
void onTerminate(int) { gEnded = 1; }

// True when the program said it removed the device itself.
bool waitForTheProgram() {
  std::string said;
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      said.append(buffer, static_cast<size_t>(n));
      if (said.find("done\n") != std::string::npos) return true;
      if (said.size() > 256) said.erase(0, said.size() - 8);
      continue;
    }
    if (n < 0 && errno == EINTR && !gEnded) continue;
    return false;  // the end of the input, an error, or SIGTERM
  }
}

// Puts the default output back on the sink recorded with the device when the device is still
// the default (an output the user picked since stays), then removes the device. Only the
// module this guard was started for, and only while it is still this program's device of that
// name: a server started again since numbers its modules anew.
void giveTheSoundBack(const std::string& device, uint32_t module) {
  // One connection for the whole clean-up. No user waits on it, and the desktop stays silent
  // until it is done: the guard waits for each answer as long as the client library itself
  // would, however busy the machine.
  sys::PulseConnection server("korvia-output-guard", std::chrono::seconds(30));
  if (!server.connect()) {
    std::fprintf(stderr, "korvia-output-guard: the sound server did not answer\n");
    return;
  }
  const auto argument = server.moduleArgument(module);
  if (!argument || !sys::PulseAudioOutputBackend::isOwnVirtualOutput(*argument, device)) return;
  std::string now = server.defaultSink().value_or("");
  const std::string restore = sys::PulseAudioOutputBackend::restoreSinkOf(*argument);
  if (now == device && !restore.empty() && server.setDefaultSink(restore)) now = restore;
  const bool removed = server.unloadModule(module);
  std::fprintf(stderr,
               "korvia-output-guard: the program ended without removing %s; %s, default "
               "output %s\n",
               device.c_str(), removed ? "removed" : "could not remove it", now.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever else the program had open without close-on-exec (its sockets among them) is not
  // the guard's to keep: a connection the program closes must close, a port it leaves free again.
  ::close_range(STDERR_FILENO + 1, ~0U, 0);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <device> <module>\n", argv[0]);
    return 2;
  }
  const std::string device = argv[1];
  const std::string moduleText = argv[2];
  uint32_t module = 0;
  const auto [end, ec] =
      std::from_chars(moduleText.data(), moduleText.data() + moduleText.size(), module);
  if (ec != std::errc() || end != moduleText.data() + moduleText.size()) {
    std::fprintf(stderr, "korvia-output-guard: not a module number: %s\n", moduleText.c_str());
    return 2;
  }

  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction terminate {};
  terminate.sa_handler = onTerminate;  // no SA_RESTART: the read returns
  sigemptyset(&terminate.sa_mask);
  ::sigaction(SIGTERM, &terminate, nullptr);

  // The program waits for this first process's exit; the guard itself lives on in a session of
  // its own, out of reach of the terminal's signals and never the program's child to collect.
  const pid_t guard = ::fork();
  if (guard < 0) {
    std::perror("korvia-output-guard: fork");
    return 1;
  }
  if (guard > 0) return 0;
  ::setsid();

  if (waitForTheProgram()) return 0;
  giveTheSoundBack(device, module);
  return 0;
}

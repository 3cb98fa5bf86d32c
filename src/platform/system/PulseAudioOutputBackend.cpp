#include "platform/system/PulseAudioOutputBackend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

#include <charconv>
#include <chrono>
#include <sstream>

#include "platform/foundation/Log.h"

extern char** environ;

namespace sys {
namespace {

constexpr auto kCommandTimeLimit = std::chrono::seconds(5);

// Runs the program with these arguments (no shell) and returns what it wrote to standard
// output; none when it can't be started, fails, or runs past the time limit.
std::optional<std::string> run(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  std::string text;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + kCommandTimeLimit;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{out[0], POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, size_t(n));
  }
  ::close(out[0]);
  if (timedOut) {
    KLOG_WARN("%s %s took too long; stopped", args[0].c_str(),
              args.size() > 2 ? args[2].c_str() : "");
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

}  // namespace

PulseAudioOutputBackend::PulseAudioOutputBackend(std::string pactl) : pactl_(std::move(pactl)) {}

bool PulseAudioOutputBackend::isAvailable() { return run({pactl_, "--", "info"}).has_value(); }

// `pactl list short sinks` prints one sink a line, fields separated by tabs:
//   <index> TAB <name> TAB <driver> TAB <sample spec> TAB <state>
std::optional<std::vector<AudioDevice>> PulseAudioOutputBackend::devices() {
  auto text = run({pactl_, "--", "list", "short", "sinks"});
  if (!text) return std::nullopt;
  std::vector<AudioDevice> list;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    uint32_t index = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + tab, index);
    if (ec != std::errc() || end != line.data() + tab || index == UINT32_MAX) continue;
    const size_t nameEnd = line.find('\t', tab + 1);
    list.push_back(
        {index + 1, line.substr(tab + 1, nameEnd == std::string::npos ? std::string::npos
                                                                      : nameEnd - tab - 1)});
  }
  return list;
}

std::optional<uint32_t> PulseAudioOutputBackend::defaultOutputDevice() {
  auto name = run({pactl_, "--", "get-default-sink"});
  if (!name) return std::nullopt;
  const std::string wanted = trimmed(*name);
  auto list = devices();
  if (!list) return std::nullopt;
  for (const AudioDevice& d : *list) {
    if (d.name == wanted) return d.id;
  }
  return 0u;
}

bool PulseAudioOutputBackend::setDefaultOutputDevice(uint32_t id) {
  if (id == 0) return false;
  auto list = devices();
  if (!list) return false;
  for (const AudioDevice& d : *list) {
    if (d.id == id) return run({pactl_, "--", "set-default-sink", d.name}).has_value();
  }
  return false;
}

}  // namespace sys

#pragma once

// A private D-Bus session bus (testsupport::PrivateSessionBus) and a fake desktop portal
// (fake_portal.py beside this file) on it that writes down every call.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/QuietSpawn.h"
#include "support/ServiceStart.h"
#include "support/dbusfake/PrivateDBus.h"

extern char** environ;

namespace portaltest {

using testsupport::spawnQuiet;

inline void stopProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Polls the condition every few milliseconds for at most `limit`.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

using PrivateSessionBus = testsupport::PrivateSessionBus;

// The fake portal on the process's session bus; ready() once it owns the portal's name.
class FakePortal {
 public:
  FakePortal(const PrivateSessionBus& bus, std::vector<std::string> options = {})
      : log_(bus.folder() / "portal-calls") {
    // A fake started before on the same bus wrote there too.
    std::filesystem::remove(log_);
    std::vector<std::string> args = {"/usr/bin/python3", KORVIA_FAKE_PORTAL, log_.string()};
    args.insert(args.end(), options.begin(), options.end());
    pid_ = spawnQuiet(args);
    // However long a loaded machine takes to start Python and take the name.
    ready_ = pid_ && testsupport::waitForService(pid_, [&] {
                       auto c = calls();
                       return !c.empty() && c.front() == nlohmann::json::array({"ready"});
                     }) == testsupport::ServiceStart::Ready;
  }
  ~FakePortal() { stopProcess(pid_); }
  // The portal goes away, as one that crashed does.
  void stop() {
    stopProcess(pid_);
    pid_ = 0;
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;
  bool ready() const { return ready_; }

  // Every call so far, "ready" first.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(j);
    }
    return out;
  }
  // The calls after "ready" once there are `count` of them (fewer if they never come).
  std::vector<nlohmann::json> waitForCalls(size_t count) const {
    waitFor([&] { return calls().size() >= count + 1; }, std::chrono::seconds(5));
    auto all = calls();
    if (!all.empty()) all.erase(all.begin());
    return all;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = 0;
  bool ready_ = false;
};

// Sets environment variables for the scope, putting back what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (auto [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace portaltest

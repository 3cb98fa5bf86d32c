// fake-receiver: plays a receiver on a given address for manual runs and demos.
//
//   fake-receiver --bind 127.0.0.5 [--discovery-reply "KR:Room:8121:x:x:100101:3c"]
//                 [--discovery-listen 0.0.0.0] [--discovery-port 48689] [--discovery-silent]
//
// Each protocol lives in its own file and starts only when its options are given. Runs until
// SIGINT or SIGTERM.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/fake/FakeDiscovery.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

int usage() {
  std::fprintf(
      stderr,
      "usage: fake-receiver --bind ADDRESS [--discovery-reply TEXT]\n"
      "       [--discovery-listen ADDRESS] [--discovery-port PORT] [--discovery-silent]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind;
  fake::FakeDiscovery::Options discovery;
  bool discoveryWanted = false;
  bool silent = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--bind" && (v = value())) {
      bind = v;
    } else if (arg == "--discovery-reply" && (v = value())) {
      discovery.reply = v;
      discoveryWanted = true;
    } else if (arg == "--discovery-listen" && (v = value())) {
      discovery.listenAddress = v;
    } else if (arg == "--discovery-port" && (v = value())) {
      discovery.port = static_cast<uint16_t>(std::atoi(v));
    } else if (arg == "--discovery-silent") {
      silent = true;
      discoveryWanted = true;
    } else {
      return usage();
    }
  }
  if (bind.empty() || !discoveryWanted) return usage();

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  discovery.ownAddress = bind;
  fake::FakeDiscovery discoveryFake(discovery);
  discoveryFake.setSilent(silent);
  std::string error;
  if (!discoveryFake.start(&error)) {
    std::fprintf(stderr, "fake-receiver: discovery: %s\n", error.c_str());
    return 1;
  }
  std::printf("fake-receiver: discovery on %s:%u\n", bind.c_str(), discoveryFake.localPort());
  std::fflush(stdout);
  while (!gStop) pause();
  return 0;
}

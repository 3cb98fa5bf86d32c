// Whether a peer can rotate the program's log away: each door through which a peer makes the
// program log is flooded in turn, as fast as this machine allows, while the program's rolling
// file logger writes at its real limits (10 MiB a file, 7 files) into a fresh folder that starts
// with the launch lines, as the program's start writes them:
//   file server   connections from another host and past the receiver's share, each refused
//                 (TCP 56000)
//   JSON channel  1 MiB messages and small new ones from the receiver's address
//   stream rx     OPTIONS with a new 4,000-letter challenge each from the receiver's address
//                 (TCP 51040)
//   audio input   refused datagrams and kept ones that push each other out of a stuck queue
//                 (UDP 127.0.0.1:51066)
//
//   log_flood [seconds per door]      (default 60)
//
// Printed per door: the rounds of attack, how fast the log grew, whether the launch lines are
// still there at the end, and how long the door would take at that rate to remove them. The
// launch lines go when the file that holds them is deleted, which takes the files after it
// filling the rest of the kept capacity (7 x 10 MiB, less what the log held before); at a
// steady rate that is (capacity - bytes before) / (bytes grown per second). The target: no door
// removes the launch lines within 10 minutes. Everything is the program's own code (the file
// server, the JSON channel, the stream receiver service, the audio input, the file logger); the
// peers are plain sockets.
//
// Needs root: the program moves into a network namespace of its own before main(), so every
// connection and datagram (to 127.x addresses, on the program's own ports) stays inside it.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "cast/audio/KRAudioUdpServer.h"
#include "castrx/castrx_service.h"
#include "files/KRFileShareServer.h"
#include "link/DeviceFeatures.h"
#include "logflood/LogFloodDoors.h"
#include "support/PrivateNetwork.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Door {
  const char* name;
  logflood::DoorRun (*flood)(const logflood::KeepGoing&, uint16_t);
  uint16_t port;
};

std::string sizeText(double bytes) {
  char text[32];
  if (bytes >= 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024 * 1024));
  } else if (bytes >= 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  }
  return text;
}

std::string spanText(double seconds) {
  char text[32];
  if (seconds >= 48 * 3600) {
    std::snprintf(text, sizeof text, "%.0f days", seconds / 86400);
  } else if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%.1f min", seconds / 60);
  } else {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [seconds per door]\n", argv[0]);
    return 2;
  }
  if (!testsupport::privateNetwork()) {
    std::fprintf(stderr, "%s: needs a network namespace of its own (run as root)\n", argv[0]);
    return 2;
  }
  const logflood::LogFolder::Limits limits;  // the program's own
  const double capacity = double(limits.maximumFileSize) * double(limits.maximumNumberOfLogFiles);
  const Door doors[] = {
      {"file server", logflood::floodFileServer, krfiles::KRFileShareServer::kDefaultPort},
      {"JSON channel", logflood::floodJsonChannel,
       uint16_t(krlink::DeviceFeatures::kModeratorPort)},
      {"stream rx", logflood::floodStreamReceiver, CASTRX_CONTROL_PORT},
      {"audio input", logflood::floodAudioInput, cast::KRAudioUdpServer::kDefaultPort},
  };
  const fs::path root =
      fs::temp_directory_path() / ("korvia-log-flood-" + std::to_string(getpid()));

  std::printf("log files: %s each, %zu kept (%s in all); %.0f s per door\n\n",
              sizeText(double(limits.maximumFileSize)).c_str(), limits.maximumNumberOfLogFiles,
              sizeText(capacity).c_str(), seconds);
  std::printf("%-13s %10s %12s %10s %14s %16s %8s\n", "door", "rounds", "log growth", "per s",
              "launch lines", "whole log after", "10 min");
  bool allMet = true;
  for (const Door& door : doors) {
    logflood::LogFolder log(root / door.name, limits);
    const double before = double(log.keptBytes());
    const auto start = Clock::now();
    logflood::DoorRun run;
    try {
      run = door.flood(
          [&](uint64_t) {
            return std::chrono::duration<double>(Clock::now() - start).count() < seconds;
          },
          door.port);
    } catch (const std::exception& e) {
      std::printf("%-13s failed: %s\n", door.name, e.what());
      allMet = false;
      continue;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const bool survive = log.launchLinesSurvive();
    // While no file was removed, growth is what the files gained.
    const double grown = double(log.keptBytes()) - before;
    const double rate = grown / elapsed;
    const double whole = rate > 0 ? (capacity - before) / rate : 1e12;
    const bool met = survive && whole >= 600;
    allMet = allMet && met;
    std::printf("%-13s %10llu %12s %10s %14s %16s %8s\n", door.name,
                static_cast<unsigned long long>(run.rounds),
                survive ? sizeText(grown).c_str() : "(rolled)",
                survive ? sizeText(rate).c_str() : "-", survive ? "survive" : "GONE",
                survive ? spanText(whole).c_str() : "-", met ? "met" : "NOT MET");
    std::printf("%-13s   a round: %s\n", "", run.what.c_str());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("\ntarget (no door removes the launch lines within 10 minutes): %s\n",
              allMet ? "met" : "NOT MET");
  return allMet ? 0 : 1;
}

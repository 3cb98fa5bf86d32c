// Whether a peer can rotate the program's log away: each door through which a peer makes the
// program log is flooded in turn, as fast as this machine allows, while the program's rolling
// file logger writes at its real limits (10 MiB a file, 7 files) into a fresh folder that starts
// with the launch lines, as the program's start writes them:
//   file server   connections from another host and past the receiver's share, each refused
//                 (TCP 56000)
//   JSON channel  1 MiB messages and small new ones from the receiver's address
//   JSON short    short messages of every kind the JSON channel answers or handles, each with
//                 every field its handler reads, from the receiver of a connected session,
//                 through the handlers the application gives them, as fast as the program
//                 reads them (the heartbeat replies name an exclusive device, so this computer
//                 looks up its own address, on a network card of the namespace's own)
//   stream rx     OPTIONS with a new 4,000-letter challenge each from the receiver's address
//                 (TCP 51040)
//   audio input   refused datagrams and kept ones that push each other out of a stuck queue
//                 (UDP 127.0.0.1:51066)
//
//   log_flood [seconds per door] [door]      (default 60, every door)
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
// The JSON doors run the program's main queue on this thread; the short messages' door turns
// Qt's event loop for it, with the application's adapter, as the application does. A probe
// thread posts a task to the main queue every 10 ms (for the short messages also a Qt event),
// and a stall is the longest wait from posting to running (target: under 100 ms). For the
// short messages also: how many the program read a second, and the most it read within one
// task of the main queue (of those it passes on as notifications).
//
// Needs root: the program moves into a network namespace of its own before main(), so every
// connection and datagram (to 127.x addresses, on the program's own ports) stays inside it. A
// dummy network card "eth0" is added there, so the address lookup finds what it finds on a
// computer in a network; nothing is sent through it.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include "StallProbe.h"
#include "cast/audio/KRAudioUdpServer.h"
#include "castrx/castrx_service.h"
#include "files/KRFileShareServer.h"
#include "link/DeviceFeatures.h"
#include "logflood/LogFloodDoors.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/QtMainQueue.h"
#include "support/PrivateNetwork.h"
#include "support/QtEventLoop.h"
#include "support/QuietSpawn.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using namespace std::chrono_literals;

enum class MainThread { NotDriven, RunLoop, QtLoop };

struct Door {
  const char* name;
  logflood::DoorRun (*flood)(const logflood::KeepGoing&, uint16_t);
  uint16_t port;
  MainThread mainThread;
};

using bench::StallProbe;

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

// Runs `ip` with the given arguments; whether it succeeded.
bool runIp(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  const pid_t pid = testsupport::spawnQuiet(std::move(args));
  if (pid == 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A network card of the namespace's own, with an address, as a computer in a network has one.
bool addNetworkCard() {
  // A pair of virtual cards where the kernel has no dummy ones.
  return (runIp({"link", "add", "eth0", "type", "dummy"}) ||
          runIp({"link", "add", "eth0", "type", "veth", "peer", "name", "eth0peer"})) &&
         runIp({"addr", "add", "10.77.9.2/24", "dev", "eth0"}) &&
         runIp({"link", "set", "eth0", "up"});
}

// The short messages under Qt's event loop, which drains the main queue through the
// application's adapter.
logflood::DoorRun floodShortMessagesUnderQt(const logflood::KeepGoing& keepGoing, uint16_t port) {
  ui::QtMainQueue adapter;
  return logflood::floodJsonChannelShortMessages(
      keepGoing, port, [](const std::function<bool()>& done, Clock::duration limit) {
        return testsupport::runQtLoopUntil(
            done,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()));
      });
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const std::string only = argc > 2 ? argv[2] : "";
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: %s [seconds per door] [door]\n", argv[0]);
    return 2;
  }
  if (!testsupport::privateNetwork()) {
    std::fprintf(stderr, "%s: needs a network namespace of its own (run as root)\n", argv[0]);
    return 2;
  }
  const bool card = addNetworkCard();
  QCoreApplication app(argc, argv);
  QObject qtTarget;
  const logflood::LogFolder::Limits limits;  // the program's own
  const double capacity = double(limits.maximumFileSize) * double(limits.maximumNumberOfLogFiles);
  const Door doors[] = {
      {"file server", logflood::floodFileServer, krfiles::KRFileShareServer::kDefaultPort,
       MainThread::NotDriven},
      {"JSON channel", logflood::floodJsonChannel, uint16_t(krlink::DeviceFeatures::kModeratorPort),
       MainThread::RunLoop},
      {"JSON short", floodShortMessagesUnderQt, uint16_t(krlink::DeviceFeatures::kModeratorPort),
       MainThread::QtLoop},
      {"stream rx", logflood::floodStreamReceiver, CASTRX_CONTROL_PORT, MainThread::NotDriven},
      {"audio input", logflood::floodAudioInput, cast::KRAudioUdpServer::kDefaultPort,
       MainThread::NotDriven},
  };
  const fs::path root =
      fs::temp_directory_path() / ("korvia-log-flood-" + std::to_string(getpid()));

  std::printf("log files: %s each, %zu kept (%s in all); %.0f s per door\n",
              sizeText(double(limits.maximumFileSize)).c_str(), limits.maximumNumberOfLogFiles,
              sizeText(capacity).c_str(), seconds);
  std::printf("this computer's address: %s\n\n",
              card ? "10.77.9.2 on a dummy eth0" : "none (no dummy network card could be made)");
  std::printf("%-13s %10s %12s %10s %14s %16s %8s\n", "door", "rounds", "log growth", "per s",
              "launch lines", "whole log after", "10 min");
  bool allMet = true;
  for (const Door& door : doors) {
    if (!only.empty() && only != door.name) continue;
    logflood::LogFolder log(root / door.name, limits);
    const double before = double(log.keptBytes());
    const auto start = Clock::now();
    logflood::DoorRun run;
    std::unique_ptr<StallProbe> probe, qtProbe;
    if (door.mainThread != MainThread::NotDriven) {
      probe = std::make_unique<StallProbe>(
          [](std::function<void()> task) { foundation::DispatchQueue::main().async(task); });
    }
    if (door.mainThread == MainThread::QtLoop) {
      qtProbe = std::make_unique<StallProbe>([&qtTarget](std::function<void()> task) {
        QMetaObject::invokeMethod(&qtTarget, task, Qt::QueuedConnection);
      });
    }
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
    const double stallMs = probe ? probe->longestMs() : 0;
    const double qtStallMs = qtProbe ? qtProbe->longestMs() : 0;
    probe.reset();
    qtProbe.reset();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const bool survive = log.launchLinesSurvive();
    // While no file was removed, growth is what the files gained.
    const double grown = double(log.keptBytes()) - before;
    const double rate = grown / elapsed;
    const double whole = rate > 0 ? (capacity - before) / rate : 1e12;
    const bool met = survive && whole >= 600 && stallMs < 100 && qtStallMs < 100;
    allMet = allMet && met;
    std::printf("%-13s %10llu %12s %10s %14s %16s %8s\n", door.name,
                static_cast<unsigned long long>(run.rounds),
                survive ? sizeText(grown).c_str() : "(rolled)",
                survive ? sizeText(rate).c_str() : "-", survive ? "survive" : "GONE",
                survive ? spanText(whole).c_str() : "-", met ? "met" : "NOT MET");
    std::printf("%-13s   a round: %s\n", "", run.what.c_str());
    if (door.mainThread != MainThread::NotDriven) {
      std::printf("%-13s   main-queue stall: longest %.1f ms (target < 100)\n", "", stallMs);
    }
    if (door.mainThread == MainThread::QtLoop) {
      std::printf("%-13s   Qt event stall: longest %.1f ms (target < 100)\n", "", qtStallMs);
    }
    if (run.messages > 0) {
      std::printf(
          "%-13s   messages: %llu, %.0f a second; at most %llu read in one main-queue "
          "task\n",
          "", static_cast<unsigned long long>(run.messages), double(run.messages) / elapsed,
          static_cast<unsigned long long>(run.mostMessagesInATask));
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf(
      "\ntarget (no door removes the launch lines within 10 minutes, no stall of the main "
      "thread of 100 ms): %s\n",
      allMet ? "met" : "NOT MET");
  return allMet ? 0 : 1;
}

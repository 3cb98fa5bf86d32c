#pragma once

// The doors through which a peer can make the program log, each driven with real sockets on
// loopback against the program's own server, channel or input, while the program's rolling
// file logger writes into a folder of its own. Shared by log_flood_tests (a fixed amount of
// attack per door) and bench/log_flood (a span of time per door).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/KRRollingFileSink.h"

namespace korvia {
class KRFileLogger;
}

namespace logflood {

// The program's file logger writing into `folder` with the given limits, started the way the
// program starts: its launch lines come first.
class LogFolder {
 public:
  // By default the program's own.
  struct Limits {
    uint64_t maximumFileSize = korvia::KRRollingFileSink::Options{}.maximumFileSize;
    size_t maximumNumberOfLogFiles = korvia::KRRollingFileSink::Options{}.maximumNumberOfLogFiles;
  };

  LogFolder(std::filesystem::path folder, Limits limits);
  ~LogFolder();
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  // Whether some kept file still holds the launch lines.
  bool launchLinesSurvive() const;
  // What the logger's files in the folder hold now, in bytes, and how many there are.
  uint64_t keptBytes() const;
  size_t keptFiles() const;
  // What the files may hold at most: every kept file at its size limit plus one line of at
  // most `lineBytes` that took it over.
  uint64_t capBytes(uint64_t lineBytes) const;
  // Lines of the kept files that the logger did not start (a line end or another control
  // character a peer's text brought in), at most `max` of them.
  std::vector<std::string> foreignLines(size_t max = 5) const;
  // Lines that hold `text`, over all kept files.
  size_t linesWith(const std::string& text) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::vector<std::filesystem::path> files() const;

  std::filesystem::path folder_;
  Limits limits_;
  std::string launchMark_;
  std::unique_ptr<korvia::KRFileLogger> logger_;
};

// Called between rounds of an attack with the rounds done so far; the attack ends when it
// answers false. A round is one connection, message, request or burst of datagrams, as each
// door says.
using KeepGoing = std::function<bool(uint64_t rounds)>;

struct DoorRun {
  uint64_t rounds = 0;
  std::string what;  // what one round was
  // Doors that push messages: how many, and the most of them the program read within one
  // task of its main queue (0 where not counted).
  uint64_t messages = 0;
  uint64_t mostMessagesInATask = 0;
};

// Each door's `port` is the one its server listens on: 0 lets the system choose (tests, which
// run beside others); a program in a network namespace of its own gives the program's own.

// Any host's connection storm on the file server (refused before a byte is read), and the
// receiver's own past its per-address share; a round is one connection of each, each read to
// its refusal, so the refusal's log line is written before the next round.
DoorRun floodFileServer(const KeepGoing& keepGoing, uint16_t port = 0);

// The receiver's address on the JSON control channel: a round is one 1 MiB message, twenty
// small messages, each new, and one message that carries a carriage return and an escape.
// Returns once the channel has handled every message sent. Drives the main queue on the
// calling thread.
DoorRun floodJsonChannel(const KeepGoing& keepGoing, uint16_t port = 0);

// What a receiver pushes on the JSON control channel, round by round.
struct Pushes {
  // One round's messages, each ending in a line feed.
  std::function<std::string(uint64_t round)> round;
  uint64_t messagesPerRound = 0;
  std::string what;  // what one round is
};

// One short message of every kind the channel answers or handles but the disconnect (which
// ends the session at once), each with every field its handler reads; names, rotations, states
// and the exclusive device's address changing from round to round.
Pushes everyKind();

// Heartbeat replies as a receiver sends them in normal use: the same state every time, naming
// `exclusiveDevice` as the device that holds the receiver's screen.
Pushes heartbeatReplies(const std::string& exclusiveDevice);

// The receiver's address on the JSON control channel of a connected session, with the handlers
// the application gives its messages (the session, the preview's rotation handling, the pinned
// receiver's update, the file-offer check; the screens and the sharing are silent stand-ins)
// and this computer's own address looked up as the application looks it up: a round is what
// `pushes` makes of it. The receiver writes as fast as the program reads. Returns once the
// program has read every message sent. Drives the main queue on the calling thread; `keepGoing`
// is asked on another thread.
// `runUntil` runs the program's main queue on the calling thread until its condition holds or
// its time is over (none: RunLoop's; the bench hands one that turns Qt's event loop, as the
// application does).
// `flowing`, when given, runs on the calling thread once the session is set up and connected,
// before the receiver's first message.
using RunUntil =
    std::function<bool(const std::function<bool()>& done, std::chrono::steady_clock::duration)>;
DoorRun floodJsonChannelShortMessages(const KeepGoing& keepGoing, uint16_t port = 0,
                                      RunUntil runUntil = {}, Pushes pushes = everyKind(),
                                      const std::function<void()>& flowing = {});

// The receiver's address on the stream receiver's control connection: a round is one OPTIONS
// with a new 4,000-letter challenge (and a tab in it), read to its answer.
DoorRun floodStreamReceiver(const KeepGoing& keepGoing, uint16_t port = 0);

// Any local process on the cast audio input: a round is a burst of 1,000 datagrams that are
// refused, each sent beside one of whole frames that the stuck handler leaves to pile up (so
// the queue pushes out its oldest); every round waits until the input has refused its 1,000.
DoorRun floodAudioInput(const KeepGoing& keepGoing, uint16_t port = 0);

}  // namespace logflood

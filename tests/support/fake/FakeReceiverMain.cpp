// fake-receiver: one process that plays a room receiver, for manual runs, demos and end-to-end
// tests. It answers discovery, serves the text command port (auth, server information,
// password check), the JSON control port, the direct-cast port and the log server, and takes a
// cast session (control, video decoded with libavcodec, RTP audio, remote control). At exit
// (SIGINT, SIGTERM or --seconds) it writes what it saw as report.json plus a few PNG pictures
// into the --out folder. The cast's audio is decoded (AAC-ELD, libavcodec) and its loudest
// frequency reported.
//
//   fake-receiver --bind 127.0.0.5 [--name "Room 1"] [--password WORD] [--moderator]
//                 [--moderation-off] [--out DIR] [--seconds N] [--frames N] [--auth-word WORD]
//                 [--command-port P] [--json-port P] [--direct-cast-port P] [--log-port P]
//                 [--discovery-port P] [--discovery-listen ADDRESS] [--discovery-reply TEXT]
//                 [--discovery-silent] [--no-discovery]
//                 [--remote-record TYPE,VALUE,SEC,NSEC]... [--invite TEXT] [--live]
//                 [--cast-control-port P] [--cast-video-port P] [--cast-remote-port P]
//                 [--cast-back-to ADDRESS] [--cast-back-port P]
//
// --cast-back-to names the sender's address (and sets the stream-preview feature bit): on its
// "TVMirrorStart" command the fake casts its own screen (solid red, 320 x 180) back to the sender's
// stream receiver (TCP --cast-back-port, 51040 by default), until "TVMirrorStop" ("fake-receiver:
// cast-back <pictures sent>" lines).
//
// --moderator offers the JSON control port; its moderator then forbids sharing and preview
// unless --moderation-off lets every sender share and preview without asking.
//
// --remote-record records go to each new remote-control connection; --invite (with --moderator)
// pushes the moderator's invitation to share to each new JSON connection. Ports default to the
// receiver's usual ones; 0 lets the system choose (the chosen ports are
// printed on stdout, one "fake-receiver: <what> <address>:<port>" line each, then "ready";
// later "fake-receiver: pictures <n>" each time the number of decoded pictures changes and
// "fake-receiver: discovery-replies <n>" each time it answers a search).
//
// --live (with --out) keeps live.png (the newest picture of the newest video connection, grey
// levels: what a receiver would show) and live.json (what arrived so far, the audio's loudest
// frequency over the last half second) up to date while it runs; both are replaced whole, never
// seen half-written.
//
// Lines on standard input script it while it runs:
//   remote TYPE,VALUE,SEC,NSEC ...   sends these remote-control records to every remote-control
//                                    connection (printed back as "fake-receiver: remote-sent <n>")
//   state hold | state answer        (with --moderator) the JSON port stops answering the
//                                    heartbeats, so a new sender does not learn the moderator's
//                                    rules, or answers them again ("fake-receiver: state <word>")
//   json reading off | json reading on
//                                    (with --moderator) the JSON port stops reading what the
//                                    sender writes (its connections stay open), or reads again
//                                    ("fake-receiver: json reading <word>")
//   json flood N TICKS               (with --moderator) pushes N {"reportInfo":...} lines to
//                                    every JSON connection every 100 ms, TICKS times
//                                    ("fake-receiver: json flood done" after the last)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/audiofake/FakeAudioReceiver.h"
#include "support/channelfake/FakeCommandChannel.h"
#include "support/channelfake/FakeDirectCast.h"
#include "support/channelfake/FakeJsonChannel.h"
#include "support/channelfake/FakeLogServer.h"
#include "support/fake/FakeCastBack.h"
#include "support/fake/FakeDiscovery.h"
#include "support/remotefake/RemoteRecordBytes.h"
#include "support/sessionfake/FakeCastReceiver.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// The receiver's feature word: mirroring, windows receiver and professional always; password
// and moderator by option.
constexpr uint32_t kBaseFeatures = 0x1 | 0x100 | 0x200;
constexpr uint32_t kPasswordFeature = 0x40;
constexpr uint32_t kModeratorFeature = 0x100000;
constexpr uint32_t kStreamPreviewFeature = 0x200000;  // its screen is cast back as a stream

int usage() {
  std::fprintf(
      stderr,
      "usage: fake-receiver --bind ADDRESS [--name NAME] [--password WORD] [--moderator]\n"
      "       [--moderation-off] [--out DIR] [--seconds N] [--frames N] [--auth-word WORD]\n"
      "       [--command-port P] [--json-port P] [--direct-cast-port P] [--log-port P]\n"
      "       [--discovery-port P] [--discovery-listen ADDRESS] [--discovery-reply TEXT]\n"
      "       [--discovery-silent] [--no-discovery] [--remote-record T,V,S,N]...\n"
      "       [--invite TEXT] [--live] [--cast-control-port P] [--cast-video-port P]\n"
      "       [--cast-remote-port P] [--cast-back-to ADDRESS] [--cast-back-port P]\n");
  return 2;
}

bool parsePort(const char* text, uint16_t* port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 0 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

std::optional<testsupport::RemoteRecord> parseRecord(const std::string& text) {
  testsupport::RemoteRecord r;
  long long f[4];
  if (std::sscanf(text.c_str(), "%lld,%lld,%lld,%lld", &f[0], &f[1], &f[2], &f[3]) != 4) {
    return std::nullopt;
  }
  r.type = static_cast<uint32_t>(f[0]);
  r.value = f[1];
  r.second = f[2];
  r.third = f[3];
  return r;
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

// Writes a file whole: a reader never sees it half-written.
bool writeWhole(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool savePictureWhole(const fakevideo::DecodedPicture& p, const std::string& path) {
  QImage image(p.luma.data(), p.width, p.height, p.width, QImage::Format_Grayscale8);
  std::string temporary = path + ".partial";
  if (!image.save(QString::fromStdString(temporary), "PNG")) return false;
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// The cast's audio as it arrives: RTP datagrams decoded in order, the newest two seconds of the
// left channel kept.
struct AudioListener {
  fakeaudio::EldDecoder decoder;
  size_t packetsRead = 0;
  int decodeErrors = 0;
  double secondsDecoded = 0;
  std::vector<float> recent;

  void update(const fakecast::FakeCastReceiver& cast) {
    for (const auto& datagram : cast.rtpPacketsFrom(packetsRead)) {
      ++packetsRead;
      auto packet = fakeaudio::parseRtp(datagram.data(), datagram.size());
      size_t before = recent.size();
      if (!packet || !decoder.decode(packet->payload, recent)) ++decodeErrors;
      secondsDecoded += double(recent.size() - before) / 44100.0;
    }
    constexpr size_t kKept = 2 * 44100;
    if (recent.size() > kKept) recent.erase(recent.begin(), recent.end() - long(kKept));
  }

  nlohmann::json summary() const {
    // The last half second: long enough for a clear tone, short enough to follow changes.
    size_t n = std::min<size_t>(recent.size(), 22050);
    std::vector<float> tail(recent.end() - long(n), recent.end());
    return nlohmann::json{
        {"packets", packetsRead},
        {"decodeErrors", decodeErrors},
        {"secondsDecoded", secondsDecoded},
        {"frequency",
         tail.size() >= 4410 ? fakeaudio::FakeAudioReceiver::dominantFrequency(tail) : 0.0},
        {"rms", fakeaudio::FakeAudioReceiver::rms(tail)}};
  }
};

// Parses "remote T,V,S,N ..." into records; none when a word is not a record.
std::optional<std::vector<testsupport::RemoteRecord>> parseRemoteLine(const std::string& line);

void announce(const char* what, const std::string& address, uint16_t port) {
  std::printf("fake-receiver: %s %s:%u\n", what, address.c_str(), port);
}

std::optional<std::vector<testsupport::RemoteRecord>> parseRemoteLine(const std::string& line) {
  std::istringstream words(line);
  std::string word;
  words >> word;
  if (word != "remote") return std::nullopt;
  std::vector<testsupport::RemoteRecord> records;
  while (words >> word) {
    auto record = parseRecord(word);
    if (!record) return std::nullopt;
    records.push_back(*record);
  }
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  using Json = nlohmann::json;
  std::string bind;
  std::string name = "Fake Room";
  std::string password;
  std::string authWord = "korvian";
  std::string outDir;
  bool moderator = false;
  bool moderationOff = false;
  bool discoveryWanted = true;
  bool silent = false;
  double seconds = 0;
  int frames = 3;
  uint16_t commandPort = fakerx::FakeCommandChannel::kDefaultPort;
  uint16_t jsonPort = fakerx::FakeJsonChannel::kDefaultPort;
  uint16_t directPort = fakerx::FakeDirectCast::kDefaultPort;
  uint16_t logPort = fakerx::FakeLogServer::kDefaultPort;
  fake::FakeDiscovery::Options discovery;
  std::vector<testsupport::RemoteRecord> remoteRecords;
  std::optional<std::string> invitation;
  bool live = false;
  std::string castBackTo;
  uint16_t castBackPort = 51040;
  fakecast::FakeCastReceiver::Ports castPorts{51040, 51030, 52020};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--bind" && (v = value())) {
      bind = v;
    } else if (arg == "--name" && (v = value())) {
      name = v;
    } else if (arg == "--password" && (v = value())) {
      password = v;
    } else if (arg == "--moderator") {
      moderator = true;
    } else if (arg == "--moderation-off") {
      moderationOff = true;
    } else if (arg == "--auth-word" && (v = value())) {
      authWord = v;
    } else if (arg == "--out" && (v = value())) {
      outDir = v;
    } else if (arg == "--seconds" && (v = value())) {
      seconds = std::atof(v);
    } else if (arg == "--frames" && (v = value())) {
      frames = std::atoi(v);
    } else if (arg == "--command-port" && (v = value())) {
      if (!parsePort(v, &commandPort)) return usage();
    } else if (arg == "--json-port" && (v = value())) {
      if (!parsePort(v, &jsonPort)) return usage();
    } else if (arg == "--direct-cast-port" && (v = value())) {
      if (!parsePort(v, &directPort)) return usage();
    } else if (arg == "--log-port" && (v = value())) {
      if (!parsePort(v, &logPort)) return usage();
    } else if (arg == "--discovery-port" && (v = value())) {
      if (!parsePort(v, &discovery.port)) return usage();
    } else if (arg == "--discovery-reply" && (v = value())) {
      discovery.reply = v;
    } else if (arg == "--discovery-listen" && (v = value())) {
      discovery.listenAddress = v;
    } else if (arg == "--discovery-silent") {
      silent = true;
    } else if (arg == "--no-discovery") {
      discoveryWanted = false;
    } else if (arg == "--cast-back-to" && (v = value())) {
      castBackTo = v;
    } else if (arg == "--cast-back-port" && (v = value())) {
      if (!parsePort(v, &castBackPort)) return usage();
    } else if (arg == "--live") {
      live = true;
    } else if (arg == "--cast-control-port" && (v = value())) {
      if (!parsePort(v, &castPorts.control)) return usage();
    } else if (arg == "--cast-video-port" && (v = value())) {
      if (!parsePort(v, &castPorts.video)) return usage();
    } else if (arg == "--cast-remote-port" && (v = value())) {
      if (!parsePort(v, &castPorts.remote)) return usage();
    } else if (arg == "--invite" && (v = value())) {
      invitation = v;
    } else if (arg == "--remote-record" && (v = value())) {
      auto record = parseRecord(v);
      if (!record) return usage();
      remoteRecords.push_back(*record);
    } else {
      return usage();
    }
  }
  if (bind.empty() || name.find(':') != std::string::npos) return usage();
  if (live && outDir.empty()) {
    std::fprintf(stderr, "fake-receiver: --live needs --out\n");
    return 2;
  }
  if (moderationOff && !moderator) {
    std::fprintf(stderr, "fake-receiver: --moderation-off needs --moderator\n");
    return 2;
  }
  if (invitation && !moderator) {
    std::fprintf(stderr, "fake-receiver: --invite needs --moderator\n");
    return 2;
  }

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  uint32_t features = kBaseFeatures;
  if (!password.empty()) features |= kPasswordFeature;
  if (moderator) features |= kModeratorFeature;
  if (!castBackTo.empty()) features |= kStreamPreviewFeature;

  auto fail = [](const char* what) {
    std::fprintf(stderr, "fake-receiver: %s: cannot listen\n", what);
    return 1;
  };

  fakerx::FakeCommandChannel command(bind, commandPort, authWord);
  command.setReply("getServerInfo", {{Json{{"name", name},
                                           {"feature", hex(features)},
                                           {"flavor", "pro"},
                                           {"versionFeature", 3},
                                           {"tvMirrorCrossNetworkMode", 0}}
                                          .dump()}});
  command.setPassword(password);
  if (!command.start()) return fail("command port");
  announce("command", bind, command.port());

  std::unique_ptr<fakerx::FakeJsonChannel> json;
  if (moderator) {
    json = std::make_unique<fakerx::FakeJsonChannel>(bind, jsonPort);
    // Sharing rule 1 and preview rule 1: anyone may share and preview without asking.
    if (moderationOff) {
      json->setHeartbeatState(
          Json{{"castMode", 1}, {"castState", 0}, {"mirrorMode", 1}, {"multiScreen", 0}});
    }
    if (!json->start()) return fail("JSON port");
    announce("json", bind, json->port());
  }

  fakerx::FakeDirectCast direct(bind, directPort);
  // A receiver answers every direct-cast heartbeat.
  direct.setAnswerHeartbeats(true);
  if (!direct.start()) return fail("direct-cast port");
  announce("direct-cast", bind, direct.port());

  fakerx::FakeLogServer logs(bind, logPort);
  logs.setLog("fake-receiver " + name + "\n");
  if (!logs.start()) return fail("log server");
  announce("log", bind, logs.port());

  fakecast::FakeCastReceiver cast(bind, castPorts);
  if (!cast.start()) return fail("cast session");
  // Full-size pictures are large: only the newest are kept, all are counted.
  cast.video().setKeepLimit(60);
  announce("cast-control", bind, cast.controlPort());
  announce("cast-video", bind, cast.videoPort());
  announce("cast-audio", bind, cast.audioPort());
  announce("cast-remote", bind, cast.remotePort());

  std::unique_ptr<fake::FakeDiscovery> discoveryFake;
  if (discoveryWanted) {
    discovery.ownAddress = bind;
    if (discovery.reply.empty()) {
      discovery.reply =
          "KR:" + name + ":" + std::to_string(command.port()) + ":x:x:" + hex(features) + ":3c";
    }
    discoveryFake = std::make_unique<fake::FakeDiscovery>(discovery);
    discoveryFake->setSilent(silent);
    std::string error;
    if (!discoveryFake->start(&error)) {
      std::fprintf(stderr, "fake-receiver: discovery: %s\n", error.c_str());
      return 1;
    }
    announce("discovery", bind, discoveryFake->localPort());
  }
  std::printf("fake-receiver: ready\n");
  std::fflush(stdout);

  // Waits for the end while sending the scripted remote-control records to each new
  // remote-control connection, and follows standard input for scripted steps.
  auto start = std::chrono::steady_clock::now();
  int remoteServed = 0;
  int remoteEventsSent = 0;
  int jsonServed = 0;
  int invitationsSent = 0;
  size_t picturesShown = 0;
  int repliesShown = 0;
  bool inputOpen = true;
  std::string inputPending;
  AudioListener audio;
  std::unique_ptr<fake::FakeCastBack> castBack;
  size_t commandsSeen = 0;
  int castBackShown = -1;
  int heartbeatsShown = 0;
  auto liveDue = start;
  size_t livePictures = 0;
  size_t liveAudio = 0;
  if (!outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
  }
  // A push of reports on the JSON port: so many lines every 100 ms, so many times.
  struct Flood {
    std::string batch;
    int ticksLeft = 0;
    std::chrono::steady_clock::time_point next;
  } flood;
  ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
  while (!gStop) {
    auto now = std::chrono::steady_clock::now();
    if (seconds > 0 && now - start >= std::chrono::duration<double>(seconds)) break;
    if (json && flood.ticksLeft > 0 && now >= flood.next) {
      json->pushRaw(flood.batch);
      flood.next += std::chrono::milliseconds(100);
      if (--flood.ticksLeft == 0) {
        std::printf("fake-receiver: json flood done\n");
        std::fflush(stdout);
      }
    }
    if (!remoteRecords.empty() && cast.remoteAccepted() > remoteServed) {
      remoteServed = cast.remoteAccepted();
      auto bytes = testsupport::remoteRecordBytes(remoteRecords);
      cast.sendRemote(std::string(bytes.begin(), bytes.end()));
      remoteEventsSent += static_cast<int>(remoteRecords.size());
    }
    if (invitation && json->acceptedConnections() > jsonServed) {
      jsonServed = json->acceptedConnections();
      json->push(Json{{"inviteCast", *invitation}});
      ++invitationsSent;
    }
    // Progress for whoever drives the fake: the number of pictures decoded so far.
    if (size_t n = cast.video().pictureCount(); n != picturesShown) {
      picturesShown = n;
      std::printf("fake-receiver: pictures %zu\n", n);
      std::fflush(stdout);
    }
    if (discoveryFake) {
      if (int n = discoveryFake->repliesSent(); n != repliesShown) {
        repliesShown = n;
        std::printf("fake-receiver: discovery-replies %d\n", n);
        std::fflush(stdout);
      }
    }
    // The preview: the sender asks for the receiver's screen on the command port.
    if (!castBackTo.empty()) {
      auto all = command.commands();
      for (; commandsSeen < all.size(); ++commandsSeen) {
        const std::string& keyword = all[commandsSeen].keyword;
        if (keyword == "TVMirrorStart") {
          castBack.reset();
          castBack = std::make_unique<fake::FakeCastBack>(
              fake::FakeCastBack::Options{bind, castBackTo, castBackPort});
          castBack->start();
          castBackShown = -1;
        } else if (keyword == "TVMirrorStop") {
          castBack.reset();
        }
      }
      int sent = castBack ? castBack->picturesSent() : castBackShown;
      if (castBack && sent / 10 != castBackShown / 10) {
        castBackShown = sent;
        std::printf("fake-receiver: cast-back %d\n", sent);
        std::fflush(stdout);
      }
      if (castBack && !castBack->error().empty()) {
        std::fprintf(stderr, "fake-receiver: cast-back: %s\n", castBack->error().c_str());
        castBack.reset();
      }
    }
    // The direct-cast heartbeats answered so far, as they grow (a test waits on the first).
    if (int answered = direct.answeredHeartbeats(); answered != heartbeatsShown) {
      heartbeatsShown = answered;
      std::printf("fake-receiver: direct-cast answered %d\n", answered);
      std::fflush(stdout);
    }
    audio.update(cast);
    if (live && now >= liveDue &&
        (cast.video().pictureCount() != livePictures || audio.packetsRead != liveAudio)) {
      liveDue = now + std::chrono::milliseconds(250);
      livePictures = cast.video().pictureCount();
      liveAudio = audio.packetsRead;
      auto shown = cast.video().newestPicture();
      if (shown) savePictureWhole(*shown, outDir + "/live.png");
      Json progress{{"pictures", livePictures},
                    {"width", shown ? shown->width : 0},
                    {"height", shown ? shown->height : 0},
                    {"decodeErrors", cast.video().decodeErrors()},
                    {"videoConnections", cast.video().connectionsAccepted()},
                    {"audio", audio.summary()},
                    {"remoteEventsSent", remoteEventsSent}};
      writeWhole(outDir + "/live.json", progress.dump(2) + "\n");
    }
    // Waits a little for input (or the next round), then takes every whole line.
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, inputOpen ? 1 : 0, 20) > 0) {
      char buffer[1024];
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        inputPending.append(buffer, size_t(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        inputOpen = false;
      }
    }
    for (size_t end; (end = inputPending.find('\n')) != std::string::npos;) {
      std::string line = inputPending.substr(0, end);
      inputPending.erase(0, end + 1);
      if (line.empty()) continue;
      if (json && (line == "json reading off" || line == "json reading on")) {
        json->setReading(line == "json reading on");
        std::printf("fake-receiver: %s\n", line.c_str());
        std::fflush(stdout);
        continue;
      }
      if (json && line.rfind("json flood ", 0) == 0) {
        std::istringstream words(line.substr(11));
        int lines = 0, ticks = 0;
        if (words >> lines >> ticks && lines > 0 && ticks > 0) {
          flood.batch.clear();
          for (int i = 0; i < lines; ++i) flood.batch += "{\"reportInfo\":\"x\"}\n";
          flood.ticksLeft = ticks;
          flood.next = std::chrono::steady_clock::now();
          continue;
        }
      }
      if (json && (line == "state hold" || line == "state answer")) {
        json->setAnswerHeartbeats(line == "state answer");
        std::printf("fake-receiver: %s\n", line.c_str());
        std::fflush(stdout);
        continue;
      }
      auto records = parseRemoteLine(line);
      if (!records) {
        std::fprintf(stderr, "fake-receiver: unknown input line: %s\n", line.c_str());
        continue;
      }
      auto bytes = testsupport::remoteRecordBytes(*records);
      cast.sendRemote(std::string(bytes.begin(), bytes.end()));
      remoteEventsSent += static_cast<int>(records->size());
      std::printf("fake-receiver: remote-sent %zu\n", records->size());
      std::fflush(stdout);
    }
  }

  castBack.reset();
  // Stops everything that takes input first, so the report is one consistent picture.
  if (discoveryFake) discoveryFake->stop();
  command.stop();
  if (json) json->stop();
  direct.stop();
  logs.stop();

  // A sender that has already hung up may still have pictures in flight: they are read and
  // decoded before the report (bounded, so a stuck connection never holds the exit up).
  auto& video = cast.video();
  video.waitFor([&] { return video.connectionsClosed() >= video.connectionsAccepted(); }, 2000);

  Json report;
  report["name"] = name;
  report["moderator"] = moderator;
  report["passwordRequired"] = !password.empty();
  report["features"] = hex(features);
  report["discovery"] = Json{{"searches", discoveryFake ? discoveryFake->searchesSeen() : 0},
                             {"replies", discoveryFake ? discoveryFake->repliesSent() : 0},
                             {"others", discoveryFake ? discoveryFake->othersSeen() : 0}};
  Json commands = Json::array();
  for (const auto& c : command.commands()) {
    // A password check is reported without the word it carried.
    Json entry{{"keyword", c.keyword}};
    if (c.keyword != "CHECKPASSWORD") entry["args"] = c.args;
    commands.push_back(entry);
  }
  report["connections"] = Json{
      {"command", command.acceptedConnections()},
      {"commandRejected", command.rejectedConnections()},
      {"json", json ? json->acceptedConnections() : 0},
      {"directCast", direct.acceptedConnections()},
      {"logRequests", logs.requestCount()},
      {"castControl", cast.controlAccepted()},
      {"castVideo", cast.video().connectionsAccepted()},
      {"castRemote", cast.remoteAccepted()},
  };
  report["commands"] = commands;
  Json jsonMessages = Json::array();
  if (json) {
    for (const auto& m : json->received()) jsonMessages.push_back(m);
  }
  report["jsonMessages"] = jsonMessages;
  report["castRequests"] = cast.methods();

  auto pictures = cast.video().pictures();
  Json pictureList = Json::array();
  for (const auto& p : pictures)
    pictureList.push_back(Json{{"width", p.width}, {"height", p.height}});
  report["video"] = Json{{"packets", cast.video().packetCount()},
                         {"pictures", cast.video().pictureCount()},
                         {"decodeErrors", cast.video().decodeErrors()},
                         {"sizes", pictureList}};
  audio.update(cast);
  report["audio"] = audio.summary();
  report["remoteEventsSent"] = remoteEventsSent;
  report["invitationsSent"] = invitationsSent;

  cast.stop();

  if (!outDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    // A few pictures spread over the session: first, last and evenly between.
    Json saved = Json::array();
    size_t wanted = std::min<size_t>(pictures.size(), static_cast<size_t>(std::max(frames, 0)));
    for (size_t k = 0; k < wanted; ++k) {
      size_t index = wanted == 1 ? 0 : k * (pictures.size() - 1) / (wanted - 1);
      std::string file = "frame-" + std::to_string(index) + ".png";
      if (savePictureWhole(pictures[index], outDir + "/" + file)) saved.push_back(file);
    }
    report["frames"] = saved;
    std::ofstream out(outDir + "/report.json");
    out << report.dump(2) << "\n";
    if (!out) {
      std::fprintf(stderr, "fake-receiver: cannot write %s/report.json\n", outDir.c_str());
      return 1;
    }
  } else {
    std::printf("%s\n", report.dump(2).c_str());
  }
  return 0;
}

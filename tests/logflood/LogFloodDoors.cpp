#include "logflood/LogFloodDoors.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "cast/audio/KRAudioUdpServer.h"
#include "files/KRFileShareServer.h"
#include "link/DataManage.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRGlobalSocket.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "services/KRFileLogger.h"
#include "services/KRLogFileManager.h"
#include "services/castrxhost/CastRxHost.h"
#include "services/castrxhost/CastRxServicePack.h"
#include "support/castrx/FakeConnection.h"
#include "support/castrx/FakeRoomReceiver.h"
#include "support/castrx/LoopbackServicePack.h"
#include "support/channelfake/FakeJsonChannel.h"

namespace logflood {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBundle = "Korvia";

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// "yyyy-mm-dd hh:mm:ss.mmm ", as the logger starts every record, and no control character.
bool loggerLine(const std::string& line) {
  static constexpr const char* kShape = "dddd-dd-dd dd:dd:dd.ddd ";
  if (line.size() < 24) return false;
  for (size_t i = 0; i < 24; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
  }
  return std::none_of(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

std::string letters(std::mt19937& random, size_t n) {
  std::string text(n, 'a');
  for (char& c : text) c = static_cast<char>('a' + random() % 26);
  return text;
}

}  // namespace

// ---- the log folder ----

LogFolder::LogFolder(fs::path folder, Limits limits) : folder_(std::move(folder)), limits_(limits) {
  fs::create_directories(folder_);
  korvia::KRFileLogger::Options options;
  options.folder = folder_;
  options.bundleName = kBundle;
  options.rolling.maximumFileSize = limits.maximumFileSize;
  options.rolling.maximumNumberOfLogFiles = limits.maximumNumberOfLogFiles;
  logger_ = std::make_unique<korvia::KRFileLogger>(options);
  launchMark_ = "launch " + std::to_string(getpid()) + " " + folder_.filename().string();
  KLOG_INFO("**************************************************");
  KLOG_INFO("=== system information === (%s)", launchMark_.c_str());
}

LogFolder::~LogFolder() = default;

std::vector<fs::path> LogFolder::files() const {
  return korvia::KRLogFileManager(folder_, kBundle).sortedLogFilePaths();
}

bool LogFolder::launchLinesSurvive() const {
  for (const auto& file : files()) {
    if (readWhole(file).find(launchMark_) != std::string::npos) return true;
  }
  return false;
}

uint64_t LogFolder::keptBytes() const {
  uint64_t total = 0;
  for (const auto& file : files()) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!ec) total += size;
  }
  return total;
}

size_t LogFolder::keptFiles() const { return files().size(); }

uint64_t LogFolder::capBytes(uint64_t lineBytes) const {
  return limits_.maximumNumberOfLogFiles * (limits_.maximumFileSize + lineBytes);
}

std::vector<std::string> LogFolder::foreignLines(size_t max) const {
  std::vector<std::string> out;
  for (const auto& file : files()) {
    for (auto& line : linesOf(readWhole(file))) {
      if (out.size() >= max) return out;
      if (!loggerLine(line)) out.push_back(line.substr(0, 200));
    }
  }
  return out;
}

size_t LogFolder::linesWith(const std::string& text) const {
  size_t n = 0;
  for (const auto& file : files()) {
    for (const auto& line : linesOf(readWhole(file))) n += line.find(text) != std::string::npos;
  }
  return n;
}

// ---- the file server ----

DoorRun floodFileServer(const KeepGoing& keepGoing, uint16_t port) {
  constexpr const char* kReceiver = "127.0.0.2";
  krfiles::KRFileShareServer::Config config;
  config.bindAddress = "127.0.0.1";
  config.port = port;
  config.requestDeadline = 120s;  // the receiver's idle connections hold their places
  krfiles::KRFileShareServer server(config);
  server.setAllowedPeer(kReceiver);
  if (server.start()) fail("the file server did not start");

  // The receiver's own share of connections, held open, so its next ones are refused.
  std::vector<std::unique_ptr<castrxtest::FakeConnection>> held;
  for (int i = 0; i < config.maxConnectionsPerAddress; ++i) {
    held.push_back(std::make_unique<castrxtest::FakeConnection>());
    if (!held.back()->connect(server.port(), kReceiver)) fail("the receiver could not connect");
  }
  DoorRun run{0, "a connection from another host and one more from the receiver, each refused"};
  for (; keepGoing(run.rounds); ++run.rounds) {
    for (const char* source : {"127.0.0.1", kReceiver}) {
      castrxtest::FakeConnection stranger;
      // A refused connection is closed by the server once its line is written.
      if (stranger.connect(server.port(), source)) stranger.waitClosed();
    }
  }
  held.clear();
  server.stop();
  return run;
}

// ---- the JSON control channel ----

DoorRun floodJsonChannel(const KeepGoing& keepGoing, uint16_t port) {
  using foundation::RunLoop;
  using Json = nlohmann::json;
  constexpr const char* kReceiver = "127.0.4.2";
  auto defaults = foundation::UserDefaults::inMemory();
  foundation::UserDefaults::setStandard(defaults);
  defaults->setString("KorviaMacClientName", "Flooded Mac");
  auto fake = std::make_unique<fakerx::FakeJsonChannel>(kReceiver, port);
  if (!fake->start()) fail("the fake JSON channel did not start");
  auto device = std::make_shared<krlink::Device>();
  device->mHostIp = kReceiver;
  device->heart_beatPort = fake->port();
  device->haveHostModel = true;
  device->isConnect = true;
  auto& data = krlink::DataManage::sharedDataManage();
  data.setCurConnectDevice(device);
  auto& channel = krlink::ConnectManage::sharedConnectManage();
  channel.reset();
  channel.setOwnAddressProvider([] { return std::optional<std::string>("127.0.4.9"); });
  if (!channel.CreateSocket(kReceiver, fake->port())) fail("no JSON channel socket");
  if (!RunLoop::runUntil([&] { return fake->receivedWithKey("reportClientInfo").size() > 0; }, 10s))
    fail("the JSON channel did not connect");

  std::mt19937 random(7);
  const std::string big(1 << 20, 'x');
  DoorRun run{0, "a 1 MiB message, twenty small ones and one with a CR and an escape"};
  for (; keepGoing(run.rounds); ++run.rounds) {
    // JSON may have any white space between tokens, a carriage return too; this one comes
    // first, while the message log still has room.
    std::string round = "{\r\"forged\":\"\\u001b[2J[error] a line the receiver wrote\"}\n";
    round += "{\"flood\":" + std::to_string(run.rounds) + ",\"text\":\"" + letters(random, 16) +
             big + "\"}\n";
    for (int i = 0; i < 20; ++i) {
      round += Json{{"flood", run.rounds}, {"small", i}, {"text", letters(random, 40)}}.dump();
      round += '\n';
    }
    fake->pushRaw(round);
    if (!RunLoop::runUntil([&] { return fake->clientsHaveReadEverything(); }, 60s))
      fail("the JSON channel stopped reading");
  }
  // A message behind all others: once it has changed the record, all before were handled.
  const std::string marker = "flood over " + std::to_string(run.rounds);
  fake->push(Json{{"reportInfo", "N"}, {"deviceName", marker}});
  if (!RunLoop::runUntil([&] { return device->mDevicename == marker; }, 60s))
    fail("the JSON channel did not finish");

  channel.reset();
  krlink::KRGlobalSocket::sharedInstance().reset();
  data.setCurConnectDevice(nullptr);
  foundation::DispatchQueue::main().drain();
  fake->stop();
  foundation::UserDefaults::setStandard(nullptr);
  return run;
}

// ---- the stream receiver ----

DoorRun floodStreamReceiver(const KeepGoing& keepGoing, uint16_t port) {
  static constexpr const char* kReceiver = "127.0.0.1";
  const fs::path keyFolder =
      fs::temp_directory_path() / ("korvia-logflood-key-" + std::to_string(getpid()));
  fs::create_directories(keyFolder);
  shell::CastRxHost host(shell::CastRxHost::Routes{
      nullptr, nullptr, nullptr, [] { return std::optional<std::string>(kReceiver); },
      [] { return false; }});
  shell::CastRxServicePack::Config config = castrxtest::loopbackServiceConfig(keyFolder);
  config.controlPort = port;
  DoorRun run{0, "an OPTIONS with a new 4,000-letter challenge (and a tab), read to its answer"};
  {
    shell::CastRxServicePack pack(host, config);
    pack.startCastRxServicePack();
    const uint16_t control = castrx_service_control_port(pack.service());
    if (control == 0) fail("the stream receiver did not start");
    castrxtest::FakeRoomReceiver receiver(kReceiver);
    if (!receiver.connectControl(control)) fail("the receiver could not connect");
    std::mt19937 random(11);
    for (; keepGoing(run.rounds); ++run.rounds) {
      // A tab is the one control character a header value may hold.
      const std::string challenge = letters(random, 2000) + "\t" + letters(random, 2000);
      if (!receiver.request("OPTIONS", "*", {{"Apple-Challenge", challenge}})) {
        fail("the stream receiver did not answer");
      }
    }
  }
  fs::remove_all(keyFolder);
  return run;
}

// ---- the cast audio input ----

DoorRun floodAudioInput(const KeepGoing& keepGoing, uint16_t port) {
  cast::KRAudioUdpServer input;
  // The handler is stuck until the flood ends, so kept datagrams pile up and push each other
  // out of the queue.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  input.setOnDataReceived([&](const std::vector<uint8_t>&, const std::string&) {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
  });
  foundation::Error error;
  if (!input.start(port, &error, "127.0.0.1"))
    fail("the audio input did not start: " + error.message);

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(input.localPort());
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const char refused[3] = {1, 2, 3};              // no whole frame
  const char kept[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // one frame of silence
  DoorRun run{0, "1,000 refused datagrams, each beside one of whole frames"};
  for (; keepGoing(run.rounds); ++run.rounds) {
    const uint64_t target = input.counts().refused + 1000;
    // The system drops what its buffer can't hold; the burst goes on until the input has
    // refused as many datagrams as the burst has.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (input.counts().refused < target) {
      for (int i = 0; i < 100; ++i) {
        ::sendto(fd, refused, sizeof refused, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::sendto(fd, kept, sizeof kept, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
      if (std::chrono::steady_clock::now() > deadline) fail("the audio input stopped reading");
    }
  }
  ::close(fd);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  input.stopAudioUdpServer();
  return run;
}

}  // namespace logflood

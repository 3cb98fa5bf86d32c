/*
 * Floods the program's network inputs with messages, refused connections and datagrams, and
 * measures what the log folder holds afterwards. LogFolder sets up the file logger with given
 * limits, marks the launch in it and later reads the files back. A flood function opens one input
 * on loopback addresses, repeats rounds while keepGoing agrees, and returns the number of rounds
 * in a DoorRun. The JSON floods end with a marker message that shows when everything before it was
 * handled. They also replace process-wide state, such as the standard defaults and the current
 * device, so they have to run one after another.
 */
#include "logflood/LogFloodDoors.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cast/audio/KRAudioUdpServer.h"
#include "files/FileSharingModel.h"
#include "files/KRFileShareServer.h"
#include "link/DataManage.h"
#include "link/DeviceFeatures.h"
#include "link/KRPinnedDeviceManager.h"
#include "link/KorviaGlobal.h"
#include "link/ReceiverConnection.h"
#include "link/channel/ConnectManage.h"
#include "link/channel/KRGlobalSocket.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "preview/ui/ConnectSucceedPreviewControls.h"
#include "services/KRFileLogger.h"
#include "services/KRLogFileManager.h"
#include "services/castrxhost/CastRxHost.h"
#include "services/castrxhost/CastRxServicePack.h"
#include "session/ConnectedSession.h"
#include "support/castrx/FakeConnection.h"
#include "support/castrx/FakeRoomReceiver.h"
#include "support/castrx/LoopbackServicePack.h"
#include "support/channelfake/FakeDirectCast.h"
#include "support/channelfake/FakeJsonChannel.h"

namespace logflood {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kBundle = "Korvia";

// Setup and waiting errors end a flood with an exception, so a run that never reached its input
// can't pass for one that was flooded.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// A file that can't be opened, perhaps because rolling deleted it after it was listed, reads as
// empty text.
std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Splits at line feeds only, so a carriage return stays inside its line, where loggerLine finds
// it. "a\n\nb" gives "a", "" and "b"; a final line feed adds no empty line, and a last line
// without one is kept.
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
  // A 'd' stands for any digit, every other character for itself; the shape is 24 characters long
  // with its closing space.
  static constexpr const char* kShape = "dddd-dd-dd dd:dd:dd.ddd ";
  // Keeps the loop below inside the line; an empty line fails here too.
  if (line.size() < 24) return false;
  for (size_t i = 0; i < 24; ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
  }
  // The cast matters where char is signed: the bytes of a UTF-8 character would be negative there
  // and count as below 0x20.
  return std::none_of(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// Takes the generator by reference, so each call goes on in its sequence. The callers seed it with
// a constant, which makes the texts differ within a run but repeat from run to run.
std::string letters(std::mt19937& random, size_t n) {
  std::string text(n, 'a');
  for (char& c : text) c = static_cast<char>('a' + random() % 26);
  return text;
}

}  // namespace

// ---- the log folder ----

LogFolder::LogFolder(fs::path folder, Limits limits) : folder_(std::move(folder)), limits_(limits) {
  // The folder has to exist before the logger and the file listing use it.
  fs::create_directories(folder_);
  korvia::KRFileLogger::Options options;
  options.folder = folder_;
  options.bundleName = kBundle;
  options.rolling.maximumFileSize = limits.maximumFileSize;
  options.rolling.maximumNumberOfLogFiles = limits.maximumNumberOfLogFiles;
  logger_ = std::make_unique<korvia::KRFileLogger>(options);
  // The process id and the folder's name tell this launch from others. launchLinesSurvive looks
  // for this exact text, so it must be set before the line that logs it.
  launchMark_ = "launch " + std::to_string(getpid()) + " " + folder_.filename().string();
  KLOG_INFO("**************************************************");
  KLOG_INFO("=== system information === (%s)", launchMark_.c_str());
}

LogFolder::~LogFolder() = default;

// Lists the folder anew at each call, as rolling may add and delete files between two calls.
std::vector<fs::path> LogFolder::files() const {
  return korvia::KRLogFileManager(folder_, kBundle).sortedLogFilePaths();
}

// Tells whether the second launch line is still in one of the kept files, that is, whether the
// flood has pushed it out through rolling. With no files the answer is false.
bool LogFolder::launchLinesSurvive() const {
  for (const auto& file : files()) {
    if (readWhole(file).find(launchMark_) != std::string::npos) return true;
  }
  return false;
}

// Uses the file_size that reports through an error code: a file deleted since the listing is left
// out. Its size must not be added then, because on an error the function returns the largest
// possible value.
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

// Allows each file one line beyond its limit, for the line that crosses it. With 5 files of 1,000
// bytes and lines of 200 bytes the cap is 5 * (1,000 + 200) = 6,000 bytes.
uint64_t LogFolder::capBytes(uint64_t lineBytes) const {
  return limits_.maximumNumberOfLogFiles * (limits_.maximumFileSize + lineBytes);
}

// Collects lines that don't have the logger's form, such as the rest of a record that a received
// line feed broke in two. It stops at max lines and cuts each to 200 bytes, which keeps a failure
// message readable after a 1 MiB line.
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

// Counts lines, not occurrences: a line holding the text twice adds one, since the comparison
// gives 0 or 1.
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
  // A true result means an error here, the reverse of the fakes' start().
  if (server.start()) fail("the file server did not start");

  // The receiver's own share of connections, held open, so its next ones are refused.
  std::vector<std::unique_ptr<castrxtest::FakeConnection>> held;
  // Takes up exactly the number of connections one address may have. With a limit of 4, these are
  // the four, and the receiver's fifth is turned away.
  for (int i = 0; i < config.maxConnectionsPerAddress; ++i) {
    held.push_back(std::make_unique<castrxtest::FakeConnection>());
    if (!held.back()->connect(server.port(), kReceiver)) fail("the receiver could not connect");
  }
  DoorRun run{0, "a connection from another host and one more from the receiver, each refused"};
  // keepGoing is asked before each round with the number already finished, so a refusal at once
  // gives a run of 0 rounds.
  for (; keepGoing(run.rounds); ++run.rounds) {
    // Two different reasons for a refusal: the first address is not the allowed peer, the second
    // is allowed but has used up its share.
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
  // Settings kept in memory, so this flood leaves nothing on disk. They become the process-wide
  // defaults until the end of the function.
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
  // Set before the socket is made, because the messages change this record and the marker at the
  // end is looked for in its mDevicename.
  data.setCurConnectDevice(device);
  auto& channel = krlink::ConnectManage::sharedConnectManage();
  // The channel is shared by the whole process and may still hold the state of an earlier run.
  channel.reset();
  channel.setOwnAddressProvider([] { return std::optional<std::string>("127.0.4.9"); });
  if (!channel.CreateSocket(kReceiver, fake->port())) fail("no JSON channel socket");
  // Having the program's first report shows that the connection stands before any round is pushed.
  // runUntil keeps the main loop turning while it waits, which the channel needs to get anywhere.
  if (!RunLoop::runUntil([&] { return fake->receivedWithKey("reportClientInfo").size() > 0; }, 10s))
    fail("the JSON channel did not connect");

  std::mt19937 random(7);
  const std::string big(1 << 20, 'x');
  DoorRun run{0, "a 1 MiB message, twenty small ones and one with a CR and an escape"};
  for (; keepGoing(run.rounds); ++run.rounds) {
    // JSON may have any white space between tokens, a carriage return too; this one comes
    // first, while the message log still has room.
    std::string round = "{\r\"forged\":\"\\u001b[2J[error] a line the receiver wrote\"}\n";
    // The round number and the random letters come before the megabyte of 'x', so the big messages
    // already differ near their start.
    round += "{\"flood\":" + std::to_string(run.rounds) + ",\"text\":\"" + letters(random, 16) +
             big + "\"}\n";
    for (int i = 0; i < 20; ++i) {
      round += Json{{"flood", run.rounds}, {"small", i}, {"text", letters(random, 40)}}.dump();
      round += '\n';
    }
    // The next round waits until this one is read, so at most one round, a little over 1 MiB, is
    // outstanding in the fake.
    fake->pushRaw(round);
    if (!RunLoop::runUntil([&] { return fake->clientsHaveReadEverything(); }, 60s))
      fail("the JSON channel stopped reading");
  }
  // A message behind all others: once it has changed the record, all before were handled.
  const std::string marker = "flood over " + std::to_string(run.rounds);
  // Being read is not yet being handled, hence the marker. No message of the rounds has a
  // deviceName, so this name can only come from here.
  fake->push(Json{{"reportInfo", "N"}, {"deviceName", marker}});
  if (!RunLoop::runUntil([&] { return device->mDevicename == marker; }, 60s))
    fail("the JSON channel did not finish");

  // The channel and its socket go first, then the device record. The drain runs what they left on
  // the main queue while the fake and the defaults are still there.
  channel.reset();
  krlink::KRGlobalSocket::sharedInstance().reset();
  data.setCurConnectDevice(nullptr);
  foundation::DispatchQueue::main().drain();
  fake->stop();
  foundation::UserDefaults::setStandard(nullptr);
  return run;
}

// ---- the JSON control channel, short messages ----

namespace {

// The receiver's JSON control port as a plain socket: takes one connection, throws away what
// the program writes on it and writes what it is given, waiting while the program does not
// read (so the program's reading sets the pace).
class JsonPortPeer {
 public:
  // Listens before the thread starts, so the program can connect as soon as the constructor is
  // done. With port 0 the system picks a free port, and getsockname reads it back for port().
  JsonPortPeer(const char* address, uint16_t port) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    // Closes the socket by hand, because the destructor doesn't run for an object whose
    // constructor throws.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listen_, 4) != 0) {
      ::close(listen_);
      fail("the receiver's JSON port could not listen");
    }
    socklen_t length = sizeof at;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
    reader_ = std::thread([this] {
      // Blocks until the program connects or the destructor shuts the listening socket down, which
      // makes the call fail.
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      client_ = fd;
      if (stopping_) return;  // the destructor may have looked before the line above
      char sink[64 * 1024];
      // Reading on keeps the program's own writes from filling the connection. The loop ends when
      // the program closes it, on an error, or at the destructor's shutdown.
      for (ssize_t n; (n = ::read(fd, sink, sizeof sink)) > 0;) read_ += static_cast<uint64_t>(n);
    });
  }
  ~JsonPortPeer() {
    // This side sets stopping_ and then reads client_; the thread sets client_ and then reads
    // stopping_. Whichever comes later sees the other's value, so the thread either returns by
    // itself or has its read ended by the shutdown below. Swapping either pair could leave join()
    // waiting forever.
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);  // ends a wait for a connection that never came
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    // The descriptors are closed only after the thread has ended; closed earlier, their numbers
    // could be given to other files while the thread still used them.
    reader_.join();
    if (client_ >= 0) ::close(client_);
    ::close(listen_);
  }
  // The thread holds a pointer to this object, and the object owns the sockets.
  JsonPortPeer(const JsonPortPeer&) = delete;
  JsonPortPeer& operator=(const JsonPortPeer&) = delete;

  uint16_t port() const { return port_; }
  // Why the last write failed.
  const std::string& error() const { return error_; }
  // What the program has written so far.
  uint64_t bytesRead() const { return read_; }
  // Sends everything, going on after a partial send, and blocks while the program's side is full.
  // It may be called only once bytesRead() is above 0: client_ is set before the first byte is
  // counted, so it is then a real descriptor. MSG_NOSIGNAL turns a closed connection into an error
  // return instead of a SIGPIPE that would end the process.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        error_ = n < 0 ? std::strerror(errno) : "closed";
        return false;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int listen_ = -1;
  std::atomic<int> client_{-1};
  std::atomic<bool> stopping_{false};
  uint16_t port_ = 0;
  std::atomic<uint64_t> read_{0};
  // Not guarded by a lock: the flood reads it only after joining the thread that writes.
  std::string error_;
  std::thread reader_;
};

// The receiver of the short messages' door.
constexpr const char* kShortReceiver = "127.0.4.3";

// The preview as far as the receiver's information reaches it: the rotation handling of the
// connected screen's preview controls.
struct RotationHandling : session::PreviewControl {
  // Keeps a reference, so the controls must outlive this object; the flood below declares them
  // before the services that hold it.
  explicit RotationHandling(preview::ConnectSucceedPreviewControls& controls)
      : controls(controls) {}
  void serverRotationChanged(int64_t rotation) override {
    controls.serverRotationChanged(rotation);
  }
  preview::ConnectSucceedPreviewControls& controls;
};

}  // namespace

// Builds each round from its number alone and shares no state, so the flood can call it on its
// writer thread.
Pushes everyKind() {
  Pushes pushes;
  pushes.round = [](uint64_t round) {
    // Alternating values make every round change what the one before it set. Round 0 sends flags
    // 0, "Room B" and rotation 0; round 1 sends flags 1, "Room A" and rotation 90.
    const bool odd = round % 2 == 1;
    const std::string flag = odd ? "1" : "0";
    std::string out;
    out += "{\"replyHeartbeat\":1,\"castMode\":" + flag + ",\"castState\":" + flag +
           ",\"mirrorMode\":" + flag + ",\"multiScreen\":" + flag + ",\"mirrorControl\":" + flag +
           ",\"hardCodeState\":" + flag + ",\"exclusiveDeviceIp\":\"" +
           (odd ? "127.0.4.7" : "127.0.4.8") + "\"}\n";
    out += "{\"requestCastClient\":\"x\"}\n";
    out += "{\"inviteCast\":\"" + std::string(odd ? "Room A" : "Room B") + "\"}\n";
    out += "{\"cancelCastInvite\":\"x\"}\n";
    out += "{\"replyClientInfo\":\"x\",\"rotation\":" + std::string(odd ? "90" : "0") +
           ",\"supportMirror\":" + flag + ",\"deviceName\":\"" + (odd ? "a" : "b") +
           "\",\"platform\":\"" + (odd ? "811" : "812") +
           "\",\"isProVersion\":" + (odd ? "true" : "false") +
           ",\"safeMode\":" + (odd ? "true" : "false") +
           ",\"complexNetworkSupport\":" + (odd ? "true" : "false") + "}\n";
    out += "{\"replyCastRequest\":" + std::string(odd ? "1" : "0") + "}\n";
    out += "{\"replyExitFullscreen\":\"x\"}\n";
    out += "{\"reportInfo\":\"x\",\"rotation\":" + std::string(odd ? "90" : "0") +
           ",\"deviceName\":\"" + (odd ? "c" : "d") + "\",\"features\":\"" + (odd ? "1E" : "3C") +
           "\"}\n";
    // Offers from the receiver's own address and, refused, from another.
    out += "{\"requestShareFile\":\"http://" + std::string(odd ? kShortReceiver : "127.0.9.9") +
           "/a.pdf\",\"name\":\"" + (odd ? "a.pdf" : "b.pdf") +
           "\",\"mime\":\"application/pdf\"}\n";
    out += "{\"replySafeModeCastRequest\":0,\"castType\":" + std::string(odd ? "9" : "7") + "}\n";
    out += "{\"x\":\"x\"}\n";
    return out;
  };
  // Has to equal the number of lines that one round writes, as the flood works out its message
  // total from it: 100 rounds count as 1,100 messages.
  pushes.messagesPerRound = 11;
  pushes.what =
      "one short message of every kind (11), every field set; names, rotations, states and the "
      "exclusive device changing";
  return pushes;
}

// The address goes into the JSON text as it is, so it must hold no quote or backslash. Unlike
// everyKind, each round repeats the same message.
Pushes heartbeatReplies(const std::string& exclusiveDevice) {
  Pushes pushes;
  const std::string reply =
      "{\"replyHeartbeat\":1,\"castMode\":1,\"castState\":1,"
      "\"mirrorMode\":1,\"multiScreen\":0,\"exclusiveDeviceIp\":\"" +
      exclusiveDevice + "\"}\n";
  // Captures the text by value, because the function object outlives this call.
  pushes.round = [reply](uint64_t) { return reply; };
  pushes.messagesPerRound = 1;
  pushes.what = "a heartbeat reply naming the exclusive device " + exclusiveDevice;
  return pushes;
}

// Runs a whole connected session against JsonPortPeer. The main thread turns the loop that reads
// and handles messages while a second thread writes the rounds. runUntil may be empty, which means
// the plain run loop; flowing may be empty too.
DoorRun floodJsonChannelShortMessages(const KeepGoing& keepGoing, uint16_t port, RunUntil runUntil,
                                      Pushes pushes, const std::function<void()>& flowing) {
  using Json = nlohmann::json;
  if (!runUntil) {
    runUntil = [](const std::function<bool()>& done, std::chrono::steady_clock::duration limit) {
      return foundation::RunLoop::runUntil(done, limit);
    };
  }
  constexpr const char* kReceiver = kShortReceiver;
  // The settings on disk, as in the application: the pinned receiver's updates go there.
  const fs::path settings =
      fs::temp_directory_path() / ("korvia-logflood-settings-" + std::to_string(getpid()));
  // The process id in the name keeps the settings of processes running side by side apart.
  fs::create_directories(settings);
  foundation::UserDefaults::setStandard(foundation::UserDefaults::atPath(settings / "prefs"));
  foundation::UserDefaults::standard().setString("KorviaMacClientName", "Flooded Mac");
  // Comes after setStandard, so that the pinned receiver is stored in this flood's own settings.
  krlink::KRPinnedDeviceManager::shared().savePinnedDeviceWithIP(kReceiver, "", "Room");
  krlink::KorviaGlobal::setIsHostPreview(0);

  DoorRun run{0, pushes.what};
  {
    // The objects of this block are destroyed in reverse order, the session first and this peer
    // last, and all of them before the settings folder is removed.
    JsonPortPeer peer(kReceiver, port);
    // Port 0 lets the system choose; the session learns the result through directCastPort.
    fakerx::FakeDirectCast direct(kReceiver, 0);
    if (!direct.start()) fail("the fake direct-cast port did not start");
    auto device = std::make_shared<krlink::Device>();
    device->mHostIp = kReceiver;
    device->mDevicename = "Room";
    device->isConnect = true;
    device->haveHostModel = true;
    device->mServer_features = krlink::DeviceFeatures::kModerator;
    device->heart_beatPort = peer.port();
    auto connection = krlink::ReceiverConnection::make(device);
    krlink::DataManage::sharedDataManage().setCurrentConnection(connection);
    auto& channel = krlink::ConnectManage::sharedConnectManage();
    channel.reset();  // this computer's address is looked up as the application does

    preview::PreviewEnvironment previewEnv;
    previewEnv.currentReceiver = [connection] { return connection->receiver(); };
    preview::ConnectSucceedPreviewControls controls(previewEnv, nullptr, {});
    session::SessionServices services;
    services.preview = std::make_shared<RotationHandling>(controls);
    services.directCastPort = direct.port();
    // The receiver's file offers, taken as the connected screen's file controller takes them.
    krfiles::FileSharingModel::Environment filesEnv;
    filesEnv.replyShareFile = [](int64_t answer) {
      krlink::ConnectManage::sharedConnectManage().replyShareFile(answer);
    };
    filesEnv.currentDevice = [connection] { return connection->receiver(); };
    krfiles::FileSharingModel files(filesEnv);
    auto& center = foundation::NotificationCenter::defaultCenter();
    std::vector<foundation::Observation> observations;
    observations.push_back(
        center.addObserver("requestShareFile", [&files](const foundation::Notification& n) {
          // any_cast on a pointer gives null, not an exception, when the notification carries
          // something else.
          const auto* message = std::any_cast<Json>(&n.object);
          if (!message) return;
          // The task runs after the notification has returned, so it takes its own copy of the
          // message.
          foundation::DispatchQueue::main().async(
              [&files, copy = *message] { files.requestShareFile(copy); });
        }));

    // Messages read within one task of the main queue, counted over those passed on as a
    // notification: the first of a task queues a marker; what comes before the marker runs
    // came in the same task (the channel reads no more until its task is over).
    uint64_t inTask = 0;
    bool markerQueued = false;
    for (const char* name :
         {"inviteCast", "cancelCastInvite", "replyClientInfo", "replyCastRequest", "reportInfo",
          "requestShareFile", "replySafeModeCastRequest"}) {
      // Seven of everyKind's eleven kinds are listed here. Two full rounds read in one task thus
      // come to 14 when each posts once, not 22.
      observations.push_back(center.addObserver(name, [&](const foundation::Notification&) {
        ++inTask;
        if (markerQueued) return;
        markerQueued = true;
        foundation::DispatchQueue::main().async([&] {
          // Runs on the main queue behind the task that posted the notifications, so inTask is
          // complete for that task and can start again at 0.
          run.mostMessagesInATask = std::max(run.mostMessagesInATask, inTask);
          inTask = 0;
          markerQueued = false;
        });
      }));
    }

    session::ConnectedSession session(services, nullptr, connection);
    session.setUp();
    // The first byte from the program also means that the peer has its client socket, which
    // write() depends on.
    if (!runUntil([&] { return peer.bytesRead() > 0; }, 10s))
      fail("the JSON channel did not connect");
    // Called once on this thread, with the connection up and before the first round is written.
    if (flowing) flowing();

    // The receiver writes rounds as fast as the program reads them, a few dozen per write.
    std::atomic<bool> written{false};
    std::atomic<bool> broken{false};
    // Writing needs its own thread: a write blocks until the program reads, and the program reads
    // only while this thread turns the loop. Here keepGoing and pushes.round are therefore called
    // on the writer thread.
    std::thread writer([&] {
      std::string burst;
      uint64_t rounds = 0;
      while (keepGoing(rounds)) {
        burst += pushes.round(rounds++);
        // Gathers rounds up to 16 KiB per write, yet still asks keepGoing before every round.
        if (burst.size() < 16 * 1024) continue;
        if (!peer.write(burst)) {
          broken = true;
          break;
        }
        burst.clear();
      }
      // Sends the rounds left over below 16 KiB; an empty rest counts as written.
      if (!broken && !peer.write(burst)) broken = true;
      run.rounds = rounds;
      written = true;
    });
    // The real end comes from keepGoing, so this limit is only a last resort.
    const bool wrote = runUntil([&] { return written.load(); }, 24h);
    // Joined before anything else is looked at: the rounds and the peer's error text are plain
    // values that the writer sets.
    writer.join();
    if (!wrote || broken) fail("the JSON channel stopped reading: " + peer.error());
    run.messages = run.rounds * pushes.messagesPerRound;
    // A message behind all others: once it has changed the record, all before were read.
    const std::string marker = "flood over " + std::to_string(run.rounds);
    // The writer has ended, so the marker can't land in the middle of a burst. dump() adds no line
    // feed, so the one that ends the message is appended. The name differs from the "a" to "d"
    // that everyKind sends.
    if (!peer.write(Json{{"reportInfo", "N"}, {"deviceName", marker}}.dump() + "\n"))
      fail("the JSON channel stopped reading: " + peer.error());
    if (!runUntil([&] { return device->mDevicename == marker; }, 60s))
      fail("the JSON channel did not finish");
    // Tasks still queued refer to the file model and the counters of this block, so they run while
    // those exist.
    foundation::DispatchQueue::main().drain();
    // The list was declared before the counters and would outlive them, so the observers that
    // refer to them are removed by hand.
    observations.clear();
    channel.reset();
    krlink::DataManage::sharedDataManage().setCurrentConnection(nullptr);
  }
  // Runs what the destruction of the block's objects has queued, while the settings are still in
  // place.
  foundation::DispatchQueue::main().drain();
  // Done before the standard defaults are given up, since the pinned receiver is kept in them.
  krlink::KRPinnedDeviceManager::shared().clearPinnedDevice();
  foundation::UserDefaults::setStandard(nullptr);
  std::error_code ec;
  // The error code keeps a failed clean-up from throwing away the finished run.
  fs::remove_all(settings, ec);
  return run;
}

// ---- the stream receiver ----

DoorRun floodStreamReceiver(const KeepGoing& keepGoing, uint16_t port) {
  // Being static, it can be used in the lambda below without a capture.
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
    // The receiver and then the pack are destroyed at the end of this block, before the key folder
    // is deleted and while the host they were built on still exists.
    shell::CastRxServicePack pack(host, config);
    pack.startCastRxServicePack();
    // Asks the running service for its port, as the configured one may be 0; a 0 here means that
    // it isn't listening.
    const uint16_t control = castrx_service_control_port(pack.service());
    if (control == 0) fail("the stream receiver did not start");
    castrxtest::FakeRoomReceiver receiver(kReceiver);
    if (!receiver.connectControl(control)) fail("the receiver could not connect");
    std::mt19937 random(11);
    for (; keepGoing(run.rounds); ++run.rounds) {
      // A tab is the one control character a header value may hold.
      const std::string challenge = letters(random, 2000) + "\t" + letters(random, 2000);
      // Returns once the answer is there, so requests never overlap. The challenge is 2,000 + 1 +
      // 2,000 = 4,001 characters long.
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
    // The condition is checked again at each wake-up, and once release is true later calls pass
    // straight through, so the queue can empty.
    released.wait(lock, [&] { return release; });
  });
  foundation::Error error;
  if (!input.start(port, &error, "127.0.0.1"))
    fail("the audio input did not start: " + error.message);

  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Asks for the port actually bound, since the one passed in may be 0.
  to.sin_port = htons(input.localPort());
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  const char refused[3] = {1, 2, 3};              // no whole frame
  const char kept[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // one frame of silence
  DoorRun run{0, "1,000 refused datagrams, each beside one of whole frames"};
  for (; keepGoing(run.rounds); ++run.rounds) {
    // The count runs on over the rounds, so the goal is relative: with 2,000 refused so far, this
    // round ends at 3,000 or more.
    const uint64_t target = input.counts().refused + 1000;
    // The system drops what its buffer can't hold; the burst goes on until the input has
    // refused as many datagrams as the burst has.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Ten passes of 100 pairs are enough if nothing is dropped. The input counts as it reads, so
    // it may lag behind and a few more passes are sent.
    while (input.counts().refused < target) {
      for (int i = 0; i < 100; ++i) {
        ::sendto(fd, refused, sizeof refused, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ::sendto(fd, kept, sizeof kept, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      }
      // The time limit holds for each round separately and ends a loop that an input no longer
      // reading would keep going forever.
      if (std::chrono::steady_clock::now() > deadline) fail("the audio input stopped reading");
    }
  }
  ::close(fd);
  {
    // The handler is let go before the input is stopped, or it would still be waiting during the
    // stop.
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  // Stopped by hand, because the input was declared before the mutex and the condition and would
  // be destroyed after them, while its handler uses both.
  input.stopAudioUdpServer();
  return run;
}

}  // namespace logflood

/*
 * Checks the file-sharing model: which action a press of the share button leads to, which offers
 * from the receiver are let through, how the HTTP server is announced, and how a file reaches the
 * receiver. Most tests build the model from an Environment of lambdas that write into a local
 * record, so the model's outgoing calls can be read back as plain vectors. The announcement tests
 * add a publisher, first a recording one and then the Avahi one on a private bus. One end-to-end
 * test takes the live environment instead, with a fake command channel at the other end. Servers
 * are configured with port 0, so tests ask the running server for its port.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "files/FileSharingModel.h"
#include "link/DataManage.h"
#include "link/KorviaGlobal.h"
#include "link/channel/KRCommandText.h"
#include "link/channel/KRGlobalSocket.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "support/HeldProcess.h"
#include "support/TempFolder.h"
#include "support/channelfake/FakeCommandChannel.h"
#include "support/dbusfake/PrivateDBus.h"
#include "tests/files/RawHttp.h"

namespace {

using krfiles::FileSharingModel;
using Action = FileSharingModel::FileShareAction;
namespace fs = std::filesystem;

// The receiver sits on its own loopback address; the file server listens on 127.0.0.1.
constexpr const char* kModelReceiver = "127.0.22.1";
constexpr const char* kModelServer = "127.0.0.1";

// Keeps the model's outgoing calls in the order they were made. The Environment lambdas hold it by
// reference, so it has to be declared before the model and outlive it.
struct Sent {
  std::vector<std::pair<std::string, std::string>> openFiles;
  std::vector<int64_t> replies, statuses;
};

// Builds an Environment whose calls end in `sent`. The device and the channel flag are captured by
// value, so they may be temporaries; `sent` may not. No publisher is set here: a test that wants
// an announcement adds makePublisher and hostName itself.
FileSharingModel::Environment recording(Sent& sent, krlink::DevicePtr device, bool channel = true) {
  FileSharingModel::Environment env;
  env.sendOpenFile = [&sent](const std::string& p, const std::string& m) {
    sent.openFiles.emplace_back(p, m);
  };
  env.commandChannelOpen = [channel] { return channel; };
  env.replyShareFile = [&sent](int64_t v) { sent.replies.push_back(v); };
  env.shareFileStatus = [&sent](int64_t v) { sent.statuses.push_back(v); };
  env.currentDevice = [device] { return device; };
  // Port 0 lets the system pick a free port, so several servers can run without clashing.
  env.serverConfig = {kModelServer, 0};
  return env;
}

// Makes a new device on each call. Its mHostIp is the address that an offer's URL has to name to
// be accepted.
krlink::DevicePtr receiver() {
  auto d = std::make_shared<krlink::Device>();
  d->mHostIp = kModelReceiver;
  d->mDevicename = "Room 4";
  return d;
}

// Records what would be announced; no daemon is ever asked.
struct RecordingPublisher : krfiles::ServicePublisher {
  // Kept outside the publisher because the publisher is handed over as a unique_ptr and may be
  // gone when the test reads the results.
  struct Log {
    bool daemon = true;
    bool accept = true;
    std::vector<krfiles::ServiceRecord> published;
    int withdrawn = 0;
  };
  explicit RecordingPublisher(Log& log) : log(log) {}
  bool daemonReachable() override { return log.daemon; }
  // The record is stored before the answer is given, so `published` counts attempts, including
  // refused ones.
  bool publish(const krfiles::ServiceRecord& r) override {
    log.published.push_back(r);
    return log.accept;
  }
  void withdraw() override { ++log.withdrawn; }
  Log& log;
};

// Each row sets how the daemon behaves and what must follow. In the refused row the record is
// tried once although serverStarted is called twice, and nothing is withdrawn because nothing was
// announced.
TEST(FileSharePublishing, AnnouncedOnlyWhereADaemonTakesItAndWithdrawnOnce) {
  using krfiles::KRFileSharePublishing;
  struct Case {
    const char* name;
    bool daemon, accept;
    size_t published;
    bool announced;
    int withdrawn;
  };
  const Case cases[] = {
      {"no daemon: nothing, and no error", false, true, 0, false, 0},
      {"a daemon takes it", true, true, 1, true, 1},
      {"the daemon refuses the record", true, false, 1, false, 0},
  };
  for (const auto& c : cases) {
    RecordingPublisher::Log log{c.daemon, c.accept, {}, 0};
    {
      // The inner block destroys the publishing object before the counts are compared, so a
      // withdrawal made on destruction would be counted too.
      KRFileSharePublishing publishing(std::make_unique<RecordingPublisher>(log));
      publishing.serverStarted(56000, "studio-pc");
      publishing.serverStarted(56000, "studio-pc");  // a second start announces nothing more
      EXPECT_EQ(publishing.isPublished(), c.announced) << c.name;
      publishing.serverStopped();
      publishing.serverStopped();
      EXPECT_FALSE(publishing.isPublished()) << c.name;
    }
    // An ASSERT, since the first element is read right after and must exist.
    ASSERT_EQ(log.published.size(), c.published) << c.name;
    if (c.published) {
      EXPECT_EQ(log.published[0], (krfiles::ServiceRecord{"studio-pc", "_http._tcp", 56000}));
    }
    EXPECT_EQ(log.withdrawn, c.withdrawn) << c.name;
  }

  // The name is one DNS label: cut at a character boundary; none at all is "Korvia".
  std::string longName = std::string(62, 'a') +
                         "\xc3\xa9"
                         "b";  // the 2-byte letter straddles 63
  // A DNS label holds at most 63 bytes. The name is 62 + 2 + 1 = 65 bytes, and a cut at 63 would
  // keep half of the 2-byte letter, so the whole letter goes and 62 bytes stay.
  EXPECT_EQ(KRFileSharePublishing::recordFor(1, longName).name, std::string(62, 'a'));
  // Exactly 63 bytes still fits, so nothing is cut.
  EXPECT_EQ(KRFileSharePublishing::recordFor(1, std::string(63, 'b')).name, std::string(63, 'b'));
  EXPECT_EQ(KRFileSharePublishing::recordFor(1, "").name, "Korvia");
}

// Goes through the model rather than the publishing object: starting the server has to publish one
// record and stopping it has to withdraw that record once.
TEST(FileSharePublishing, TheModelAnnouncesTheBoundPortWhileTheServerRuns) {
  // Tests and other callers of live() never announce; the application adds the publisher.
  EXPECT_FALSE(FileSharingModel::live().makePublisher);
  Sent sent;
  auto device = std::make_shared<krlink::Device>();
  device->mHostIp = kModelReceiver;
  RecordingPublisher::Log log;
  auto env = recording(sent, device);
  env.makePublisher = [&log] { return std::make_unique<RecordingPublisher>(log); };
  env.hostName = [] { return std::string("studio-pc"); };
  FileSharingModel model(env);
  model.initHttpServer();
  ASSERT_TRUE(model.httpServer().isRunning());
  ASSERT_EQ(log.published.size(), 1u);
  // The configured port is 0, so this holds only if the record is made after the server is bound,
  // from the port it really got.
  EXPECT_EQ(log.published[0].port, model.httpServer().port());
  EXPECT_TRUE(model.isServerAnnounced());
  model.stopHttpServer();
  EXPECT_FALSE(model.isServerAnnounced());
  EXPECT_EQ(log.withdrawn, 1);
}

// The application's publisher (Avahi) over a fake daemon on a private system bus: the model's
// server announced while it runs.
class AvahiAnnouncement {
 public:
  // The model is emplaced in the body because its Environment must be filled in first.
  explicit AvahiAnnouncement(testsupport::PrivateBuses& buses) : buses_(buses) {
    device_->mHostIp = kModelReceiver;
    auto env = recording(sent_, device_);
    env.makePublisher = krfiles::makeAvahiPublisher;
    env.hostName = [] { return std::string("studio-pc"); };
    model_.emplace(env);
  }
  FileSharingModel& model() { return *model_; }
  // Waits until the daemon announces what is given (hang guard only: a bus that went is
  // dialled again within seconds).
  bool announces(const std::vector<std::tuple<std::string, std::string, uint16_t>>& services) {
    return foundation::RunLoop::runUntil([&] { return buses_.avahiServices() == services; },
                                         std::chrono::seconds(60));
  }
  // Reads the port from the running server, so it is meant for use between start and stop; after a
  // stop, wait for an empty list instead.
  bool announcesTheServerAs(const std::string& name) {
    return announces({{name, "_http._tcp", model_->httpServer().port()}});
  }

 private:
  testsupport::PrivateBuses& buses_;
  Sent sent_;
  krlink::DevicePtr device_ = std::make_shared<krlink::Device>();
  // Declared last so that it is destroyed first, while the record its callbacks write to still
  // exists.
  std::optional<FileSharingModel> model_;
};

// The server's start (on the window's thread) returns at once whatever the bus and the daemon
// do: the announcement comes once both answer, under the next free name where another host
// holds this one, and goes with the server.
TEST(FileSharePublishing, TheServersStartNeverWaitsForAvahiAndItsAnnouncementFollows) {
  // `stopped` names a process that is held still during the server's start, while `avahiLater`
  // means no daemon runs at all until the server is up. `avahiOptions` goes to the fake daemon,
  // for example to make it treat a name as taken.
  struct Row {
    const char* name;
    const char* stopped;  // "avahi", "bus" or none, as the server starts
    bool avahiLater;
    std::vector<std::string> avahiOptions;
    const char* announcedAs;
  };
  const Row rows[] = {
      {"Avahi answers", nullptr, false, {}, "studio-pc"},
      {"Avahi stopped as the server starts", "avahi", false, {}, "studio-pc"},
      {"the system bus stopped as the server starts", "bus", false, {}, "studio-pc"},
      {"Avahi started after the server", nullptr, true, {}, "studio-pc"},
      {"another host holds the name", nullptr, false, {"--taken", "studio-pc"}, "studio-pc #2"},
  };
  // One bus for all rows, and a daemon of each row's own.
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Ends the previous row's daemon, so that its options, such as a taken name, do not carry
    // over.
    buses.stop("avahi");
    if (!row.avahiLater) {
      ASSERT_TRUE(buses.startAvahi(row.avahiOptions));
    }
    AvahiAnnouncement announcement(buses);
    {
      // Stays empty for rows that hold nothing. Its block closes before the wait for the
      // announcement, because a daemon or bus that is still held could not answer.
      std::optional<testsupport::HeldProcess> held;
      if (row.stopped) {
        const pid_t pid =
            std::string(row.stopped) == "bus" ? buses.system.pid() : buses.pidOf("avahi");
        held.emplace(pid, std::chrono::seconds(20));
      }
      announcement.model().initHttpServer();
      ASSERT_TRUE(announcement.model().httpServer().isRunning());
      if (held) {
        // Asked after initHttpServer has returned: if the process is still stopped, the start
        // cannot have depended on an answer from it.
        EXPECT_TRUE(held->stopped()) << "the server's start waited for " << row.stopped;
      }
    }
    // The server is already running here, so the announcement has to be triggered by the daemon's
    // arrival and not by the start.
    if (row.avahiLater) {
      ASSERT_TRUE(buses.startAvahi());
    }
    EXPECT_TRUE(announcement.announcesTheServerAs(row.announcedAs));
    // Stopping the server must also empty the daemon's list; the next row would otherwise begin
    // with this row's service.
    announcement.model().stopHttpServer();
    EXPECT_TRUE(announcement.announces({})) << "still announced after the server stopped";
  }
}

// While the server runs, the announcement comes back from a new instance of the daemon, or of
// the bus (with a new daemon on it).
TEST(FileSharePublishing, TheAnnouncementComesBackFromANewAvahiOrBus) {
  testsupport::PrivateBuses buses;
  ASSERT_TRUE(buses.ready());
  ASSERT_TRUE(buses.startAvahi());
  AvahiAnnouncement announcement(buses);
  announcement.model().initHttpServer();
  ASSERT_TRUE(announcement.announcesTheServerAs("studio-pc"));
  // The server is not restarted between the steps, so the model's side has to register again by
  // itself, with the same name and port.
  struct Step {
    const char* what;
    std::function<bool()> startAgain;
  };
  const Step steps[] = {
      {"Avahi started again",
       [&] {
         // The old daemon goes first, so the wait that follows looks at the new instance.
         buses.stop("avahi");
         return buses.startAvahi();
       }},
      {"the system bus started again",
       [&] { return buses.restartSystemBus() && buses.startAvahi(); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.startAgain());
    EXPECT_TRUE(announcement.announcesTheServerAs("studio-pc"));
  }
  announcement.model().stopHttpServer();
  EXPECT_TRUE(announcement.announces({}));
}

// Bit 20 of mServer_features is what turns a plain device into a moderated one here. The
// cross-network device has that bit as well and is still forbidden, even with the chooser open, so
// that check comes before the other two. No device at all behaves like a plain one.
TEST(FileSharingModel, TheFileShareButtonLeadsToOneAction) {
  krlink::Device plain, moderated, cross;
  moderated.mServer_features = 1 << 20;
  cross.isCrossNetworkMode = true;
  cross.mServer_features = 1 << 20;
  struct Case {
    const krlink::Device* device;
    bool chooserVisible;
    Action action;
  } cases[] = {
      {&plain, false, Action::OpenChooser},           {&plain, true, Action::Nothing},
      {&moderated, false, Action::ModeratorRule},     {&moderated, true, Action::Nothing},
      {&cross, false, Action::CrossNetworkForbidden}, {&cross, true, Action::CrossNetworkForbidden},
      {nullptr, false, Action::OpenChooser},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileSharingModel::fileShareAction(c.device, c.chooserVisible), c.action);
  }
}

// The flag matters for model 2, where true opens the chooser and false asks for approval. Model 0
// is forbidden with either value. Numbers outside 0 to 2, including a negative one, lead to
// nothing rather than to the chooser.
TEST(FileSharingModel, TheModeratorsFileShareRule) {
  using Rule = FileSharingModel::ModeratedFileShare;
  struct Case {
    int32_t model;
    bool safety;
    Rule rule;
  } cases[] = {
      {0, false, Rule::Forbidden},       {0, true, Rule::Forbidden},
      {1, false, Rule::OpenChooser},     {2, true, Rule::OpenChooser},
      {2, false, Rule::RequestApproval}, {3, false, Rule::Nothing},
      {4, false, Rule::Nothing},         {-1, false, Rule::Nothing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileSharingModel::moderatedFileShareAction(c.model, c.safety), c.rule) << c.model;
  }
}

TEST(FileSharingModel, MimeTypesComeFromTheExtensionAsWritten) {
  EXPECT_EQ(FileSharingModel::getMimeTypeByURL("/Boot%20Disk/Users/someone/Q3%20plan.pdf"),
            "application/pdf");
  EXPECT_EQ(FileSharingModel::getMimeTypeByURL("/USB/clip.mp4"), "video/mp4");
  EXPECT_EQ(FileSharingModel::getMimeTypeByURL("/x/REPORT.PDF"), "*/*");
  EXPECT_EQ(FileSharingModel::getMimeTypeByURL("/x/noextension"), "*/*");
}

// A returned offer is one to show to the user, and the model sends no reply for it. An empty
// result means the model has already refused it with a 0.
TEST(FileSharingModel, OffersFromTheReceiverAreCheckedBeforeTheUserSeesThem) {
  Sent sent;
  FileSharingModel model(recording(sent, receiver()));
  std::string good = std::string("http://") + kModelReceiver + ":8080/f/a.pdf";
  auto offer = model.requestShareFile(
      {{"requestShareFile", good}, {"name", "../../.profile"}, {"mime", "application/pdf"}});
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->url, good);
  // The directories and the leading dot are both removed, so a proposed name can neither point
  // outside the chosen folder nor name a hidden file.
  EXPECT_EQ(offer->name, "profile");
  EXPECT_EQ(offer->mime, "application/pdf");
  EXPECT_TRUE(sent.replies.empty()) << "the user answers a good offer";

  // No name: the window keeps its texts, the offer itself stands.
  auto unnamed = model.requestShareFile({{"requestShareFile", good}});
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name, "");

  // In turn: another host, a local file, the right host with a wrong scheme, a host name that
  // merely begins with the receiver's address, and no URL.
  for (std::string bad : {"http://10.9.9.9/a.pdf", "file:///etc/passwd", "ftp://127.0.22.1/a",
                          "http://127.0.22.1.example/a", ""}) {
    EXPECT_FALSE(model.requestShareFile({{"requestShareFile", bad}, {"name", "a.pdf"}})) << bad;
  }
  // A number where text is expected is refused like a bad URL instead of throwing.
  EXPECT_FALSE(model.requestShareFile({{"requestShareFile", 5}}));
  // Five bad URLs and the number make six zeros; the two accepted offers added none.
  EXPECT_EQ(sent.replies, std::vector<int64_t>(6, 0)) << "each refused offer is answered 0";

  // The user's answer and the download's outcome leave by separate callbacks, so a 1 in one list
  // and a 0 in the other do not mix.
  model.buttonClickEvent(1);
  model.downloadStatChanged(0);
  EXPECT_EQ(sent.replies.back(), 1);
  EXPECT_EQ(sent.statuses, std::vector<int64_t>{0});
}

// Puts process-wide state (the defaults, the globals and the shared socket) into a known condition
// before each test and clears it afterwards, because these objects outlive a single test.
class FileOfferEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::UserDefaults::setStandard(foundation::UserDefaults::inMemory());
    krlink::KorviaGlobal::resetForTesting();
    krlink::KRGlobalSocket::sharedInstance().reset();
    fs::create_directories(dir.path);
    std::string bytes;
    // The bytes repeat with period 251, so a body with a lost, doubled or shifted block differs
    // from the original unless the shift is a multiple of 251.
    for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 31 % 251));
    fileBytes = bytes;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a test offers it.
    std::ofstream(dir.path / "Q3 plan.pdf", std::ios::binary) << bytes;
  }
  void TearDown() override {
    // The socket is closed and the queued main-thread work is run before the fake receiver stops
    // and the defaults are removed, so late callbacks still find what they use.
    krlink::KRGlobalSocket::sharedInstance().reset();
    krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
    foundation::DispatchQueue::main().drain();
    if (fake) fake->stop();
    krlink::KorviaGlobal::resetForTesting();
    foundation::UserDefaults::setStandard(nullptr);
  }
  testsupport::TempFolder dir{"offer"};
  std::string fileBytes;
  std::unique_ptr<fakerx::FakeCommandChannel> fake;
};

TEST_F(FileOfferEndToEnd, TheReceiverGetsTheCommandAndExactlyTheFileUntilDisconnect) {
  fake = std::make_unique<fakerx::FakeCommandChannel>(
      kModelReceiver, 0, std::string(krlink::channel::commandtext::kDefaultAuthWord));
  ASSERT_TRUE(fake->start());
  auto device = receiver();
  krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
  ASSERT_NE(krlink::KRGlobalSocket::sharedInstance().createSocketWithTimerOut(kModelReceiver,
                                                                              fake->port(), 3.0),
            nullptr);
  // createSocketWithTimerOut returning a socket does not show that the fake has accepted it, so
  // the test waits for that before offering a file.
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return fake->acceptedConnections() == 1; },
                                            std::chrono::seconds(5)));

  // The live environment sends through the shared socket connected above; only the server's
  // address is replaced.
  auto env = FileSharingModel::live();
  env.serverConfig = {kModelServer, 0};
  FileSharingModel model(env);
  model.initHttpServer();
  ASSERT_TRUE(model.httpServer().isRunning());
  ASSERT_TRUE(model.offerFile(dir.path / "Q3 plan.pdf"));

  // The command arrives asynchronously, so the fake's list is polled while the run loop turns.
  ASSERT_TRUE(foundation::RunLoop::runUntil(
      [&] {
        for (const auto& c : fake->commands()) {
          if (c.keyword == "Openfile") return true;
        }
        return false;
      },
      std::chrono::seconds(5)));
  std::string line;
  for (const auto& c : fake->commands()) {
    if (c.keyword == "Openfile") line = c.args.at(0);
  }
  // "Open <path> <type>": the receiver fetches the path from the sender it is connected to.
  ASSERT_EQ(line.rfind("Open /", 0), 0u) << line;
  // Skips the 5 characters of "Open " and stops at the last space. In "Open /a/Q3%20plan.pdf
  // application/pdf" that space is at 21, giving 16 characters from position 5. This works because
  // spaces in the path are sent as %20.
  std::string path = line.substr(5, line.rfind(' ') - 5);
  EXPECT_EQ(line.substr(line.rfind(' ') + 1), "application/pdf");
  EXPECT_NE(path.find("/Q3%20plan.pdf"), std::string::npos) << path;
  // The path in the command is also kept globally while the file is shared; stopping the server
  // clears it, as checked at the end.
  EXPECT_EQ(krlink::KorviaGlobal::getSharedFilePath(), path);

  auto got = filestest::rawRequest(kModelServer, model.httpServer().port(), kModelReceiver, path);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, fileBytes);

  // Read before the stop, so the last request goes to the port the server really had.
  uint16_t port = model.httpServer().port();
  model.stopHttpServer();
  EXPECT_FALSE(filestest::rawRequest(kModelServer, port, kModelReceiver, path))
      << "after disconnect the server no longer answers";
  EXPECT_EQ(krlink::KorviaGlobal::getSharedFilePath(), std::nullopt);
}

// A closed command channel makes offerFile fail without calling sendOpenFile, even with the server
// running.
TEST_F(FileOfferEndToEnd, WithoutACommandChannelNothingIsSent) {
  Sent sent;
  FileSharingModel model(recording(sent, receiver(), /*channel=*/false));
  model.initHttpServer();
  EXPECT_FALSE(model.offerFile(dir.path / "Q3 plan.pdf"));
  EXPECT_TRUE(sent.openFiles.empty());
  EXPECT_FALSE(model.offerFile(dir.path / "missing.pdf"));
  // The second model writes into the same record, so a size of 1 also shows that the first one
  // added nothing. Its offer succeeds although the test never calls initHttpServer on it.
  FileSharingModel withChannel(recording(sent, receiver()));
  EXPECT_TRUE(withChannel.offerFile(dir.path / "Q3 plan.pdf"));
  ASSERT_EQ(sent.openFiles.size(), 1u);
  EXPECT_EQ(sent.openFiles[0].second, "application/pdf");
}

}  // namespace

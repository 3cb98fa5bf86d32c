/*
 * Runs KRSessionDownloader against a scripted local HTTP server and checks the ranges it asks for,
 * the callbacks it makes and the file it leaves. make() ties a downloader's callbacks to a Run,
 * and finish() starts it and turns the main run loop until the completion is counted. Downloads
 * within one test share the target file and the record folder, so what one leaves behind decides
 * how the next begins. Most partial files come from replies cut short with sendBytes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "files/KRSessionDownloader.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"
#include "support/TempFolder.h"
#include "tests/files/ScriptedHttpServer.h"

namespace {

using filestest::ScriptedHttpServer;
using krfiles::KRSessionDownloader;
using Reply = ScriptedHttpServer::Reply;
namespace fs = std::filesystem;

std::string content(size_t n) {
  std::string s(n, '\0');
  // The step of 7 visits all 26 letters, and i / 13 shifts the sequence by one more every 13
  // bytes: byte 13 is 'o', not 'n'. The text repeats only every 169 bytes, which does not divide
  // 1000, so a part resumed at the wrong offset shows up in a comparison.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

using testsupport::readFile;

// One download and everything it reported, in order.
class DownloaderTest : public ::testing::Test {
 protected:
  struct Run {
    std::vector<uint64_t> begins;
    // Each entry holds the bytes added since the last report, the speed and the bytes done so far;
    // the tests read them as [0], [1] and [2].
    std::vector<std::array<uint64_t, 3>> progress;
    int completions = 0;
    std::optional<foundation::Error> error;
  };

  // The callbacks keep a reference to run, so it must outlive every callback of the downloader.
  // The default record folder lies in the test's own folder, where a second downloader in the same
  // test finds the first one's record.
  std::shared_ptr<KRSessionDownloader> make(const std::string& url, Run& run,
                                            KRSessionDownloader::Options options = {}) {
    if (options.recordFolder.empty()) options.recordFolder = dir.path / "records";
    return KRSessionDownloader::downloadWithURLString(
        url, target, [&run](uint64_t total) { run.begins.push_back(total); },
        [&run](uint64_t n, uint64_t speed, uint64_t done) {
          run.progress.push_back({n, speed, done});
        },
        [&run](const std::optional<foundation::Error>& e) {
          ++run.completions;
          run.error = e;
        },
        options);
  }
  // Starts and runs the main queue until the completion arrived (bounded).
  void finish(KRSessionDownloader& d, Run& run) {
    // Counting from the present value lets the same Run go through finish() more than once. A
    // failed assertion below leaves only this helper, and the calling test goes on.
    int before = run.completions;
    d.start();
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return run.completions > before; },
                                              std::chrono::seconds(10)));
    // Nothing more arrives after the completion.
    foundation::DispatchQueue::main().drain();
  }

  // Must stay ahead of target, whose initial value is built from its path.
  testsupport::TempFolder dir{"download"};
  fs::path target = dir.path / "saved.bin";
  std::string body = content(300000);
};

TEST_F(DownloaderTest, AFreshDownloadAsksFromZeroAndReportsLengthProgressAndEnd) {
  ScriptedHttpServer server(
      [&](const std::string& head) { return ScriptedHttpServer::ranged(body, head); });
  Run run;
  auto d = make(server.url("/f"), run);
  finish(*d, run);
  EXPECT_EQ(run.error, std::nullopt);
  EXPECT_EQ(run.completions, 1);
  EXPECT_EQ(server.rangeOf(0), "bytes=0-");
  EXPECT_EQ(readFile(target), body);
  EXPECT_EQ(run.begins, std::vector<uint64_t>{body.size()});
  ASSERT_FALSE(run.progress.empty());
  EXPECT_EQ(run.progress.front()[1], 0u) << "the first progress reports speed 0";
  EXPECT_EQ(run.progress.back()[2], body.size());
  // The pieces must add up to the body exactly: a chunk reported twice or left out would change
  // the sum.
  uint64_t sum = 0;
  for (auto& p : run.progress) sum += p[0];
  EXPECT_EQ(sum, body.size());
  EXPECT_TRUE(
      fs::exists(KRSessionDownloader::recordPathFor(dir.path / "records", server.url("/f"))));
}

TEST_F(DownloaderTest, ResumesItsOwnPartialFileFromWhereItStopped) {
  int request = 0;
  ScriptedHttpServer server([&](const std::string& head) {
    Reply r = ScriptedHttpServer::ranged(body, head);
    // Only the first request is cut; the second gets everything it asks for.
    if (request++ == 0) r.sendBytes = 1000;  // the connection drops after 1000 bytes
    return r;
  });
  Run run;
  auto d = make(server.url("/f"), run);
  finish(*d, run);
  ASSERT_TRUE(run.error) << "a cut-off body is a failure";
  EXPECT_EQ(fs::file_size(target), 1000u);

  // A new downloader for the same address and file continues it.
  Run again;
  // Nothing is carried over in memory, so the offset of 1000 can only come from what the first
  // downloader left on disk.
  auto d2 = make(server.url("/f"), again);
  finish(*d2, again);
  EXPECT_EQ(again.error, std::nullopt);
  EXPECT_EQ(server.rangeOf(1), "bytes=1000-");
  EXPECT_EQ(readFile(target), body);
  EXPECT_EQ(again.begins, std::vector<uint64_t>{body.size()}) << "the whole file's length";
  EXPECT_EQ(again.progress.back()[2], body.size());
}

TEST_F(DownloaderTest, FilesItDidNotLeaveUnfinishedAreReplacedFromZero) {
  ScriptedHttpServer server(
      [&](const std::string& head) { return ScriptedHttpServer::ranged(body, head); });
  // A file of the user's own at the path.
  std::ofstream(target, std::ios::binary) << std::string(1000, 'u');
  // The 1000 bytes at the path have no record, so their length must not be taken as progress;
  // otherwise the request would start at 1000.
  Run run;
  auto d = make(server.url("/f"), run);
  finish(*d, run);
  EXPECT_EQ(server.rangeOf(0), "bytes=0-");
  EXPECT_EQ(readFile(target), body);

  // A partial of our own, but the user chose to replace it: from zero again.
  int request = 0;
  ScriptedHttpServer cutting([&](const std::string& head) {
    Reply r = ScriptedHttpServer::ranged(body, head);
    if (request++ == 0) r.sendBytes = 1000;
    return r;
  });
  Run first, second;
  auto d1 = make(cutting.url("/g"), first);
  finish(*d1, first);
  // The target held the full 300000 bytes from the download above, so a size of 1000 also shows
  // that the old file was emptied first.
  ASSERT_EQ(fs::file_size(target), 1000u);
  KRSessionDownloader::Options replace;
  replace.replaceExisting = true;
  auto d2 = make(cutting.url("/g"), second, replace);
  finish(*d2, second);
  // Without replaceExisting, this same state leads to a request from 1000, as the resume test
  // shows.
  EXPECT_EQ(cutting.rangeOf(1), "bytes=0-");
  EXPECT_EQ(readFile(target), body);
  EXPECT_EQ(second.error, std::nullopt);
}

TEST_F(DownloaderTest, ALengthRecordOfAnyOtherShapeSaysNothingAndTheFileStartsAgain) {
  ScriptedHttpServer server(
      [&](const std::string& head) { return ScriptedHttpServer::ranged(body, head); });
  // Records rewritten by someone else: the partial-file entry with values of the wrong kinds,
  // and one nested far deeper than the record is ever written (it is read, amended and written
  // back, one stack frame per level).
  const std::vector<std::string> records = {
      R"({"KRPartialFile":{"path":5,"device":0,"inode":0}})",
      R"({"KRPartialFile":{"path":"x","device":"1","inode":[2]}})",
      R"({"KRPartialFile":{"path":null,"device":-1.5,"inode":{}}})",
      R"({"KRPartialFile":{"path":"x"},"x":)" + std::string(200000, '[') +
          std::string(200000, ']') + "}",
  };
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(records[i].substr(0, 80));
    const std::string url = server.url("/r" + std::to_string(i));
    // Written anew in each round, because the round before left a complete file here. If a bad
    // record were believed, the request could start at 1000.
    std::ofstream(target, std::ios::binary) << std::string(1000, 'u');
    auto record = KRSessionDownloader::recordPathFor(dir.path / "records", url);
    fs::create_directories(record.parent_path());
    std::ofstream(record, std::ios::binary) << records[i];
    Run run;
    auto d = make(url, run);
    finish(*d, run);
    EXPECT_EQ(run.error, std::nullopt);
    // Each round makes one request to the shared server, so round i is request i.
    EXPECT_EQ(server.rangeOf(i), "bytes=0-");
    EXPECT_EQ(readFile(target), body);
  }
}

TEST_F(DownloaderTest, AServerIgnoringTheRangeStartsTheFileAgain) {
  int request = 0;
  ScriptedHttpServer server([&](const std::string& head) {
    // A 200 with the whole body, whatever range was asked for. Appending it to the 1000 saved
    // bytes would give 301000.
    Reply r{200, {}, body};
    if (request++ == 0) r.sendBytes = 1000;
    return r;
  });
  Run run;
  auto d = make(server.url("/f"), run);
  finish(*d, run);
  ASSERT_TRUE(run.error);
  d->start();  // the same downloader continues
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return run.completions == 2; },
                                            std::chrono::seconds(10)));
  EXPECT_EQ(server.rangeOf(1), "bytes=1000-");
  EXPECT_EQ(run.error, std::nullopt);
  EXPECT_EQ(readFile(target), body) << "the whole body once, not appended to the part";
}

TEST_F(DownloaderTest, HttpErrorsAndBadOrShortRangesAreFailures) {
  // The expected code is the HTTP status itself or one of the downloader's own constants.
  struct Case {
    std::string what;
    std::function<Reply(const std::string&)> reply;
    int code;
  } cases[] = {
      {"404",
       [](const std::string&) {
         return Reply{404, {}, "not here"};
       },
       404},
      {"500",
       [](const std::string&) {
         return Reply{500, {}, ""};
       },
       500},
      {"a range that does not continue the file",
       [this](const std::string&) {
         return Reply{206, {"Content-Range: bytes 5-9/" + std::to_string(body.size())}, "abcde"};
       },
       KRSessionDownloader::kBadContentRange},
      {"a 206 shorter than its range",
       [this](const std::string&) {
         // The 100 bytes fit their own header, but the total named there is 300000, so the reply
         // ends before the file does.
         return Reply{206,
                      {"Content-Range: bytes 0-99/" + std::to_string(body.size())},
                      body.substr(0, 100)};
       },
       KRSessionDownloader::kShortBody},
      {"a redirect to another host",
       [](const std::string&) {
         return Reply{302, {"Location: http://127.0.0.9:1/x"}, ""};
       },
       KRSessionDownloader::kRefusedRedirect},
  };
  for (auto& c : cases) {
    ScriptedHttpServer server(c.reply);
    Run run;
    KRSessionDownloader::Options options;
    // Set for all cases, though only the redirect depends on it.
    options.allowedHost = "127.0.0.1";
    auto d = make(server.url("/f"), run, options);
    finish(*d, run);
    ASSERT_TRUE(run.error) << c.what;
    EXPECT_EQ(run.error->code, c.code) << c.what;
    EXPECT_EQ(run.completions, 1) << c.what;
  }
}

TEST_F(DownloaderTest, ARedirectOnTheSameHostIsFollowedAndOtherHostsAreNeverAsked) {
  ScriptedHttpServer server([&](const std::string& head) {
    // The Location is relative, so it stays on the same host. Together with the request for /new
    // this makes the two heads counted at the end.
    if (head.rfind("GET /old", 0) == 0) return Reply{302, {"Location: /new"}, ""};
    return ScriptedHttpServer::ranged(body, head);
  });
  Run run;
  KRSessionDownloader::Options options;
  options.allowedHost = "127.0.0.1";
  auto d = make(server.url("/old"), run, options);
  finish(*d, run);
  EXPECT_EQ(run.error, std::nullopt);
  EXPECT_EQ(readFile(target), body);

  Run refused;
  auto other = make("http://127.0.0.2:" + std::to_string(server.port()) + "/f", refused, options);
  finish(*other, refused);
  ASSERT_TRUE(refused.error);
  // A first address on another host has its own code, distinct from that of a refused redirect.
  EXPECT_EQ(refused.error->code, KRSessionDownloader::kRefusedURL);
  EXPECT_EQ(server.heads().size(), 2u) << "the other host was never asked";
}

TEST_F(DownloaderTest, CancelEndsWithMinus999AndLeavesThePartialFile) {
  ScriptedHttpServer server([&](const std::string& head) {
    Reply r = ScriptedHttpServer::ranged(body, head);
    r.sendBytes = 1000;
    // The connection stays open after 1000 bytes, so the transfer cannot end by itself and the
    // completion has to come from cancel().
    r.stall = true;
    return r;
  });
  Run run;
  auto d = make(server.url("/f"), run);
  d->start();
  // Cancelling before these bytes were reported could leave a shorter file and make the size check
  // below depend on timing.
  ASSERT_TRUE(foundation::RunLoop::runUntil(
      [&] { return !run.progress.empty() && run.progress.back()[2] == 1000; },
      std::chrono::seconds(10)));
  d->cancel();
  ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return run.completions == 1; },
                                            std::chrono::seconds(10)));
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->code, KRSessionDownloader::kCancelledCode);
  EXPECT_EQ(fs::file_size(target), 1000u);
}

}  // namespace

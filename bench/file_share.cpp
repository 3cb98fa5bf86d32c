// How fast files go both ways on loopback, beside curl in the same run.
//
//   file_share [MiB [rounds]]      (default 1024 MiB, 4 rounds; the best of each is printed)
//
// Serve: the file server (KRFileShareServer, the one offered file) fetched by curl, beside the
// same curl fetching the same file from a plain server that streams it with the same library
// and checks nothing — the ratio is what the file server's rules cost.
// curl writes to /dev/null there, so only the serving is measured.
// Download: the resumable downloader (KRSessionDownloader) fetching from that plain server,
// beside curl fetching the same file from the same server — the ratio is the downloader's rate
// against curl's. Target: 0.9 or more for both.
//
// The anchors are measured as ours are: within each round the two sides of a pair alternate
// which goes first, so neither always gets the warmer cache or the quieter machine. Both
// downloads write the same path in the same folder (on the same file system, the downloader's
// records beside it), and before each timed download the previous one's file is removed and the
// system's dirty pages are written back (sync, not timed), so neither side pays for the other's
// writeback.
//
// Everything stays on 127.0.0.1.

#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "files/KRFileShareServer.h"
#include "files/KRSessionDownloader.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// curl's rate for one URL into a file, or a negative value when it failed.
double curlRate(const std::string& url, const fs::path& out, uint64_t bytes) {
  std::vector<std::string> args = {"curl", "-s", "-f", "-o", out.string(), url};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  auto start = Clock::now();
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  auto end = Clock::now();
  if (out != "/dev/null") fs::remove(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(bytes) / 1e6 / seconds(start, end);
}

double downloaderRate(const std::string& url, const fs::path& out, uint64_t bytes,
                      const fs::path& records) {
  fs::remove(out);
  bool done = false;
  std::optional<foundation::Error> error;
  krfiles::DownloadOptions options;
  options.allowedHost = "127.0.0.1";
  options.recordFolder = records;
  options.replaceExisting = true;
  auto d = krfiles::KRSessionDownloader::downloadWithURLString(
      url, out, nullptr, nullptr,
      [&](const std::optional<foundation::Error>& e) {
        error = e;
        done = true;
      },
      options);
  auto start = Clock::now();
  d->start();
  foundation::RunLoop::runUntil([&] { return done; }, std::chrono::minutes(10));
  auto end = Clock::now();
  bool complete = done && !error && fs::exists(out) && fs::file_size(out) == bytes;
  fs::remove(out);
  if (!complete) return -1;
  return static_cast<double>(bytes) / 1e6 / seconds(start, end);
}

void print(const char* what, double ours, const char* versus, double theirs) {
  std::printf("%-58s %9.1f MB/s\n", what, ours);
  std::printf("%-58s %9.1f MB/s\n", versus, theirs);
  if (ours > 0 && theirs > 0) {
    std::printf("%-58s %9.2f  (target >= 0.90)\n", "  ratio", ours / theirs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 4;
  if (mib == 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: file_share [MiB [rounds]]\n");
    return 2;
  }
  uint64_t bytes = mib << 20;
  fs::path dir =
      fs::temp_directory_path() / ("korvia-file-share-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "share");
  fs::create_directories(dir / "out");
  fs::path file = dir / "share" / "payload.bin";
  {
    std::ofstream outFile(file, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    for (uint64_t i = 0; i < mib; ++i) outFile.write(block.data(), block.size());
  }

  krfiles::KRFileShareServer ours({"127.0.0.1", 0});
  ours.setAllowedPeer("127.0.0.1");
  auto offer = krfiles::KRSharePathRule::makeOffer(file, krfiles::KRSharePathRule::newToken(),
                                                   "application/octet-stream");
  if (!offer || ours.start()) {
    std::fprintf(stderr, "the file server did not start\n");
    return 1;
  }
  ours.setOffer(offer);
  // The plain server streams the same file the same way, without any rule.
  httplib::Server plain;
  plain.Get("/payload.bin", [&file](const httplib::Request&, httplib::Response& res) {
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    auto buffer = std::make_shared<std::vector<char>>(1 << 20);
    res.set_content_provider(
        fs::file_size(file), "application/octet-stream",
        [in, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
          in->seekg(static_cast<std::streamoff>(offset));
          in->read(buffer->data(), static_cast<std::streamsize>(std::min(length, buffer->size())));
          std::streamsize n = in->gcount();
          return n > 0 && sink.write(buffer->data(), static_cast<size_t>(n));
        });
  });
  int plainPort = plain.bind_to_any_port("127.0.0.1");
  std::thread plainThread([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::string oursUrl = "http://127.0.0.1:" + std::to_string(ours.port()) + offer->publishedPath;
  std::string plainUrl = "http://127.0.0.1:" + std::to_string(plainPort) + "/payload.bin";
  fs::path out = dir / "out" / "payload.bin";

  double serveOurs = 0, servePlain = 0, downOurs = 0, downCurl = 0;
  for (int r = 0; r < rounds; ++r) {
    // The serving side alone: curl keeps nothing.
    // Alternating which goes first, so neither always gets the warmer cache.
    if (r % 2 == 0) {
      serveOurs = std::max(serveOurs, curlRate(oursUrl, "/dev/null", bytes));
      servePlain = std::max(servePlain, curlRate(plainUrl, "/dev/null", bytes));
    } else {
      servePlain = std::max(servePlain, curlRate(plainUrl, "/dev/null", bytes));
      serveOurs = std::max(serveOurs, curlRate(oursUrl, "/dev/null", bytes));
    }
    auto downloader = [&] {
      fs::remove(out);
      ::sync();
      downOurs = std::max(downOurs, downloaderRate(plainUrl, out, bytes, dir / "out" / "records"));
    };
    auto curl = [&] {
      fs::remove(out);
      ::sync();
      downCurl = std::max(downCurl, curlRate(plainUrl, out, bytes));
    };
    if (r % 2 == 0) {
      downloader();
      curl();
    } else {
      curl();
      downloader();
    }
  }

  std::printf("file_share: %llu MiB over 127.0.0.1, best of %d rounds\n",
              static_cast<unsigned long long>(mib), rounds);
  print("serve: curl from the file server (one offered file)", serveOurs,
        "serve: curl from a plain server (same file, no rules)", servePlain);
  print("download: KRSessionDownloader from the plain server", downOurs,
        "download: curl from the same server", downCurl);

  plain.stop();
  plainThread.join();
  ours.stop();
  fs::remove_all(dir);
  return serveOurs > 0 && servePlain > 0 && downOurs > 0 && downCurl > 0 ? 0 : 1;
}

// What a flood of the cast's audio port costs: a running audio stream on a loopback port while
// another thread sends it valid 3840-byte datagrams as fast as it can, and, for comparison, the
// same span at the virtual device's own rate (one datagram every 10.9 ms). Prints how many
// datagrams were sent, kept, handled and pushed out, how much this process's resident memory
// grew, and the longest wait of a task on the main queue (posted every 10 ms) during the run.
// The main thread should stay free and the memory flat whatever the sender does.
//
//   audio_flood [seconds]      (default 5 s per run)
//
// Everything stays on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "cast/audio/AudioStream.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/RunLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Figures {
  uint64_t sent = 0;
  cast::KRAudioUdpServer::Counts counts;
  double rssGrowth = 0;
  double longestMainWaitMs = 0;
};

Figures run(double seconds, bool flood) {
  auto stream = cast::AudioStream::create(0);
  stream->setDelegate(&stream->multicastDelegate());
  stream->start();
  const uint16_t port = stream->listeningPort();
  if (port == 0) {
    std::fprintf(stderr, "audio_flood: the stream did not bind\n");
    std::exit(1);
  }
  const double rssBefore = residentMegabytes();
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::thread sender([&] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<float> samples(960, 0.25f);
    auto next = Clock::now();
    while (!stop) {
      if (::sendto(fd, samples.data(), samples.size() * sizeof(float), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) {
        ++sent;
      }
      if (!flood) {
        next += std::chrono::microseconds(10884);
        std::this_thread::sleep_until(next);
      }
    }
    ::close(fd);
  });

  // A task every 10 ms on the main queue: how long each waits to run.
  double longest = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const auto posted = Clock::now();
    std::atomic<bool> ran{false};
    foundation::DispatchQueue::main().async([&] {
      longest = std::max(longest,
                         std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
      ran = true;
    });
    foundation::RunLoop::runUntil([&] { return ran.load(); }, foundation::seconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  sender.join();
  Figures f;
  f.sent = sent;
  f.counts = stream->audioUdpServer()->counts();
  f.rssGrowth = residentMegabytes() - rssBefore;
  f.longestMainWaitMs = longest;
  stream->stop();
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf(
      "%-12s sent %9llu  kept %9llu  handled %9llu  pushed out %9llu  refused %llu  "
      "memory %+7.1f MB  longest main-queue wait %6.2f ms\n",
      name, static_cast<unsigned long long>(f.sent),
      static_cast<unsigned long long>(f.counts.accepted),
      static_cast<unsigned long long>(f.counts.delivered),
      static_cast<unsigned long long>(f.counts.dropped),
      static_cast<unsigned long long>(f.counts.refused), f.rssGrowth, f.longestMainWaitMs);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  print("device rate", run(seconds, false));
  print("flood", run(seconds, true));
  return 0;
}

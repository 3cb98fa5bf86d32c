// What a flood of the cast's audio port costs: a running audio stream on a loopback port fed at
// the virtual device's own rate (one 3840-byte datagram every 10.9 ms) by one thread, while for
// the first span another thread sends it the same datagrams as fast as it can; for comparison,
// the device alone for as long. Prints how many datagrams were sent, kept, handled, pushed out
// and refused, how much this process's resident memory grew, the longest wait of a task on the
// main queue (posted every 10 ms), and the rate of RTP packets the stream sent on during the
// flood and in the span after it. The device's rate is 44100 / 480 = 91.9 packets/s: the
// stream should send at that rate whatever arrives, the main thread should stay free and the
// memory flat.
//
//   audio_flood [seconds]      (default 5 s per span)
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
#include <span>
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
  double packetsPerSecond = 0;       // during the (flooded) span
  double packetsPerSecondAfter = 0;  // in the span after it, the device alone
};

// Counts the RTP packets the stream hands on (what each receiver's connection would send).
struct PacketCounter final : cast::AudioStreamOperator {
  std::atomic<uint64_t> packets{0};
  void sendData(std::span<const uint8_t>, int64_t) override { ++packets; }
};

Figures run(double seconds, bool flood) {
  auto stream = cast::AudioStream::create(0);
  PacketCounter counter;
  stream->setDelegate(&counter);
  stream->start();
  const uint16_t port = stream->listeningPort();
  if (port == 0) {
    std::fprintf(stderr, "audio_flood: the stream did not bind\n");
    std::exit(1);
  }
  const double rssBefore = residentMegabytes();
  std::atomic<bool> stop{false};
  std::atomic<bool> stopFlood{false};
  std::atomic<uint64_t> sent{0};
  auto sender = [&](bool asFastAsItCan) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<float> samples(960, 0.25f);
    auto next = Clock::now();
    while (!stop && !(asFastAsItCan && stopFlood)) {
      if (::sendto(fd, samples.data(), samples.size() * sizeof(float), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) {
        ++sent;
      }
      if (!asFastAsItCan) {
        next += std::chrono::microseconds(10884);
        std::this_thread::sleep_until(next);
      }
    }
    ::close(fd);
  };
  std::thread device(sender, false);
  std::thread flooder;
  if (flood) flooder = std::thread(sender, true);

  // A task every 10 ms on the main queue: how long each waits to run.
  double longest = 0;
  auto watchMainQueue = [&](double span) {
    const auto end = Clock::now() + std::chrono::duration<double>(span);
    while (Clock::now() < end) {
      const auto posted = Clock::now();
      std::atomic<bool> ran{false};
      foundation::DispatchQueue::main().async([&] {
        longest = std::max(
            longest, std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
        ran = true;
      });
      foundation::RunLoop::runUntil([&] { return ran.load(); }, foundation::seconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  watchMainQueue(seconds);
  stopFlood = true;
  if (flooder.joinable()) flooder.join();
  const uint64_t packetsDuring = counter.packets;
  watchMainQueue(seconds);
  stop = true;
  device.join();
  Figures f;
  f.sent = sent;
  f.counts = stream->audioUdpServer()->counts();
  f.rssGrowth = residentMegabytes() - rssBefore;
  f.longestMainWaitMs = longest;
  f.packetsPerSecond = double(packetsDuring) / seconds;
  f.packetsPerSecondAfter = double(counter.packets - packetsDuring) / seconds;
  stream->stop();
  return f;
}

void print(const char* name, const Figures& f) {
  std::printf(
      "%-12s sent %9llu  kept %9llu  handled %9llu  pushed out %9llu  refused %llu (format) "
      "%llu (rate)  memory %+7.1f MB  longest main-queue wait %6.2f ms\n"
      "%-12s packets sent on: %7.1f/s during, %7.1f/s after (the device's rate: %.1f/s)\n",
      name, static_cast<unsigned long long>(f.sent),
      static_cast<unsigned long long>(f.counts.accepted),
      static_cast<unsigned long long>(f.counts.delivered),
      static_cast<unsigned long long>(f.counts.dropped),
      static_cast<unsigned long long>(f.counts.refused),
      static_cast<unsigned long long>(f.counts.overRate), f.rssGrowth, f.longestMainWaitMs, "",
      f.packetsPerSecond, f.packetsPerSecondAfter, 44100.0 / 480);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  print("device alone", run(seconds, false));
  print("flood", run(seconds, true));
  return 0;
}

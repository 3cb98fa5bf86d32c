// The JSON control channel against a receiver that pushes reports and reads nothing: each
// {"reportInfo":...} line is answered with a "replyInfo", and the receiver never takes them.
// Printed: the process's resident memory before, at its highest and at the end of the push,
// what waited to be written on the channel at most and at the end, and how many reports were
// handled. The channel is the program's own (ConnectManage, on the main queue run by this
// thread); the receiver is a plain socket on 127.0.0.1 with the system's usual buffers.
//
//   json_push [seconds] [lines per 100 ms]        (default 60 s, 5000 lines)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "link/DataManage.h"
#include "link/channel/ConnectManage.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"

namespace {

size_t residentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream value(line.substr(6));
    size_t kib = 0;
    value >> kib;
    return kib * 1024;
  }
  return 0;
}

double mib(uint64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const int perTick = argc > 2 ? std::atoi(argv[2]) : 5000;

  auto defaults = foundation::UserDefaults::inMemory();
  foundation::UserDefaults::setStandard(defaults);
  defaults->setString("KorviaMacClientName", "Bench Mac");

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  socklen_t len = sizeof sa;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::perror("json_push: listen");
    return 1;
  }
  const uint16_t port = ntohs(sa.sin_port);

  auto device = std::make_shared<krlink::Device>();
  device->mHostIp = "127.0.0.1";
  device->heart_beatPort = port;
  device->haveHostModel = true;
  device->isConnect = true;
  krlink::DataManage::sharedDataManage().setCurConnectDevice(device);
  auto& channel = krlink::ConnectManage::sharedConnectManage();
  std::atomic<uint64_t> handled{0};
  auto observation = foundation::NotificationCenter::defaultCenter().addObserver(
      "reportInfo", [&](const foundation::Notification&) { ++handled; });
  // The channel lets go of the socket once the connection drops (a re-dial makes a new one).
  net::AsyncTcpSocket* current = nullptr;
  auto dropped = foundation::NotificationCenter::defaultCenter().addObserver(
      krlink::ConnectManage::kLinkDownNotification,
      [&](const foundation::Notification&) { current = nullptr; });

  net::AsyncTcpSocket* socket = channel.CreateSocket("127.0.0.1", port);
  current = socket;
  pollfd p{listener, POLLIN, 0};
  if (!socket || ::poll(&p, 1, 10000) != 1) {
    std::fprintf(stderr, "json_push: the channel did not connect\n");
    return 1;
  }
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  foundation::RunLoop::runUntil([&] { return !channel.isReconnecting(); },
                                std::chrono::seconds(10));

  const size_t before = residentBytes();
  std::atomic<bool> pushing{true};
  std::atomic<double> pushed{0};
  std::thread receiver([&] {
    std::string batch;
    for (int i = 0; i < perTick; ++i) batch += "{\"reportInfo\":\"x\"}\n";
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    const auto end = next + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      size_t done = 0;
      while (done < batch.size()) {
        const ssize_t n = ::send(peer, batch.data() + done, batch.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += size_t(n);
      }
      if (done < batch.size()) break;  // the channel closed the connection
      next += std::chrono::milliseconds(100);
      std::this_thread::sleep_until(next);
    }
    pushed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pushing = false;
  });

  size_t most = before;
  uint64_t mostWaiting = 0;
  auto sampled = std::chrono::steady_clock::now();
  foundation::RunLoop::runUntil(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - sampled >= std::chrono::milliseconds(100)) {
          sampled = now;
          most = std::max(most, residentBytes());
          if (current && current->isConnected()) {
            mostWaiting = std::max(mostWaiting, current->writeBacklog().unwrittenBytes);
          }
        }
        return !pushing.load();
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::duration<double>(seconds + 60)));
  receiver.join();
  foundation::DispatchQueue::main().drain();
  most = std::max(most, residentBytes());
  const bool connected = current && current->isConnected();
  const uint64_t waitingAtEnd = connected ? current->writeBacklog().unwrittenBytes : 0;

  std::printf(
      "json_push: %d reports every 100 ms from a receiver that reads nothing, pushed "
      "for %.1f s of %.0f s%s\n",
      perTick, pushed.load(), seconds,
      connected ? "" : " (until the channel ended the connection)");
  std::printf("  reports handled            %llu\n", static_cast<unsigned long long>(handled));
  std::printf("  resident memory before     %.1f MiB\n", mib(before));
  std::printf("  resident memory at most    %.1f MiB (+%.1f MiB)\n", mib(most),
              mib(most - std::min(most, before)));
  std::printf("  resident memory at the end %.1f MiB\n", mib(residentBytes()));
  std::printf("  waiting to be written      %.2f MiB at most, %.2f MiB at the end\n",
              mib(mostWaiting), mib(waitingAtEnd));
  ::close(peer);
  ::close(listener);
  channel.reset();
  krlink::DataManage::sharedDataManage().setCurConnectDevice(nullptr);
  foundation::DispatchQueue::main().drain();
  return 0;
}

// fake-video-sender: sends a short real H.264 stream to a receiver's video port, for checking the
// fake receiver's decoding without the application:
//
//   fake-video-sender ADDRESS PORT [PICTURES] [WIDTH] [HEIGHT]
//
// Each packet is a 128-byte media header (payload length LE u32, type LE u16, 2 zero bytes,
// timestamp LE u64, zeros) and its payload: the parameter sets as type 0x100, then one picture
// per packet as type 0x101.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/castrx/X264Source.h"

namespace {

bool sendAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string packet(uint16_t type, uint64_t timestamp, const std::string& payload) {
  std::string header(128, '\0');
  auto length = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) header[size_t(i)] = char((length >> (8 * i)) & 0xFF);
  header[4] = char(type & 0xFF);
  header[5] = char(type >> 8);
  for (int i = 0; i < 8; ++i) header[size_t(8 + i)] = char((timestamp >> (8 * i)) & 0xFF);
  return header + payload;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fake-video-sender ADDRESS PORT [PICTURES] [WIDTH] [HEIGHT]\n");
    return 2;
  }
  int pictures = argc > 3 ? std::atoi(argv[3]) : 10;
  int width = argc > 4 ? std::atoi(argv[4]) : 64;
  int height = argc > 5 ? std::atoi(argv[5]) : 48;
  auto stream = castrxtest::makeH264Stream(pictures, width, height);
  if (stream.config.empty()) {
    std::fprintf(stderr, "fake-video-sender: no encoder\n");
    return 1;
  }

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (fd < 0 || ::inet_pton(AF_INET, argv[1], &to.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    std::fprintf(stderr, "fake-video-sender: cannot connect to %s:%s\n", argv[1], argv[2]);
    return 1;
  }
  bool ok = sendAll(fd, packet(0x100, 0, stream.config));
  uint64_t timestamp = 0;
  for (const auto& picture : stream.pictures) {
    ok = ok && sendAll(fd, packet(0x101, timestamp, picture));
    timestamp += 33;
  }
  ::close(fd);
  if (!ok) {
    std::fprintf(stderr, "fake-video-sender: the connection broke\n");
    return 1;
  }
  std::printf("fake-video-sender: %zu pictures sent\n", stream.pictures.size());
  return 0;
}

/*
 * Checks how JPEG pictures are put together from numbered UDP datagrams and what request goes out
 * every 200 ms. Helpers cut a picture into reply datagrams, the fixture hands these straight to
 * the receive method, and a recording delegate keeps the finished pictures. One test goes through
 * real loopback sockets instead. The loader withholds the first picture after its start, so tests
 * of later pictures feed one beforehand.
 */
#include "preview/ImageLoader.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/foundation/DispatchQueue.h"
#include "support/VirtualTime.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Pictures : preview::NSPreviewImageDelegate {
  std::vector<Bytes> got;
  void onImageCaptured(const Bytes& jpeg) override { got.push_back(jpeg); }
};

// Writes v big-endian, so 26 becomes 0, 0, 0, 26. The index is unchecked: b must already hold at +
// 4 bytes.
void putU32(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}

// One reply datagram: 44-byte header, then the payload; `claimed` overrides the payload count.
Bytes reply(uint32_t total, uint32_t number, uint32_t last, const Bytes& payload,
            uint32_t marker = 1, int64_t claimed = -1) {
  // Header fields lie at byte 0 (marker), 16 (size of the whole picture), 20 (packet number from
  // 0), 24 (number of the last packet) and 36 (payload count); the other header bytes stay zero.
  Bytes b(44 + payload.size(), 0);
  std::copy(payload.begin(), payload.end(), b.begin() + 44);
  putU32(b, 0, marker);
  putU32(b, 16, total);
  putU32(b, 20, number);
  putU32(b, 24, last);
  putU32(b, 36, claimed < 0 ? static_cast<uint32_t>(payload.size()) : uint32_t(claimed));
  return b;
}

// A JPEG-looking picture of n bytes: FF D8 ... FF D9.
Bytes jpeg(size_t n, uint8_t fill) {
  // n must be at least 4, or the two end bytes would overwrite the start or fall before it.
  Bytes b(n, fill);
  b[0] = 0xFF;
  b[1] = 0xD8;
  b[n - 2] = 0xFF;
  b[n - 1] = 0xD9;
  return b;
}

// The datagrams of one picture cut into `parts` packets.
std::vector<Bytes> packets(const Bytes& picture, uint32_t parts, int64_t total = -1) {
  std::vector<Bytes> out;
  // Rounds up, so the last packet takes what is left: 40 bytes in 3 parts give 14, 14 and 12.
  size_t per = (picture.size() + parts - 1) / parts;
  for (uint32_t i = 0; i < parts; i++) {
    size_t from = std::min(picture.size(), i * per);
    size_t to = std::min(picture.size(), from + per);
    out.push_back(reply(total < 0 ? static_cast<uint32_t>(picture.size()) : uint32_t(total), i,
                        parts - 1,
                        Bytes(picture.begin() + long(from), picture.begin() + long(to))));
  }
  return out;
}

class ImageLoaderTest : public ::testing::Test {
 protected:
  ImageLoaderTest() {
    loader_.setPreviewDelegate(&pictures_);
    loader_.start();
  }
  ~ImageLoaderTest() override {
    loader_.setPreviewDelegate(nullptr);
    loader_.stop();
  }
  void feed(const std::vector<Bytes>& datagrams, const std::string& from = "127.0.0.1") {
    for (const auto& d : datagrams) loader_.onUdpSocketDidReceiveData(d, from);
  }
  // The first picture after the start is never shown; this one primes the loader.
  void prime() {
    feed(packets(jpeg(30, 1), 3));
    // On a loader that has already shown pictures the priming one is delivered too, so it is
    // removed here.
    pictures_.got.clear();
  }

  testsupport::VirtualTime time_;
  Pictures pictures_;
  preview::ImageLoader loader_{"127.0.0.1", 9};  // the discard port: requests go nowhere
};

TEST(ImageLoaderRequestTest, FiftyByteRequestEvery200Milliseconds) {
  testsupport::VirtualTime time;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  Pictures pictures;
  preview::ImageLoader loader("127.0.0.1", ntohs(addr.sin_port));
  loader.setPreviewDelegate(&pictures);
  loader.start();
  time.advanceSeconds(0.199);
  time.advanceSeconds(0.001);
  time.advanceSeconds(0.2);
  // Requests at 0, 200 and 400 ms.
  std::vector<Bytes> requests;
  sockaddr_in from{};
  while (requests.size() < 3) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 5000), 0);
    // Larger than the 50 bytes expected, so a longer request would fail the comparison instead of
    // being cut to fit.
    Bytes b(256);
    socklen_t fl = sizeof(from);
    ssize_t n = ::recvfrom(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
    b.resize(static_cast<size_t>(n));
    requests.push_back(b);
  }
  const Bytes expected = {0,   0,   0,   26,  0,   0,   0, 0,   0,   0,   0,   0,   0,
                          0,   0,   12,  0,   0,   0,   0, 'g', 'e', 't', 'S', 'c', 'r',
                          'e', 'e', 'n', 'C', 'a', 'p', 0, 0,   0,   0,   0,   0,   0,
                          0,   0,   0,   0,   0,   0,   0, 0,   0,   0,   0};
  for (const auto& r : requests) EXPECT_EQ(r, expected);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 50), 0);  // no fourth request yet

  // A reply over the network reaches the delegate (after the priming picture).
  int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // The same picture goes out twice because the first is withheld; from still holds the address
  // the loader sent its requests from.
  for (int round = 0; round < 2; round++) {
    for (const auto& d : packets(jpeg(20, 7), 3)) {
      ::sendto(tx, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof(from));
    }
  }
  // Waits up to about 5 s of real time, 500 rounds of 10 ms, draining the main queue each round so
  // that queued deliveries run.
  for (int i = 0; i < 500 && pictures.got.empty(); i++) {
    foundation::DispatchQueue::main().drain();
    ::poll(nullptr, 0, 10);
  }
  EXPECT_EQ(pictures.got.size(), 1u);
  loader.stop();
  ::close(tx);
  ::close(fd);
}

TEST_F(ImageLoaderTest, FirstPictureIsNeverShownThenWholePicturesAre) {
  feed(packets(jpeg(30, 1), 3));
  EXPECT_TRUE(pictures_.got.empty());
  feed(packets(jpeg(40, 2), 4));
  ASSERT_EQ(pictures_.got.size(), 1u);
  EXPECT_EQ(pictures_.got[0], jpeg(40, 2));
}

struct DeliveryCase {
  const char* name;
  std::vector<Bytes> datagrams;
  std::vector<Bytes> expected;
};

std::vector<Bytes> join(std::initializer_list<std::vector<Bytes>> parts) {
  std::vector<Bytes> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(ImageLoaderTest, DeliveryTable) {
  const Bytes a = jpeg(40, 0xA), b = jpeg(40, 0xB), c = jpeg(12, 0xC);
  auto lose = [](std::vector<Bytes> v, size_t i) {
    v.erase(v.begin() + long(i));
    return v;
  };
  auto spoilMarker = [](std::vector<Bytes> v, size_t i) {
    // Byte 3 is the low byte of the big-endian marker, so this turns 1 into 2.
    v[i][3] = 2;
    return v;
  };
  auto shortDatagram = [](std::vector<Bytes> v, size_t i) {
    v[i].resize(43);
    return v;
  };
  auto lying = [](std::vector<Bytes> v, size_t i) {
    // Byte 39 is the low byte of the payload count; a 10-byte packet now claims 11.
    v[i][39] = static_cast<uint8_t>(v[i][39] + 1);  // claims one byte more than it carries
    return v;
  };
  // An ignored or lost packet leaves a gap, and a picture with a gap is not delivered. Two packets
  // do not finish a picture by themselves: a comes out when packet 0 of b arrives. In the size
  // case, four packets of 10 bytes exceed the announced 30.
  const std::vector<DeliveryCase> cases = {
      {"three packets in order", packets(a, 3), {a}},
      {"two packets end at the next packet 0", join({packets(a, 2), packets(b, 4)}), {a, b}},
      {"losing packet 2 of 4 drops that picture only",
       join({lose(packets(a, 4), 2), packets(b, 4)}),
       {b}},
      {"a marker other than 1 is ignored", spoilMarker(packets(a, 4), 1), {}},
      {"a datagram shorter than its header is ignored", shortDatagram(packets(a, 4), 1), {}},
      {"a lying payload count is ignored", lying(packets(a, 4), 1), {}},
      {"more bytes than announced spoil the picture", packets(a, 4, 30), {}},
      {"a picture of one packet is complete at once", packets(c, 1), {c}},
      {"not a JPEG", packets(Bytes(40, 0x55), 3), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one loader, so a whole picture goes first to clear away what the previous
    // case left unfinished.
    prime();
    feed(c.datagrams);
    EXPECT_EQ(pictures_.got, c.expected);
  }
}

TEST_F(ImageLoaderTest, IgnoresOtherSendersAndMarkersLeaveTheLengthAlone) {
  prime();
  feed(packets(jpeg(40, 3), 4), "127.0.0.2");
  EXPECT_TRUE(pictures_.got.empty());
  const int64_t before = loader_.jpgLength();
  // Were the size stored before the marker is checked, the length would become 999.
  feed({reply(999, 0, 3, Bytes(10, 0), 7)});
  EXPECT_EQ(loader_.jpgLength(), before);
}

TEST(ImageLoaderCheckTest, JpegCheck) {
  // 0 means valid, 1 too few bytes, 2 a wrong start and 3 a wrong end. The first input starts
  // correctly, so its 1 comes from the size alone.
  EXPECT_EQ(preview::ImageLoader::isJPEGValid(Bytes{0xFF, 0xD8, 0xFF}), 1);
  EXPECT_EQ(preview::ImageLoader::isJPEGValid(Bytes{0xFF, 0xD8, 0xFF, 0xD9}), 0);
  EXPECT_EQ(preview::ImageLoader::isJPEGValid(Bytes{0xFF, 0xD7, 0xFF, 0xD9}), 2);
  EXPECT_EQ(preview::ImageLoader::isJPEGValid(Bytes{0xFF, 0xD8, 0x00, 0xFF, 0xD8}), 3);
}

}  // namespace

// What the control connection's handlers read from a peer, past the request framing: the
// SETUP/TEARDOWN stream list (binary property list), the ANNOUNCE session description and the
// stream key it carries, the digest Authorization header, the identity challenge, and the
// audio datagrams the RTP receiver takes. The first byte picks the handler; one more builds
// stream lists nested or shared far beyond what a short input spells out.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "castrx/castrx_buffer.h"
#include "castrx/castrx_rtp.h"
#include "castrx/digest.h"
#include "castrx/http_parser.h"
#include "castrx/http_request.h"
#include "castrx/logger.h"
#include "castrx/rsakey.h"
#include "castrx/sdp.h"
#include "castrx/stream_list.h"
#include "platform/fuzz/LongInputs.h"

namespace {

// A key made at start-up, so that no key lives in the sources; 1024 bits keeps runs fast.
rsakey_t* testKey() {
  static rsakey_t* const key = [] {
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(len));
    BIO_free(bio);
    EVP_PKEY_free(pkey);
    rsakey_t* made = rsakey_init_pem(pem.c_str());
    if (!made) std::abort();
    return made;
  }();
  return key;
}

logger_t* quietLogger() {
  static logger_t* const logger = [] {
    logger_t* l = logger_init();
    logger_set_callback(
        l, [](void*, int, const char*) {}, nullptr);
    return l;
  }();
  return logger;
}

void touch(const char* text) {
  if (!text) return;
  volatile size_t n = std::strlen(text);
  (void)n;
}

void onAudio(void*, void*, void*, const char*, const unsigned char* data, int length, int) {
  if (length < 0 || length > CASTRX_BUFFER_SLOT_BYTES) std::abort();
  if (length > 0) {
    volatile unsigned char sink = data[0] ^ data[length - 1];
    (void)sink;
  }
}

void streamList(const std::string& body) {
  int64_t type = -1;
  uint64_t format = 0;
  if (castrx_read_first_stream(body.data(), static_cast<int>(body.size()), &type, &format)) {
    (void)castrx_read_first_stream(body.data(), static_cast<int>(body.size()), &type, nullptr);
  }
}

// A stream list no small input could spell out: `levels` containers, each holding the next (once,
// or twice over the same object), around a leaf, optionally under "streams" in a dictionary.
// Recipe: a scale byte s and a byte m for (m + 1) << (s % 16) levels (at most what a 4 MiB body
// holds), a shape byte (bit 0: twice; bits 1-2: array, set or dictionary; bit 3: under
// "streams"; bit 4: a long leaf), then the leaf: data of the input's own bytes (up to 14), or
// with bit 4 a length byte l and a leaf of 1 << (l % 21) bytes (up to a megabyte) of the
// input's bytes repeated, typed by bits 5-6 (data, ASCII, UTF-16, ASCII), so that copies of a
// shared string of any width and size, NUL included, are met. Written as the format lays it
// out: header, objects, offset table and trailer, with 4-byte offsets and references; every
// dictionary key is the one string "streams", the last object.
void nestedStreamList(const std::string& recipe) {
  if (recipe.size() < 3) return;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(recipe[i]); };
  const unsigned shape = byte(2);
  const bool longLeaf = (shape & 16) != 0 && recipe.size() > 4;
  std::string leaf = recipe.substr(3, 14);
  unsigned char leafKind = 0x40;
  if (longLeaf) {
    const std::string piece = recipe.substr(4);
    const size_t length = size_t(1) << (byte(3) % 21);
    leaf.clear();
    leaf.reserve(length + piece.size());
    while (leaf.size() < length) leaf += piece;
    leaf.resize(length);
    const unsigned char kindsOfLeaf[] = {0x40, 0x50, 0x60, 0x50};
    leafKind = kindsOfLeaf[(shape >> 5) & 3];
  }
  // UTF-16 counts units of two bytes.
  const size_t leafCount = leafKind == 0x60 ? leaf.size() / 2 : leaf.size();
  const uint32_t levels = static_cast<uint32_t>(std::min<size_t>(
      (size_t(byte(1)) + 1) << (byte(0) % 16), (HTTP_REQUEST_MAX_BODY - leaf.size()) / 21));
  const uint32_t copies = (shape & 1) ? 2 : 1;
  const unsigned char kinds[] = {0xA0, 0xC0, 0xD0, 0xA0};
  const unsigned char kind = kinds[(shape >> 1) & 3];
  const bool underStreams = (shape & 8) != 0;

  const uint32_t first = underStreams ? 1 : 0;
  const uint32_t key = first + levels + 1;
  std::string body = "bplist00";
  body.reserve(size_t(levels) * 21 + leaf.size() + 128);
  std::vector<uint32_t> offsets;
  offsets.reserve(size_t(levels) + 3);
  auto put32 = [&](uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    body.append(bytes, 4);
  };
  if (underStreams) {
    offsets.push_back(uint32_t(body.size()));
    body.push_back(static_cast<char>(0xD1));
    put32(key);
    put32(first);
  }
  for (uint32_t i = 0; i < levels; ++i) {
    offsets.push_back(uint32_t(body.size()));
    body.push_back(static_cast<char>(kind | copies));
    if (kind == 0xD0) {
      for (uint32_t c = 0; c < copies; ++c) put32(key);
    }
    for (uint32_t c = 0; c < copies; ++c) put32(first + i + 1);
  }
  offsets.push_back(uint32_t(body.size()));
  if (leafCount < 15) {
    body.push_back(static_cast<char>(leafKind | leafCount));
  } else {
    body.push_back(static_cast<char>(leafKind | 0x0F));
    body.push_back('\x12');
    put32(uint32_t(leafCount));
  }
  body.append(leaf, 0, leafKind == 0x60 ? 2 * leafCount : leafCount);
  offsets.push_back(uint32_t(body.size()));
  body += "\x57streams";
  const uint32_t table = uint32_t(body.size());
  for (uint32_t offset : offsets) put32(offset);
  body.append(6, '\0');
  body.push_back(4);  // offset size
  body.push_back(4);  // reference size
  put32(0);
  put32(uint32_t(offsets.size()));
  put32(0);
  put32(0);  // top object 0
  put32(0);
  put32(table);
  streamList(body);
}

void sessionDescription(const std::string& body) {
  sdp_t* sdp = sdp_init(body.data(), static_cast<int>(body.size()));
  if (!sdp) return;
  touch(sdp_get_connection(sdp));
  touch(sdp_get_rtpmap(sdp));
  touch(sdp_get_fmtp(sdp));
  touch(sdp_get_fpaeskey(sdp));
  if (const char* key = sdp_get_rsaaeskey(sdp)) {
    unsigned char aeskey[16];
    unsigned char aesiv[16];
    int keylen = rsakey_decrypt(testKey(), aeskey, sizeof(aeskey), key);
    int ivlen = rsakey_parseiv(testKey(), aesiv, sizeof(aesiv), sdp_get_aesiv(sdp));
    if (keylen > static_cast<int>(sizeof(aeskey)) || ivlen > static_cast<int>(sizeof(aesiv))) {
      std::abort();
    }
  }
  sdp_destroy(sdp);
}

void authorization(const std::string& header) {
  static const char kNonce[] = "0123456789abcdef0123456789abcdef";
  const bool valid =
      digest_is_valid("castrx", "secret", kNonce, "SETUP", "rtsp://127.0.0.1/1", header.c_str());
  // A header that names no response can never pass.
  if (valid && header.find("response=\"") == std::string::npos) std::abort();
}

void challenge(const std::string& text) {
  static const unsigned char kAddress[4] = {127, 0, 0, 1};
  static const unsigned char kHardware[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  char signature[512];
  if (rsakey_sign(testKey(), signature, sizeof(signature), text.c_str(), kAddress, sizeof(kAddress),
                  kHardware, sizeof(kHardware)) == 0) {
    if (std::memchr(signature, '\0', sizeof(signature)) == nullptr) std::abort();
  }
}

// Records: a flags byte (bit 0: from the control socket), a length byte, then the datagram.
void audioDatagrams(const uint8_t* data, size_t size, int codec) {
  castrx_callbacks_t callbacks{};
  callbacks.audio_process = onAudio;
  castrx_rtp_t* rtp = castrx_rtp_init(quietLogger(), &callbacks, codec);
  if (!rtp) std::abort();
  size_t off = 0;
  while (off + 2 <= size) {
    const int control = data[off] & 1;
    size_t len = data[off + 1];
    off += 2;
    if (off + len > size) len = size - off;
    castrx_rtp_take_datagram(rtp, nullptr, control, data + off, static_cast<int>(len), "127.0.0.1");
    off += len;
  }
  castrx_rtp_destroy(rtp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 7) {
    case 0: streamList(rest); break;
    case 1: sessionDescription(rest); break;
    // Header values: the request line and headers stop at the parser's limit.
    case 2: authorization(rest.substr(0, HTTP_MAX_HEADER_SIZE)); break;
    case 3: challenge(rest.substr(0, HTTP_MAX_HEADER_SIZE)); break;
    case 4: audioDatagrams(data + 1, size - 1, CASTRX_CODEC_PCM); break;
    case 5: audioDatagrams(data + 1, size - 1, CASTRX_CODEC_RAW); break;
    default: nestedStreamList(rest); break;
  }
  return 0;
}

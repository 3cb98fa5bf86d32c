// What the control connection's handlers read from a peer, past the request framing: the
// SETUP/TEARDOWN stream list (binary property list), the ANNOUNCE session description and the
// stream key it carries, the digest Authorization header, the identity challenge, and the
// audio datagrams the RTP receiver takes. The first byte picks the handler.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "castrx/castrx_buffer.h"
#include "castrx/castrx_rtp.h"
#include "castrx/digest.h"
#include "castrx/logger.h"
#include "castrx/rsakey.h"
#include "castrx/sdp.h"
#include "castrx/stream_list.h"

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
  switch (data[0] % 6) {
    case 0: streamList(rest); break;
    case 1: sessionDescription(rest); break;
    case 2: authorization(rest); break;
    case 3: challenge(rest); break;
    case 4: audioDatagrams(data + 1, size - 1, CASTRX_CODEC_PCM); break;
    default: audioDatagrams(data + 1, size - 1, CASTRX_CODEC_RAW); break;
  }
  return 0;
}

/*
 * Serves an RTSP-style control channel through three hooks that castrx_init hands to the HTTP
 * server: conn_init, conn_request and conn_destroy. Each request passes the password check, then a
 * possible challenge, and only then reaches the branch for its method. A connection holds at most
 * one audio receiver, which ANNOUNCE or an audio SETUP replaces and which SET_PARAMETER and FLUSH
 * need. Screen pictures do not pass through here: SETUP names the data port and the host hears of
 * the stream through callbacks. castrx_start must follow castrx_init, since it stores the password
 * and hardware address the hooks read.
 */
#include "castrx/castrx.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "castrx/castrx_buffer.h"
#include "castrx/castrx_require.h"
#include "castrx/castrx_rtp.h"
#include "castrx/digest.h"
#include "castrx/httpd.h"
#include "castrx/netutils.h"
#include "castrx/rsakey.h"
#include "castrx/sdp.h"
#include "castrx/stream_list.h"

namespace {

constexpr int kStreamAudio = 96;
constexpr int kStreamScreen = 110;
// Seen only in TEARDOWN, where it selects video_abort instead of video_close; a SETUP with this
// type gets an empty reply.
constexpr int kStreamScreenEnded = 119;
// Both formats are compared for equality, not tested as bits, so a value such as 0x41000 matches
// neither and falls back to AAC-ELD.
constexpr uint64_t kAudioFormatPcm = 0x1000;
constexpr uint64_t kAudioFormatRaw = 0x40000;

}  // namespace

// State shared by all connections. castrx_start fills in the address and password, and the
// connection hooks only read them.
struct castrx_s {
  // A copy of the caller's table. Audio receivers are given a pointer to this member, so the
  // castrx_s must outlive every one of them.
  castrx_callbacks_t callbacks{};
  logger_t* logger = nullptr;
  httpd_t* httpd = nullptr;
  rsakey_t* rsakey = nullptr;
  unsigned char hwaddr[6] = {};
  int hwaddrlen = 0;
  // Room for 64 characters and the NUL. An empty string turns authentication off in conn_request.
  char password[65] = "";
  uint16_t data_port = CASTRX_DEFAULT_DATA_PORT;
};

// Per-connection state, created by conn_init and freed by conn_destroy. It owns rtp, which stays
// null until an ANNOUNCE or audio SETUP succeeds.
struct castrx_conn_s {
  castrx_t* castrx = nullptr;
  castrx_rtp_t* rtp = nullptr;
  // Raw address bytes, kept beside the text form because the challenge signature is computed over
  // the bytes.
  std::vector<unsigned char> local;
  std::vector<unsigned char> remote;
  char local_ip[64] = "";
  char remote_ip[128] = "";
  // Made once per connection: the 401 reply sends it, and the peer's later Authorization header is
  // checked against the same value.
  char nonce[33] = "";
  bool screen_stream = false;  // a SETUP of the screen stream was answered
};

namespace {

void formatAddress(const std::vector<unsigned char>& a, char* out, size_t size) {
  // A shorter address yields the placeholder below instead of reading past the end of the vector.
  if (a.size() >= 4) {
    std::snprintf(out, size, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  } else {
    std::snprintf(out, size, "0.0.0.0");
  }
}

// Lengths other than 4 (IPv4) and 16 (IPv6) log nothing.
void logAddress(logger_t* logger, const char* label, const unsigned char* a, int len) {
  if (len == 4) {
    logger_log(logger, LOGGER_INFO, "%s: %d.%d.%d.%d", label, a[0], a[1], a[2], a[3]);
  } else if (len == 16) {
    logger_log(logger, LOGGER_INFO,
               "%s: %02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", label,
               a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
               a[13], a[14], a[15]);
  }
}

void* conn_init(void* opaque, const unsigned char* local, int locallen, const unsigned char* remote,
                int remotelen) {
  auto* castrx = static_cast<castrx_t*>(opaque);
  auto* conn = new castrx_conn_s();
  conn->castrx = castrx;
  logAddress(castrx->logger, "Local", local, locallen);
  logAddress(castrx->logger, "Remote", remote, remotelen);
  conn->local.assign(local, local + locallen);
  conn->remote.assign(remote, remote + remotelen);
  formatAddress(conn->local, conn->local_ip, sizeof(conn->local_ip));
  formatAddress(conn->remote, conn->remote_ip, sizeof(conn->remote_ip));
  const castrx_callbacks_t& cb = castrx->callbacks;
  // The length test comes first, so the host is asked about IPv4 peers only. The text address must
  // already be formatted, because it is what the host judges by.
  if (remotelen != 4 || (cb.peer_allowed && !cb.peer_allowed(cb.cls, conn->remote_ip))) {
    // Only the connected receiver may set up streams to us.
    logger_log(castrx->logger, LOGGER_WARNING, "Refusing control connection from %s",
               conn->remote_ip);
    delete conn;
    return nullptr;
  }
  digest_generate_nonce(conn->nonce, sizeof(conn->nonce));
  return conn;
}

void conn_destroy(void* ptr) {
  auto* conn = static_cast<castrx_conn_s*>(ptr);
  // The receiver goes first, while the connection and the callback table it points to still exist.
  castrx_rtp_destroy(conn->rtp);
  const castrx_callbacks_t& cb = conn->castrx->callbacks;
  // Balances the single video_session_begin from handleSetup. A connection that never set up a
  // screen stream reports no end.
  if (conn->screen_stream && cb.video_session_end) cb.video_session_end(cb.opaque, conn->remote_ip);
  delete conn;
}

// { "streams": [ { "type": <type>, "dataPort": <port>[, "controlPort": <port>] } ] }
std::string streamsReply(int type, int data_port, int control_port) {
  plist_t root = plist_new_dict();
  plist_t streams = plist_new_array();
  plist_t stream = plist_new_dict();
  plist_dict_set_item(stream, "type", plist_new_uint(static_cast<uint64_t>(type)));
  plist_dict_set_item(stream, "dataPort", plist_new_uint(static_cast<uint64_t>(data_port)));
  // Port 0 would still be written; only a negative value, as the screen stream passes, leaves the
  // key out.
  if (control_port >= 0) {
    plist_dict_set_item(stream, "controlPort", plist_new_uint(static_cast<uint64_t>(control_port)));
  }
  // From here the array owns the stream, and after the next line the root owns the array, so the
  // one plist_free on the root releases the whole tree.
  plist_array_append_item(streams, stream);
  plist_dict_set_item(root, "streams", streams);
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(root, &bin, &len);
  // A binary plist can contain NUL bytes, so the string is built from the length. A failed
  // conversion gives an empty body.
  std::string out = bin ? std::string(bin, len) : std::string();
  if (bin) plist_to_bin_free(bin);
  plist_free(root);
  return out;
}

// Logs the session description and prepares an AAC-ELD receiver without starting it. A later audio
// SETUP discards this receiver and starts one with the codec it asks for. A missing or unparsable
// body leaves the current receiver in place.
void handleAnnounce(castrx_conn_s* conn, http_request_t* request, http_response_t* response) {
  castrx_t* castrx = conn->castrx;
  int datalen = 0;
  const char* data = http_request_get_data(request, &datalen);
  if (!data) return;
  sdp_t* sdp = sdp_init(data, datalen);
  if (!sdp) return;
  auto show = [](const char* v) { return v ? v : "(null)"; };
  logger_log(castrx->logger, LOGGER_DEBUG, "connection: %s", show(sdp_get_connection(sdp)));
  logger_log(castrx->logger, LOGGER_DEBUG, "rtpmap: %s", show(sdp_get_rtpmap(sdp)));
  logger_log(castrx->logger, LOGGER_DEBUG, "fmtp: %s", show(sdp_get_fmtp(sdp)));
  logger_log(castrx->logger, LOGGER_DEBUG, "rsaaeskey: %s", show(sdp_get_rsaaeskey(sdp)));
  logger_log(castrx->logger, LOGGER_DEBUG, "aesiv: %s", show(sdp_get_aesiv(sdp)));
  logger_log(castrx->logger, LOGGER_DEBUG, "fpaeskey: %s", show(sdp_get_fpaeskey(sdp)));
  // The decrypted key and the IV are not passed on to the receiver; only their lengths are used,
  // for the log.
  if (sdp_get_rsaaeskey(sdp)) {
    unsigned char aeskey[16];
    unsigned char aesiv[16];
    int keylen = rsakey_decrypt(castrx->rsakey, aeskey, sizeof(aeskey), sdp_get_rsaaeskey(sdp));
    int ivlen = rsakey_parseiv(castrx->rsakey, aesiv, sizeof(aesiv), sdp_get_aesiv(sdp));
    logger_log(castrx->logger, LOGGER_DEBUG, "aeskeylen: %d", keylen);
    logger_log(castrx->logger, LOGGER_DEBUG, "aesivlen: %d", ivlen);
    std::memset(aeskey, 0, sizeof(aeskey));  // the audio path does not decrypt
  }
  castrx_rtp_destroy(conn->rtp);
  conn->rtp = castrx_rtp_init(castrx->logger, &castrx->callbacks, CASTRX_CODEC_AAC_ELD);
  if (!conn->rtp) {
    logger_log(castrx->logger, LOGGER_ERR, "Error initializing the audio decoder");
    http_response_set_disconnect(response, 1);
  } else {
    castrx_rtp_set_peer(conn->rtp, conn->remote_ip);
  }
  sdp_destroy(sdp);
}

// Returns the reply body.
std::string handleSetup(castrx_conn_s* conn, http_request_t* request) {
  castrx_t* castrx = conn->castrx;
  int datalen = 0;
  const char* data = http_request_get_data(request, &datalen);
  // Matches none of the known stream types, so a type that was never filled in cannot select a
  // branch.
  int64_t type = -1;
  uint64_t audio_format = 0;
  // An empty string stands for every failure in this function. The caller still sends its 200
  // reply, so the peer sees the failure as a missing body.
  if (!castrx_read_first_stream(data, datalen, &type, &audio_format)) return {};
  const castrx_callbacks_t& cb = castrx->callbacks;

  if (type == kStreamScreen) {
    if (cb.video_setup) cb.video_setup(cb.opaque, conn->remote_ip);
    // A repeated SETUP on the same connection calls video_setup again but begins the session only
    // once, keeping begin and end paired.
    if (!conn->screen_stream) {
      conn->screen_stream = true;
      if (cb.video_session_begin) cb.video_session_begin(cb.opaque, conn->remote_ip);
    }
    return streamsReply(kStreamScreen, castrx->data_port, -1);
  }
  if (type == kStreamAudio) {
    // The old receiver is released before the new one is created, so the connection never holds
    // two.
    castrx_rtp_destroy(conn->rtp);
    conn->rtp = nullptr;
    int codec = CASTRX_CODEC_AAC_ELD;
    if (audio_format == kAudioFormatPcm) codec = CASTRX_CODEC_PCM;
    if (audio_format == kAudioFormatRaw) codec = CASTRX_CODEC_RAW;
    conn->rtp = castrx_rtp_init(castrx->logger, &castrx->callbacks, codec);
    if (!conn->rtp) {
      logger_log(castrx->logger, LOGGER_ERR, "Error initializing the audio decoder");
      return {};
    }
    castrx_rtp_set_peer(conn->rtp, conn->remote_ip);
    unsigned short cport = 0, tport = 0, dport = 0;
    castrx_rtp_start(conn->rtp, 1, 0, 0, &cport, &tport, &dport, conn->local_ip);
    // The outcome of the start is read from the receiver's state, not from a return value.
    if (!castrx_rtp_is_running(conn->rtp)) {
      // Name no ports that nobody listens on.
      castrx_rtp_destroy(conn->rtp);
      // Must be cleared, or conn_destroy or the next SETUP would destroy the same receiver a
      // second time.
      conn->rtp = nullptr;
      return {};
    }
    return streamsReply(kStreamAudio, dport, cport);
  }
  return {};
}

void handleSetParameter(castrx_conn_s* conn, http_request_t* request) {
  castrx_t* castrx = conn->castrx;
  const char* content_type = http_request_get_header(request, "Content-Type");
  if (!content_type) return;
  int datalen = 0;
  const char* data = http_request_get_data(request, &datalen);
  if (std::strcmp(content_type, "text/parameters") == 0) {
    if (!conn->rtp) {
      logger_log(castrx->logger, LOGGER_WARNING, "CASTRX not initialized at SET_PARAMETER");
      return;
    }
    // The body is delimited by datalen, while strtof and sscanf need a terminated string, hence
    // the copy.
    std::string text = data ? std::string(data, static_cast<size_t>(datalen)) : std::string();
    if (text.rfind("volume: ", 0) == 0) {
      // Skips the 8 characters of "volume: ", so "volume: -15.0" yields -15.0. Text that is not a
      // number yields 0.
      float volume = std::strtof(text.c_str() + 8, nullptr);
      castrx_rtp_set_volume(conn->rtp, volume);
    } else if (text.rfind("progress: ", 0) == 0) {
      unsigned int start = 0, curr = 0, end = 0;
      // All three numbers are required: "progress: 100/250/900" gives start 100, curr 250 and end
      // 900, while "progress: 100/250" is ignored.
      if (std::sscanf(text.c_str() + 10, "%u/%u/%u", &start, &curr, &end) == 3) {
        castrx_rtp_set_progress(conn->rtp, start, curr, end);
      }
    }
  } else if (std::strcmp(content_type, "image/jpeg") == 0 ||
             std::strcmp(content_type, "image/png") == 0) {
    logger_log(castrx->logger, LOGGER_INFO, "Got image data of %d bytes", datalen);
    if (conn->rtp) {
      castrx_rtp_set_coverart(conn->rtp, data, datalen);
    } else {
      logger_log(castrx->logger, LOGGER_WARNING,
                 "CASTRX not initialized at SET_PARAMETER coverart");
    }
  } else if (std::strcmp(content_type, "application/x-dmap-tagged") == 0) {
    logger_log(castrx->logger, LOGGER_INFO, "Got metadata of %d bytes", datalen);
    if (conn->rtp) {
      castrx_rtp_set_metadata(conn->rtp, data, datalen);
    } else {
      logger_log(castrx->logger, LOGGER_WARNING,
                 "CASTRX not initialized at SET_PARAMETER metadata");
    }
  }
}

// Builds one reply per request. Without a method or CSeq it returns before touching *out.
void conn_request(void* ptr, http_request_t* request, http_response_t** out) {
  auto* conn = static_cast<castrx_conn_s*>(ptr);
  castrx_t* castrx = conn->castrx;
  const castrx_callbacks_t& cb = castrx->callbacks;
  const char* method = http_request_get_method(request);
  const char* cseq = http_request_get_header(request, "CSeq");
  if (!method || !cseq) return;
  const char* ip = conn->remote_ip;

  http_response_t* response = http_response_init("RTSP/1.0", 200, "OK");
  if (!response) return;
  const bool is_options = std::strcmp(method, "OPTIONS") == 0;
  // OPTIONS skips the password check, so it works as a keepalive even before the peer has
  // authenticated.
  if (is_options) {
    if (cb.video_keepalive) cb.video_keepalive(cb.opaque, ip);
  } else if (castrx->password[0]) {
    // The Authorization header proves knowledge of the password: it is checked, never logged.
    const char* auth = http_request_get_header(request, "Authorization");
    if (auth) logger_log(castrx->logger, LOGGER_DEBUG, "Our nonce: %s", conn->nonce);
    if (digest_is_valid(CASTRX_DIGEST_REALM, castrx->password, conn->nonce, method,
                        http_request_get_url(request), auth)) {
      logger_log(castrx->logger, LOGGER_DEBUG, "Authentication successful!");
    } else {
      // The prepared 200 reply is replaced, so the headers added here are the only ones the 401
      // carries. CSeq is repeated because the peer matches replies to requests by it.
      http_response_destroy(response);
      response = http_response_init("RTSP/1.0", 401, "Unauthorized");
      std::string challenge = std::string("Digest realm=\"") + CASTRX_DIGEST_REALM +
                              "\", nonce=\"" + conn->nonce + "\"";
      http_response_add_header(response, "WWW-Authenticate", challenge.c_str());
      http_response_add_header(response, "CSeq", cseq);
      http_response_add_header(response, "Apple-Jack-Status", "connected; type=analog");
      logger_log(castrx->logger, LOGGER_DEBUG, "Authentication unsuccessful, sending Unauthorized");
      http_response_finish(response, nullptr, 0);
      *out = response;
      return;
    }
  }
  http_response_add_header(response, "CSeq", cseq);
  http_response_add_header(response, "Apple-Jack-Status", "connected; type=analog");

  // A request with a challenge is answered by the signature alone: the method branches below do
  // not run for it.
  if (const char* challenge = http_request_get_header(request, "Apple-Challenge")) {
    char signature[512];
    int ret =
        rsakey_sign(castrx->rsakey, signature, sizeof(signature), challenge, conn->local.data(),
                    static_cast<int>(conn->local.size()), castrx->hwaddr, castrx->hwaddrlen);
    logger_log(castrx->logger, LOGGER_DEBUG, "Got challenge: %s", challenge);
    if (ret == 0) {
      http_response_add_header(response, "Apple-Response", signature);
      logger_log(castrx->logger, LOGGER_DEBUG, "Got response: %s", signature);
    } else {
      logger_log(castrx->logger, LOGGER_WARNING, "Could not answer the challenge (%d)", ret);
    }
    http_response_finish(response, nullptr, 0);
    *out = response;
    return;
  }

  std::string body;
  if (std::strcmp(method, "POST") == 0) {
    if (std::strcmp(http_request_get_url(request), "/auth-setup") == 0) {
      int datalen = 0;
      const char* data = http_request_get_data(request, &datalen);
      // The body is echoed back unchanged. A POST to another path gets an empty 200.
      if (data) body.assign(data, static_cast<size_t>(datalen));
    }
  } else if (is_options) {
    http_response_add_header(response, "Public",
                             "ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, "
                             "GET_PARAMETER, SET_PARAMETER");
  } else if (std::strcmp(method, "ANNOUNCE") == 0) {
    handleAnnounce(conn, request, response);
  } else if (std::strcmp(method, "SETUP") == 0) {
    int datalen = 0;
    if (http_request_get_data(request, &datalen)) {
      body = handleSetup(conn, request);
      http_response_add_header(response, "Session", "BACEFDFE");
    }
  } else if (std::strcmp(method, "SET_PARAMETER") == 0) {
    handleSetParameter(conn, request);
  } else if (std::strcmp(method, "FLUSH") == 0) {
    // Stays -1 unless RTP-Info begins with "seq=". atoi stops at the first non-digit, so
    // "seq=1234;rtptime=5" gives 1234.
    int next_seq = -1;
    if (const char* info = http_request_get_header(request, "RTP-Info")) {
      logger_log(castrx->logger, LOGGER_INFO, "Flush with RTP-Info: %s", info);
      if (std::strncmp(info, "seq=", 4) == 0) next_seq = std::atoi(info + 4);
    }
    if (conn->rtp) {
      castrx_rtp_flush(conn->rtp, next_seq);
    } else {
      logger_log(castrx->logger, LOGGER_WARNING, "CASTRX not initialized at FLUSH");
    }
  } else if (std::strcmp(method, "TEARDOWN") == 0) {
    int datalen = 0;
    const char* data = http_request_get_data(request, &datalen);
    int64_t type = -1;
    if (castrx_read_first_stream(data, datalen, &type, nullptr)) {
      if (type == kStreamScreen && cb.video_close) cb.video_close(cb.opaque, ip);
      // Unlike the other video callbacks, this one takes the address first and the host's user
      // data instead of the service pointer.
      if (type == kStreamScreenEnded && cb.video_abort) cb.video_abort(ip, cb.cls);
    }
    http_response_add_header(response, "Connection", "close");
    http_response_set_disconnect(response, 1);
  } else if (std::strcmp(method, "RECORD") == 0) {
    http_response_add_header(response, "Audio-Latency", "3750");
  } else if (std::strcmp(method, "GET_PARAMETER") == 0) {
    http_response_add_header(response, "Content-Type", "text/parameters");
    body = "Volume 1.000000";
  }
  // The size is passed explicitly because a SETUP body is binary. Branches that set no body send
  // an empty one.
  http_response_finish(response, body.data(), static_cast<int>(body.size()));
  *out = response;
}

}  // namespace

castrx_t* castrx_init(int max_clients, const castrx_callbacks_t* callbacks, const char* pemkey) {
  CASTRX_REQUIRE(callbacks && pemkey && max_clients > 0 && max_clients < 100);
  if (netutils_init() < 0) return nullptr;
  if (!callbacks->audio_init || !callbacks->audio_process || !callbacks->audio_destroy) {
    return nullptr;
  }
  auto* castrx = new (std::nothrow) castrx_s();
  if (!castrx) return nullptr;
  castrx->logger = logger_init();
  castrx->callbacks = *callbacks;
  castrx->rsakey = rsakey_init_pem(pemkey);
  if (!castrx->logger || !castrx->rsakey) {
    // castrx_destroy copes with a half-built object: httpd is still null here and is skipped.
    castrx_destroy(castrx);
    return nullptr;
  }
  httpd_callbacks_t hcb{castrx, conn_init, conn_request, conn_destroy};
  castrx->httpd = httpd_init(castrx->logger, &hcb, max_clients);
  if (!castrx->httpd) {
    castrx_destroy(castrx);
    return nullptr;
  }
  // The per-address limit never exceeds the table: max_clients 4 gives 4, and 20 gives 8.
  httpd_set_max_connections_per_address(castrx->httpd,
                                        std::min(max_clients, CASTRX_MAX_CLIENTS_PER_ADDRESS));
  return castrx;
}

void castrx_destroy(castrx_t* castrx) {
  if (!castrx) return;
  // The server goes first because its connection hooks use the logger, the key and the callbacks
  // released after it.
  if (castrx->httpd) httpd_destroy(castrx->httpd);
  rsakey_destroy(castrx->rsakey);
  logger_destroy(castrx->logger);
  delete castrx;
}

void castrx_set_log_level(castrx_t* castrx, int level) {
  CASTRX_REQUIRE(castrx);
  logger_set_level(castrx->logger, level);
}

void castrx_set_log_callback(castrx_t* castrx, logger_callback_t callback, void* cls) {
  CASTRX_REQUIRE(castrx);
  logger_set_callback(castrx->logger, callback, cls);
}

// Read at each screen SETUP, so a change affects later replies only; a peer already answered keeps
// the old port.
void castrx_set_data_port(castrx_t* castrx, uint16_t port) {
  CASTRX_REQUIRE(castrx);
  castrx->data_port = port;
}

int castrx_start(castrx_t* castrx, uint16_t* port, const unsigned char* hwaddr, int hwaddrlen,
                 const char* password, const char* bind_address) {
  CASTRX_REQUIRE(castrx && port && hwaddr);
  if (hwaddrlen < 0 || hwaddrlen > 6) return -1;
  // Cleared first, so that a null password means no authentication even if an earlier start had
  // set one.
  castrx->password[0] = '\0';
  if (password) {
    if (std::strlen(password) > 64) return -1;
    std::snprintf(castrx->password, sizeof(castrx->password), "%s", password);
  }
  // The range check above keeps this copy inside the 6-byte array.
  std::memcpy(castrx->hwaddr, hwaddr, static_cast<size_t>(hwaddrlen));
  castrx->hwaddrlen = hwaddrlen;
  // Listening begins last, so the first connection already finds the password and hardware address
  // in place.
  return httpd_start(castrx->httpd, port, bind_address);
}

void castrx_stop(castrx_t* castrx) {
  CASTRX_REQUIRE(castrx);
  httpd_stop(castrx->httpd);
}

/*
 * Lets a test hold the peer's end of a session with a server on loopback. Requests go out on one
 * TCP connection, and replies are cut from that connection's buffer, so bytes beyond one reply
 * wait for the next read. The set-up and tear-down calls go through request(), which numbers,
 * sends and then waits for a reply. The packet builders only return bytes; the test sends them
 * itself, over a connection or with sendUdp(). connectControl() must succeed before the first
 * request.
 */
#pragma once

// The room receiver's side of the stream receiver library, for tests: it opens the control
// connection, speaks the RTSP-style requests with binary property-list bodies, streams packets
// behind the 128-byte media header and sends RTP audio. Written from the protocol, sharing no
// code with the library.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <plist/plist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/castrx/FakeConnection.h"

namespace castrxtest {

// headers keeps repeated names as they came, and raw holds exactly the bytes taken from the
// connection for this reply.
struct RtspReply {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
  std::string raw;

  // Names match without regard to case, and the first of several equal names wins.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
    }
    return std::nullopt;
  }
};

// The control connection and the UDP socket both bind to source_, so the server sees them come
// from one address.
class FakeRoomReceiver {
 public:
  explicit FakeRoomReceiver(const char* source = "127.0.0.1") : source_(source) {}

  // Connecting again drops the old connection and its unread bytes, but the request numbers of
  // request() go on counting.
  bool connectControl(uint16_t port) { return control_.connect(port, source_.c_str()); }
  FakeConnection& control() { return control_; }

  // Sends one request; headers are written in the given order after CSeq (unless cseq < 0).
  bool sendRequest(const std::string& method, const std::string& url, int cseq,
                   const std::vector<std::pair<std::string, std::string>>& headers = {},
                   const std::string& body = {}) {
    std::string req = method + " " + url + " RTSP/1.0\r\n";
    if (cseq >= 0) req += "CSeq: " + std::to_string(cseq) + "\r\n";
    for (const auto& [n, v] : headers) req += n + ": " + v + "\r\n";
    // An empty body sends no Content-Length at all, not a zero.
    if (!body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    return control_.send(req);
  }

  // Reads one reply (status line, headers, Content-Length body).
  std::optional<RtspReply> readReply(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A reference, not a copy: fill() appends to this same buffer, and each round looks at it
    // anew.
    std::string& buf = control_.buffer();
    for (;;) {
      size_t end = buf.find("\r\n\r\n");
      if (end != std::string::npos) {
        RtspReply reply;
        std::string head = buf.substr(0, end);
        size_t line_end = head.find("\r\n");
        reply.status_line = head.substr(0, line_end);
        size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
          size_t next = head.find("\r\n", pos);
          // The last header line has no line end, since the head was cut before the blank line; it
          // runs to the end of the head.
          if (next == std::string::npos) next = head.size();
          std::string line = head.substr(pos, next - pos);
          // A line without this separator is left out of headers but still stands in raw.
          size_t colon = line.find(": ");
          if (colon != std::string::npos) {
            reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
          }
          pos = next + 2;
        }
        size_t body_len = 0;
        if (auto cl = reply.header("Content-Length")) body_len = std::stoul(*cl);
        // With the head ending at 40 and a body of 10, the reply is complete at 40 + 4 + 10 = 54
        // bytes. With fewer, the parsed head is dropped and read again after the next fill.
        if (buf.size() >= end + 4 + body_len) {
          reply.body = buf.substr(end + 4, body_len);
          reply.raw = buf.substr(0, end + 4 + body_len);
          buf.erase(0, end + 4 + body_len);
          return reply;
        }
      }
      // Taken anew each round, so a reply that arrives in many pieces still shares one deadline.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // On a time-out or a closed connection, the part that did arrive stays in the buffer.
      if (left.count() <= 0 || !control_.fill(left)) return std::nullopt;
    }
  }

  std::optional<RtspReply> request(
      const std::string& method, const std::string& url,
      const std::vector<std::pair<std::string, std::string>>& headers = {},
      const std::string& body = {}) {
    // The number is raised before sending, so the first request carries 1 and a failed send uses
    // its number up.
    if (!sendRequest(method, url, ++cseq_, headers, body)) return std::nullopt;
    // The reply is not matched by CSeq: one left unread after a direct sendRequest() would be
    // returned here instead.
    return readReply();
  }

  // {"streams": [{"type": type, ...extra integer keys}]} as a binary property list.
  static std::string streamsBody(int type, const std::map<std::string, uint64_t>& extra = {}) {
    plist_t root = plist_new_dict();
    plist_t streams = plist_new_array();
    plist_t stream = plist_new_dict();
    // The containers take ownership of the items put into them, so freeing root at the end frees
    // the whole tree.
    plist_dict_set_item(stream, "type", plist_new_uint(static_cast<uint64_t>(type)));
    for (const auto& [k, v] : extra) plist_dict_set_item(stream, k.c_str(), plist_new_uint(v));
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root, "streams", streams);
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &bin, &len);
    // Built with the length, as the binary form may contain zero bytes.
    std::string out(bin, len);
    plist_to_bin_free(bin);
    plist_free(root);
    return out;
  }

  // Reads an integer of the first stream of a reply body; -1 when absent.
  static int64_t replyStreamInt(const std::string& body, const char* key) {
    plist_t root = nullptr;
    plist_from_bin(body.data(), static_cast<uint32_t>(body.size()), &root);
    // A body that does not parse gives -1, as do an empty stream list and a value that is not an
    // integer.
    if (!root) return -1;
    int64_t result = -1;
    plist_t streams = plist_dict_get_item(root, "streams");
    if (streams && plist_array_get_size(streams) > 0) {
      // Items fetched from the tree still belong to it, so root is freed only after the value has
      // been copied out.
      plist_t item = plist_dict_get_item(plist_array_get_item(streams, 0), key);
      if (item && plist_get_node_type(item) == PLIST_UINT) {
        uint64_t v = 0;
        plist_get_uint_val(item, &v);
        result = static_cast<int64_t>(v);
      }
    }
    plist_free(root);
    return result;
  }

  std::optional<RtspReply> setup(int type, const std::map<std::string, uint64_t>& extra = {}) {
    return request("SETUP", "rtsp://127.0.0.1/1", {}, streamsBody(type, extra));
  }
  // A negative type sends no body, so the request names no stream.
  std::optional<RtspReply> teardown(int type) {
    return request("TEARDOWN", "rtsp://127.0.0.1/1", {},
                   type < 0 ? std::string() : streamsBody(type));
  }

  // Media packet: 128-byte little-endian header (length, type, zero, timestamp), then payload.
  static std::string mediaPacket(uint16_t type, const std::string& payload, uint64_t ts = 0) {
    std::string header(128, '\0');
    uint32_t len = static_cast<uint32_t>(payload.size());
    // Lowest byte first: a payload of 300 bytes (0x12C) gives 2C 01 00 00.
    for (int i = 0; i < 4; i++) header[static_cast<size_t>(i)] = static_cast<char>(len >> (8 * i));
    header[4] = static_cast<char>(type & 0xff);
    header[5] = static_cast<char>(type >> 8);
    for (int i = 0; i < 8; i++)
      header[static_cast<size_t>(8 + i)] = static_cast<char>(ts >> (8 * i));
    return header + payload;
  }

  // RTP packet: V=2, payload type 96, the sequence number, a timestamp and an SSRC.
  static std::string rtpPacket(uint16_t seq, const std::string& payload) {
    std::string p(12, '\0');
    p[0] = static_cast<char>(0x80);
    p[1] = 96;
    p[2] = static_cast<char>(seq >> 8);
    p[3] = static_cast<char>(seq & 0xff);
    // Advances 480 per sequence number: 3 gives 1440 (0x5A0), written highest byte first as 00 00
    // 05 A0. It starts again at 0 when the sequence number wraps.
    uint32_t ts = static_cast<uint32_t>(seq) * 480;
    for (int i = 0; i < 4; i++)
      p[static_cast<size_t>(4 + i)] = static_cast<char>(ts >> (24 - 8 * i));
    p[8] = 0x12;
    p[9] = 0x34;
    p[10] = 0x56;
    p[11] = 0x78;
    return p + payload;
  }

  // A retransmitted packet on the control port: 4-byte header (second byte 0x56 | marker) + RTP.
  static std::string retransmitPacket(uint16_t seq, const std::string& payload) {
    // The last two bytes are fixed; seq appears only in the RTP header that follows, at offsets 6
    // and 7.
    std::string head = {static_cast<char>(0x80), static_cast<char>(0xD6), 0, 1};
    return head + rtpPacket(seq, payload);
  }

  bool sendUdp(uint16_t port, const std::string& datagram) {
    // Opened on the first send and then kept, so later datagrams leave from the same port.
    if (udp_ < 0) {
      udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in src{};
      src.sin_family = AF_INET;
      inet_pton(AF_INET, source_.c_str(), &src.sin_addr);
      ::bind(udp_, reinterpret_cast<sockaddr*>(&src), sizeof(src));
    }
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    // True means the kernel took the whole datagram, not that the server received it.
    return ::sendto(udp_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&dst),
                    sizeof(dst)) == static_cast<ssize_t>(datagram.size());
  }

  // The control connection closes itself as a member; only the UDP socket is a bare descriptor.
  ~FakeRoomReceiver() {
    if (udp_ >= 0) ::close(udp_);
  }

 private:
  std::string source_;
  FakeConnection control_;
  // Advanced by request() alone; sendRequest() uses the caller's number and leaves this one as it
  // is.
  int cseq_ = 0;
  int udp_ = -1;
};

}  // namespace castrxtest

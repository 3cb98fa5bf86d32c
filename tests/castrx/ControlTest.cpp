/*
 * Runs the castrx server on loopback and talks to it as a receiver would: requests go over a
 * control connection and audio over UDP, and the tests check the replies, the callbacks noted by
 * the recorder and the captured log lines. The fixture creates the server, but each test has to
 * start it before sending anything. Callbacks can arrive after the reply that belongs to them, so
 * tests wait on the recorder where timing matters and hold its mutex while reading its lists.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "castrx/Recorder.h"
#include "castrx/TestKey.h"
#include "castrx/castrx.h"
#include "castrx/http_request.h"
#include "support/DeepDocuments.h"
#include "support/ProcessMemory.h"
#include "support/castrx/FakeRoomReceiver.h"

namespace {

using castrxtest::FakeRoomReceiver;
using castrxtest::Recorder;
using castrxtest::TestKey;
using namespace std::chrono_literals;

// The 6 bytes passed to castrx_start; they also become part of the block the server signs in
// answer to a challenge.
const unsigned char kHwAddr[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
constexpr uint16_t kDataPort = 4321;

// Guards g_log, which the log callback appends to while tests search it.
std::mutex g_log_mutex;
std::vector<std::string> g_log;
void captureLog(void*, int, const char* msg) {
  std::lock_guard lock(g_log_mutex);
  g_log.emplace_back(msg);
}
// Compares whole lines, so a search for "aeskeylen: 16" is not satisfied by a longer line that
// merely starts that way.
bool logged(const std::string& line) {
  std::lock_guard lock(g_log_mutex);
  for (const auto& l : g_log) {
    if (l == line) return true;
  }
  return false;
}

// Holds one server, one recorder and one peer per test. gtest calls TearDown before it destroys
// the members, so the server is destroyed while the recorder behind its callbacks still exists.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The log is global and outlives the fixture; without clearing it, a line from an earlier
      // test could satisfy logged().
      std::lock_guard lock(g_log_mutex);
      g_log.clear();
    }
    // The callback table is a member, so it lives as long as the server that was given it.
    cb_ = recorder_.callbacks();
    castrx_ = castrx_init(4, &cb_, TestKey::get().pem.c_str());
    ASSERT_NE(castrx_, nullptr);
    castrx_set_log_level(castrx_, 8);
    castrx_set_log_callback(castrx_, captureLog, nullptr);
    // Has to be set before a SETUP for the screen stream, whose reply is expected to carry this
    // port.
    castrx_set_data_port(castrx_, kDataPort);
  }
  // Kept out of SetUp because some tests need a password and others call castrx_start themselves.
  // port_ goes in as 0 and comes back as the port to connect to. The last argument is the one
  // address the server accepts as its peer. A failed ASSERT in here leaves this helper only; the
  // calling test runs on but is marked as failed.
  void start(const char* password = nullptr) {
    ASSERT_EQ(castrx_start(castrx_, &port_, kHwAddr, 6, password, "127.0.0.1"), 1);
    ASSERT_TRUE(peer_.connectControl(port_));
  }
  void TearDown() override { castrx_destroy(castrx_); }

  Recorder recorder_;
  castrx_callbacks_t cb_{};
  castrx_t* castrx_ = nullptr;
  uint16_t port_ = 0;
  FakeRoomReceiver peer_;
};

TEST_F(ControlTest, OptionsReplyIsExact) {
  start();
  ASSERT_TRUE(peer_.sendRequest("OPTIONS", "*", 3));
  auto reply = peer_.readReply();
  ASSERT_TRUE(reply);
  // Compares the raw bytes, which also pins the order of the headers, their spacing and the blank
  // line at the end.
  EXPECT_EQ(reply->raw,
            "RTSP/1.0 200 OK\r\n"
            "CSeq: 3\r\n"
            "Apple-Jack-Status: connected; type=analog\r\n"
            "Public: ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, "
            "SET_PARAMETER\r\n"
            "\r\n");
}

TEST_F(ControlTest, RequestWithoutCSeqGetsNoReply) {
  start();
  // A sequence number of -1 leaves the CSeq header out. The second request carries 5, so the CSeq
  // of the first reply to arrive shows which request was answered.
  ASSERT_TRUE(peer_.sendRequest("OPTIONS", "*", -1));
  ASSERT_TRUE(peer_.sendRequest("GET_PARAMETER", "rtsp://127.0.0.1/1", 5));
  auto reply = peer_.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("CSeq"), "5");
  // "Volume 1.000000" is 6 + 1 + 8 = 15 characters.
  EXPECT_EQ(reply->header("Content-Length"), "15");
  EXPECT_EQ(reply->header("Content-Type"), "text/parameters");
  EXPECT_EQ(reply->body, "Volume 1.000000");
  EXPECT_FALSE(peer_.readReply(200ms));  // nothing for the first request
}

TEST_F(ControlTest, ChallengeReplyVerifiesUnderThePublicKey) {
  start();
  std::string challenge = "0123456789abcdef";
  std::string b64 = castrxtest::b64NoPad(reinterpret_cast<const unsigned char*>(challenge.data()),
                                         challenge.size());
  auto reply = peer_.request("OPTIONS", "*", {{"Apple-Challenge", b64}});
  ASSERT_TRUE(reply);
  // An answer to a challenge carries the signature in place of the list of methods.
  EXPECT_FALSE(reply->header("Public"));
  auto response = reply->header("Apple-Response");
  ASSERT_TRUE(response);
  // The signature has 256 bytes, which is 85 groups of three and one byte over: 85 * 4 + 2 = 342
  // base64 characters without padding.
  EXPECT_EQ(response->size(), 342u);

  std::string sig = castrxtest::b64Decode(*response);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(TestKey::get().pkey, nullptr);
  EVP_PKEY_verify_recover_init(ctx);
  // Without padding handling, the recover call returns the whole signed block, so the padding
  // bytes can be compared as well as the data.
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
  std::string block(256, '\0');
  size_t len = block.size();
  ASSERT_EQ(EVP_PKEY_verify_recover(ctx, reinterpret_cast<unsigned char*>(block.data()), &len,
                                    reinterpret_cast<const unsigned char*>(sig.data()), sig.size()),
            1);
  EVP_PKEY_CTX_free(ctx);
  // Restores leading zero bytes up to 256, should the recovered block be shorter, so that it lines
  // up with the expected one.
  block = std::string(256 - len, '\0') + block.substr(0, len);
  // 00 01 FF.. 00 | challenge | 127.0.0.1 | hardware address | 6 zero bytes (26 -> 32)
  std::string want = std::string("\x00\x01", 2) + std::string(256 - 32 - 3, '\xff') +
                     std::string(1, '\0') + challenge + std::string("\x7f\x00\x00\x01", 4) +
                     std::string(reinterpret_cast<const char*>(kHwAddr), 6) + std::string(6, '\0');
  // The lengths add up to the modulus size: 2 + 221 + 1 + 32 = 256, where the 32 are 16 of
  // challenge, 4 of address, 6 of hardware address and 6 of fill.
  EXPECT_EQ(block, want);
}

// Plays the sending side: it encrypts a 16-byte key with the public half of the test key and puts
// it into the session description. The reply does not show the unwrapped key, so the logged
// lengths stand as evidence that the server recovered it.
TEST_F(ControlTest, AnnounceUnwrapsTheKey) {
  start();
  std::string aes = "KKKKKKKKKKKKKKKK";
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(TestKey::get().pkey, nullptr);
  EVP_PKEY_encrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1());
  std::string wrapped(256, '\0');
  // Goes in as the room in the buffer and comes out as the number of bytes written, which is the
  // length encoded below.
  size_t wlen = wrapped.size();
  EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(wrapped.data()), &wlen,
                   reinterpret_cast<const unsigned char*>(aes.data()), aes.size());
  EVP_PKEY_CTX_free(ctx);
  // Unlike the key, the IV travels as plain base64 without RSA around it.
  std::string iv(16, 'i');
  std::string sdp =
      "v=0\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 mpeg4-generic/44100/2\r\na=rsaaeskey:" +
      castrxtest::b64NoPad(reinterpret_cast<const unsigned char*>(wrapped.data()), wlen) +
      "\r\na=aesiv:" + castrxtest::b64NoPad(reinterpret_cast<const unsigned char*>(iv.data()), 16) +
      "\r\n";
  auto reply =
      peer_.request("ANNOUNCE", "rtsp://127.0.0.1/1", {{"Content-Type", "application/sdp"}}, sdp);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status_line, "RTSP/1.0 200 OK");
  EXPECT_TRUE(logged("aeskeylen: 16"));
  EXPECT_TRUE(logged("aesivlen: 16"));
  EXPECT_TRUE(logged("rtpmap: 96 mpeg4-generic/44100/2"));
}

TEST_F(ControlTest, SetupOfScreenStreamAnnouncesTheDataPort) {
  start();
  auto reply = peer_.setup(110, {{"window8upVersion", 1}});
  ASSERT_TRUE(reply);
  // Guards the indexed reads below, which check the position of each header and not just its
  // presence.
  ASSERT_GE(reply->headers.size(), 4u);
  EXPECT_EQ(reply->headers[0].first, "CSeq");
  EXPECT_EQ(reply->headers[1].first, "Apple-Jack-Status");
  EXPECT_EQ(reply->headers[2], (std::pair<std::string, std::string>{"Session", "BACEFDFE"}));
  EXPECT_EQ(reply->headers[3].first, "Content-Length");
  EXPECT_EQ(FakeRoomReceiver::replyStreamInt(reply->body, "type"), 110);
  EXPECT_EQ(FakeRoomReceiver::replyStreamInt(reply->body, "dataPort"), kDataPort);
  std::lock_guard lock(recorder_.mutex);
  EXPECT_EQ(recorder_.setups, std::vector<std::string>{"127.0.0.1"});
}

// Two ways of naming no stream are told apart: with no body at all the reply lacks the Session
// header, while a body that is not a property list still gets the header but an empty reply body.
TEST_F(ControlTest, SetupBodiesThatNameNoStream) {
  start();
  auto empty = peer_.request("SETUP", "rtsp://127.0.0.1/1");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->header("Session"));
  auto text = peer_.request("SETUP", "rtsp://127.0.0.1/1", {}, "not a property list");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->header("Session"), "BACEFDFE");
  EXPECT_TRUE(text->body.empty());
}

// Stream lists no receiver sends: 200,000 nested arrays (1.8 MB, under the body limit), which
// the property-list parser would follow one stack frame per level, and a few hundred bytes of
// doubly shared arrays it would copy into 2^41 objects. Neither SETUP nor TEARDOWN reads them;
// the connection and the server go on.
TEST_F(ControlTest, BodiesNestedOrSharedBeyondAnyRealListNameNoStream) {
  start();
  const std::string nested = testsupport::nestedArraysBplist(200000, true);
  // Keeps the body under the size limit, so that it is the nesting that is put to the test and not
  // the limit.
  ASSERT_LT(nested.size(), size_t(HTTP_REQUEST_MAX_BODY));
  for (const std::string& body : {nested, testsupport::sharedArraysBplist(40)}) {
    auto reply = peer_.request("SETUP", "rtsp://127.0.0.1/1", {}, body);
    ASSERT_TRUE(reply) << "no reply to a body of " << body.size() << " bytes";
    EXPECT_EQ(reply->status_line, "RTSP/1.0 200 OK");
    EXPECT_TRUE(reply->body.empty()) << "a stream was set up";
  }
  // Sent on the same connection, to show that it survived both bodies.
  auto options = peer_.request("OPTIONS", "*");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status_line, "RTSP/1.0 200 OK");
  auto teardown = peer_.request("TEARDOWN", "rtsp://127.0.0.1/1", {}, nested);
  ASSERT_TRUE(teardown);
  EXPECT_EQ(teardown->header("Connection"), "close");
  EXPECT_TRUE(peer_.control().waitClosed());

  // The teardown closed the first connection, so a second one shows that the server itself still
  // accepts peers and sets up streams.
  FakeRoomReceiver next;
  ASSERT_TRUE(next.connectControl(port_));
  auto setup = next.setup(110);
  ASSERT_TRUE(setup);
  EXPECT_EQ(FakeRoomReceiver::replyStreamInt(setup->body, "dataPort"), kDataPort);
  std::lock_guard lock(recorder_.mutex);
  // The single entry comes from the last, ordinary setup; the refused bodies added none.
  EXPECT_EQ(recorder_.setups, std::vector<std::string>{"127.0.0.1"});
  EXPECT_TRUE(recorder_.video_closes.empty());
}

// {"streams": [{"type": type, "name": "\u00e9\u0000b"}]}, the name in UTF-16.
std::string streamNamedWithNul(int type) {
  using namespace testsupport::deepdoc_detail;
  // Objects refer to each other by their index in this list: 0 is the outer dictionary, 2 the
  // array and 3 the stream. A dictionary lists its key references first and then its values, hence
  // 4 and 6 ("type", "name") before 5 and 7. The type is stored in a single byte, which 110 and
  // 119 both fit.
  return bplist({"\xD1" + ref(1) + ref(2), "\x57streams", "\xA1" + ref(3),
                 "\xD2" + ref(4) + ref(6) + ref(5) + ref(7), "\x54type",
                 std::string("\x10", 1) + static_cast<char>(type), "\x54name",
                 std::string("\x63\x00\xE9\x00\x00\x00b", 7)});
}

// A string holding U+0000 ends in the property-list library's string getter, which asserts it
// holds none and aborts the process. Every reader refuses such lists before parsing them, so
// here they name no stream, and the connection goes on.
TEST_F(ControlTest, StreamListsWithAStringHoldingNulNameNoStream) {
  start();
  for (const std::string& body : {streamNamedWithNul(110), testsupport::nulStringBplist()}) {
    auto reply = peer_.request("SETUP", "rtsp://127.0.0.1/1", {}, body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status_line, "RTSP/1.0 200 OK");
    EXPECT_TRUE(reply->body.empty()) << "a stream was set up";
  }
  // Opens a real screen stream, so that the teardown below would have something to close if its
  // body were read.
  ASSERT_TRUE(peer_.setup(110));
  auto teardown = peer_.request("TEARDOWN", "rtsp://127.0.0.1/1", {}, streamNamedWithNul(119));
  ASSERT_TRUE(teardown);
  EXPECT_EQ(teardown->header("Connection"), "close");
  std::lock_guard lock(recorder_.mutex);
  EXPECT_EQ(recorder_.setups, std::vector<std::string>{"127.0.0.1"});
  // Type 119 would have closed the open stream, as TeardownOfEndedScreenStreamClosesOnce shows, so
  // an empty list means the body was ignored.
  EXPECT_TRUE(recorder_.video_closes.empty());
}

// The SETUP that asked for 8.6 GB: a 1 MB body holding 8,184 references to one 1 MB string,
// within the object limit, which the property-list parser copies once per reference. Neither
// SETUP nor TEARDOWN reads it: the process's peak memory grows by a few copies of the body at
// most.
TEST_F(ControlTest, SharedStringsStandingForGigabytesAreNotRead) {
  start();
  const std::string body = testsupport::sharedStringBplist({8184}, size_t(1) << 20);
  ASSERT_LT(body.size(), size_t(HTTP_REQUEST_MAX_BODY));
  // Were the copies made after all, they would fail on the cap rather than fill the machine.
  testsupport::AddressSpaceCap cap(size_t(1) << 30);
  testsupport::resetPeakResident();  // where the kernel can't, the peak so far is the baseline
  // Taken after the body is built and the peak is reset, so the body itself does not count as
  // growth.
  const size_t before = testsupport::peakResidentBytes();
  auto setup = peer_.request("SETUP", "rtsp://127.0.0.1/1", {}, body);
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup->status_line, "RTSP/1.0 200 OK");
  EXPECT_TRUE(setup->body.empty());
  auto teardown = peer_.request("TEARDOWN", "rtsp://127.0.0.1/1", {}, body);
  ASSERT_TRUE(teardown);
  EXPECT_EQ(teardown->header("Connection"), "close");
  const size_t grown = testsupport::peakResidentBytes() - before;
  // Leaves 64 MB for copies of the 1 MB body and for ordinary allocations, far below the 8.6 GB
  // that copying each reference would take.
  EXPECT_LT(grown, size_t(64) << 20) << "the peak resident size grew by " << grown << " bytes";
}

// Sets up the audio stream four times over one connection. The format value picks the codec, and a
// request without one gets codec 2, the same as 0x1000000.
TEST_F(ControlTest, SetupOfAudioPicksTheCodecAndOpensWorkingPorts) {
  struct Row {
    const char* name;
    int64_t format;  // -1: no "audioFormat"
    int codec;
  };
  start();
  for (Row r : {Row{"pcm", 0x1000, 4}, Row{"raw", 0x40000, 1}, Row{"eld", 0x1000000, 2},
                Row{"absent", -1, 2}}) {
    {
      // Drops the packets of the previous row, so the wait below can only be satisfied by a packet
      // of this one.
      std::lock_guard lock(recorder_.mutex);
      recorder_.audio.clear();
    }
    std::map<std::string, uint64_t> extra;
    if (r.format >= 0) extra["audioFormat"] = static_cast<uint64_t>(r.format);
    auto reply = peer_.setup(96, extra);
    ASSERT_TRUE(reply) << r.name;
    int64_t data_port = FakeRoomReceiver::replyStreamInt(reply->body, "dataPort");
    int64_t control_port = FakeRoomReceiver::replyStreamInt(reply->body, "controlPort");
    ASSERT_GT(data_port, 0) << r.name;
    ASSERT_GT(control_port, 0) << r.name;
    EXPECT_NE(data_port, control_port);
    // The codec reaches the recorder through a callback, so it is awaited here and not read
    // straight after the reply.
    ASSERT_TRUE(recorder_.waitFor([&](Recorder& rec) {
      return !rec.audio_inits.empty() && rec.audio_inits.back() == r.codec;
    })) << r.name;

    ASSERT_TRUE(peer_.sendUdp(static_cast<uint16_t>(data_port),
                              FakeRoomReceiver::rtpPacket(100, "pcm-bytes")));
    ASSERT_TRUE(recorder_.waitFor([](Recorder& rec) { return !rec.audio.empty(); })) << r.name;
    std::lock_guard lock(recorder_.mutex);
    EXPECT_EQ(recorder_.audio[0].codec, r.codec) << r.name;
    EXPECT_EQ(recorder_.audio[0].ip, "127.0.0.1");
    // Raw codecs hand the payload on; garbage for the decoder comes out empty.
    EXPECT_EQ(recorder_.audio[0].data, r.codec == 2 ? "" : "pcm-bytes") << r.name;
  }
}

TEST_F(ControlTest, AudioFromAStrangerIsDropped) {
  start();
  auto reply = peer_.setup(96, {{"audioFormat", 0x1000}});
  ASSERT_TRUE(reply);
  auto port = static_cast<uint16_t>(FakeRoomReceiver::replyStreamInt(reply->body, "dataPort"));
  FakeRoomReceiver stranger("127.0.0.2");
  // The stranger's packet goes first, so by the time the second one is recorded it would normally
  // be in the list too, had it been let through.
  ASSERT_TRUE(stranger.sendUdp(port, FakeRoomReceiver::rtpPacket(1, "intruder")));
  ASSERT_TRUE(peer_.sendUdp(port, FakeRoomReceiver::rtpPacket(7, "receiver")));
  ASSERT_TRUE(recorder_.waitFor([](Recorder& rec) { return !rec.audio.empty(); }));
  std::lock_guard lock(recorder_.mutex);
  ASSERT_EQ(recorder_.audio.size(), 1u);
  EXPECT_EQ(recorder_.audio[0].data, "receiver");
}

TEST_F(ControlTest, ParametersAndFlushReachTheAudioStream) {
  start();
  ASSERT_TRUE(peer_.setup(96, {{"audioFormat", 0x1000}}));
  // The Content-Type decides where a SET_PARAMETER body goes: text/parameters is read as a volume
  // line, while application/x-dmap-tagged is handed on as metadata unchanged.
  auto vol = peer_.request("SET_PARAMETER", "rtsp://127.0.0.1/1",
                           {{"Content-Type", "text/parameters"}}, "volume: -20.5\r\n");
  ASSERT_TRUE(vol);
  EXPECT_TRUE(vol->body.empty());
  ASSERT_TRUE(peer_.request("SET_PARAMETER", "rtsp://127.0.0.1/1",
                            {{"Content-Type", "application/x-dmap-tagged"}}, "dmap"));
  ASSERT_TRUE(peer_.request("FLUSH", "rtsp://127.0.0.1/1", {{"RTP-Info", "seq=1234;rtptime=0"}}));
  ASSERT_TRUE(recorder_.waitFor([](Recorder& rec) {
    return !rec.volumes.empty() && !rec.metadata.empty() && rec.flushes == 1;
  }));
  std::lock_guard lock(recorder_.mutex);
  EXPECT_FLOAT_EQ(recorder_.volumes[0], -20.5f);
  EXPECT_EQ(recorder_.metadata[0], "dmap");
}

TEST_F(ControlTest, TeardownOfEndedScreenStreamClosesOnce) {
  start();
  ASSERT_TRUE(peer_.setup(110));
  // The stream was set up as type 110 but is ended with type 119.
  auto reply = peer_.teardown(119);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(peer_.control().waitClosed());
  // The client may see the connection close before the end of the session is reported, so this is
  // awaited before the list is checked.
  ASSERT_TRUE(recorder_.waitFor([](Recorder& rec) { return rec.session_ends == 1; }));
  std::lock_guard lock(recorder_.mutex);
  // Comparing the whole list also catches a second close for the same stream.
  EXPECT_EQ(recorder_.video_closes, std::vector<std::string>{"127.0.0.1"});
}

TEST_F(ControlTest, TeardownWithoutBodyStillCloses) {
  start();
  // With -1 no body is sent: the connection closes all the same, but with no stream named no video
  // close is reported.
  auto reply = peer_.teardown(-1);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("Connection"), "close");
  EXPECT_TRUE(peer_.control().waitClosed());
  std::lock_guard lock(recorder_.mutex);
  EXPECT_TRUE(recorder_.video_closes.empty());
}

// Returns lower-case hex because digest authentication hashes the hex text of the inner digests,
// not their raw bytes.
std::string md5hex(const std::string& s) {
  unsigned char d[16];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST_F(ControlTest, DigestAuthenticationWhenAPasswordIsSet) {
  start("s3cret");
  // OPTIONS is never authenticated.
  auto options = peer_.request("OPTIONS", "*");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status_line, "RTSP/1.0 200 OK");

  const std::string uri = "rtsp://127.0.0.1/1";
  auto refused = peer_.request("SETUP", uri, {}, FakeRoomReceiver::streamsBody(110));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status_line, "RTSP/1.0 401 Unauthorized");
  // A refusal has exactly these three headers, so nothing of a session is given away.
  ASSERT_EQ(refused->headers.size(), 3u);
  EXPECT_EQ(refused->headers[0].first, "WWW-Authenticate");
  EXPECT_EQ(refused->headers[1].first, "CSeq");
  EXPECT_EQ(refused->headers[2].first, "Apple-Jack-Status");
  std::string www = refused->headers[0].second;
  const std::string prefix = "Digest realm=\"castrx\", nonce=\"";
  // rfind from position 0 can match only at the start, which makes this a prefix check.
  ASSERT_EQ(www.rfind(prefix, 0), 0u) << www;
  std::string nonce = www.substr(prefix.size(), 32);
  // Rebuilding the header from its parts shows that the nonce is exactly 32 characters long and
  // that nothing follows the closing quote.
  EXPECT_EQ(www, prefix + nonce + "\"");
  {
    std::lock_guard lock(recorder_.mutex);
    // The refusal has to come before the stream is set up, so the callback must not have run.
    EXPECT_TRUE(recorder_.setups.empty());
  }

  // The digest without qop: MD5(user:realm:password) and MD5(method:uri) are joined around the
  // nonce from the refusal and hashed again. The method is part of it, so this response is good
  // for SETUP only.
  std::string ha1 = md5hex("user:castrx:s3cret");
  std::string ha2 = md5hex("SETUP:" + uri);
  std::string resp = md5hex(ha1 + ":" + nonce + ":" + ha2);
  std::string auth = "Digest username=\"user\", realm=\"castrx\", nonce=\"" + nonce + "\", uri=\"" +
                     uri + "\", response=\"" + resp + "\"";
  auto accepted =
      peer_.request("SETUP", uri, {{"Authorization", auth}}, FakeRoomReceiver::streamsBody(110));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status_line, "RTSP/1.0 200 OK");
  std::lock_guard lock(recorder_.mutex);
  EXPECT_EQ(recorder_.setups.size(), 1u);
  std::lock_guard log_lock(g_log_mutex);
  // The response is derived from the password, so it must not turn up in the log even at the level
  // set in SetUp.
  for (const auto& l : g_log) EXPECT_EQ(l.find(resp), std::string::npos) << "logged: " << l;
}

TEST_F(ControlTest, PeerThatIsNotTheReceiverIsRefused) {
  // start() is not used here because it would connect from the allowed address.
  ASSERT_EQ(castrx_start(castrx_, &port_, kHwAddr, 6, nullptr, "127.0.0.1"), 1);
  FakeRoomReceiver stranger("127.0.0.2");
  ASSERT_TRUE(stranger.connectControl(port_));
  // The result is not checked, since the server may have closed the connection already. The TCP
  // connect itself succeeds; the refusal shows as silence followed by a close.
  stranger.sendRequest("OPTIONS", "*", 1);
  EXPECT_FALSE(stranger.readReply(2s));
  EXPECT_TRUE(stranger.control().waitClosed());
}

// Pins the limits: a hardware address of 7 bytes and a password of 65 characters are refused with
// -1, while 64 characters are accepted. The refused calls leave the server able to start, and
// starting it again while it runs returns 0.
TEST_F(ControlTest, StartArgumentChecks) {
  uint16_t port = 0;
  EXPECT_EQ(castrx_start(castrx_, &port, kHwAddr, 7, nullptr, "127.0.0.1"), -1);
  EXPECT_EQ(castrx_start(castrx_, &port, kHwAddr, 6, std::string(65, 'p').c_str(), "127.0.0.1"),
            -1);
  EXPECT_EQ(castrx_start(castrx_, &port, kHwAddr, 6, std::string(64, 'p').c_str(), "127.0.0.1"), 1);
  EXPECT_EQ(castrx_start(castrx_, &port, kHwAddr, 6, nullptr, "127.0.0.1"), 0);
}

TEST(ControlInit, RefusesMissingAudioCallbacksAndBadKeys) {
  Recorder r;
  castrx_callbacks_t cb = r.callbacks();
  cb.audio_init = nullptr;
  EXPECT_EQ(castrx_init(4, &cb, TestKey::get().pem.c_str()), nullptr);
  // Takes a complete table again, so that the key is the only thing wrong in the second call.
  cb = r.callbacks();
  EXPECT_EQ(castrx_init(4, &cb, "no key here"), nullptr);
}

}  // namespace

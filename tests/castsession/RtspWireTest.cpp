/*
 * Checks the RTSP text and property lists that a cast session exchanges with a receiver, without a
 * socket. Request headers are compared as exact bytes, and request bodies are decoded by the fake
 * receiver's reader. Replies pass through bytes() into an RtspReplyFramer, in slices that stand
 * for socket reads, and come out of feed once complete. Reply bodies go straight to the parsers of
 * RtspMessage, which give a dictionary or nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cast/session/RtspMessage.h"
#include "cast/session/RtspReplyFramer.h"
#include "support/DeepDocuments.h"
#include "support/sessionfake/BplistReader.h"

using cast::RtspMessage;
using cast::RtspReplyFramer;

namespace {

// Copies by length, not up to a NUL, so binary lists with zero bytes inside survive. That holds
// for a std::string argument: a plain literal is converted first and ends at its first zero byte.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Field order is part of the check: CSeq, AspectRatio, Content-Length if there is a body,
// User-Agent. The sequence numbers 0 and 65535 are the ends of uint16_t, so a signed conversion
// would show up in the text.
TEST(RtspRequest, HeadersAreExactBytes) {
  struct Row {
    const char* method;
    uint16_t cseq;
    int64_t aspect;
    std::optional<size_t> body;
    const char* expected;
  } rows[] = {
      {"OPTIONS", 1, 1, std::nullopt,
       "OPTIONS rtsp://127.0.0.2 RTSP/1.0\r\nCSeq: 1\r\nAspectRatio: 1\r\n"
       "User-Agent: Korvia (Korvia 1.0)\r\n\r\n"},
      {"SETUP", 2, 0, 97,
       "SETUP rtsp://127.0.0.2 RTSP/1.0\r\nCSeq: 2\r\nAspectRatio: 0\r\nContent-Length: 97\r\n"
       "User-Agent: Korvia (Korvia 1.0)\r\n\r\n"},
      {"SET_PARAMETER", 65535, 1, std::nullopt,
       "SET_PARAMETER rtsp://127.0.0.2 RTSP/1.0\r\nCSeq: 65535\r\nAspectRatio: 1\r\n"
       "User-Agent: Korvia (Korvia 1.0)\r\n\r\n"},
      {"TEARDOWN", 0, 1, 44,
       "TEARDOWN rtsp://127.0.0.2 RTSP/1.0\r\nCSeq: 0\r\nAspectRatio: 1\r\nContent-Length: 44\r\n"
       "User-Agent: Korvia (Korvia 1.0)\r\n\r\n"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(RtspMessage::requestHeader(r.method, "127.0.0.2", r.cseq, r.aspect, r.body),
              r.expected)
        << r.method;
}

// The bodies, read back with the fake receiver's own reader.
TEST(RtspRequest, BodiesAreBinaryPropertyLists) {
  // Unwraps the layout these bodies share: a root dictionary with one key, "streams", holding an
  // array of one dictionary. The result is a copy because the decoded root ends with the call.
  // ASSERT macros can't be used in a function that returns a value.
  auto stream = [](const std::vector<uint8_t>& body) {
    EXPECT_EQ(std::string(body.begin(), body.begin() + 8), "bplist00");
    auto root = fakecast::readBplist(body);
    EXPECT_TRUE(root);
    EXPECT_EQ(root->entries.size(), 1u);
    const auto* streams = root->get("streams");
    EXPECT_TRUE(streams && streams->items.size() == 1);
    return streams->items[0];
  };
  // "é" is two bytes in UTF-8.
  auto video = stream(RtspMessage::videoSetupBody("Caf\xc3\xa9", false));
  EXPECT_EQ(video.entries.size(), 5u);
  EXPECT_EQ(video.get("type")->i, 110);
  EXPECT_EQ(video.get("macTouchbackVersion")->i, 1);
  EXPECT_TRUE(video.get("MacOSXStream")->b);
  EXPECT_TRUE(video.get("showKeyboardMenu")->b);
  // The name travels as raw data, not as a string: five bytes here, three for the plain letters
  // and two for the accented one.
  EXPECT_EQ(video.get("machine_name")->kind, fakecast::BValue::Kind::Data);
  EXPECT_EQ(video.get("machine_name")->bytes, "Caf\xc3\xa9");
  // Without an extended display the key is absent, not zero; asking for one below raises the count
  // from five to six.
  EXPECT_EQ(video.get("extend_screen"), nullptr);

  auto extended = stream(RtspMessage::videoSetupBody("Mac", true));
  EXPECT_EQ(extended.entries.size(), 6u);
  EXPECT_EQ(extended.get("extend_screen")->i, 1);

  auto audio = stream(RtspMessage::audioSetupBody());
  EXPECT_EQ(audio.entries.size(), 2u);
  EXPECT_EQ(audio.get("type")->i, 96);
  EXPECT_EQ(audio.get("audioFormat")->i, 0x1000000);

  auto teardown = stream(RtspMessage::teardownBody());
  EXPECT_EQ(teardown.entries.size(), 1u);
  EXPECT_EQ(teardown.get("type")->i, 110);
}

// Content-Length counts the body alone, 7 for {"x":1}. An empty body leaves the line out, so the
// framer also meets a reply that declares no length.
std::string reply(int cseq, const std::string& body) {
  std::string t = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n";
  if (!body.empty()) t += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return t + "\r\n" + body;
}

TEST(RtspReplyFramer, FramesByHeaderAndContentLength) {
  // The sizes are 28, 54 and 52 bytes, 134 together. The blank-line cut falls at 28 + 43 + 2 = 73,
  // between its two line ends, and the body cut at 28 + 54 - 3 = 79, after four of the seven body
  // bytes.
  const std::string a = reply(1, ""), b = reply(2, "{\"x\":1}"), c = reply(3, "hello");
  const std::string all = a + b + c;
  struct Row {
    const char* what;
    std::vector<size_t> cuts;  // read boundaries
  } rows[] = {
      {"one read holding three replies", {}},
      {"split inside a header", {5}},
      {"split at the blank line", {a.size() + b.find("\r\n\r\n") + 2}},
      {"split inside a body", {a.size() + b.size() - 3}},
      {"one byte per read", {}},
  };
  for (const auto& r : rows) {
    RtspReplyFramer framer;
    std::vector<cast::RtspReply> got;
    std::vector<size_t> cuts = r.cuts;
    if (std::string(r.what) == "one byte per read")
      for (size_t i = 1; i < all.size(); ++i) cuts.push_back(i);
    size_t at = 0;
    cuts.push_back(all.size());
    for (size_t cut : cuts) {
      auto part = bytes(all.substr(at, cut - at));
      for (auto& x : framer.feed(part)) got.push_back(std::move(x));
      at = cut;
    }
    ASSERT_EQ(got.size(), 3u) << r.what;
    EXPECT_TRUE(got[0].body.empty()) << r.what;
    EXPECT_EQ(std::string(got[1].body.begin(), got[1].body.end()), "{\"x\":1}") << r.what;
    EXPECT_EQ(std::string(got[2].body.begin(), got[2].body.end()), "hello") << r.what;
    EXPECT_NE(got[2].header.find("CSeq: 3"), std::string::npos) << r.what;
    // Nothing may stay behind: a leftover byte would be taken for the start of the next reply's
    // header.
    EXPECT_EQ(framer.buffered(), 0u) << r.what;
  }
}

TEST(RtspReplyFramer, BodyNeverExtendsPastReceivedBytes) {
  RtspReplyFramer framer;
  // Declares 100 bytes, only 10 arrive: no reply yet, and nothing is read beyond them.
  auto got = framer.feed(bytes("RTSP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"));
  EXPECT_TRUE(got.empty());
  got = framer.feed(bytes(std::string(90, 'x')));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.size(), 100u);
}

// A body above 4096 bytes is dropped but still counted through to its end. Otherwise the remaining
// 'b' bytes would be read as the next reply's header. The refused reply is still handed out,
// flagged and empty, so the caller sees two replies for two.
TEST(RtspReplyFramer, OversizedBodyIsRefusedAndTheNextReplyStaysFramed) {
  RtspReplyFramer framer;
  std::string big = "RTSP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b');
  // The header takes 41 bytes, so this read holds 2959 body bytes and the next one the other 2041.
  // The refused reply is reported only once its body has passed, hence nothing yet.
  auto got = framer.feed(bytes(big.substr(0, 3000)));
  EXPECT_TRUE(got.empty());
  got = framer.feed(bytes(big.substr(3000) + reply(9, "ok")));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].bodyRefused);
  EXPECT_TRUE(got[0].body.empty());
  EXPECT_EQ(std::string(got[1].body.begin(), got[1].body.end()), "ok");

  // Exactly at the limit is still accepted.
  RtspReplyFramer edge;
  got =
      edge.feed(bytes("RTSP/1.0 200 OK\r\nContent-Length: 4096\r\n\r\n" + std::string(4096, 'e')));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].bodyRefused);
  EXPECT_EQ(got[0].body.size(), 4096u);
}

TEST(RtspReplyFramer, EndlessHeaderBreaksTheStream) {
  RtspReplyFramer framer;
  // The status line adds 17 bytes to kMaxHeader bytes of filler, with no blank line among them, so
  // the limit is passed. The framer then reports failure and lets its buffer go.
  framer.feed(bytes("RTSP/1.0 200 OK\r\n" + std::string(RtspReplyFramer::kMaxHeader, 'h')));
  EXPECT_TRUE(framer.failed());
  EXPECT_EQ(framer.buffered(), 0u);
}

// A peer that sends its header a few bytes at a time costs searching in proportion to what it
// sent: the search for the blank line never goes back over what an earlier read searched.
TEST(RtspReplyFramer, SmallReadsAreSearchedOnce) {
  const std::string head = "RTSP/1.0 200 OK\r\nContent-Length: 2\r\nX-Pad: ";
  struct Row {
    size_t headerSize;  // blank line included
    size_t read;
    bool framed;
  } rows[] = {
      {RtspReplyFramer::kMaxHeader, 1, true},      {RtspReplyFramer::kMaxHeader, 2, true},
      {RtspReplyFramer::kMaxHeader, 3, true},      {RtspReplyFramer::kMaxHeader, 5, true},
      {RtspReplyFramer::kMaxHeader + 1, 1, false},
  };
  for (const auto& r : rows) {
    std::string header = head;
    // The 4 is the blank line added next, so the header ends up exactly headerSize long.
    header.append(r.headerSize - head.size() - 4, 'p');
    header += "\r\n\r\n";
    const std::string stream = header + "ok" + reply(2, "next");
    RtspReplyFramer framer;
    std::vector<cast::RtspReply> got;
    // Counted for the search bound at the end. The blank line is four bytes, so up to three of
    // them may have come in an earlier read and must be looked at again. With one-byte reads the
    // bound is four times the stream's size; rescanning from the start would grow with its square.
    size_t reads = 0;
    for (size_t at = 0; at < stream.size(); at += r.read, ++reads) {
      for (auto& x : framer.feed(bytes(stream.substr(at, r.read)))) got.push_back(std::move(x));
    }
    const std::string what =
        std::to_string(r.headerSize) + " in reads of " + std::to_string(r.read);
    EXPECT_EQ(framer.failed(), !r.framed) << what;
    if (r.framed) {
      ASSERT_EQ(got.size(), 2u) << what;
      EXPECT_EQ(got[0].header, header) << what;
      EXPECT_EQ(std::string(got[0].body.begin(), got[0].body.end()), "ok") << what;
      EXPECT_EQ(std::string(got[1].body.begin(), got[1].body.end()), "next") << what;
    }
    // Each read searches its own bytes and the three before them at most.
    EXPECT_LE(framer.bytesSearched(), stream.size() + 3 * reads) << what;
  }
}

// The name is matched whole and in either case, and the space after the colon is optional. A
// missing or non-numeric value reads as 0. A number too large for 64 bits becomes UINT64_MAX
// instead of wrapping round to a small length, which would put the framer out of step with the
// stream.
TEST(RtspReplyFramer, ContentLengthValues) {
  struct Row {
    const char* header;
    uint64_t expected;
  } rows[] = {
      {"RTSP/1.0 200 OK\r\n\r\n", 0},
      {"RTSP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n", 12},
      {"RTSP/1.0 200 OK\r\ncontent-length:7\r\n\r\n", 7},
      {"RTSP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n", 0},
      {"RTSP/1.0 200 OK\r\nX-Content-Length: 5\r\n\r\n", 0},
      {"RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", UINT64_MAX},
  };
  for (const auto& r : rows)
    EXPECT_EQ(RtspReplyFramer::contentLength(r.header), r.expected) << r.header;
}

// The port is found in JSON and in a property list, as a number or as digits in a string. A
// dictionary without it still parses and gives nullopt, while a port of 0 is returned as a value.
// "[1,2]" is valid JSON but fails, since the root has to be a dictionary.
TEST(RtspReply, AudioPortFromPlistOrJson) {
  struct Row {
    const char* body;
    std::optional<int64_t> port;  // nullopt: retried
    bool parses;
  } rows[] = {
      {"{\"streams\":[{\"dataPort\":7000}]}", 7000, true},
      {"{\"streams\":[{\"dataPort\":\"7001\"}]}", 7001, true},
      {"{\"streams\":[]}", std::nullopt, true},
      {"{\"status\":0}", std::nullopt, true},
      {"{\"streams\":[{\"dataPort\":0}]}", 0, true},
      {"[1,2]", std::nullopt, false},
      {"<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>streams</key><array><dict>"
       "<key>dataPort</key><integer>6001</integer></dict></array></dict></plist>",
       6001, true},
      {"garbage", std::nullopt, false},
  };
  for (const auto& r : rows) {
    std::string body = r.body;
    auto dict = RtspMessage::parseBody(bytes(body));
    EXPECT_EQ(dict.has_value(), r.parses) << r.body;
    if (dict) {
      EXPECT_EQ(RtspMessage::audioDataPort(*dict), r.port) << r.body;
    }
  }
}

// Bodies no receiver sends, made to overflow the stack (nesting) or memory (references copied
// once each) of the parsers and the tree code behind them, or to end the process: none of them
// is read.
TEST(RtspReply, BodiesBeyondThePeerLimitsAreNotRead) {
  const struct {
    const char* what;
    std::string body;
  } rows[] = {
      {"binary arrays 200,000 deep", testsupport::nestedArraysBplist(200000, true)},
      {"binary arrays shared 2^41 times", testsupport::sharedArraysBplist(40)},
      {"XML arrays 200,000 deep", testsupport::nestedXmlPlist(200000)},
      {"JSON arrays 200,000 deep", testsupport::nestedJson(200000, "streams")},
      {"the 55-byte reply whose UTF-16 string holds U+0000", testsupport::nulStringBplist()},
      {"4 KB of references standing for 26 MB of one string",
       testsupport::sharedStringBplist({90, 89}, 3200)},
      {"4 KB of XML nesting 231 deep, closing tags hidden in <!DOCTYPE[...]>",
       testsupport::xmlPlistHidingClosers(231)},
  };
  for (const auto& r : rows) {
    EXPECT_FALSE(RtspMessage::parseBody(bytes(r.body))) << r.what;
    EXPECT_FALSE(RtspMessage::parseBinaryPlistBody(bytes(r.body))) << r.what;
    cast::EncoderAttributes out;
    EXPECT_EQ(RtspMessage::checkEncoderRequest(r.body, out), RtspMessage::EncoderCheck::NotJson)
        << r.what;
  }
  // Within the limits, the same shapes are read.
  auto nested = RtspMessage::parseBinaryPlistBody(bytes(testsupport::nestedArraysBplist(10, true)));
  ASSERT_TRUE(nested);
  EXPECT_TRUE((*nested)["streams"].is_array());
  EXPECT_TRUE(RtspMessage::parseBody(bytes(testsupport::nestedJson(10, "streams"))));
}

// A reply's strings reach the tree the session keeps, which is written out as JSON again; bytes
// that are not UTF-8 would make that throw. A reply holding such a string is not read, in any
// form; the same characters written properly are, and write out.
TEST(RtspReply, StringsThatAreNotTextAreNotRead) {
  using testsupport::deepdoc_detail::bplist;
  using testsupport::deepdoc_detail::counted;
  using testsupport::deepdoc_detail::ref;
  // {"s": value}, the value as written in a binary list.
  auto binary = [](const std::string& value) {
    // Object 0 is a dictionary of one pair, 0xD1, that refers to its key as object 1 and to its
    // value as object 2. The markers 0x50 and 0x60 in the rows start ASCII and UTF-16 strings.
    return bplist({"\xD1" + ref(1) + ref(2), counted(0x50, 1) + "s", value});
  };
  auto xml = [](const std::string& value) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>s</key><string>" + value +
           "</string></dict></plist>";
  };
  // The length given to counted is in characters: four UTF-16 units take eight bytes. Literals
  // with zero bytes carry an explicit size, or they would end at the first one. The lone
  // surrogate, D800, is followed by the letter A where its other half is due.
  const struct {
    const char* what;
    std::string body;
    const char* text;  // what "s" reads, or null: not read
  } rows[] = {
      {"a byte past 127 in an ASCII string", binary(counted(0x50, 4) + "caf\xE9"), nullptr},
      {"a lone surrogate in a UTF-16 string",
       binary(counted(0x60, 2) + std::string("\xD8\x00\x00\x41", 4)), nullptr},
      {"a surrogate by reference in XML", xml("caf&#xD800;"), nullptr},
      {"a Latin-1 byte in XML", xml("caf\xE9"), nullptr},
      {"a lone surrogate escaped in JSON", R"({"s": "caf\ud800"})", nullptr},
      {"UTF-16", binary(counted(0x60, 4) + std::string("\0c\0a\0f\0\xE9", 8)), "caf\xC3\xA9"},
      {"UTF-8 in XML", xml("caf\xC3\xA9"), "caf\xC3\xA9"},
      {"a reference in XML", xml("caf&#xE9;"), "caf\xC3\xA9"},
  };
  for (const auto& r : rows) {
    auto dict = RtspMessage::parseBody(bytes(r.body));
    EXPECT_EQ(dict.has_value(), r.text != nullptr) << r.what;
    if (r.body.starts_with("bplist00")) {
      EXPECT_EQ(RtspMessage::parseBinaryPlistBody(bytes(r.body)).has_value(), r.text != nullptr)
          << r.what;
    }
    if (!dict) continue;
    EXPECT_NO_THROW((void)dict->dump()) << r.what;
    // Guards a row that should have been refused but was read: its text is null and can't be
    // compared with a string.
    if (r.text) {
      EXPECT_EQ(dict->value("s", std::string()), r.text) << r.what;
    }
  }
}

// Numbers may come as strings, as "1920" does, and are posted as integers. A frame rate of "-5"
// becomes 30 and a missing idr_req becomes 0. Features 1 and 3 are accepted and 2 has its own
// verdict; a zero height or a missing frame rate rejects the request. An empty text and an array
// both count as not JSON.
TEST(RtspReply, EncoderRequests) {
  using Check = RtspMessage::EncoderCheck;
  struct Row {
    const char* body;
    Check check;
    cast::EncoderAttributes posted;
  } rows[] = {
      {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":"-5","feature":1,)"
       R"("bitrate":4000000,"i-interval":2000})",
       Check::Accepted,
       {{"encoder_width", 1280},
        {"encoder_height", 720},
        {"encoder_fps", 30},
        {"encoder_req_idr", 0},
        {"encoder_bitrate", 4000000},
        {"encoder_i_interval", 2000}}},
      {R"({"casting_win_width":"1920","casting_win_height":1080,"Framerate":60,"feature":3,)"
       R"("bitrate":8000000,"i-interval":1000,"idr_req":1})",
       Check::Accepted,
       {{"encoder_width", 1920},
        {"encoder_height", 1080},
        {"encoder_fps", 60},
        {"encoder_req_idr", 1},
        {"encoder_bitrate", 8000000},
        {"encoder_i_interval", 1000}}},
      {R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":30,"feature":2})",
       Check::FeatureRejected,
       {}},
      {R"({"casting_win_width":1280,"casting_win_height":0,"Framerate":30,"feature":1})",
       Check::Rejected,
       {}},
      {R"({"casting_win_width":1280,"casting_win_height":720,"feature":1})", Check::Rejected, {}},
      {"", Check::NotJson, {}},
      {"[]", Check::NotJson, {}},
  };
  for (const auto& r : rows) {
    cast::EncoderAttributes out;
    EXPECT_EQ(RtspMessage::checkEncoderRequest(r.body, out), r.check) << r.body;
    if (r.check == Check::Accepted) {
      EXPECT_EQ(out, r.posted) << r.body;
    }
  }
}

}  // namespace

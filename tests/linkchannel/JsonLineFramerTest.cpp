#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/channel/JsonLineFramer.h"

namespace {

using Lines = std::vector<std::string>;

struct Case {
  const char* name;
  std::vector<std::string> reads;
  std::vector<Lines> expected;  // messages completed by each read
};

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// What peers get from the framing, read by read. A partial line waits for its line feed unless
// the bytes held are one whole JSON value on their own; whatever a line feed ends is passed on
// as it stands, JSON or not.
TEST(JsonLineFramer, SplitsAndJoinsReads) {
  const Case cases[] = {
      {"one line", {"{\"a\" : 1}\n"}, {{"{\"a\" : 1}"}}},
      {"whole value without line feed", {"{\"a\" : 1}"}, {{"{\"a\" : 1}"}}},
      {"two in one read", {"{\"a\":1}\n{\"b\":2}\n"}, {{"{\"a\":1}", "{\"b\":2}"}}},
      {"two in one read, last unterminated",
       {"{\"a\":1}\n{\"b\":2}"},
       {{"{\"a\":1}", "{\"b\":2}"}}},
      {"three in one read, the middle one split off",
       {"{\"a\":1}\n{\"b\":", "2}\n{\"c\":3}\n{\"d\":4}"},
       {{"{\"a\":1}"}, {"{\"b\":2}", "{\"c\":3}", "{\"d\":4}"}}},
      {"split over two reads", {"{\"a\" :", " 1}\n"}, {{}, {"{\"a\" : 1}"}}},
      {"split with second message behind",
       {"{\"a\":1}\n{\"b\"", ":2}\n{\"c\":3}\n"},
       {{"{\"a\":1}"}, {"{\"b\":2}", "{\"c\":3}"}}},
      {"split in three", {"{\"a", "\":", "1}\n"}, {{}, {}, {"{\"a\":1}"}}},
      {"blank lines skipped", {"\n\r\n{\"a\":1}\n\n"}, {{"{\"a\":1}"}}},
      {"blank reads dropped", {" \t", "\r\n", "  ", "{\"a\":1}"}, {{}, {}, {}, {"{\"a\":1}"}}},
      {"pretty value in one read", {"{\n  \"a\" : 1\n}\n"}, {{"{\n  \"a\" : 1\n}"}}},
      // ...but over two reads its lines go one by one, and a line's rest that is a value on
      // its own (here the string "a") goes at once.
      {"pretty value over two reads", {"{\n  \"a\"", " : 1\n}\n"}, {{"{", "\"a\""}, {": 1", "}"}}},
      {"value then line feed in the next read", {"{\"a\":1}", "\n"}, {{"{\"a\":1}"}, {}}},
      // Strings: brackets and escaped quotes inside them neither open nor close anything.
      {"braces in a string", {"{\"a\":\"}{\"}\n"}, {{"{\"a\":\"}{\"}"}}},
      {"read ends after a brace inside a string", {"{\"a\":\"}", "\"}"}, {{}, {"{\"a\":\"}\"}"}}},
      {"read ends after an escaped quote and a brace",
       {"{\"a\":\"\\\"}", "x\"}"},
       {{}, {"{\"a\":\"\\\"}x\"}"}}},
      {"escaped backslash before the closing quote",
       {"{\"a\":\"\\\\\"", "}"},
       {{}, {"{\"a\":\"\\\\\"}"}}},
      {"read ends inside an escape", {"{\"a\":\"\\", "n\"}"}, {{}, {"{\"a\":\"\\n\"}"}}},
      {"surrogate pair split",
       {"{\"a\":\"\\uD83D", "\\uDE00\"}"},
       {{}, {"{\"a\":\"\\uD83D\\uDE00\"}"}}},
      {"line feed inside a string ends the line", {"{\"a\":\"x\ny\"}\n"}, {{"{\"a\":\"x", "y\"}"}}},
      // Bytes that are no JSON wait for their line feed, then go on as they are.
      {"garbage line passed on, rest kept", {"nope\n{\"a\":", "1}\n"}, {{"nope"}, {"{\"a\":1}"}}},
      {"two values in one line are one line", {"{\"a\":1}{\"b\":2}\n"}, {{"{\"a\":1}{\"b\":2}"}}},
      {"two values in two reads are two messages",
       {"{\"a\":1}", "{\"b\":2}\n"},
       {{"{\"a\":1}"}, {"{\"b\":2}"}}},
      {"value with trailing garbage waits", {"{\"a\":1}x", "y\n"}, {{}, {"{\"a\":1}xy"}}},
      {"bad literal waits for the line feed", {"{\"a\":tru}", "\n"}, {{}, {"{\"a\":tru}"}}},
      {"unbalanced closer waits", {"}{", "}\n"}, {{}, {"}{}"}}},
      {"bad escape waits", {"{\"a\":\"\\x\"}", "\n"}, {{}, {"{\"a\":\"\\x\"}"}}},
      {"lone low surrogate waits", {"{\"a\":\"\\uDE00\"}", "\n"}, {{}, {"{\"a\":\"\\uDE00\"}"}}},
      {"control character in a string waits", {"{\"a\":\"\t\"}", "\n"}, {{}, {"{\"a\":\"\t\"}"}}},
      {"bad UTF-8 in a string waits", {"{\"a\":\"\xC3(\"}", "\n"}, {{}, {"{\"a\":\"\xC3(\"}"}}},
      {"good UTF-8 in a string",
       {"{\"a\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}"},
       {{"{\"a\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}"}}},
      {"trailing comma waits", {"[1,]", "\n"}, {{}, {"[1,]"}}},
      {"leading zero waits", {"[01]", "\n"}, {{}, {"[01]"}}},
      {"oversized number", {"{\"a\":1e99999}\n{\"b\":1}\n"}, {{"{\"a\":1e99999}", "{\"b\":1}"}}},
      {"oversized number waits", {"[1e400]", "\n"}, {{}, {"[1e400]"}}},
      {"largest number", {"[1.7976931348623158e308]"}, {{"[1.7976931348623158e308]"}}},
      {"just past the largest number waits",
       {"[1.797693134862315808e308]", "\n"},
       {{}, {"[1.797693134862315808e308]"}}},
      {"tiny number", {"[1e-99999]"}, {{"[1e-99999]"}}},
      {"bare values are whole at once", {"12", "34\n", "true"}, {{"12"}, {"34"}, {"true"}}},
      {"nesting at the limit", {nested(64)}, {{nested(64)}}},
      {"nesting past the limit waits", {nested(65), "\n"}, {{}, {nested(65)}}},
      // A byte-order mark may open a value; anywhere else it is no JSON.
      {"byte-order mark", {"\xEF\xBB\xBF{\"a\":1}"}, {{"\xEF\xBB\xBF{\"a\":1}"}}},
      {"byte-order mark after a blank read",
       {" ", "\xEF\xBB\xBF{\"a\":1}"},
       {{}, {"\xEF\xBB\xBF{\"a\":1}"}}},
      {"byte-order mark after white space waits",
       {" \xEF\xBB\xBF{\"a\":1}", "\n"},
       {{}, {"\xEF\xBB\xBF{\"a\":1}"}}},
      // The parser stops reading at a NUL after a whole value, so the rest of the read goes
      // with it.
      {"NUL after a value",
       {std::string("{\"a\":1}\0x\n{\"b\":2}", 18)},
       {{std::string("{\"a\":1}\0x\n{\"b\":2}", 18)}}},
      {"NUL before a value waits", {std::string("\0{}", 3), "\n"}, {{}, {std::string("\0{}", 3)}}},
  };
  for (const auto& c : cases) {
    krlink::channel::JsonLineFramer framer;
    ASSERT_EQ(c.reads.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      EXPECT_EQ(framer.feed(c.reads[i]), c.expected[i]) << c.name << ", read " << i;
    }
    EXPECT_EQ(framer.pendingSize(), 0u) << c.name;
  }
}

// However a stream of lines is cut into reads, the same messages come out.
TEST(JsonLineFramer, SameMessagesWhereverReadsAreCut) {
  const std::string stream =
      "{\"a\":\"}{\\\"][\",\"b\":[1,{\"c\":\"\\\\\"}]}\n"
      "\r\n"
      "{\"notification\":\"heartbeat\",\"t\":-1.5e-3}\n"
      "nope\n"
      "{\"u\":\"\\u00e9\\uD83D\\uDE00\xC3\xA9\"}\n";
  const Lines expected = {"{\"a\":\"}{\\\"][\",\"b\":[1,{\"c\":\"\\\\\"}]}",
                          "{\"notification\":\"heartbeat\",\"t\":-1.5e-3}", "nope",
                          "{\"u\":\"\\u00e9\\uD83D\\uDE00\xC3\xA9\"}"};
  auto frame = [](const std::vector<std::string_view>& reads) {
    krlink::channel::JsonLineFramer framer;
    Lines out;
    for (auto read : reads) {
      for (auto& message : framer.feed(read)) out.push_back(std::move(message));
    }
    return out;
  };
  const std::string_view all(stream);
  for (size_t i = 0; i <= all.size(); ++i) {
    for (size_t j = i; j <= all.size(); ++j) {
      ASSERT_EQ(frame({all.substr(0, i), all.substr(i, j - i), all.substr(j)}), expected)
          << "cut at " << i << " and " << j;
    }
  }
  for (size_t step = 1; step <= 7; ++step) {
    std::vector<std::string_view> reads;
    for (size_t at = 0; at < all.size(); at += step) reads.push_back(all.substr(at, step));
    EXPECT_EQ(frame(reads), expected) << "reads of " << step;
  }
}

// A peer that sends a long line a few bytes at a time costs scanning in proportion to what it
// sent: every byte is examined at most twice, never again on each later read.
TEST(JsonLineFramer, SmallReadsAreScannedOnce) {
  const size_t kRead = 3;
  auto feedInReads = [&](krlink::channel::JsonLineFramer& framer, std::string_view stream) {
    Lines out;
    for (size_t at = 0; at < stream.size(); at += kRead) {
      for (auto& message : framer.feed(stream.substr(at, kRead))) out.push_back(std::move(message));
    }
    return out;
  };
  {
    // One line as long as the framer holds, its value closed only by the last bytes.
    const std::string head = "{\"notification\":\"x\",\"data\":[\"";
    const std::string tail = "\"]}";
    std::string line = head;
    line.append(krlink::channel::JsonLineFramer::kMaxPending - head.size() - tail.size(), 'a');
    line += tail;
    krlink::channel::JsonLineFramer framer;
    EXPECT_EQ(feedInReads(framer, line + "\n"), Lines{line});
    EXPECT_LE(framer.bytesScanned(), 2 * (line.size() + 1));
  }
  {
    // Many short lines.
    std::string stream;
    Lines expected;
    for (int i = 0; i < 20000; ++i) {
      expected.push_back("{\"n\":" + std::to_string(i) + ",\"s\":\"}\\\"{\"}");
      stream += expected.back() + "\n";
    }
    krlink::channel::JsonLineFramer framer;
    EXPECT_EQ(feedInReads(framer, stream), expected);
    EXPECT_LE(framer.bytesScanned(), 2 * stream.size());
  }
}

TEST(JsonLineFramer, DropsAnEndlessLine) {
  krlink::channel::JsonLineFramer framer;
  std::string chunk(64 * 1024, 'x');
  chunk[0] = '{';
  for (size_t total = 0; total <= krlink::channel::JsonLineFramer::kMaxPending;
       total += chunk.size()) {
    EXPECT_TRUE(framer.feed(chunk).empty());
    chunk[0] = 'x';
  }
  EXPECT_EQ(framer.pendingSize(), 0u);
  EXPECT_EQ(framer.feed("{\"a\":1}\n"), Lines{"{\"a\":1}"});
}

}  // namespace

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

TEST(JsonLineFramer, SplitsAndJoinsReads) {
  const Case cases[] = {
      {"one line", {"{\"a\" : 1}\n"}, {{"{\"a\" : 1}"}}},
      {"whole value without line feed", {"{\"a\" : 1}"}, {{"{\"a\" : 1}"}}},
      {"two in one read", {"{\"a\":1}\n{\"b\":2}\n"}, {{"{\"a\":1}", "{\"b\":2}"}}},
      {"two in one read, last unterminated",
       {"{\"a\":1}\n{\"b\":2}"},
       {{"{\"a\":1}", "{\"b\":2}"}}},
      {"split over two reads", {"{\"a\" :", " 1}\n"}, {{}, {"{\"a\" : 1}"}}},
      {"split with second message behind",
       {"{\"a\":1}\n{\"b\"", ":2}\n{\"c\":3}\n"},
       {{"{\"a\":1}"}, {"{\"b\":2}", "{\"c\":3}"}}},
      {"split in three", {"{\"a", "\":", "1}\n"}, {{}, {}, {"{\"a\":1}"}}},
      {"blank lines skipped", {"\n\r\n{\"a\":1}\n\n"}, {{"{\"a\":1}"}}},
      {"pretty value in one read", {"{\n  \"a\" : 1\n}\n"}, {{"{\n  \"a\" : 1\n}"}}},
      {"oversized number", {"{\"a\":1e99999}\n{\"b\":1}\n"}, {{"{\"a\":1e99999}", "{\"b\":1}"}}},
      {"garbage line passed on, rest kept", {"nope\n{\"a\":", "1}\n"}, {{"nope"}, {"{\"a\":1}"}}},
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

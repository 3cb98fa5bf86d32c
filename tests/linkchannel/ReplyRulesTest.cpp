#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "link/channel/ReplyRules.h"
#include "support/DeepDocuments.h"

using krlink::channel::JsonCompleteness;
using krlink::channel::PasswordReply;

namespace {

TEST(ReplyRules, PasswordReplyTable) {
  const struct {
    std::string reply;
    PasswordReply expected;
  } rows[] = {
      {"success", PasswordReply::Passed},
      {"CHECKPASSWORD success\r\n", PasswordReply::Passed},
      {"failed", PasswordReply::Failed},
      {"falied", PasswordReply::Failed},
      {"success but failed", PasswordReply::Failed},
      {"failed success", PasswordReply::Failed},
      {"", PasswordReply::Unrecognised},
      {"SUCCESS", PasswordReply::Unrecognised},
      {"ok", PasswordReply::Unrecognised},
      {std::string("succ\xff"
                   "ess"),
       PasswordReply::Unrecognised},
      {std::string("success\xc3"), PasswordReply::Unrecognised},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(krlink::channel::passwordReplyOutcome(row.reply), row.expected) << row.reply;
  }
}

TEST(ReplyRules, PasswordReplyCompletenessTable) {
  const struct {
    std::string collected;
    bool complete;
  } rows[] = {
      {"success", true},    {"failed", true},  {"falied", true},
      {"suc", false},       {"s", false},      {"CHECKPASSWORD fa", false},
      {"fal", false},       {"maybe", true},   {"ok\r\n", true},
      {"successful", true}, {"no such", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(krlink::channel::isPasswordReplyComplete(row.collected), row.complete)
        << row.collected;
  }
  EXPECT_TRUE(krlink::channel::looksLikeJsonObject(""));
  EXPECT_TRUE(krlink::channel::looksLikeJsonObject(" \r\n{\"a\""));
  EXPECT_FALSE(krlink::channel::looksLikeJsonObject("success"));
  EXPECT_FALSE(krlink::channel::looksLikeJsonObject("[1]"));
}

// The command channel asks after every read whether the answer collected so far is whole.
TEST(ReplyRules, AnswerRulesJudgeReadByRead) {
  // The password rule says what isPasswordReplyComplete says, however the answer is cut.
  const std::string answers[] = {"success",
                                 "CHECKPASSWORD success\r\n",
                                 "fal"
                                 "ied",
                                 "no, failed",
                                 "\xC3\xA9 success",
                                 "\xC3 success",
                                 "\xFF fa",
                                 "sususucces",
                                 std::string(300, 's') + "uccess",
                                 "succes\xC3\xA9s"};
  for (const auto& answer : answers) {
    krlink::channel::PasswordAnswerRule rule;
    for (size_t n = 1; n <= answer.size(); ++n) {
      const std::string_view collected(answer.data(), n);
      const bool expected = krlink::channel::isPasswordReplyComplete(collected);
      ASSERT_EQ(rule(collected), expected) << testing::PrintToString(std::string(collected));
      if (expected) break;  // the request ends there
    }
  }
  // The server information's rule: whole once it is one JSON value or can no longer become one
  // (even where the parser would first read a token to its end: the quoted "b" below).
  const struct {
    std::vector<std::string> reads;
    std::vector<bool> whole;
  } rows[] = {
      {{"{\"name\":", "\"Ro", "om\"}"}, {false, false, true}},
      {{" \r\n", "{}", "\r\n"}, {false, true, true}},
      {{"{\"name\":\"R\xC3", "\xA9\"}"}, {false, true}},
      {{"{}x"}, {true}},
      {{"success"}, {true}},
      {{"{\"a\" ", "\"b"}, {false, true}},
      {{std::string(64, '['), "["}, {false, true}},
  };
  for (const auto& row : rows) {
    krlink::channel::JsonAnswerRule rule;
    std::string collected;
    for (size_t i = 0; i < row.reads.size(); ++i) {
      collected += row.reads[i];
      EXPECT_EQ(rule(collected), row.whole[i]) << testing::PrintToString(collected);
    }
  }
}

// An answer that never ends, sent three bytes at a time, costs scanning in proportion to its
// length: the rules look at what each read added, not at everything again.
TEST(ReplyRules, AnswerRulesLookAtEachReadOnce) {
  const size_t kLength = 64 * 1024;
  auto feed = [&](auto& rule, const std::string& answer) {
    for (size_t n = 3; n <= answer.size(); n += 3) {
      EXPECT_FALSE(rule(std::string_view(answer.data(), n))) << n;
    }
  };
  krlink::channel::JsonAnswerRule json;
  feed(json, "{\"name\":\"" + std::string(kLength, 'a'));
  EXPECT_LE(json.bytesExamined(), kLength + 16);
  krlink::channel::PasswordAnswerRule password;
  feed(password, std::string(kLength, 's'));
  EXPECT_LE(password.bytesExamined(), 5 * kLength);
}

TEST(ReplyRules, JsonCompletenessTable) {
  const struct {
    std::string bytes;
    JsonCompleteness expected;
  } rows[] = {
      {R"({"name":"Room","feature":"100100"})", JsonCompleteness::Complete},
      {"{\"name\":\"Room\"}\r\n", JsonCompleteness::Complete},
      {R"({"name":"Ro)", JsonCompleteness::Incomplete},
      {R"({"name":)", JsonCompleteness::Incomplete},
      {"", JsonCompleteness::Incomplete},
      {"  \r\n", JsonCompleteness::Incomplete},
      {"{\"name\":\"R\xc3", JsonCompleteness::Incomplete},  // cut inside a character
      {"{}x", JsonCompleteness::Invalid},
      {"{} {", JsonCompleteness::Invalid},
      {"success", JsonCompleteness::Invalid},
      {R"({"a" 1})", JsonCompleteness::Invalid},
      {"*4e4444", JsonCompleteness::Invalid},
      {R"({"a":1e99999})", JsonCompleteness::Invalid},  // a number no type can hold
      {testsupport::nestedJson(200000, "a"), JsonCompleteness::Invalid},  // past the nesting limit
      {testsupport::wideJson("a", 1000000), JsonCompleteness::Invalid},   // 30 MB once parsed
      {std::string(100, '['), JsonCompleteness::Invalid},                 // however it would end
  };
  for (const auto& row : rows) {
    EXPECT_EQ(krlink::channel::jsonCompleteness(row.bytes), row.expected) << row.bytes;
  }
}

TEST(ReplyRules, Utf8Validation) {
  EXPECT_TRUE(krlink::channel::isValidUtf8("plain"));
  EXPECT_TRUE(krlink::channel::isValidUtf8("h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80"));
  EXPECT_FALSE(krlink::channel::isValidUtf8("\xc3"));
  EXPECT_FALSE(krlink::channel::isValidUtf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(krlink::channel::isValidUtf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(krlink::channel::isValidUtf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(krlink::channel::isValidUtf8("\x80"));
}

}  // namespace

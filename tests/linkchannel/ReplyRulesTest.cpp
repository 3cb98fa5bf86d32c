#include <gtest/gtest.h>

#include <string>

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

/*
 * Checks the step from a parsed message to its kind, the text written for an outgoing message, and
 * the reading of single fields as integers, booleans or hex numbers. The tests are tables of
 * independent rows, with single checks after some of them for cases that do not fit the table. The
 * tests share no state, so rows can be added or moved freely.
 */
#include <gtest/gtest.h>

#include <string>

#include "link/channel/JsonMessage.h"

using krlink::channel::Json;
using krlink::channel::JsonMessageKind;

namespace {

// Only the presence of a top-level key counts, not its value: "replyHeartbeat":0 still makes a
// heartbeat reply. In the rows with two keys the losing key stands first in the text, so a
// classifier that took the first key it met would fail. Arrays and bare strings must come out as
// Other too.
TEST(JsonMessage, ClassifiesOnKeysInPriorityOrder) {
  const struct {
    const char* text;
    JsonMessageKind expected;
  } rows[] = {
      {R"({"replyHeartbeat":1,"castMode":0})", JsonMessageKind::ReplyHeartbeat},
      {R"({"requestCastClient":"N"})", JsonMessageKind::RequestCastClient},
      {R"({"inviteCast":1})", JsonMessageKind::InviteCast},
      {R"({"cancelCastInvite":"N"})", JsonMessageKind::CancelCastInvite},
      {R"({"disconnectClient":"N"})", JsonMessageKind::DisconnectClient},
      {R"({"replyClientInfo":"N","deviceName":"Room"})", JsonMessageKind::ReplyClientInfo},
      {R"({"replyCastRequest":1})", JsonMessageKind::ReplyCastRequest},
      {R"({"replyExitFullscreen":"N"})", JsonMessageKind::ReplyExitFullscreen},
      {R"({"reportInfo":"N","features":"1E"})", JsonMessageKind::ReportInfo},
      {R"({"requestShareFile":"http://x/a","name":"a","mime":"t"})",
       JsonMessageKind::RequestShareFile},
      {R"({"replySafeModeCastRequest":1,"castType":0})", JsonMessageKind::ReplySafeModeCastRequest},
      // Both keys present: the earlier kind wins.
      {R"({"disconnectClient":"N","replyHeartbeat":0})", JsonMessageKind::ReplyHeartbeat},
      {R"({"reportInfo":"N","inviteCast":1})", JsonMessageKind::InviteCast},
      // Key words inside values or nested objects trigger nothing.
      {R"({"requestShareFile":"http://x/disconnectClient.pdf","name":"replyHeartbeat"})",
       JsonMessageKind::RequestShareFile},
      {R"({"deviceName":"disconnectClient"})", JsonMessageKind::Other},
      {R"({"nested":{"disconnectClient":"N"}})", JsonMessageKind::Other},
      {R"({"DisconnectClient":"N"})", JsonMessageKind::Other},
      {R"(["disconnectClient"])", JsonMessageKind::Other},
      {R"("replyHeartbeat")", JsonMessageKind::Other},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(krlink::channel::classifyMessage(Json::parse(row.text)), row.expected) << row.text;
  }
}

// The expected text is the pretty layout without its line feeds, plus one at the end: "{\n
// \"heartbeat\" : 7\n}" becomes "{  \"heartbeat\" : 7}\n", with the indentation left in. A line
// feed inside a value stays escaped, so the only raw one is the one that ends the message.
TEST(JsonMessage, FramesOneLineWithPrettyLayout) {
  const struct {
    Json message;
    std::string expected;
  } rows[] = {
      {{{"heartbeat", 7}}, "{  \"heartbeat\" : 7}\n"},
      {{{"disconnect", "N"}}, "{  \"disconnect\" : \"N\"}\n"},
      {{{"acceptHost", true}}, "{  \"acceptHost\" : true}\n"},
      {{{"allowClientCast", false}, {"clientIP", "10.0.0.2"}},
       "{  \"allowClientCast\" : false,  \"clientIP\" : \"10.0.0.2\"}\n"},
      {{{"clientName", "A \"quoted\"\nname"}},
       "{  \"clientName\" : \"A \\\"quoted\\\"\\nname\"}\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(krlink::channel::frameMessage(row.message), row.expected);
  // A name that is not UTF-8 still gives a valid line.
  EXPECT_EQ(krlink::channel::frameMessage({{"clientName", "a\xff"}}),
            "{  \"clientName\" : \"a\xef\xbf\xbd\"}\n");
  // Unlike a framed message, the pretty text keeps its line feeds, indents two spaces per level
  // and has no line feed at the end.
  EXPECT_EQ(krlink::channel::prettyPrinted(Json{{"a", Json{{"b", 1}}}}),
            "{\n  \"a\" : {\n    \"b\" : 1\n  }\n}");
}

// The boolean is not simply "integer other than 0". "YES" reads as 0 yet is true, and 2.9 has no
// integer reading but is true. Strings give their leading digits after blanks and a sign, so "
// -7x" is -7, and 0 when there are none.
TEST(JsonMessage, ReadsIntegersAndBooleansAsTheReceiverSendsThem) {
  const struct {
    Json value;
    // An empty optional means no reading at all, which differs from 0: "abc" reads as 0, while
    // null, arrays and objects have no reading.
    std::optional<int64_t> integer;
    std::optional<bool> boolean;
  } rows[] = {
      {3, 3, true},
      {0, 0, false},
      {-2, -2, true},
      // A number that is no whole number within 64 bits has no reading, never a converted one.
      {2.9, std::nullopt, true},
      {4.0, 4, true},
      {1e41, std::nullopt, true},
      {-1e300, std::nullopt, true},
      {Json(uint64_t{18446744073709551615u}), std::nullopt, true},
      {true, 1, true},
      {false, 0, false},
      {"12", 12, true},
      {" -7x", -7, true},
      {"abc", 0, false},
      {"", 0, false},
      {"true", 0, true},
      {"YES", 0, true},
      {"007", 7, true},
      {"0", 0, false},
      {nullptr, std::nullopt, std::nullopt},
      {Json::array({1}), std::nullopt, std::nullopt},
      {Json::object(), std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(krlink::channel::integerValue(row.value), row.integer) << row.value.dump();
    EXPECT_EQ(krlink::channel::boolValue(row.value), row.boolean) << row.value.dump();
  }
  Json object = Json::parse(R"({"a":"5","b":null})");
  EXPECT_EQ(krlink::channel::integerForKey(object, "a"), 5);
  // A null field and a missing one both come back as 0 here, so a caller that must tell them apart
  // needs another function.
  EXPECT_EQ(krlink::channel::integerForKey(object, "b"), 0);
  EXPECT_EQ(krlink::channel::integerForKey(object, "missing"), 0);
  EXPECT_FALSE(krlink::channel::boolForKey(object, "missing"));

  // A field kept in 32 bits reads a value beyond them like a missing one.
  Json wide = Json::parse(R"({"castMode":4294967297,"castState":1e41,"mirrorMode":2})");
  // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, which looks like a real value, so it
  // must give no reading instead.
  EXPECT_EQ(krlink::channel::readInt32(wide, "castMode"), std::nullopt);
  EXPECT_EQ(krlink::channel::readInt32(wide, "castState"), std::nullopt);
  EXPECT_EQ(krlink::channel::readInt32(wide, "mirrorMode"), 2);
  EXPECT_EQ(krlink::channel::readInteger(wide, "castMode"), 4294967297);
  EXPECT_EQ(krlink::channel::integerForKey(wide, "castState"), 0);
}

// Digits are read up to the first that is not hex, after an optional 0x: "1Ez" is 1 * 16 + 14 =
// 30. The result is signed 32-bit, so "ffffffff" is -1. Nine digits give -1 as well, not the low
// 32 bits 0x23456789.
TEST(JsonMessage, HexReadingTable) {
  const struct {
    const char* text;
    // Held in 64 bits so that a result of 4294967295 would not pass for -1.
    int64_t expected;
  } rows[] = {
      {"1E", 30}, {"1e", 30}, {"0x1E", 30}, {"100000", 1048576}, {"ffffffff", -1},
      {"", 0},    {"zz", 0},  {"1Ez", 30},  {"123456789", -1},   {"7fffffff", 2147483647},
  };
  for (const auto& row : rows)
    EXPECT_EQ(krlink::channel::hexValue(row.text), row.expected) << row.text;
}

}  // namespace

#pragma once

#include <cstddef>
#include <string_view>

#include "link/channel/JsonValueScanner.h"

namespace krlink::channel {

// How a reply to CHECKPASSWORD is read. A failure word wins over "success"; a reply with
// neither (or one that is not UTF-8) is unrecognised, and the caller treats it as a failure.
enum class PasswordReply { Passed, Failed, Unrecognised };
PasswordReply passwordReplyOutcome(std::string_view bytes);
// Whether a password answer collected so far is whole: it names a known word, or it does not
// end in the beginning of one (so "suc" waits for "cess", "maybe" is whole and unrecognised).
bool isPasswordReplyComplete(std::string_view bytes);

// Whether collected bytes begin like the server-information answer (a JSON object); the text
// answer to CHECKPASSWORD never does. Empty counts as a beginning of either.
bool looksLikeJsonObject(std::string_view bytes);

// Whether bytes collected so far hold one whole JSON value. Incomplete means the text is a
// valid beginning that ran out; Invalid means more bytes can't make it JSON (or JSON within the
// peer-document limits, foundation::jsonWithinLimits).
enum class JsonCompleteness { Complete, Incomplete, Invalid };
JsonCompleteness jsonCompleteness(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

// The command channel collects an answer over reads and asks after each whether what it holds is
// whole. These rules answer examining only the bytes added since they were last asked, so an
// answer sent a byte at a time costs its length, not its length squared. One rule per answer:
// what it is given only grows.
//
// The server information: whole once it is one JSON value, or once no more bytes can make it
// one (a JsonValueScanner follows it).
class JsonAnswerRule {
 public:
  bool operator()(std::string_view collected);
  size_t bytesExamined() const { return examined_; }

 private:
  JsonValueScanner scanner_;
  size_t seen_ = 0;
  size_t examined_ = 0;
};

// The password answer: what isPasswordReplyComplete says.
class PasswordAnswerRule {
 public:
  bool operator()(std::string_view collected);
  size_t bytesExamined() const { return examined_; }

 private:
  size_t searched_ = 0;  // looked through for a word
  size_t checked_ = 0;   // found to be UTF-8, up to a character boundary
  bool notUtf8_ = false;
  bool word_ = false;
  size_t examined_ = 0;
};

}  // namespace krlink::channel

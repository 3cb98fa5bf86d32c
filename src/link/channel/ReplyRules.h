#pragma once

#include <string_view>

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
// peer-document nesting limit, foundation::jsonNestingWithin).
enum class JsonCompleteness { Complete, Incomplete, Invalid };
JsonCompleteness jsonCompleteness(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

}  // namespace krlink::channel

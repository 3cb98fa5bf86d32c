#pragma once

#include <string_view>

namespace krlink::channel {

// How a reply to CHECKPASSWORD is read. A failure word wins over "success"; a reply with
// neither (or one that is not UTF-8) is unrecognised, and the caller treats it as a failure.
enum class PasswordReply { Passed, Failed, Unrecognised };
PasswordReply passwordReplyOutcome(std::string_view bytes);

// Whether bytes collected so far hold one whole JSON value. Incomplete means the text is a
// valid beginning that ran out; Invalid means more bytes can't make it JSON.
enum class JsonCompleteness { Complete, Incomplete, Invalid };
JsonCompleteness jsonCompleteness(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

}  // namespace krlink::channel

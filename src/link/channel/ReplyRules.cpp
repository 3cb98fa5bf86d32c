#include "link/channel/ReplyRules.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/foundation/PeerDocumentLimits.h"

namespace krlink::channel {

bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(bytes[i]);
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

PasswordReply passwordReplyOutcome(std::string_view bytes) {
  if (!isValidUtf8(bytes)) return PasswordReply::Unrecognised;
  // The receiver has been seen to misspell its failure word.
  if (bytes.find("failed") != std::string_view::npos ||
      bytes.find("falied") != std::string_view::npos) {
    return PasswordReply::Failed;
  }
  if (bytes.find("success") != std::string_view::npos) return PasswordReply::Passed;
  return PasswordReply::Unrecognised;
}

namespace {

constexpr std::string_view kPasswordWords[] = {"success", "failed", "falied"};

// Whether the bytes end in the beginning of a password answer's word ("suc", "fa").
bool endsInWordBeginning(std::string_view bytes) {
  for (std::string_view word : kPasswordWords) {
    for (size_t k = 1; k < word.size() && k <= bytes.size(); ++k) {
      if (bytes.substr(bytes.size() - k) == word.substr(0, k)) return true;
    }
  }
  return false;
}

}  // namespace

bool isPasswordReplyComplete(std::string_view bytes) {
  if (passwordReplyOutcome(bytes) != PasswordReply::Unrecognised) return true;
  return !endsInWordBeginning(bytes);
}

bool JsonAnswerRule::operator()(std::string_view collected) {
  examined_ += scanner_.scan(collected.substr(std::min(seen_, collected.size())));
  seen_ = collected.size();
  return scanner_.complete() || scanner_.failed();
}

// isPasswordReplyComplete, kept up read by read: an answer is whole unless it ends in the
// beginning of a word, and then (as it ends in ASCII, everything before is settled) whole when
// it is UTF-8 and holds a word.
bool PasswordAnswerRule::operator()(std::string_view collected) {
  if (!endsInWordBeginning(collected)) return true;
  if (!notUtf8_ && checked_ < collected.size()) {
    notUtf8_ = !isValidUtf8(collected.substr(checked_));
    examined_ += collected.size() - checked_;
  }
  checked_ = collected.size();
  // A word may straddle what was searched before and what came since.
  size_t longest = 0;
  for (std::string_view word : kPasswordWords) longest = std::max(longest, word.size());
  const size_t from = searched_ >= longest ? searched_ - longest + 1 : 0;
  for (std::string_view word : kPasswordWords) {
    if (!word_ && collected.find(word, from) != std::string_view::npos) word_ = true;
  }
  examined_ += collected.size() - from;
  searched_ = collected.size();
  return word_ && !notUtf8_;
}

bool looksLikeJsonObject(std::string_view bytes) {
  size_t first = bytes.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos || bytes[first] == '{';
}

JsonCompleteness jsonCompleteness(std::string_view bytes) {
  // Nesting or size no receiver sends: more bytes can't make it a message we read.
  if (!foundation::jsonWithinLimits(bytes)) return JsonCompleteness::Invalid;
  try {
    auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end());
    (void)parsed;
    return JsonCompleteness::Complete;
  } catch (const nlohmann::json::parse_error& e) {
    // The parser reports the byte after the last one it could read when it ran out of input.
    return e.byte > bytes.size() ? JsonCompleteness::Incomplete : JsonCompleteness::Invalid;
  } catch (const nlohmann::json::exception&) {
    // Well-formed but unusable, such as a number too large for any type.
    return JsonCompleteness::Invalid;
  }
}

}  // namespace krlink::channel

/*
 * Turns the raw text of discovery replies into receiver records. deviceFromReply checks the
 * encoding, splits the text at colons and reads the values from fixed positions, while the address
 * comes from the reply entry and not from the text. Replies with a bad encoding or too few fields
 * are dropped; odd values are cut, zeroed or wrapped instead, with a warning that the limiter may
 * hold back.
 */
#include "link/KRAnalysisData.h"

#include <algorithm>
#include <climits>
#include <locale>
#include <optional>
#include <string>

#include "platform/foundation/Log.h"

namespace krlink {

namespace {

// Empty fields are kept because the caller goes by position: "a::b" gives "a", "" and "b". The
// views point into the given text, which must outlive them.
std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
}

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
std::string clampUtf8(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  // text[cut] is the first byte left out. While it is a continuation byte, the cut falls inside a
  // character and moves back to its lead byte: with max 4, the five bytes of "abcé" become "abc".
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

// The suffix to log with a line about a reply, or none when the line is held back.
std::optional<std::string> mayWarn(foundation::PeerWarningLimiter* warnings, const std::string& ip,
                                   const char* kind) {
  // Without a limiter each line is logged, with an empty suffix.
  if (!warnings) return std::string();
  auto verdict = warnings->admit(ip, kind);
  if (!verdict) return std::nullopt;
  return foundation::PeerWarningLimiter::suffix(verdict);
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Fields 5 and 6 are 32-bit words: more than 8 digits, or characters that are no hex digit,
// mean a receiver that does not speak the format. The value still follows the receivers' rule,
// but the oddity is worth a line in the log.
void checkHexField(std::string_view field, const char* what, const std::string& ip,
                   foundation::PeerWarningLimiter* warnings) {
  bool bad = field.size() > 8 || !std::all_of(field.begin(), field.end(), isHexDigit);
  if (!bad) return;
  if (auto suffix = mayWarn(warnings, ip, what)) {
    // A string_view need not end in a zero byte, so the precision bounds the print, here to at
    // most 32 bytes.
    KLOG_WARN("discovery reply from %s: malformed %s field \"%.*s\"%s", ip.c_str(), what,
              static_cast<int>(std::min<size_t>(field.size(), 32)), field.data(), suffix->c_str());
  }
}

}  // namespace

int64_t KRAnalysisData::hexValue(std::string_view text) {
  uint32_t value = 0;
  // Kept between rounds, so a character that is no hex digit repeats the digit before it, or
  // counts as 0 at the start: "1G" gives 0x11.
  uint32_t digit = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    }
    value = value * 16 + digit;  // unsigned: wraps like the receivers' 32-bit arithmetic
  }
  // The top bit becomes the sign, so "FFFFFFFF" gives -1.
  return static_cast<int64_t>(static_cast<int32_t>(value));
}

// Reads as far as the digits go: "8080abc" gives 8080, and text without leading digits gives 0.
int64_t KRAnalysisData::leadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int d = text[i] - '0';
    // Tested before multiplying, so value * 10 + d cannot overflow. Too large a number stops at
    // the limit, which the port range check then turns away.
    if (value > (INT64_MAX - d) / 10) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + d;
  }
  return negative ? -value : value;
}

bool KRAnalysisData::isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(bytes[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is refused before its missing bytes would be
    // read.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 * 64 + 0x29 = 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::vector<DevicePtr> KRAnalysisData::deviceListInfo(const std::vector<ReplyEntry>& replies) {
  std::vector<DevicePtr> devices;
  for (const auto& reply : replies) {
    if (auto device = deviceFromReply(reply)) devices.push_back(std::move(device));
  }
  return devices;
}

DevicePtr KRAnalysisData::deviceFromReply(const ReplyEntry& reply,
                                          foundation::PeerWarningLimiter* warnings) {
  std::string_view text = reply.bytes;
  if (!isValidUtf8(text)) {
    if (auto suffix = mayWarn(warnings, reply.ip, "not UTF-8")) {
      KLOG_WARN("discovery reply from %s dropped: not UTF-8%s", reply.ip.c_str(), suffix->c_str());
    }
    return nullptr;
  }
  // The whole reply is searched, not one field, and a match is dropped without a log line.
  if (text.find(kExcludedModel) != std::string_view::npos) return nullptr;
  auto fields = splitFields(text);
  // Fields 1 and 2 are read below without a further check, so at least three must exist.
  if (fields.size() < 3) {
    // Also the sender's own search datagram, which can come back to its socket.
    KLOG_DEBUG("discovery reply from %s dropped: %zu fields", reply.ip.c_str(), fields.size());
    return nullptr;
  }
  auto device = std::make_shared<Device>();
  if (fields[1].size() > kMaxNameBytes) {
    if (auto suffix = mayWarn(warnings, reply.ip, "long name")) {
      KLOG_WARN("discovery reply from %s: name of %zu bytes cut to %zu%s", reply.ip.c_str(),
                fields[1].size(), kMaxNameBytes, suffix->c_str());
    }
  }
  device->mDevicename = clampUtf8(fields[1], kMaxNameBytes);
  device->mHostIp = reply.ip;
  int64_t port = leadingInteger(fields[2]);
  if (port < 0 || port > 65535) {
    if (auto suffix = mayWarn(warnings, reply.ip, "port")) {
      KLOG_WARN("discovery reply from %s: port %lld out of range, using 0%s", reply.ip.c_str(),
                static_cast<long long>(port), suffix->c_str());
    }
    port = 0;
  }
  device->mPort = port;
  // The feature word and the frame rate are optional; a reply too short for them leaves the
  // record's zeros. checkHexField only logs, and a malformed value is still used.
  if (fields.size() >= 6) {
    checkHexField(fields[5], "feature", reply.ip, warnings);
    device->mServer_features = hexValue(fields[5]);
  }
  if (fields.size() >= 7) {
    checkHexField(fields[6], "frame-rate", reply.ip, warnings);
    device->mFps = hexValue(fields[6]);
  }
  return device;
}

void sortDevicesByName(std::vector<DevicePtr>& devices) {
  if (devices.size() < 2) return;
  std::locale locale = std::locale::classic();
  try {
    locale = std::locale("");
  } catch (const std::exception&) {
    // An unusable locale setting: byte order is still a total order.
  }
  // The facet belongs to the locale object, which must live as long as collate is used.
  const auto& collate = std::use_facet<std::collate<char>>(locale);
  auto less = [&collate](const DevicePtr& a, const DevicePtr& b) {
    // Null entries sort first and two nulls count as equal, which keeps the strict weak ordering
    // that stable_sort requires.
    if (!a || !b) return !a && b;
    const std::string& x = a->mDevicename;
    const std::string& y = b->mDevicename;
    int c = collate.compare(x.data(), x.data() + x.size(), y.data(), y.data() + y.size());
    if (c != 0) return c < 0;
    // Names the locale treats as equal are ordered by their bytes, so only identical names keep
    // their incoming order.
    return x < y;
  };
  std::stable_sort(devices.begin(), devices.end(), less);
}

}  // namespace krlink

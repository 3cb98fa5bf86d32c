/*
 * Judges text from the network with byte scans of its own and leaves whole URLs to libcurl's
 * parser. Nothing is kept between calls, so their order doesn't matter. The address check runs
 * from isAllowedOfferURL through hostOfURL to schemeAndHost, where the parsing happens. Text that
 * can't be used ends as an empty optional or false, but an unusable file name becomes
 * kFallbackName and an unreadable Range header the default plan, Kind::Whole.
 */
#include "files/KRFileShareRules.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <memory>

namespace krfiles {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Owns a string that curl_url_get allocated, so the early returns below free it too.
struct CurlText {
  char* text = nullptr;
  ~CurlText() { curl_free(text); }
};

// Scheme and host of an absolute URL, lower-cased by the parser.
std::optional<std::pair<std::string, std::string>> schemeAndHost(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  std::string copy(url);
  // c_str() ends at the first zero byte, so the parser would judge a shorter URL than the caller
  // passed.
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  // Without flags no scheme is guessed: "host/file" fails here.
  if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  CurlText scheme, host;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK) return std::nullopt;
  return std::make_pair(std::string(scheme.text), std::string(host.text));
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Two digits must follow: in "a%41" i is 1 and 3 is still inside the 4 bytes, while "a%4"
    // stops here.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexValue(text[i + 1]);
    int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char decoded = static_cast<char>(hi * 16 + lo);
    if (decoded == '\0') return std::nullopt;
    out.push_back(decoded);
    // Skips the digits and never looks at the output again, so "%2541" gives "%41", not "A".
    i += 2;
  }
  return out;
}

std::string percentEscapePath(std::string_view path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Unsigned, so that bytes from 0x80 up shift to an index of 0 to 15: 0xC3 becomes "%C3".
  for (unsigned char c : path) {
    if (isUnreserved(c) || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string_view requestPathOf(std::string_view target) {
  size_t end = target.find_first_of("?#");
  return end == std::string_view::npos ? target : target.substr(0, end);
}

std::string safeBaseName(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) continue;
    out.push_back(static_cast<char>(c));
  }
  if (out.size() > kMaxSafeNameBytes) {
    // Keep the extension when it is short, cut the stem before it.
    std::string ext;
    size_t dot = out.rfind('.');
    // The 16 bytes include the dot; a longer ending is cut like any other text.
    if (dot != std::string::npos && out.size() - dot <= 16) ext = out.substr(dot);
    // With ".txt" the stem keeps 196 bytes. out is longer than kMaxSafeNameBytes here, so
    // out[keep] below is inside it.
    size_t keep = kMaxSafeNameBytes - ext.size();
    // Step back to the start of a UTF-8 character.
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out = out.substr(0, keep) + ext;
  }
  // Trimmed after the cut, so no cut can leave a leading dot behind.
  size_t lead = out.find_first_not_of(". \t");
  out = lead == std::string::npos ? std::string() : out.substr(lead);
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (out.empty()) return kFallbackName;
  return out;
}

std::optional<std::string> hostOfURL(std::string_view url) {
  auto parts = schemeAndHost(url);
  if (!parts || (parts->first != "http" && parts->first != "https")) return std::nullopt;
  return parts->second;
}

bool isAllowedOfferURL(std::string_view url, std::string_view receiverHost) {
  if (receiverHost.empty()) return false;
  auto host = hostOfURL(url);
  // Compared byte for byte, so receiverHost must be written the way the URL parser returns a host.
  return host && *host == receiverHost;
}

namespace {

std::string_view trimmedSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal digits only, at least one; a value past 64 bits reads as the largest one.
std::optional<uint64_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps. Once at UINT64_MAX the value stays there, and
    // as a first byte it is never below a file's size.
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

}  // namespace

ByteRangePlan planByteRanges(std::string_view rangeHeader, uint64_t size) {
  using Kind = ByteRangePlan::Kind;
  const std::string_view header = trimmedSpace(rangeHeader);
  constexpr std::string_view kUnit = "bytes=";
  // The length is checked first because a string_view has no terminator for strncasecmp to stop
  // at.
  if (header.size() < kUnit.size() || strncasecmp(header.data(), kUnit.data(), kUnit.size()) != 0) {
    return {};
  }
  std::optional<ByteRangePlan> inside;  // the one range left so far
  size_t specs = 0;
  size_t left = 0;
  std::string_view rest = header.substr(kUnit.size());
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view spec = trimmedSpace(rest.substr(0, comma));
    // Empty list elements are skipped, as in "bytes=0-9,,".
    if (!spec.empty()) {
      ++specs;
      const size_t dash = spec.find('-');
      if (dash == std::string_view::npos) return {};
      const auto first = decimal(spec.substr(0, dash));
      const auto last = decimal(spec.substr(dash + 1));
      if (!first && !last) return {};
      // decimal() gives none for a missing number and for a bad one. The dash's position tells
      // them apart: "-5" has nothing before the dash, "x-5" does and voids the whole header.
      if (dash > 0 && !first) return {};
      if (dash + 1 < spec.size() && !last) return {};
      if (first && last && *last < *first) return {};
      if (!first) {
        // The last N bytes.
        if (*last > 0 && size > 0) {
          ++left;
          // For 1000 bytes "-200" gives 800 to 999, and "-5000" is held to the size and gives 0 to
          // 999.
          inside = ByteRangePlan{Kind::Partial, size - std::min(*last, size), size - 1};
        }
      } else if (*first < size) {
        ++left;
        // For 1000 bytes "900-5000" gives 900 to 999; "1000-" starts past the end and is not
        // counted in left.
        inside = ByteRangePlan{Kind::Partial, *first, last ? std::min(*last, size - 1) : size - 1};
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Checked before left == 0, or "bytes=," would come out as Unsatisfiable. Ranges outside the
  // file don't count: for 1000 bytes "0-9,5000-" still leaves one.
  if (specs == 0 || left > 1) return {};
  if (left == 0) return {Kind::Unsatisfiable};
  // left is 1 here, so inside was set exactly once.
  return *inside;
}

}  // namespace krfiles

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krfiles {

// The decisions about names, paths and addresses that come from the network, as plain
// functions. Everything the receiver sends us, and every request our file server answers,
// passes through here first.

// Decodes %XX escapes once; "+" stays "+". None when an escape is malformed or decodes to a
// zero byte.
std::optional<std::string> percentDecode(std::string_view text);

// Escapes a path for a request line: every byte except the unreserved characters
// (A-Z a-z 0-9 - . _ ~) and "/" becomes %XX (upper-case hex).
std::string percentEscapePath(std::string_view path);

// The path part of a request target: query ("?...") and fragment ("#...") dropped, nothing
// decoded.
std::string_view requestPathOf(std::string_view target);

// A file name the receiver offered, reduced to a name that is safe to propose in a save panel:
// only the part after the last "/" or "\\", control characters removed, leading dots and
// white space removed, at most kMaxSafeNameBytes bytes (never cutting a UTF-8 character, the
// extension kept where it fits). "." and ".." and an empty result become kFallbackName.
inline constexpr size_t kMaxSafeNameBytes = 200;
inline constexpr const char* kFallbackName = "download";
std::string safeBaseName(std::string_view name);

// Whether a download address the receiver offered may be fetched: http or https, and its host
// is exactly the connected receiver's address. Parsed with the same URL parser that will fetch
// it, so the check and the download can't disagree about the host.
bool isAllowedOfferURL(std::string_view url, std::string_view receiverHost);

// The host of an http(s) URL as the fetcher will see it; none when it does not parse.
std::optional<std::string> hostOfURL(std::string_view url);

}  // namespace krfiles

#pragma once

#include <cstdint>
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

// What a GET of a file of `size` bytes answers to the request's "Range" header (byte ranges,
// RFC 7233). Of the ranges asked, those that start past the end of the file are left out and
// the others are cut at its end ("-N" is the last N bytes, at most the whole file); numbers
// too large for 64 bits lie past any file.
// - Partial (206 with first and last byte): exactly one range is left;
// - Unsatisfiable (416, "Content-Range: bytes */size"): none is ("-0" and any range of an empty
//   file included);
// - Whole (200, the whole file): no header, another unit, a range set that does not parse (a
//   last byte before the first, no digits, ...; such a header is to be ignored), or several
//   ranges left: a server may answer those with the whole file, and no receiver asks for more
//   than one.
struct ByteRangePlan {
  enum class Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  uint64_t first = 0;  // Partial: the first and the last byte, both inside the file
  uint64_t last = 0;
};
ByteRangePlan planByteRanges(std::string_view rangeHeader, uint64_t size);

}  // namespace krfiles

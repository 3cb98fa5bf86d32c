#pragma once

// Header only and free of the rest of the platform layer, so the stream receiver library, which
// builds on POSIX alone, can use it too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace foundation {

// Documents a peer sends us (JSON texts, property lists) end up in code that recurses once per
// level of nesting: the property-list parser, and the copying, printing and freeing of the trees
// the parsers build. A megabyte of "[[[[..." is a few hundred thousand levels, far more than a
// thread's stack holds. These checks read the raw bytes without recursion and say whether a
// document stays within limits that every real message keeps far below; a document that does
// not is refused before any parser sees it.
//
// Depth counts containers (arrays, objects or dictionaries, sets): a top-level object is at
// depth 1, an array inside it at depth 2.
inline constexpr int kPeerDocumentMaxDepth = 64;
// The objects a binary property list may stand for, each reference counted as often as it is
// made: the parser builds a separate copy for every reference, so a few hundred bytes of lists
// that refer to one another twice over stand for billions of objects. Real lists hold dozens.
inline constexpr size_t kPeerPlistMaxObjects = 8192;
// The bytes a document may make a parser allocate: every object it builds with what that object
// holds, a string or data copied once for each reference to it. A megabyte string referred to
// 8,000 times is 8 GB within the object limit. Four times the longest body any reader takes (the
// stream receiver's 4 MiB), so a document whose objects are not shared always fits.
inline constexpr size_t kPeerDocumentMaxExpandedBytes = size_t(16) << 20;

// Follows the nesting of a JSON text read a byte at a time: brackets inside strings do not
// count. Says nothing else about the text's validity.
class JsonNestingCounter {
 public:
  explicit JsonNestingCounter(int maxDepth = kPeerDocumentMaxDepth) : maxDepth_(maxDepth) {}

  // False once an array or object of the text read so far lies deeper than maxDepth.
  bool read(char c) {
    if (inString_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
      }
      return within_;
    }
    switch (c) {
      case '"': inString_ = true; break;
      case '[':
      case '{':
        if (++depth_ > maxDepth_) within_ = false;
        break;
      case ']':
      case '}':
        if (depth_ > 0) --depth_;
        break;
      default: break;
    }
    return within_;
  }

 private:
  int maxDepth_;
  int depth_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  bool within_ = true;
};

// True when no array or object of the JSON text lies deeper than maxDepth.
inline bool jsonNestingWithin(std::string_view text, int maxDepth = kPeerDocumentMaxDepth) {
  JsonNestingCounter counter(maxDepth);
  for (char c : text) {
    if (!counter.read(c)) return false;
  }
  return true;
}

namespace peerdocument_detail {

inline uint64_t bigEndian(const unsigned char* p, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// What the JSON parsers we use (nlohmann::json, cJSON) allocate, rounded up: a value (cJSON's
// node, or nlohmann's slot in a growing array), the heap part of an array, object or string,
// and an object's member (its node and key), besides the characters of every string and key.
// While it reads a string nlohmann's lexer grows two buffers of its own for it, at worst five
// times its length together (measured: 5.9 times with the string itself).
inline constexpr uint64_t kJsonValueBytes = 80;
inline constexpr uint64_t kJsonHeapBytes = 64;
inline constexpr uint64_t kJsonMemberBytes = 96;
inline constexpr uint64_t kJsonStringCopies = 5;

// What the property-list library allocates for an object (its node and value, measured at 96 to
// 128 bytes), besides the characters of a string or data: once each for ASCII and data, up to
// three bytes of UTF-8 per UTF-16 unit plus the conversion's working copy for UTF-16.
inline constexpr uint64_t kPlistObjectBytes = 160;
inline constexpr uint64_t kPlistUtf16UnitBytes = 4;

// The strings of a property list are text: what the library reads from them goes into JSON
// trees, shown and written out again, and a JSON writer refuses (throws on) bytes that are not
// UTF-8. None may hold U+0000 either: the library reads a string holding one back through a
// getter that asserts the string has no NUL, and aborts the process.

// An ASCII string (binary form): characters 1 to 127. A byte of 128 or more would reach the
// tree as it stands, a byte that is not UTF-8.
inline bool asciiIsText(const unsigned char* at, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    if (at[i] == 0 || at[i] >= 0x80) return false;
  }
  return true;
}

// A UTF-16 string (binary form, big-endian): no zero unit, and every surrogate one of a pair (a
// high one followed by a low one). The library drops a surrogate it cannot pair, and with it
// what follows, so the text read would not be the text sent.
inline bool utf16IsText(const unsigned char* at, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned unit = unsigned(at[2 * i]) << 8 | at[2 * i + 1];
    if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == count) return false;
      const unsigned next = unsigned(at[2 * i + 2]) << 8 | at[2 * i + 3];
      if (next < 0xDC00 || next > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// Well-formed UTF-8: no byte that starts nothing, no sequence cut short or longer than needed,
// no surrogate and nothing past U+10FFFF.
inline bool utf8IsText(std::string_view text) {
  const auto* c = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const unsigned char lead = c[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // shorter forms
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // shorter forms
      if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
      return false;
    }
    if (length > size - i || c[i + 1] < low || c[i + 1] > high) return false;
    for (size_t k = 2; k < length; ++k) {
      if (c[i + k] < 0x80 || c[i + k] > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

// Every character reference ("&#65;", "&#x41;") of an XML text outside comments and character
// data names a character other than U+0000 and the surrogates, up to U+10FFFF, and is written
// out whole: the library turns "&#xD800;" into the bytes of a lone surrogate, which are not
// UTF-8. Inside a comment or character data "&#" is only characters.
inline bool xmlReferencesAreText(std::string_view text) {
  size_t at = 0;
  while ((at = text.find_first_of("<&", at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--") || rest.starts_with("<![CDATA[")) {
      const size_t end = text.find(rest[1] == '!' && rest[2] == '-' ? "-->" : "]]>", at + 4);
      if (end == std::string_view::npos) return true;  // unterminated: nothing follows
      at = end + 3;
      continue;
    }
    if (!rest.starts_with("&#")) {
      ++at;
      continue;
    }
    size_t i = 2;
    const bool hex = i < rest.size() && (rest[i] == 'x' || rest[i] == 'X');
    if (hex) ++i;
    const size_t firstDigit = i;
    uint32_t value = 0;
    for (; i < rest.size(); ++i) {
      const char d = rest[i];
      uint32_t digit = 0;
      if (d >= '0' && d <= '9') {
        digit = uint32_t(d - '0');
      } else if (hex && d >= 'a' && d <= 'f') {
        digit = uint32_t(d - 'a' + 10);
      } else if (hex && d >= 'A' && d <= 'F') {
        digit = uint32_t(d - 'A' + 10);
      } else {
        break;
      }
      value = value * (hex ? 16 : 10) + digit;
      if (value > 0x10FFFF) return false;
    }
    if (i == firstDigit || i == rest.size() || rest[i] != ';') return false;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return false;
    at += i + 1;
  }
  return true;
}

}  // namespace peerdocument_detail

// An upper bound of the bytes a JSON parser allocates for the text (the parsers and their costs
// above), read without recursion. Strings count at their length in the text, an upper bound of
// what they decode to.
inline uint64_t jsonExpandedBytes(std::string_view text) {
  using namespace peerdocument_detail;
  uint64_t total = 0;
  uint64_t length = 0;   // of the string being read or just read
  uint64_t longest = 0;  // string or key
  bool inString = false;
  bool escaped = false;
  bool afterString = false;  // a string ended; a ':' next makes it a key
  bool inScalar = false;     // a number or literal has begun
  auto endString = [&](bool key) {
    total += key ? kJsonMemberBytes + length : kJsonValueBytes + kJsonHeapBytes + length;
    longest = length > longest ? length : longest;
    afterString = false;
  };
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
        afterString = true;
        continue;
      }
      ++length;
      continue;
    }
    const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (afterString && !space) endString(c == ':');
    switch (c) {
      case '"':
        inString = true;
        length = 0;
        inScalar = false;
        break;
      case '[':
      case '{':
        total += kJsonValueBytes + kJsonHeapBytes;
        inScalar = false;
        break;
      case ']':
      case '}':
      case ',':
      case ':': inScalar = false; break;
      default:
        if (space) {
          inScalar = false;
        } else if (!inScalar) {
          total += kJsonValueBytes;
          inScalar = true;
        }
        break;
    }
  }
  if (inString || afterString) endString(false);
  return total + kJsonStringCopies * longest;
}

// True when no array or object of the JSON text lies deeper than maxDepth and a parser builds
// at most maxBytes from it (jsonExpandedBytes). What every reader checks before it parses a
// peer's JSON.
inline bool jsonWithinLimits(std::string_view text, int maxDepth = kPeerDocumentMaxDepth,
                             uint64_t maxBytes = kPeerDocumentMaxExpandedBytes) {
  return jsonNestingWithin(text, maxDepth) && jsonExpandedBytes(text) <= maxBytes;
}

// True when the data is a binary property list ("bplist00") whose offset table, object
// references, counts and characters lie inside the data, whose containers nest at most maxDepth
// deep, which stands for at most maxObjects objects and maxBytes of the parser's allocations,
// both counted the parser's way (above), and whose strings and keys are text (asciiIsText,
// utf16IsText). The walk keeps its own stack, so it needs no more of the thread's than a flat
// list does; it reads the characters of a string only once the string's copies are counted, so
// a string shared many times is not read many times over.
inline bool binaryPlistWithinLimits(std::string_view data, int maxDepth = kPeerDocumentMaxDepth,
                                    size_t maxObjects = kPeerPlistMaxObjects,
                                    uint64_t maxBytes = kPeerDocumentMaxExpandedBytes) {
  using namespace peerdocument_detail;
  constexpr size_t kHeader = 8;
  constexpr size_t kTrailer = 32;
  if (data.size() < kHeader + kTrailer || data.compare(0, kHeader, "bplist00") != 0) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const size_t trailerAt = data.size() - kTrailer;
  const unsigned char* trailer = bytes + trailerAt;
  const size_t offsetSize = trailer[6];
  const size_t refSize = trailer[7];
  const uint64_t objectCount = bigEndian(trailer + 8, 8);
  const uint64_t topObject = bigEndian(trailer + 16, 8);
  const uint64_t tableAt = bigEndian(trailer + 24, 8);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) return false;
  if (objectCount == 0 || topObject >= objectCount) return false;
  if (tableAt < kHeader || tableAt > trailerAt ||
      objectCount > (trailerAt - tableAt) / offsetSize) {
    return false;
  }

  // Where an object starts, or 0 when its offset lies outside the objects' area.
  auto objectAt = [&](uint64_t index) -> size_t {
    const uint64_t offset = bigEndian(bytes + tableAt + index * offsetSize, offsetSize);
    return offset >= kHeader && offset < tableAt ? size_t(offset) : 0;
  };

  std::vector<std::pair<uint64_t, int>> pending{{topObject, 1}};
  size_t objects = 1;
  uint64_t expanded = 0;
  while (!pending.empty()) {
    const auto [index, depth] = pending.back();
    pending.pop_back();
    size_t at = objectAt(index);
    if (at == 0) return false;
    const unsigned char marker = bytes[at];
    const int type = marker >> 4;
    expanded += kPlistObjectBytes;
    if (expanded > maxBytes) return false;
    const bool characters = type == 0x4 || type == 0x5 || type == 0x6;  // data, ASCII, UTF-16
    const bool container = type == 0xA || type == 0xC || type == 0xD;
    if (!characters && !container) continue;
    if (container && depth > maxDepth) return false;
    uint64_t count = marker & 0x0F;
    ++at;
    if (count == 0x0F) {
      // The count follows as an integer object of 1, 2, 4 or 8 bytes.
      if (at >= tableAt || (bytes[at] >> 4) != 0x1 || (bytes[at] & 0x0F) > 3) return false;
      const size_t width = size_t(1) << (bytes[at] & 0x0F);
      if (width > tableAt - at - 1) return false;
      count = bigEndian(bytes + at + 1, width);
      at += 1 + width;
    }
    if (characters) {
      const size_t unit = type == 0x6 ? 2 : 1;
      if (count > (tableAt - at) / unit) return false;
      expanded += type == 0x6 ? kPlistUtf16UnitBytes * count + 1 : count + 1;
      if (expanded > maxBytes) return false;
      if (type == 0x5 && !asciiIsText(bytes + at, count)) return false;
      if (type == 0x6 && !utf16IsText(bytes + at, count)) return false;
      continue;
    }
    const uint64_t refs = type == 0xD ? 2 * count : count;
    if (count > maxObjects || refs > maxObjects - objects) return false;
    if (refs > (tableAt - at) / refSize) return false;
    objects += size_t(refs);
    for (uint64_t i = 0; i < refs; ++i) {
      const uint64_t ref = bigEndian(bytes + at + i * refSize, refSize);
      if (ref >= objectCount) return false;
      pending.emplace_back(ref, depth + 1);
    }
  }
  return true;
}

// True when no element of the XML text lies deeper than maxDepth + 2: the outer "plist" element
// and the values inside the innermost container ("integer", "string", ...) add a level each to
// the containers. Comments, processing instructions, declarations and character data do not
// count. The tags are found the way the property-list library reads the text: a comment ends
// at the first "-->" after its "<!--", character data at the first "]]>", anything else at its
// first ">". Where the library reads a construct further than that, tags inside it would count
// here and not there (closing tags hidden in it would let a document nest as deep as it likes),
// so the text is refused: a ">" inside quotes (the library skips quoted text in tags and
// declarations), a "<" before the ">", a declaration with an internal subset ("<!DOCTYPE x
// [...]>", skipped to its "]>"), a processing instruction whose first ">" does not end its "?>".
// Says nothing else about the text's validity.
inline bool xmlNestingWithin(std::string_view text, int maxDepth = kPeerDocumentMaxDepth) {
  int depth = 0;
  size_t at = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    size_t end = std::string_view::npos;
    if (rest.starts_with("<!--")) {
      end = text.find("-->", at + 4);
      if (end != std::string_view::npos) end += 2;
    } else if (rest.starts_with("<![CDATA[")) {
      end = text.find("]]>", at + 9);
      if (end != std::string_view::npos) end += 2;
    } else {
      end = text.find('>', at + 1);
      if (end == std::string_view::npos) return true;  // unterminated: nothing deeper follows
      const std::string_view inside = text.substr(at + 1, end - at - 1);
      if (inside.find('<') != std::string_view::npos) return false;
      char quote = 0;
      for (char c : inside) {
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        }
      }
      if (quote != 0) return false;
      if (rest[1] == '!') {
        if (inside.find('[') != std::string_view::npos) return false;
      } else if (rest[1] == '?') {
        if (inside.size() < 2 || inside.back() != '?') return false;
      } else if (rest[1] == '/') {
        if (depth > 0) --depth;
      } else if ((inside.empty() || inside.back() != '/') && ++depth > maxDepth + 2) {
        return false;
      }
    }
    if (end == std::string_view::npos) return true;  // unterminated: nothing deeper follows
    at = end + 1;
  }
  return true;
}

// A property list the way the property-list library's plist_from_memory reads it: binary when
// it starts with "bplist00", XML otherwise. True when it keeps within the limits above. XML
// allows no NUL, and the library would keep one inside a string that its getter then aborts on;
// an XML text is UTF-8 and its character references name characters (the strings' text, as in
// the binary form); it has no object references, so each of its elements (at most one per "<")
// is built once.
inline bool plistWithinLimits(std::string_view data, int maxDepth = kPeerDocumentMaxDepth,
                              size_t maxObjects = kPeerPlistMaxObjects,
                              uint64_t maxBytes = kPeerDocumentMaxExpandedBytes) {
  if (data.starts_with("bplist00")) {
    return binaryPlistWithinLimits(data, maxDepth, maxObjects, maxBytes);
  }
  if (data.find('\0') != std::string_view::npos) return false;
  if (!peerdocument_detail::utf8IsText(data) || !peerdocument_detail::xmlReferencesAreText(data))
    return false;
  const auto tags = uint64_t(std::count(data.begin(), data.end(), '<'));
  if (tags * peerdocument_detail::kPlistObjectBytes + data.size() > maxBytes) return false;
  return xmlNestingWithin(data, maxDepth);
}

}  // namespace foundation

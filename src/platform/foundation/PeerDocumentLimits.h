#pragma once

// Header only and free of the rest of the platform layer, so the stream receiver library, which
// builds on POSIX alone, can use it too.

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

}  // namespace peerdocument_detail

// True when the data is a binary property list ("bplist00") whose offset table, object
// references and container counts lie inside the data, whose containers nest at most maxDepth
// deep, and which stands for at most maxObjects objects counted the parser's way (above). The
// walk keeps its own stack, so it needs no more of the thread's than a flat list does.
inline bool binaryPlistWithinLimits(std::string_view data, int maxDepth = kPeerDocumentMaxDepth,
                                    size_t maxObjects = kPeerPlistMaxObjects) {
  using peerdocument_detail::bigEndian;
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
  while (!pending.empty()) {
    const auto [index, depth] = pending.back();
    pending.pop_back();
    size_t at = objectAt(index);
    if (at == 0) return false;
    const unsigned char marker = bytes[at];
    const int type = marker >> 4;
    if (type != 0xA && type != 0xC && type != 0xD) continue;  // not a container
    if (depth > maxDepth) return false;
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
// count. Says nothing else about the text's validity.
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
      if (end != std::string_view::npos && rest.size() > 1 && rest[1] != '?' && rest[1] != '!') {
        if (rest[1] == '/') {
          if (depth > 0) --depth;
        } else if (text[end - 1] != '/' && ++depth > maxDepth + 2) {
          return false;
        }
      }
    }
    if (end == std::string_view::npos) return true;  // unterminated: nothing deeper follows
    at = end + 1;
  }
  return true;
}

// A property list the way the property-list library's plist_from_memory reads it: binary when
// it starts with "bplist00", XML otherwise. True when it keeps within the limits above.
inline bool plistWithinLimits(std::string_view data, int maxDepth = kPeerDocumentMaxDepth,
                              size_t maxObjects = kPeerPlistMaxObjects) {
  if (data.starts_with("bplist00")) return binaryPlistWithinLimits(data, maxDepth, maxObjects);
  return xmlNestingWithin(data, maxDepth);
}

}  // namespace foundation

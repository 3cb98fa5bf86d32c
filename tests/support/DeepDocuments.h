#pragma once

// Documents a hostile peer sends to make a parser recurse until the stack runs out, or expand
// until memory does. Written byte by byte from the formats, since a library that writes them
// recursively would itself overflow on the deepest.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

namespace deepdoc_detail {

inline void put(std::string& out, uint64_t value, size_t bytes) {
  for (size_t i = bytes; i-- > 0;) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// "bplist00", the objects, an offset table and the trailer (top object 0), with offsets and
// references of `width` bytes.
inline std::string bplist(const std::vector<std::string>& objects, size_t width = 4) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const uint64_t table = out.size();
  for (uint64_t offset : offsets) put(out, offset, width);
  out.append(6, '\0');
  out.push_back(static_cast<char>(width));  // offset size
  out.push_back(static_cast<char>(width));  // reference size
  put(out, objects.size(), 8);
  put(out, 0, 8);  // top object
  put(out, table, 8);
  return out;
}

inline std::string ref(uint64_t index, size_t width = 4) {
  std::string out;
  put(out, index, width);
  return out;
}

// An object's marker with its count: in the marker below 15, else as a 4-byte integer after it.
inline std::string counted(unsigned char kind, uint64_t count) {
  if (count < 15) return std::string(1, static_cast<char>(kind | count));
  std::string out{static_cast<char>(kind | 0x0F), '\x12'};
  put(out, count, 4);
  return out;
}

}  // namespace deepdoc_detail

// A binary property list of `levels` arrays, each holding only the next, the innermost the
// integer 1. With `underStreams` it sits under the key "streams" of a dictionary, as a stream
// list does (a SETUP or TEARDOWN body, a SETUP reply). 200,000 levels make 1.8 MB.
inline std::string nestedArraysBplist(size_t levels, bool underStreams = false) {
  using namespace deepdoc_detail;
  std::vector<std::string> objects;
  size_t first = 0;
  if (underStreams) {
    objects.push_back("\xD1" + ref(1) + ref(2));
    objects.push_back("\x57streams");
    first = 2;
  }
  for (size_t i = 0; i < levels; ++i) objects.push_back("\xA1" + ref(first + i + 1));
  objects.push_back(std::string("\x10\x01", 2));
  return bplist(objects);
}

// `levels` arrays, each holding the next one twice: a few hundred bytes that a parser copying
// each reference expands to 2^levels objects.
inline std::string sharedArraysBplist(size_t levels) {
  using namespace deepdoc_detail;
  std::vector<std::string> objects;
  for (size_t i = 0; i < levels; ++i) objects.push_back("\xA2" + ref(i + 1) + ref(i + 1));
  objects.push_back(std::string("\x10\x01", 2));
  return bplist(objects);
}

// The 55-byte reply {"s": "\u00e9\u0000b"}: a dictionary whose one string, in UTF-16, holds
// U+0000, with 1-byte offsets and references.
inline std::string nulStringBplist() {
  using namespace deepdoc_detail;
  return bplist(
      {"\xD1" + ref(1, 1) + ref(2, 1), "\x51s", std::string("\x63\x00\xE9\x00\x00\x00b", 7)}, 1);
}

// {"streams": [...]}: arrays `fanOut.size()` levels deep, each array holding fanOut[i]
// references to the one array of the next level, the last level's to one string of `length`
// characters (ASCII, or UTF-16 with `utf16`). A few bytes per reference that a parser copying
// each reference turns into the product of fanOut copies of the string.
inline std::string sharedStringBplist(const std::vector<size_t>& fanOut, size_t length,
                                      bool utf16 = false) {
  using namespace deepdoc_detail;
  std::vector<std::string> objects;
  objects.push_back("\xD1" + ref(1) + ref(2));
  objects.push_back("\x57streams");
  for (size_t i = 0; i < fanOut.size(); ++i) {
    std::string array = counted(0xA0, fanOut[i]);
    for (size_t r = 0; r < fanOut[i]; ++r) array += ref(3 + i);
    objects.push_back(array);
  }
  objects.push_back(counted(utf16 ? 0x60 : 0x50, length) +
                    (utf16 ? std::string(2 * length, 'a') : std::string(length, 'a')));
  return bplist(objects);
}

// A JSON text of `levels` nested arrays around 1; with `key`, the whole is that key's value in
// an object.
inline std::string nestedJson(size_t levels, const std::string& key = {}) {
  std::string inner = std::string(levels, '[') + "1" + std::string(levels, ']');
  return key.empty() ? inner : "{\"" + key + "\":" + inner + "}";
}

// {"key": [{}, {}, ...]} of about `bytes` bytes: a JSON library builds some 30 times as many
// from it (an object, and its slot in a growing array, for every three bytes).
inline std::string wideJson(const std::string& key, size_t bytes) {
  std::string out = "{\"" + key + "\":[{}";
  out.reserve(bytes + 8);
  while (out.size() + 5 < bytes) out += ",{}";
  return out + "]}";
}

// An XML property list of `levels` nested arrays around an integer.
inline std::string nestedXmlPlist(size_t levels) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  out.reserve(out.size() + levels * 15 + 64);
  for (size_t i = 0; i < levels; ++i) out += "<array>";
  out += "<integer>1</integer>";
  for (size_t i = 0; i < levels; ++i) out += "</array>";
  return out + "</plist>";
}

// {"streams": `levels` nested arrays around true} as an XML property list of about 4 KB (231
// levels: 4,058 bytes) in which closing tags hidden in mid-document "<!DOCTYPE[...]>" sections
// bring a count of tags that ends each section at its first ">" back to at most 64 open
// arrays, while a parser that skips the section to its "]>" reads every level.
inline std::string xmlPlistHidingClosers(size_t levels) {
  constexpr size_t kCounted = 64;
  std::string out = "<plist><dict><key>streams</key>";
  size_t opened = 0;
  size_t counted = 0;
  while (opened < levels) {
    const size_t open = std::min(kCounted - counted, levels - opened);
    for (size_t i = 0; i < open; ++i) out += "<array>";
    opened += open;
    counted += open;
    if (opened == levels) break;
    const size_t hide = std::min(counted, levels - opened);
    out += "<!DOCTYPE[>";
    for (size_t i = 0; i < hide; ++i) out += "</>";
    out += "]>";
    counted -= hide;
  }
  out += "<true/>";
  for (size_t i = 0; i < levels; ++i) out += "</array>";
  return out + "</dict></plist>";
}

}  // namespace testsupport

#pragma once

// Documents a hostile peer sends to make a parser recurse until the stack runs out, or expand
// until memory does. Written byte by byte from the formats, since a library that writes them
// recursively would itself overflow on the deepest.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

namespace deepdoc_detail {

inline void put(std::string& out, uint64_t value, size_t bytes) {
  for (size_t i = bytes; i-- > 0;) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// "bplist00", the objects, an offset table of 4-byte offsets and the trailer (4-byte
// references, top object 0).
inline std::string bplist(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const uint64_t table = out.size();
  for (uint64_t offset : offsets) put(out, offset, 4);
  out.append(6, '\0');
  out.push_back(4);  // offset size
  out.push_back(4);  // reference size
  put(out, objects.size(), 8);
  put(out, 0, 8);  // top object
  put(out, table, 8);
  return out;
}

inline std::string ref(uint64_t index) {
  std::string out;
  put(out, index, 4);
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

// A JSON text of `levels` nested arrays around 1; with `key`, the whole is that key's value in
// an object.
inline std::string nestedJson(size_t levels, const std::string& key = {}) {
  std::string inner = std::string(levels, '[') + "1" + std::string(levels, ']');
  return key.empty() ? inner : "{\"" + key + "\":" + inner + "}";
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

}  // namespace testsupport

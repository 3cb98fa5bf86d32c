/*
 * Decodes a binary property list held in memory into a tree of BValue nodes, or gives null when a
 * bounds or type check fails. The trailer is validated first, because the later checks divide by
 * its reference size and rely on the offset table lying inside the data. Decoding then recurses
 * from the top object: a reference is looked up in the offset table, and the high nibble of the
 * marker byte found there selects the type. Nodes copy their bytes, so the result does not depend
 * on the input span, and an object referenced twice is decoded twice.
 */
#include "support/sessionfake/BplistReader.h"

#include <cstring>

namespace fakecast {

// Linear search, so the first of duplicate keys wins. The pointer refers into entries and lasts
// only as long as that vector is unchanged. Values that are not dictionaries have no entries and
// give null.
const BValue* BValue::get(const std::string& key) const {
  for (const auto& [k, v] : entries)
    if (k == key) return &v;
  return nullptr;
}

namespace {

// Layout:
//   "bplist00" | objects ... | offset table | trailer (32 bytes):
//   6 unused | offset int size (1) | object ref size (1) | object count (8, BE) |
//   top object (8, BE) | offset table offset (8, BE)
struct Reader {
  std::span<const uint8_t> data;
  unsigned offsetSize = 0, refSize = 0;
  uint64_t count = 0, tableOffset = 0;
  int depth = 0;

  // Testing at against the size before subtracting keeps the unsigned difference from wrapping.
  bool be(uint64_t at, unsigned width, uint64_t& out) const {
    if (width == 0 || width > 8 || at > data.size() || data.size() - at < width) return false;
    out = 0;
    for (unsigned i = 0; i < width; ++i) out = (out << 8) | data[at + i];
    return true;
  }
  // An accepted offset lies below the table, so object can read the marker byte without a further
  // check.
  bool objectOffset(uint64_t ref, uint64_t& out) const {
    if (ref >= count) return false;
    return be(tableOffset + ref * offsetSize, offsetSize, out) && out < tableOffset;
  }
  // Length from the low nibble, or the int object that follows when it is 0xF.
  bool length(uint64_t& at, uint8_t info, uint64_t& out) const {
    if (info != 0xF) {
      out = info;
      return true;
    }
    // For example, a marker ending in F followed by 10 14 gives width 1 and length 20, and at
    // moves on by 2. Widths above 8 are refused by be.
    if (at >= data.size() || (data[at] & 0xF0) != 0x10) return false;
    unsigned width = 1u << (data[at] & 0x0F);
    if (!be(at + 1, width, out)) return false;
    at += 1 + width;
    return true;
  }
  std::optional<BValue> object(uint64_t ref) {
    uint64_t at = 0;
    // The depth limit also ends reference cycles: an array that contains itself yields null
    // instead of exhausting the stack.
    if (++depth > 32 || !objectOffset(ref, at)) return std::nullopt;
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth};
    uint8_t marker = data[at++];
    uint8_t type = marker >> 4, info = marker & 0x0F;
    BValue v;
    uint64_t n = 0;
    switch (type) {
      case 0x0:
        if (info == 0x8 || info == 0x9) {
          v.kind = BValue::Kind::Bool;
          v.b = info == 0x9;
        }
        return v;
      case 0x1: {
        unsigned width = 1u << info;
        if (width > 8) width = 8;  // 16-byte ints: low 8 bytes are enough here
        // With info 4 the object has 16 bytes, so reading starts at at + 8. Shorter integers are
        // not sign-extended: a single byte FF becomes 255.
        if (!be(at + ((1u << info) - width), width, n)) return std::nullopt;
        v.kind = BValue::Kind::Int;
        v.i = int64_t(n);
        return v;
      }
      case 0x2: {
        if (info == 2) {
          if (!be(at, 4, n)) return std::nullopt;
          uint32_t u = uint32_t(n);
          float f;
          std::memcpy(&f, &u, 4);
          v.r = f;
        } else if (info == 3) {
          if (!be(at, 8, n)) return std::nullopt;
          std::memcpy(&v.r, &n, 8);
        } else {
          return std::nullopt;
        }
        v.kind = BValue::Kind::Real;
        return v;
      }
      case 0x4:
      case 0x5: {
        if (!length(at, info, n) || at > tableOffset || tableOffset - at < n) return std::nullopt;
        v.kind = type == 0x4 ? BValue::Kind::Data : BValue::Kind::String;
        v.bytes.assign(reinterpret_cast<const char*>(data.data() + at), size_t(n));
        return v;
      }
      case 0x6: {  // UTF-16BE, kept only for the BMP
        // n counts 16-bit units; dividing the space left avoids overflow in 2 * n.
        if (!length(at, info, n) || at > tableOffset || (tableOffset - at) / 2 < n)
          return std::nullopt;
        v.kind = BValue::Kind::String;
        for (uint64_t k = 0; k < n; ++k) {
          // For example, 00E9 becomes C3 A9 and 20AC becomes E2 82 AC.
          unsigned c = unsigned(data[at + 2 * k] << 8 | data[at + 2 * k + 1]);
          if (c < 0x80) {
            v.bytes += char(c);
          } else if (c < 0x800) {
            v.bytes += char(0xC0 | (c >> 6));
            v.bytes += char(0x80 | (c & 0x3F));
          } else {
            v.bytes += char(0xE0 | (c >> 12));
            v.bytes += char(0x80 | ((c >> 6) & 0x3F));
            v.bytes += char(0x80 | (c & 0x3F));
          }
        }
        return v;
      }
      case 0xA:
      case 0xD: {
        // Capping n at the object count keeps 2 * n from overflowing and bounds the vector
        // allocated below.
        if (!length(at, info, n) || n > count) return std::nullopt;
        uint64_t refs = type == 0xD ? 2 * n : n;
        if (at > tableOffset || (tableOffset - at) / refSize < refs) return std::nullopt;
        std::vector<uint64_t> r(refs);
        for (uint64_t k = 0; k < refs; ++k)
          if (!be(at + k * refSize, refSize, r[k])) return std::nullopt;
        if (type == 0xA) {
          v.kind = BValue::Kind::Array;
          for (uint64_t k = 0; k < n; ++k) {
            auto item = object(r[k]);
            if (!item) return std::nullopt;
            v.items.push_back(std::move(*item));
          }
        } else {
          v.kind = BValue::Kind::Dict;
          for (uint64_t k = 0; k < n; ++k) {
            auto key = object(r[k]);
            // All key references precede the value references: with n = 3, key 1 is r[1] and its
            // value r[4].
            auto value = object(r[n + k]);
            if (!key || !value || key->kind != BValue::Kind::String) return std::nullopt;
            v.entries.push_back(BEntry{key->bytes, std::move(*value)});
          }
        }
        return v;
      }
      default: return std::nullopt;
    }
  }
};

}  // namespace

std::optional<BValue> readBplist(std::span<const uint8_t> bytes) {
  if (bytes.size() < 8 + 32 || std::memcmp(bytes.data(), "bplist00", 8) != 0) return std::nullopt;
  Reader r{bytes};
  const uint64_t t = bytes.size() - 32;
  uint64_t top = 0;
  r.offsetSize = bytes[t + 6];
  r.refSize = bytes[t + 7];
  if (!r.be(t + 8, 8, r.count) || !r.be(t + 16, 8, top) || !r.be(t + 24, 8, r.tableOffset))
    return std::nullopt;
  // Dividing the space before the trailer by offsetSize proves that count entries fit, without a
  // product that could overflow.
  if (r.refSize == 0 || r.refSize > 8 || r.offsetSize == 0 || r.offsetSize > 8 ||
      r.tableOffset < 8 || r.tableOffset > t || (t - r.tableOffset) / r.offsetSize < r.count)
    return std::nullopt;
  return r.object(top);
}

}  // namespace fakecast

/*
 * Turns a BValue tree into the bytes of a binary property list in two passes. The first gives
 * every value and dictionary key an object number, and the second writes the objects in that order
 * while noting where each begins. The offset table and trailer come last because they need those
 * positions. The small builder functions make the trees that are passed in.
 */
#include "support/sessionfake/BplistWriter.h"

#include <utility>

namespace fakecast {

namespace {

// Layout: "bplist00", the objects, the offset table (one offset per object, in object order),
// then a 32-byte trailer: 6 unused bytes, offset size, reference size, object count (8 bytes),
// top object (8 bytes), offset-table position (8 bytes); all big-endian.
class Writer {
 public:
  // Good for one call per Writer, since objects_ and offsets_ are only appended to. The root must
  // outlive the call because the objects point into it.
  std::vector<uint8_t> run(const BValue& root) {
    out_ = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    flatten(root);
    for (size_t i = 0; i < objects_.size(); ++i) {
      offsets_.push_back(out_.size());
      emit(i);
    }
    const uint64_t tableAt = out_.size();
    for (uint64_t o : offsets_) put(o, 4);
    for (int i = 0; i < 6; ++i) out_.push_back(0);
    out_.push_back(4);  // offset size
    out_.push_back(2);  // reference size
    put(objects_.size(), 8);
    // The root is flattened first, so the top object is number 0.
    put(0, 8);
    put(tableAt, 8);
    return out_;
  }

 private:
  struct Object {
    const BValue* value = nullptr;
    std::string key;  // for dictionary keys
    bool isKey = false;
    std::vector<size_t> refs;
  };

  size_t flatten(const BValue& v) {
    const size_t index = objects_.size();
    objects_.push_back({&v, {}, false, {}});
    std::vector<size_t> refs;
    if (v.kind == BValue::Kind::Array) {
      for (const auto& item : v.items) refs.push_back(flatten(item));
    } else if (v.kind == BValue::Kind::Dict) {
      for (const auto& e : v.entries) {
        // Keys take consecutive numbers before any value is flattened, giving the keys-then-values
        // order a dictionary needs. {"a": 1} becomes dictionary 0, key 1 and integer 2, with refs
        // {1, 2}.
        refs.push_back(objects_.size());
        objects_.push_back({nullptr, e.key, true, {}});
      }
      for (const auto& e : v.entries) refs.push_back(flatten(e.value));
    }
    // Stored by index only now: the recursion grows objects_, which would invalidate a reference
    // taken earlier.
    objects_[index].refs = std::move(refs);
    return index;
  }

  void put(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out_.push_back(uint8_t(v >> (8 * i)));
  }
  void marker(uint8_t high, size_t count) {
    // Counts up to 14 fit in the low four bits; 15 there means that the count follows. An array of
    // 20 starts AF 12 00 00 00 14.
    if (count < 15) {
      out_.push_back(uint8_t(high | count));
    } else {
      out_.push_back(uint8_t(high | 0x0F));
      out_.push_back(0x12);  // a 4-byte integer follows
      put(count, 4);
    }
  }
  void ascii(const std::string& s) {
    marker(0x50, s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }

  void emit(size_t i) {
    const Object& o = objects_[i];
    if (o.isKey) return ascii(o.key);
    const BValue& v = *o.value;
    switch (v.kind) {
      case BValue::Kind::Bool: out_.push_back(v.b ? 0x09 : 0x08); break;
      case BValue::Kind::Int:
        out_.push_back(0x13);  // 8-byte integer
        put(uint64_t(v.i), 8);
        break;
      case BValue::Kind::String: ascii(v.bytes); break;
      case BValue::Kind::Array:
        marker(0xA0, o.refs.size());
        // References are two bytes wide, matching the trailer, so object numbers must stay below
        // 65536.
        for (size_t r : o.refs) put(r, 2);
        break;
      case BValue::Kind::Dict:
        // refs holds a key and a value per entry, while the marker counts entries.
        marker(0xD0, o.refs.size() / 2);
        for (size_t r : o.refs) put(r, 2);
        break;
      default: out_.push_back(0x00); break;
    }
  }

  std::vector<uint8_t> out_;
  std::vector<Object> objects_;
  std::vector<uint64_t> offsets_;
};

}  // namespace

std::vector<uint8_t> writeBplist(const BValue& root) { return Writer().run(root); }

BValue bInt(int64_t v) {
  BValue b;
  b.kind = BValue::Kind::Int;
  b.i = v;
  return b;
}
BValue bString(std::string s) {
  BValue b;
  b.kind = BValue::Kind::String;
  b.bytes = std::move(s);
  return b;
}
BValue bArray(std::vector<BValue> items) {
  BValue b;
  b.kind = BValue::Kind::Array;
  b.items = std::move(items);
  return b;
}
BValue bDict(std::vector<BEntry> entries) {
  BValue b;
  b.kind = BValue::Kind::Dict;
  b.entries = std::move(entries);
  return b;
}

}  // namespace fakecast

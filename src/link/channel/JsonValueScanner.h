#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/PeerDocumentLimits.h"

namespace krlink::channel {

// Reads a JSON text piece by piece and says, after any piece, whether all the bytes read so far
// are one whole JSON value (jsonCompleteness says Complete), without reading any byte twice: its
// state (where in the grammar it stands, the open containers, a string's escape or UTF-8
// sequence, a number's magnitude so far) is kept between pieces. So a megabyte that arrives a
// few bytes at a time costs a megabyte of scanning, not a re-parse per read.
//
// It takes exactly the texts the JSON parser takes: RFC 8259 with strict UTF-8 in strings and
// paired surrogates, an optional UTF-8 byte-order mark as the very first bytes, white space
// around the value, a NUL after the value ending the text (the parser stops reading there),
// and no number beyond the largest double; and, as jsonCompleteness adds, nesting within the
// peer-document limit, counted over the whole text.
class JsonValueScanner {
 public:
  // Reads on; returns how many bytes it examined. Once no more bytes can make the text one
  // value it stops examining (failed()), so the rest of a line costs nothing.
  size_t scan(std::string_view bytes);
  void reset() { *this = JsonValueScanner(); }

  bool complete() const;
  bool failed() const { return state_ == State::Failed; }
  // Nothing but white space read so far.
  bool blank() const { return blank_; }

 private:
  enum class State : uint8_t {
    Start,        // nothing read: a byte-order mark may come
    Bom1,         // EF read
    Bom2,         // EF BB read
    Value,        // a value must come (the top level, after ':', after ',' in an array)
    ArrayFirst,   // after '[': a value or ']'
    ObjectFirst,  // after '{': a key or '}'
    Key,          // after ',' in an object: a key
    Colon,        // after a key
    After,        // after a value: ',' or the container's closer, or at the top only space
    String,
    Escape,        // after a backslash
    Hex,           // within the four digits of a \u escape
    LowBackslash,  // after a high surrogate's escape: its low half must follow
    LowU,
    Utf8,  // within a multi-byte UTF-8 sequence
    Literal,
    Minus,     // '-'
    Zero,      // a leading 0
    Integer,   // a leading 1-9 and more digits
    Point,     // '.'
    Fraction,  // digits after the point
    ExpMark,   // 'e' or 'E'
    ExpSign,   // its sign
    Exponent,  // its digits
    Ended,     // a NUL after the value: the parser reads no further
    Failed,
  };

  void step(unsigned char c);
  void beginValue(unsigned char c);
  void valueDone();
  bool push(bool object);
  void startNumber(unsigned char c);
  void numberDigit(unsigned char c, bool fraction);
  bool numberFinite() const;
  void endNumber(unsigned char c);

  State state_ = State::Start;
  bool blank_ = true;
  bool stringIsKey_ = false;
  int depth_ = 0;
  uint64_t objects_ = 0;  // bit i: the container at depth i + 1 is an object
  // Strings.
  uint8_t pending_ = 0;  // hex digits or UTF-8 continuation bytes still to come
  uint8_t low_ = 0x80;   // the range of the next UTF-8 continuation byte
  uint8_t high_ = 0xBF;
  bool lowSurrogate_ = false;  // the \u escape being read must be a low surrogate
  uint16_t unit_ = 0;          // the \u escape's value so far
  // Literals.
  const char* literal_ = nullptr;
  uint8_t literalAt_ = 0;
  // Numbers: whether the value is beyond the largest double decides whether the parser takes
  // it. Kept as the position of its first significant digit, its significant digits compared
  // with those of the least value that rounds to infinity, and its exponent.
  int64_t leading_ = 0;       // decimal exponent of the first significant digit so far
  uint64_t significant_ = 0;  // significant digits seen (saturating)
  int comparison_ = 0;        // the significant digits against the limit's: -1, 0 or 1
  bool exponentNegative_ = false;
  int64_t exponent_ = 0;  // saturating
  // After a NUL the parser stops, but the nesting check still reads the rest.
  foundation::JsonNestingCounter afterEnd_;
};

}  // namespace krlink::channel

/*
 * Walks JSON text one byte at a time through a state machine that can be asked between bytes
 * whether it holds one whole value. scan feeds bytes to step, which switches on state_;
 * beginValue, push and the number methods choose the next state, and complete judges the one
 * reached. Open containers are a depth and a bit mask instead of a stack, and a number is a
 * magnitude and a running comparison instead of its digits, so neither grows with the text.
 * State::Failed is final until reset.
 */
#include "link/channel/JsonValueScanner.h"

#include <algorithm>

namespace krlink::channel {

namespace {

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The least decimal value that rounds to infinity as a double: 2^1024 - 2^970, halfway between
// the largest double and 2^1024 (a tie rounds to the even neighbour, 2^1024). Its first digit
// stands for 10^308.
constexpr std::string_view kOverflowDigits =
    "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977"
    "587207096330286416692887910946555547851940402630657488671505820681908902000708383676273854845"
    "817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711559"
    "699508093042880177904174497792";
constexpr int64_t kOverflowExponent = 308;
// Cap for the digit count and the exponent, so that a very long number can't overflow them. Ten
// times the cap plus a digit still fits in int64_t.
constexpr int64_t kSaturated = int64_t(1) << 50;

}  // namespace

// The byte that causes a failure is counted: scanning "[1}2" returns 3. A call after a failure
// returns 0.
size_t JsonValueScanner::scan(std::string_view bytes) {
  size_t at = 0;
  for (; at < bytes.size() && state_ != State::Failed; ++at) {
    step(static_cast<unsigned char>(bytes[at]));
  }
  return at;
}

bool JsonValueScanner::complete() const {
  switch (state_) {
    case State::Ended: return true;
    case State::After: return depth_ == 0;
    // A top-level number has no closing byte, so "12" is whole although "123" may still come; "1."
    // and "1e" stand in other states and are not.
    case State::Zero:
    case State::Integer:
    case State::Fraction:
    case State::Exponent:
      // The parser takes the end of the input as the end of the number.
      return depth_ == 0 && numberFinite();
    default: return false;
  }
}

bool JsonValueScanner::push(bool object) {
  // depth_ is also the bit index below, so the limit must not exceed the 64 bits of objects_.
  if (depth_ >= foundation::kPeerDocumentMaxDepth) {
    state_ = State::Failed;
    return false;
  }
  const uint64_t bit = uint64_t(1) << depth_;
  // An array has to clear its bit, since closing a container leaves the old bit behind: in
  // [{},[1]] the inner array takes the place the object had.
  objects_ = object ? (objects_ | bit) : (objects_ & ~bit);
  ++depth_;
  return true;
}

void JsonValueScanner::valueDone() { state_ = State::After; }

// A blank leaves state_ as it is, so ArrayFirst or Value still holds at the next byte.
void JsonValueScanner::beginValue(unsigned char c) {
  switch (c) {
    case '{':
      if (push(true)) state_ = State::ObjectFirst;
      return;
    case '[':
      if (push(false)) state_ = State::ArrayFirst;
      return;
    case '"':
      stringIsKey_ = false;
      state_ = State::String;
      return;
    case 't': literal_ = "true"; break;
    case 'f': literal_ = "false"; break;
    case 'n': literal_ = "null"; break;
    default:
      if (c == '-' || isDigit(c)) {
        startNumber(c);
      } else if (!isSpace(c)) {
        state_ = State::Failed;  // NUL included: the end of the input where a value must be
      }
      return;
  }
  literalAt_ = 1;
  state_ = State::Literal;
}

void JsonValueScanner::startNumber(unsigned char c) {
  leading_ = 0;
  significant_ = 0;
  comparison_ = 0;
  exponentNegative_ = false;
  exponent_ = 0;
  // The sign is not kept: the range check looks at the magnitude alone.
  if (c == '-') {
    state_ = State::Minus;
    return;
  }
  state_ = c == '0' ? State::Zero : State::Integer;
  numberDigit(c, false);
}

// Places the number as d.ddd times 10^leading_. For 12.5 the 1 sets leading_ to 0, the 2 raises it
// to 1, and the 5 after the point leaves it there. Zeros before the first significant digit don't
// count in significant_.
void JsonValueScanner::numberDigit(unsigned char c, bool fraction) {
  const int digit = c - '0';
  if (significant_ == 0) {
    if (digit == 0) {
      if (fraction) --leading_;  // 0.05 starts at 10^-2
      return;
    }
    leading_ = fraction ? leading_ - 1 : 0;
  } else if (!fraction) {
    ++leading_;
  }
  if (significant_ < kOverflowDigits.size()) {
    // The first digit that differs from the limit's settles it: 18 against 17 gives 1 at the
    // second digit, and later digits are not compared.
    if (comparison_ == 0) {
      const int limit = kOverflowDigits[significant_] - '0';
      comparison_ = digit < limit ? -1 : (digit > limit ? 1 : 0);
    }
  } else if (comparison_ == 0 && digit != 0) {
    // The limit continues with zeros past its last digit, so a nonzero digit here makes the number
    // larger.
    comparison_ = 1;
  }
  significant_ = std::min<uint64_t>(significant_ + 1, uint64_t(kSaturated));
}

bool JsonValueScanner::numberFinite() const {
  if (significant_ == 0) return true;  // zero, whatever its exponent
  // 0.001e310 has leading_ -3 and exponent_ 310, so its magnitude is 307 and it is finite. The
  // digits matter only when the magnitude is exactly 308.
  const int64_t magnitude = leading_ + (exponentNegative_ ? -exponent_ : exponent_);
  if (magnitude != kOverflowExponent) return magnitude < kOverflowExponent;
  // 1.8e308 is refused here with comparison_ 1; 1.7e308 equals the limit's digits so far and is
  // left to the last line.
  if (comparison_ != 0) return comparison_ < 0;
  // The limit's digits so far and zeros after them: below it, as its last digit is not 0.
  return significant_ < kOverflowDigits.size();
}

// A byte that does not continue the number ends it; it is then read after the value.
void JsonValueScanner::endNumber(unsigned char c) {
  // These four states still lack a digit, as in "-", "1.", "1e" and "1e+".
  if (state_ == State::Minus || state_ == State::Point || state_ == State::ExpMark ||
      state_ == State::ExpSign || !numberFinite()) {
    state_ = State::Failed;
    return;
  }
  valueDone();
  // The ending byte has a meaning of its own: in [1] the ] ends the number and then closes the
  // array. state_ is After by now, so the call recurses just once.
  step(c);
}

void JsonValueScanner::step(unsigned char c) {
  if (!isSpace(c)) blank_ = false;
  switch (state_) {
    case State::Start:
      if (c == 0xEF) {
        state_ = State::Bom1;
        return;
      }
      // Start is left at the first byte, even a blank, so a byte-order mark after a space is
      // refused.
      state_ = State::Value;
      beginValue(c);
      return;
    case State::Bom1: state_ = c == 0xBB ? State::Bom2 : State::Failed; return;
    case State::Bom2: state_ = c == 0xBF ? State::Value : State::Failed; return;
    case State::Value: beginValue(c); return;
    // After a comma the state is Value, where ] fails; so [] is accepted and [1,] is not.
    case State::ArrayFirst:
      if (c == ']') {
        --depth_;
        valueDone();
      } else {
        beginValue(c);
      }
      return;
    // The two states differ only in the closing brace: {} is accepted, {"a":1,} is not.
    case State::ObjectFirst:
    case State::Key:
      if (c == '"') {
        stringIsKey_ = true;
        state_ = State::String;
      } else if (c == '}' && state_ == State::ObjectFirst) {
        --depth_;
        valueDone();
      } else if (!isSpace(c)) {
        state_ = State::Failed;
      }
      return;
    case State::Colon:
      if (c == ':') {
        state_ = State::Value;
      } else if (!isSpace(c)) {
        state_ = State::Failed;
      }
      return;
    case State::After: {
      if (isSpace(c)) return;
      if (depth_ == 0) {
        // Within a container a NUL is neither a comma nor a closer and fails further down.
        if (c == 0) {
          state_ = State::Ended;
        } else {
          state_ = State::Failed;
        }
        return;
      }
      const bool inObject = (objects_ >> (depth_ - 1)) & 1;
      if (c == ',') {
        state_ = inObject ? State::Key : State::Value;
      } else if (c == (inObject ? '}' : ']')) {
        // state_ stays After, because the closed container is itself a finished value.
        --depth_;
      } else {
        state_ = State::Failed;
      }
      return;
    }
    case State::String:
      if (c == '"') {
        if (stringIsKey_) {
          state_ = State::Colon;
        } else {
          valueDone();
        }
      } else if (c == '\\') {
        state_ = State::Escape;
      } else if (c < 0x20) {
        state_ = State::Failed;  // control characters must be escaped
      } else if (c >= 0x80) {
        // Well-formed UTF-8 only: no overlong forms, surrogates or values past U+10FFFF.
        low_ = 0x80;
        high_ = 0xBF;
        // C0 and C1 could only start overlong forms, and F5 upwards would pass U+10FFFF. Four lead
        // bytes also narrow the range of the next byte: ED A0 80 would be the surrogate U+D800, so
        // ED allows at most 9F.
        if (c >= 0xC2 && c <= 0xDF) {
          pending_ = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
          pending_ = 2;
          if (c == 0xE0) low_ = 0xA0;
          if (c == 0xED) high_ = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
          pending_ = 3;
          if (c == 0xF0) low_ = 0x90;
          if (c == 0xF4) high_ = 0x8F;
        } else {
          state_ = State::Failed;
          return;
        }
        state_ = State::Utf8;
      }
      return;
    case State::Utf8:
      if (c < low_ || c > high_) {
        state_ = State::Failed;
        return;
      }
      // The narrowed range applies only to the byte right after the lead.
      low_ = 0x80;
      high_ = 0xBF;
      if (--pending_ == 0) state_ = State::String;
      return;
    case State::Escape:
      switch (c) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't': state_ = State::String; return;
        case 'u':
          pending_ = 4;
          unit_ = 0;
          lowSurrogate_ = false;
          state_ = State::Hex;
          return;
        default: state_ = State::Failed; return;
      }
    case State::Hex: {
      const int value = hexValue(c);
      if (value < 0) {
        state_ = State::Failed;
        return;
      }
      unit_ = static_cast<uint16_t>(unit_ << 4 | value);
      if (--pending_ > 0) return;
      const bool high = unit_ >= 0xD800 && unit_ <= 0xDBFF;
      const bool low = unit_ >= 0xDC00 && unit_ <= 0xDFFF;
      // Surrogates must come as a pair: the escape D83D leads to LowBackslash and DE00 then
      // completes it. A low half without a high one before it fails.
      if (lowSurrogate_) {
        state_ = low ? State::String : State::Failed;
      } else if (high) {
        state_ = State::LowBackslash;
      } else {
        state_ = low ? State::Failed : State::String;
      }
      return;
    }
    case State::LowBackslash: state_ = c == '\\' ? State::LowU : State::Failed; return;
    case State::LowU:
      if (c != 'u') {
        state_ = State::Failed;
        return;
      }
      pending_ = 4;
      unit_ = 0;
      lowSurrogate_ = true;
      state_ = State::Hex;
      return;
    case State::Literal:
      if (c != static_cast<unsigned char>(literal_[literalAt_])) {
        state_ = State::Failed;
        return;
      }
      // The value is done at its last letter; in truex the x is then read in After and fails.
      if (literal_[++literalAt_] == '\0') valueDone();
      return;
    case State::Minus:
      if (isDigit(c)) {
        state_ = c == '0' ? State::Zero : State::Integer;
        numberDigit(c, false);
      } else {
        endNumber(c);
      }
      return;
    case State::Zero:
    case State::Integer:
    case State::Fraction:
      // A digit after a leading 0 goes to endNumber, so 01 fails when its 1 is read in After.
      if (isDigit(c) && state_ != State::Zero) {
        numberDigit(c, state_ == State::Fraction);
      } else if (c == '.' && state_ != State::Fraction) {
        state_ = State::Point;
      } else if (c == 'e' || c == 'E') {
        state_ = State::ExpMark;
      } else {
        endNumber(c);
      }
      return;
    case State::Point:
      if (isDigit(c)) {
        state_ = State::Fraction;
        numberDigit(c, true);
      } else {
        endNumber(c);
      }
      return;
    case State::ExpMark:
      if (c == '+' || c == '-') {
        exponentNegative_ = c == '-';
        state_ = State::ExpSign;
        return;
      }
      [[fallthrough]];
    case State::ExpSign:
    case State::Exponent:
      if (isDigit(c)) {
        // Past the cap the exact exponent no longer matters: the number is far too large or, with
        // a minus sign, tiny.
        exponent_ = std::min(exponent_ * 10 + (c - '0'), kSaturated);
        state_ = State::Exponent;
      } else {
        endNumber(c);
      }
      return;
    // complete() stays true in this state unless the nesting count fails.
    case State::Ended:
      // Past the NUL the parser reads nothing, but the nesting check reads on.
      if (!afterEnd_.read(static_cast<char>(c))) state_ = State::Failed;
      return;
    case State::Failed: return;
  }
}

}  // namespace krlink::channel

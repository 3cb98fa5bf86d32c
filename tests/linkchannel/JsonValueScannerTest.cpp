/*
 * Compares a scanner that takes JSON text piece by piece with the parser's judgement of the whole
 * text: both must agree on whether it is one complete value. The tables hold no expected verdicts.
 * The parser is the reference, so a change in what it accepts also changes what the scanner must
 * do. One test runs hand-picked edge cases, the other generated texts, and both pass each text
 * through the same helper, which repeats the scan with several piece sizes.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "link/channel/JsonValueScanner.h"
#include "link/channel/ReplyRules.h"

namespace {

using krlink::channel::JsonCompleteness;
using krlink::channel::jsonCompleteness;
using krlink::channel::JsonValueScanner;

// Whether the scanner, reading the text in pieces of `step` bytes, finds it one whole value.
bool scannedWhole(std::string_view text, size_t step) {
  // A new scanner for each run, since its state carries over from piece to piece and must not
  // reach the next text. For an empty text the loop never calls scan(), so complete() answers from
  // the starting state.
  JsonValueScanner scanner;
  for (size_t at = 0; at < text.size(); at += step) scanner.scan(text.substr(at, step));
  return scanner.complete();
}

// Pieces of one byte put a cut at every possible place, inside escapes, numbers and multi-byte
// characters alike. Pieces of 2 and 7 mix cuts with longer runs, and size() + 1 hands the text
// over in one go.
void expectSameVerdict(std::string_view text) {
  // Any other answer from the parser counts as "not whole"; the reason for it is not compared.
  const bool parser = jsonCompleteness(text) == JsonCompleteness::Complete;
  for (size_t step : {size_t(1), size_t(2), size_t(7), text.size() + 1}) {
    ASSERT_EQ(scannedWhole(text, step), parser)
        << testing::PrintToString(std::string(text)) << " in pieces of " << step;
  }
}

// Where the parser's judgement of a whole value is subtle, the scanner's matches it, whatever the
// pieces.
TEST(JsonValueScanner, AgreesWithTheParser) {
  // Built by count because a string made from a plain literal would end at the NUL and lose it.
  const std::string nul(1, '\0');
  // The two long numbers sit at the point half way between the largest double and 2^1024: the
  // first is exactly that point, the second just below it, so they test rounding at the edge of
  // overflow. The rows with 400 or 500 zeros balance digits against exponent: 0.(400 zeros)1e709
  // is 10^-401 * 10^709 = 1e308, which still fits, though its exponent alone looks far too large.
  const std::vector<std::string> texts = {
      "",
      " ",
      "\n\t\r ",
      "{",
      "{}",
      " {} ",
      "{} x",
      "{}{}",
      "[]",
      "[",
      "]",
      "[1,]",
      "[,1]",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{\"a\":1 \"b\":2}",
      "{1:2}",
      "[1 2]",
      // literals
      "true",
      "tru",
      "truex",
      "false",
      "null",
      "nul",
      "[true,false,null]",
      "True",
      // numbers
      "0",
      "-",
      "-0",
      "01",
      "-01",
      "0.",
      "0.5",
      ".5",
      "1e",
      "1e+",
      "1e5",
      "1E-5",
      "1.5e+3x",
      "[1",
      "[1.",
      "[1e",
      "[1e-",
      "[-",
      "1e400",
      "[1e400",
      "[1e400]",
      "-1e400",
      "1e-400",
      "0e99999",
      "0.0000e99999",
      "1.7976931348623157e308",
      "1.7976931348623158e308",
      "1.7976931348623158079e308",
      "1.797693134862315808e308",
      "17976931348623158e292",
      "0.17976931348623158079372897140530341507993413271003782693617377898044496829276475094664"
      "9017977587207096330286416692887910946555547851940402630657488671505820681908902000708383"
      "6762738548458177115317644757302700698555713669596228429148198608349364752927190741684443"
      "65510704342711559699508093042880177904174497792e309",
      "0.17976931348623158079372897140530341507993413271003782693617377898044496829276475094664"
      "9017977587207096330286416692887910946555547851940402630657488671505820681908902000708383"
      "6762738548458177115317644757302700698555713669596228429148198608349364752927190741684443"
      "65510704342711559699508093042880177904174497791999e309",
      std::string(308, '9'),
      std::string(309, '9'),
      std::string(310, '9'),
      "0." + std::string(400, '0') + "1e708",
      "0." + std::string(400, '0') + "1e709",
      "1" + std::string(500, '0') + "e-193",
      "1" + std::string(500, '0') + "e-192",
      "99999999999999999999999",
      "-9223372036854775809",
      "1e18446744073709551617",
      "1e-18446744073709551617",
      "[1e99999999999999999999999999]",
      // strings
      "\"",
      "\"a",
      "\"a\"",
      "\"\\\"",
      "\"\\\\\"",
      "\"\\/\\b\\f\\n\\r\\t\"",
      "\"\\x\"",
      "\"\\u\"",
      "\"\\u12\"",
      "\"\\u00e9\"",
      "\"\\u00G9\"",
      "\"\\uD83D\"",
      "\"\\uD83D\\uDE00\"",
      "\"\\uD83D",
      "\"\\uD83D\\",
      "\"\\uD83D\\u",
      "\"\\uD83D\\uDE0",
      "\"\\uD83Dx\"",
      "\"\\uD83D\\n\"",
      "\"\\uD83D\\u0041\"",
      "\"\\uDE00\"",
      "\"\\uDBFF\\uDFFF\"",
      "\"a\tb\"",
      "\"a\x7F\"",
      "\"" + nul + "\"",
      // UTF-8
      "\"\xC3\xA9\"",
      "\"\xC3\"",
      "\"\xC3",
      "\"\xC3(\"",
      "\"\xC0\x80\"",
      "\"\xC1\xBF\"",
      "\"\xE0\xA0\x80\"",
      "\"\xE0\x9F\xBF\"",
      "\"\xED\x9F\xBF\"",
      "\"\xED\xA0\x80\"",
      "\"\xEF\xBF\xBF\"",
      "\"\xF0\x90\x80\x80\"",
      "\"\xF0\x8F\xBF\xBF\"",
      "\"\xF4\x8F\xBF\xBF\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\xFF\"",
      "\"\x80\"",
      "\"\xE2\x82\"",
      // byte-order mark
      "\xEF\xBB\xBF{}",
      "\xEF\xBB\xBF",
      "\xEF",
      "\xEF\xBB",
      "\xEF\xBB{}",
      "\xEF{}",
      " \xEF\xBB\xBF{}",
      "\xEF\xBB\xBF \n[1]",
      "\xEF\xBB\xBF\xEF\xBB\xBF{}",
      // NUL ends the text after a value, nowhere else
      "{}" + nul,
      "{}" + nul + "garbage",
      "{} \n" + nul + "}}}",
      "1" + nul,
      "\"a\"" + nul + "x",
      nul,
      nul + "{}",
      "[" + nul,
      "[1" + nul,
      "{\"a\":" + nul,
      "{}" + nul + std::string(64, '['),
      "{}" + nul + std::string(65, '['),
      "{}" + nul + "\"" + std::string(65, '[') + "\"",
      "{}" + nul + "\"\\\"" + std::string(65, '['),
      // nesting
      std::string(64, '[') + std::string(64, ']'),
      std::string(65, '[') + std::string(65, ']'),
      std::string(65, '['),
      "{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}",
      "{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}",
      "[\"" + std::string(100, '[') + "\"]",
  };
  // A failed ASSERT leaves only the helper, so the remaining texts are still checked. In the
  // nesting rows an object counts as a level like an array: "{\"a\":" with 63 arrays inside is 64
  // deep.
  for (const auto& text : texts) expectSameVerdict(text);
}

// Random texts from JSON's own pieces, and prefixes and damaged copies of random values.
TEST(JsonValueScanner, AgreesWithTheParserOnRandomTexts) {
  // The fixed seed makes a failure repeatable. Adding, removing or reordering calls to the
  // generator changes every text after that point.
  std::mt19937 random(20251216);
  // n must not be 0, as it is the divisor.
  auto pick = [&](size_t n) { return size_t(random() % n); };
  const std::vector<std::string> pieces = {"{",
                                           "}",
                                           "[",
                                           "]",
                                           ",",
                                           ":",
                                           "\"",
                                           "\\",
                                           "a",
                                           "0",
                                           "1",
                                           "-",
                                           ".",
                                           "e",
                                           "E",
                                           "+",
                                           "9",
                                           " ",
                                           "\n",
                                           "true",
                                           "false",
                                           "null",
                                           "tru",
                                           "\\u",
                                           "D83D",
                                           "DE00",
                                           "00e9",
                                           "\xC3",
                                           "\xA9",
                                           "\xED",
                                           "\xEF\xBB\xBF",
                                           std::string(1, '\0'),
                                           "1e400",
                                           "17976931348623158",
                                           "e308",
                                           "\"k\":",
                                           "x"};
  // A std::function rather than a plain lambda, because the body calls itself by name.
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    // Cases 0 to 3 are the ones without children and must stay first: from depth 4 on only they
    // can be picked, which ends the recursion and keeps nesting to four containers.
    switch (pick(depth > 3 ? 4 : 6)) {
      // The cast comes before the subtraction, as the generator's unsigned result would wrap
      // instead of going below zero. The range is -1000 to 999.
      case 0: return std::to_string(int(random() % 2000) - 1000);
      case 1: {
        static const char* const strings[] = {"\"\"",        "\"a}{\"",      "\"\\\"\\\\\"",
                                              "\"\\u00e9\"", "\"\xC3\xA9\"", "\"\\uD83D\\uDE00\""};
        return strings[pick(6)];
      }
      case 2: {
        static const char* const others[] = {"true", "false", "null", "-0.5e-3", "1E+2", "0"};
        return others[pick(6)];
      }
      case 3: return "\"s\"";
      case 4: {
        std::string out = "[";
        for (size_t i = 0, n = pick(4); i < n; ++i) out += (i ? ", " : "") + value(depth + 1);
        return out + "]";
      }
      default: {
        std::string out = "{";
        for (size_t i = 0, n = pick(4); i < n; ++i) {
          // The std::string around the key's opening is needed, since two character pointers
          // cannot be added.
          out +=
              (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\" : " + value(depth + 1);
        }
        return out + "}";
      }
    }
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    // Takes 0 to 11 pieces, so the empty text turns up too.
    for (size_t n = pick(12); n > 0; --n) text += pieces[pick(pieces.size())];
    expectSameVerdict(text);
  }
  for (int i = 0; i < 5000; ++i) {
    // The trailing space guarantees at least one byte to damage below and puts white space behind
    // the value.
    const std::string whole = (pick(4) == 0 ? "\xEF\xBB\xBF" : "") + value(0) + " ";
    expectSameVerdict(whole);
    // The length runs from 0 to the full size, so a prefix may be empty, end inside an escape or a
    // byte-order mark, or be the whole text.
    expectSameVerdict(whole.substr(0, pick(whole.size() + 1)));
    std::string damaged = whole;
    // Only the first byte of the piece is used, so the length stays the same. The result may still
    // be a whole value, as when "12 " becomes "19 ", which is why the check asks for agreement and
    // not for rejection.
    damaged[pick(damaged.size())] = pieces[pick(pieces.size())][0];
    expectSameVerdict(damaged);
  }
}

}  // namespace

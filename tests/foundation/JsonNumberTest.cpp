/*
 * Checks which JSON values checkedInteger turns into an integer and which it answers with nullopt.
 * Each row of text is parsed once and read at two widths, 64-bit by default and 32-bit on request,
 * so that a value can pass one and fail the other. Infinity, NaN and the unsigned 16-bit edges are
 * built directly as JSON values after the table.
 */
#include <gtest/gtest.h>

#include "platform/foundation/JsonNumber.h"

namespace {

using Json = nlohmann::json;

TEST(JsonNumber, OnlyAWholeNumberThatFitsIsRead) {
  const struct {
    const char* text;
    std::optional<int64_t> wide;
    std::optional<int32_t> narrow;
  } rows[] = {
      {"0", 0, 0},
      {"-7", -7, -7},
      {"768", 768, 768},
      {"768.0", 768, 768},
      {"-0.0", 0, 0},
      {"2.5", std::nullopt, std::nullopt},
      {"-2.9", std::nullopt, std::nullopt},
      {"1e41", std::nullopt, std::nullopt},
      {"1e300", std::nullopt, std::nullopt},
      {"-1e300", std::nullopt, std::nullopt},
      {"9223372036854775807", INT64_MAX, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt},
      {"9.223372036854775807e18", std::nullopt, std::nullopt},  // rounds to 2^63
      {"-9.223372036854775808e18", INT64_MIN, std::nullopt},
      {"4294967296", 4294967296, std::nullopt},
      {"2147483647", 2147483647, 2147483647},
      {"-2147483649", -2147483649LL, std::nullopt},
      {"\"12\"", std::nullopt, std::nullopt},
      {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    Json value = Json::parse(row.text);
    // 4294967296 is 2^32: it fits the wide type, while a plain cast to 32 bits would make it 0
    // instead of nullopt.
    EXPECT_EQ(foundation::checkedInteger(value), row.wide) << row.text;
    EXPECT_EQ(foundation::checkedInteger<int32_t>(value), row.narrow) << row.text;
  }
  // Values nlohmann can't parse from text but a peer's JSON may still hold after conversion.
  EXPECT_EQ(foundation::checkedInteger(Json(std::numeric_limits<double>::infinity())),
            std::nullopt);
  // NaN compares false with both ends of a range, so a check that only rejects values below or
  // above would let it through.
  EXPECT_EQ(foundation::checkedInteger(Json(std::numeric_limits<double>::quiet_NaN())),
            std::nullopt);
  // Cast to uint16_t, -1 would become 65535, the very value that the next line accepts as genuine.
  EXPECT_EQ(foundation::checkedInteger<uint16_t>(Json(-1)), std::nullopt);
  EXPECT_EQ(foundation::checkedInteger<uint16_t>(Json(65535)), 65535);
}

}  // namespace

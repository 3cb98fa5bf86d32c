#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krlink {

// Turns the code a receiver shows into its IPv4 address. An 8-letter code carries the whole
// address; a 6-digit code carries the last two octets, the first two come from this machine's
// own address. Call initMaxComb() before converting.
class PinCode {
 public:
  PinCode() = default;

  void initMaxComb();

  std::optional<std::string> eightCharPinToIP(std::string_view code) const;
  // ownAddress: this machine's IPv4 address; by default KorviaGlobal::getMineIPAddress().
  std::optional<std::string> sixNumberPinToIP(std::string_view code) const;
  std::optional<std::string> sixNumberPinToIP(std::string_view code,
                                              const std::optional<std::string>& ownAddress) const;

  // 26^(n-1), 1 for n <= 1.
  static int64_t get26Power(int64_t n);
  // Position of the i-th character in A..Z, or INT64_MAX when it is none of them.
  static int64_t getSpecificCharAtIndex(size_t i, std::string_view text);

  int64_t allCharComb() const { return allCharComb_; }
  int64_t all6CharComb() const { return all6CharComb_; }
  int64_t allIPComb() const { return allIPComb_; }

 private:
  int64_t allCharComb_ = 0;
  int64_t all6CharComb_ = 0;
  int64_t allIPComb_ = 0;
};

}  // namespace krlink

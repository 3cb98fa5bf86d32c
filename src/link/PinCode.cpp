#include "link/PinCode.h"

#include <climits>
#include <cstdio>

#include "link/KRAnalysisData.h"
#include "link/KorviaGlobal.h"

namespace krlink {

void PinCode::initMaxComb() {
  allCharComb_ = 208827064576LL;  // 26^8
  all6CharComb_ = 308915776LL;    // 26^6
  allIPComb_ = 4294967296LL;      // 2^32
}

int64_t PinCode::get26Power(int64_t n) {
  int64_t p = 1;
  for (int64_t i = 1; i < n && i < 14; ++i) p *= 26;  // 26^13 still fits in 64 bits
  return p;
}

int64_t PinCode::getSpecificCharAtIndex(size_t i, std::string_view text) {
  if (i >= text.size()) return INT64_MAX;
  char c = text[i];
  return c >= 'A' && c <= 'Z' ? c - 'A' : INT64_MAX;
}

std::optional<std::string> PinCode::eightCharPinToIP(std::string_view code) const {
  // Codes longer than 13 letters cannot occur and would overflow; they are simply invalid.
  if (allIPComb_ == 0 || code.size() > 13) return std::nullopt;
  int64_t v = 0;
  const int64_t n = static_cast<int64_t>(code.size());
  for (int64_t i = 0; i < n; ++i) {
    // Not a capital letter: the not-found marker cut to 32 bits, i.e. -1.
    int64_t digit = static_cast<int32_t>(getSpecificCharAtIndex(static_cast<size_t>(i), code));
    v += digit * get26Power(n - i);
  }
  int64_t b = (allCharComb_ - 1 - v) % allIPComb_;
  if (b < 0) return std::nullopt;  // only reachable by codes of more than 8 characters
  char text[32];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(b / (1LL << 24)),
                static_cast<int>((b % (1LL << 24)) / (1LL << 16)),
                static_cast<int>((b % (1LL << 16)) / 256), static_cast<int>(b % 256));
  std::string ip = text;
  if (!KorviaGlobal::isValidIPAddress(ip)) return std::nullopt;
  return ip;
}

std::optional<std::string> PinCode::sixNumberPinToIP(std::string_view code) const {
  return sixNumberPinToIP(code, KorviaGlobal::getMineIPAddress());
}

std::optional<std::string> PinCode::sixNumberPinToIP(
    std::string_view code, const std::optional<std::string>& ownAddress) const {
  if (!ownAddress) return std::nullopt;
  int64_t n = KRAnalysisData::leadingInteger(code);
  // The reader saturates; keep 999999 - n from overflowing (no six-character code gets here).
  if (n < INT64_MIN + 1000000) return std::nullopt;
  int64_t b = 999999 - n;
  size_t dot1 = ownAddress->find('.');
  if (dot1 == std::string::npos) return std::nullopt;
  size_t dot2 = ownAddress->find('.', dot1 + 1);
  std::string first = ownAddress->substr(0, dot1);
  std::string second =
      ownAddress->substr(dot1 + 1, dot2 == std::string::npos ? dot2 : dot2 - dot1 - 1);
  std::string ip = first + "." + second + "." + std::to_string((b % 65536) / 256) + "." +
                   std::to_string(b % 256);
  if (!KorviaGlobal::isValidIPAddress(ip)) return std::nullopt;
  return ip;
}

}  // namespace krlink

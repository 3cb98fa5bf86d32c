#pragma once

// Header only and free of the rest of the platform layer, so the stream receiver library, which
// builds on POSIX alone, can use it too.

#include <cstddef>
#include <string>
#include <string_view>

namespace foundation {

// How much of a peer's text one log line shows.
inline constexpr size_t kPeerTextBytes = 256;

// Text that may go into a log line as one line of plain text, however it was made: control
// characters (line ends, escape sequences, DEL, the C1 controls) and bytes that are not UTF-8
// are written as \n, \r, \t or \xNN, so no one can start a forged line or drive the terminal
// that shows the log. Text that would come out longer than `maxBytes` is cut at a character's
// boundary and followed by its whole length: `{"a":"xxxx... (1048576 bytes)`.
inline std::string logSafeText(std::string_view text, size_t maxBytes = kPeerTextBytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() < maxBytes ? text.size() : maxBytes);
  size_t i = 0;
  bool cut = false;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The length of the UTF-8 sequence starting here, or 0 for a byte that starts none.
    size_t length = 0;
    if (c < 0x80) {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xF4) {
      length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (i + length > text.size()) length = 0;
      for (size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
      }
      if (length >= 3) {
        // No overlong forms, surrogates or code points past U+10FFFF.
        const auto d = static_cast<unsigned char>(text[i + 1]);
        if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) ||
            (c == 0xF4 && d >= 0x90))
          length = 0;
      }
    }
    const bool control =
        (length == 1 && (c < 0x20 || c == 0x7F)) ||
        (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    std::string piece;
    if (length == 0 || control) {
      // A C1 control (two bytes) is written as its code point; a stray byte as itself.
      const auto shown =
          length == 2 ? static_cast<unsigned char>(text[i + 1]) : static_cast<unsigned char>(c);
      if (shown == '\n') {
        piece = "\\n";
      } else if (shown == '\r') {
        piece = "\\r";
      } else if (shown == '\t') {
        piece = "\\t";
      } else {
        piece = {'\\', 'x', kHex[shown >> 4], kHex[shown & 0xF]};
      }
      if (length == 0) length = 1;
    } else {
      piece.assign(text.substr(i, length));
    }
    if (out.size() + piece.size() > maxBytes) {
      cut = true;
      break;
    }
    out += piece;
    i += length;
  }
  if (cut) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace foundation

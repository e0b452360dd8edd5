/*
 * Turns loader faults and the input bytes they quote into one line of printable text. QuoteField
 * builds on EscapeField, and Describe puts the position in front of the message.
 */
#include "load_error.h"

#include <algorithm>

namespace kline_io {

// Printable ASCII, other bytes as \xNN, cut after `maxShown` bytes.
std::string EscapeField(std::string_view field, std::size_t maxShown) {
  std::string out;
  const std::size_t shown = std::min(field.size(), maxShown);
  for (std::size_t i = 0; i < shown; ++i) {
    // Unsigned, so that byte 0xe9 indexes kHex with 14 and 9; a negative char would index outside
    // it.
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  if (field.size() > maxShown) out += "...";
  return out;
}

std::string QuoteField(std::string_view field) {
  constexpr std::size_t kMaxShown = 40;
  // The field is cut first, so EscapeField adds no dots and they follow the closing quote.
  std::string out =
      "\"" + EscapeField(field.substr(0, kMaxShown), kMaxShown) + "\"";
  if (field.size() > kMaxShown) out += "...";
  return out;
}

std::string Describe(const LoadError& error) {
  if (error.line != 0) {
    return "line " + std::to_string(error.line) + ": " + error.message;
  }
  return "byte " + std::to_string(error.offset) + ": " + error.message;
}

}  // namespace kline_io

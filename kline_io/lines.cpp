#include "detail/lines.h"

namespace kline_io {

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool IsIgnored(std::string_view line) {
  return IsBlank(line) || line.front() == '#';
}

// The start of the line after the one that holds byte `at`, or the end.
std::size_t NextLineStart(std::string_view text, std::size_t at) {
  const std::size_t end = text.find_first_of("\r\n", at);
  if (end == std::string_view::npos) return text.size();
  if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
    return end + 2;
  }
  return end + 1;
}

char DetectSeparator(std::string_view line) {
  std::size_t counts[sizeof kSeparators] = {};
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    for (std::size_t i = 0; i < sizeof kSeparators && !quoted; ++i) {
      counts[i] += c == kSeparators[i];
    }
  }
  std::size_t best = 0;
  for (std::size_t i = 1; i < sizeof kSeparators; ++i) {
    if (counts[i] > counts[best]) best = i;
  }
  return kSeparators[best];
}

// A quoted field's text: doubled quotes made single.
std::string Unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    if (value[i] == '"' && i + 1 < value.size() && value[i + 1] == '"') ++i;
  }
  return out;
}

// The fields of a line, quoted ones unescaped.
bool LineFields(std::string_view line, std::size_t lineStart, char separator,
                std::vector<std::string>& fields, std::size_t& offset,
                std::string& message) {
  fields.clear();
  std::size_t count = 0;
  return SplitFields(line, lineStart, separator, count, offset, message,
                     [&](std::size_t, std::string_view value, std::size_t) {
                       fields.push_back(Unescaped(value));
                     });
}

}  // namespace kline_io

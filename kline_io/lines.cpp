/*
 * Tells record lines from ignored ones, finds where a text may be split, and turns a line into its
 * fields' texts. The two searches, one forwards and one backwards, ask PieceMayEnd about each
 * line-end byte they meet, so their cuts agree.
 */
#include "detail/lines.h"

namespace kline_io {

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool IsIgnored(std::string_view line) {
  // The blank test comes first because front() needs a line that is not empty.
  return IsBlank(line) || line.front() == '#';
}

bool PieceMayEnd(std::string_view text, std::size_t at, bool whole) {
  // Comes before the test for 0, so that an empty whole input may end there.
  if (at == text.size() && whole) return true;
  if (at == 0) return false;
  const char last = text[at - 1];
  if (last == '\n') return true;
  return last == '\r' && at < text.size() && text[at] != '\n';
}

std::size_t NextPieceEnd(std::string_view text, std::size_t at) {
  for (std::size_t end = text.find_first_of("\r\n", at);
       end != std::string_view::npos;
       end = text.find_first_of("\r\n", end + 1)) {
    // In "a\r\nb" from 0, the "\r" is refused and the "\n" gives 3.
    if (PieceMayEnd(text, end + 1, true)) return end + 1;
  }
  return text.size();
}

std::size_t LastPieceEnd(std::string_view text, bool whole) {
  if (whole) return text.size();
  // For "a\nb\r" the last "\r" is undecided, as a "\n" may follow, so the result is 2.
  for (std::size_t i = text.size(); i-- > 0;) {
    if ((text[i] == '\n' || text[i] == '\r') &&
        PieceMayEnd(text, i + 1, false)) {
      return i + 1;
    }
  }
  return 0;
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
bool LineFields(std::string_view line, std::size_t lineStart,
                std::vector<std::string>& fields, std::size_t& offset,
                std::string& message) {
  fields.clear();
  std::size_t count = 0;
  return SplitFields(line, lineStart, count, offset, message,
                     [&](std::size_t, std::string_view value, std::size_t) {
                       fields.push_back(Unescaped(value));
                     });
}

}  // namespace kline_io

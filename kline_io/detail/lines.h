// Internal to the CSV loader: the lines of a text and the fields of a line.
#ifndef KLINE_IO_DETAIL_LINES_H_
#define KLINE_IO_DETAIL_LINES_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kline_io {

// The lines of a text, each without its end: "\n", "\r\n" or a lone "\r".
// The next of each end byte is kept, so a text with only one kind of line
// end is still searched once.
class Lines {
 public:
  Lines(std::string_view text, std::size_t pos)
      : m_text(text), m_pos(pos), m_nextLf(Find('\n')), m_nextCr(Find('\r')) {}

  bool Next(std::string_view& line, std::size_t& lineStart) {
    if (m_pos >= m_text.size()) return false;
    if (m_nextLf < m_pos) m_nextLf = Find('\n');
    if (m_nextCr < m_pos) m_nextCr = Find('\r');
    const std::size_t end = std::min(m_nextLf, m_nextCr);
    lineStart = m_pos;
    line = m_text.substr(m_pos, end - m_pos);
    // Past the line's end; the text's size when the last line has none.
    m_pos = std::min(end + 1, m_text.size());
    if (end == m_nextCr && end + 1 == m_nextLf && m_nextLf < m_text.size()) {
      ++m_pos;  // "\r\n"; m_nextLf is the text's size when there is none
    }
    return true;
  }
  // Where the next line starts; at most the text's size.
  std::size_t Position() const { return m_pos; }

 private:
  std::size_t Find(char c) const {
    const std::size_t at = m_text.find(c, m_pos);
    return at == std::string_view::npos ? m_text.size() : at;
  }

  std::string_view m_text;
  std::size_t m_pos;
  std::size_t m_nextLf;
  std::size_t m_nextCr;
};

// Whether `line` holds only spaces and tabs.
bool IsBlank(std::string_view line);
// Whether `line` is no record: blank, or a comment ('#' first).
bool IsIgnored(std::string_view line);
// Where a piece of a CSV text, a run of whole lines, may end: the one rule
// for the whole-input loader's chunks and the pieces of a stream. A piece
// may end just after "\n", just after a "\r" whose next byte is known and is
// not "\n" (so "\r\n" is never split), and at the end of the input. `at` is
// at most text.size(); `whole` says that the input ends with `text`.
bool PieceMayEnd(std::string_view text, std::size_t at, bool whole);
// The first place after byte `at` where a piece of the whole input `text`
// may end: the start of the line after the one that holds `at`, or the end.
std::size_t NextPieceEnd(std::string_view text, std::size_t at);
// The last place where a piece of `text` may end, the input's first bytes
// (all of it when `whole`); 0 when there is none.
std::size_t LastPieceEnd(std::string_view text, bool whole);

// Splits a line into its fields, quoted ones without their quotes (a
// doubled quote inside stays doubled). Calls `take(column, field, start)`
// for each; false with the offset and message of a bad quoted field.
template <typename Take>
bool SplitFields(std::string_view line, std::size_t lineStart,
                 std::size_t& columns, std::size_t& offset,
                 std::string& message, Take take) {
  std::size_t pos = 0;
  columns = 0;
  while (true) {
    const std::size_t start = pos;
    std::size_t stop;
    std::string_view value;
    if (pos < line.size() && line[pos] == '"') {
      std::size_t close = pos + 1;
      while (true) {
        close = line.find('"', close);
        if (close == std::string_view::npos) {
          offset = lineStart + start;
          message = "a quoted field is not closed on its line";
          return false;
        }
        if (close + 1 < line.size() && line[close + 1] == '"') {
          close += 2;
          continue;
        }
        break;
      }
      value = line.substr(pos + 1, close - pos - 1);
      stop = close + 1;
      if (stop < line.size() && line[stop] != ',') {
        offset = lineStart + stop;
        message = "text after the closing quote of a field";
        return false;
      }
    } else {
      const std::size_t comma = line.find(',', pos);
      stop = comma == std::string_view::npos ? line.size() : comma;
      value = line.substr(pos, stop - pos);
    }
    take(columns, value, lineStart + start);
    ++columns;
    if (stop >= line.size()) return true;
    pos = stop + 1;
  }
}

// A quoted field's text: doubled quotes made single.
std::string Unescaped(std::string_view value);
// The fields of a line, quoted ones unescaped; false as SplitFields.
bool LineFields(std::string_view line, std::size_t lineStart,
                std::vector<std::string>& fields, std::size_t& offset,
                std::string& message);

}  // namespace kline_io

#endif  // KLINE_IO_DETAIL_LINES_H_

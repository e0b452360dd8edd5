/*
 * Cuts a CSV text of many instruments between lines, reads its header and collects its record
 * lines by one column's value. NextCut and HeaderFields may see a text that is still arriving, so
 * without atEnd they hold back their answer while the last line could still change. GroupLines has
 * no such flag and takes its last line as complete, so its text must already end where a line
 * does.
 */
#include "line_groups.h"

#include <limits>
#include <unordered_map>

#include "detail/lines.h"

namespace kline_io {

std::size_t NextCut(std::string_view text, std::size_t at, bool atEnd) {
  for (std::size_t i = at; i < text.size(); ++i) {
    // Reads the byte before i, hence the need for `at` to be at least 1. In "a\r\nb" from 1, place
    // 2 is refused because "\n" follows the "\r", and 3 is returned.
    const char before = text[i - 1];
    if (before == '\n' || (before == '\r' && text[i] != '\n')) return i;
  }
  // A last '\r' may be the first half of "\r\n".
  return atEnd ? text.size() : std::string_view::npos;
}

namespace {

// Whether `line`, which ended at `lineEnd`, is a whole one: its end seen,
// and for a '\r' the byte after it.
bool Whole(std::string_view text, std::size_t lineEnd, bool atEnd) {
  if (lineEnd >= text.size()) return atEnd;
  return text[lineEnd] == '\n' || lineEnd + 1 < text.size() || atEnd;
}

}  // namespace

bool HeaderFields(std::string_view text, bool atEnd, bool& ready,
                  std::vector<std::string>& fields, std::size_t& end,
                  std::size_t& lines, LoadError& error) {
  const std::size_t begin = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  Lines scan(text, begin);
  std::string_view line;
  std::size_t lineStart = 0;
  ready = false;
  lines = 0;
  while (scan.Next(line, lineStart)) {
    // True with `ready` still false asks for more text. The next call scans from the start again,
    // so the count of lines begins anew too.
    if (!Whole(text, lineStart + line.size(), atEnd)) return true;
    ++lines;
    if (IsIgnored(line)) continue;
    ready = true;
    end = scan.Position();
    std::size_t offset = 0;
    // The instruments' lines are grouped at commas (GroupLines): a header
    // of another separator is refused rather than grouped wrong.
    if (DetectSeparator(line) != ',') {
      error = {lines, lineStart,
               "the header is not separated by commas; a long input is read "
               "comma-separated"};
      return false;
    }
    if (!LineFields(line, lineStart, ',', fields, offset, error.message)) {
      error.line = lines;
      error.offset = offset;
      return false;
    }
    return true;
  }
  // Only ignored lines were found: at the input's end that is a final answer with no fields,
  // otherwise more text is needed.
  ready = atEnd;
  fields.clear();
  end = text.size();
  return true;
}

bool GroupLines(std::string_view text, std::size_t column, LineGroups& out,
                LoadError& error) {
  out = LineGroups();
  std::unordered_map<std::string, std::size_t> index;
  Lines scan(text, 0);
  std::string_view line;
  std::size_t lineStart = 0;
  std::string key;
  while (scan.Next(line, lineStart)) {
    const std::size_t number = out.lines++;
    if (IsIgnored(line)) continue;
    // The number is stored in 32 bits below, so a larger one would wrap and point to the wrong
    // line.
    if (number > std::numeric_limits<std::uint32_t>::max()) {
      error = {number + 1, lineStart, "more lines than a block may hold"};
      return false;
    }
    bool found = false;
    std::size_t columns = 0;
    std::size_t offset = 0;
    std::string message;
    // The fields after `column` are the loader's to judge, per instrument.
    const bool split =
        SplitFields(line, lineStart, ',', columns, offset, message,
                    [&](std::size_t at, std::string_view value, std::size_t) {
                      if (at == column) {
                        key = Unescaped(value);
                        found = true;
                      }
                    });
    // Tests `found`, not `split`: a bad quote after the column does not matter here. With column
    // 0, the line A,"x is still grouped under A, while "A alone fails with the quoting message.
    if (!found) {
      error.line = number + 1;
      error.offset = split ? lineStart : offset;
      error.message =
          split ? "no field " + std::to_string(column + 1) +
                      " (the instrument's column): " + std::to_string(columns) +
                      " fields"
                : message;
      return false;
    }
    // A new key gets the next index and a known one keeps its own, so the keys A, B, A give 0, 1,
    // 0. Keys and groups must grow together for that index to fit both.
    const auto [it, added] = index.try_emplace(key, out.keys.size());
    if (added) {
      out.keys.push_back(key);
      out.groups.emplace_back();
    }
    LineGroup& group = out.groups[it->second];
    // Each line gets a "\n" whatever its end was, so the entry at i in `lines` belongs to the
    // group's line i.
    group.text.append(line);
    group.text += '\n';
    group.lines.push_back(static_cast<std::uint32_t>(number));
  }
  return true;
}

}  // namespace kline_io

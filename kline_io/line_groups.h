// A CSV text of many instruments, one column naming each line's: where it
// may be cut into pieces of whole lines, its header's fields, and its
// record lines grouped by that column, for front ends that read such a text
// in blocks on several machines and build each instrument apart.
#ifndef KLINE_IO_LINE_GROUPS_H_
#define KLINE_IO_LINE_GROUPS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "load_error.h"

namespace kline_io {

// The first place at or after `at` (at least 1) where a piece of whole lines
// may start: just after a line end whose next byte `text` holds, so that
// "\r\n" is never split. `text.size()` when `atEnd` (the input ends with
// `text`) and no such place is found; npos when it is not and more bytes are
// needed to tell.
std::size_t NextCut(std::string_view text, std::size_t at, bool atEnd);

// The header of a CSV text: its first line that the CSV loader does not
// ignore, after a byte order mark. `end` receives where the line after it
// starts and `lines` the lines up to and with it. Sets `ready` false when
// `text` holds no such whole line and is not the whole input (`atEnd`).
// False with the loader's error for a badly quoted field.
bool HeaderFields(std::string_view text, bool atEnd, bool& ready,
                  std::vector<std::string>& fields, std::size_t& end,
                  std::size_t& lines, LoadError& error);

// The record lines of one instrument: each line ending in "\n", and the
// line of the text that each came from (0-based).
struct LineGroup {
  std::string text;
  std::vector<std::uint32_t> lines;
};

// Record lines of a text grouped by the value of one column.
struct LineGroups {
  std::vector<std::string> keys;  // in the order first seen
  std::vector<LineGroup> groups;  // the lines of keys[i], in order
  std::size_t lines = 0;          // lines in the text, ignored ones too
};

// Groups the lines of `text` (whole lines, after the header) that the CSV
// loader does not ignore by their field `column` (0-based), a quoted one
// unescaped. False with `error` (line counted from 1 at `text`'s first) for
// a line without that field or with a bad quoted field up to it.
bool GroupLines(std::string_view text, std::size_t column, LineGroups& out,
                LoadError& error);

}  // namespace kline_io

#endif  // KLINE_IO_LINE_GROUPS_H_

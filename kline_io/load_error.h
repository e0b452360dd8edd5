// What the K-line loaders say about a fault: where it is and one line of
// text, with input bytes quoted so that they print.
#ifndef KLINE_IO_LOAD_ERROR_H_
#define KLINE_IO_LOAD_ERROR_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kline_io {

struct LoadError {
  // CSV: the 1-based number of the line at fault. Raw: 0.
  std::size_t line = 0;
  // Byte offset in the input where the fault is: CSV the start of the field
  // at fault (of the line for a wrong number of fields); raw the start of
  // the incomplete record at the end.
  std::size_t offset = 0;
  // What is wrong, one line of text without the file name or position.
  // Input bytes quoted in it are printable ASCII ('\xNN' otherwise).
  std::string message;
};

// A field as messages show it: in double quotes, printable ASCII, other
// bytes as \xNN, cut after 40 bytes.
std::string QuoteField(std::string_view field);

// `field` in printable ASCII, other bytes (and '"', '\') as \xNN, cut after
// `maxShown` bytes with "..." after it; no quotes around it.
std::string EscapeField(std::string_view field, std::size_t maxShown);

// "line 12: <message>" for CSV faults, "byte 128: <message>" for raw ones.
std::string Describe(const LoadError& error);

}  // namespace kline_io

#endif  // KLINE_IO_LOAD_ERROR_H_

// The tool's CSV form of bars: a header line, then one line per bar,
//   date,time,open,high,low,close,volume
// integers in decimal, the volume as the shortest text that reads back to
// the same double ("-0" keeps its sign, infinities are "inf" and "-inf").
// Lines end in "\n". Nothing here touches a file, so the tool, its tests and
// other front ends share the same bytes.
#ifndef KLINE_IO_WRITE_H_
#define KLINE_IO_WRITE_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "qoDUVoriZodo.h"

namespace kline_io {

inline constexpr std::string_view kCsvHeader =
    "date,time,open,high,low,close,volume\n";

// Room that one line needs at most, its line end included: six 11-character
// integers with separators and the longest shortest double (24 characters).
inline constexpr std::size_t kMaxBarLine = 6 * 12 + 24 + 1;

// Writes the CSV line of one bar, "\n" included, at `out`, which must have
// room for kMaxBarLine characters. Returns the end of what was written.
char* FormatBarLine(DUVoriZodo::TALong nDate, DUVoriZodo::TALong nTime,
                    DUVoriZodo::TALong nOpen, DUVoriZodo::TALong nHigh,
                    DUVoriZodo::TALong nLow, DUVoriZodo::TALong nClose,
                    double dVolume, char* out);

inline char* FormatBarLine(const DUVoriZodo::CTAData& bar, char* out) {
  return FormatBarLine(bar.GetDate(), bar.GetTime(), bar.GetOpen(),
                       bar.GetHigh(), bar.GetLow(), bar.GetClose(),
                       bar.GetVolume(), out);
}

// Where WriteBars puts its bytes: a file, a pipe, memory.
class ByteSink {
 public:
  // Takes `size` bytes at `data`; false when they could not be taken.
  virtual bool Write(const char* data, std::size_t size) = 0;

 protected:
  ~ByteSink() = default;
};

namespace detail {
class ThreadPool;
}

// Writes the header and one line per bar to `sink`, in blocks of up to
// 1 MiB, in order; large series are formatted by `pool`'s workers (none
// given: workers started for the call) while the blocks before are written
// (the sink is called from the calling thread only). Returns false as soon
// as the sink refuses a block.
bool WriteBars(const std::vector<DUVoriZodo::CTAData>& bars, ByteSink& sink,
               detail::ThreadPool* pool = nullptr);

}  // namespace kline_io

#endif  // KLINE_IO_WRITE_H_

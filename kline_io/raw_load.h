// The raw loader: an array of 64-byte KDataRecord records, little-endian,
// held in memory. Any size that is a multiple of 64 is valid, zero
// included; every byte pattern is a valid record.
#ifndef KLINE_IO_RAW_LOAD_H_
#define KLINE_IO_RAW_LOAD_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "load_error.h"
#include "qoDuzudIvo2.h"

namespace kline_io {

// Empties `records`, then fills them with the records of `bytes`; false,
// `records` empty and `error` set (RawSizeError) when the size is not a
// multiple of 64.
bool LoadRaw(std::string_view bytes, std::vector<KDataRecord>& records,
             LoadError& error);
// The error of LoadRaw for a raw input of `size` bytes, not a multiple of 64.
LoadError RawSizeError(std::size_t size);

// Records that some other storage holds.
struct RecordSpan {
  const KDataRecord* data = nullptr;
  std::size_t size = 0;
};

// The records of a raw input without a copy where that is possible: when
// the host is little-endian and `bytes` is aligned for KDataRecord, `span`
// points into `bytes`, which must then be storage of KDataRecord objects (as
// InputBuffer holds) and outlive the span. Otherwise the records are loaded
// into `copy` (LoadRaw) and `span` points there. On failure: false, as
// LoadRaw, and an empty span.
bool ViewRaw(std::string_view bytes, std::vector<KDataRecord>& copy,
             RecordSpan& span, LoadError& error);

}  // namespace kline_io

#endif  // KLINE_IO_RAW_LOAD_H_

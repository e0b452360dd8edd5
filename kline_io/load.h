// K-line loaders for the tool and the other front ends: turn a whole input,
// held in memory, into K-line records. They read nothing from disk and print
// nothing, so they can be driven with arbitrary bytes.
//
// Both loaders empty `records` first. On success they return true with one
// record per input record, in input order. On failure they return false,
// leave `records` empty and describe the first fault in `error`.
//
// CSV (LoadCsv): one record per line, fields
//   date,time,open,high,low,close,volume
// separated by single commas, nothing else on the line: no quotes, no
// spaces around fields. Lines end in "\n", "\r\n" or a lone "\r" (as old
// Mac tools write); the last line needs no line end. Lines that are empty or
// hold only spaces and tabs, and lines whose first character is '#', are
// ignored. The first line that is not ignored is a header, and skipped, when it
// starts with "date". A UTF-8 byte order mark at the very start is skipped.
// - date and time: decimal 32-bit signed integers, an optional leading '-',
//   no '+', no spaces.
// - open, high, low, close, volume: decimal or exponent notation as
//   std::from_chars reads it (an optional leading '-', no '+', no spaces),
//   or "nan", "inf", "infinity" in any case, with an optional '-'. Values
//   are rounded correctly to the nearest double; beyond the double range
//   they become an infinity or zero of their sign. An empty field is a
//   missing value, NaN.
// Records carry 0 in the bytes that the fields do not cover. The records
// take memory for the lines that can be records, not for blank or comment
// lines.
//
// Raw (LoadRaw): an array of 64-byte KDataRecord records, little-endian.
// Any size that is a multiple of 64 is valid, zero included; every byte
// pattern is a valid record.
#ifndef TADATA_LOAD_H_
#define TADATA_LOAD_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qoDuzudIvo2.h"

namespace tadata {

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

// "line 12: <message>" for CSV faults, "byte 128: <message>" for raw ones.
std::string Describe(const LoadError& error);

bool LoadCsv(std::string_view text, std::vector<KDataRecord>& records,
             LoadError& error);
bool LoadRaw(std::string_view bytes, std::vector<KDataRecord>& records,
             LoadError& error);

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

// A whole input in memory, in storage of KDataRecord objects: aligned for
// them, so that a raw input needs no copy (ViewRaw). Empty at first.
class InputBuffer {
 public:
  std::string_view View() const { return {Bytes(), m_size}; }
  std::size_t Size() const { return m_size; }

  // Room for at least `bytes` in all, keeping the bytes held. Throws
  // std::bad_alloc when the storage cannot be obtained.
  void Reserve(std::size_t bytes);
  // Room for `bytes` more than the buffer holds, growing by half at least;
  // throws std::bad_alloc as Reserve, or when the size would overflow.
  void ReserveMore(std::size_t bytes);
  // Where the next bytes go; Room() of them fit there.
  char* End() { return Bytes() + m_size; }
  std::size_t Room() const { return m_capacity - m_size; }
  // Counts `bytes` more, written at End(); at most Room().
  void Added(std::size_t bytes) { m_size += bytes; }
  // Gives the storage back; the buffer is empty again.
  void Release();

 private:
  char* Bytes() const { return reinterpret_cast<char*>(m_records.get()); }

  std::unique_ptr<KDataRecord[]> m_records;
  std::size_t m_capacity = 0;  // bytes, a multiple of sizeof(KDataRecord)
  std::size_t m_size = 0;
};

}  // namespace tadata

#endif  // TADATA_LOAD_H_

// A CSV input read in pieces of whole lines from a ByteSource, with the
// records, faults and line numbers that LoadCsv gives for the whole input.
// The pieces are cut where detail/lines.h's PieceMayEnd lets a piece end,
// the rule that LoadCsv's chunks follow.
#ifndef KLINE_IO_CSV_STREAM_H_
#define KLINE_IO_CSV_STREAM_H_

#include <cstddef>
#include <string>
#include <vector>

#include "byte_source.h"
#include "csv_load.h"
#include "load_error.h"
#include "qoDuzudIvo2.h"

namespace kline_io {

// A fault of a stream: a read that failed (`readError`, an errno value or
// kInputShrank), or else a fault of the input (`load`, as LoadCsv gives it).
struct StreamFault {
  int readError = 0;
  LoadError load;
};
// "cannot read: <reason>", the input's change, or Describe(load).
std::string Describe(const StreamFault& fault);

// One piece on its way: its text, then its records once read.
struct CsvPiece {
  std::vector<char> text;
  std::size_t skip = 0;  // bytes before its first record line (the header)
  std::vector<KDataRecord> records;
  std::size_t lines = 0;  // its lines after `skip`
  bool failed = false;    // `fault` holds the first fault of its records
  LoadError fault;        // line from 1 at the piece's first line after skip
};

class CsvStream {
 public:
  // Pieces of at least `least` bytes (1 or more) unless the input ends
  // first, more where a line is longer. `bytes` must outlive the stream.
  CsvStream(ByteSource& bytes, const CsvOptions& options, std::size_t least);

  // The next piece's text into `piece` (the first one grown until it holds
  // the header and the line after it); false with `fault` when a read
  // fails or the first line is at fault. After the last piece, AtEnd.
  bool Next(CsvPiece& piece, StreamFault& fault);
  bool AtEnd() const { return m_end && m_carry.empty(); }
  // What LoadCsv saw beside the records, once the first piece is read.
  const CsvInfo& Info() const { return m_info; }

  // The records of a piece that Next gave, on any thread; no exception but
  // std::bad_alloc.
  void Read(CsvPiece& piece) const;
  // In the order of the pieces, after Read: counts the piece's lines; false
  // with `fault` numbered in the whole input when the piece failed.
  bool Count(const CsvPiece& piece, StreamFault& fault);

 private:
  // At least `least` bytes into `text` from what is left, cut at the last
  // place where a piece may end (the end once the input ended).
  bool Cut(std::vector<char>& text, std::size_t least, StreamFault& fault);
  // Puts `text` back before what is left.
  void Unread(std::vector<char>& text);

  ByteSource& m_bytes;
  CsvPieces m_pieces;
  std::size_t m_least;
  std::vector<char> m_carry;
  bool m_end = false;
  bool m_started = false;
  std::size_t m_lines = 0;  // lines before the next piece's first
  CsvInfo m_info;
};

}  // namespace kline_io

#endif  // KLINE_IO_CSV_STREAM_H_

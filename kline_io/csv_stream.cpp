/*
 * Cuts a byte source into pieces of whole lines, has them parsed and numbers their faults. Next
 * cuts the text and reads the header from the first piece; Read then fills in that piece alone,
 * and Count adds its lines to a running total, so Count must follow the order of Next. Bytes
 * behind a cut wait in m_carry for the next one.
 */
#include "csv_stream.h"

#include <string_view>
#include <system_error>

#include "detail/lines.h"

namespace kline_io {
namespace {

std::string_view View(const std::vector<char>& text) {
  return std::string_view(text.data(), text.size());
}

StreamFault ReadFault(int error) {
  StreamFault fault;
  fault.readError = error;
  return fault;
}

StreamFault LoadFault(const LoadError& error) {
  StreamFault fault;
  fault.load = error;
  return fault;
}

}  // namespace

std::string Describe(const StreamFault& fault) {
  // Tested before the errno branch, because kInputShrank is not an errno value that
  // generic_category could describe.
  if (fault.readError == kInputShrank) {
    return "the input changed while it was read: it is shorter than at the "
           "start";
  }
  if (fault.readError != 0) {
    return "cannot read: " + std::generic_category().message(fault.readError);
  }
  return Describe(fault.load);
}

CsvStream::CsvStream(ByteSource& bytes, const CsvOptions& options,
                     std::size_t least)
    : m_bytes(bytes), m_pieces(options), m_least(least) {}

bool CsvStream::Cut(std::vector<char>& text, std::size_t least,
                    StreamFault& fault) {
  text.assign(m_carry.begin(), m_carry.end());
  m_carry.clear();
  std::size_t cut = 0;
  while (true) {
    while (!m_end && text.size() < least) {
      const std::size_t old = text.size();
      text.resize(least);
      std::size_t got = 0;
      const int error = m_bytes.Read(text.data() + old, least - old, got);
      text.resize(old + got);
      if (error != 0) {
        fault = ReadFault(error);
        return false;
      }
      // Only a read of no bytes ends the input; a short one just repeats the loop.
      m_end = got == 0;
    }
    cut = LastPieceEnd(View(text), m_end);
    if (cut != 0 || m_end) break;
    // No place to end in `least` bytes: a longer line, read twice as many.
    least = text.size() * 2;
  }
  // The tail is saved before the resize drops it from `text`.
  m_carry.assign(text.begin() + static_cast<std::ptrdiff_t>(cut), text.end());
  text.resize(cut);
  return true;
}

void CsvStream::Unread(std::vector<char>& text) {
  // What is left follows `text` in the input, so it goes behind it.
  text.insert(text.end(), m_carry.begin(), m_carry.end());
  m_carry.swap(text);
  text.clear();
}

bool CsvStream::Next(CsvPiece& piece, StreamFault& fault) {
  piece.skip = 0;
  if (m_started) return Cut(piece.text, m_least, fault);
  for (std::size_t least = m_least;; least *= 2) {
    if (!Cut(piece.text, least, fault)) return false;
    bool ready = false;
    LoadError error;
    // Until Start is ready each piece begins at the input's first byte, so AtEnd() here means that
    // it holds the whole input.
    if (!m_pieces.Start(View(piece.text), AtEnd(), ready, piece.skip, m_lines,
                        m_info, error)) {
      fault = LoadFault(error);
      return false;
    }
    if (ready) {
      m_started = true;
      return true;
    }
    // The piece was cut from at least `least` bytes: twice as many hold more.
    Unread(piece.text);
  }
}

void CsvStream::Read(CsvPiece& piece) const {
  piece.failed = !m_pieces.Read(View(piece.text).substr(piece.skip),
                                piece.records, piece.lines, piece.fault);
}

bool CsvStream::Count(const CsvPiece& piece, StreamFault& fault) {
  if (piece.failed) {
    fault = LoadFault(piece.fault);
    fault.load.line += m_lines;
    return false;
  }
  m_lines += piece.lines;
  return true;
}

}  // namespace kline_io

/*
 * SizedSource caps reads at a fixed size, and ReadFull repeats short reads until the buffer is
 * full or the source ends.
 */
#include "byte_source.h"

#include <algorithm>

namespace kline_io {

int SizedSource::Read(char* out, std::size_t size, std::size_t& got) {
  got = 0;
  const std::uint64_t left = m_size - m_done;
  if (left == 0) return 0;
  // The minimum is taken in 64 bits; being at most size, it fits size_t.
  const int error = m_bytes.Read(
      out, static_cast<std::size_t>(std::min<std::uint64_t>(size, left)), got);
  if (error != 0) return error;
  if (got == 0) return m_size == kUntilEnd ? 0 : kInputShrank;
  m_done += got;
  return 0;
}

int ReadFull(ByteSource& bytes, char* out, std::size_t size, std::size_t& got) {
  got = 0;
  while (got < size) {
    std::size_t more = 0;
    const int error = bytes.Read(out + got, size - got, more);
    if (error != 0) return error;
    if (more == 0) break;
    got += more;
  }
  return 0;
}

}  // namespace kline_io

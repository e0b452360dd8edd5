// A whole input in memory, in storage of KDataRecord objects.
#ifndef KLINE_IO_INPUT_BUFFER_H_
#define KLINE_IO_INPUT_BUFFER_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "qoDuzudIvo2.h"

namespace kline_io {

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
  // Empties the buffer, keeping its storage.
  void Clear() { m_size = 0; }
  // Gives the storage back; the buffer is empty again.
  void Release();

 private:
  char* Bytes() const { return reinterpret_cast<char*>(m_records.get()); }

  std::unique_ptr<KDataRecord[]> m_records;
  std::size_t m_capacity = 0;  // bytes, a multiple of sizeof(KDataRecord)
  std::size_t m_size = 0;
};

}  // namespace kline_io

#endif  // KLINE_IO_INPUT_BUFFER_H_

// Where a streamed input's bytes come from: a file, a pipe, memory.
#ifndef KLINE_IO_BYTE_SOURCE_H_
#define KLINE_IO_BYTE_SOURCE_H_

#include <cstddef>

namespace kline_io {

class ByteSource {
 public:
  // Reads up to `size` bytes (at least 1) into `out`, fewer when fewer come
  // at once: `got` 0 only at the end. Returns 0, or an errno value when the
  // read failed.
  virtual int Read(char* out, std::size_t size, std::size_t& got) = 0;

 protected:
  ~ByteSource() = default;
};

}  // namespace kline_io

#endif  // KLINE_IO_BYTE_SOURCE_H_

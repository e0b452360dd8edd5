// Where a streamed input's bytes come from: a file, a pipe, memory.
#ifndef KLINE_IO_BYTE_SOURCE_H_
#define KLINE_IO_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>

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

// What SizedSource's Read returns when its source ends before the size:
// the input is shorter than it was at the start.
constexpr int kInputShrank = -1;

// A SizedSource's size for an input read to its end, however long.
constexpr std::uint64_t kUntilEnd = UINT64_MAX;

// The first `size` bytes of `bytes`, and no more, so that every pass over
// an input reads the bytes it held at the start (records appended while the
// passes run are never half read). A source that ends before them makes
// Read return kInputShrank, unless `size` is kUntilEnd.
class SizedSource : public ByteSource {
 public:
  SizedSource(ByteSource& bytes, std::uint64_t size)
      : m_bytes(bytes), m_size(size) {}
  int Read(char* out, std::size_t size, std::size_t& got) override;
  // A new pass from the start; the caller has put `bytes` back there.
  void Restart() { m_done = 0; }

 private:
  ByteSource& m_bytes;
  std::uint64_t m_size;
  std::uint64_t m_done = 0;
};

// Reads `size` bytes into `out`, fewer only at the end (`got`); 0 or the
// error of the read that failed.
int ReadFull(ByteSource& bytes, char* out, std::size_t size, std::size_t& got);

}  // namespace kline_io

#endif  // KLINE_IO_BYTE_SOURCE_H_

// One compressed form's decoder, under Unpacked (unpack.h): each form's in
// a file of its own, built where the build has its library.
#ifndef KLINE_IO_DETAIL_DECODER_H_
#define KLINE_IO_DETAIL_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "byte_source.h"

namespace kline_io {

class Decoder {
 public:
  virtual ~Decoder() = default;
  // A new pass: the next Read starts at the packed input's start.
  virtual void Reset() = 0;
  // Up to `size` bytes of plain data into `out`, at least 1 unless the
  // data ended (`got` 0), taking packed bytes from `packed`: 0, the error
  // of `packed`'s Read, or kBadPacking with `fault` said. Throws
  // std::bad_alloc when the library has no memory.
  virtual int Read(ByteSource& packed, char* out, std::size_t size,
                   std::size_t& got, std::string& fault) = 0;
};

// Null where the build has no such decoder.
std::unique_ptr<Decoder> MakeGzipDecoder();
std::unique_ptr<Decoder> MakeZstdDecoder();
std::unique_ptr<Decoder> MakeZipDecoder();

// Packed bytes read a block at a time, with the place of each in the input.
struct PackedBlock {
  static constexpr std::size_t kSize = std::size_t(1) << 17;
  std::unique_ptr<unsigned char[]> bytes{new unsigned char[kSize]};
  std::size_t size = 0;     // bytes in the block
  std::uint64_t start = 0;  // the input's offset of bytes[0]
  bool end = false;         // the input has no more after this block
  // The next block after this one (start moves past it); the error of the
  // read, or 0.
  int Refill(ByteSource& packed) {
    start += size;
    size = 0;
    const int error =
        ReadFull(packed, reinterpret_cast<char*>(bytes.get()), kSize, size);
    if (error == 0 && size < kSize) end = true;
    return error;
  }
  void Reset() {
    size = 0;
    start = 0;
    end = false;
  }
};

}  // namespace kline_io

#endif  // KLINE_IO_DETAIL_DECODER_H_

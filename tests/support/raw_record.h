// Raw K-line records as bytes, for the tests of the loaders and the tool.
#ifndef TADATA_TEST_RAW_RECORD_H_
#define TADATA_TEST_RAW_RECORD_H_

#include <cstdint>
#include <string>

#include "test_support.h"

namespace tadata_test {

using test_support::Bits;

// One 64-byte record, little-endian whatever the host, from its fields in
// the CSV's column order (date,time,open,high,low,close,volume); the bytes
// that the builder does not read hold `fill`.
inline std::string RecordBytes(std::int32_t date, std::int32_t time,
                               double open, double high, double low,
                               double close, double volume,
                               unsigned char fill = 0xa5) {
  std::string bytes(64, static_cast<char>(fill));
  auto put = [&bytes](std::size_t at, std::uint64_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
  };
  put(0, static_cast<std::uint32_t>(date), 4);
  put(8, static_cast<std::uint32_t>(time), 4);
  put(16, Bits(volume), 8);
  put(32, Bits(close), 8);
  put(40, Bits(open), 8);
  put(48, Bits(high), 8);
  put(56, Bits(low), 8);
  return bytes;
}

}  // namespace tadata_test

#endif  // TADATA_TEST_RAW_RECORD_H_

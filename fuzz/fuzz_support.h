// Shared by the fuzz targets: a reader that turns the fuzzer's bytes into
// values, and the check that ends the run on a fault.
#ifndef QODUVORIZODO_FUZZ_FUZZ_SUPPORT_H_
#define QODUVORIZODO_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Active in every build type: the targets are built with NDEBUG as well.
#define FUZZ_CHECK(cond, ...)                                               \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #cond);                                                  \
      std::fprintf(stderr, "  " __VA_ARGS__);                               \
      std::fprintf(stderr, "\n");                                           \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

namespace fuzz {

// Reads values from the front of the input; past its end every byte is 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size)
      : m_data(data), m_size(size) {}

  std::size_t Left() const { return m_size - m_pos; }

  // Copies n bytes to out, zero-filling what the input lacks.
  void Read(void* out, std::size_t n) {
    const std::size_t have = n < Left() ? n : Left();
    if (have) std::memcpy(out, m_data + m_pos, have);
    if (have < n)
      std::memset(static_cast<std::uint8_t*>(out) + have, 0, n - have);
    m_pos += have;
  }

  template <class T>
  T Get() {
    T value;
    Read(&value, sizeof value);
    return value;
  }

  std::uint8_t U8() { return Get<std::uint8_t>(); }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

}  // namespace fuzz

#endif  // QODUVORIZODO_FUZZ_FUZZ_SUPPORT_H_

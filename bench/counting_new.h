// The benchmark's global allocation functions count what they hand out.
#ifndef QODUVORIZODO_BENCH_COUNTING_NEW_H_
#define QODUVORIZODO_BENCH_COUNTING_NEW_H_

#include <cstddef>

namespace CountingNew {

// Blocks, and their bytes, obtained through the global operator new since
// the program started. Single-threaded use only.
std::size_t Blocks();
std::size_t Bytes();

}  // namespace CountingNew

#endif  // QODUVORIZODO_BENCH_COUNTING_NEW_H_

// The tadata tool's progress line: on a terminal, while a long run reads
// its input, the bytes read of the input's size, the rate and the time
// left, drawn over itself at most four times a second and erased before
// anything else is written to standard error.
#ifndef TADATA_PROGRESS_H_
#define TADATA_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "stream_build.h"

namespace tadata {

// The reads of `input` (a file of `size` bytes, read in passes), counted
// on the way; drawn only when `draw` (standard error a terminal and no
// --quiet), from the first read once TADATA_PROGRESS_AFTER milliseconds
// (default 1000: short runs draw nothing; the tests set 0) have passed.
class Progress final : public kline_io::PassInput {
 public:
  Progress(kline_io::PassInput& input, std::uint64_t size, bool draw);
  ~Progress() { Erase(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  int Read(char* out, std::size_t size, std::size_t& got) override;
  // A new pass counts from 0 again.
  int Rewind() override;
  // Takes the line off the terminal, if it was drawn; before any message.
  void Erase();

 private:
  using Clock = std::chrono::steady_clock;
  void Draw(Clock::time_point now);

  kline_io::PassInput& m_input;
  std::uint64_t m_size;
  bool m_draw;
  Clock::time_point m_start;
  Clock::time_point m_passStart;
  Clock::time_point m_drawn;
  bool m_everDrawn = false;
  std::chrono::milliseconds m_after;
  std::uint64_t m_read = 0;  // bytes of this pass
  std::size_t m_width = 0;   // of the line on the terminal
};

}  // namespace tadata

#endif  // TADATA_PROGRESS_H_

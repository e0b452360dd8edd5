/*
 * Counts the bytes that pass through a wrapped input's reads and, when drawing is on, shows them
 * as one status line on standard error. Read forwards, counts and may redraw; Rewind restarts the
 * count and the rate's clock, but not the initial delay. Draw keeps the line's width so that the
 * next Draw or Erase can cover it.
 */
#include "progress.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tadata {
namespace {

constexpr std::chrono::milliseconds kEvery(250);

// Only a value that is a number to its last character counts: "250ms", "-1", an empty or an
// overflowing one leaves 1000.
std::chrono::milliseconds After() {
  const char* text = std::getenv("TADATA_PROGRESS_AFTER");
  unsigned value = 1000;
  if (text != nullptr) {
    const char* end = text + std::strlen(text);
    unsigned given = 0;
    const auto result = std::from_chars(text, end, given);
    if (result.ec == std::errc() && result.ptr == end) value = given;
  }
  return std::chrono::milliseconds(value);
}

// Bytes as "512 B", "12.3 MB", "1.2 GB" (powers of 1000).
std::string Amount(double bytes) {
  const char* const units[] = {"B", "kB", "MB", "GB", "TB"};
  std::size_t unit = 0;
  // The last unit has no upper bound: 1.5e15 gives "1500.0 TB".
  while (bytes >= 1000.0 && unit + 1 < sizeof units / sizeof units[0]) {
    bytes /= 1000.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes,
                units[unit]);
  return text;
}

}  // namespace

Progress::Progress(kline_io::PassInput& input, std::uint64_t size, bool draw)
    : m_input(input),
      m_size(size),
      m_draw(draw),
      m_start(Clock::now()),
      m_passStart(m_start),
      m_after(After()) {}

int Progress::Read(char* out, std::size_t size, std::size_t& got) {
  const int error = m_input.Read(out, size, got);
  m_read += got;
  if (m_draw) {
    const Clock::time_point now = Clock::now();
    // m_drawn holds no drawing's time until the first Draw, hence the m_everDrawn test.
    if (now - m_start >= m_after && (!m_everDrawn || now - m_drawn >= kEvery)) {
      Draw(now);
    }
  }
  return error;
}

int Progress::Rewind() {
  m_read = 0;
  m_passStart = Clock::now();
  return m_input.Rewind();
}

void Progress::Draw(Clock::time_point now) {
  const double seconds =
      std::chrono::duration<double>(now - m_passStart).count();
  std::string line = "tadata: read " + Amount(static_cast<double>(m_read));
  if (m_size != 0) {
    line +=
        " of " + Amount(static_cast<double>(m_size)) + " (" +
        std::to_string(static_cast<int>(static_cast<double>(m_read) * 100.0 /
                                        static_cast<double>(m_size))) +
        "%)";
  }
  if (seconds > 0.0 && m_read != 0) {
    const double rate = static_cast<double>(m_read) / seconds;
    line += "  " + Amount(rate) + "/s";
    // The difference is unsigned and would wrap if more than m_size was read. 300 MB of 1200 MB in
    // 3 s gives 9 s left.
    if (m_size > m_read) {
      const double left = static_cast<double>(m_size - m_read) / rate;
      char text[32];
      std::snprintf(text, sizeof text, "  %.0f s left", left);
      line += text;
    }
  }
  const std::size_t width = line.size();
  // Spaces cover the tail of a longer previous line: 44 characters after 50 get 6.
  if (width < m_width) line.append(m_width - width, ' ');
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  m_width = width;
  m_drawn = now;
  m_everDrawn = true;
}

void Progress::Erase() {
  if (!m_everDrawn || m_width == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(m_width, ' ').c_str());
  std::fflush(stderr);
  // A second call, such as the destructor's, then prints nothing.
  m_width = 0;
}

}  // namespace tadata

// Bytes written to a sink on a thread of their own, in the order they were
// handed over, while the thread that hands them over goes on: the tool's
// report is written this way beside the bars, which their own thread
// writes.
#ifndef KLINE_IO_BACKGROUND_WRITER_H_
#define KLINE_IO_BACKGROUND_WRITER_H_

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "write.h"

namespace kline_io {

class BackgroundWriter {
 public:
  // Writes to `sink`, which must outlive Finish, from a thread of its own
  // that the first Give starts (none before: the tool's temporary files are
  // made while no other thread runs), or from Give's caller where no
  // thread can be started.
  explicit BackgroundWriter(ByteSink& sink) : m_sink(sink) {}
  ~BackgroundWriter() { Finish(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Hands `bytes` over, to be written after those given before; `bytes`
  // comes back empty, with the room of bytes already written (no
  // allocation for the next). Waits while kWaiting are waiting. Nothing
  // more is written once the sink has refused bytes.
  void Give(std::string& bytes);
  // Waits until everything given is written; false when the sink refused
  // bytes. Give is not called after it.
  bool Finish();

  // Bytes given and not yet written, at most (memory that does not grow
  // with the whole).
  static constexpr std::size_t kWaiting = 8;

 private:
  void Run();

  ByteSink& m_sink;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // A ring: m_waiting strings from m_next on are to be written; the others
  // are spare, written before.
  std::string m_slots[kWaiting];
  std::size_t m_next = 0;
  std::size_t m_waiting = 0;
  bool m_ending = false;
  bool m_failed = false;  // written by the writing thread before it ends
  bool m_started = false;
  std::thread m_thread;
};

}  // namespace kline_io

#endif  // KLINE_IO_BACKGROUND_WRITER_H_

// Bytes written to a sink on a thread of their own, in the order they were
// handed over, while the thread that hands them over goes on: the tool's
// report is written this way beside the bars, which their own thread
// writes.
#ifndef KLINE_IO_BACKGROUND_WRITER_H_
#define KLINE_IO_BACKGROUND_WRITER_H_

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "write.h"

namespace kline_io {

class BackgroundWriter {
 public:
  // Writes `head`, then what Give hands over, to `sink`, which must outlive
  // Finish, in writes of kBlock bytes (the last one shorter): a file is
  // written in whole blocks of its pages, which the system takes faster
  // than pieces of any size. The writes come from a thread of its own that
  // the first Give starts (none before: the tool's temporary files are made
  // while no other thread runs), or from Give's caller where no thread can
  // be started.
  explicit BackgroundWriter(ByteSink& sink, std::string_view head = {});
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

  static constexpr std::size_t kBlock = std::size_t(1) << 20;
  // Bytes given and not yet written, at most (memory that does not grow
  // with the whole).
  static constexpr std::size_t kWaiting = 8;

 private:
  void Run();
  // Adds `bytes` to the block, writing each block that they fill.
  void Take(std::string_view bytes);
  void WriteBlock();

  ByteSink& m_sink;
  // The block being filled, on the writing thread.
  std::unique_ptr<char[]> m_block;
  std::size_t m_filled = 0;
  bool m_failed = false;  // on the writing thread until it ends
  bool m_started = false;
  bool m_finished = false;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // A ring: m_waiting strings from m_next on are to be written; the others
  // are spare, written before.
  std::string m_slots[kWaiting];
  std::size_t m_next = 0;
  std::size_t m_waiting = 0;
  bool m_ending = false;
  std::thread m_thread;
};

}  // namespace kline_io

#endif  // KLINE_IO_BACKGROUND_WRITER_H_

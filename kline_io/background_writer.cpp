/*
 * Give queues strings in a ring, and Run drains it on the writing thread through Take, which packs
 * them into blocks for WriteBlock. The mutex guards the ring's counters and m_ending. The block
 * and m_failed have no lock: they belong to the one thread that writes, and Finish touches them
 * only after any join.
 */
#include "background_writer.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace kline_io {

BackgroundWriter::BackgroundWriter(ByteSink& sink, std::string_view head)
    : m_sink(sink), m_block(new char[kBlock]) {
  Take(head);
}

void BackgroundWriter::Take(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && !m_failed) {
    const std::size_t n = std::min(bytes.size() - at, kBlock - m_filled);
    std::memcpy(m_block.get() + m_filled, bytes.data() + at, n);
    m_filled += n;
    at += n;
    if (m_filled == kBlock) WriteBlock();
  }
}

void BackgroundWriter::WriteBlock() {
  if (!m_failed && m_filled != 0)
    m_failed = !m_sink.Write(m_block.get(), m_filled);
  m_filled = 0;
}

void BackgroundWriter::Give(std::string& bytes) {
  if (!m_started) {
    m_started = true;
    try {
      m_thread = std::thread(&BackgroundWriter::Run, this);
    } catch (const std::system_error&) {
      // Written here.
    }
  }
  if (!m_thread.joinable()) {
    Take(bytes);
    bytes.clear();
    return;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [this] { return m_waiting < kWaiting; });
  // Not the slot being taken: that one is m_next, and m_waiting > 0 then.
  std::string& slot = m_slots[(m_next + m_waiting) % kWaiting];
  // With m_next 6 and m_waiting 3 this is slot (6 + 3) % 8 = 1.
  slot.swap(bytes);
  bytes.clear();
  ++m_waiting;
  lock.unlock();
  m_changed.notify_all();
}

void BackgroundWriter::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (true) {
    m_changed.wait(lock, [this] { return m_waiting != 0 || m_ending; });
    // Ending counts only once the ring is empty, so strings queued before Finish are still taken.
    if (m_waiting == 0) return;
    std::string& slot = m_slots[m_next];
    // Unlocked during the write so that Give can queue meanwhile; m_waiting still counts this
    // slot, which keeps Give from reusing it.
    lock.unlock();
    Take(slot);
    slot.clear();
    lock.lock();
    m_next = (m_next + 1) % kWaiting;
    --m_waiting;
    m_changed.notify_all();
  }
}

bool BackgroundWriter::Finish() {
  if (m_finished) return !m_failed;
  m_finished = true;
  if (m_thread.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  WriteBlock();  // the last, shorter
  return !m_failed;
}

}  // namespace kline_io

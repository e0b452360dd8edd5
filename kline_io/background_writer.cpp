#include "background_writer.h"

#include <system_error>
#include <utility>

namespace kline_io {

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
    m_failed = m_failed || !m_sink.Write(bytes.data(), bytes.size());
    bytes.clear();
    return;
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [this] { return m_waiting < kWaiting; });
  // Not the slot being written: that one is m_next, and m_waiting > 0 then.
  std::string& slot = m_slots[(m_next + m_waiting) % kWaiting];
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
    if (m_waiting == 0) return;
    std::string& slot = m_slots[m_next];
    lock.unlock();
    m_failed = m_failed || !m_sink.Write(slot.data(), slot.size());
    slot.clear();
    lock.lock();
    m_next = (m_next + 1) % kWaiting;
    --m_waiting;
    m_changed.notify_all();
  }
}

bool BackgroundWriter::Finish() {
  if (m_thread.joinable()) {
    {
      const std::lock_guard<std::mutex> lock(m_mutex);
      m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  return !m_failed;
}

}  // namespace kline_io

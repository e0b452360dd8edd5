/*
 * Manages the storage behind an input held in memory: ReserveMore picks the new size, and Reserve
 * allocates it and moves the held bytes over.
 */
#include "input_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace kline_io {
namespace {

constexpr std::size_t kRecordSize = sizeof(KDataRecord);

}  // namespace

void InputBuffer::Reserve(std::size_t bytes) {
  if (bytes <= m_capacity) return;
  // Rounds up to whole records: with 64-byte records, 100 bytes take 2 and give a capacity of 128.
  const std::size_t count = bytes / kRecordSize + (bytes % kRecordSize != 0);
  if (count > std::numeric_limits<std::size_t>::max() / kRecordSize) {
    throw std::bad_alloc();
  }
  // Default-initialised: nothing is written before the input is.
  std::unique_ptr<KDataRecord[]> fresh(new KDataRecord[count]);
  if (m_size != 0) std::memcpy(fresh.get(), m_records.get(), m_size);
  m_records = std::move(fresh);
  m_capacity = count * kRecordSize;
}

void InputBuffer::ReserveMore(std::size_t bytes) {
  if (bytes <= Room()) return;
  // Growing by half spares small appends a copy each: a full buffer of 1000 bytes asked for 10
  // reserves 1500.
  const std::size_t growth = std::max(bytes, m_size / 2);
  if (growth > std::numeric_limits<std::size_t>::max() - m_size) {
    throw std::bad_alloc();
  }
  Reserve(m_size + growth);
}

void InputBuffer::Release() {
  m_records.reset();
  m_capacity = 0;
  m_size = 0;
}

}  // namespace kline_io

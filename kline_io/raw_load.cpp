/*
 * Turns a block of raw bytes into records, copied into a vector or viewed in place. Both ways
 * require a whole number of records and report a leftover tail through the same error. Host byte
 * order decides between using the bytes as they stand and assembling each field; ViewRaw falls
 * back on LoadRaw when it cannot view in place.
 */
#include "raw_load.h"

#include <cstdint>
#include <cstring>

namespace kline_io {
namespace {

constexpr std::size_t kRecordSize = sizeof(KDataRecord);

bool FailRaw(LoadError& error, std::string_view bytes,
             std::vector<KDataRecord>& records) {
  error = RawSizeError(bytes.size());
  records.clear();
  return false;
}

bool HostIsLittleEndian() {
  const std::uint32_t probe = 1;
  unsigned char first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

template <typename T>
T ReadLittle(const unsigned char* p) {
  std::uint64_t bits = 0;
  // From the highest byte down, so p[0] ends lowest: bytes 01 02 00 00 give 0x0201, 513, on any
  // host.
  for (std::size_t i = sizeof(T); i-- > 0;) bits = (bits << 8) | p[i];
  T value;
  // Four-byte values are narrowed first: on a big-endian host the first four bytes of `bits` are
  // its high half, zero here.
  if constexpr (sizeof(T) == 4) {
    const std::uint32_t narrow = static_cast<std::uint32_t>(bits);
    std::memcpy(&value, &narrow, sizeof value);
  } else {
    std::memcpy(&value, &bits, sizeof value);
  }
  return value;
}

}  // namespace

LoadError RawSizeError(std::size_t size) {
  const std::size_t tail = size % sizeof(KDataRecord);
  LoadError error;
  // For 130 bytes the tail is 2 and the offset 128.
  error.offset = size - tail;
  error.message = "incomplete record of " + std::to_string(tail) +
                  " bytes at the end: the size, " + std::to_string(size) +
                  " bytes, is not a multiple of 64";
  return error;
}

bool LoadRaw(std::string_view bytes, std::vector<KDataRecord>& records,
             LoadError& error) {
  // Cleared before `bytes` is read, so `bytes` must not point into `records`.
  records.clear();
  const std::size_t tail = bytes.size() % kRecordSize;
  if (tail != 0) return FailRaw(error, bytes, records);
  const std::size_t count = bytes.size() / kRecordSize;
  records.resize(count);
  // An empty input ends here, before a memcpy whose pointers could be null.
  if (count == 0) return true;
  if (HostIsLittleEndian()) {
    // The file layout is the in-memory layout: one block copy.
    std::memcpy(records.data(), bytes.data(), bytes.size());
    return true;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (KDataRecord& record : records) {
    record = KDataRecord{};
    record.nDate = ReadLittle<std::int32_t>(p + 0);
    record.nTime = ReadLittle<std::int32_t>(p + 8);
    record.dVolume = ReadLittle<double>(p + 16);
    record.dClose = ReadLittle<double>(p + 32);
    record.dOpen = ReadLittle<double>(p + 40);
    record.dHigh = ReadLittle<double>(p + 48);
    record.dLow = ReadLittle<double>(p + 56);
    p += kRecordSize;
  }
  return true;
}

bool ViewRaw(std::string_view bytes, std::vector<KDataRecord>& copy,
             RecordSpan& span, LoadError& error) {
  // Reset before the checks, so a failure leaves no span from an earlier call.
  span = RecordSpan();
  copy.clear();
  const bool aligned =
      reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(KDataRecord) ==
      0;
  if (!aligned || !HostIsLittleEndian()) {
    if (!LoadRaw(bytes, copy, error)) return false;
    // This span holds only while `copy` is neither resized nor destroyed.
    span = RecordSpan{copy.data(), copy.size()};
    return true;
  }
  const std::size_t tail = bytes.size() % kRecordSize;
  if (tail != 0) return FailRaw(error, bytes, copy);
  // The file layout is the in-memory layout, and the caller's storage holds
  // KDataRecord objects: the records are used where they are.
  span = RecordSpan{reinterpret_cast<const KDataRecord*>(bytes.data()),
                    bytes.size() / kRecordSize};
  return true;
}

}  // namespace kline_io

#include "write.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>

#include "detail/thread_pool.h"

namespace kline_io {
namespace {

// "00" to "99": two digits per division, the usual trick for fast decimal
// output.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "7475767778798081828384858687888990919293949596979899";

std::size_t DecimalDigits(std::uint32_t value) {
  std::size_t digits = 1;
  for (std::uint32_t bound = 10; digits < 10 && value >= bound; bound *= 10) {
    ++digits;
  }
  return digits;
}

// `value` in decimal, the same bytes as std::to_chars, then `separator`.
// The digits go straight to their places, two at a time from the end.
char* AppendInt(DUVoriZodo::TALong value, char separator, char* out) {
  // Unsigned negation: the most negative value has no positive counterpart.
  std::uint32_t magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  char* const end = out + DecimalDigits(magnitude);
  char* at = end;
  while (magnitude >= 100) {
    const std::size_t pair = 2 * static_cast<std::size_t>(magnitude % 100);
    magnitude /= 100;
    at -= 2;
    at[0] = kDigitPairs[pair];
    at[1] = kDigitPairs[pair + 1];
  }
  if (magnitude >= 10) {
    const std::size_t pair = 2 * static_cast<std::size_t>(magnitude);
    at[-2] = kDigitPairs[pair];
    at[-1] = kDigitPairs[pair + 1];
  } else {
    at[-1] = static_cast<char>('0' + magnitude);
  }
  *end = separator;
  return end + 1;
}

}  // namespace

char* FormatBarLine(DUVoriZodo::TALong nDate, DUVoriZodo::TALong nTime,
                    DUVoriZodo::TALong nOpen, DUVoriZodo::TALong nHigh,
                    DUVoriZodo::TALong nLow, DUVoriZodo::TALong nClose,
                    double dVolume, char* out) {
  out = AppendInt(nDate, ',', out);
  out = AppendInt(nTime, ',', out);
  out = AppendInt(nOpen, ',', out);
  out = AppendInt(nHigh, ',', out);
  out = AppendInt(nLow, ',', out);
  out = AppendInt(nClose, ',', out);
  out = std::to_chars(out, out + 24, dVolume).ptr;
  *out++ = '\n';
  return out;
}

bool WriteBars(const std::vector<DUVoriZodo::CTAData>& bars, ByteSink& sink,
               detail::ThreadPool* pool) {
  // Blocks of kLines lines, the first with the header. Large series go in
  // rounds of a block for each of the pool's workers, formatted while the
  // calling thread writes the round before: formatting and writing overlap.
  constexpr std::size_t kLines = 10000;
  static_assert(kLines * kMaxBarLine + kCsvHeader.size() <= (1u << 20),
                "a block fits in 1 MiB");
  const std::size_t blocks = bars.size() / kLines + 1;
  std::unique_ptr<detail::ThreadPool> own;
  if (pool == nullptr && blocks > detail::ThreadPool::DefaultWorkers()) {
    own.reset(new detail::ThreadPool(detail::ThreadPool::DefaultWorkers()));
    pool = own.get();
  }
  const std::size_t workers = pool != nullptr ? pool->Workers() : 0;
  const std::size_t perRound =
      std::min(blocks, std::max<std::size_t>(1, workers));
  const std::size_t rounds = (blocks + perRound - 1) / perRound;
  // Two sets of buffers: the round being written and the one being made.
  const std::size_t slots = perRound * (rounds > 1 ? 2 : 1);
  std::vector<std::vector<char>> buffers(slots);
  for (std::vector<char>& buffer : buffers) {
    buffer.resize(std::min(bars.size(), kLines) * kMaxBarLine +
                  kCsvHeader.size());
  }
  std::vector<std::size_t> sizes(slots);
  const auto format = [&bars, &buffers, &sizes](std::size_t block,
                                                std::size_t slot) {
    char* const begin = buffers[slot].data();
    char* out = begin;
    if (block == 0) {
      std::memcpy(out, kCsvHeader.data(), kCsvHeader.size());
      out += kCsvHeader.size();
    }
    const std::size_t last = std::min(bars.size(), (block + 1) * kLines);
    for (std::size_t i = block * kLines; i < last; ++i) {
      out = FormatBarLine(bars[i], out);
    }
    sizes[slot] = static_cast<std::size_t>(out - begin);
  };
  const auto blocksOf = [blocks, perRound](std::size_t round) {
    return std::min(perRound, blocks - round * perRound);
  };
  // Hands the formatting of one round to the pool; a series of one round,
  // or one without workers, is formatted right here.
  detail::JobGroup group(rounds > 1 ? pool : nullptr);
  const auto start = [&](std::size_t round) {
    const std::size_t set = (round % 2) * perRound;
    for (std::size_t k = 0; k < blocksOf(round); ++k) {
      const std::size_t block = round * perRound + k;
      const std::size_t slot = set + k;
      const auto* const run = &format;
      // Two words, kept in the job itself: block and slot share one.
      const std::size_t both = block * slots + slot;
      group.Run([run, both, slots] { (*run)(both / slots, both % slots); });
    }
  };

  start(0);
  for (std::size_t round = 0; round < rounds; ++round) {
    group.Wait();
    if (round + 1 < rounds) start(round + 1);
    const std::size_t set = (round % 2) * perRound;
    for (std::size_t k = 0; k < blocksOf(round); ++k) {
      if (!sink.Write(buffers[set + k].data(), sizes[set + k])) return false;
    }
  }
  return true;
}

}  // namespace kline_io

#include "write.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace tadata {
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

bool WriteBars(const std::vector<DUVoriZodo::CTAData>& bars, ByteSink& sink) {
  constexpr std::size_t kBlock = std::size_t(1) << 20;
  std::vector<char> buffer(kBlock);
  char* const begin = buffer.data();
  char* const refill = begin + kBlock - kMaxBarLine;  // room for one more line
  std::memcpy(begin, kCsvHeader.data(), kCsvHeader.size());
  char* out = begin + kCsvHeader.size();
  for (const DUVoriZodo::CTAData& bar : bars) {
    if (out > refill) {
      if (!sink.Write(begin, static_cast<std::size_t>(out - begin))) {
        return false;
      }
      out = begin;
    }
    out = FormatBarLine(bar, out);
  }
  return sink.Write(begin, static_cast<std::size_t>(out - begin));
}

}  // namespace tadata

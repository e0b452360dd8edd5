// ToPriceUnits against an exact reference. The reference works on the bits of
// the double with integer arithmetic: it forms the exact product, rounds it
// to double (nearest, ties to even), adds one half away from zero, rounds to
// double again and truncates, so it shares no floating-point operation with
// the code under test.
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "qoDUVoriZodo/detail.h"

namespace {

__extension__ typedef unsigned __int128 u128;  // exact products
constexpr std::int32_t kSentinel = INT32_MIN;

int BitLength(u128 v) {
  int n = 0;
  while (v) {
    v >>= 1;
    ++n;
  }
  return n;
}

// v rounded to 53 significant bits, nearest with ties to even.
u128 RoundToDouble(u128 v) {
  const int length = BitLength(v);
  if (length <= 53) return v;
  const int drop = length - 53;
  u128 kept = v >> drop;
  const u128 rest = v - (kept << drop);
  const u128 half = static_cast<u128>(1) << (drop - 1);
  if (rest > half || (rest == half && (kept & 1))) ++kept;
  return kept << drop;
}

std::int32_t Reference(double dPrice, int nMultiplier) {
  std::uint64_t bits;
  std::memcpy(&bits, &dPrice, sizeof bits);
  const bool bPriceNegative = bits >> 63;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7ff) return kSentinel;  // NaN or infinity: so is p
  // |dPrice| = significand x 2^exponent.
  const std::uint64_t significand =
      biased ? fraction | (std::uint64_t{1} << 52) : fraction;
  const int exponent = (biased ? biased : 1) - 1075;
  const std::uint64_t magnitude =
      nMultiplier < 0
          ? std::uint64_t{0} - static_cast<std::uint64_t>(nMultiplier)
          : static_cast<std::uint64_t>(nMultiplier);
  // |exact product| = n x 2^exponent, n below 2^84.
  const u128 n = static_cast<u128>(significand) * magnitude;
  if (n == 0) return 0;  // p is +-0; +-0.5 truncates to 0
  const bool bNegative = bPriceNegative != (nMultiplier < 0);
  const int top = exponent + BitLength(n);  // 2^(top-1) <= |product| < 2^top
  // |product| >= 2^33: p and the sum are at least 2^33, or infinite.
  if (top - 1 >= 33) return kSentinel;
  // |product| < 2^-3: |p| <= 2^-3 and |sum| <= 0.625, which truncates to 0.
  if (top <= -3) return 0;
  // Fixed point with 90 fraction bits holds the product exactly: exponent
  // is above -87 here, and the magnitude below 2^(33 + 90).
  constexpr int kFraction = 90;
  const u128 p = RoundToDouble(n << (exponent + kFraction));
  // p and the half have the same sign: p + 0.5 or p - 0.5, in magnitude.
  const u128 sum = RoundToDouble(p + (static_cast<u128>(1) << (kFraction - 1)));
  const u128 truncated = sum >> kFraction;
  if (!bNegative) {
    return truncated <= INT32_MAX ? static_cast<std::int32_t>(truncated)
                                  : kSentinel;
  }
  if (truncated > static_cast<u128>(2147483648u)) return kSentinel;
  return static_cast<std::int32_t>(-static_cast<std::int64_t>(truncated));
}

const int kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                            100000, 1000000, 10000000, 100000000, 1000000000};
const int kSpecialMultipliers[] = {0,       1,          -1, INT_MIN,
                                   INT_MAX, 1000000000, 3,  7};

void Check(double dPrice, int nMultiplier) {
  const std::int32_t got =
      DUVoriZodo::detail::ToPriceUnits(dPrice, nMultiplier);
  const std::int32_t want = Reference(dPrice, nMultiplier);
  std::uint64_t bits;
  std::memcpy(&bits, &dPrice, sizeof bits);
  FUZZ_CHECK(got == want,
             "ToPriceUnits(%.17g [0x%016" PRIx64 "], %d) = %" PRId32
             ", the exact rule gives %" PRId32,
             dPrice, bits, nMultiplier, got, want);
}

}  // namespace

// The input is a sequence of 14-byte cases: a mode byte, 8 bytes a, 4 bytes
// b, 1 byte c. The mode picks how they become a price and a multiplier, so
// that decimal prices and near-ties are common, not only random bits.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Bytes in(data, size);
  while (in.Left() > 0) {
    const std::uint8_t mode = in.U8();
    const std::uint64_t a = in.Get<std::uint64_t>();
    const std::uint32_t b = in.Get<std::uint32_t>();
    const std::uint8_t c = in.U8();
    double dPrice;
    int nMultiplier;
    switch (mode % 4) {
      case 0:  // raw bits and any multiplier
        std::memcpy(&dPrice, &a, sizeof dPrice);
        std::memcpy(&nMultiplier, &b, sizeof nMultiplier);
        break;
      case 1: {  // a decimal price: an integer over a power of ten
        const std::int64_t units = static_cast<std::int64_t>(a) >> 10;
        dPrice = static_cast<double>(units) / kPowersOfTen[b % 10];
        nMultiplier = kPowersOfTen[c % 10] * ((c & 0x80) ? -1 : 1);
        break;
      }
      case 2: {  // within a few steps of a tie k + 0.5 of the product
        nMultiplier = kPowersOfTen[c % 10];
        const double tie =
            static_cast<double>(static_cast<std::int32_t>(b)) + 0.5;
        dPrice = tie / nMultiplier;
        const int steps = static_cast<int>(a % 9) - 4;
        for (int i = 0; i < steps; ++i)
          dPrice = std::nextafter(dPrice, INFINITY);
        for (int i = 0; i > steps; --i)
          dPrice = std::nextafter(dPrice, -INFINITY);
        break;
      }
      default:  // raw bits and a multiplier at the edges
        std::memcpy(&dPrice, &a, sizeof dPrice);
        nMultiplier = kSpecialMultipliers[c % 8];
        break;
    }
    Check(dPrice, nMultiplier);
  }
  return 0;
}

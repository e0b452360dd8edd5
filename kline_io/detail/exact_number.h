// Internal to the CSV loader: the common number forms read exactly without
// from_chars, inline where a field is read (numbers.cpp, record_line.cpp).
#ifndef KLINE_IO_DETAIL_EXACT_NUMBER_H_
#define KLINE_IO_DETAIL_EXACT_NUMBER_H_

#include <cfloat>
#include <cstdint>
#include <string_view>

namespace kline_io {

// The most digits of a form: their integer stays below 10^19 < 2^64.
inline constexpr int kExactDigits = 19;

namespace exact_number {

// The powers of ten that a mantissa is divided by, all exact doubles: a
// form has at most kExactDigits - 1 digits after its mark.
inline constexpr double kPowersOfTen[kExactDigits] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
static_assert(kExactDigits <= 23, "10^22 is the last exact power of ten");

// Double arithmetic with wider intermediates (x87) would round twice.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
inline constexpr bool kExactDivision = true;
#else
inline constexpr bool kExactDivision = false;
#endif

inline bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The digits from `p` onto `mantissa` and their count onto `digits`; `p`
// past them. False when they make more than kExactDigits.
inline bool ReadDigits(const char*& p, const char* last,
                       std::uint64_t& mantissa, int& digits) {
  // One byte at a time: the fields are short, and reading eight at once
  // measured slower on them.
  for (; p != last && IsDigit(*p); ++p) {
    if (++digits > kExactDigits) return false;
    mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  }
  return true;
}

}  // namespace exact_number

// The common number forms, read exactly without from_chars: an optional
// '-', digits, and optionally `mark` followed by digits; at most
// kExactDigits digits in all, whose integer (the mantissa) is at most 2^53.
// Reads from `first` to the first byte past the form and gives that byte;
// null when [first, last) does not start with such a form, which then
// tells nothing about the bytes. `value` is what ParseDouble gives for the
// form with '.' as its mark, bit for bit: the mantissa and a power of ten
// up to 10^18 are exact doubles, and one division rounds their quotient
// correctly.
inline const char* ScanExactNumber(const char* first, const char* last,
                                   char mark, double& value) {
  using namespace exact_number;
  if (!kExactDivision) return nullptr;
  const char* p = first;
  const bool negative = p != last && *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;
  int digits = 0;
  if (!ReadDigits(p, last, mantissa, digits) || digits == 0) return nullptr;
  int fraction = 0;
  if (p != last && *p == mark) {
    const int before = digits;
    ++p;
    if (!ReadDigits(p, last, mantissa, digits)) return nullptr;
    fraction = digits - before;
    if (fraction == 0) return nullptr;  // "5.": from_chars decides
  }
  if (mantissa > (std::uint64_t{1} << 53)) return nullptr;
  const double magnitude =
      static_cast<double>(mantissa) / kPowersOfTen[fraction];
  value = negative ? -magnitude : magnitude;
  return p;
}

// Whether all of `field` is such a form; then `value` as ScanExactNumber.
inline bool ExactNumber(std::string_view field, char mark, double& value) {
  const char* last = field.data() + field.size();
  const char* stop = ScanExactNumber(field.data(), last, mark, value);
  return stop != nullptr && stop == last;  // an empty field's data may be null
}

}  // namespace kline_io

#endif  // KLINE_IO_DETAIL_EXACT_NUMBER_H_

// The numbers of a CSV field: integers, doubles and the words for a
// missing value.
#include <cfloat>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "field_values.h"

namespace kline_io {

bool ParseInt32(std::string_view field, std::int32_t& value) {
  const char* end = field.data() + field.size();
  const std::from_chars_result r = std::from_chars(field.data(), end, value);
  return r.ec == std::errc() && r.ptr == end;
}

namespace {

// from_chars reports a value beyond the double range as out of range,
// without a value; correctly rounded it is an infinity or a zero of its
// sign, depending on whether its decimal exponent is positive. `field` is
// a decimal number that from_chars read whole.
double OutOfRange(std::string_view field) {
  std::size_t i = 0;
  const bool negative = field[0] == '-';
  if (negative) ++i;
  long long intDigits = 0;  // digits before the point
  long long firstNonzero = -1;
  long long digits = 0;
  bool point = false;
  for (; i < field.size() && field[i] != 'e' && field[i] != 'E'; ++i) {
    if (field[i] == '.') {
      point = true;
      continue;
    }
    if (firstNonzero < 0 && field[i] != '0') firstNonzero = digits;
    ++digits;
    if (!point) ++intDigits;
  }
  long long exponent = 0;
  if (i < field.size()) {
    ++i;
    bool negativeExponent = false;
    if (field[i] == '-' || field[i] == '+')
      negativeExponent = field[i++] == '-';
    for (; i < field.size(); ++i) {
      exponent = std::min(exponent * 10 + (field[i] - '0'), 1000000000LL);
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (firstNonzero < 0) return negative ? -0.0 : 0.0;
  const bool overflow = intDigits - 1 - firstNonzero + exponent > 0;
  const double magnitude =
      overflow ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

}  // namespace

namespace {

bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The powers of ten that ScanExactNumber divides by, all exact doubles.
constexpr double kPowersOfTen[kExactDigits + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
    1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
static_assert(kExactDigits <= 22, "10^22 is the last exact power of ten");

// Double arithmetic with wider intermediates (x87) would round twice.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
constexpr bool kExactDivision = true;
#else
constexpr bool kExactDivision = false;
#endif

}  // namespace

const char* ScanExactNumber(const char* first, const char* last, char mark,
                            double& value) {
  if (!kExactDivision) return nullptr;
  const char* p = first;
  const bool negative = p != last && *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;
  int digits = 0;
  for (; p != last && IsDigit(*p); ++p) {
    if (++digits > kExactDigits) return nullptr;
    mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  }
  if (digits == 0) return nullptr;
  int fraction = 0;
  if (p != last && *p == mark) {
    for (++p; p != last && IsDigit(*p); ++p) {
      if (++digits > kExactDigits) return nullptr;
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
      ++fraction;
    }
    if (fraction == 0) return nullptr;  // "5.": from_chars decides
  }
  if (mantissa > (std::uint64_t{1} << 53)) return nullptr;
  const double magnitude =
      static_cast<double>(mantissa) / kPowersOfTen[fraction];
  value = negative ? -magnitude : magnitude;
  return p;
}

bool ParseDouble(std::string_view field, double& value) {
  if (ExactNumber(field, '.', value)) return true;
  if (field.empty()) {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  const char* end = field.data() + field.size();
  const std::from_chars_result r = std::from_chars(field.data(), end, value);
  if (r.ptr != end) return false;
  if (r.ec == std::errc()) return true;
  if (r.ec != std::errc::result_out_of_range) return false;
  value = OutOfRange(field);
  return true;
}

namespace {

// The words that pandas reads as a missing value by default.
bool IsMissingWord(std::string_view field) {
  static const char* const kWords[] = {
      "NA",   "N/A",      "n/a",     "NULL",     "null",   "NaN",
      "-NaN", "nan",      "-nan",    "None",     "<NA>",   "#N/A",
      "#NA",  "#N/A N/A", "-1.#IND", "-1.#QNAN", "1.#IND", "1.#QNAN"};
  for (const char* word : kWords) {
    if (field == word) return true;
  }
  return false;
}

}  // namespace

bool NumberValue(std::string_view field, double& value) {
  if (ParseDouble(field, value)) return true;
  if (!IsMissingWord(field)) return false;
  value = std::numeric_limits<double>::quiet_NaN();
  return true;
}

}  // namespace kline_io

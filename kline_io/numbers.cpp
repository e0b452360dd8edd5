// The numbers of a CSV field: integers, doubles and the words for a
// missing value.
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "detail/exact_number.h"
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

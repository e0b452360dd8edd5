// The exact readings of the common number forms against from_chars, bit for
// bit: named cases at the edges of the exact method, many thousands of
// generated numbers around them, and the one-walk reading of a plain line
// against splitting it first and reading each field by from_chars.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "detail/exact_number.h"
#include "detail/record_line.h"
#include "field_values.h"

namespace {

using kline_io::ExactNumber;
using kline_io::ParseDouble;

std::uint64_t Bits(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// from_chars on the whole text, or false.
bool FromChars(std::string_view text, double& value) {
  const char* end = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(text.data(), end, value);
  return r.ec == std::errc() && r.ptr == end;
}

// `text` with its decimal commas as points.
std::string WithPoints(std::string text) {
  for (char& c : text) c = c == ',' ? '.' : c;
  return text;
}

// Where the exact reading takes `text` (with `mark`), it gives from_chars's
// double; ParseDouble, which tries it first, gives from_chars's answer on
// every text that from_chars reads in range. True when it was taken.
bool CheckAgainstFromChars(const std::string& text, char mark) {
  SCOPED_TRACE("\"" + text + "\" with mark '" + std::string(1, mark) + "'");
  const std::string points = mark == ',' ? WithPoints(text) : text;
  double expected = 0.0;
  const std::from_chars_result r =
      std::from_chars(points.data(), points.data() + points.size(), expected);
  const bool read =
      r.ec == std::errc() && r.ptr == points.data() + points.size();
  // Beyond the double range ParseDouble rounds what from_chars refuses.
  const bool inRange = r.ec != std::errc::result_out_of_range;
  double exact = 0.0;
  const bool taken = ExactNumber(text, mark, exact);
  if (taken) {
    EXPECT_TRUE(read);
    EXPECT_EQ(Bits(exact), Bits(expected));
  }
  if (mark == '.' && !text.empty() && inRange &&
      (!read || std::isfinite(expected))) {
    double parsed = 0.0;
    EXPECT_EQ(ParseDouble(text, parsed), read);
    if (read) {
      EXPECT_EQ(Bits(parsed), Bits(expected));
    }
  }
  return taken;
}

struct FormCase {
  const char* name;
  const char* text;
  bool exact;  // whether the exact reading takes it, not from_chars
};

TEST(KlineIoNumberForms, NamedEdgesOfTheExactReading) {
  const FormCase cases[] = {
      {"an integer", "100", true},
      {"a price", "123.45", true},
      {"a negative fraction", "-0.5", true},
      {"zero", "0", true},
      {"negative zero", "-0", true},
      {"negative zero with decimals", "-0.000", true},
      {"leading zeros", "007.50", true},
      {"a tenth: divided, not multiplied by 0.1", "0.3", true},
      {"a classic rounding case", "1.005", true},
      {"2^53", "9007199254740992", true},
      {"2^53 + 1: its own double is not exact", "9007199254740993", false},
      {"2^53 with a point", "9007199254.740992", true},
      {"2^53 + 1 with a point: two roundings", "900719925474099.3", false},
      {"2^53 - 1 divided by 10^15", "9.007199254740991", true},
      {"19 digits", "0000000000000000001", true},
      {"20 digits", "00000000000000000001", false},
      {"19 digits after a zero", "0.000000000000000001", true},
      {"20 digits after a zero", "0.0000000000000000001", false},
      {"19 digits whose mantissa 10^18 is above 2^53", "1.000000000000000000",
       false},
      {"17 significant digits", "0.30000000000000004", false},
      {"15 significant digits", "123456789.012345", true},
      {"16 significant digits below 2^53", "9007199.254740990", true},
      {"a trailing point", "5.", false},
      {"a leading point", ".5", false},
      {"a negative leading point", "-.5", false},
      {"a plus sign", "+1", false},
      {"a minus alone", "-", false},
      {"two minus signs", "--1", false},
      {"an exponent", "1e5", false},
      {"an exponent after decimals", "1.25E-3", false},
      {"two points", "1.2.3", false},
      {"a space", "1 ", false},
      {"infinity", "inf", false},
      {"not a number", "nan", false},
      {"empty", "", false},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckAgainstFromChars(c.text, '.'), c.exact);
  }
  // An empty field without storage is no number, and ParseDouble's NaN.
  double value = 0.0;
  EXPECT_FALSE(ExactNumber(std::string_view(), '.', value));
  EXPECT_TRUE(ParseDouble(std::string_view(), value));
  EXPECT_TRUE(std::isnan(value));
  // The decimal comma of a ';' file reads as a point.
  EXPECT_TRUE(CheckAgainstFromChars("123,45", ','));
  EXPECT_TRUE(CheckAgainstFromChars("-0,0", ','));
  EXPECT_FALSE(CheckAgainstFromChars("123.45", ','));
  EXPECT_FALSE(CheckAgainstFromChars("123,45", '.'));
}

// Digits as text; `point` digits after a point (none when 0).
std::string Decimal(const std::string& digits, std::size_t point) {
  if (point == 0 || point > digits.size()) return digits;
  return digits.substr(0, digits.size() - point) + "." +
         digits.substr(digits.size() - point);
}

TEST(KlineIoNumberForms, GeneratedNumbersReadAsFromCharsReadsThem) {
  std::vector<std::string> texts;
  // Around 2^53 and below 10^19, each with a point at every place.
  for (const std::uint64_t centre :
       {std::uint64_t{1} << 53, std::uint64_t{10000000000000000000u},
        std::uint64_t{1000000000000000000}, std::uint64_t{999999999999999}}) {
    for (int d = -3; d <= 3; ++d) {
      const std::string digits =
          std::to_string(centre + static_cast<std::uint64_t>(d));
      for (std::size_t point = 0; point < digits.size(); ++point) {
        texts.push_back(Decimal(digits, point));
      }
    }
  }
  // Every power of ten the reading divides by, and one beyond, as 1, 10^k,
  // 10^k - 1 (all nines) and 5 over them.
  for (std::size_t k = 0; k <= 21; ++k) {
    const std::string nines(k + 1, '9');
    const std::string one = "1" + std::string(k, '0');
    const std::string five = "5" + std::string(k, '0');
    texts.push_back(one);
    for (const std::string& digits : {one, nines, five}) {
      texts.push_back(Decimal(digits, k));
      texts.push_back(Decimal(digits, digits.size() - 1));
      texts.push_back("0." + std::string(k, '0') + digits.substr(0, 3));
    }
  }
  // Random numbers of 1 to 21 digits, with leading zeros, signs, points and
  // the odd byte that from_chars refuses.
  std::mt19937_64 random(20261225);
  const auto below = [&random](std::size_t n) {
    return static_cast<std::size_t>(random() % n);
  };
  for (int i = 0; i < 60000; ++i) {
    std::string digits(below(21) + 1, '0');
    for (char& c : digits) c = static_cast<char>('0' + below(10));
    if (below(4) == 0) digits.insert(0, below(4) + 1, '0');
    std::string text = Decimal(digits, below(digits.size() + 1));
    switch (below(16)) {
      case 0:
        text = "-" + text;
        break;
      case 1:
        text = "+" + text;
        break;
      case 2:
        text += ".";
        break;
      case 3:
        text = "." + digits;
        break;
      case 4:
        text.insert(below(text.size() + 1), 1, "e-+., x"[below(7)]);
        break;
      case 5:
        text = "-0." + std::string(below(20), '0');
        break;
      default:
        if (below(2) == 0) text = "-" + text;
    }
    texts.push_back(text);
  }
  std::size_t taken = 0;
  for (const std::string& text : texts) {
    taken += CheckAgainstFromChars(text, '.');
    std::string comma = text;
    for (char& c : comma) c = c == '.' ? ',' : c;
    CheckAgainstFromChars(comma, ',');
  }
  // Both readings are exercised: most numbers here are short enough for
  // the exact one, many are not.
  EXPECT_GT(taken, texts.size() / 3);
  EXPECT_LT(taken, texts.size() - texts.size() / 10);
}

// The plain line as it was read before it was read in one walk: split at
// every ',', then each field by from_chars.
bool SplitThenRead(std::string_view line, KDataRecord& record) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (fields.size() != 7) return false;
  record = KDataRecord{};
  std::int32_t* const ints[2] = {&record.nDate, &record.nTime};
  for (std::size_t i = 0; i < 2; ++i) {
    const char* end = fields[i].data() + fields[i].size();
    const std::from_chars_result r =
        std::from_chars(fields[i].data(), end, *ints[i]);
    if (r.ec != std::errc() || r.ptr != end) return false;
  }
  if (fields[1].size() > 1 && fields[1][0] == '0') return false;
  double* const numbers[5] = {&record.dOpen, &record.dHigh, &record.dLow,
                              &record.dClose, &record.dVolume};
  for (std::size_t i = 0; i < 5; ++i) {
    if (fields[i + 2].empty()) {
      *numbers[i] = std::nan("");
    } else if (!FromChars(fields[i + 2], *numbers[i])) {
      return false;
    }
  }
  return true;
}

TEST(KlineIoNumberForms, APlainLineReadsInOneWalkAsSplitThenRead) {
  // The first 13 mostly; the rest: forms that a plain line refuses or that
  // from_chars reads without the exact reading.
  const char* const pieces[] = {"20250102",   "930",
                                "0",          "-0",
                                "007",        "2147483647",
                                "2147483648", "-2147483648",
                                "123456789",  "1234567890",
                                "12.5",       "-0.5",
                                "100",        "9007199254740993",
                                "1.25e3",     "",
                                "-",          "5.",
                                ".5",         "+1",
                                "nan",        "inf",
                                "\"1\"",      " 1",
                                "1 ",         "0930",
                                "05",         "1,2",
                                "0.1",        "99999999999999999999"};

  std::mt19937_64 random(7);
  const auto below = [&random](std::size_t n) {
    return static_cast<std::size_t>(random() % n);
  };
  const std::size_t n = sizeof pieces / sizeof pieces[0];
  std::size_t accepted = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string line;
    const std::size_t fields = 5 + below(4);  // 5 to 8 pieces
    for (std::size_t f = 0; f < fields; ++f) {
      const std::size_t piece = below(4) == 0 ? below(n) : below(13);
      line += (f ? "," : "") + std::string(pieces[piece]);
    }
    SCOPED_TRACE(line);
    KDataRecord walked, split;
    std::memset(&walked, 0xA5, sizeof walked);
    const bool ok = kline_io::ParsePlainRecord(line, walked);
    ASSERT_EQ(ok, SplitThenRead(line, split));
    accepted += ok;
    if (!ok) continue;
    EXPECT_EQ(walked.nDate, split.nDate);
    EXPECT_EQ(walked.nTime, split.nTime);
    const double* const a[5] = {&walked.dOpen, &walked.dHigh, &walked.dLow,
                                &walked.dClose, &walked.dVolume};
    const double* const b[5] = {&split.dOpen, &split.dHigh, &split.dLow,
                                &split.dClose, &split.dVolume};
    for (std::size_t f = 0; f < 5; ++f) {
      if (std::isnan(*b[f])) {
        EXPECT_TRUE(std::isnan(*a[f]));
      } else {
        EXPECT_EQ(Bits(*a[f]), Bits(*b[f]));
      }
    }
    EXPECT_EQ(std::memcmp(walked.reserved4, split.reserved4, 4), 0);
    EXPECT_EQ(std::memcmp(walked.reserved24, split.reserved24, 8), 0);
  }
  EXPECT_GT(accepted, 1000u);  // many lines are records, not only faults
}

}  // namespace

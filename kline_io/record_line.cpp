#include "detail/record_line.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "detail/exact_number.h"
#include "detail/lines.h"
#include "field_values.h"
#include "load_error.h"

namespace kline_io {

Layout HeaderLayout(const std::vector<std::string>& names, const Match& match) {
  Layout layout;
  layout.target.assign(names.size(), -1);
  for (std::size_t f = 0; f < kLineFields; ++f) {
    const int column = f < kFieldCount ? match.column[f] : match.adjusted;
    layout.present[f] = column >= 0;
    if (column < 0) continue;
    layout.target[static_cast<std::size_t>(column)] =
        static_cast<signed char>(f);
    const std::string& name = names[static_cast<std::size_t>(column)];
    if (f == kFieldCount || NormalName(name) != kFieldNames[f]) {
      layout.label[f] =
          std::string(f < kFieldCount ? kFieldNames[f] : "adjusted close") +
          " (column " + std::to_string(column + 1) + ", " + QuoteField(name) +
          ")";
    }
  }
  std::string header;
  for (std::size_t i = 0; i < names.size(); ++i) {
    header += (i ? "," : "") + EscapeField(names[i], 200);
  }
  // The CSV writer's header, byte for byte: the library's own records.
  layout.ownForm = names.size() == kFieldCount;
  for (std::size_t i = 0; i < names.size() && layout.ownForm; ++i) {
    layout.ownForm = names[i] == kFieldNames[i];
  }
  layout.plain = layout.ownForm;
  layout.dates.integersAsTheyAre = layout.ownForm;
  if (match.column[kDate] >= 0) {
    layout.dates.timestamp = IsTimestampName(
        NormalName(names[static_cast<std::size_t>(match.column[kDate])]));
  }
  layout.countMessage = "expected " + std::to_string(names.size()) +
                        " fields (" + header + "), found ";
  return layout;
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A field of a plain line from `p`: its end, the next ',' or `last`.
const char* FieldEnd(const char* p, const char* last) {
  if (p == last) return last;
  const void* comma = std::memchr(p, ',', static_cast<std::size_t>(last - p));
  return comma != nullptr ? static_cast<const char*>(comma) : last;
}

// An integer field of a plain line from `p`, as ParseInt32 reads it; `p`
// moves to the field's end. Up to 9 digits are read here, the rest by
// ParseInt32.
bool PlainInteger(const char*& p, const char* last, std::int32_t& value) {
  const char* q = p;
  const bool negative = q != last && *q == '-';
  if (negative) ++q;
  const char* const digits = q;
  std::int32_t magnitude = 0;
  for (; q != last && q - digits < 9 && IsDigit(*q); ++q) {
    magnitude = magnitude * 10 + (*q - '0');
  }
  if (q != digits && (q == last || *q == ',')) {
    value = negative ? -magnitude : magnitude;
    p = q;
    return true;
  }
  q = FieldEnd(p, last);
  const bool ok =
      ParseInt32(std::string_view(p, static_cast<std::size_t>(q - p)), value);
  p = q;
  return ok;
}

// A number field of a plain line from `p`, as ParseDouble reads it; `p`
// moves to the field's end.
bool PlainNumber(const char*& p, const char* last, double& value) {
  const char* q = ScanExactNumber(p, last, '.', value);
  if (q != nullptr && (q == last || *q == ',')) {
    p = q;
    return true;
  }
  q = FieldEnd(p, last);
  const bool ok =
      ParseDouble(std::string_view(p, static_cast<std::size_t>(q - p)), value);
  p = q;
  return ok;
}

}  // namespace

// One walk over the line: each field is read where it starts, and its end
// is where the reading stopped; only the forms that the exact readings do
// not take are searched for their end and read again by from_chars.
bool ParsePlainRecord(std::string_view line, KDataRecord& record) {
  const char* p = line.data();
  const char* const last = p + line.size();
  record = KDataRecord{};
  if (!PlainInteger(p, last, record.nDate) || p == last) return false;
  const char* const time = ++p;
  // A time with a leading zero is a clock form's, refused by ParseRecord.
  if (!PlainInteger(p, last, record.nTime) || (p - time > 1 && *time == '0')) {
    return false;
  }
  double* const targets[5] = {&record.dOpen, &record.dHigh, &record.dLow,
                              &record.dClose, &record.dVolume};
  for (double* target : targets) {
    if (p == last) return false;
    ++p;
    if (!PlainNumber(p, last, *target)) return false;
  }
  return p == last;  // a ',' after the volume: more than seven fields
}

namespace {

// Whether the characters on both sides of `at` are digits.
bool IsDigitAround(std::string_view field, std::size_t at) {
  return at > 0 && at + 1 < field.size() && IsDigit(field[at - 1]) &&
         IsDigit(field[at + 1]);
}

// An integer time field, `value` as `field` writes it, by the layout.
bool IntegerTime(std::string_view field, std::int32_t value,
                 const Layout& layout, std::int32_t& time, RecordNotes& notes,
                 std::string& why) {
  const TimeFormat format = layout.timeFormat;
  if (format != TimeFormat::kUndecided) {
    if (!FitsTime(value, format)) {
      why = std::string(
                " is not a time of day in the form --time-format "
                "gives, ") +
            TimeFormatName(format);
      return false;
    }
    time = TimeSeconds(value, format);
    return true;
  }
  if (layout.ownForm) {
    if (field.size() > 1 && field[0] == '0') {
      why =
          " has a leading zero, as HHMM and HHMMSS times are written; say "
          "which with --time-format seconds|hhmmss|hhmm";
      return false;
    }
    time = value;
    return true;
  }
  if (layout.textTimes) {
    why = " is an integer, and the column's first time is HH:MM[:SS]";
    return false;
  }
  time = value;  // decided over the whole column, then converted
  notes.times.Add(value, field);
  return true;
}

// A price or volume field; `why` follows the quoted field in a message.
bool PriceValue(std::string_view field, const Layout& layout, double& value,
                std::string& why) {
  // The common forms, before the field is searched for marks.
  if (ExactNumber(field, layout.decimalComma ? ',' : '.', value)) return true;
  const std::size_t comma = field.find(',');
  const std::size_t point = field.find('.');
  if (comma == std::string_view::npos && point == std::string_view::npos) {
    if (NumberValue(field, value)) return true;
  } else if (comma != std::string_view::npos &&
             point != std::string_view::npos) {
    why = " is not a number: thousands separators are not read";
    return false;
  } else if (layout.decimalComma) {
    if (point != std::string_view::npos && IsDigitAround(field, point)) {
      why =
          " has a '.', and the decimal mark of this file is ',' (as its first "
          "record writes it); thousands separators are not read";
      return false;
    }
    std::string copy(field);
    if (comma != std::string_view::npos) copy[comma] = '.';
    if (comma != std::string_view::npos && NumberValue(copy, value)) {
      return true;
    }
    if (NumberValue(field, value)) return true;  // "nan", "NA", ...
  } else if (NumberValue(field, value)) {
    return true;
  } else if (comma != std::string_view::npos && IsDigitAround(field, comma)) {
    why =
        " is not a number: a ',' in a number (a decimal comma or a thousands "
        "separator) is read only in a file separated by ';'";
    return false;
  }
  why = " is not a number";
  return false;
}

}  // namespace

bool ReadDateTime(std::string_view dateField, std::string_view timeField,
                  const Layout& layout, KDataRecord& record, RecordNotes& notes,
                  Field& fault, std::string& why) {
  std::int32_t timeOfDay;
  bool hasTime;
  fault = kDate;
  if (!DateValue(dateField, layout.dates, record.nDate, timeOfDay, hasTime,
                 why)) {
    return false;
  }
  if (!layout.present[kTime]) {
    record.nTime = timeOfDay;
    return true;
  }
  fault = kTime;
  std::int32_t value;
  if (ParseInt32(timeField, value)) {
    if (!IntegerTime(timeField, value, layout, record.nTime, notes, why)) {
      return false;
    }
  } else if (!layout.ownForm && !layout.textTimes &&
             layout.timeFormat == TimeFormat::kUndecided &&
             !IsBlank(timeField)) {
    std::int32_t seconds;
    why = TimeValue(timeField, seconds, why)
              ? " is HH:MM[:SS], and the column's first time is an integer"
              : why;
    return false;
  } else if (!TimeValue(timeField, record.nTime, why)) {
    return false;
  }
  if (hasTime) {
    fault = kDate;
    why = " has a time of day, and the time column gives one";
    return false;
  }
  return true;
}

// One record line into `record`; false with the fault's offset and message.
bool ParseRecord(std::string_view line, std::size_t lineStart,
                 const Layout& layout, KDataRecord& record, RecordNotes& notes,
                 std::size_t& offset, std::string& message) {
  std::string_view fields[kLineFields];
  std::size_t fieldOffsets[kLineFields] = {};
  const signed char* const target = layout.target.data();
  const std::size_t expected = layout.target.size();
  std::size_t count = 0;
  if (!SplitFields(
          line, lineStart, layout.separator, count, offset, message,
          [&](std::size_t column, std::string_view value, std::size_t at) {
            if (column < expected && target[column] >= 0) {
              fields[target[column]] = value;
              fieldOffsets[target[column]] = at;
            }
          })) {
    return false;
  }
  if (count != expected) {
    offset = lineStart;
    message = layout.countMessage + std::to_string(count);
    return false;
  }
  record = KDataRecord{};
  const auto fail = [&](std::size_t f, const std::string& why) {
    offset = fieldOffsets[f];
    message = layout.label[f] + " " + QuoteField(fields[f]) + why;
    return false;
  };
  std::string why;
  Field fault;
  if (!ReadDateTime(fields[kDate], fields[kTime], layout, record, notes, fault,
                    why)) {
    return fail(fault, why);
  }
  double* const targets[5] = {&record.dOpen, &record.dHigh, &record.dLow,
                              &record.dClose, &record.dVolume};
  for (std::size_t i = kOpen; i < kFieldCount; ++i) {
    double& value = *targets[i - kOpen];
    if (!layout.present[i]) {
      // No volume column: no volume, and none to repair.
      value = i == kVolume ? 0.0 : std::numeric_limits<double>::quiet_NaN();
    } else if (!PriceValue(fields[i], layout, value, why)) {
      return fail(i, why);
    }
  }
  if (layout.present[kFieldCount]) {
    double adjusted;
    if (!PriceValue(fields[kFieldCount], layout, adjusted, why)) {
      return fail(kFieldCount, why);
    }
    const double close = record.dClose;
    if (std::isfinite(close) && close != 0.0 && std::isfinite(adjusted) &&
        adjusted != 0.0) {
      const double factor = adjusted / close;
      record.dOpen *= factor;
      record.dHigh *= factor;
      record.dLow *= factor;
      record.dClose = adjusted;
    } else {
      ++notes.unadjusted;
    }
  }
  return true;
}

}  // namespace kline_io

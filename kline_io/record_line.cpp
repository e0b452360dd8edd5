#include "detail/record_line.h"

#include <limits>

#include "detail/lines.h"
#include "field_values.h"
#include "load_error.h"

namespace kline_io {

Layout HeaderLayout(const std::vector<std::string>& names, const Match& match) {
  Layout layout;
  layout.target.assign(names.size(), -1);
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    const int column = match.column[f];
    layout.present[f] = column >= 0;
    if (column < 0) continue;
    layout.target[static_cast<std::size_t>(column)] =
        static_cast<signed char>(f);
    const std::string& name = names[static_cast<std::size_t>(column)];
    if (NormalName(name) != kFieldNames[f]) {
      layout.label[f] = std::string(kFieldNames[f]) + " (column " +
                        std::to_string(column + 1) + ", " + QuoteField(name) +
                        ")";
    }
  }
  std::string header;
  for (std::size_t i = 0; i < names.size(); ++i) {
    header += (i ? "," : "") + EscapeField(names[i], 200);
  }
  layout.plain = names.size() == kFieldCount;
  for (std::size_t i = 0; i < layout.target.size(); ++i) {
    layout.plain = layout.plain && layout.target[i] == static_cast<int>(i);
  }
  layout.countMessage = "expected " + std::to_string(names.size()) +
                        " fields (" + header + "), found ";
  return layout;
}

// The fixed order's common line: seven unquoted fields, integer date and
// time, numbers that from_chars reads. It gives what ParseRecord gives, or
// false, and the line goes to ParseRecord.
bool ParsePlainRecord(std::string_view line, KDataRecord& record) {
  std::string_view fields[kFieldCount];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    if (count == kFieldCount) return false;
    fields[count++] = line.substr(start, comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count != kFieldCount) return false;
  record = KDataRecord{};
  if (!ParseInt32(fields[kDate], record.nDate) ||
      !ParseInt32(fields[kTime], record.nTime)) {
    return false;
  }
  double* const targets[5] = {&record.dOpen, &record.dHigh, &record.dLow,
                              &record.dClose, &record.dVolume};
  for (std::size_t i = kOpen; i < kFieldCount; ++i) {
    if (!ParseDouble(fields[i], *targets[i - kOpen])) return false;
  }
  return true;
}

// One record line into `record`; false with the fault's offset and message.
bool ParseRecord(std::string_view line, std::size_t lineStart,
                 const Layout& layout, KDataRecord& record, std::size_t& offset,
                 std::string& message) {
  std::string_view fields[kFieldCount];
  std::size_t fieldOffsets[kFieldCount] = {};
  const signed char* const target = layout.target.data();
  const std::size_t expected = layout.target.size();
  std::size_t count = 0;
  if (!SplitFields(
          line, lineStart, count, offset, message,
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
  const auto fail = [&](Field f, const std::string& why) {
    offset = fieldOffsets[f];
    message = layout.label[f] + " " + QuoteField(fields[f]) + why;
    return false;
  };
  std::int32_t timeOfDay;
  bool hasTime;
  std::string why;
  if (!DateValue(fields[kDate], record.nDate, timeOfDay, hasTime, why)) {
    return fail(kDate, why);
  }
  if (layout.present[kTime]) {
    if (!TimeValue(fields[kTime], record.nTime, why)) return fail(kTime, why);
    if (hasTime) {
      return fail(kDate, " has a time of day, and the time column gives one");
    }
  } else {
    record.nTime = timeOfDay;
  }
  double* const targets[5] = {&record.dOpen, &record.dHigh, &record.dLow,
                              &record.dClose, &record.dVolume};
  for (std::size_t i = kOpen; i < kFieldCount; ++i) {
    double& value = *targets[i - kOpen];
    if (!layout.present[i]) {
      value = std::numeric_limits<double>::quiet_NaN();
    } else if (!NumberValue(fields[i], value)) {
      return fail(static_cast<Field>(i), " is not a number");
    }
  }
  return true;
}

}  // namespace kline_io

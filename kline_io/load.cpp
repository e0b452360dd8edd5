#include "load.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

namespace tadata {

namespace {

constexpr std::size_t kRecordSize = sizeof(KDataRecord);
constexpr std::size_t kFieldCount = 7;
constexpr const char* kFieldNames[kFieldCount] = {
    "date", "time", "open", "high", "low", "close", "volume"};

// A field as it may appear in a one-line message: printable ASCII, other
// bytes as \xNN, long fields cut.
// Printable ASCII, other bytes as \xNN, cut after `maxShown` bytes.
std::string Escaped(std::string_view field, std::size_t maxShown) {
  std::string out;
  const std::size_t shown = std::min(field.size(), maxShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  if (field.size() > maxShown) out += "...";
  return out;
}

// A field as it may appear in a one-line message: in quotes, escaped, long
// fields cut.
std::string Quote(std::string_view field) {
  constexpr std::size_t kMaxShown = 40;
  std::string out =
      "\"" + Escaped(field.substr(0, kMaxShown), kMaxShown) + "\"";
  if (field.size() > kMaxShown) out += "...";
  return out;
}

bool ParseInt32(std::string_view field, std::int32_t& value) {
  const char* end = field.data() + field.size();
  const std::from_chars_result r = std::from_chars(field.data(), end, value);
  return r.ec == std::errc() && r.ptr == end;
}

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

bool ParseDouble(std::string_view field, double& value) {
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

// The lines of a text, each without its end: "\n", "\r\n" or a lone "\r".
// The next of each end byte is kept, so a text with only one kind of line
// end is still searched once.
class Lines {
 public:
  Lines(std::string_view text, std::size_t pos)
      : m_text(text), m_pos(pos), m_nextLf(Find('\n')), m_nextCr(Find('\r')) {}

  bool Next(std::string_view& line, std::size_t& lineStart) {
    if (m_pos >= m_text.size()) return false;
    if (m_nextLf < m_pos) m_nextLf = Find('\n');
    if (m_nextCr < m_pos) m_nextCr = Find('\r');
    const std::size_t end = std::min(m_nextLf, m_nextCr);
    lineStart = m_pos;
    line = m_text.substr(m_pos, end - m_pos);
    m_pos = end + 1;
    if (end == m_nextCr && end + 1 == m_nextLf) ++m_pos;  // "\r\n"
    return true;
  }
  // Where the next line starts.
  std::size_t Position() const { return m_pos; }

 private:
  std::size_t Find(char c) const {
    const std::size_t at = m_text.find(c, m_pos);
    return at == std::string_view::npos ? m_text.size() : at;
  }

  std::string_view m_text;
  std::size_t m_pos;
  std::size_t m_nextLf;
  std::size_t m_nextCr;
};

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool Fail(LoadError& error, std::size_t line, std::size_t offset,
          std::string message, std::vector<KDataRecord>& records) {
  error.line = line;
  error.offset = offset;
  error.message = std::move(message);
  records.clear();
  return false;
}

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
  for (std::size_t i = sizeof(T); i-- > 0;) bits = (bits << 8) | p[i];
  T value;
  if constexpr (sizeof(T) == 4) {
    const std::uint32_t narrow = static_cast<std::uint32_t>(bits);
    std::memcpy(&value, &narrow, sizeof value);
  } else {
    std::memcpy(&value, &bits, sizeof value);
  }
  return value;
}

}  // namespace

std::string QuoteField(std::string_view field) { return Quote(field); }

std::string Describe(const LoadError& error) {
  if (error.line != 0) {
    return "line " + std::to_string(error.line) + ": " + error.message;
  }
  return "byte " + std::to_string(error.offset) + ": " + error.message;
}

namespace {

bool IsIgnored(std::string_view line) {
  return IsBlank(line) || line.front() == '#';
}

enum Field { kDate, kTime, kOpen, kHigh, kLow, kClose, kVolume };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `count` digits at `at` of `text` into `value`.
bool Digits(std::string_view text, std::size_t at, std::size_t count,
            int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool AllDigits(std::string_view field) {
  if (!field.empty() && field[0] == '-') field.remove_prefix(1);
  return !field.empty() && std::all_of(field.begin(), field.end(), IsDigit);
}

// What follows a time of day that is not read; empty when nothing does.
std::string TimeTail(std::string_view rest, const char* otherwise) {
  if (rest.empty()) return {};
  if ((rest[0] == '.' || rest[0] == ',') && rest.size() > 1 &&
      IsDigit(rest[1])) {
    return " has a fraction of a second, which is not read";
  }
  if (rest[0] == 'Z' || rest[0] == 'z' || rest[0] == '+' || rest[0] == '-') {
    return " has a UTC offset; times are read as written, never shifted";
  }
  return otherwise;
}

// "HH:MM" or "HH:MM:SS" at the start of `text`: the seconds after midnight
// and where the form ends; false when `text` does not start so.
bool TimeOfDay(std::string_view text, std::int32_t& seconds, std::size_t& end,
               std::string& why) {
  int h, m, sec = 0;
  if (!Digits(text, 0, 2, h) || text.size() < 5 || text[2] != ':' ||
      !Digits(text, 3, 2, m)) {
    return false;
  }
  end = 5;
  if (text.size() >= 8 && text[5] == ':' && Digits(text, 6, 2, sec)) end = 8;
  if (h > 23 || m > 59 || sec > 59) {
    why = " is not a time of day (00:00:00 to 23:59:59)";
  }
  seconds = h * 3600 + m * 60 + sec;
  return true;
}

const char kDateForms[] =
    " is not a date: an integer (yyyymmdd), YYYY-MM-DD or YYYY/MM/DD, "
    "optionally with HH:MM[:SS] after a space or T";

// A date field: the integer taken as it is, or a calendar date with an
// optional time of day. `why` follows the quoted field in a message.
bool DateValue(std::string_view field, std::int32_t& date,
               std::int32_t& timeOfDay, bool& hasTime, std::string& why) {
  hasTime = false;
  timeOfDay = 0;
  if (ParseInt32(field, date)) return true;
  if (AllDigits(field)) {
    why = " is not a 32-bit integer";
    return false;
  }
  int y, m, d;
  const char sep = field.size() > 4 ? field[4] : '\0';
  if (field.size() < 10 || (sep != '-' && sep != '/') || field[7] != sep ||
      !Digits(field, 0, 4, y) || !Digits(field, 5, 2, m) ||
      !Digits(field, 8, 2, d)) {
    why = kDateForms;
    return false;
  }
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y == 0 || m < 1 || m > 12 || d < 1 ||
      d > kDays[m - 1] + (m == 2 && leap)) {
    why = " is not a calendar date";
    return false;
  }
  date = y * 10000 + m * 100 + d;
  const std::string_view rest = field.substr(10);
  if (rest.empty()) return true;
  if (rest[0] != ' ' && rest[0] != 'T') {
    why = TimeTail(rest, " has more after the date");
    return false;
  }
  std::size_t end = 0;
  if (!TimeOfDay(rest.substr(1), timeOfDay, end, why)) {
    why = kDateForms;
    return false;
  }
  if (!why.empty()) return false;
  why = TimeTail(rest.substr(1 + end), " has more after the time of day");
  hasTime = true;
  return why.empty();
}

// A time field: the integer taken as it is, or HH:MM[:SS].
bool TimeValue(std::string_view field, std::int32_t& time, std::string& why) {
  if (ParseInt32(field, time)) return true;
  if (AllDigits(field)) {
    why = " is not a 32-bit integer";
    return false;
  }
  std::size_t end = 0;
  if (!TimeOfDay(field, time, end, why)) {
    why = " is not a time: an integer or HH:MM[:SS]";
    return false;
  }
  if (!why.empty()) return false;
  why = TimeTail(field.substr(end), " has more after the time of day");
  return why.empty();
}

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

bool NumberValue(std::string_view field, double& value) {
  if (ParseDouble(field, value)) return true;
  if (!IsMissingWord(field)) return false;
  value = std::numeric_limits<double>::quiet_NaN();
  return true;
}

// How the fields of a record line are read: which column gives which
// field, and how each field is named in messages.
struct Layout {
  std::vector<signed char> target{0, 1, 2, 3,
                                  4, 5, 6};  // per column; -1: not read
  bool present[kFieldCount] = {true, true, true, true, true, true, true};
  std::string label[kFieldCount] = {"date", "time",  "open",  "high",
                                    "low",  "close", "volume"};
  std::string countMessage =
      "expected 7 fields (date,time,open,high,low,close,volume), found ";
  // The columns are the seven fields in their fixed order: most lines are
  // then read by ParsePlainRecord.
  bool plain = true;
};

// Splits a line into its fields, quoted ones without their quotes (a
// doubled quote inside stays doubled). Calls `take(column, field, start)`
// for each; false with the offset and message of a bad quoted field.
template <typename Take>
bool SplitFields(std::string_view line, std::size_t lineStart,
                 std::size_t& columns, std::size_t& offset,
                 std::string& message, Take take) {
  std::size_t pos = 0;
  columns = 0;
  while (true) {
    const std::size_t start = pos;
    std::size_t stop;
    std::string_view value;
    if (pos < line.size() && line[pos] == '"') {
      std::size_t close = pos + 1;
      while (true) {
        close = line.find('"', close);
        if (close == std::string_view::npos) {
          offset = lineStart + start;
          message = "a quoted field is not closed on its line";
          return false;
        }
        if (close + 1 < line.size() && line[close + 1] == '"') {
          close += 2;
          continue;
        }
        break;
      }
      value = line.substr(pos + 1, close - pos - 1);
      stop = close + 1;
      if (stop < line.size() && line[stop] != ',') {
        offset = lineStart + stop;
        message = "text after the closing quote of a field";
        return false;
      }
    } else {
      const std::size_t comma = line.find(',', pos);
      stop = comma == std::string_view::npos ? line.size() : comma;
      value = line.substr(pos, stop - pos);
    }
    take(columns, value, lineStart + start);
    ++columns;
    if (stop >= line.size()) return true;
    pos = stop + 1;
  }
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
    message = layout.label[f] + " " + Quote(fields[f]) + why;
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

struct Alias {
  const char* name;
  Field field;
};
// The usual names of the fields, as NormalName gives them.
constexpr Alias kAliases[] = {{"date", kDate},        {"datetime", kDate},
                              {"date_time", kDate},   {"date time", kDate},
                              {"timestamp", kDate},   {"trade_date", kDate},
                              {"dtyyyymmdd", kDate},  {"time", kTime},
                              {"open", kOpen},        {"o", kOpen},
                              {"high", kHigh},        {"h", kHigh},
                              {"low", kLow},          {"l", kLow},
                              {"close", kClose},      {"c", kClose},
                              {"close/last", kClose}, {"volume", kVolume},
                              {"vol", kVolume},       {"vol.", kVolume},
                              {"v", kVolume}};

// A header name as it is compared: no surrounding spaces or <...>, ASCII
// in lower case.
std::string NormalName(std::string_view name) {
  const std::size_t first = name.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  if (name.size() >= 2 && name.front() == '<' && name.back() == '>') {
    name = name.substr(1, name.size() - 2);
  }
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A quoted field's text: doubled quotes made single.
std::string Unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    if (value[i] == '"' && i + 1 < value.size() && value[i + 1] == '"') ++i;
  }
  return out;
}

bool IsIndexName(const std::string& normal) {
  return normal.empty() || normal == "index" || normal == "unnamed: 0";
}

int FieldIndex(std::string_view field) {
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (field == kFieldNames[f]) return static_cast<int>(f);
  }
  return -1;
}

// Which column gives which field, by the header's names.
struct Match {
  std::vector<int> fields;  // per column; -1: not read
  int column[kFieldCount] = {-1, -1, -1, -1, -1, -1, -1};  // per field
  int index = -1;  // the first unnamed or index column, when not read
  bool any = false;
};

std::string ColumnsFound(const std::vector<std::string>& names,
                         const CsvOptions& options) {
  std::string out = "; columns found: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += (i ? ", " : "") + Quote(names[i]);
  }
  out += "; names accepted:";
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    out += f ? ", " : " ";
    bool given = false;
    for (const auto& [field, name] : options.columns) {
      if (field == kFieldNames[f]) {
        out += Quote(name) + " (" + kFieldNames[f] + ")";
        given = true;
      }
    }
    if (given) continue;
    out += kFieldNames[f];
    const char* sep = " (or ";
    for (const Alias& alias : kAliases) {
      if (alias.field != static_cast<Field>(f) ||
          std::string_view(alias.name) == kFieldNames[f]) {
        continue;
      }
      out += sep;
      out += std::string_view(alias.name).find(' ') == std::string_view::npos
                 ? std::string(alias.name)
                 : Quote(alias.name);
      sep = ", ";
    }
    if (*sep == ',') out += ')';
  }
  return out;
}

// The fields of the header `names`; false with the reason for a field
// found twice.
bool MatchNames(const std::vector<std::string>& names,
                const CsvOptions& options, Match& match, std::string& why) {
  std::string given[kFieldCount];
  bool explicitly[kFieldCount] = {};
  for (const auto& [field, name] : options.columns) {
    const int f = FieldIndex(field);
    if (f < 0) continue;  // refused when the options were made
    given[f] = NormalName(name);
    explicitly[f] = true;
  }
  match.fields.assign(names.size(), -1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string normal = NormalName(names[i]);
    int f = -1;
    for (std::size_t g = 0; g < kFieldCount && f < 0; ++g) {
      if (explicitly[g] && normal == given[g]) f = static_cast<int>(g);
    }
    for (const Alias& alias : kAliases) {
      if (f < 0 && !explicitly[alias.field] && normal == alias.name) {
        f = alias.field;
      }
    }
    if (f < 0) {
      if (match.index < 0 && IsIndexName(normal)) {
        match.index = static_cast<int>(i);
      }
      continue;
    }
    if (match.column[f] >= 0) {
      why = "columns " +
            Quote(names[static_cast<std::size_t>(match.column[f])]) + " and " +
            Quote(names[i]) + " both give the " + kFieldNames[f] +
            "; name the one to read in the column names given" +
            ColumnsFound(names, options);
      return false;
    }
    match.column[f] = static_cast<int>(i);
    match.fields[i] = f;
    match.any = true;
  }
  return true;
}

// Whether the needed fields were found; false with the reason.
bool CheckMatch(const std::vector<std::string>& names,
                const CsvOptions& options, const Match& match,
                std::string& why) {
  for (const auto& [field, name] : options.columns) {
    const int f = FieldIndex(field);
    if (f >= 0 && match.column[f] < 0) {
      why = "no column " + Quote(name) + " for the " + field +
            ColumnsFound(names, options);
      return false;
    }
  }
  for (const Field f : {kDate, kOpen, kHigh, kLow, kClose}) {
    const bool needed = f == kDate || f == kClose || !options.closeOnly;
    if (needed && match.column[f] < 0) {
      why = std::string("no ") + kFieldNames[f] + " column" +
            (f == kOpen || f == kHigh || f == kLow
                 ? " (a close series needs none)"
                 : "") +
            ColumnsFound(names, options);
      return false;
    }
  }
  return true;
}

// The fields of a line, quoted ones unescaped.
bool LineFields(std::string_view line, std::size_t lineStart,
                std::vector<std::string>& fields, std::size_t& offset,
                std::string& message) {
  fields.clear();
  std::size_t count = 0;
  return SplitFields(line, lineStart, count, offset, message,
                     [&](std::size_t, std::string_view value, std::size_t) {
                       fields.push_back(Unescaped(value));
                     });
}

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
                        std::to_string(column + 1) + ", " + Quote(name) + ")";
    }
  }
  std::string header;
  for (std::size_t i = 0; i < names.size(); ++i) {
    header += (i ? "," : "") + Escaped(names[i], 200);
  }
  layout.plain = names.size() == kFieldCount;
  for (std::size_t i = 0; i < layout.target.size(); ++i) {
    layout.plain = layout.plain && layout.target[i] == static_cast<int>(i);
  }
  layout.countMessage = "expected " + std::to_string(names.size()) +
                        " fields (" + header + "), found ";
  return layout;
}

// A run of whole lines of the text, [begin, end), read by one thread.
struct Chunk {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t lines = 0;       // lines in the chunk
  std::size_t candidates = 0;  // lines that are not ignored: records
  std::size_t first = 0;       // index of the chunk's first record
  bool failed = false;
  std::size_t faultLine = 0;  // within the chunk, from 1
  std::size_t faultOffset = 0;
  std::string message;
  std::exception_ptr exception;  // what the chunk's thread raised
};

void CountLines(std::string_view text, Chunk& chunk) {
  Lines lines(text.substr(0, chunk.end), chunk.begin);
  std::string_view line;
  std::size_t lineStart;
  while (lines.Next(line, lineStart)) {
    ++chunk.lines;
    if (!IsIgnored(line)) ++chunk.candidates;
  }
}

void ParseLines(std::string_view text, const Layout& layout, Chunk& chunk,
                KDataRecord* records) {
  Lines lines(text.substr(0, chunk.end), chunk.begin);
  std::string_view line;
  std::size_t lineStart;
  std::size_t lineNo = 0;
  KDataRecord* out = records + chunk.first;
  while (lines.Next(line, lineStart)) {
    ++lineNo;
    if (IsIgnored(line)) continue;
    KDataRecord& record = *out++;
    if (layout.plain && ParsePlainRecord(line, record)) continue;
    if (!ParseRecord(line, lineStart, layout, record, chunk.faultOffset,
                     chunk.message)) {
      chunk.failed = true;
      chunk.faultLine = lineNo;
      return;
    }
  }
}

// Runs `work` on every chunk, on one thread per chunk beyond the first
// (where no thread is to be had, here), and raises again what it raised.
template <typename Work>
void ForEachChunk(std::vector<Chunk>& chunks, Work work) {
  const auto guarded = [&work](Chunk& chunk) {
    try {
      work(chunk);
    } catch (...) {
      chunk.exception = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < chunks.size(); ++i) {
    try {
      helpers.emplace_back(guarded, std::ref(chunks[i]));
    } catch (const std::system_error&) {
      guarded(chunks[i]);
    }
  }
  guarded(chunks[0]);
  for (std::thread& helper : helpers) helper.join();
  for (const Chunk& chunk : chunks) {
    if (chunk.exception) std::rethrow_exception(chunk.exception);
  }
}

// The start of the line after the one that holds byte `at`, or the end.
std::size_t NextLineStart(std::string_view text, std::size_t at) {
  const std::size_t end = text.find_first_of("\r\n", at);
  if (end == std::string_view::npos) return text.size();
  if (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
    return end + 2;
  }
  return end + 1;
}

}  // namespace

bool ParseColumnNames(std::string_view text, CsvOptions& options,
                      std::string& why) {
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view pair = text.substr(0, comma);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      why = "columns: " + Quote(pair) + " is not field=name";
      return false;
    }
    if (!AddColumn(NormalName(pair.substr(0, equals)), pair.substr(equals + 1),
                   options, why)) {
      return false;
    }
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

bool AddColumn(std::string_view field, std::string_view name,
               CsvOptions& options, std::string& why) {
  if (FieldIndex(field) < 0) {
    why = "columns: " + Quote(field) +
          " is not a field: date, time, open, high, low, close, volume";
    return false;
  }
  if (NormalName(name).empty()) {
    why = "columns: no name for the " + std::string(field);
    return false;
  }
  for (const auto& given : options.columns) {
    if (given.first == field) {
      why = "columns: the " + std::string(field) + " is named twice";
      return false;
    }
  }
  options.columns.emplace_back(std::string(field), std::string(name));
  return true;
}

bool MatchColumns(const std::vector<std::string>& names,
                  const CsvOptions& options, std::vector<int>& fields,
                  std::string& why) {
  Match match;
  if (!MatchNames(names, options, match, why)) return false;
  if (!match.any) {
    why = "no column name is known" + ColumnsFound(names, options);
    return false;
  }
  if (!CheckMatch(names, options, match, why)) return false;
  fields = match.fields;
  return true;
}

bool ParseDateField(std::string_view field, std::int32_t& date,
                    std::int32_t& timeOfDay, bool& hasTime, std::string& why) {
  if (DateValue(field, date, timeOfDay, hasTime, why)) return true;
  why = "date " + Quote(field) + why;
  return false;
}

bool ParseTimeField(std::string_view field, std::int32_t& time,
                    std::string& why) {
  if (TimeValue(field, time, why)) return true;
  why = "time " + Quote(field) + why;
  return false;
}

bool LoadCsv(std::string_view text, std::vector<KDataRecord>& records,
             LoadError& error) {
  return LoadCsv(text, CsvOptions(), records, error);
}

namespace {

// Whether `field` starts as a calendar date, YYYY-MM-DD or YYYY/MM/DD.
bool LooksCalendar(std::string_view field) {
  int value;
  return field.size() >= 10 && (field[4] == '-' || field[4] == '/') &&
         field[7] == field[4] && Digits(field, 0, 4, value) &&
         Digits(field, 5, 2, value) && Digits(field, 8, 2, value);
}

// Whether some field of `fields` reads as a value: then the line is meant
// as a record, not as a header.
bool HoldsAValue(const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    double number;
    std::int32_t date, timeOfDay;
    bool hasTime;
    std::string why;
    if ((!field.empty() && ParseDouble(field, number)) ||
        DateValue(field, date, timeOfDay, hasTime, why)) {
      return true;
    }
  }
  return false;
}

// The first line that is not ignored, from `begin`: a header, a record or
// a fault. On success `begin` and `linesBefore` skip the lines before the
// first record, and `layout` says how the records are read.
bool ReadHeader(std::string_view text, const CsvOptions& options,
                std::size_t& begin, std::size_t& linesBefore, Layout& layout,
                CsvInfo& info, LoadError& error,
                std::vector<KDataRecord>& records) {
  Lines lines(text, begin);
  std::string_view line;
  std::size_t lineStart = 0;
  bool found = false;
  while (lines.Next(line, lineStart)) {
    ++linesBefore;
    if (!IsIgnored(line)) {
      found = true;
      break;
    }
    begin = lines.Position();
  }
  if (!found) {
    begin = text.size();
    return true;
  }
  const std::size_t lineNo = linesBefore;
  std::vector<std::string> names;
  std::size_t offset = 0;
  std::string why;
  if (!LineFields(line, lineStart, names, offset, why)) {
    return Fail(error, lineNo, offset, why, records);
  }
  Match match;
  if (!MatchNames(names, options, match, why)) {
    return Fail(error, lineNo, lineStart, why, records);
  }
  if (!match.any) {
    // No name known: a record in the fixed order, or a fault.
    --linesBefore;
    KDataRecord record;
    if (ParseRecord(line, lineStart, layout, record, offset, why)) {
      if (options.columns.empty()) return true;
      return Fail(error, lineNo, lineStart,
                  "columns are named, but the first line is no header: " +
                      ColumnsFound(names, options).substr(2),
                  records);
    }
    if (!HoldsAValue(names)) {
      why =
          "the first line is neither a record nor a header with a known "
          "column name" +
          ColumnsFound(names, options);
      offset = lineStart;
    }
    return Fail(error, lineNo, offset, why, records);
  }
  begin = lines.Position();
  if (match.column[kDate] < 0 && match.index >= 0) {
    // The row index that pandas and R write, unnamed: the date when its
    // first value is a calendar date.
    while (lines.Next(line, lineStart)) {
      if (IsIgnored(line)) continue;
      std::vector<std::string> first;
      const auto index = static_cast<std::size_t>(match.index);
      if (LineFields(line, lineStart, first, offset, why) &&
          index < first.size() && LooksCalendar(first[index])) {
        match.column[kDate] = match.index;
        match.fields[index] = kDate;
      }
      why.clear();
      break;
    }
  }
  if (!CheckMatch(names, options, match, why)) {
    return Fail(error, lineNo, lineStart, why, records);
  }
  layout = HeaderLayout(names, match);
  info.header = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (match.fields[i] < 0) info.ignored.push_back(names[i]);
  }
  return true;
}

}  // namespace

bool LoadCsv(std::string_view text, const CsvOptions& options,
             std::vector<KDataRecord>& records, LoadError& error,
             CsvInfo* info) {
  records.clear();
  std::size_t begin = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") begin = 3;

  // The lines before the first record: ignored ones and the header.
  std::size_t linesBefore = 0;
  Layout layout;
  CsvInfo seen;
  if (!ReadHeader(text, options, begin, linesBefore, layout, seen, error,
                  records)) {
    return false;
  }
  if (begin >= text.size()) {
    if (info) *info = std::move(seen);
    return true;
  }

  // Large texts are read in a few chunks of whole lines at once; every line
  // that is not ignored is a record (or the first fault), so a count first
  // gives each chunk's place in the records, and the memory they take.
  constexpr std::size_t kChunkBytes = std::size_t(1) << 22;
  constexpr std::size_t kMaxChunks = 4;
  const std::size_t body = text.size() - begin;
  const std::size_t count =
      std::min({kMaxChunks, body / kChunkBytes + 1,
                std::max<std::size_t>(1, std::thread::hardware_concurrency())});
  std::vector<Chunk> chunks(count);
  for (std::size_t i = 0; i < count; ++i) {
    chunks[i].begin = i == 0 ? begin : chunks[i - 1].end;
    chunks[i].end =
        i + 1 == count
            ? text.size()
            : std::max(chunks[i].begin,
                       NextLineStart(text, begin + body / count * (i + 1)));
  }
  ForEachChunk(chunks, [text](Chunk& chunk) { CountLines(text, chunk); });
  std::size_t total = 0;
  for (Chunk& chunk : chunks) {
    chunk.first = total;
    total += chunk.candidates;
  }
  records.resize(total);
  ForEachChunk(chunks, [text, &layout, &records](Chunk& chunk) {
    ParseLines(text, layout, chunk, records.data());
  });

  std::size_t lineBase = linesBefore;
  for (const Chunk& chunk : chunks) {
    if (chunk.failed) {
      return Fail(error, lineBase + chunk.faultLine, chunk.faultOffset,
                  chunk.message, records);
    }
    lineBase += chunk.lines;
  }
  if (info) *info = std::move(seen);
  return true;
}

struct CsvPieces::Columns {
  Layout layout;
};

CsvPieces::CsvPieces(const CsvOptions& options)
    : m_options(options), m_columns(new Columns) {}

CsvPieces::~CsvPieces() = default;

bool CsvPieces::Start(std::string_view text, bool whole, bool& ready,
                      std::size_t& used, std::size_t& lines, CsvInfo& info,
                      LoadError& error) {
  std::size_t begin = 0;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") begin = 3;
  // The header's line and the record line after it, which may tell an
  // index column to be the date.
  ready = whole;
  Lines scan(text, begin);
  std::string_view line;
  std::size_t lineStart = 0;
  for (std::size_t found = 0; !ready && scan.Next(line, lineStart);) {
    if (!IsIgnored(line)) ready = ++found == 2;
  }
  if (!ready) return true;
  lines = 0;
  info = CsvInfo();
  std::vector<KDataRecord> none;
  if (!ReadHeader(text, m_options, begin, lines, m_columns->layout, info, error,
                  none)) {
    return false;
  }
  used = begin;
  return true;
}

bool CsvPieces::Read(std::string_view text, std::vector<KDataRecord>& records,
                     std::size_t& lines, LoadError& error) const {
  Chunk chunk;
  chunk.end = text.size();
  CountLines(text, chunk);
  records.resize(chunk.candidates);
  lines = chunk.lines;
  ParseLines(text, m_columns->layout, chunk, records.data());
  if (chunk.failed) {
    return Fail(error, chunk.faultLine, chunk.faultOffset, chunk.message,
                records);
  }
  return true;
}

LoadError RawSizeError(std::size_t size) {
  const std::size_t tail = size % sizeof(KDataRecord);
  LoadError error;
  error.offset = size - tail;
  error.message = "incomplete record of " + std::to_string(tail) +
                  " bytes at the end: the size, " + std::to_string(size) +
                  " bytes, is not a multiple of 64";
  return error;
}

bool LoadRaw(std::string_view bytes, std::vector<KDataRecord>& records,
             LoadError& error) {
  records.clear();
  const std::size_t tail = bytes.size() % kRecordSize;
  if (tail != 0) return FailRaw(error, bytes, records);
  const std::size_t count = bytes.size() / kRecordSize;
  records.resize(count);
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
  span = RecordSpan();
  copy.clear();
  const bool aligned =
      reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(KDataRecord) ==
      0;
  if (!aligned || !HostIsLittleEndian()) {
    if (!LoadRaw(bytes, copy, error)) return false;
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

void InputBuffer::Reserve(std::size_t bytes) {
  if (bytes <= m_capacity) return;
  const std::size_t count = bytes / kRecordSize + (bytes % kRecordSize != 0);
  if (count > std::numeric_limits<std::size_t>::max() / kRecordSize) {
    throw std::bad_alloc();
  }
  // Default-initialised: nothing is written before the input is.
  std::unique_ptr<KDataRecord[]> fresh(new KDataRecord[count]);
  if (m_size != 0) std::memcpy(fresh.get(), m_records.get(), m_size);
  m_records = std::move(fresh);
  m_capacity = count * kRecordSize;
}

void InputBuffer::ReserveMore(std::size_t bytes) {
  if (bytes <= Room()) return;
  const std::size_t growth = std::max(bytes, m_size / 2);
  if (growth > std::numeric_limits<std::size_t>::max() - m_size) {
    throw std::bad_alloc();
  }
  Reserve(m_size + growth);
}

void InputBuffer::Release() {
  m_records.reset();
  m_capacity = 0;
  m_size = 0;
}

}  // namespace tadata

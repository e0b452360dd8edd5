#include "columns.h"

#include <string>
#include <string_view>
#include <vector>

#include "detail/header_match.h"
#include "load_error.h"

namespace kline_io {
namespace {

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

}  // namespace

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

namespace {

bool IsIndexName(const std::string& normal) {
  return normal.empty() || normal == "index" || normal == "unnamed: 0";
}

}  // namespace

int FieldIndex(std::string_view field) {
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (field == kFieldNames[f]) return static_cast<int>(f);
  }
  return -1;
}

std::string ColumnsFound(const std::vector<std::string>& names,
                         const CsvOptions& options) {
  std::string out = "; columns found: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += (i ? ", " : "") + QuoteField(names[i]);
  }
  out += "; names accepted:";
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    out += f ? ", " : " ";
    bool given = false;
    for (const auto& [field, name] : options.columns) {
      if (field == kFieldNames[f]) {
        out += QuoteField(name) + " (" + kFieldNames[f] + ")";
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
                 : QuoteField(alias.name);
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
            QuoteField(names[static_cast<std::size_t>(match.column[f])]) +
            " and " + QuoteField(names[i]) + " both give the " +
            kFieldNames[f] +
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
      why = "no column " + QuoteField(name) + " for the " + field +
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

bool ParseColumnNames(std::string_view text, CsvOptions& options,
                      std::string& why) {
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view pair = text.substr(0, comma);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      why = "columns: " + QuoteField(pair) + " is not field=name";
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
    why = "columns: " + QuoteField(field) +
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

}  // namespace kline_io

/*
 * Turns the command line into an Options and refuses outputs that would overwrite the input or one
 * another. ParseOptions registers the options with CLI11, which writes plain values straight into
 * Options and the reader's options as raw text into a ReaderTexts. Settle then converts those
 * texts, derives the input format from the file name and rules out a report that clashes with the
 * bars. CheckTargets compares actual files, so it needs the identity of the input and runs after
 * the input has been opened. Faults go through Error as one line and end in kBadInput, while
 * kContinue lets the caller proceed.
 */
#include "cli.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "file_io.h"

namespace tadata {
namespace {

// An option's value may not be empty: "--decimals ''" is no number and
// "--output=" no file name.
const CLI::Validator kNonEmpty(
    [](std::string& value) {
      // CLI11 takes an empty result as acceptance and any other text as the error message.
      return value.empty() ? std::string("an empty value is not allowed")
                           : std::string();
    },
    "", "non-empty");

// An integer option takes an optional '-' and decimal digits, nothing else:
// CLI11 alone would read "010" as octal and "0x5" as hexadecimal. The value
// goes on in its plain decimal form ("010" as "10").
const CLI::Validator kDecimal(
    [](std::string& value) {
      // Without this test from_chars would refuse the empty text too, but the message would begin
      // with nothing where the value belongs.
      if (value.empty()) return std::string("an empty value is not allowed");
      const char* const end = value.data() + value.size();
      int number = 0;
      const std::from_chars_result r =
          std::from_chars(value.data(), end, number);
      // from_chars stops at the first character that is no digit, so "12x" leaves r.ptr short of
      // the end; a leading '+' or space is an invalid argument. This comes before the range test,
      // so "99999999999x" is reported as no integer and "99999999999" as out of range.
      if (r.ec == std::errc::invalid_argument || r.ptr != end) {
        return value + " is not a decimal integer";
      }
      if (r.ec != std::errc()) return value + " is out of range";
      // The rewritten value reaches CLI11's own conversion only because the options attach this
      // validator with transform; check would work on a copy and "010" would still be read as
      // octal.
      value = std::to_string(number);
      return std::string();
    },
    "", "decimal");

// The reader's options, as given; Settle turns them into options.csv.
struct ReaderTexts {
  std::string columns, separator, timeFormat, epoch, zone;
};

void AddReaderOptions(CLI::App& app, ReaderTexts& texts, Options& options) {
  app.add_option("--columns", texts.columns,
                 "CSV column names for fields, e.g. 'close=Adj Close,date=Day' "
                 "(fields: date, time, open, high, low, close, volume)")
      ->check(kNonEmpty);
  // A tab can be given only by its name, while comma and semicolon may also be given as the
  // character itself.
  app.add_option("--sep", texts.separator,
                 "CSV field separator: comma, tab or semicolon (default: the "
                 "one the first line uses most)")
      ->check(CLI::IsMember({"comma", "tab", "semicolon", ",", ";"})
                  .description("{comma,tab,semicolon}"));
  app.add_option("--time-format", texts.timeFormat,
                 "how an integer time column is written: seconds (after "
                 "midnight), hhmmss or hhmm (default: the one its values fit)")
      ->check(CLI::IsMember({"seconds", "hhmmss", "hhmm"}));
  app.add_option("--epoch", texts.epoch,
                 "the unit of an integer timestamp column: s, ms, us or ns "
                 "(default: told by the magnitude of its first value)")
      ->check(CLI::IsMember({"s", "ms", "us", "ns"}));
  app.add_option("--tz", texts.zone,
                 "convert timestamps with a UTC offset, and Unix times, to "
                 "this time zone's local date and time (e.g. Europe/Berlin)")
      ->check(kNonEmpty);
  // A flag has no text to interpret later, so it is written directly to options.csv.
  app.add_flag("--adjust", options.csv.adjust,
               "read the adjusted close as the close and scale open, high and "
               "low by adjusted close / close");
}

// The options once read: the reader's options, the format from the name, and
// the report beside the bars. kContinue, or kBadInput with the fault told.
int Settle(const ReaderTexts& texts, Options& options) {
  std::string why;
  if (!texts.columns.empty() &&
      !kline_io::ParseColumnNames(texts.columns, options.csv, why)) {
    Error("--" + why + " (see tadata --help)");
    return kBadInput;
  }
  // One flag serves both sides: the instrument's kind and the CSV reader's expectations have to
  // agree.
  options.csv.closeOnly = options.instrument.closeOnly;
  const std::string& separator = texts.separator;
  // IsMember has limited the text to five spellings or none. The test for 'c' tells the word
  // "comma" from the single characters: "comma" gives ',', while ";" falls through to its own
  // first character. '\0' stands for an option that was not given.
  options.csv.separator = separator == "tab"         ? '\t'
                          : separator == "semicolon" ? ';'
                          : separator.empty()        ? '\0'
                          : separator[0] == 'c'      ? ','
                                                     : separator[0];
  // Both texts are either empty or a word that IsMember let through, so no fault is left to report
  // here.
  kline_io::ParseTimeFormat(texts.timeFormat, options.csv.timeFormat);
  kline_io::ParseEpochUnit(texts.epoch, options.csv.epoch);
  if (!texts.zone.empty()) {
    // csv.zone is a bare pointer, so options.zone must keep the zone alive; copies of Options
    // share the same zone, and the pointer stays valid in them.
    options.zone = std::make_shared<kline_io::Zone>();
    if (!options.zone->Find(texts.zone, why)) {
      Error("--tz " + kline_io::QuoteField(texts.zone) + ": " + why);
      return kBadInput;
    }
    options.csv.zone = options.zone.get();
  }
  if (options.format.empty()) {
    std::string_view path = options.path;
    // The form of a compressed file's contents, from its name without the
    // compression's ending ("daily.bin.gz" is raw).
    for (const std::string_view packed : {".gz", ".zst", ".zip"}) {
      // A name that is nothing but the ending, such as ".gz", is left whole. Only one ending is
      // removed, and case counts: "daily.bin.gz" becomes "daily.bin" and is raw, "daily.BIN" is
      // csv.
      if (path.size() > packed.size() &&
          path.substr(path.size() - packed.size()) == packed) {
        path.remove_suffix(packed.size());
        break;
      }
    }
    const bool bin = path.size() >= 4 && path.substr(path.size() - 4) == ".bin";
    options.format = bin ? "raw" : "csv";
  }
  const bool barsToStandardOutput =
      options.output.empty() || options.output == "-";
  if (options.report == "-" && barsToStandardOutput) {
    Error(
        "--report -: the bars go to standard output; give them -o FILE (see "
        "tadata --help)");
    return kBadInput;
  }
  // This compares spellings only; "./a.csv" against "a.csv" is left to ReportReplacesBars.
  if (!options.report.empty() && options.report == options.output) {
    Error("--report: the file of --output (see tadata --help)");
    return kBadInput;
  }
  return kContinue;
}

}  // namespace

void Error(const std::string& text) {
  std::string line = "tadata: " + text;
  // Messages can carry file names or CLI11 texts with line breaks, which would split the one line.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

int ParseOptions(int argc, char** argv, Options& options) {
  CLI::App app{
      "Builds bars from one instrument's K-line records with BuildTAData and "
      "writes them as CSV (date,time,open,high,low,close,volume) to standard "
      "output; a summary line goes to standard error.\n"
      "Exit status: 0 done, 1 BuildTAData failed or --strict refused, 2 bad "
      "option, unreadable or bad input, or output not written.",
      "tadata"};
  app.add_option("FILE", options.path,
                 "K-line records; '-' or none reads standard input")
      ->check(kNonEmpty);
  app.add_option("--decimals", options.instrument.decimals,
                 "price decimals of the instrument, at most " +
                     std::to_string(DUVoriZodo::kMaxPriceDecimals) +
                     "; zero or negative: whole units (a multiplier of 1)")
      ->type_name("INT|auto")
      ->capture_default_str()
      ->transform(kDecimal);
  app.add_option("--class", options.instrument.classCode,
                 "class code of the instrument")
      ->capture_default_str()
      ->transform(kDecimal);
  app.add_option("--subclass", options.instrument.subclassCode,
                 "subclass code of the instrument")
      ->capture_default_str()
      ->transform(kDecimal);
  app.add_flag("--close-only", options.instrument.closeOnly,
               "the records are a close series (GetKind answers 1)");
  // Left empty when not given, which is how Settle knows to go by the file name.
  app.add_option("--format", options.format,
                 "input format; default raw for names ending in .bin, else "
                 "csv")
      ->check(CLI::IsMember({"csv", "raw"}));
  // CLI11 keeps references to these strings and fills them during parse, so they must live until
  // Settle has read them.
  ReaderTexts reader;
  AddReaderOptions(app, reader, options);
  app.add_flag("--count-ex", options.instrument.countEx,
               "take the count from GetCountEx");
  app.add_option("-o,--output", options.output,
                 "write the CSV to this file instead ('-': standard "
                 "output): a regular file is replaced atomically, a device, "
                 "FIFO or descriptor (/dev/stdout) written directly; never "
                 "the input file")
      ->check(kNonEmpty);
  // What the builder repaired, and prices that do not fit the price units.
  app.get_option("--decimals")
      ->description(app.get_option("--decimals")->get_description() +
                    "; auto: the fewest that write every price exactly, "
                    "lowered until every price fits")
      ->transform(
          [&options](std::string value) {
            // CLI11 runs the transform added last first, so this sees the value before kDecimal
            // does: "auto" becomes "0", which kDecimal accepts, and "2" passes unchanged. In the
            // other order kDecimal would refuse "auto".
            options.autoDecimals = value == "auto";
            return options.autoDecimals ? std::string("0") : value;
          },
          "", "auto");
  app.add_option("--report", options.report,
                 "write one CSV row per record that was dropped or repaired "
                 "or had a price that did not fit to this file ('-': "
                 "standard output, the bars then in a file), as --output "
                 "writes its file; never the input or the bars' file")
      ->type_name("FILE")
      ->check(kNonEmpty);
  app.add_flag("--strict", options.strict,
               "exit 1 without output when a finite price does not fit the "
               "32-bit price units at the decimals");
  app.add_flag("--quiet", options.quiet,
               "no progress line on a terminal while a long input is read "
               "into a file (messages and the summary stay)");
  app.set_version_flag("--version", "tadata " TADATA_VERSION);
  // "/path" is a file, not an option, on Windows as well.
  app.allow_windows_style_options(false);

  // CLI11 reads "--output=" as "--output" and takes the next argument as
  // its value: refuse an empty value after '=' before it gets there.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // After "--" the arguments are file names, so one that ends in '=' is allowed there.
    if (arg == "--") break;
    // The first '=' must also be the last character: "--output=" is refused, but
    // "--columns=close=" has a value and goes on to the parser.
    if (arg.size() > 3 && arg.substr(0, 2) == "--" && arg.back() == '=' &&
        arg.find('=') == arg.size() - 1) {
      Error(std::string(arg.substr(0, arg.size() - 1)) +
            ": an empty value is not allowed (see tadata --help)");
      return kBadInput;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // Success derives from ParseError, so it has to be caught first, or --help would be reported
    // as a bad option. exit prints the text and returns 0, which is not kContinue, so the caller
    // stops.
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    Error(std::string(e.what()) + " (see tadata --help)");
    return kBadInput;
  }
  return Settle(reader, options);
}

bool ReportReplacesBars(const Options& options) {
  if (options.report.empty() || options.report == "-") return false;
  FileId bars;
  if (options.output.empty()) {
    // Standard output may be a file too (the shell's `>`).
    std::uint64_t size = 0;
    os::Inspect(os::StandardOutput(), bars, size);
  }
  // IsFile answers false when standard output is a terminal or a pipe, as those cannot be
  // replaced. For a named output SameTarget also compares the names, which catches two spellings
  // of a file that does not exist yet.
  if (options.output.empty() ? !IsFile(options.report, bars)
                             : !SameTarget(options.report, options.output)) {
    return false;
  }
  Error(options.report + ": is the file of the bars, which the report " +
        "would replace");
  return true;
}

int CheckTargets(const Options& options, const FileId& input,
                 const std::string& outName) {
  // An input that is no regular file, such as a pipe, matches nothing in IsFile, so it never
  // causes a refusal.
  if (!options.output.empty() && IsFile(options.output, input)) {
    Error(outName + ": is the input file, which the bars would replace");
    return kBadInput;
  }
  if (options.report.empty() || options.report == "-") return kContinue;
  if (IsFile(options.report, input)) {
    Error(options.report + ": is the input file, which the report would " +
          "replace");
    return kBadInput;
  }
  return ReportReplacesBars(options) ? kBadInput : kContinue;
}

}  // namespace tadata

// tadata: builds one instrument's bars from a file of K-line records with
// BuildTAData, through the stand-in quote library, and writes them as CSV.
#include <CLI/CLI.hpp>
#include <charconv>
#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "file_io.h"
#include "load.h"
#include "qoDUVoriZodo.h"
#include "qoDuzudIvo2.h"
#include "write.h"

namespace {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kBuildFailed = 1;  // BuildTAData returned 0
constexpr int kBadInput = 2;     // options, input or output
constexpr int kContinue = -1;    // options read: go on

// The K-line type under which the records are handed to the quote library;
// the builder gives it no meaning.
constexpr int kKType = 5;

void Error(const std::string& text) {
  std::string line = "tadata: " + text;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

struct Options {
  std::string path = "-";
  std::string format;
  std::string output;
  int decimals = 2;
  int classCode = 0;
  int subclassCode = 0;
  bool closeOnly = false;
  bool countEx = false;
};

// An option's value may not be empty: "--decimals ''" is no number and
// "--output=" no file name.
const CLI::Validator kNonEmpty(
    [](std::string& value) {
      return value.empty() ? std::string("an empty value is not allowed")
                           : std::string();
    },
    "", "non-empty");

// kContinue when the options were read into `options`, else the exit
// status (help, version, or a bad option reported).
int ParseOptions(int argc, char** argv, Options& options) {
  CLI::App app{
      "Builds bars from one instrument's K-line records with BuildTAData and "
      "writes them as CSV (date,time,open,high,low,close,volume) to standard "
      "output; a summary line goes to standard error.\n"
      "Exit status: 0 done, 1 BuildTAData failed, 2 bad option, unreadable "
      "or bad input, or output not written.",
      "tadata"};
  app.add_option("FILE", options.path,
                 "K-line records; '-' or none reads standard input")
      ->check(kNonEmpty);
  app.add_option("--decimals", options.decimals,
                 "price decimals of the instrument, at most 9; zero or "
                 "negative: whole units (a multiplier of 1)")
      ->capture_default_str()
      ->check(kNonEmpty);
  app.add_option("--class", options.classCode, "class code of the instrument")
      ->capture_default_str()
      ->check(kNonEmpty);
  app.add_option("--subclass", options.subclassCode,
                 "subclass code of the instrument")
      ->capture_default_str()
      ->check(kNonEmpty);
  app.add_flag("--close-only", options.closeOnly,
               "the records are a close series (GetKind answers 1)");
  app.add_option("--format", options.format,
                 "input format; default raw for names ending in .bin, else "
                 "csv")
      ->check(CLI::IsMember({"csv", "raw"}));
  app.add_flag("--count-ex", options.countEx, "take the count from GetCountEx");
  app.add_option("-o,--output", options.output,
                 "write the CSV to this file instead: a regular file is "
                 "replaced atomically, a device or FIFO written directly")
      ->check(kNonEmpty);
  app.set_version_flag("--version", "tadata " TADATA_VERSION);
  // "/path" is a file, not an option, on Windows as well.
  app.allow_windows_style_options(false);

  // CLI11 reads "--output=" as "--output" and takes the next argument as
  // its value: refuse an empty value after '=' before it gets there.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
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
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    Error(std::string(e.what()) + " (see tadata --help)");
    return kBadInput;
  }
  if (options.format.empty()) {
    const std::string_view path = options.path;
    const bool bin = path.size() >= 4 && path.substr(path.size() - 4) == ".bin";
    options.format = bin ? "raw" : "csv";
  }
  return kContinue;
}

// Why BuildTAData refused records that the tool has loaded.
void ReportBuildFailure(const std::string& name, const Options& options,
                        std::size_t count) {
  if (count == 0) {
    Error(name + ": no records: BuildTAData needs at least one");
  } else if (options.decimals > DUVoriZodo::kMaxPriceDecimals) {
    Error("--decimals " + std::to_string(options.decimals) +
          ": BuildTAData takes at most " +
          std::to_string(DUVoriZodo::kMaxPriceDecimals) + " price decimals");
  } else {
    Error(name + ": BuildTAData failed");
  }
}

int Run(int argc, char** argv) {
  Options options;
  const int parsed = ParseOptions(argc, argv, options);
  if (parsed != kContinue) return parsed;
  const std::string name = options.path == "-" ? "<stdin>" : options.path;

  // The whole input, then its records: a raw input is used in place.
  tadata::InputBuffer input;
  std::string why;
  if (!tadata::ReadInput(options.path, input, why)) {
    Error(name + ": " + why);
    return kBadInput;
  }
  std::vector<KDataRecord> loaded;
  tadata::RecordSpan records;
  tadata::LoadError error;
  const bool ok = options.format == "raw"
                      ? tadata::ViewRaw(input.View(), loaded, records, error)
                      : tadata::LoadCsv(input.View(), loaded, error);
  if (!ok) {
    Error(name + ": " + tadata::Describe(error));
    return kBadInput;
  }
  if (options.format != "raw") {
    input.Release();  // the text is not needed for the build
    records = tadata::RecordSpan{loaded.data(), loaded.size()};
  }
  if (records.size > static_cast<std::size_t>(INT_MAX)) {
    Error(name + ": " + std::to_string(records.size) +
          " records, more than the quote library can count");
    return kBadInput;
  }

  std::vector<DUVoriZodo::CTAData> bars;
  double maxVolume = -1.0;
  {
    CDuzudIvo2 instrument;
    instrument.SetAttr(options.classCode, options.subclassCode,
                       options.decimals);
    QuoteSeries series;
    series.nKind = options.closeOnly ? 1 : 0;
    series.nCount = static_cast<int>(records.size);
    series.nCountEx = series.nCount;
    series.pCloseSeries = records.data;
    series.pBarSeries = records.data;
    instrument.SetSeries(kKType, series);
    if (!BuildTAData(bars, &instrument, kKType, &maxVolume,
                     options.countEx ? 1 : 0)) {
      ReportBuildFailure(name, options, records.size);
      return kBuildFailed;
    }
  }
  input.Release();
  std::vector<KDataRecord>().swap(loaded);

  // Nothing is written before the bars are complete.
  tadata::Output output;
  const bool opened = options.output.empty()
                          ? output.OpenStandardOutput(why)
                          : output.OpenFile(options.output, why);
  const std::string outName =
      options.output.empty() ? "standard output" : options.output;
  if (!opened) {
    Error(outName + ": " + why);
    return kBadInput;
  }
  if (!tadata::WriteBars(bars, output)) {
    Error(outName + ": " + output.WriteError());
    return kBadInput;
  }
  if (!output.Commit(why)) {
    Error(outName + ": " + why);
    return kBadInput;
  }
  char volume[64];
  *std::to_chars(volume, volume + sizeof volume - 1, maxVolume).ptr = '\0';
  std::fprintf(stderr, "records: %zu  bars: %zu  max volume: %s\n",
               records.size, bars.size(), volume);
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  tadata::UseBinaryStandardStreams();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    Error("out of memory");
    return kBadInput;
  }
}

// The tadata tool's command line: its options, exit statuses and messages.
#ifndef TADATA_CLI_H_
#define TADATA_CLI_H_

#include <memory>
#include <string>

#include "build.h"
#include "load.h"
#include "os.h"
#include "zone.h"

namespace tadata {

// Exit statuses.
constexpr int kOk = 0;
constexpr int kBuildFailed = 1;  // BuildTAData returned 0, or --strict refused
constexpr int kBadInput = 2;     // options, input or output
constexpr int kContinue = -1;    // options read: go on

struct Options {
  std::string path = "-";
  std::string format;  // "csv" or "raw", from the name when not given
  std::string output;  // empty: standard output
  kline_io::Instrument instrument;
  // What the builder repaired, and prices that do not fit.
  bool autoDecimals = false;  // --decimals auto
  std::string report;         // --report FILE; empty: none; "-": stdout
  bool strict = false;        // --strict
  bool quiet = false;         // --quiet: no progress line
  // --columns, --sep, --time-format, --epoch, --tz (zone), --adjust, and
  // --close-only as closeOnly.
  kline_io::CsvOptions csv;
  std::shared_ptr<kline_io::Zone> zone;  // what csv.zone points to
};

// Writes "tadata: <text>" as one line on standard error.
void Error(const std::string& text);

// kContinue when the options were read into `options`, else the exit
// status: help or version printed, or a bad option reported.
int ParseOptions(int argc, char** argv, Options& options);

// Before anything is written: refuses, with one line and kBadInput, a bars'
// output or a report that would replace the input `input` (which file it
// was), and a report that would replace the bars' file; kContinue
// otherwise. `outName` is the bars' output in messages.
int CheckTargets(const Options& options, const FileId& input,
                 const std::string& outName);
// Whether the report would replace the bars' file, said in one line when it
// would; CheckTargets asks it, and the run again once the bars are in place
// (a link that named no file before them).
bool ReportReplacesBars(const Options& options);

}  // namespace tadata

#endif  // TADATA_CLI_H_

// tadata: builds one instrument's bars from a file of K-line records with
// BuildTAData, through the stand-in quote library, and writes them as CSV.
#include <climits>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "build.h"
#include "cli.h"
#include "detail/thread_pool.h"
#include "file_io.h"
#include "load.h"
#include "os.h"
#include "qoDUVoriZodo.h"
#include "qoDUVoriZodo/detail.h"
#include "qoDuzudIvo2.h"
#include "repair.h"
#include "stream.h"
#include "write.h"

namespace {

using tadata::Error;
using tadata::kBadInput;
using tadata::kBuildFailed;
using tadata::kContinue;
using tadata::kOk;
using tadata::Options;

// BuildTAData's build of the records through the stand-in, with the fates
// of its loop: their sums, and with a report its lines. Returns its result.
int Build(const kline_io::RecordSpan& records, const Options& options,
          std::vector<DUVoriZodo::CTAData>& bars, double& maxVolume,
          kline_io::RepairCounts& counts, std::vector<std::string>& report) {
  CDuzudIvo2 quote;
  kline_io::HandOver(records.data, records.size, options.instrument, quote);
  std::vector<kline_io::Fate> fates(records.size);
  DUVoriZodo::detail::BuildReport built;
  built.pFates = fates.data();
  if (!DUVoriZodo::detail::BuildBars(bars, &quote, kline_io::kKType, &maxVolume,
                                     options.instrument.countEx ? 1 : 0,
                                     DUVoriZodo::detail::FastestBarLoop(),
                                     &built)) {
    return 0;
  }
  counts = kline_io::CountFates(fates.data(), records.size);
  kline_io::TakeNotes(built.notes, counts);
  if (!options.report.empty()) {
    report.emplace_back();
    kline_io::AppendReportLines(records.data, records.size, fates.data(), 0,
                                report.back());
  }
  return 1;
}

// The bars to standard output or their file; false, told, when that fails.
bool WriteBars(const Options& options, const std::string& outName,
               const std::vector<DUVoriZodo::CTAData>& bars,
               kline_io::detail::ThreadPool& pool) {
  std::string why;
  tadata::Output output;
  const bool opened = options.output.empty()
                          ? output.OpenStandardOutput(why)
                          : output.OpenFile(options.output, why);
  if (!opened) {
    Error(outName + ": " + why);
    return false;
  }
  if (!kline_io::WriteBars(bars, output, &pool)) {
    Error(outName + ": " + output.WriteError());
    return false;
  }
  if (!output.Commit(why)) {
    Error(outName + ": " + why);
    return false;
  }
  return true;
}

// The run over the whole input in memory: read, loaded, built, classified,
// then written.
int RunWhole(Options& options, const std::string& name,
             const std::string& outName, kline_io::detail::ThreadPool& pool) {
  std::string why;
  // The whole input, then its records: a raw input is used in place.
  kline_io::InputBuffer input;
  tadata::FileId inputId;
  if (!tadata::ReadInput(options.path, input, inputId, why)) {
    Error(name + ": " + why);
    return kBadInput;
  }
  const int targets = tadata::CheckTargets(options, inputId, outName);
  if (targets != kContinue) return targets;
  std::vector<KDataRecord> loaded;
  kline_io::RecordSpan records;
  kline_io::LoadError error;
  kline_io::CsvInfo csv;
  const bool ok = options.format == "raw"
                      ? kline_io::ViewRaw(input.View(), loaded, records, error)
                      : kline_io::LoadCsv(input.View(), options.csv, loaded,
                                          error, &csv, &pool);
  if (!ok) {
    Error(name + ": " + kline_io::Describe(error));
    return kBadInput;
  }
  if (options.format != "raw") {
    input.Release();  // the text is not needed for the build
    records = kline_io::RecordSpan{loaded.data(), loaded.size()};
  }
  if (records.size > static_cast<std::size_t>(INT_MAX)) {
    Error(name + ": " + std::to_string(records.size) +
          " records, more than the quote library can count");
    return kBadInput;
  }

  if (options.autoDecimals) {
    options.instrument.decimals = kline_io::AutoDecimals(
        records.data, records.size, options.instrument.closeOnly);
  }

  // The bars, and what the builder did with each record, from its one pass.
  std::vector<DUVoriZodo::CTAData> bars;
  double maxVolume = -1.0;
  kline_io::RepairCounts counts;
  std::vector<std::string> report;
  if (!Build(records, options, bars, maxVolume, counts, report)) {
    Error(kline_io::BuildFailure(records.size, options.instrument, name,
                                 "--decimals"));
    return kBuildFailed;
  }
  input.Release();
  std::vector<KDataRecord>().swap(loaded);
  const std::string warning =
      kline_io::FitWarning(counts, options.instrument.decimals);
  if (!warning.empty()) Error("warning: " + warning);
  const std::string zeros =
      kline_io::ZeroWarning(counts, options.instrument.decimals);
  if (!zeros.empty()) Error("warning: " + zeros);
  if (options.strict && counts.pricesDidNotFit != 0) return kBuildFailed;

  // Nothing is written before the bars are complete.
  if (!WriteBars(options, outName, bars, pool)) return kBadInput;
  return tadata::FinishRun(options, report, counts, maxVolume, records.size,
                           bars.size(), csv);
}

int Run(int argc, char** argv) {
  std::vector<std::string> arguments;
  std::string why;
  if (!tadata::Arguments(argc, argv, arguments, why)) {
    Error(why);
    return kBadInput;
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(&argument[0]);
  pointers.push_back(nullptr);
  Options options;
  const int parsed = tadata::ParseOptions(static_cast<int>(arguments.size()),
                                          pointers.data(), options);
  if (parsed != kContinue) return parsed;
  const std::string name = options.path == "-" ? "<stdin>" : options.path;
  // "-o -" is standard output, as FILE "-" is standard input.
  if (options.output == "-") options.output.clear();
  const std::string outName =
      options.output.empty() ? "standard output" : options.output;

  // The workers of the whole run, joined however it ends.
  kline_io::detail::ThreadPool pool(tadata::PoolWorkers());
  // A file into a file goes block by block; anything else is read whole.
  const int streamed = tadata::Stream(options, name, outName, pool);
  if (streamed != kContinue) return streamed;

  return RunWhole(options, name, outName, pool);
}

}  // namespace

int main(int argc, char** argv) {
  tadata::UseBinaryStandardStreams();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    Error("out of memory");
    return kBadInput;
  } catch (const std::exception& e) {
    // The last guard: no exception leaves main (that would abort).
    Error(std::string("internal error: ") + e.what());
    return kBadInput;
  } catch (...) {
    Error("internal error");
    return kBadInput;
  }
}

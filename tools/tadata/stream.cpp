#include "stream.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>

#include "os.h"
#include "progress.h"
#include "qoDUVoriZodo.h"
#include "stream_build.h"
#include "unpack.h"
#include "write.h"

namespace tadata {
namespace {

// Records per block: 2 MiB of input. TADATA_BLOCK_RECORDS (1 to 2^20) sets
// it for the tests of the block boundaries; it is not meant for users.
std::size_t BlockRecords() {
  constexpr std::size_t kDefault = std::size_t(1) << 15;
  const char* text = std::getenv("TADATA_BLOCK_RECORDS");
  if (text == nullptr) return kDefault;
  std::size_t value = 0;
  const char* end = text + std::strlen(text);
  const auto result = std::from_chars(text, end, value);
  if (result.ec != std::errc() || result.ptr != end || value == 0 ||
      value > (std::size_t(1) << 20)) {
    return kDefault;
  }
  return value;
}

// Not a run block by block: the whole-input run applies.
constexpr int kNotStreamed = -2;

// Opens the input of a run block by block: a regular file into an output
// file that a temporary file replaces, with at most 9 decimals (or auto).
// Returns kContinue with `file` open and `size` its size, kNotStreamed, or
// the status of a fault it told.
int OpenStreamed(const Options& options, const std::string& outName,
                 os::File& file, std::uint64_t& size) {
  if (options.path == "-" || options.output.empty() ||
      (!options.autoDecimals &&
       options.instrument.decimals > DUVoriZodo::kMaxPriceDecimals)) {
    return kNotStreamed;
  }
  FileId nameId;
  os::IdentifyName(options.path, nameId);
  if (!nameId.regular || !os::ReplacesThroughTemporary(options.output)) {
    return kNotStreamed;
  }
  if (os::OpenToRead(options.path, file).error != 0) return kNotStreamed;
  FileId inputId;
  os::Inspect(file, inputId, size);
  int status = kContinue;
  if (!inputId.regular) {
    status = kNotStreamed;
  } else {
    status = CheckTargets(options, inputId, outName);
  }
  if (status != kContinue) {
    os::Close(file);
    file = os::kNoFile;
  }
  return status;
}

// The input file, read in passes from its start.
class FilePasses : public kline_io::PassInput {
 public:
  explicit FilePasses(os::File file) : m_file(file) {}
  int Read(char* out, std::size_t size, std::size_t& got) override {
    return os::Read(m_file, out, size, got);
  }
  int Rewind() override { return os::Seek(m_file, 0); }

 private:
  os::File m_file;
};

// The end of a streaming run once every block is written: the checks the
// whole-input run makes after its build, in its order, the commit and the
// summary. `openWhy` says why the output could not be made, unless `opened`.
int Conclude(const Options& options, const std::string& name,
             const std::string& outName, Output& output, bool opened,
             const std::string& openWhy, const kline_io::StreamResult& run) {
  const kline_io::Instrument& instrument = options.instrument;
  const std::size_t records = run.records;
  const kline_io::RepairCounts& counts = run.counts;
  if (records > static_cast<std::size_t>(INT_MAX)) {
    Error(name + ": " + std::to_string(records) +
          " records, more than the quote library can count");
    return kBadInput;
  }
  if (records == 0) {
    Error(kline_io::BuildFailure(0, instrument, name, "--decimals"));
    return kBuildFailed;
  }
  const std::string warning = kline_io::FitWarning(counts, instrument.decimals);
  if (!warning.empty()) Error("warning: " + warning);
  const std::string zeros = kline_io::ZeroWarning(counts, instrument.decimals);
  if (!zeros.empty()) Error("warning: " + zeros);
  if (options.strict && counts.pricesDidNotFit != 0) return kBuildFailed;
  if (!opened) {
    Error(outName + ": " + openWhy);
    return kBadInput;
  }
  if (run.writeFailed) {
    Error(outName + ": " + output.WriteError());
    return kBadInput;
  }
  std::string why;
  if (!output.Commit(why)) {
    Error(outName + ": " + why);
    return kBadInput;
  }
  return FinishRun(options, run.rows, counts, run.maxVolume, records, run.bars,
                   run.csv);
}

}  // namespace

int Stream(Options& options, const std::string& name,
           const std::string& outName) {
  os::File file = os::kNoFile;
  std::uint64_t size = 0;
  const int input = OpenStreamed(options, outName, file, size);
  if (input != kContinue) return input == kNotStreamed ? kContinue : input;
  const std::unique_ptr<const os::File, void (*)(const os::File*)> closer(
      &file, [](const os::File* opened) { os::Close(*opened); });
  FilePasses passes(file);
  // Counted before it is decoded: the size is the file's.
  Progress progress(passes, size,
                    !options.quiet && os::StandardErrorIsTerminal());
  // A compressed input is decoded as its blocks are read, in every pass.
  char head[kline_io::kSniffBytes];
  std::size_t headSize = 0;
  while (headSize < sizeof head) {
    std::size_t got = 0;
    if (os::ReadAt(file, head + headSize, headSize, sizeof head - headSize,
                   got) != 0 ||
        got == 0) {
      break;  // the passes tell a read that fails
    }
    headSize += got;
  }
  const kline_io::Packing packing =
      kline_io::Sniff(std::string_view(head, headSize));
  if (!kline_io::CanUnpack(packing)) {
    Error(name + ": " + kline_io::CannotUnpack(packing));
    return kBadInput;
  }
  std::unique_ptr<kline_io::Unpacked> unpacked;
  if (packing != kline_io::Packing::kPlain) {
    unpacked.reset(new kline_io::Unpacked(progress, size, packing));
  }
  kline_io::PassInput& source =
      unpacked ? static_cast<kline_io::PassInput&>(*unpacked) : progress;
  const auto why = [&](const kline_io::StreamFault& fault) {
    return unpacked && fault.readError == kline_io::kBadPacking
               ? unpacked->Fault()
               : kline_io::Describe(fault);
  };
  kline_io::StreamOptions stream;
  stream.csv = options.format != "raw";
  stream.columns = options.csv;
  stream.instrument = options.instrument;
  stream.autoDecimals = options.autoDecimals;
  stream.report = !options.report.empty();
  stream.blockRecords = BlockRecords();
  kline_io::StreamBuild build(source, unpacked ? kline_io::kUntilEnd : size,
                              stream);
  if (!build.Prepare()) {
    if (build.WholeInputOnly()) return kContinue;
    progress.Erase();
    Error(name + ": " + why(build.Fault()));
    return kBadInput;
  }
  options.instrument.decimals = build.Decimals();
  // The output is made after the passes that read ahead; a failure to make
  // it is told only where the whole-input run tells it, after the input was
  // read and built. One that is not replaced through a temporary file after
  // all is not streamed.
  Output output;
  std::string openWhy;
  const bool opened = output.OpenFile(options.output, openWhy);
  if (opened && !output.Staged()) return kContinue;
  kline_io::StreamResult run;
  const bool built = build.Build(opened ? &output : nullptr, run);
  progress.Erase();
  if (!built) {
    Error(name + ": " + why(build.Fault()));
    return kBadInput;
  }
  return Conclude(options, name, outName, output, opened, openWhy, run);
}

int FinishRun(const Options& options, const std::vector<std::string>& rows,
              const kline_io::RepairCounts& counts, double maxVolume,
              std::size_t records, std::size_t bars,
              const kline_io::CsvInfo& csv) {
  std::string why;
  // The report after the bars: one temporary file at a time.
  if (!options.report.empty()) {
    if (ReportReplacesBars(options)) return kBadInput;
    const bool standard = options.report == "-";
    const std::string name = standard ? "standard output" : options.report;
    Output report;
    if (!(standard ? report.OpenStandardOutput(why)
                   : report.OpenFile(options.report, why))) {
      Error(name + ": " + why);
      return kBadInput;
    }
    if (!kline_io::WriteReport(rows, report)) {
      Error(name + ": " + report.WriteError());
      return kBadInput;
    }
    if (!report.Commit(why)) {
      Error(name + ": " + why);
      return kBadInput;
    }
  }
  char volume[64];
  *std::to_chars(volume, volume + sizeof volume - 1, maxVolume).ptr = '\0';
  // The columns not read, on a line of their own before the summary.
  if (!csv.ignored.empty()) {
    std::string ignored = "ignored columns:";
    for (const std::string& column : csv.ignored) {
      ignored +=
          (ignored.back() == ':' ? " " : ", ") + kline_io::QuoteField(column);
    }
    std::fprintf(stderr, "%s\n", ignored.c_str());
  }
  for (const std::string& note : csv.notes) {
    std::fprintf(stderr, "%s\n", note.c_str());
  }
  const std::string decimals =
      options.autoDecimals
          ? "  decimals: " + std::to_string(options.instrument.decimals)
          : std::string();
  std::fprintf(stderr, "records: %zu  bars: %zu  max volume: %s%s%s\n", records,
               bars, volume, decimals.c_str(),
               kline_io::CountsText(counts).c_str());
  return kOk;
}

}  // namespace tadata

#include "stream.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "bar_loop.h"
#include "normalize.h"
#include "os.h"
#include "qoDUVoriZodo.h"
#include "write.h"

namespace tadata {
namespace {

using DUVoriZodo::BarRow;
using DUVoriZodo::TALong;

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

// One block on its way: its records, their bars, their CSV text.
struct Slot {
  InputBuffer input;
  std::vector<KDataRecord> copy;  // where ViewRaw cannot read in place
  RecordSpan records;
  std::size_t first = 0;  // the number of the block's first record
  TALong lastClose = 0;   // handed in with the block's first record
  std::unique_ptr<BarRow[]> rows;
  std::size_t stored = 0;
  std::unique_ptr<char[]> text;
  std::size_t textSize = 0;
  std::vector<Fate> fates;
  std::vector<ReportRow> reportRows;
  RepairCounts counts;
};

// Classifies and formats one built block; `header` puts the CSV header
// first, `format` is false once the output has failed.
void Finish(Slot& slot, const Instrument& instrument, bool header, bool format,
            bool report) {
  const std::size_t n = slot.records.size;
  slot.counts = ClassifyBlock(slot.records.data, n, instrument, slot.lastClose,
                              report ? slot.fates.data() : nullptr);
  if (report) {
    slot.reportRows = ReportRows(slot.records.data, n, slot.fates.data());
    for (ReportRow& row : slot.reportRows) row.record += slot.first;
  }
  slot.textSize = 0;
  if (!format) return;
  char* out = slot.text.get();
  if (header) {
    std::memcpy(out, kCsvHeader.data(), kCsvHeader.size());
    out += kCsvHeader.size();
  }
  for (std::size_t i = 0; i < slot.stored; ++i) {
    const BarRow& r = slot.rows[i];
    out = FormatBarLine(r.date, r.time, r.open, r.high, r.low, r.close,
                        r.volume, out);
  }
  slot.textSize = static_cast<std::size_t>(out - slot.text.get());
}

// Whether the builder takes `record`'s close as the initial last close: the
// first such record of the series gives it (InitialLastClose).
bool GivesLastClose(const KDataRecord& record, const Instrument& instrument,
                    int multiplier, TALong& close) {
  close = DUVoriZodo::InitialLastClose(
      &record, 1, multiplier, instrument.classCode, instrument.subclassCode);
  if (close != 0) return true;
  // 0 is also what InitialLastClose gives when no close is valid.
  return DUVoriZodo::CDataCheckUtil::IsDateValid(record.nDate) &&
         DUVoriZodo::ToPriceUnits(record.dClose, multiplier) == 0 &&
         DUVoriZodo::CDataCheckUtil::IsPriceValid(0, instrument.classCode,
                                                  instrument.subclassCode);
}

}  // namespace

int StreamRaw(Options& options, const std::string& name,
              const std::string& outName) {
  Instrument& instrument = options.instrument;
  if (options.format != "raw" || options.path == "-" ||
      options.output.empty() ||
      (!options.autoDecimals &&
       instrument.decimals > DUVoriZodo::kMaxPriceDecimals)) {
    return kContinue;
  }
  FileId nameId;
  os::IdentifyName(options.path, nameId);
  if (!nameId.regular || !os::ReplacesThroughTemporary(options.output)) {
    return kContinue;
  }
  os::File file = os::kNoFile;
  if (os::OpenToRead(options.path, file).error != 0) return kContinue;
  const std::unique_ptr<const os::File, void (*)(const os::File*)> closer(
      &file, [](const os::File* opened) { os::Close(*opened); });
  FileId inputId;
  std::uint64_t size = 0;
  os::Inspect(file, inputId, size);
  if (!inputId.regular) return kContinue;
  if (IsFile(options.output, inputId)) {
    Error(outName + ": is the input file, which the bars would replace");
    return kBadInput;
  }
  std::string why;
  const std::size_t blockRecords = BlockRecords();
  const std::size_t blockBytes = blockRecords * sizeof(KDataRecord);

  // The passes before the bars read the file at offsets; the bars' pass
  // reads it from the start, on to its end however it has grown.
  InputBuffer scan;
  scan.Reserve(blockBytes);
  std::uint64_t offset = 0;
  if (options.autoDecimals) {
    AutoDecimalsScan decimals(instrument.closeOnly);
    do {
      if (!ReadBlock(file, &offset, blockBytes, scan, why)) {
        Error(name + ": " + why);
        return kBadInput;
      }
      decimals.Add(reinterpret_cast<const KDataRecord*>(scan.View().data()),
                   scan.Size() / sizeof(KDataRecord));
    } while (scan.Size() == blockBytes);
    instrument.decimals = decimals.Decimals();
  }
  const int multiplier = DUVoriZodo::PriceMultiplier(instrument.decimals);
  DUVoriZodo::LoopState state;
  offset = 0;
  bool found = false;
  do {
    if (!ReadBlock(file, &offset, blockBytes, scan, why)) {
      Error(name + ": " + why);
      return kBadInput;
    }
    const auto* records =
        reinterpret_cast<const KDataRecord*>(scan.View().data());
    for (std::size_t i = 0; i < scan.Size() / sizeof(KDataRecord); ++i) {
      if (GivesLastClose(records[i], instrument, multiplier,
                         state.nLastClose)) {
        found = true;
        break;
      }
    }
  } while (!found && scan.Size() == blockBytes);
  if (!found) state.nLastClose = 0;
  scan.Release();
  const int seek = os::Seek(file, 0);
  if (seek != 0) {
    Error(name + ": cannot read: " + std::generic_category().message(seek));
    return kBadInput;
  }

  // The output is made now, but a failure to make or write it is told only
  // where the whole-input run tells it: after the input was read and built.
  Output output;
  std::string openWhy;
  bool writing = output.OpenFile(options.output, openWhy);
  const bool opened = writing;
  bool writeFailed = false;
  if (writing && !output.Staged()) return kContinue;

  // Rounds of up to kThreads blocks: the calling thread reads and builds a
  // round (the builder's state runs on from block to block), helper threads
  // classify and format it while the round before is written.
  const std::size_t threads = std::min<std::size_t>(
      4, std::max<std::size_t>(1, std::thread::hardware_concurrency()));
  const bool report = !options.report.empty();
  std::vector<Slot> slots(2 * threads);
  for (Slot& slot : slots) {
    slot.input.Reserve(blockBytes);
    slot.rows.reset(new BarRow[blockRecords]);
    slot.text.reset(new char[blockRecords * kMaxBarLine + kCsvHeader.size()]);
    if (report) slot.fates.resize(blockRecords);
  }
  DUVoriZodo::SeriesSource source;
  source.bCloseOnly = instrument.closeOnly ? 1 : 0;
  source.nClassCode = instrument.classCode;
  source.nSubClassCode = instrument.subclassCode;
  source.nMultiplier = multiplier;
  const DUVoriZodo::BarLoop loop = DUVoriZodo::FastestBarLoop();

  std::vector<std::thread> helpers[2];
  std::size_t inRound[2] = {0, 0};
  const auto join = [&helpers](std::size_t set) {
    for (std::thread& helper : helpers[set]) helper.join();
    helpers[set].clear();
  };
  std::size_t records = 0, bars = 0;
  RepairCounts counts;
  std::vector<ReportRow> rows;
  LoadError loadError;
  bool loadFailed = false;
  // Writes (once the output has not failed) and adds up the finished set.
  const auto drain = [&](std::size_t set) {
    join(set);
    for (std::size_t k = 0; k < inRound[set]; ++k) {
      Slot& slot = slots[set * threads + k];
      Merge(counts, slot.counts);
      if (report) {
        rows.insert(rows.end(), slot.reportRows.begin(), slot.reportRows.end());
      }
      if (writing && !output.Write(slot.text.get(), slot.textSize)) {
        writing = false;
        writeFailed = true;
      }
    }
    inRound[set] = 0;
  };
  bool end = false;
  for (std::size_t round = 0; !end; ++round) {
    const std::size_t set = round % 2;
    for (std::size_t k = 0; k < threads && !end; ++k) {
      Slot& slot = slots[set * threads + k];
      if (!ReadBlock(file, nullptr, blockBytes, slot.input, why)) {
        join(0), join(1);
        Error(name + ": " + why);
        return kBadInput;
      }
      end = slot.input.Size() < blockBytes;
      if (!ViewRaw(slot.input.View(), slot.copy, slot.records, loadError)) {
        // Its message tells the size of the whole input.
        loadError =
            RawSizeError(records * sizeof(KDataRecord) + slot.input.Size());
        loadFailed = true;
        break;
      }
      if (slot.records.size == 0) break;
      slot.first = records;
      slot.lastClose = state.nLastClose;
      source.pRecords = slot.records.data;
      source.nCount = static_cast<int>(slot.records.size);
      slot.stored =
          DUVoriZodo::AppendRows(source, state, slot.rows.get(), loop);
      records += slot.records.size;
      bars += slot.stored;
      ++inRound[set];
    }
    if (loadFailed) break;
    for (std::size_t k = 0; k < inRound[set]; ++k) {
      Slot& slot = slots[set * threads + k];
      const bool header = slot.first == 0;
      try {
        helpers[set].emplace_back(Finish, std::ref(slot), std::cref(instrument),
                                  header, writing, report);
      } catch (const std::system_error&) {
        Finish(slot, instrument, header, writing, report);
      }
    }
    if (round > 0) drain(1 - set);
  }
  join(0), join(1);
  if (loadFailed) {
    Error(name + ": " + Describe(loadError));
    return kBadInput;
  }
  drain(0), drain(1);

  if (records > static_cast<std::size_t>(INT_MAX)) {
    Error(name + ": " + std::to_string(records) +
          " records, more than the quote library can count");
    return kBadInput;
  }
  if (records == 0) {
    Error(BuildFailure(0, instrument, name, "--decimals"));
    return kBuildFailed;
  }
  const std::string warning = FitWarning(counts, instrument.decimals);
  if (!warning.empty()) Error("warning: " + warning);
  if (options.strict && counts.pricesDidNotFit != 0) return kBuildFailed;
  if (!opened) {
    Error(outName + ": " + openWhy);
    return kBadInput;
  }
  if (writeFailed) {
    Error(outName + ": " + output.WriteError());
    return kBadInput;
  }
  if (!output.Commit(why)) {
    Error(outName + ": " + why);
    return kBadInput;
  }
  return FinishRun(options, rows, counts, state.dMaxVolume, records, bars,
                   CsvInfo());
}

int FinishRun(const Options& options, const std::vector<ReportRow>& rows,
              const RepairCounts& counts, double maxVolume, std::size_t records,
              std::size_t bars, const CsvInfo& csv) {
  std::string why;
  // The report after the bars: one temporary file at a time.
  if (!options.report.empty()) {
    Output report;
    if (!report.OpenFile(options.report, why)) {
      Error(options.report + ": " + why);
      return kBadInput;
    }
    if (!WriteReport(rows, report)) {
      Error(options.report + ": " + report.WriteError());
      return kBadInput;
    }
    if (!report.Commit(why)) {
      Error(options.report + ": " + why);
      return kBadInput;
    }
  }
  char volume[64];
  *std::to_chars(volume, volume + sizeof volume - 1, maxVolume).ptr = '\0';
  // The columns not read, on a line of their own before the summary.
  if (!csv.ignored.empty()) {
    std::string ignored = "ignored columns:";
    for (const std::string& column : csv.ignored) {
      ignored += (ignored.back() == ':' ? " " : ", ") + QuoteField(column);
    }
    std::fprintf(stderr, "%s\n", ignored.c_str());
  }
  const std::string decimals =
      options.autoDecimals
          ? "  decimals: " + std::to_string(options.instrument.decimals)
          : std::string();
  std::fprintf(stderr, "records: %zu  bars: %zu  max volume: %s%s%s\n", records,
               bars, volume, decimals.c_str(), CountsText(counts).c_str());
  return kOk;
}

}  // namespace tadata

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
#include <utility>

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
  kline_io::InputBuffer input;
  std::vector<KDataRecord> copy;  // where ViewRaw cannot read in place
  kline_io::RecordSpan records;
  std::size_t first = 0;  // the number of the block's first record
  std::unique_ptr<BarRow[]> rows;
  std::size_t stored = 0;
  std::unique_ptr<char[]> text;
  std::size_t textSize = 0;
  std::vector<kline_io::Fate> fates;  // what the builder did, per record
  std::string reportLines;
  kline_io::RepairCounts counts;
  // CSV: the piece of text, the bytes before its first record line (the
  // header's), its lines, its fault, the rows and text made room for.
  std::vector<char> csv;
  std::size_t skip = 0;
  std::size_t lines = 0;
  bool failed = false;
  bool outOfMemory = false;
  kline_io::LoadError error;
  std::size_t room = 0;
};

// Counts the fates of one built block and formats it; `header` puts the CSV
// header first, `format` is false once the output has failed.
void Finish(Slot& slot, bool header, bool format, bool report) {
  const std::size_t n = slot.records.size;
  slot.reportLines.clear();
  slot.textSize = 0;
  if (n == 0 && !header) return;
  if (n != 0) {
    slot.counts = kline_io::CountFates(slot.fates.data(), n);
  }
  if (report && n != 0) {
    kline_io::AppendReportLines(slot.records.data, n, slot.fates.data(),
                                slot.first, slot.reportLines);
  }
  if (!format) return;
  char* out = slot.text.get();
  if (header) {
    std::memcpy(out, kline_io::kCsvHeader.data(), kline_io::kCsvHeader.size());
    out += kline_io::kCsvHeader.size();
  }
  for (std::size_t i = 0; i < slot.stored; ++i) {
    const BarRow& r = slot.rows[i];
    out = kline_io::FormatBarLine(r.date, r.time, r.open, r.high, r.low,
                                  r.close, r.volume, out);
  }
  slot.textSize = static_cast<std::size_t>(out - slot.text.get());
}

// Whether the builder takes `record`'s close as the initial last close: the
// first such record of the series gives it (InitialLastClose).
bool GivesLastClose(const KDataRecord& record,
                    const kline_io::Instrument& instrument, int multiplier,
                    TALong& close) {
  close = DUVoriZodo::InitialLastClose(
      &record, 1, multiplier, instrument.classCode, instrument.subclassCode);
  if (close != 0) return true;
  // 0 is also what InitialLastClose gives when no close is valid.
  return DUVoriZodo::CDataCheckUtil::IsDateValid(record.nDate) &&
         DUVoriZodo::ToPriceUnits(record.dClose, multiplier) == 0 &&
         DUVoriZodo::CDataCheckUtil::IsPriceValid(0, instrument.classCode,
                                                  instrument.subclassCode);
}

// Not a run block by block: the whole-input run applies.
constexpr int kNotStreamed = -2;

// Opens the input of a run block by block: a regular file in `format`
// into an output file that a temporary file replaces, with at most 9
// decimals (or auto). Returns kContinue with `file` open, kNotStreamed, or
// the status of a fault it told.
int OpenStreamed(const Options& options, const char* format,
                 const std::string& outName, os::File& file) {
  if (options.format != format || options.path == "-" ||
      options.output.empty() ||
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
  std::uint64_t size = 0;
  os::Inspect(file, inputId, size);
  int status = kContinue;
  if (!inputId.regular) {
    status = kNotStreamed;
  } else if (IsFile(options.output, inputId)) {
    Error(outName + ": is the input file, which the bars would replace");
    status = kBadInput;
  }
  if (status != kContinue) {
    os::Close(file);
    file = os::kNoFile;
  }
  return status;
}

// The pieces of a CSV file from its offset on, each of whole lines: cut
// after a line end whose next byte was read (so "\r\n" is never split), or
// at the end of the file.
class CsvSource {
 public:
  explicit CsvSource(os::File file) : m_file(file) {}

  // The next piece into `text`: at least `least` bytes, unless the file
  // ends first, and more where a line is longer. Empty at the end. False
  // and `why` when a read fails.
  bool Next(std::vector<char>& text, std::size_t least, std::string& why) {
    text.assign(m_carry.begin(), m_carry.end());
    m_carry.clear();
    std::size_t cut = 0;
    while (true) {
      while (!m_end && text.size() < least) {
        const std::size_t old = text.size();
        text.resize(least);
        std::size_t got = 0;
        const int error = os::Read(m_file, text.data() + old, least - old, got);
        text.resize(old + got);
        if (error != 0) {
          why = "cannot read: " + std::generic_category().message(error);
          return false;
        }
        m_end = got == 0;
      }
      cut = m_end ? text.size() : LastLineEnd(text);
      if (cut != 0 || m_end) break;
      least = text.size() * 2;
    }
    m_carry.assign(text.begin() + static_cast<std::ptrdiff_t>(cut), text.end());
    text.resize(cut);
    return true;
  }
  // Puts `text` back before what is left, to be read again in a larger
  // piece.
  void Unread(std::vector<char>& text) {
    text.insert(text.end(), m_carry.begin(), m_carry.end());
    m_carry.swap(text);
    text.clear();
  }
  bool AtEnd() const { return m_end && m_carry.empty(); }

 private:
  // Just after the last line end whose next byte is known; 0 when none.
  static std::size_t LastLineEnd(const std::vector<char>& text) {
    for (std::size_t i = text.size(); i-- > 0;) {
      if (text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size())) {
        return i + 1;
      }
    }
    return 0;
  }

  os::File m_file;
  std::vector<char> m_carry;
  bool m_end = false;
};

std::string_view View(const std::vector<char>& text, std::size_t skip) {
  return std::string_view(text.data(), text.size()).substr(skip);
}

// The first piece of a CSV file into `text`, grown until it holds the
// header and the line after it: `skip` and `lines` are the bytes and lines
// before the records. Returns kContinue, or the status of a fault it told.
int FirstPiece(CsvSource& source, kline_io::CsvPieces& pieces,
               std::size_t least, const std::string& name,
               std::vector<char>& text, std::size_t& skip, std::size_t& lines,
               kline_io::CsvInfo& info) {
  std::string why;
  kline_io::LoadError error;
  while (true) {
    if (!source.Next(text, least, why)) {
      Error(name + ": " + why);
      return kBadInput;
    }
    bool ready = false;
    if (!pieces.Start(View(text, 0), source.AtEnd(), ready, skip, lines, info,
                      error)) {
      Error(name + ": " + kline_io::Describe(error));
      return kBadInput;
    }
    if (ready) return kContinue;
    // The piece was cut from at least `least` bytes: twice as many hold more.
    least *= 2;
    source.Unread(text);
  }
}

// Reads the records of a CSV file from its start, piece by piece on this
// thread, and hands each piece's to `take` until it returns false.
// Returns kContinue, or the status of a fault it told.
template <typename Take>
int EachPiece(os::File file, const std::string& name, std::size_t least,
              kline_io::CsvPieces& pieces, Take take) {
  const int seek = os::Seek(file, 0);
  if (seek != 0) {
    Error(name + ": cannot read: " + std::generic_category().message(seek));
    return kBadInput;
  }
  CsvSource source(file);
  std::vector<char> text;
  std::vector<KDataRecord> records;
  std::size_t skip = 0, lines = 0;
  kline_io::CsvInfo info;
  const int first =
      FirstPiece(source, pieces, least, name, text, skip, lines, info);
  if (first != kContinue) return first;
  std::string why;
  kline_io::LoadError error;
  while (true) {
    std::size_t count = 0;
    if (!pieces.Read(View(text, skip), records, count, error)) {
      error.line += lines;
      Error(name + ": " + kline_io::Describe(error));
      return kBadInput;
    }
    lines += count;
    if (!records.empty() && !take(records.data(), records.size())) {
      return kContinue;
    }
    if (source.AtEnd()) return kContinue;
    if (!source.Next(text, least, why)) {
      Error(name + ": " + why);
      return kBadInput;
    }
    skip = 0;
  }
}

// Reads a CSV block's records on a helper thread.
void ParsePiece(Slot& slot, const kline_io::CsvPieces& pieces) {
  try {
    slot.failed = !pieces.Read(View(slot.csv, slot.skip), slot.copy, slot.lines,
                               slot.error);
    slot.outOfMemory = false;
  } catch (const std::bad_alloc&) {
    slot.outOfMemory = true;
  }
  slot.records = kline_io::RecordSpan{slot.copy.data(), slot.copy.size()};
}

// The end of a streaming run once every block is written: the checks the
// whole-input run makes after its build, in its order, the commit and the
// summary. `openWhy` says why the output could not be made, unless `opened`.
int Conclude(const Options& options, const std::string& name,
             const std::string& outName, Output& output, bool opened,
             const std::string& openWhy, bool writeFailed, std::size_t records,
             std::size_t bars, const kline_io::RepairCounts& counts,
             const std::vector<std::string>& rows, double maxVolume,
             const kline_io::CsvInfo& csv) {
  const kline_io::Instrument& instrument = options.instrument;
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
  if (options.strict && counts.pricesDidNotFit != 0) return kBuildFailed;
  if (!opened) {
    Error(outName + ": " + openWhy);
    return kBadInput;
  }
  if (writeFailed) {
    Error(outName + ": " + output.WriteError());
    return kBadInput;
  }
  std::string why;
  if (!output.Commit(why)) {
    Error(outName + ": " + why);
    return kBadInput;
  }
  return FinishRun(options, rows, counts, maxVolume, records, bars, csv);
}

}  // namespace

// After the passes that read ahead: back to the input's start, and the
// output made. A failure to make it is kept in `openWhy` and told only where
// the whole-input run tells it, after the input was read and built;
// `opened` says whether it was made. An output that is not replaced through
// a temporary file is not streamed (kNotStreamed).
int RewindAndOpen(os::File file, const std::string& name,
                  const Options& options, Output& output, bool& opened,
                  std::string& openWhy) {
  const int seek = os::Seek(file, 0);
  if (seek != 0) {
    Error(name + ": cannot read: " + std::generic_category().message(seek));
    return kBadInput;
  }
  opened = output.OpenFile(options.output, openWhy);
  return opened && !output.Staged() ? kNotStreamed : kContinue;
}

// The builder's view of the instrument, the records to be set per block.
DUVoriZodo::SeriesSource SourceFor(const kline_io::Instrument& instrument,
                                   int multiplier) {
  DUVoriZodo::SeriesSource source;
  source.bCloseOnly = instrument.closeOnly ? 1 : 0;
  source.nClassCode = instrument.classCode;
  source.nSubClassCode = instrument.subclassCode;
  source.nMultiplier = multiplier;
  return source;
}

// A finished block's share of the run: its counts and report lines (taken
// from the slot), and its text written while the output has not failed.
void Collect(Slot& slot, bool report, kline_io::RepairCounts& counts,
             std::vector<std::string>& rows, Output& output, bool& writing,
             bool& writeFailed) {
  if (slot.records.size != 0) kline_io::Merge(counts, slot.counts);
  if (report) {
    rows.push_back(std::move(slot.reportLines));
  }
  if (writing && !output.Write(slot.text.get(), slot.textSize)) {
    writing = false;
    writeFailed = true;
  }
}

int StreamRaw(Options& options, const std::string& name,
              const std::string& outName) {
  kline_io::Instrument& instrument = options.instrument;
  os::File file = os::kNoFile;
  const int input = OpenStreamed(options, "raw", outName, file);
  if (input != kContinue) return input == kNotStreamed ? kContinue : input;
  const std::unique_ptr<const os::File, void (*)(const os::File*)> closer(
      &file, [](const os::File* opened) { os::Close(*opened); });
  std::string why;
  const std::size_t blockRecords = BlockRecords();
  const std::size_t blockBytes = blockRecords * sizeof(KDataRecord);

  // The passes before the bars read the file at offsets; the bars' pass
  // reads it from the start, on to its end however it has grown.
  kline_io::InputBuffer scan;
  scan.Reserve(blockBytes);
  std::uint64_t offset = 0;
  if (options.autoDecimals) {
    kline_io::AutoDecimalsScan decimals(instrument.closeOnly);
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
  Output output;
  std::string openWhy;
  bool opened = false;
  const int rewound =
      RewindAndOpen(file, name, options, output, opened, openWhy);
  if (rewound != kContinue)
    return rewound == kNotStreamed ? kContinue : rewound;
  bool writing = opened;
  bool writeFailed = false;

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
    slot.text.reset(new char[blockRecords * kline_io::kMaxBarLine +
                             kline_io::kCsvHeader.size()]);
    slot.fates.resize(blockRecords);
  }
  DUVoriZodo::SeriesSource source = SourceFor(instrument, multiplier);
  const DUVoriZodo::BarLoop loop = DUVoriZodo::FastestBarLoop();

  std::vector<std::thread> helpers[2];
  std::size_t inRound[2] = {0, 0};
  const auto join = [&helpers](std::size_t set) {
    for (std::thread& helper : helpers[set]) helper.join();
    helpers[set].clear();
  };
  std::size_t records = 0, bars = 0;
  kline_io::RepairCounts counts;
  DUVoriZodo::PriceNotes notes;   // of the prices the builder read
  std::vector<std::string> rows;  // the report's lines, block by block
  kline_io::LoadError loadError;
  bool loadFailed = false;
  // Writes (once the output has not failed) and adds up the finished set.
  const auto drain = [&](std::size_t set) {
    join(set);
    for (std::size_t k = 0; k < inRound[set]; ++k) {
      Collect(slots[set * threads + k], report, counts, rows, output, writing,
              writeFailed);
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
      if (!kline_io::ViewRaw(slot.input.View(), slot.copy, slot.records,
                             loadError)) {
        // Its message tells the size of the whole input.
        loadError = kline_io::RawSizeError(records * sizeof(KDataRecord) +
                                           slot.input.Size());
        loadFailed = true;
        break;
      }
      if (slot.records.size == 0) break;
      slot.first = records;
      source.pRecords = slot.records.data;
      source.nCount = static_cast<int>(slot.records.size);
      slot.stored = DUVoriZodo::AppendRows(source, state, slot.rows.get(), loop,
                                           notes, slot.fates.data());
      records += slot.records.size;
      bars += slot.stored;
      ++inRound[set];
    }
    if (loadFailed) break;
    for (std::size_t k = 0; k < inRound[set]; ++k) {
      Slot& slot = slots[set * threads + k];
      const bool header = slot.first == 0;
      try {
        helpers[set].emplace_back(Finish, std::ref(slot), header, writing,
                                  report);
      } catch (const std::system_error&) {
        Finish(slot, header, writing, report);
      }
    }
    if (round > 0) drain(1 - set);
  }
  join(0), join(1);
  if (loadFailed) {
    Error(name + ": " + kline_io::Describe(loadError));
    return kBadInput;
  }
  drain(0), drain(1);

  counts.fitDecimals = kline_io::FitDecimals(notes.dLowest, notes.dHighest);
  return Conclude(options, name, outName, output, opened, openWhy, writeFailed,
                  records, bars, counts, rows, state.dMaxVolume,
                  kline_io::CsvInfo());
}

int StreamCsv(Options& options, const std::string& name,
              const std::string& outName) {
  kline_io::Instrument& instrument = options.instrument;
  os::File file = os::kNoFile;
  const int input = OpenStreamed(options, "csv", outName, file);
  if (input != kContinue) return input == kNotStreamed ? kContinue : input;
  const std::unique_ptr<const os::File, void (*)(const os::File*)> closer(
      &file, [](const os::File* opened) { os::Close(*opened); });
  // Pieces of about 32 bytes a record of the block: 1 MiB by default.
  const std::size_t pieceBytes = BlockRecords() * 32;
  kline_io::CsvPieces pieces(options.csv);
  {
    // Integer times whose form only the whole column tells, and --adjust's
    // count, are read from the whole input.
    CsvSource header(file);
    std::vector<char> text;
    std::size_t skip = 0, lines = 0;
    kline_io::CsvInfo info;
    const int status =
        FirstPiece(header, pieces, pieceBytes, name, text, skip, lines, info);
    if (status != kContinue) return status;
    if (pieces.NeedsWholeInput()) return kContinue;
  }

  // The passes before the bars read the records on this thread.
  if (options.autoDecimals) {
    kline_io::AutoDecimalsScan decimals(instrument.closeOnly);
    const int scanned =
        EachPiece(file, name, pieceBytes, pieces,
                  [&decimals](const KDataRecord* records, std::size_t count) {
                    decimals.Add(records, count);
                    return true;
                  });
    if (scanned != kContinue) return scanned;
    instrument.decimals = decimals.Decimals();
  }
  const int multiplier = DUVoriZodo::PriceMultiplier(instrument.decimals);
  DUVoriZodo::LoopState state;
  bool found = false;
  const int first =
      EachPiece(file, name, pieceBytes, pieces,
                [&](const KDataRecord* records, std::size_t count) {
                  for (std::size_t i = 0; i < count && !found; ++i) {
                    found = GivesLastClose(records[i], instrument, multiplier,
                                           state.nLastClose);
                  }
                  return !found;
                });
  if (first != kContinue) return first;
  if (!found) state.nLastClose = 0;
  Output output;
  std::string openWhy;
  bool opened = false;
  const int rewound =
      RewindAndOpen(file, name, options, output, opened, openWhy);
  if (rewound != kContinue)
    return rewound == kNotStreamed ? kContinue : rewound;
  bool writing = opened;
  bool writeFailed = false;

  // Rounds of up to kThreads pieces in three stages at once: this thread
  // reads round r while helpers read the records of its pieces, builds
  // round r - 1 (the builder's state runs on from piece to piece) while
  // helpers classify and format it, and writes round r - 2.
  const std::size_t threads = std::min<std::size_t>(
      4, std::max<std::size_t>(1, std::thread::hardware_concurrency()));
  const bool report = !options.report.empty();
  std::vector<Slot> slots(3 * threads);
  DUVoriZodo::SeriesSource source = SourceFor(instrument, multiplier);
  const DUVoriZodo::BarLoop loop = DUVoriZodo::FastestBarLoop();

  std::vector<std::thread> helpers[3];
  std::size_t inRound[3] = {0, 0, 0};
  const auto join = [&helpers](std::size_t set) {
    for (std::thread& helper : helpers[set]) helper.join();
    helpers[set].clear();
  };
  const auto joinAll = [&join]() { join(0), join(1), join(2); };
  // Helpers still running when an allocation here fails are joined before
  // the exception leaves: a joinable thread's destructor ends the process.
  struct JoinOnExit {
    std::vector<std::thread>* sets;
    ~JoinOnExit() {
      for (std::size_t set = 0; set < 3; ++set) {
        for (std::thread& helper : sets[set]) helper.join();
      }
    }
  } joinOnExit{helpers};
  const auto start = [&helpers](std::size_t set, auto work, Slot& slot) {
    try {
      helpers[set].emplace_back(work, std::ref(slot));
    } catch (const std::system_error&) {
      work(slot);
    }
  };
  std::size_t records = 0, bars = 0, lines = 0;
  kline_io::RepairCounts counts;
  DUVoriZodo::PriceNotes notes;   // of the prices the builder read
  std::vector<std::string> rows;  // the report's lines, block by block
  kline_io::CsvInfo info;
  std::string why;
  const auto drain = [&](std::size_t set) {
    join(set);
    for (std::size_t k = 0; k < inRound[set]; ++k) {
      Collect(slots[set * threads + k], report, counts, rows, output, writing,
              writeFailed);
    }
    inRound[set] = 0;
  };
  CsvSource text(file);
  bool end = false;
  std::size_t pieceNo = 0, lastRound = 0;
  for (std::size_t round = 0; !end || round <= lastRound + 2; ++round) {
    // Read round r, and its records on helpers.
    const std::size_t set = round % 3;
    for (std::size_t k = 0; k < threads && !end; ++k) {
      Slot& slot = slots[set * threads + k];
      slot.skip = 0;
      if (pieceNo == 0) {
        const int status = FirstPiece(text, pieces, pieceBytes, name, slot.csv,
                                      slot.skip, lines, info);
        if (status != kContinue) {
          joinAll();
          return status;
        }
      } else if (!text.Next(slot.csv, pieceBytes, why)) {
        joinAll();
        Error(name + ": " + why);
        return kBadInput;
      }
      ++pieceNo;
      ++inRound[set];
      if (text.AtEnd()) {
        end = true;
        lastRound = round;
      }
      start(
          set, [&pieces](Slot& s) { ParsePiece(s, pieces); }, slot);
    }
    // Build round r - 1 in order: the first fault ends the run.
    if (round >= 1) {
      const std::size_t built = (round - 1) % 3;
      join(built);
      for (std::size_t k = 0; k < inRound[built]; ++k) {
        Slot& slot = slots[built * threads + k];
        if (slot.outOfMemory) {
          joinAll();
          throw std::bad_alloc();
        }
        if (slot.failed) {
          joinAll();
          slot.error.line += lines;
          Error(name + ": " + kline_io::Describe(slot.error));
          return kBadInput;
        }
        lines += slot.lines;
        const std::size_t n = slot.records.size;
        if (n > slot.room) {
          slot.rows.reset(new BarRow[n]);
          slot.text.reset(new char[n * kline_io::kMaxBarLine +
                                   kline_io::kCsvHeader.size()]);
          slot.room = n;
        }
        if (!slot.text) slot.text.reset(new char[kline_io::kCsvHeader.size()]);
        if (slot.fates.size() < n) slot.fates.resize(n);
        slot.first = records;
        slot.stored = 0;
        if (n != 0) {
          source.pRecords = slot.records.data;
          source.nCount = static_cast<int>(
              std::min<std::size_t>(n, static_cast<std::size_t>(INT_MAX)));
          slot.stored = DUVoriZodo::AppendRows(source, state, slot.rows.get(),
                                               loop, notes, slot.fates.data());
        }
        records += n;
        bars += slot.stored;
      }
      for (std::size_t k = 0; k < inRound[built]; ++k) {
        Slot& slot = slots[built * threads + k];
        const bool header = round == 1 && k == 0;
        start(
            built,
            [header, writing, report](Slot& s) {
              Finish(s, header, writing, report);
            },
            slot);
      }
    }
    // Write round r - 2.
    if (round >= 2) drain((round - 2) % 3);
  }
  joinAll();
  counts.fitDecimals = kline_io::FitDecimals(notes.dLowest, notes.dHighest);
  return Conclude(options, name, outName, output, opened, openWhy, writeFailed,
                  records, bars, counts, rows, state.dMaxVolume, info);
}

int FinishRun(const Options& options, const std::vector<std::string>& rows,
              const kline_io::RepairCounts& counts, double maxVolume,
              std::size_t records, std::size_t bars,
              const kline_io::CsvInfo& csv) {
  std::string why;
  // The report after the bars: one temporary file at a time.
  if (!options.report.empty()) {
    Output report;
    if (!report.OpenFile(options.report, why)) {
      Error(options.report + ": " + why);
      return kBadInput;
    }
    if (!kline_io::WriteReport(rows, report)) {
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

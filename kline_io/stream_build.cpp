#include "stream_build.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "bar_loop.h"
#include "input_buffer.h"
#include "normalize.h"
#include "raw_load.h"

namespace kline_io {

using DUVoriZodo::BarRow;
using DUVoriZodo::TALong;

struct StreamBlock {
  InputBuffer input;              // raw: the block's bytes
  std::vector<KDataRecord> copy;  // raw: where ViewRaw cannot read in place
  CsvPiece piece;                 // CSV: the piece's text and records
  bool decodeFailed = false;      // raw: the size is no multiple of 64
  bool outOfMemory = false;       // on a helper thread
  RecordSpan records;
  std::size_t first = 0;  // the number of the block's first record
  std::unique_ptr<BarRow[]> rows;
  std::size_t stored = 0;
  std::unique_ptr<char[]> text;
  std::size_t textSize = 0;
  std::size_t room = 0;     // records that rows and text have room for
  std::vector<Fate> fates;  // what the builder did, per record
  std::string reportLines;
  RepairCounts counts;
};

// The blocks of one format, read in order on the building thread; their
// records decoded on any thread.
class BlockReader {
 public:
  virtual ~BlockReader() = default;
  // A new pass over `bytes`, from their start.
  virtual void Start(ByteSource& bytes) = 0;
  // The next block's bytes; false with `fault` when a read fails (or, CSV,
  // the first line is at fault).
  virtual bool Fetch(StreamBlock& block, StreamFault& fault) = 0;
  virtual bool AtEnd() const = 0;
  // Whether Decode is cheap enough for the reading thread.
  virtual bool Cheap() const = 0;
  // The block's records; throws nothing but std::bad_alloc.
  virtual void Decode(StreamBlock& block) const = 0;
  // After Decode, in the order of the blocks: false with `fault` when the
  // block is at fault. In a pass that reads ahead (`ahead`) a raw block
  // gives its whole records, and its fault waits for the bars' pass.
  virtual bool Accept(StreamBlock& block, bool ahead, StreamFault& fault) = 0;
  virtual CsvInfo Info() const { return CsvInfo(); }
  // Whether the input is read only as a whole (CsvStream::NeedsWholeInput).
  virtual bool WholeInputOnly() const { return false; }
};

namespace {

class RawReader final : public BlockReader {
 public:
  explicit RawReader(std::size_t blockRecords)
      : m_blockBytes(blockRecords * sizeof(KDataRecord)) {}
  void Start(ByteSource& bytes) override {
    m_bytes = &bytes;
    m_end = false;
    m_total = 0;
  }
  bool Fetch(StreamBlock& block, StreamFault& fault) override {
    block.input.Reserve(m_blockBytes);
    block.input.Clear();
    std::size_t got = 0;
    const int error = ReadFull(*m_bytes, block.input.End(), m_blockBytes, got);
    block.input.Added(got);
    if (error != 0) {
      fault = StreamFault();
      fault.readError = error;
      return false;
    }
    m_total += got;
    m_end = got < m_blockBytes;
    return true;
  }
  bool AtEnd() const override { return m_end; }
  bool Cheap() const override { return true; }
  void Decode(StreamBlock& block) const override {
    LoadError error;
    block.decodeFailed =
        !ViewRaw(block.input.View(), block.copy, block.records, error);
  }
  bool Accept(StreamBlock& block, bool ahead, StreamFault& fault) override {
    if (!block.decodeFailed) return true;
    if (ahead) {
      const std::string_view bytes = block.input.View();
      LoadError error;
      ViewRaw(
          bytes.substr(0, bytes.size() - bytes.size() % sizeof(KDataRecord)),
          block.copy, block.records, error);
      return true;
    }
    // Its message tells the size of the whole input.
    fault = StreamFault();
    fault.load = RawSizeError(m_total);
    return false;
  }

 private:
  std::size_t m_blockBytes;
  ByteSource* m_bytes = nullptr;
  bool m_end = false;
  std::size_t m_total = 0;  // bytes read in the pass
};

class CsvReader final : public BlockReader {
 public:
  CsvReader(const CsvOptions& options, std::size_t least)
      : m_options(options), m_least(least) {}
  void Start(ByteSource& bytes) override {
    m_stream.reset(new CsvStream(bytes, m_options, m_least));
  }
  bool Fetch(StreamBlock& block, StreamFault& fault) override {
    return m_stream->Next(block.piece, fault);
  }
  bool AtEnd() const override { return m_stream->AtEnd(); }
  bool Cheap() const override { return false; }
  void Decode(StreamBlock& block) const override {
    m_stream->Read(block.piece);
  }
  bool Accept(StreamBlock& block, bool, StreamFault& fault) override {
    if (!m_stream->Count(block.piece, fault)) return false;
    block.records =
        RecordSpan{block.piece.records.data(), block.piece.records.size()};
    return true;
  }
  CsvInfo Info() const override { return m_stream->Info(); }
  bool WholeInputOnly() const override {
    return m_stream != nullptr && m_stream->NeedsWholeInput();
  }

 private:
  CsvOptions m_options;
  std::size_t m_least;
  std::unique_ptr<CsvStream> m_stream;
};

// Counts the fates of one built block and formats it; `header` puts the
// CSV header first, `format` is false once the output has failed.
void Finish(StreamBlock& block, bool header, bool format, bool report) {
  const std::size_t n = block.records.size;
  block.reportLines.clear();
  block.textSize = 0;
  if (n == 0 && !header) return;
  if (n != 0) block.counts = CountFates(block.fates.data(), n);
  if (report && n != 0) {
    AppendReportLines(block.records.data, n, block.fates.data(), block.first,
                      block.reportLines);
  }
  if (!format) return;
  char* out = block.text.get();
  if (header) {
    std::memcpy(out, kCsvHeader.data(), kCsvHeader.size());
    out += kCsvHeader.size();
  }
  for (std::size_t i = 0; i < block.stored; ++i) {
    const BarRow& r = block.rows[i];
    out = FormatBarLine(r.date, r.time, r.open, r.high, r.low, r.close,
                        r.volume, out);
  }
  block.textSize = static_cast<std::size_t>(out - block.text.get());
}

// Helper threads in sets, one set a round; all joined before the helpers
// leave, also when an exception does (a joinable thread's destructor ends
// the process). Where no thread is to be had, the work runs here.
class Helpers {
 public:
  explicit Helpers(std::size_t sets) : m_sets(sets) {}
  ~Helpers() { JoinAll(); }
  template <typename Work>
  void Start(std::size_t set, Work work, StreamBlock& block) {
    const auto guarded = [work](StreamBlock& b) {
      try {
        work(b);
      } catch (const std::bad_alloc&) {
        b.outOfMemory = true;
      }
    };
    try {
      m_sets[set].emplace_back(guarded, std::ref(block));
    } catch (const std::system_error&) {
      guarded(block);
    }
  }
  void Join(std::size_t set) {
    for (std::thread& helper : m_sets[set]) helper.join();
    m_sets[set].clear();
  }
  void JoinAll() {
    for (std::size_t set = 0; set < m_sets.size(); ++set) Join(set);
  }

 private:
  std::vector<std::vector<std::thread>> m_sets;
};

// The builder's view of the instrument, the records to be set per block.
DUVoriZodo::SeriesSource SourceFor(const Instrument& instrument,
                                   int multiplier) {
  DUVoriZodo::SeriesSource source;
  source.bCloseOnly = instrument.closeOnly ? 1 : 0;
  source.nClassCode = instrument.classCode;
  source.nSubClassCode = instrument.subclassCode;
  source.nMultiplier = multiplier;
  return source;
}

// Builds one block after the blocks before it, with room made for its
// rows, text and fates.
void BuildBlock(StreamBlock& block, DUVoriZodo::LoopState& state,
                DUVoriZodo::SeriesSource& source, DUVoriZodo::BarLoop loop,
                DUVoriZodo::PriceNotes& notes, StreamResult& result) {
  const std::size_t n = block.records.size;
  if (n > block.room) {
    block.rows.reset(new BarRow[n]);
    block.text.reset(new char[n * kMaxBarLine + kCsvHeader.size()]);
    block.room = n;
  }
  if (!block.text) block.text.reset(new char[kCsvHeader.size()]);
  if (block.fates.size() < n) block.fates.resize(n);
  block.first = result.records;
  block.stored = 0;
  if (n != 0) {
    source.pRecords = block.records.data;
    source.nCount = static_cast<int>(
        std::min<std::size_t>(n, static_cast<std::size_t>(INT_MAX)));
    block.stored = DUVoriZodo::AppendRows(source, state, block.rows.get(), loop,
                                          notes, block.fates.data());
  }
  result.records += n;
  result.bars += block.stored;
}

// A finished block's share of the result: its counts and report rows, and
// its text given to `bars` while `writing` (false once the sink refused).
void Collect(StreamBlock& block, bool report, ByteSink* bars, bool& writing,
             StreamResult& result) {
  if (block.records.size != 0) Merge(result.counts, block.counts);
  if (report) result.rows.push_back(std::move(block.reportLines));
  if (writing && !bars->Write(block.text.get(), block.textSize)) {
    writing = false;
    result.writeFailed = true;
  }
}

}  // namespace

StreamBuild::StreamBuild(PassInput& input, std::uint64_t size,
                         const StreamOptions& options)
    : m_input(input), m_sized(input, size), m_options(options) {
  if (options.csv) {
    // Pieces of about 32 bytes a record of the block: 1 MiB by default.
    m_reader.reset(new CsvReader(options.columns, options.blockRecords * 32));
  } else {
    m_reader.reset(new RawReader(options.blockRecords));
  }
}

StreamBuild::~StreamBuild() = default;

int StreamBuild::Decimals() const { return m_options.instrument.decimals; }

bool StreamBuild::Rewind() {
  const int error = m_input.Rewind();
  if (error != 0) {
    m_fault = StreamFault();
    m_fault.readError = error;
    return false;
  }
  m_sized.Restart();
  m_reader->Start(m_sized);
  return true;
}

template <typename Take>
bool StreamBuild::Scan(Take take) {
  if (!Rewind()) return false;
  StreamBlock block;
  do {
    if (!m_reader->Fetch(block, m_fault)) return false;
    if (m_reader->WholeInputOnly()) {
      m_wholeInputOnly = true;
      return false;
    }
    m_reader->Decode(block);
    if (!m_reader->Accept(block, true, m_fault)) return false;
    if (block.records.size != 0 &&
        !take(block.records.data, block.records.size)) {
      return true;
    }
  } while (!m_reader->AtEnd());
  return true;
}

bool StreamBuild::Prepare() {
  Instrument& instrument = m_options.instrument;
  if (m_options.autoDecimals) {
    AutoDecimalsScan decimals(instrument.closeOnly);
    if (!Scan([&decimals](const KDataRecord* records, std::size_t count) {
          decimals.Add(records, count);
          return true;
        })) {
      return false;
    }
    instrument.decimals = decimals.Decimals();
  }
  const int multiplier = DUVoriZodo::PriceMultiplier(instrument.decimals);
  bool found = false;
  TALong close = 0;
  if (!Scan([&](const KDataRecord* records, std::size_t count) {
        for (std::size_t i = 0; i < count && !found; ++i) {
          found = DUVoriZodo::GivesInitialLastClose(
              records[i], multiplier, instrument.classCode,
              instrument.subclassCode, close);
        }
        return !found;
      })) {
    return false;
  }
  m_lastClose = found ? close : 0;
  return true;
}

bool StreamBuild::Build(ByteSink* bars, StreamResult& result) {
  result = StreamResult();
  const Instrument& instrument = m_options.instrument;
  const bool report = m_options.report;
  const int multiplier = DUVoriZodo::PriceMultiplier(instrument.decimals);
  DUVoriZodo::LoopState state;
  DUVoriZodo::PriceNotes notes;  // of the prices the builder read
  state.nLastClose = m_lastClose;
  DUVoriZodo::SeriesSource source = SourceFor(instrument, multiplier);
  const DUVoriZodo::BarLoop loop = DUVoriZodo::FastestBarLoop();
  if (!Rewind()) return false;

  // Rounds of up to `threads` blocks in stages: this thread reads round r
  // (its records decoded on helpers, or here when that is cheap), builds
  // the round `lag` before (the builder's state runs on from block to
  // block) while helpers classify and format it, and writes the round
  // before that.
  const std::size_t threads = std::min<std::size_t>(
      4, std::max<std::size_t>(1, std::thread::hardware_concurrency()));
  const bool cheap = m_reader->Cheap();
  const std::size_t lag = cheap ? 0 : 1;
  const std::size_t sets = lag + 2;
  std::vector<StreamBlock> blocks(sets * threads);
  std::vector<std::size_t> inRound(sets, 0);
  Helpers helpers(sets);
  const auto decode = [this](StreamBlock& block) {
    block.outOfMemory = false;
    m_reader->Decode(block);
  };
  bool writing = bars != nullptr;
  std::size_t built = 0;  // blocks built
  const auto fail = [&helpers]() {
    helpers.JoinAll();
    return false;
  };
  bool end = false;
  std::size_t lastRound = 0;
  for (std::size_t round = 0; !end || round <= lastRound + lag + 1; ++round) {
    // Read round r.
    for (std::size_t k = 0; k < threads && !end; ++k) {
      const std::size_t set = round % sets;
      StreamBlock& block = blocks[set * threads + k];
      if (!m_reader->Fetch(block, m_fault)) return fail();
      ++inRound[set];
      if (m_reader->AtEnd()) {
        end = true;
        lastRound = round;
      }
      if (cheap) {
        decode(block);
      } else {
        helpers.Start(set, decode, block);
      }
    }
    // Build round r - lag in order: the first fault ends the pass.
    if (round >= lag) {
      const std::size_t set = (round - lag) % sets;
      helpers.Join(set);
      for (std::size_t k = 0; k < inRound[set]; ++k) {
        StreamBlock& block = blocks[set * threads + k];
        if (block.outOfMemory) {
          helpers.JoinAll();
          throw std::bad_alloc();
        }
        if (!m_reader->Accept(block, false, m_fault)) return fail();
        BuildBlock(block, state, source, loop, notes, result);
      }
      for (std::size_t k = 0; k < inRound[set]; ++k) {
        const bool header = built++ == 0;
        helpers.Start(
            set,
            [header, writing, report](StreamBlock& b) {
              Finish(b, header, writing, report);
            },
            blocks[set * threads + k]);
      }
    }
    // Write round r - lag - 1: its counts, report rows and text.
    if (round >= lag + 1) {
      const std::size_t set = (round - lag - 1) % sets;
      helpers.Join(set);
      for (std::size_t k = 0; k < inRound[set]; ++k) {
        StreamBlock& block = blocks[set * threads + k];
        if (block.outOfMemory) {
          helpers.JoinAll();
          throw std::bad_alloc();
        }
        Collect(block, report, bars, writing, result);
      }
      inRound[set] = 0;
    }
  }
  helpers.JoinAll();
  result.maxVolume = state.dMaxVolume;
  TakeNotes(notes, result.counts);
  result.csv = m_reader->Info();
  return true;
}

}  // namespace kline_io

#include "stream_build.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "detail/thread_pool.h"
#include "input_buffer.h"
#include "qoDUVoriZodo/detail.h"
#include "raw_load.h"

namespace kline_io {

using DUVoriZodo::TALong;
using DUVoriZodo::detail::BarRow;

struct StreamBlock {
  InputBuffer input;              // raw: the block's bytes
  std::vector<KDataRecord> copy;  // raw: where ViewRaw cannot read in place
  CsvPiece piece;                 // CSV: the piece's text and records
  bool decodeFailed = false;      // raw: the size is no multiple of 64
  bool header = false;            // the bars' text starts with the header
  std::exception_ptr raised;      // by its last job on the pool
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

// The builder's view of the instrument, the records to be set per block.
DUVoriZodo::detail::SeriesSource SourceFor(const Instrument& instrument,
                                           int multiplier) {
  DUVoriZodo::detail::SeriesSource source;
  source.bCloseOnly = instrument.closeOnly ? 1 : 0;
  source.nClassCode = instrument.classCode;
  source.nSubClassCode = instrument.subclassCode;
  source.nMultiplier = multiplier;
  return source;
}

// Builds one block after the blocks before it, with room made for its
// rows, text and fates.
void BuildBlock(StreamBlock& block, DUVoriZodo::detail::LoopState& state,
                DUVoriZodo::detail::SeriesSource& source,
                DUVoriZodo::detail::BarLoop loop,
                DUVoriZodo::detail::PriceNotes& notes, StreamResult& result) {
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
    block.stored = DUVoriZodo::detail::AppendRows(
        source, state, block.rows.get(), loop, notes, block.fates.data());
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

// What a block's step in order did.
enum class Step { kGoOn, kStop, kFault };

// The stages of one pass that a block goes through after it is read, in
// this order: Decode on any thread, InOrder in the order of the blocks
// (the builder's state runs on from block to block), then, where Formats,
// Format on any thread and Deliver in the order of the blocks.
class Stages {
 public:
  virtual void Decode(StreamBlock& block) = 0;
  virtual Step InOrder(StreamBlock& block, StreamFault& fault) = 0;
  virtual bool Formats() const { return false; }
  virtual void Format(StreamBlock&) {}
  virtual void Deliver(StreamBlock&) {}

 protected:
  ~Stages() = default;
};

// One pass's blocks in flight: this thread reads block k while the pool
// decodes the blocks after the last one taken in order, a worker takes
// block k - 1 in order, others format, and one delivers the blocks before
// in order; at most `slots` blocks at once. A step in order is taken by
// whichever thread ends the job that makes it due (one thread at a time),
// so no job waits for another. The first of the ends (a read fault, a
// fault or a stop in order, an exception) in the order of the blocks, and
// of a block's stages, ends the pass; every block before it goes through
// all its stages first, so which one that is does not depend on timing.
class Passage {
 public:
  Passage(detail::ThreadPool* pool, std::size_t slots, Stages& stages)
      : m_stages(stages), m_blocks(slots), m_seq(slots, kNone) {
    m_group.reset(new detail::JobGroup(pool));
  }
  ~Passage() { m_group.reset(); }  // every job ends before the blocks go

  // Reads the blocks of `reader` and runs them through the stages. False
  // with `fault` at a read fault or one in order; true at the end of the
  // input or a stop. Raises the first exception a stage raised, after
  // every job has ended. `wholeInput` stops at a reader that reads only a
  // whole input, with `wholeInputOnly` set.
  bool Run(BlockReader& reader, bool wholeInput, StreamFault& fault,
           bool& wholeInputOnly);

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Where a pass ends, in the order of the blocks and of their stages.
  enum Stage { kRead, kDecode, kInOrder, kFormat, kDeliver };
  enum class End { kNone, kDone, kFault, kRaised, kWholeInput };

  // Whether `stage` of block `seq` comes before the end found so far.
  bool Before(std::size_t seq, Stage stage) const {
    return seq < m_endSeq || (seq == m_endSeq && stage < m_endStage);
  }
  // Records an end (under the lock) unless one before it is known.
  void EndAt(std::size_t seq, Stage stage, End end,
             std::exception_ptr raised = nullptr,
             const StreamFault* fault = nullptr) {
    if (!Before(seq, stage)) return;
    m_endSeq = seq;
    m_endStage = stage;
    m_end = end;
    m_raised = raised;
    if (fault != nullptr) m_fault = *fault;
    m_moved.notify_all();
  }
  void Decoded(std::size_t slot);
  void Formatted(std::size_t slot);
  void Free(std::size_t slot);  // under the lock

  Stages& m_stages;
  std::vector<StreamBlock> m_blocks;
  std::mutex m_mutex;
  std::condition_variable m_moved;  // a block freed, or an end found
  // Under the lock: each slot's block number (kNone: free or being read),
  // the next block of each step in order, whether a thread takes them,
  // and the end.
  std::vector<std::size_t> m_seq;
  // Where each slot's block stands; a step in order takes it only from the
  // state its job before leaves.
  enum class State : unsigned char { kRead, kDecoded, kFormatting, kFormatted };
  std::vector<State> m_state;
  std::size_t m_taken = 0;  // blocks past InOrder
  std::size_t m_freed = 0;  // blocks past their last stage
  bool m_taking = false;
  bool m_delivering = false;
  std::size_t m_endSeq = kNone;
  Stage m_endStage = kRead;
  End m_end = End::kNone;
  std::exception_ptr m_raised;
  StreamFault m_fault;
  std::unique_ptr<detail::JobGroup> m_group;  // last: it goes first
};

bool Passage::Run(BlockReader& reader, bool wholeInput, StreamFault& fault,
                  bool& wholeInputOnly) {
  const std::size_t slots = m_blocks.size();
  m_state.assign(slots, State::kRead);
  std::size_t read = 0;  // blocks read
  try {
    for (bool end = false; !end;) {
      const std::size_t slot = read % slots;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_moved.wait(lock, [&] {
          return m_end != End::kNone || read - m_freed < slots;
        });
        if (m_end != End::kNone) break;
      }
      StreamBlock& block = m_blocks[slot];
      StreamFault readFault;
      if (!reader.Fetch(block, readFault)) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        EndAt(read, kRead, End::kFault, nullptr, &readFault);
        break;
      }
      if (wholeInput && reader.WholeInputOnly()) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        EndAt(read, kRead, End::kWholeInput);
        break;
      }
      end = reader.AtEnd();
      {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_seq[slot] = read++;
        m_state[slot] = State::kRead;
      }
      const auto decode = [this, slot] {
        StreamBlock& b = m_blocks[slot];
        b.raised = nullptr;
        try {
          m_stages.Decode(b);
        } catch (...) {
          b.raised = std::current_exception();
        }
        Decoded(slot);
      };
      if (reader.Cheap()) {
        decode();
      } else {
        m_group->Run(decode);
      }
    }
  } catch (...) {
    // This thread's read or hand-over raised (no memory): the blocks before
    // go on, then the exception is raised again.
    const std::lock_guard<std::mutex> lock(m_mutex);
    EndAt(read, kRead, End::kRaised, std::current_exception());
  }
  m_group->Wait();
  wholeInputOnly = m_end == End::kWholeInput;
  if (m_end == End::kRaised) std::rethrow_exception(m_raised);
  if (m_end == End::kFault) {
    fault = m_fault;
    return false;
  }
  return m_end != End::kWholeInput;
}

void Passage::Free(std::size_t slot) {
  m_seq[slot] = kNone;
  ++m_freed;
  m_moved.notify_all();
}

void Passage::Decoded(std::size_t slot) {
  const std::size_t slots = m_blocks.size();
  std::unique_lock<std::mutex> lock(m_mutex);
  m_state[slot] = State::kDecoded;
  if (m_taking) return;  // the thread taking blocks in order sees it
  m_taking = true;
  for (;;) {
    const std::size_t at = m_taken % slots;
    const std::size_t seq = m_taken;
    if (m_seq[at] != seq || m_state[at] != State::kDecoded ||
        !Before(seq, kInOrder)) {
      break;
    }
    StreamBlock& block = m_blocks[at];
    if (block.raised) {
      EndAt(seq, kDecode, End::kRaised, block.raised);
      break;
    }
    lock.unlock();
    StreamFault fault;
    Step step = Step::kFault;
    std::exception_ptr raised;
    try {
      step = m_stages.InOrder(block, fault);
    } catch (...) {
      raised = std::current_exception();
    }
    lock.lock();
    ++m_taken;
    if (raised) {
      EndAt(seq, kInOrder, End::kRaised, raised);
    } else if (step == Step::kFault) {
      EndAt(seq, kInOrder, End::kFault, nullptr, &fault);
    } else if (step == Step::kStop) {
      EndAt(seq, kInOrder, End::kDone);
    }
    if (!m_stages.Formats()) {
      Free(at);  // its last stage; the blocks are freed in order
      continue;
    }
    if (step != Step::kGoOn || raised) continue;  // the pass ends at it
    m_state[at] = State::kFormatting;
    lock.unlock();
    try {
      m_group->Run([this, at] {
        StreamBlock& b = m_blocks[at];
        b.raised = nullptr;
        try {
          m_stages.Format(b);
        } catch (...) {
          b.raised = std::current_exception();
        }
        Formatted(at);
      });
    } catch (...) {
      lock.lock();
      EndAt(seq, kFormat, End::kRaised, std::current_exception());
      break;
    }
    lock.lock();
  }
  m_taking = false;
}

void Passage::Formatted(std::size_t slot) {
  const std::size_t slots = m_blocks.size();
  std::unique_lock<std::mutex> lock(m_mutex);
  m_state[slot] = State::kFormatted;
  if (m_delivering) return;  // the thread delivering in order sees it
  m_delivering = true;
  for (;;) {
    const std::size_t at = m_freed % slots;
    const std::size_t seq = m_freed;
    if (m_seq[at] != seq || m_state[at] != State::kFormatted ||
        !Before(seq, kDeliver)) {
      break;
    }
    StreamBlock& block = m_blocks[at];
    if (block.raised) {
      EndAt(seq, kFormat, End::kRaised, block.raised);
      break;
    }
    lock.unlock();
    std::exception_ptr raised;
    try {
      m_stages.Deliver(block);
    } catch (...) {
      raised = std::current_exception();
    }
    lock.lock();
    if (raised) EndAt(seq, kDeliver, End::kRaised, raised);
    Free(at);
  }
  m_delivering = false;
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
  // Blocks taken in order by `take` until it returns false.
  class ScanStages final : public Stages {
   public:
    ScanStages(BlockReader& reader, Take& take)
        : m_reader(reader), m_take(take) {}
    void Decode(StreamBlock& block) override { m_reader.Decode(block); }
    Step InOrder(StreamBlock& block, StreamFault& fault) override {
      if (!m_reader.Accept(block, true, fault)) return Step::kFault;
      if (block.records.size != 0 &&
          !m_take(block.records.data, block.records.size)) {
        return Step::kStop;
      }
      return Step::kGoOn;
    }

   private:
    BlockReader& m_reader;
    Take& m_take;
  } stages(*m_reader, take);
  Passage passage(Pool(), Slots(), stages);
  return passage.Run(*m_reader, true, m_fault, m_wholeInputOnly);
}

detail::ThreadPool* StreamBuild::Pool() {
  if (m_options.pool != nullptr) return m_options.pool;
  if (!m_ownPool) {
    m_ownPool.reset(
        new detail::ThreadPool(detail::ThreadPool::DefaultWorkers()));
  }
  return m_ownPool.get();
}

std::size_t StreamBuild::Slots() {
  // Enough blocks for every worker to decode one while one is taken in
  // order, some formatted and one delivered; each holds a piece's text, its
  // records, rows and bars' text (about 4 MB at the default size). Raw
  // blocks are decoded where they are read: the workers only format them.
  const std::size_t workers = Pool()->Workers();
  return m_reader->Cheap() ? std::min<std::size_t>(workers, 4) + 2
                           : workers + 4;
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
  const int multiplier =
      DUVoriZodo::detail::PriceMultiplier(instrument.decimals);
  bool found = false;
  TALong close = 0;
  if (!Scan([&](const KDataRecord* records, std::size_t count) {
        for (std::size_t i = 0; i < count && !found; ++i) {
          found = DUVoriZodo::detail::GivesInitialLastClose(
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
  if (!Rewind()) return false;
  // Blocks built in order (the builder's state runs on from block to
  // block), classified and formatted on any thread, and their counts,
  // report rows and text collected in order.
  class BuildStages final : public Stages {
   public:
    BuildStages(BlockReader& reader, const StreamOptions& options,
                TALong lastClose, ByteSink* bars, StreamResult& result)
        : m_reader(reader),
          m_report(options.report),
          m_source(
              SourceFor(options.instrument, DUVoriZodo::detail::PriceMultiplier(
                                                options.instrument.decimals))),
          m_loop(DUVoriZodo::detail::FastestBarLoop()),
          m_bars(bars),
          m_writing(bars != nullptr),
          m_result(result) {
      m_state.nLastClose = lastClose;
    }
    void Decode(StreamBlock& block) override { m_reader.Decode(block); }
    Step InOrder(StreamBlock& block, StreamFault& fault) override {
      if (!m_reader.Accept(block, false, fault)) return Step::kFault;
      block.header = m_built++ == 0;
      BuildBlock(block, m_state, m_source, m_loop, m_notes, m_result);
      return Step::kGoOn;
    }
    bool Formats() const override { return true; }
    void Format(StreamBlock& block) override {
      Finish(block, block.header, m_writing.load(std::memory_order_relaxed),
             m_report);
    }
    void Deliver(StreamBlock& block) override {
      bool writing = m_writing.load(std::memory_order_relaxed);
      Collect(block, m_report, m_bars, writing, m_result);
      m_writing.store(writing, std::memory_order_relaxed);
    }
    void Conclude() {
      m_result.maxVolume = m_state.dMaxVolume;
      TakeNotes(m_notes, m_result.counts);
    }

   private:
    BlockReader& m_reader;
    bool m_report;
    DUVoriZodo::detail::LoopState m_state;
    DUVoriZodo::detail::PriceNotes m_notes;  // of the prices the builder read
    DUVoriZodo::detail::SeriesSource m_source;
    DUVoriZodo::detail::BarLoop m_loop;
    std::size_t m_built = 0;
    ByteSink* m_bars;
    // False once the sink refused bytes: the blocks after are not
    // formatted, their text not given.
    std::atomic<bool> m_writing;
    StreamResult& m_result;
  } stages(*m_reader, m_options, m_lastClose, bars, result);
  Passage passage(Pool(), Slots(), stages);
  bool wholeInputOnly = false;
  if (!passage.Run(*m_reader, false, m_fault, wholeInputOnly)) return false;
  stages.Conclude();
  result.csv = m_reader->Info();
  return true;
}

}  // namespace kline_io

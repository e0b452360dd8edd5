// One instrument's bars built block by block from an input read in passes
// (raw 64-byte records or CSV), in memory that does not grow with the
// input: the passes that read ahead (the decimals for --decimals auto, the
// initial last close), then the bars' pass, which reads, builds with the
// builder's own loop, classifies and formats blocks on helper threads and
// hands the bars' CSV text to a sink in order. The same bars, counts,
// report lines and faults as the whole input loaded at once (LoadCsv,
// ViewRaw) and built by BuildTAData's loop with its fates.
//
// The builder's loop is not exported by the shared library: a user of this
// file links the library's objects (stream_build.cpp is compiled with them).
#ifndef KLINE_IO_STREAM_BUILD_H_
#define KLINE_IO_STREAM_BUILD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "build.h"
#include "byte_source.h"
#include "columns.h"
#include "csv_load.h"
#include "csv_stream.h"
#include "qoDUVoriZodo.h"
#include "repair.h"
#include "write.h"

namespace kline_io {

class BlockReader;   // the blocks of one format (stream_build.cpp)
struct StreamBlock;  // one block on its way

// An input read in passes, each from its start.
class PassInput : public ByteSource {
 public:
  // Back to the input's start for the next pass: 0 or an errno value.
  virtual int Rewind() = 0;

 protected:
  ~PassInput() = default;
};

struct StreamOptions {
  bool csv = false;  // else raw records
  CsvOptions columns;
  Instrument instrument;      // decimals at most 9 unless autoDecimals
  bool autoDecimals = false;  // the decimals chosen by a pass (AutoDecimals)
  bool report = false;        // the report's rows are kept
  // Raw: records a block; CSV: pieces of 32 bytes a record, more where a
  // line is longer.
  std::size_t blockRecords = std::size_t(1) << 15;
};

// What the bars' pass gave.
struct StreamResult {
  std::size_t records = 0;
  std::size_t bars = 0;
  double maxVolume = -1.0;
  RepairCounts counts;
  std::vector<std::string> rows;  // the report's lines, with report
  CsvInfo csv;
  bool writeFailed = false;  // the sink refused bytes; no more were given
};

class StreamBuild {
 public:
  // Reads `input`'s first `size` bytes in every pass (SizedSource): the
  // bytes it held at the start. `input` must outlive the build.
  StreamBuild(PassInput& input, std::uint64_t size,
              const StreamOptions& options);
  ~StreamBuild();
  StreamBuild(const StreamBuild&) = delete;
  StreamBuild& operator=(const StreamBuild&) = delete;

  // The passes that read ahead; false with Fault() for a fault of the input
  // or of a read.
  bool Prepare();
  // The decimals of the build: given, or chosen by Prepare.
  int Decimals() const;
  // The bars' pass, after Prepare: the bars' CSV text (its header first)
  // to `bars` in order while it takes them, none when null; false with
  // Fault() for a fault of the input or of a read, which ends the pass.
  // Throws std::bad_alloc when memory runs out, having joined its helpers.
  bool Build(ByteSink* bars, StreamResult& result);
  const StreamFault& Fault() const { return m_fault; }
  // After Prepare returned false: the input is read only as a whole (a CSV
  // column whose form only all its values tell), not block by block; no
  // fault.
  bool WholeInputOnly() const { return m_wholeInputOnly; }

 private:
  // Back to the input's start.
  bool Rewind();
  // Hands each block's records to `take` on this thread until it returns
  // false.
  template <typename Take>
  bool Scan(Take take);

  PassInput& m_input;
  SizedSource m_sized;
  StreamOptions m_options;
  std::unique_ptr<BlockReader> m_reader;
  DUVoriZodo::TALong m_lastClose = 0;  // the initial last close, from Prepare
  StreamFault m_fault;
  bool m_wholeInputOnly = false;
};

}  // namespace kline_io

#endif  // KLINE_IO_STREAM_BUILD_H_

// The tadata tool's streaming run: an input file read, built and formatted
// block by block (kline_io/stream_build.h) into an output file replaced
// through a temporary file, in memory that does not grow with the input.
// The same bytes, messages and exit statuses as the run over the whole
// input in memory.
#ifndef TADATA_STREAM_H_
#define TADATA_STREAM_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "background_writer.h"
#include "cli.h"
#include "file_io.h"
#include "load.h"
#include "repair.h"

namespace tadata {

// Runs `options` block by block when the input is a raw or CSV regular
// file, the output a file that a temporary file replaces and the decimals at
// most 9 (or auto). Returns the exit status, or kContinue, having done and
// printed nothing, when the streaming run does not apply. `name` and
// `outName` are the input's and the output's names in messages.
int Stream(Options& options, const std::string& name,
           const std::string& outName);

// The report of a run block by block, written as the bars are built, into
// a temporary file beside its file that replaces it after the bars'
// (FinishRun). Where the report goes elsewhere than to a regular file
// (standard output, a device) or its temporary file cannot be made at the
// start, its lines are kept and written after the bars instead.
class ReportFile {
 public:
  // Opens the report of `options`, its header given; false when it is kept.
  bool Open(const Options& options);
  kline_io::BackgroundWriter* Writer() { return m_writer.get(); }
  Output& File() { return m_output; }

 private:
  Output m_output;
  std::unique_ptr<kline_io::BackgroundWriter> m_writer;  // ends first
};

// The end of a run once the bars are committed: the report (--report) with
// `report`'s lines in order, or the one `written` as the bars were built,
// the ignored columns and the summary line. Returns the exit status.
int FinishRun(const Options& options, const std::vector<std::string>& report,
              const kline_io::RepairCounts& counts, double maxVolume,
              std::size_t records, std::size_t bars,
              const kline_io::CsvInfo& csv, ReportFile* written = nullptr);

}  // namespace tadata

#endif  // TADATA_STREAM_H_

// The tadata tool's streaming run: an input file read, built and formatted
// block by block (kline_io/stream_build.h) into an output file replaced
// through a temporary file, in memory that does not grow with the input.
// The same bytes, messages and exit statuses as the run over the whole
// input in memory.
#ifndef TADATA_STREAM_H_
#define TADATA_STREAM_H_

#include <cstddef>
#include <string>
#include <vector>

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

// The end of a run once the bars are committed: the report (--report) with
// `report`'s lines in order, the ignored columns and the summary line. Returns
// the exit status.
int FinishRun(const Options& options, const std::vector<std::string>& report,
              const kline_io::RepairCounts& counts, double maxVolume,
              std::size_t records, std::size_t bars,
              const kline_io::CsvInfo& csv);

}  // namespace tadata

#endif  // TADATA_STREAM_H_

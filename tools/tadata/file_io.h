// The tadata tool's file input and output, on every platform (the system's
// part is os.h). Failures come back as one line of text, without the file's
// name.
#ifndef TADATA_FILE_IO_H_
#define TADATA_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "load.h"
#include "os.h"
#include "write.h"

namespace tadata {

// Reads the whole of `path` ("-": standard input) into `input`, and says in
// `id` which file it was. A file that shrinks or grows while it is read gives
// the bytes that could be read. Throws std::bad_alloc when the bytes do not
// fit in memory.
bool ReadInput(const std::string& path, kline_io::InputBuffer& input,
               FileId& id, std::string& why);

// Whether the output `path`, its links followed, is the regular file `file`,
// which Output::OpenFile would replace. A descriptor of the process
// (/dev/stdout, /dev/fd/N) never is: it is written through.
bool IsFile(const std::string& path, const FileId& file);

// Whether the names `a` and `b` lead to the same file, which writing to one
// through a temporary file would replace: the same regular file, its links
// followed, or the same name once "." parts and doubled separators are left
// out (on Windows also either separator and any ASCII case), for a file that
// does not exist yet.
bool SameTarget(const std::string& a, const std::string& b);

// Where the CSV goes: standard output, or a file named by the user.
//
// A descriptor of the process by name (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, also through links) is written through, whatever it is.
// Otherwise a regular file, or a name that does not exist yet, is written
// through a temporary file beside it (.tadata-XXXXXX) that replaces it only
// on Commit: a failure, Abort or a signal whose default action ends the process
// leaves the old file as it was and no temporary file behind. A symbolic
// link is followed: the file it names is the one replaced. A replaced file
// keeps its mode, and its owner where the process may set it. Anything else
// (a device, a FIFO) is opened and written directly.
class Output : public kline_io::ByteSink {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { Abort(); }

  // One of the two opens, once, before any Write.
  bool OpenStandardOutput(std::string& why);
  bool OpenFile(const std::string& path, std::string& why);
  // Writes the next block of bytes, all of it; false on failure (then
  // WriteError says why).
  bool Write(const char* data, std::size_t size) override;
  // Ends the output: the temporary file, if any, replaces the target.
  bool Commit(std::string& why);
  // Ends the output without it: an uncommitted temporary file is removed
  // and the target stays as it was. Nothing happens after Commit.
  void Abort();
  // Whether the output goes through a temporary file that Commit renames.
  bool Staged() const { return !m_temporary.empty(); }
  // Why the last Write failed.
  std::string WriteError() const;

 private:
  os::File m_file = os::kNoFile;
  bool m_ownsFile = false;
  os::Name m_temporary;  // empty unless writing through a temporary file
  os::Name m_target;     // what the temporary file replaces
  int m_writeError = 0;
};

}  // namespace tadata

#endif  // TADATA_FILE_IO_H_

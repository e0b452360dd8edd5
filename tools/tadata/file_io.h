// The tadata tool's file input and output; one implementation per platform
// (file_io_posix.cpp, file_io_windows.cpp). Failures come back as one line of
// text, without the file's name.
#ifndef TADATA_FILE_IO_H_
#define TADATA_FILE_IO_H_

#include <memory>
#include <string>

#include "load.h"
#include "write.h"

namespace tadata {

// Makes standard output and standard error byte streams: lines end in
// "\n" on every platform.
void UseBinaryStandardStreams();

// Reads the whole of `path` ("-": standard input) into `input`. A file that
// shrinks or grows while it is read gives the bytes that could be read.
// Throws std::bad_alloc when the bytes do not fit in memory.
bool ReadInput(const std::string& path, InputBuffer& input, std::string& why);

// Where the CSV goes: standard output, or a file named by the user.
//
// A regular file, or a name that does not exist yet, is written through a
// temporary file beside it that replaces it only on Commit: a failure or a
// signal (SIGINT, SIGTERM, SIGHUP, SIGXFSZ) leaves the old file as it was
// and no temporary file behind. A symbolic link is followed: the file it
// names is the one replaced. A replaced file keeps its mode, and its owner
// where the process may set it. Anything else (a device, a FIFO) is opened
// and written directly.
class Output : public ByteSink {
 public:
  Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();  // removes an uncommitted temporary file

  bool OpenStandardOutput(std::string& why);
  bool OpenFile(const std::string& path, std::string& why);
  bool Write(const char* data, std::size_t size) override;
  // Ends the output: the temporary file, if any, replaces the target.
  bool Commit(std::string& why);
  // Why the last Write failed.
  std::string WriteError() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace tadata

#endif  // TADATA_FILE_IO_H_

// The tadata tool's file input and output; one implementation per platform
// (file_io_posix.cpp, file_io_windows.cpp). Failures come back as one line of
// text, without the file's name.
#ifndef TADATA_FILE_IO_H_
#define TADATA_FILE_IO_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "load.h"
#include "write.h"

namespace tadata {

// Makes standard output and standard error byte streams: lines end in
// "\n" on every platform.
void UseBinaryStandardStreams();

// The program's arguments in UTF-8, the program's name first: `argv` as it
// is on POSIX systems; on Windows the wide command line's, converted (argv
// there holds only what the ANSI code page can spell). False, and `why`, for
// an argument that cannot be converted.
bool Arguments(int argc, char** argv, std::vector<std::string>& arguments,
               std::string& why);

// Which file an input was: its device and file number (on Windows the
// volume's serial number and the file's index). `regular` is false for
// anything but a regular file, whose identity is then not compared.
struct FileId {
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t file = 0;
};

// Reads the whole of `path` ("-": standard input) into `input`, and says in
// `id` which file it was. A file that shrinks or grows while it is read gives
// the bytes that could be read. Throws std::bad_alloc when the bytes do not
// fit in memory.
bool ReadInput(const std::string& path, InputBuffer& input, FileId& id,
               std::string& why);

// Whether the output `path`, its links followed, is the regular file `file`,
// which Output::OpenFile would replace. A descriptor of the process
// (/dev/stdout, /dev/fd/N) never is: it is written through.
bool IsFile(const std::string& path, const FileId& file);

// Where the CSV goes: standard output, or a file named by the user.
//
// A descriptor of the process by name (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, also through links) is written through, whatever it is.
// Otherwise a regular file, or a name that does not exist yet, is written
// through a temporary file beside it (.tadata-XXXXXX) that replaces it only
// on Commit: a failure or a signal whose default action ends the process
// leaves the old file as it was and no temporary file behind. A symbolic
// link is followed: the file it names is the one replaced. A replaced file
// keeps its mode, and its owner where the process may set it. Anything else
// (a device, a FIFO) is opened and written directly.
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

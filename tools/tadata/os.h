// The few things the tadata tool asks of the operating system, one
// implementation per platform (os_posix.cpp, os_windows.cpp); file_io.cpp
// builds the reading and the replacing of files on them. Errors are errno
// values on every platform (0: none), so that messages read the same.
#ifndef TADATA_OS_H_
#define TADATA_OS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

namespace os {

// An open file: a descriptor on POSIX systems, a handle on Windows.
using File = std::intptr_t;
constexpr File kNoFile = -1;

// A file's name as the system's calls take it: UTF-8 on POSIX systems,
// UTF-16 on Windows.
#ifdef _WIN32
using Name = std::wstring;
#else
using Name = std::string;
#endif

// What an opening could not do, for the message "cannot <doing>: ...":
// `error` is 0 when nothing failed.
struct Failure {
  const char* doing = "open";
  int error = 0;
};

File StandardInput();
File StandardOutput();
// Whether standard error is a terminal (on Windows a console), where a
// progress line may be drawn.
bool StandardErrorIsTerminal();

// Opens the UTF-8 name `path` to read.
Failure OpenToRead(const std::string& path, File& file);
// Closes `file`; the error of the close (a write that failed late).
int Close(File file);

// Which file `file` is, and its size when it is a regular file (0 for
// anything else, or when the system cannot tell).
void Inspect(File file, FileId& id, std::uint64_t& size);
// Where the next read starts; false when `file` has no offset (a pipe).
bool Offset(File file, std::uint64_t& offset);
int Seek(File file, std::uint64_t offset);
// Reads up to `size` bytes at the file's offset into `out`, fewer when the
// system reads less at once: `got` is 0 at the end.
int Read(File file, char* out, std::size_t size, std::size_t& got);
// Reads up to `size` bytes from `offset` into `out`, from any thread; `got`
// is 0 at the end. The file's offset afterwards is not defined.
int ReadAt(File file, char* out, std::uint64_t offset, std::size_t size,
           std::size_t& got);
// A hint that [begin, begin + size), about to be filled, should get huge
// pages where the system has them.
void AdviseHugePages(char* begin, std::size_t size);

// Writes all `size` bytes at `data`.
int Write(File file, const char* data, std::size_t size);

// The file that the UTF-8 name `path` names, its links followed: `id` not
// regular for anything but a regular file, a descriptor of the process by
// name (/dev/stdout) included, or for a name that does not lead to a file.
void IdentifyName(const std::string& path, FileId& id);

// Where an output goes: `file` when it is written through (a descriptor of
// the process by name, a device, a FIFO), else `target`, the file (which
// need not exist) that a temporary file replaces, with what it keeps.
struct Destination {
  File file = kNoFile;
  Name target;
  bool exists = false;
  std::uint32_t mode = 0;  // POSIX systems: the mode and owner kept
  std::uint64_t user = 0;
  std::uint64_t group = 0;
};
Failure OpenDestination(const std::string& path, Destination& to);
// Whether OpenDestination would, as things are now, give a target to
// replace through a temporary file (and no error); opens nothing, so a FIFO
// is not touched.
bool ReplacesThroughTemporary(const std::string& path);

// Makes an empty file, opened to write, beside `to.target` with a short name
// of its own (.tadata-XXXXXX; on Windows .tadata-PID-N), so that a target
// name near the system's limit still has one; it has the target's mode and
// owner where the process may set them. Until Replace or RemoveTemporary, a
// signal whose default action ends the process removes it first.
int MakeTemporary(const Destination& to, File& file, Name& temporary);
// Renames `temporary` to `target`, replacing it; on success `temporary` is
// empty.
int Replace(Name& temporary, const Name& target);
// Removes `temporary`, if it is not empty, and empties it.
void RemoveTemporary(Name& temporary);

}  // namespace os
}  // namespace tadata

#endif  // TADATA_OS_H_

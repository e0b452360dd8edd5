// File input and output on Windows, through the system's handles. Errors
// are told in the same words as on POSIX systems.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "file_io.h"

namespace tadata {
namespace {

constexpr DWORD kMaxIo = DWORD(1) << 26;  // per ReadFile or WriteFile

// The errno value that a POSIX system gives for the same failure.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return EISDIR;
    default:
      return EIO;
  }
}

std::string SystemMessage(int error) {
  return std::generic_category().message(error);
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The temporary file that the console handler removes; null when none.
const char* volatile g_temporary = nullptr;

// Ctrl+C, Ctrl+Break and a closed console end the process: the temporary
// file goes first. The file is open with FILE_SHARE_DELETE, so it can be
// deleted while it is written.
BOOL WINAPI RemoveTemporaryOnExit(DWORD) {
  const char* const path = g_temporary;
  if (path) DeleteFileA(path);
  return FALSE;  // the default handler ends the process
}

}  // namespace

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool ReadInput(const std::string& path, InputBuffer& input, std::string& why) {
  const bool standardInput = path == "-";
  if (!standardInput && IsDirectory(path)) {
    why = "cannot read: " + SystemMessage(EISDIR);
    return false;
  }
  HANDLE file = standardInput ? GetStdHandle(STD_INPUT_HANDLE)
                              : CreateFileA(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = "cannot open: " + SystemMessage(ErrnoOf(GetLastError()));
    return false;
  }
  // Closed however the reading ends, out of memory included.
  const std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> closer(
      standardInput ? nullptr : file, CloseHandle);
  LARGE_INTEGER size;
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) &&
      size.QuadPart > 0 &&
      static_cast<unsigned long long>(size.QuadPart) <= SIZE_MAX) {
    input.Reserve(static_cast<std::size_t>(size.QuadPart));
  }
  // Past the size foreseen the bytes go to a probe block first, so that a
  // file read to its end takes no more room.
  constexpr std::size_t kProbe = std::size_t(1) << 16;
  std::unique_ptr<char[]> probe;
  DWORD error = 0;
  while (true) {
    const bool full = input.Room() == 0;
    if (full && !probe) probe.reset(new char[kProbe]);
    char* const at = full ? probe.get() : input.End();
    const DWORD want = static_cast<DWORD>(
        full ? kProbe : std::min<std::size_t>(input.Room(), kMaxIo));
    DWORD got = 0;
    if (!ReadFile(file, at, want, &got, nullptr)) {
      error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) error = 0;  // a pipe's end
      break;
    }
    if (got == 0) break;
    if (full) {
      input.ReserveMore(std::max<std::size_t>(kProbe, got));
      std::memcpy(input.End(), probe.get(), got);
    }
    input.Added(got);
  }
  if (error != 0) {
    why = "cannot read: " + SystemMessage(ErrnoOf(error));
    return false;
  }
  return true;
}

struct Output::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool ownsHandle = false;
  std::string temporary;  // empty unless writing through a temporary file
  std::string target;
  int writeError = 0;

  void RemoveTemporary() {
    if (temporary.empty()) return;
    g_temporary = nullptr;
    DeleteFileA(temporary.c_str());
    temporary.clear();
  }
};

Output::Output() : m_state(new State) {}

Output::~Output() {
  if (m_state->ownsHandle) CloseHandle(m_state->handle);
  m_state->RemoveTemporary();
}

bool Output::OpenStandardOutput(std::string&) {
  m_state->handle = GetStdHandle(STD_OUTPUT_HANDLE);
  return true;
}

bool Output::OpenFile(const std::string& path, std::string& why) {
  State& s = *m_state;
  if (IsDirectory(path)) {
    why = "cannot open: " + SystemMessage(EISDIR);
    return false;
  }
  // What the name is now: a disk file is replaced, anything else (NUL,
  // CON, a named pipe) written directly.
  HANDLE probe = CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, 0, nullptr);
  const bool exists = probe != INVALID_HANDLE_VALUE;
  const bool disk = exists && GetFileType(probe) == FILE_TYPE_DISK;
  if (exists) CloseHandle(probe);
  if (exists && !disk) {
    s.handle = CreateFileA(path.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (s.handle == INVALID_HANDLE_VALUE) {
      why = "cannot open: " + SystemMessage(ErrnoOf(GetLastError()));
      return false;
    }
    s.ownsHandle = true;
    return true;
  }

  static bool installed = false;
  if (!installed)
    installed = SetConsoleCtrlHandler(RemoveTemporaryOnExit, TRUE);
  // A name of its own beside the target: the process id and a counter.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".tadata-%lu-%u",
                  static_cast<unsigned long>(GetCurrentProcessId()), counter++);
    const std::string temporary = path + suffix;
    s.handle = CreateFileA(temporary.c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (s.handle != INVALID_HANDLE_VALUE) {
      s.ownsHandle = true;
      s.temporary = temporary;
      s.target = path;
      g_temporary = s.temporary.c_str();
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  why = "cannot create a temporary file beside it: " +
        SystemMessage(ErrnoOf(GetLastError()));
  return false;
}

bool Output::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, kMaxIo));
    DWORD done = 0;
    if (!WriteFile(m_state->handle, data, want, &done, nullptr)) {
      m_state->writeError = ErrnoOf(GetLastError());
      return false;
    }
    data += done;
    size -= done;
  }
  return true;
}

std::string Output::WriteError() const {
  return "cannot write: " + SystemMessage(m_state->writeError);
}

bool Output::Commit(std::string& why) {
  State& s = *m_state;
  if (!s.ownsHandle) return true;
  s.ownsHandle = false;
  if (!CloseHandle(s.handle)) {
    why = "cannot write: " + SystemMessage(ErrnoOf(GetLastError()));
    return false;
  }
  if (s.temporary.empty()) return true;
  if (!MoveFileExA(s.temporary.c_str(), s.target.c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    why = "cannot write: " + SystemMessage(ErrnoOf(GetLastError()));
    return false;  // the destructor removes the temporary file
  }
  g_temporary = nullptr;
  s.temporary.clear();
  return true;
}

}  // namespace tadata

// File input and output on Windows, through the system's handles and its
// wide (UTF-16) names: the tool's strings are UTF-8. Errors are told in the
// same words as on POSIX systems.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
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

// A UTF-8 name as the wide APIs take it; empty (a name that no file has)
// when it is not UTF-8.
std::wstring Wide(const std::string& text) {
  if (text.empty() || text.size() > INT_MAX) return std::wstring();
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                         text.data(), size, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size,
                      &wide[0], length);
  return wide;
}

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The identity of an open handle's regular (disk) file; `regular` false for
// anything else.
FileId IdOf(HANDLE handle) {
  FileId id;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    id.regular = true;
    id.device = info.dwVolumeSerialNumber;
    id.file = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  return id;
}

// The folder part of `path` with its final separator ("C:" for a name
// relative to a drive), or "" for a bare name.
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) return path.substr(0, slash + 1);
  return path.size() >= 2 && path[1] == L':' ? path.substr(0, 2)
                                             : std::wstring();
}

// An existing name opened for its kind only: no access, every sharing.
HANDLE OpenToLook(const std::wstring& path) {
  return CreateFileW(path.c_str(), 0,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// The temporary file that the console handler removes; null when none.
const wchar_t* volatile g_temporary = nullptr;

// Ctrl+C, Ctrl+Break and a closed console end the process: the temporary
// file goes first. The file is open with FILE_SHARE_DELETE, so it can be
// deleted while it is written.
BOOL WINAPI RemoveTemporaryOnExit(DWORD) {
  const wchar_t* const path = g_temporary;
  if (path) DeleteFileW(path);
  return FALSE;  // the default handler ends the process
}

}  // namespace

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool Arguments(int, char**, std::vector<std::string>& arguments,
               std::string& why) {
  int count = 0;
  wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) {
    why = "cannot read the command line";
    return false;
  }
  const std::unique_ptr<wchar_t*, HLOCAL(WINAPI*)(HLOCAL)> release(wide,
                                                                   LocalFree);
  arguments.clear();
  for (int i = 0; i < count; ++i) {
    // No lone surrogate halves: they have no UTF-8 form.
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[i], -1, nullptr,
                            0, nullptr, nullptr);
    if (length <= 0) {
      why = "argument " + std::to_string(i) + " is not valid Unicode";
      return false;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[i], -1, &text[0],
                        length, nullptr, nullptr);
    text.pop_back();  // the terminating zero
    arguments.push_back(std::move(text));
  }
  return true;
}

bool ReadInput(const std::string& path, InputBuffer& input, FileId& id,
               std::string& why) {
  const bool standardInput = path == "-";
  const std::wstring name = standardInput ? std::wstring() : Wide(path);
  if (!standardInput && IsDirectory(name)) {
    why = "cannot read: " + SystemMessage(EISDIR);
    return false;
  }
  HANDLE file = standardInput ? GetStdHandle(STD_INPUT_HANDLE)
                              : CreateFileW(name.c_str(), GENERIC_READ,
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
  id = IdOf(file);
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
  std::wstring temporary;  // empty unless writing through a temporary file
  std::wstring target;
  int writeError = 0;

  void RemoveTemporary() {
    if (temporary.empty()) return;
    g_temporary = nullptr;
    DeleteFileW(temporary.c_str());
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

bool IsFile(const std::string& path, const FileId& file) {
  if (!file.regular) return false;
  HANDLE probe = OpenToLook(Wide(path));
  if (probe == INVALID_HANDLE_VALUE) return false;
  const FileId id = IdOf(probe);
  CloseHandle(probe);
  return id.regular && id.device == file.device && id.file == file.file;
}

bool Output::OpenFile(const std::string& name, std::string& why) {
  State& s = *m_state;
  const std::wstring path = Wide(name);
  if (IsDirectory(path)) {
    why = "cannot open: " + SystemMessage(EISDIR);
    return false;
  }
  // What the name is now: a disk file is replaced, anything else (NUL,
  // CON, a named pipe) written directly.
  HANDLE probe = OpenToLook(path);
  const bool exists = probe != INVALID_HANDLE_VALUE;
  const bool disk = exists && GetFileType(probe) == FILE_TYPE_DISK;
  if (exists) CloseHandle(probe);
  if (exists && !disk) {
    s.handle = CreateFileW(path.c_str(), GENERIC_WRITE,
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
  // A short name of its own beside the target, so that a target name near
  // the system's limit still has a temporary one: the process id and a
  // counter.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring temporary = FolderOf(path) + L".tadata-" +
                                   std::to_wstring(GetCurrentProcessId()) +
                                   L"-" + std::to_wstring(counter++);
    s.handle = CreateFileW(temporary.c_str(), GENERIC_WRITE,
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
  if (!MoveFileExW(s.temporary.c_str(), s.target.c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    why = "cannot write: " + SystemMessage(ErrnoOf(GetLastError()));
    return false;  // the destructor removes the temporary file
  }
  g_temporary = nullptr;
  s.temporary.clear();
  return true;
}

}  // namespace tadata

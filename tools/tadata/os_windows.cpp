// The system's part of the tadata tool on Windows, through its handles and
// its wide (UTF-16) names: the tool's strings are UTF-8. Errors are the errno
// values of the same failures on POSIX systems.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "os.h"

namespace tadata {
namespace {

constexpr DWORD kMaxIo = DWORD(1) << 26;  // per ReadFile or WriteFile

HANDLE HandleOf(os::File file) { return reinterpret_cast<HANDLE>(file); }
os::File FileOf(HANDLE handle) { return reinterpret_cast<os::File>(handle); }

DWORD Chunk(std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(size, kMaxIo));
}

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

namespace os {

File StandardInput() { return FileOf(GetStdHandle(STD_INPUT_HANDLE)); }
File StandardOutput() { return FileOf(GetStdHandle(STD_OUTPUT_HANDLE)); }
bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

Failure OpenToRead(const std::string& path, File& file) {
  const std::wstring name = Wide(path);
  // A POSIX system opens a folder and fails at its first read.
  if (IsDirectory(name)) return {"read", EISDIR};
  const HANDLE handle = CreateFileW(
      name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return {"open", ErrnoOf(GetLastError())};
  }
  file = FileOf(handle);
  return {};
}

int Close(File file) {
  return CloseHandle(HandleOf(file)) ? 0 : ErrnoOf(GetLastError());
}

void Inspect(File file, FileId& id, std::uint64_t& size) {
  const HANDLE handle = HandleOf(file);
  id = IdOf(handle);
  LARGE_INTEGER bytes;
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &bytes) &&
      bytes.QuadPart > 0) {
    size = static_cast<std::uint64_t>(bytes.QuadPart);
  }
}

bool Offset(File file, std::uint64_t& offset) {
  LARGE_INTEGER zero, at;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(HandleOf(file), zero, &at, FILE_CURRENT)) return false;
  offset = static_cast<std::uint64_t>(at.QuadPart);
  return true;
}

int Seek(File file, std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(HandleOf(file), to, nullptr, FILE_BEGIN)
             ? 0
             : ErrnoOf(GetLastError());
}

int Read(File file, char* out, std::size_t size, std::size_t& got) {
  DWORD done = 0;
  if (!ReadFile(HandleOf(file), out, Chunk(size), &done, nullptr)) {
    const DWORD error = GetLastError();
    got = 0;
    return error == ERROR_BROKEN_PIPE ? 0 : ErrnoOf(error);  // a pipe's end
  }
  got = done;
  return 0;
}

int ReadAt(File file, char* out, std::uint64_t offset, std::size_t size,
           std::size_t& got) {
  // A handle opened for synchronous use reads at the offset given; the
  // system lets threads' reads of one such handle take turns.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  if (!ReadFile(HandleOf(file), out, Chunk(size), &done, &at)) {
    const DWORD error = GetLastError();
    got = 0;
    return error == ERROR_HANDLE_EOF ? 0 : ErrnoOf(error);
  }
  got = done;
  return 0;
}

void AdviseHugePages(char*, std::size_t) {}

int Write(File file, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD done = 0;
    if (!WriteFile(HandleOf(file), data, Chunk(size), &done, nullptr)) {
      return ErrnoOf(GetLastError());
    }
    data += done;
    size -= done;
  }
  return 0;
}

void IdentifyName(const std::string& path, FileId& id) {
  const HANDLE probe = OpenToLook(Wide(path));
  if (probe == INVALID_HANDLE_VALUE) return;
  id = IdOf(probe);
  CloseHandle(probe);
}

Failure OpenDestination(const std::string& name, Destination& to) {
  const std::wstring path = Wide(name);
  if (IsDirectory(path)) return {"open", EISDIR};
  // What the name is now: a disk file is replaced, anything else (NUL,
  // CON, a named pipe) written directly.
  const HANDLE probe = OpenToLook(path);
  to.exists = probe != INVALID_HANDLE_VALUE;
  const bool disk = to.exists && GetFileType(probe) == FILE_TYPE_DISK;
  if (to.exists) CloseHandle(probe);
  if (to.exists && !disk) {
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return {"open", ErrnoOf(GetLastError())};
    }
    to.file = FileOf(handle);
    return {};
  }
  to.target = path;
  return {};
}

bool ReplacesThroughTemporary(const std::string& name) {
  const std::wstring path = Wide(name);
  if (IsDirectory(path)) return false;
  const HANDLE probe = OpenToLook(path);
  if (probe == INVALID_HANDLE_VALUE) return true;
  const bool disk = GetFileType(probe) == FILE_TYPE_DISK;
  CloseHandle(probe);
  return disk;
}

int MakeTemporary(const Destination& to, File& file, Name& temporary) {
  static bool installed = false;
  if (!installed) {
    installed = SetConsoleCtrlHandler(RemoveTemporaryOnExit, TRUE);
  }
  // The process id and a counter.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = FolderOf(to.target) + L".tadata-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++);
    const HANDLE handle = CreateFileW(
        name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      file = FileOf(handle);
      temporary = name;
      g_temporary = temporary.c_str();
      return 0;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return ErrnoOf(GetLastError());
}

int Replace(Name& temporary, const Name& target) {
  if (!MoveFileExW(temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING)) {
    return ErrnoOf(GetLastError());
  }
  g_temporary = nullptr;
  temporary.clear();
  return 0;
}

void RemoveTemporary(Name& temporary) {
  if (temporary.empty()) return;
  g_temporary = nullptr;
  DeleteFileW(temporary.c_str());
  temporary.clear();
}

}  // namespace os
}  // namespace tadata

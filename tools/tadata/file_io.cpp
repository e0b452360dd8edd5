// File input and output, above the system's primitives of os.h.
#include "file_io.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace tadata {
namespace {

std::string Cannot(const char* doing, int error) {
  return std::string("cannot ") + doing + ": " +
         std::generic_category().message(error);
}

// Large files are read by a few threads at once, each its own part: the
// kernel's copying and the clearing of fresh pages, most of the reading's
// time, then run side by side.
constexpr std::size_t kParallelRead = std::size_t(32) << 20;
constexpr std::size_t kReadThreads = 4;

// Reads [offset, offset + size) of `file` to `out`; the bytes read, fewer
// where the file ends first or a read fails (the loop after it tells).
std::size_t ReadPart(os::File file, char* out, std::size_t offset,
                     std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t got = 0;
    if (os::ReadAt(file, out + done, offset + done, size - done, got) != 0 ||
        got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

// The first `size` bytes of `file` to `out`: how many could be read in one
// run from the start (a file that shrank gives fewer).
std::size_t ReadInParallel(os::File file, char* out, std::size_t size) {
  const std::size_t part = size / kReadThreads;
  std::size_t got[kReadThreads] = {};
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < kReadThreads; ++i) {
    const std::size_t offset = part * i;
    const std::size_t length = i + 1 == kReadThreads ? size - offset : part;
    try {
      helpers.emplace_back([file, out, offset, length, &got, i] {
        got[i] = ReadPart(file, out + offset, offset, length);
      });
    } catch (const std::system_error&) {
      got[i] = ReadPart(file, out + offset, offset, length);
    }
  }
  got[0] = ReadPart(file, out, 0, part);
  for (std::thread& helper : helpers) helper.join();
  std::size_t total = 0;
  for (std::size_t i = 0; i < kReadThreads; ++i) {
    const std::size_t length = i + 1 == kReadThreads ? size - part * i : part;
    total += got[i];
    if (got[i] < length) break;  // the bytes after a gap do not count
  }
  return total;
}

}  // namespace

bool ReadInput(const std::string& path, kline_io::InputBuffer& input,
               FileId& id, std::string& why) {
  const bool standardInput = path == "-";
  os::File file = os::StandardInput();
  if (!standardInput) {
    const os::Failure failure = os::OpenToRead(path, file);
    if (failure.error != 0) {
      why = Cannot(failure.doing, failure.error);
      return false;
    }
  }
  // Closed however the reading ends, out of memory included.
  const std::unique_ptr<const os::File, void (*)(const os::File*)> closer(
      standardInput ? nullptr : &file,
      [](const os::File* opened) { os::Close(*opened); });
  std::uint64_t size = 0;
  os::Inspect(file, id, size);
  if (size > 0 && size <= SIZE_MAX) {
    // The size as it is now; the loop below takes what is really there.
    input.Reserve(static_cast<std::size_t>(size));
    os::AdviseHugePages(input.End(), input.Room());
    std::uint64_t offset = 0;
    if (size >= kParallelRead && os::Offset(file, offset) && offset == 0) {
      const std::size_t got =
          ReadInParallel(file, input.End(), static_cast<std::size_t>(size));
      input.Added(got);
      // On from there: the rest of a file that grew, or its end.
      const int error = os::Seek(file, got);
      if (error != 0) {
        why = Cannot("read", error);
        return false;
      }
    }
  }
  // Past the size foreseen (a pipe, a file that grew) the bytes go to a
  // probe block first, so that a file read to its end takes no more room.
  constexpr std::size_t kProbe = std::size_t(1) << 16;
  std::unique_ptr<char[]> probe;
  while (true) {
    const bool full = input.Room() == 0;
    if (full && !probe) probe.reset(new char[kProbe]);
    char* const at = full ? probe.get() : input.End();
    std::size_t got = 0;
    const int error = os::Read(file, at, full ? kProbe : input.Room(), got);
    if (error != 0) {
      why = Cannot("read", error);
      return false;
    }
    if (got == 0) break;
    if (full) {
      input.ReserveMore(std::max(kProbe, got));
      std::memcpy(input.End(), probe.get(), got);
    }
    input.Added(got);
  }
  return true;
}

bool IsFile(const std::string& path, const FileId& file) {
  if (!file.regular) return false;
  FileId id;
  os::IdentifyName(path, id);
  return id.regular && id.device == file.device && id.file == file.file;
}

namespace {

// `path` without "." parts and doubled separators, as SameTarget compares.
std::string PlainName(const std::string& path) {
#ifdef _WIN32
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
#else
  const auto separator = [](char c) { return c == '/'; };
#endif
  std::string out;
  std::size_t i = 0;
  if (!path.empty() && separator(path[0])) out += '/';
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !separator(path[end])) ++end;
    const std::string part = path.substr(i, end - i);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    i = end + 1;
  }
#ifdef _WIN32
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return out;
}

}  // namespace

bool SameTarget(const std::string& a, const std::string& b) {
  FileId id;
  os::IdentifyName(b, id);
  return IsFile(a, id) || PlainName(a) == PlainName(b);
}

bool Output::OpenStandardOutput(std::string&) {
  m_file = os::StandardOutput();
  return true;
}

bool Output::OpenFile(const std::string& path, std::string& why) {
  os::Destination to;
  const os::Failure failure = os::OpenDestination(path, to);
  if (failure.error != 0) {
    why = Cannot(failure.doing, failure.error);
    return false;
  }
  if (to.file != os::kNoFile) {
    m_file = to.file;
    m_ownsFile = true;
    return true;
  }
  const int error = os::MakeTemporary(to, m_file, m_temporary);
  if (error != 0) {
    why = Cannot("create a temporary file beside it", error);
    return false;
  }
  m_ownsFile = true;
  m_target = to.target;
  return true;
}

bool Output::Write(const char* data, std::size_t size) {
  m_writeError = os::Write(m_file, data, size);
  return m_writeError == 0;
}

std::string Output::WriteError() const { return Cannot("write", m_writeError); }

bool Output::Commit(std::string& why) {
  if (!m_ownsFile) return true;
  m_ownsFile = false;
  int error = os::Close(m_file);
  if (error == 0 && !m_temporary.empty()) {
    error = os::Replace(m_temporary, m_target);
  }
  if (error != 0) {
    why = Cannot("write", error);
    Abort();
    return false;
  }
  return true;
}

void Output::Abort() {
  if (m_ownsFile) os::Close(m_file);
  m_ownsFile = false;
  os::RemoveTemporary(m_temporary);
}

}  // namespace tadata

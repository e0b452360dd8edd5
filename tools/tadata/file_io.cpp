// File input and output, above the system's primitives of os.h.
#include "file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "unpack.h"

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

// An input's first bytes, already read, then the rest from its file: one
// pass only.
class HeadThenFile : public kline_io::PassInput {
 public:
  HeadThenFile(std::string head, os::File file)
      : m_head(std::move(head)), m_file(file) {}
  int Read(char* out, std::size_t size, std::size_t& got) override {
    if (m_taken == m_head.size()) return os::Read(m_file, out, size, got);
    got = std::min(size, m_head.size() - m_taken);
    std::memcpy(out, m_head.data() + m_taken, got);
    m_taken += got;
    return 0;
  }
  int Rewind() override { return ESPIPE; }

 private:
  std::string m_head;
  std::size_t m_taken = 0;
  os::File m_file;
};

// The first bytes of `file` (kSniffBytes, fewer at its end), which tell
// whether it is compressed: looked at in place where the file has an
// offset (`kept` true), else read (the caller takes them first).
int ReadHead(os::File file, std::string& head, bool& kept) {
  head.assign(kline_io::kSniffBytes, '\0');
  std::size_t got = 0;
  std::uint64_t offset = 0;
  kept = os::Offset(file, offset);
  if (kept) {
    // One read may give fewer bytes than asked: on to the four.
    while (got < head.size()) {
      std::size_t more = 0;
      const int error =
          os::ReadAt(file, &head[got], offset + got, head.size() - got, more);
      if (error != 0) return error;
      if (more == 0) break;
      got += more;
    }
    // ReadAt may move the offset (Windows does).
    const int error = os::Seek(file, offset);
    if (error != 0) return error;
  } else {
    HeadThenFile source("", file);
    const int error = kline_io::ReadFull(source, &head[0], head.size(), got);
    if (error != 0) return error;
  }
  head.resize(got);
  return 0;
}

// The whole of a compressed input decoded into `input`, its packed bytes
// read block by block.
bool ReadUnpacked(kline_io::Packing packing, std::string head, bool kept,
                  os::File file, kline_io::InputBuffer& input,
                  std::string& why) {
  if (!kline_io::CanUnpack(packing)) {
    why = kline_io::CannotUnpack(packing);
    return false;
  }
  HeadThenFile packed(kept ? std::string() : std::move(head), file);
  kline_io::Unpacked unpacked(packed, kline_io::kUntilEnd, packing);
  const int error = kline_io::ReadAll(unpacked, input);
  if (error == kline_io::kBadPacking) {
    why = unpacked.Fault();
    return false;
  }
  if (error != 0) {
    why = Cannot("read", error);
    return false;
  }
  return true;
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
  std::string head;
  bool kept = false;
  const int headError = ReadHead(file, head, kept);
  if (headError != 0) {
    why = Cannot("read", headError);
    return false;
  }
  const kline_io::Packing packing = kline_io::Sniff(head);
  if (packing != kline_io::Packing::kPlain) {
    return ReadUnpacked(packing, std::move(head), kept, file, input, why);
  }
  if (!kept) {
    // A pipe's first bytes, read: the input's first.
    input.Reserve(std::max<std::size_t>(head.size(), 1));
    std::memcpy(input.End(), head.data(), head.size());
    input.Added(head.size());
  }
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

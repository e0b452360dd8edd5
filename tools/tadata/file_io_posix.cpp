// File input and output on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "file_io.h"

namespace tadata {
namespace {

constexpr std::size_t kMaxIo = std::size_t(1) << 30;  // per read or write

std::string SystemMessage(int error) {
  return std::generic_category().message(error);
}

// The temporary file that the signal handler removes; null when there is
// none. Set and cleared with the handled signals blocked.
const char* volatile g_temporary = nullptr;

// Every signal whose default action ends the process, but SIGKILL, which
// cannot be caught.
sigset_t CleanupSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {
           SIGABRT,   SIGALRM, SIGBUS,    SIGFPE,  SIGHUP,  SIGILL,  SIGINT,
           SIGPIPE,   SIGPROF, SIGQUIT,   SIGSEGV, SIGSYS,  SIGTERM, SIGTRAP,
           SIGUSR1,   SIGUSR2, SIGVTALRM, SIGXCPU, SIGXFSZ,
#ifdef SIGIO
           SIGIO,
#endif
#ifdef SIGPOLL
           SIGPOLL,
#endif
#ifdef SIGPWR
           SIGPWR,
#endif
#ifdef SIGSTKFLT
           SIGSTKFLT,
#endif
#ifdef SIGEMT
           SIGEMT,
#endif
#ifdef SIGLOST
           SIGLOST,
#endif
       }) {
    sigaddset(&set, signal);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    sigaddset(&set, signal);
  }
#endif
  return set;
}

extern "C" void RemoveTemporaryAndEnd(int signal) {
  const char* const path = g_temporary;
  if (path) unlink(path);
  // The handler was reset to the default on entry (SA_RESETHAND): the
  // signal, raised again, ends the process once the handler returns.
  raise(signal);
}

// Blocks the signals that the handler serves while it lives, so that the
// handler never sees a half-made change of g_temporary.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    const sigset_t set = CleanupSignals();
    sigprocmask(SIG_BLOCK, &set, &m_old);
  }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &m_old, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t m_old;
};

void InstallCleanupHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  const sigset_t set = CleanupSignals();
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&set, signal) != 1) continue;
    struct sigaction old {};
    // An ignored signal (nohup) stays ignored, and a handler of someone
    // else's (a sanitizer's) stays in place.
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
        (old.sa_flags & SA_SIGINFO) != 0) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndEnd;
    action.sa_mask = set;  // one handler at a time
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigaction(signal, &action, nullptr);
  }
}

// The folder part of `path` with its final '/', or "" for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// N when `path` is the process's descriptor N by name: an entry of
// /proc/self/fd or /dev/fd, through whatever links lead to that folder
// (/dev/fd itself is one on Linux). Otherwise -1.
int DescriptorNamed(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string_view base = std::string_view(path).substr(folder.size());
  int fd = -1;
  const char* const end = base.data() + base.size();
  if (base.empty() || base.find_first_not_of("0123456789") != base.npos) {
    return -1;
  }
  const std::from_chars_result r = std::from_chars(base.data(), end, fd);
  if (r.ec != std::errc() || r.ptr != end) return -1;
  char* const real = realpath(folder.c_str(), nullptr);
  if (!real) return -1;
  const std::string found = real;
  std::free(real);
  const std::string pid = std::to_string(getpid());
  const bool own = found == "/proc/" + pid + "/fd" ||
                   found == "/proc/" + pid + "/task/" + pid + "/fd" ||
                   found == "/dev/fd";
  return own ? fd : -1;
}

// Where an output name leads: a descriptor that the process holds already
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N, also through links), or else
// `path` with its symbolic links followed to the file they name, which need
// not exist.
struct Destination {
  int descriptor = -1;
  std::string path;
};

// False (and errno) for a loop or an unreadable link.
bool Resolve(const std::string& name, Destination& to) {
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {
    // Before the link is read: the link of a descriptor names a file that
    // may be gone ("NAME (deleted)") or no file at all ("pipe:[...]").
    to.descriptor = DescriptorNamed(path);
    struct stat info;
    if (to.descriptor >= 0 || lstat(path.c_str(), &info) != 0 ||
        !S_ISLNK(info.st_mode)) {
      to.path = path;
      return true;
    }
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t length = readlink(path.c_str(), &target[0], target.size());
    if (length < 0) return false;
    target.resize(static_cast<std::size_t>(length));
    if (target.empty() || target[0] != '/') target = FolderOf(path) + target;
    path = target;
  }
  errno = ELOOP;
  return false;
}

// A large input's fresh pages, faulted in as it is read, cost a good part
// of the reading: where the system has transparent huge pages, ask for
// them (one fault per 2 MiB instead of per 4 KiB). Only a hint.
void AdviseHugePages(char* begin, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t(1) << 21;
  const std::uintptr_t first =
      (reinterpret_cast<std::uintptr_t>(begin) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last =
      (reinterpret_cast<std::uintptr_t>(begin) + size) & ~(kHuge - 1);
  if (last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#else
  (void)begin;
  (void)size;
#endif
}

// Large files are read by a few threads at once, each its own part: the
// kernel's copying and the clearing of fresh pages, most of the reading's
// time, then run side by side.
constexpr std::size_t kParallelRead = std::size_t(32) << 20;
constexpr std::size_t kReadThreads = 4;

// Reads [offset, offset + size) of `fd` to `out`; the bytes read, fewer
// where the file ends first or a read fails (the loop after it tells).
std::size_t ReadPart(int fd, char* out, std::size_t offset, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t want = std::min(size - done, kMaxIo);
    const ssize_t got =
        pread(fd, out + done, want, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// The first `size` bytes of `fd` to `out`: how many could be read in one
// run from the start (a file that shrank gives fewer).
std::size_t ReadInParallel(int fd, char* out, std::size_t size) {
  const std::size_t part = size / kReadThreads;
  std::size_t got[kReadThreads] = {};
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < kReadThreads; ++i) {
    const std::size_t offset = part * i;
    const std::size_t length = i + 1 == kReadThreads ? size - offset : part;
    try {
      helpers.emplace_back([fd, out, offset, length, &got, i] {
        got[i] = ReadPart(fd, out + offset, offset, length);
      });
    } catch (const std::system_error&) {
      got[i] = ReadPart(fd, out + offset, offset, length);
    }
  }
  got[0] = ReadPart(fd, out, 0, part);
  for (std::thread& helper : helpers) helper.join();
  std::size_t total = 0;
  for (std::size_t i = 0; i < kReadThreads; ++i) {
    const std::size_t length = i + 1 == kReadThreads ? size - part * i : part;
    total += got[i];
    if (got[i] < length) break;  // the bytes after a gap do not count
  }
  return total;
}

bool WriteAll(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t done = write(fd, data, size < kMaxIo ? size : kMaxIo);
    if (done < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

}  // namespace

void UseBinaryStandardStreams() {}

bool Arguments(int argc, char** argv, std::vector<std::string>& arguments,
               std::string&) {
  arguments.assign(argv, argv + argc);
  return true;
}

bool ReadInput(const std::string& path, InputBuffer& input, FileId& id,
               std::string& why) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot open: " + SystemMessage(errno);
    return false;
  }
  // Closed however the reading ends, out of memory included.
  const std::unique_ptr<const int, void (*)(const int*)> closer(
      standardInput ? nullptr : &fd,
      [](const int* descriptor) { close(*descriptor); });
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  if (known && S_ISREG(info.st_mode)) {
    id.regular = true;
    id.device = static_cast<std::uint64_t>(info.st_dev);
    id.file = static_cast<std::uint64_t>(info.st_ino);
  }
  if (known && S_ISREG(info.st_mode) && info.st_size > 0 &&
      static_cast<std::uintmax_t>(info.st_size) <= SIZE_MAX) {
    // The size as it is now; the loop below takes what is really there.
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    input.Reserve(size);
    AdviseHugePages(input.End(), input.Room());
    if (size >= kParallelRead && lseek(fd, 0, SEEK_CUR) == 0) {
      const std::size_t got = ReadInParallel(fd, input.End(), size);
      input.Added(got);
      // On from there: the rest of a file that grew, or its end.
      if (lseek(fd, static_cast<off_t>(got), SEEK_SET) < 0) {
        why = "cannot read: " + SystemMessage(errno);
        return false;
      }
    }
  }
  // Past the size foreseen (a pipe, a file that grew) the bytes go to a
  // probe block first, so that a file read to its end takes no more room.
  constexpr std::size_t kProbe = std::size_t(1) << 16;
  std::unique_ptr<char[]> probe;
  int error = 0;
  while (true) {
    const bool full = input.Room() == 0;
    if (full && !probe) probe.reset(new char[kProbe]);
    char* const at = full ? probe.get() : input.End();
    const std::size_t want = full ? kProbe : std::min(input.Room(), kMaxIo);
    const ssize_t got = read(fd, at, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (got == 0) break;
    const std::size_t count = static_cast<std::size_t>(got);
    if (full) {
      input.ReserveMore(std::max<std::size_t>(kProbe, count));
      std::memcpy(input.End(), probe.get(), count);
    }
    input.Added(count);
  }
  if (error != 0) {
    why = "cannot read: " + SystemMessage(error);
    return false;
  }
  return true;
}

struct Output::State {
  int fd = -1;
  bool ownsFd = false;
  std::string temporary;  // empty unless writing through a temporary file
  std::string target;     // what the temporary file replaces
  int writeError = 0;

  void RemoveTemporary() {
    if (temporary.empty()) return;
    {
      SignalsBlocked blocked;
      g_temporary = nullptr;
    }
    unlink(temporary.c_str());
    temporary.clear();
  }
};

Output::Output() : m_state(new State) {}

Output::~Output() {
  if (m_state->ownsFd) close(m_state->fd);
  m_state->RemoveTemporary();
}

bool Output::OpenStandardOutput(std::string&) {
  m_state->fd = 1;
  return true;
}

bool IsFile(const std::string& path, const FileId& file) {
  Destination to;
  struct stat info;
  return file.regular && Resolve(path, to) && to.descriptor < 0 &&
         stat(to.path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_dev) == file.device &&
         static_cast<std::uint64_t>(info.st_ino) == file.file;
}

bool Output::OpenFile(const std::string& path, std::string& why) {
  State& s = *m_state;
  Destination to;
  if (!Resolve(path, to)) {
    why = "cannot follow the link: " + SystemMessage(errno);
    return false;
  }
  if (to.descriptor >= 0) {
    // A descriptor of the process (the shell's `>` or `>>`): written
    // through, at its offset or in its append mode; reopening the name would
    // lose both, and replacing the file would detach the shell's descriptor.
    s.fd = fcntl(to.descriptor, F_DUPFD_CLOEXEC, 3);
    if (s.fd < 0) {
      why = "cannot open: " + SystemMessage(errno);
      return false;
    }
    s.ownsFd = true;
    return true;
  }
  const std::string& target = to.path;
  struct stat info;
  const bool exists = stat(target.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    // A device, a FIFO, a folder: written as it is, never replaced.
    s.fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (s.fd < 0) {
      why = "cannot open: " + SystemMessage(errno);
      return false;
    }
    s.ownsFd = true;
    return true;
  }

  InstallCleanupHandlers();
  // A short name of its own beside the target, so that a target name near
  // the system's limit still has a temporary one.
  std::string temporary = FolderOf(target) + ".tadata-XXXXXX";
  {
    SignalsBlocked blocked;
    s.fd = mkstemp(&temporary[0]);
    if (s.fd >= 0) {
      s.ownsFd = true;
      s.temporary = temporary;
      g_temporary = s.temporary.c_str();
    }
  }
  if (s.fd < 0) {
    why = "cannot create a temporary file beside it: " + SystemMessage(errno);
    return false;
  }
  s.target = target;
  if (exists) {
    // The owner first: changing it may clear set-user-ID bits of the mode.
    if (info.st_uid != geteuid() || info.st_gid != getegid()) {
      if (fchown(s.fd, info.st_uid, info.st_gid) != 0) {
        (void)!fchown(s.fd, static_cast<uid_t>(-1), info.st_gid);
      }
    }
    fchmod(s.fd, info.st_mode & 07777);
  } else {
    // mkstemp makes the file private; a new output gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(s.fd, 0666 & ~mask);
  }
  return true;
}

bool Output::Write(const char* data, std::size_t size) {
  return WriteAll(m_state->fd, data, size, m_state->writeError);
}

std::string Output::WriteError() const {
  return "cannot write: " + SystemMessage(m_state->writeError);
}

bool Output::Commit(std::string& why) {
  State& s = *m_state;
  if (!s.ownsFd) return true;
  s.ownsFd = false;
  if (close(s.fd) != 0) {
    why = "cannot write: " + SystemMessage(errno);
    return false;
  }
  if (s.temporary.empty()) return true;
  SignalsBlocked blocked;
  if (rename(s.temporary.c_str(), s.target.c_str()) != 0) {
    why = "cannot write: " + SystemMessage(errno);
    return false;  // the destructor removes the temporary file
  }
  g_temporary = nullptr;
  s.temporary.clear();
  return true;
}

}  // namespace tadata
